// Stress run of the secure-storage commands against a real Secret Service:
// many set/get/delete calls over a few keys at once from a pool of worker
// threads, as the dispatcher makes them. Every get must answer one of the
// values written for its key or null, never a mix; every call must return.
//
//   storage_stress [--calls N] [--keys N] [--threads N] [--timeout-ms N]
//
// Run it through bench/storage/run.sh, which provides a private keyring.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/credential_store.hpp"
#include "storage/secure_storage.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvane;

// Draws the whole plan of calls first, then lets the workers take entries from it through an
// atomic counter while a watchdog thread looks for calls that do not return. The sets of written
// values are complete before the first worker starts and are only read afterwards, so they need no
// lock; latencies and error texts are shared under one mutex. Once the workers are joined, main
// looks for duplicate items, deletes the keys and prints the figures. The exit status is 0 when
// all checks hold, 1 when one fails and 2 on a hang.
struct Options {
  int calls = 200;
  int keys = 20;
  int threads = 8;
  int timeout_ms = 15000;
};

// The order matters: the numeric value is the index into latency_ms, which has three slots.
enum class Op { Set, Get, Delete };
const char* name_of(Op op) { return op == Op::Set ? "set" : op == Op::Get ? "get" : "delete"; }

struct Call {
  Op op;
  int key;
  int value;  // for Set
};

// A value that a torn or mixed write could not pass for another: its key and
// number are spread through a couple of kilobytes of non-ASCII text.
std::string value_text(int key, int value) {
  // Whole pieces are appended until the text reaches 2048 bytes. Key 3 with value 17 gives a piece
  // of 13 bytes, so 158 of them make 2054.
  const std::string piece = "k" + std::to_string(key) + "v" + std::to_string(value) + " \xC3\xA4\xF0\x9F\x97\x9D|";
  std::string text;
  while (text.size() < 2048) text += piece;
  return text;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int n = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--calls") == 0) o.calls = n;
    else if (std::strcmp(argv[i], "--keys") == 0) o.keys = n;
    else if (std::strcmp(argv[i], "--threads") == 0) o.threads = n;
    else if (std::strcmp(argv[i], "--timeout-ms") == 0) o.timeout_ms = n;
  }
  // The plan takes a remainder by the number of keys, and without a worker nothing would run, so
  // both are at least 1. A word that is not a number reads as 0 and ends up here too.
  o.keys = std::max(o.keys, 1);
  o.threads = std::max(o.threads, 1);
  return o;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // The position is rounded down: with 11 samples, 0.95 gives 9.5 and so index 9, the tenth
  // smallest. The vector is a copy, so sorting leaves the caller's order alone.
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

int items_for(const std::string& key) {
  const std::string command =
      "secret-tool search --all service com.orvane.console.desktop account '" + key + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  int count = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    // secret-tool heads every item it finds with its object path in brackets, so counting those
    // lines counts the items.
    if (std::strncmp(line, "[/", 2) == 0) ++count;
  }
  pclose(pipe);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  // The run writes and deletes entries in whatever keyring it reaches, so it starts only where the
  // script has set the marker.
  if (const char* marker = std::getenv("ORVANE_PRIVATE_KEYRING"); !marker || *marker != '1') {
    std::fprintf(stderr, "run this through bench/storage/run.sh\n");
    return 1;
  }
  const Options o = parse(argc, argv);
  const std::string prefix = "stress-" + std::to_string(getpid()) + "-";
  const auto key_name = [&](int k) { return prefix + std::to_string(k); };

  // The plan is fixed by the seed, so a failing run can be repeated.
  const unsigned seed = 20240611;
  std::mt19937 random(seed);
  std::vector<Call> plan;
  std::vector<std::set<std::string>> written(static_cast<size_t>(o.keys));
  for (int i = 0; i < o.calls; ++i) {
    const int roll = static_cast<int>(random() % 10);
    // Of ten rolls, 0 to 3 set, 4 to 7 get, and 8 and 9 delete: 40, 40 and 20 percent on average.
    const Op op = roll < 4 ? Op::Set : roll < 8 ? Op::Get : Op::Delete;
    const int key = static_cast<int>(random() % static_cast<unsigned>(o.keys));
    // The call's index serves as the value number, so no two sets in a run write the same text.
    plan.push_back({op, key, i});
    // Collects every value the plan will ever set for the key. The threads may overtake each
    // other, so a get is checked against all of them, not against the latest.
    if (op == Op::Set) written[static_cast<size_t>(key)].insert(value_text(key, i));
  }

  // One store shared by every worker: it holds no state.
  const auto store = platform::make_credential_store();
  std::vector<std::atomic<long long>> started(plan.size());  // ns since epoch; 0 = not running
  std::vector<double> latency_ms[3];
  std::mutex results_mutex;
  std::atomic<int> next{0}, done{0}, nulls{0}, values{0}, errors{0}, mixed{0};
  std::vector<std::string> error_texts;

  const auto now_ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  };

  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    while (!finished) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const long long now = now_ns();
      for (size_t i = 0; i < plan.size(); ++i) {
        const long long t = started[i].load();
        // The limit is turned into nanoseconds in 64 bits: 15000 ms is 15,000,000,000 ns, too much
        // for a 32-bit int.
        if (t != 0 && now - t > static_cast<long long>(o.timeout_ms) * 1000000) {
          std::fprintf(stderr, "HANG: call #%zu (%s of key %d) has not returned after %d ms\n", i,
                       name_of(plan[i].op), plan[i].key, o.timeout_ms);
          // A stuck worker could not be joined, so leave at once, without destructors or exit
          // handlers.
          std::_Exit(2);
        }
      }
    }
  });

  const auto wall_start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < o.threads; ++w) {
    workers.emplace_back([&] {
      // The atomic increment gives each index to one worker only. A worker stops when the number
      // it draws lies past the end of the plan.
      for (int i; (i = next++) < static_cast<int>(plan.size());) {
        const Call& call = plan[static_cast<size_t>(i)];
        const std::string key = key_name(call.key);
        started[static_cast<size_t>(i)] = now_ns();
        const auto t0 = Clock::now();
        std::string error;
        switch (call.op) {
          case Op::Set:
            if (auto r = storage::secure_set(*store, key, value_text(call.key, call.value)); !r) error = r.error();
            break;
          case Op::Get:
            if (auto r = storage::secure_get(*store, key); !r) {
              error = r.error();
            } else if (!*r) {
              ++nulls;
            } else if (written[static_cast<size_t>(call.key)].contains(**r)) {
              ++values;
            } else {
              // The text was never written for this key: it is torn, mixed or belongs to another
              // key.
              ++mixed;
            }
            break;
          case Op::Delete:
            if (auto r = storage::secure_delete(*store, key); !r) error = r.error();
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Cleared before the lock is taken, so that waiting for the mutex cannot pass for a
        // hanging call. The latency above leaves that wait out as well.
        started[static_cast<size_t>(i)] = 0;
        ++done;
        std::lock_guard lock(results_mutex);
        latency_ms[static_cast<int>(call.op)].push_back(ms);
        if (!error.empty()) {
          ++errors;
          error_texts.push_back(std::string(name_of(call.op)) + ": " + error);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - wall_start).count();
  // Set only after the join, so the watchdog covers the workers to the last call.
  finished = true;
  watchdog.join();

  int duplicated = 0;
  for (int k = 0; k < o.keys; ++k) {
    // More than one item means that sets added entries beside each other instead of replacing.
    // Count before the delete below, which would remove the evidence.
    if (items_for(key_name(k)) > 1) ++duplicated;
    (void)storage::secure_delete(*store, key_name(k));
  }

  std::printf("storage stress: %d calls over %d keys on %d threads, seed %u\n", o.calls, o.keys,
              o.threads, seed);
  std::printf("  completed %d in %.1f ms (%.1f calls/s)\n", done.load(), wall_ms,
              wall_ms > 0 ? 1000.0 * done.load() / wall_ms : 0.0);
  for (Op op : {Op::Set, Op::Get, Op::Delete}) {
    const auto& l = latency_ms[static_cast<int>(op)];
    std::printf("  %-6s %4zu calls  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", name_of(op), l.size(),
                percentile(l, 0.5), percentile(l, 0.95), l.empty() ? 0.0 : *std::max_element(l.begin(), l.end()));
  }
  std::printf("  gets: %d values, %d null, %d mixed\n", values.load(), nulls.load(), mixed.load());
  std::printf("  errors: %d; keys left with more than one item: %d\n", errors.load(), duplicated);
  for (size_t i = 0; i < error_texts.size() && i < 10; ++i) std::printf("    %s\n", error_texts[i].c_str());

  // Nulls do not fail the run: a get may come before the first set of its key or after a delete.
  return errors == 0 && mixed == 0 && duplicated == 0 ? 0 : 1;
}
