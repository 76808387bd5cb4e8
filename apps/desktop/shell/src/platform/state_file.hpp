#pragma once
// The app's state between runs: where the main window was and how it was
// zoomed, and the console's own small preferences. Linux keeps them in one
// key file, $XDG_STATE_HOME/orvane-business-console/state.ini (by default
// ~/.local/state/...), group [window] and group [console]
// (state_file_glib.cpp). A macOS backend would keep the same two groups in
// the user's defaults.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/log.hpp>
#include <orvane/result.hpp>

namespace orvane::platform {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The main window as it was left. The size is the window's content size when
// it was last neither maximised nor tiled; `position` is that of its frame,
// where the desktop lets a program know and choose it (X11, not Wayland).
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
  double zoom = 1.0;  // the page's zoom level, 0.5 to 2.0

  bool operator==(const WindowState&) const = default;
};

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 2.0;

using WorkAreaAt = std::function<Rect(std::optional<std::pair<int, int>> position)>;

// What the window starts with, and a line for the log when the saved state
// could not be used as it was (empty otherwise).
struct RestoredWindow {
  WindowState state;
  log::Level level = log::Level::Debug;
  std::string note;
};

// The window to open from the state file's text (nullopt: there is no file):
// its [window] group, or `defaults` when the file or the group is missing or
// corrupt, with the size kept between `minimum` and the monitor's work area
// (the minimum wins on a smaller screen), the position moved as little as
// needed for the window to lie inside that work area, and the zoom kept
// between 50 % and 200 %. `work_area_at` answers the work area of the
// monitor at (or nearest to) a saved position, or of the main monitor.
RestoredWindow restore_window_state(std::optional<std::string_view> file_text, const WorkAreaAt& work_area_at,
                                    std::pair<int, int> minimum, const WindowState& defaults);

// Preference keys and values the console may keep: a key of 1 to 64
// characters among a-z, 0-9, '.', '-' and '_'; a value of at most 4096 bytes
// of text without control characters; at most 64 keys.
inline constexpr std::size_t kMaxPreferenceKey = 64;
inline constexpr std::size_t kMaxPreferenceValue = 4096;
inline constexpr std::size_t kMaxPreferences = 64;

// The state file. Each call reads the file, changes its own group and writes
// the whole file anew (a temporary file renamed over it), so the window and
// the console never undo each other's changes. Safe to call from any thread;
// the calls take turns.
class StateFile {
 public:
  explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}

  // $XDG_STATE_HOME/orvane-business-console/state.ini.
  static std::filesystem::path default_path();

  const std::filesystem::path& path() const { return path_; }

  // The file's text; nullopt when it does not exist or cannot be read.
  std::optional<std::string> read() const;

  Result<std::monostate> save_window(const WindowState& state);

  // The value kept under `key`, or nullopt. Fails on a key of the wrong shape.
  Result<std::optional<std::string>> preference(std::string_view key) const;
  // Keeps `value` under `key`; nullopt forgets the key.
  Result<std::monostate> set_preference(std::string_view key, const std::optional<std::string>& value);

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
};

// Why a preference key or value cannot be kept; empty when it can.
std::string check_preference_key(std::string_view key);
std::string check_preference_value(std::string_view value);

}  // namespace orvane::platform
