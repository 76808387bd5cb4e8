/*
 * Turns log calls into lines on standard output. A filter text is parsed into directives, which
 * travel inside the settings to a subscriber installed once behind an atomic pointer. An event
 * loads that pointer, asks the filter, formats its line without holding a lock and takes the
 * subscriber's mutex only to write. Until a subscriber is installed, events are dropped. Finishing
 * takes the same mutex and sets a flag, so an event that gets the lock afterwards writes nothing.
 */
#include <orvane/log.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace orvane::log {
namespace {

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A level name; "off" is a valid level that enables nothing.
bool parse_level(std::string_view text, std::optional<Level>& out) {
  // On an unknown name `out` is left untouched, which lets the filter parser go on to try the word
  // as a target.
  const std::string name = lower(text);
  if (name == "trace") out = Level::Trace;
  else if (name == "debug") out = Level::Debug;
  else if (name == "info") out = Level::Info;
  else if (name == "warn") out = Level::Warn;
  else if (name == "error") out = Level::Error;
  else if (name == "off") out = std::nullopt;
  else return false;
  return true;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Directive "app" matches "app" and "app::db" but not "apple", because a longer target must
// continue with "::".
bool target_matches(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

struct Subscriber {
  // Not changed after installation, so events read it without taking the lock.
  Settings settings;
  std::mutex write;
  bool finished = false;  // guarded by `write`
};

// Set at most once and never freed, so a loaded pointer stays valid without reference counting.
std::atomic<Subscriber*> global{nullptr};

}  // namespace

Filter Filter::parse(std::string_view text, std::vector<std::string>* skipped) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    // Empty pieces, as in "info,,db=warn" or after a trailing comma, are ignored and not reported
    // as skipped.
    if (!piece.empty()) {
      Directive directive;
      bool ok;
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // A bare word is a level for every target, or a target at every level.
        ok = parse_level(piece, directive.level);
        // Levels are tried first, so "warn" alone is a level while "db" alone means target db from
        // Trace up. A misspelt level such as "wran" is therefore accepted as a target, not
        // skipped.
        if (!ok && valid_target(piece)) {
          directive.target = std::string(piece);
          directive.level = Level::Trace;
          ok = true;
        }
      } else {
        const std::string_view target = trim(piece.substr(0, eq));
        // "db=off" succeeds with an empty level, whereas "db=loud" and "db=" fail and end up in
        // `skipped`.
        ok = valid_target(target) && parse_level(trim(piece.substr(eq + 1)), directive.level);
        if (ok) directive.target = std::string(target);
      }
      if (ok) {
        filter.directives_.push_back(std::move(directive));
      } else if (skipped) {
        skipped->emplace_back(piece);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

bool Filter::enabled(std::string_view target, Level level) const {
  const Directive* best = nullptr;
  const Directive* bare = nullptr;
  for (const Directive& d : directives_) {
    if (!d.target) {
      bare = &d;  // the last bare level wins
    } else if (target_matches(*d.target, target) && (!best || d.target->size() >= best->target->size())) {
      // With "app=warn,app::db=debug", target "app::db::pool" picks the second, longer directive.
      // Two matches of equal length must be the same target, and then the later one wins.
      best = &d;
    }
  }
  // A matching target directive beats a bare level even when it is "off": "info,db=off" silences
  // db. With no directive at all, nothing passes.
  const Directive* chosen = best ? best : bare;
  return chosen && chosen->level && level >= *chosen->level;
}

std::string filter_text_from_env(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (!value) return std::string(fallback);
  // Text that is not valid UTF-8 counts as unset.
  const auto* p = reinterpret_cast<const unsigned char*>(value);
  while (*p) {
    int extra;
    unsigned int cp;
    if (*p < 0x80) { ++p; continue; }
    if ((*p & 0xE0) == 0xC0) { extra = 1; cp = *p & 0x1F; }
    else if ((*p & 0xF0) == 0xE0) { extra = 2; cp = *p & 0x0F; }
    else if ((*p & 0xF8) == 0xF0) { extra = 3; cp = *p & 0x07; }
    else return std::string(fallback);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // The terminating zero also fails this test, so a sequence cut short at the end of the
      // string never leads to a read past it.
      if ((*p & 0xC0) != 0x80) return std::string(fallback);
      cp = (cp << 6) | (*p & 0x3F);
    }
    // The smallest code point each length may encode, indexed by the number of continuation bytes.
    // It rejects overlong forms: C0 80 decodes to 0, below the 0x80 required of two bytes.
    const unsigned int min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::string(fallback);
  }
  return value;
}

bool ansi_from_env() {
  const char* value = std::getenv("NO_COLOR");
  return !(value && *value);
}

bool install_global(Settings settings) {
  auto subscriber = std::make_unique<Subscriber>();
  subscriber->settings = std::move(settings);
  Subscriber* expected = nullptr;
  // Only the first caller swaps out the null pointer. A later one returns false, and its
  // unique_ptr frees the unused subscriber.
  if (!global.compare_exchange_strong(expected, subscriber.get())) return false;
  subscriber.release();  // lives for the rest of the process
  return true;
}

bool enabled(std::string_view target, Level level) {
  const Subscriber* s = global.load();
  return s && s->settings.filter.enabled(target, level);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

std::string format_line(long long now_us, Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool ansi) {
  const std::time_t seconds = static_cast<std::time_t>(now_us / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now_us % 1'000'000);

  const std::string_view name = level_name(level);
  // Pads to five columns, so INFO gets one leading space. A level name longer than five characters
  // would make the unsigned subtraction wrap.
  const std::string padded = std::string(5 - name.size(), ' ') + std::string(name);
  const char* colour = "";
  switch (level) {
    case Level::Trace: colour = "\x1b[35m"; break;
    case Level::Debug: colour = "\x1b[34m"; break;
    case Level::Info: colour = "\x1b[32m"; break;
    case Level::Warn: colour = "\x1b[33m"; break;
    case Level::Error: colour = "\x1b[31m"; break;
  }
  constexpr const char* dim = "\x1b[2m";
  constexpr const char* italic = "\x1b[3m";
  constexpr const char* reset = "\x1b[0m";

  std::string line;
  line.reserve(64 + message.size());
  if (ansi) line.append(dim).append(stamp).append(reset);
  else line.append(stamp);
  line.push_back(' ');
  if (ansi) line.append(colour).append(padded).append(reset);
  else line.append(padded);
  line.push_back(' ');
  if (ansi) line.append(dim).append(target).append(":").append(reset);
  else line.append(target).append(":");
  line.push_back(' ');
  line.append(message);
  for (const Field& field : fields) {
    line.push_back(' ');
    if (ansi) line.append(italic).append(field.name).append(reset);
    else line.append(field.name);
    line.push_back('=');
    line.append(field.value);
  }
  return line;
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  Subscriber* s = global.load();
  // Filtering comes first, so a rejected event costs neither a clock read nor any formatting.
  if (!s || !s->settings.filter.enabled(target, level)) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::string line = format_line(us, level, target, message, fields, s->settings.ansi);
  // Added before the write so that the line and its newline go out in a single fwrite.
  line.push_back('\n');
  std::lock_guard lock(s->write);
  // Tested under the lock: an event that passed the filter but was still waiting while finish()
  // ran is dropped here.
  if (s->finished) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void finish() {
  Subscriber* s = global.load();
  if (!s) {
    std::fflush(stdout);
    return;
  }
  // Waits for a line being written to complete before flushing and closing the log to later ones.
  std::lock_guard lock(s->write);
  std::fflush(stdout);
  s->finished = true;
}

}  // namespace orvane::log
