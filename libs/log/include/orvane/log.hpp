#pragma once
// Structured logging: events carry a target, a level, a message and named
// fields; a process-wide subscriber filters them by target and level and writes
// one line per event on standard output.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

struct Field {
  std::string_view name;
  std::string value;
};

// One parsed filter: directives of the form `target=level` or a bare `level`.
class Filter {
 public:
  struct Directive {
    std::optional<std::string> target;  // nullopt: applies to every target
    std::optional<Level> level;         // nullopt: "off"
  };

  // Parses comma-separated directives; unparseable ones are skipped and their
  // text appended to `skipped` (when given).
  static Filter parse(std::string_view text, std::vector<std::string>* skipped = nullptr);

  // Whether an event of this target and level passes. The directive with the
  // longest matching target wins (a target matches itself and its `::`
  // children); a bare level applies when no target directive matches.
  bool enabled(std::string_view target, Level level) const;

 private:
  std::vector<Directive> directives_;
};

struct Settings {
  Filter filter;
  bool ansi = true;
};

// The filter text for a process: the variable's value as it stands when it is
// set (even empty), the default otherwise.
std::string filter_text_from_env(const char* variable, std::string_view fallback);

// NO_COLOR set to a non-empty value turns colours off.
bool ansi_from_env();

// Installs the process-wide subscriber. Fails when one is already installed.
bool install_global(Settings settings);

bool enabled(std::string_view target, Level level);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// Writes out every line logged so far, under the writer's lock, and stops
// writing: events logged afterwards are dropped. The quit path calls it last,
// so that ending the process never cuts a line in half.
void finish();

// Formats one line (without the trailing newline); `now_us` is microseconds
// since the Unix epoch.
std::string format_line(long long now_us, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool ansi);

std::string_view level_name(Level level);

}  // namespace orvane::log
