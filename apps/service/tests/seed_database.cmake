# Seeds the database the HTTP-level service tests start from (the
# service.seeded_database test, a fixture of all of them): the demo data and
# the test records, with the built-in Class passwords, into a temporary file
# that is renamed into place once complete.
#   cmake -DSERVICE=path/to/orvane-service -DDB=path/to/seeded.db -P seed_database.cmake
file(REMOVE "${DB}" "${DB}.part" "${DB}.part-wal" "${DB}.part-shm")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=ORVANE_SERVICE_DEMO_CLASS_PASSWORD
          --unset=ORVANE_SERVICE_BENCH_CLASS_PASSWORD
          "${SERVICE}" --db "${DB}.part" --seed demo --test-controls --seed-only
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "orvane-service could not seed ${DB}.part (${status})")
endif()
file(RENAME "${DB}.part" "${DB}")
