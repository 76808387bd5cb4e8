// The state file as a GLib key file in the user's XDG state folder.
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "platform/state_file.hpp"

namespace orvane::platform {
namespace {

constexpr const char* kWindowGroup = "window";
constexpr const char* kConsoleGroup = "console";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Takes ownership of `error`: the message is copied out before the error is freed. The caller's
// own pointer is left dangling, so callers return straight after this call. A null error gives
// "unknown error".
std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// The key file of `text`; an empty one for no text. Fails on text that is not a key file.
Result<KeyFile> parse(std::optional<std::string_view> text) {
  // Owned from the start, so the failing return below frees it too. The data is parsed into the
  // key file's own storage, so `text` need not outlive this call.
  KeyFile file(g_key_file_new());
  if (!text) return file;
  GError* error = nullptr;
  // Keeping comments matters because the save methods write this same key file back; without the
  // flag a rewrite would drop them.
  if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    return fail(take_message(error));
  }
  return file;
}

// GLib answers 0 when the key is missing or is not an integer, so only `error` tells a failure
// from a saved 0.
Result<int> integer(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const int value = g_key_file_get_integer(file, kWindowGroup, key, &error);
  if (error) return fail(take_message(error));
  return value;
}

// The [window] group as saved: width and height must be there; the rest may
// be missing (then as by default) but not unreadable.
Result<WindowState> read_window(GKeyFile* file, const WindowState& defaults) {
  // Starting from the defaults lets a missing `maximized` or `zoom` keep its default value without
  // a branch of its own.
  WindowState state = defaults;
  auto width = integer(file, "width");
  if (!width) return fail(width.error());
  auto height = integer(file, "height");
  if (!height) return fail(height.error());
  state.width = *width;
  state.height = *height;
  // A saved size without a saved position must not pick up the default position.
  state.position.reset();
  // Either key alone makes both required: a file with `x` but no `y` fails here instead of
  // yielding half a position.
  if (g_key_file_has_key(file, kWindowGroup, "x", nullptr) || g_key_file_has_key(file, kWindowGroup, "y", nullptr)) {
    auto x = integer(file, "x");
    if (!x) return fail(x.error());
    auto y = integer(file, "y");
    if (!y) return fail(y.error());
    state.position = std::pair{*x, *y};
  }
  GError* error = nullptr;
  if (g_key_file_has_key(file, kWindowGroup, "maximized", nullptr)) {
    state.maximized = g_key_file_get_boolean(file, kWindowGroup, "maximized", &error);
    if (error) return fail(take_message(error));
  }
  if (g_key_file_has_key(file, kWindowGroup, "zoom", nullptr)) {
    state.zoom = g_key_file_get_double(file, kWindowGroup, "zoom", &error);
    if (error) return fail(take_message(error));
    // NaN would pass through the later std::clamp unchanged, as every comparison with it is false,
    // so it has to be stopped here.
    if (!std::isfinite(state.zoom)) return fail("zoom is not a number");
  }
  return state;
}

// Moves [start, start + length) as little as needed into [low, low + room).
int clamp_span(int start, int length, int low, int room) {
  // A span that does not fit starts at the low edge. This also keeps std::clamp's upper bound from
  // falling below its lower one. With low 0, room 1920 and length 800, a start of 1800 becomes
  // 1120 and a start of -50 becomes 0.
  if (length >= room) return low;
  return std::clamp(start, low, low + room - length);
}

// Writes the key file in place of the old one: a temporary file beside it,
// renamed over it, so a reader never sees half a file.
Result<std::monostate> write(const std::filesystem::path& path, GKeyFile* file) {
  const std::string folder = path.parent_path().string();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return fail("cannot create " + folder + ": " + g_strerror(errno));
  }
  gsize length = 0;
  g_autofree char* text = g_key_file_to_data(file, &length, nullptr);
  GError* error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text, static_cast<gssize>(length), G_FILE_SET_CONTENTS_CONSISTENT,
                                0600, &error)) {
    return fail(take_message(error));
  }
  return std::monostate{};
}

// Covers the C0 range, DEL and the C1 range, so tabs and line breaks count as control characters
// too.
bool is_control(gunichar c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

RestoredWindow restore_window_state(std::optional<std::string_view> file_text, const WorkAreaAt& work_area_at,
                                    std::pair<int, int> minimum, const WindowState& defaults) {
  // The defaults are in place before anything is read, so each failing branch only has to explain
  // itself. A missing file or group is normal and stays at Debug; unreadable content is raised to
  // Warn.
  RestoredWindow restored{defaults, log::Level::Debug, {}};
  if (!file_text) {
    restored.note = "no saved window state; the window opens at its default size";
  } else if (auto file = parse(file_text); !file) {
    restored.level = log::Level::Warn;
    restored.note = "the state file is not a key file; the window opens at its default size: " + file.error();
  } else if (!g_key_file_has_group(file->get(), kWindowGroup)) {
    restored.note = "no saved window state; the window opens at its default size";
  } else if (auto saved = read_window(file->get(), defaults); !saved) {
    restored.level = log::Level::Warn;
    restored.note = "the saved window state is not readable; the window opens at its default size: " + saved.error();
  } else {
    restored.state = *saved;
  }

  WindowState& state = restored.state;
  // Defaults and saved values both pass through the limits from here on. Without a position the
  // callback is asked for the main monitor.
  const Rect work_area = work_area_at(state.position);
  const auto [min_width, min_height] = minimum;
  // The minimum is applied last so that it wins. With a minimum of 800, a saved 3000 on a 1280
  // wide area becomes 1280, but on a 640 wide area it becomes 800. std::clamp would be undefined
  // in that second case.
  state.width = std::max(min_width, std::min(state.width, work_area.width));
  state.height = std::max(min_height, std::min(state.height, work_area.height));
  if (state.position) {
    auto& [x, y] = *state.position;
    // Uses the size already limited above; the old size could push the window further than needed.
    x = clamp_span(x, state.width, work_area.x, work_area.width);
    y = clamp_span(y, state.height, work_area.y, work_area.height);
  }
  state.zoom = std::clamp(state.zoom, kMinZoom, kMaxZoom);
  return restored;
}

std::string check_preference_key(std::string_view key) {
  const bool shaped = !key.empty() && key.size() <= kMaxPreferenceKey &&
                      std::all_of(key.begin(), key.end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
                      });
  if (shaped) return {};
  return "A preference key is 1 to 64 characters: lower-case letters, digits, '.', '-' or '_'.";
}

std::string check_preference_value(std::string_view value) {
  if (value.size() > kMaxPreferenceValue) return "A preference value is at most 4096 bytes.";
  // Must come before the loop below, which trusts each lead byte for the length of its character
  // and could otherwise step past the end. With an explicit length, an embedded NUL is refused as
  // well.
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return "A preference value must be text.";
  }
  for (const char* p = value.data(); p < value.data() + value.size(); p = g_utf8_next_char(p)) {
    if (is_control(g_utf8_get_char(p))) return "A preference value cannot hold control characters.";
  }
  return {};
}

std::filesystem::path StateFile::default_path() {
  return std::filesystem::path(g_get_user_state_dir()) / "orvane-business-console" / "state.ini";
}

// Takes no lock: the other methods call this while holding `mutex_`, which is not recursive, so
// locking here would deadlock them.
std::optional<std::string> StateFile::read() const {
  g_autofree char* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path_.c_str(), &text, &length, nullptr)) return std::nullopt;
  return std::string(text, length);
}

Result<std::monostate> StateFile::save_window(const WindowState& state) {
  // Held from the read to the write, so a change made by another thread through this object cannot
  // be lost in between.
  const std::scoped_lock lock(mutex_);
  // A file that is not a key file is written anew; the [window] group of one
  // that is replaces the old, and the other groups stay.
  auto file = parse(read());
  if (!file) file = parse(std::nullopt);
  GKeyFile* keys = file->get();
  // Removing the whole group first drops an old `x` and `y` when the new state has no position.
  g_key_file_remove_group(keys, kWindowGroup, nullptr);
  g_key_file_set_integer(keys, kWindowGroup, "width", state.width);
  g_key_file_set_integer(keys, kWindowGroup, "height", state.height);
  if (state.position) {
    g_key_file_set_integer(keys, kWindowGroup, "x", state.position->first);
    g_key_file_set_integer(keys, kWindowGroup, "y", state.position->second);
  }
  g_key_file_set_boolean(keys, kWindowGroup, "maximized", state.maximized);
  g_key_file_set_double(keys, kWindowGroup, "zoom", state.zoom);
  return write(path_, keys);
}

Result<std::optional<std::string>> StateFile::preference(std::string_view key) const {
  // A malformed key is an error, whereas a well-formed key that is not stored answers nullopt.
  if (auto wrong = check_preference_key(key); !wrong.empty()) return fail(wrong);
  const std::scoped_lock lock(mutex_);
  auto file = parse(read());
  if (!file) return std::optional<std::string>{};  // a corrupt file keeps nothing
  const std::string name(key);
  // A missing group and a missing key both give null here.
  g_autofree char* value = g_key_file_get_string(file->get(), kConsoleGroup, name.c_str(), nullptr);
  if (!value) return std::optional<std::string>{};
  return std::optional<std::string>{value};
}

Result<std::monostate> StateFile::set_preference(std::string_view key, const std::optional<std::string>& value) {
  if (auto wrong = check_preference_key(key); !wrong.empty()) return fail(wrong);
  if (value) {
    if (auto wrong = check_preference_value(*value); !wrong.empty()) return fail(wrong);
  }
  const std::scoped_lock lock(mutex_);
  auto file = parse(read());
  if (!file) file = parse(std::nullopt);
  GKeyFile* keys = file->get();
  const std::string name(key);
  if (!value) {
    // Forgetting a key that is not there succeeds without writing, so it never creates the file.
    if (!g_key_file_has_key(keys, kConsoleGroup, name.c_str(), nullptr)) return std::monostate{};
    g_key_file_remove_key(keys, kConsoleGroup, name.c_str(), nullptr);
  } else {
    // The limit applies to new keys only: with 64 stored, an existing one can still be changed,
    // but a 65th is refused.
    if (!g_key_file_has_key(keys, kConsoleGroup, name.c_str(), nullptr)) {
      // Stays 0 when the group does not exist yet, so the first preference is accepted.
      gsize count = 0;
      g_auto(GStrv) names = g_key_file_get_keys(keys, kConsoleGroup, &count, nullptr);
      if (count >= kMaxPreferences) return fail("The console keeps at most 64 preferences.");
    }
    g_key_file_set_string(keys, kConsoleGroup, name.c_str(), value->c_str());
  }
  if (auto written = write(path_, keys); !written) return fail("Could not save the preference: " + written.error());
  return std::monostate{};
}

}  // namespace orvane::platform
