/*
 * Tests the logging library from its pure functions outwards: filter decisions and line layout are
 * compared with fixed expectations, then environment lookup, then the process-wide subscriber. The
 * filter and format tests pass everything in as arguments and share nothing. The rest change
 * process state, namely environment variables, standard output and the installed subscriber. Both
 * subscriber tests expect their first install to succeed, so each must start in a process where
 * none is installed yet.
 */
#include <gtest/gtest.h>
#include <orvane/log.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using orvane::log::Filter;
using orvane::log::Level;

namespace {

// One row of the filter table. The rows are brace-initialised by position, so the field order
// matters.
struct FilterCase {
  const char* filter;
  const char* target;
  Level level;
  bool enabled;
};

class FilterRules : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterRules, DecidesByTargetAndLevel) {
  const FilterCase& c = GetParam();
  // GoogleTest shows a struct it cannot print as raw bytes, so the message repeats the filter and
  // target in readable form.
  EXPECT_EQ(Filter::parse(c.filter).enabled(c.target, c.level), c.enabled)
      << "filter '" << c.filter << "' target " << c.target;
}

// Each row runs as a test of its own, numbered by position, so a row inserted in the middle
// renumbers those after it. The rows with "orvane_desktop_extra" and "orvane_desktop::assets"
// belong together: a directive reaches targets below it after "::", but not names that merely
// begin with the same letters.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterRules,
    testing::Values(
        // The default: only our own target, info and above.
        FilterCase{"orvane_desktop=info", "orvane_desktop", Level::Warn, true},
        FilterCase{"orvane_desktop=info", "orvane_desktop", Level::Info, true},
        FilterCase{"orvane_desktop=info", "orvane_desktop", Level::Debug, false},
        FilterCase{"orvane_desktop=info", "gtk", Level::Error, false},
        FilterCase{"orvane_desktop=info", "orvane_desktop_extra", Level::Error, false},
        FilterCase{"orvane_desktop=info", "orvane_desktop::assets", Level::Info, true},
        // An empty filter enables nothing.
        FilterCase{"", "orvane_desktop", Level::Error, false},
        // A bare level applies to every target; a target directive overrides it.
        FilterCase{"warn", "webkit", Level::Warn, true},
        FilterCase{"warn", "webkit", Level::Info, false},
        FilterCase{"warn,orvane_desktop=trace", "orvane_desktop", Level::Trace, true},
        FilterCase{"trace,gtk=off", "gtk", Level::Error, false},
        FilterCase{"trace,gtk=off", "glib", Level::Trace, true},
        // The most specific target wins, whatever the order.
        FilterCase{"orvane_desktop::assets=debug,orvane_desktop=error", "orvane_desktop::assets", Level::Debug, true},
        FilterCase{"orvane_desktop::assets=debug,orvane_desktop=error", "orvane_desktop", Level::Warn, false},
        // Levels are case-insensitive; blanks around pieces are ignored.
        FilterCase{" orvane_desktop = DEBUG ", "orvane_desktop", Level::Debug, true},
        // A bare target enables all its levels.
        FilterCase{"gtk", "gtk", Level::Trace, true},
        // Unparseable directives are skipped; the rest apply.
        FilterCase{"orvane_desktop=loud,gtk=warn", "orvane_desktop", Level::Error, false},
        FilterCase{"orvane_desktop=loud,gtk=warn", "gtk", Level::Warn, true},
        FilterCase{"=info,,orvane_desktop=info", "orvane_desktop", Level::Info, true}));

TEST(FilterParse, ReportsSkippedDirectives) {
  std::vector<std::string> skipped;
  // Of the four pieces, "loud" is no level, "=info" has no target and "a b" has a blank inside the
  // target. The bare "info" is valid and so is not reported.
  Filter::parse("orvane_desktop=loud, =info ,info,a b=warn", &skipped);
  // Skipped pieces come back in input order with the outer blanks trimmed: " =info " is reported
  // as "=info".
  EXPECT_EQ(skipped, (std::vector<std::string>{"orvane_desktop=loud", "=info", "a b=warn"}));
}

TEST(LineFormat, PlainLineHasTimestampPaddedLevelTargetMessageAndFields) {
  // 2026-12-14T12:00:00.000042Z
  const long long us = 1797249600LL * 1'000'000 + 42;
  const std::string line = orvane::log::format_line(us, Level::Warn, "orvane_desktop",
                                                    "desktop return listener unavailable",
                                                    {{"error", "Address already in use (os error 98)"}, {"port", "8977"}},
                                                    false);
  // Two blanks precede WARN: one separates the columns, the other pads the level to five
  // characters. Field values are written without quotes even when they contain blanks.
  EXPECT_EQ(line,
            "2026-12-14T12:00:00.000042Z  WARN orvane_desktop: desktop return listener unavailable "
            "error=Address already in use (os error 98) port=8977");
}

TEST(LineFormat, LevelsAreRightAlignedInFiveColumns) {
  const struct {
    Level level;
    const char* column;
  } cases[] = {{Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, " INFO"},
               {Level::Warn, " WARN"}, {Level::Error, "ERROR"}};
  for (const auto& c : cases) {
    const std::string line = orvane::log::format_line(0, c.level, "t", "m", {}, false);
    // With no fields the line ends right after the message, without a trailing blank.
    EXPECT_EQ(line, std::string("1970-01-01T00:00:00.000000Z ") + c.column + " t: m");
  }
}

TEST(LineFormat, ColouredLineDimsTimestampAndTargetAndItalicisesFieldNames) {
  const std::string line = orvane::log::format_line(0, Level::Warn, "orvane_desktop", "m", {{"port", "8977"}}, true);
  // The padding blank lies inside the yellow sequence and the colon inside the dim one, while "="
  // and the value follow the reset and stay plain.
  EXPECT_EQ(line,
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2morvane_desktop:\x1b[0m m "
            "\x1b[3mport\x1b[0m=8977");
}

TEST(Environment, FilterTextUsesTheVariableEvenWhenEmpty) {
  const char* var = "ORVANE_LOG_TEST_FILTER";
  unsetenv(var);
  EXPECT_EQ(orvane::log::filter_text_from_env(var, "orvane_desktop=info"), "orvane_desktop=info");
  setenv(var, "", 1);
  // Set but empty differs from unset: the empty text is passed on instead of the default, and as a
  // filter it enables nothing.
  EXPECT_EQ(orvane::log::filter_text_from_env(var, "orvane_desktop=info"), "");
  setenv(var, "gtk=debug", 1);
  EXPECT_EQ(orvane::log::filter_text_from_env(var, "orvane_desktop=info"), "gtk=debug");
  setenv(var, "gtk=\xff", 1);  // not valid UTF-8: as if unset
  EXPECT_EQ(orvane::log::filter_text_from_env(var, "orvane_desktop=info"), "orvane_desktop=info");
  unsetenv(var);
}

TEST(Environment, NoColorOnlyCountsWhenNonEmpty) {
  // Cleared first so that a value inherited from the shell running the tests cannot decide the
  // result.
  unsetenv("NO_COLOR");
  EXPECT_TRUE(orvane::log::ansi_from_env());
  setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(orvane::log::ansi_from_env());
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(orvane::log::ansi_from_env());
  unsetenv("NO_COLOR");
}

TEST(Subscriber, SecondInstallFails) {
  EXPECT_TRUE(orvane::log::install_global({Filter::parse("x=info"), false}));
  // The configuration is the same as before, so the refusal comes from a subscriber being present,
  // not from a difference in settings.
  EXPECT_FALSE(orvane::log::install_global({Filter::parse("x=info"), false}));
}

}  // namespace

TEST(Subscriber, FinishWritesOutWholeLinesAndStopsWriting) {
  // Standard output goes to a file; threads keep logging while the log is
  // finished, as workers may while the process quits.
  char path[] = "/tmp/orvane-log-finish.XXXXXX";
  // mkstemp writes the chosen name over the X's, which is why the path is a writable array; unlink
  // needs that name later.
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // Text already buffered by the test framework must leave before the descriptor is swapped, or it
  // would land in the file and fail the line check below.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(file, STDOUT_FILENO);
  ASSERT_TRUE(orvane::log::install_global({Filter::parse("app=info"), false}));
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    loggers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        orvane::log::event(Level::Info, "app", "working", {{"thread", std::to_string(t)}, {"i", std::to_string(i)}});
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  orvane::log::finish();
  // The offset at the end of the file is its size, here the number of bytes written by the time
  // finish returned.
  const off_t at_finish = lseek(file, 0, SEEK_END);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const off_t later = lseek(file, 0, SEEK_END);
  // The loggers are stopped only after the second measurement. Stopped earlier, they would leave
  // the size unchanged whether or not finish had ended the writing.
  stop = true;
  for (auto& logger : loggers) logger.join();
  // Standard output is restored before the expectations, so that their failure messages reach the
  // usual output and not the file.
  dup2(saved, STDOUT_FILENO);
  close(saved);

  EXPECT_GT(at_finish, 0);
  EXPECT_EQ(later, at_finish) << "lines were written after finish";
  std::string text(static_cast<std::size_t>(at_finish), '\0');
  ASSERT_EQ(pread(file, text.data(), text.size(), 0), at_finish);
  close(file);
  unlink(path);
  EXPECT_EQ(text.back(), '\n');
  std::size_t start = 0, lines = 0;
  // Walks the text newline by newline: for "ab\ncd\n" it takes "ab" from 0 to 2, then "cd" from 3
  // to 5. A tail without a newline would not be visited, which is what the check on the last
  // character covers.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = text.substr(start, end - start);
    // The timestamp and the field values vary, so only the fixed middle is looked for. A fragment
    // cut off before it would fail here.
    ASSERT_NE(line.find("  INFO app: working thread="), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0u);
}
