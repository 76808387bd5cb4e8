#pragma once
// The window shell: the native window and its event loop, a webview that
// serves the embedded console under the application's own origin, and the
// script-message bridge from page to shell. One backend per platform:
// window_shell_gtk.cpp (GTK 3 + WebKitGTK); a WKWebView one goes beside it.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <orvane/result.hpp>

#include "platform/app_handle.hpp"
#include "platform/state_file.hpp"

namespace orvane::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::span<const unsigned char> icon_png;  // the window icon
  // CSS colours behind the page until it paints, in the desktop's light and
  // dark styles (the page's own background in each).
  std::string background;
  std::string background_dark;
};

struct SchemeResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One call from page script. `reply` may be called from any thread, once; its
// text is the JSON the page's promise settles with.
struct BridgeMessage {
  std::string payload;
  std::string origin;
  std::string window_label;
  std::function<void(std::string)> reply;
};

// A message box of the main window, answered with the label of the button
// pressed. Buttons are listed affirmative first; each backend lays them out as
// its platform does.
struct DialogRequest {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::vector<std::string> buttons;  // never empty
  // Labels from `buttons`, or empty. The default button has the focus and
  // answers Return; the cancel button answers Escape and closing the box,
  // which otherwise answer the last button.
  std::string default_button;
  std::string cancel_button;
};

// One entry of a menu the page shows (menu.popup): `id` is what the page is
// answered when the user chooses it, `label` what the menu shows.
struct MenuItem {
  std::string id;
  std::string label;
};

struct MenuRequest {
  std::vector<MenuItem> items;
  // Where to open it, in the page's CSS pixels from the top-left corner of
  // its viewport, for a menu opened from the keyboard (its first item is
  // then selected); none: at the pointer.
  std::optional<std::pair<double, double>> at;
};

// What the shell's own services may ask of the window shell. Callable from any
// thread; the work is queued to run on the event loop (never run in place on
// the caller's thread) and answers through `done`.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  virtual void window_query(std::string label, std::string operation,
                            std::function<void(Result<nlohmann::json>)> done) = 0;
  virtual void message_dialog(DialogRequest request, std::function<void(Result<nlohmann::json>)> done) = 0;
  // Checks that the app's executable can be started again, answering
  // `failed` if not; then closes the window and ends the event loop, and the
  // caller's quit path starts the new instance (start_new_instance).
  virtual void restart(std::function<void(Result<nlohmann::json>)> failed) = 0;
  virtual void exit(int code) = 0;
  // Sends `message` to the page's event channel `channel` (see bridge_script.hpp).
  virtual void emit(std::uint64_t channel, nlohmann::json message) = 0;
  // Sets the title of the window with this label (already checked by the caller).
  virtual void set_title(std::string label, std::string title, std::function<void(Result<nlohmann::json>)> done) = 0;
  // Shows a native menu over the main window; answers the id of the item
  // chosen, or null when the menu was dismissed (also when another menu took
  // its place).
  virtual void popup_menu(MenuRequest request, std::function<void(Result<nlohmann::json>)> done) = 0;
  // Puts `text` on the desktop's clipboard, the one the usual paste takes from.
  virtual void write_clipboard(std::string text, std::function<void(Result<nlohmann::json>)> done) = 0;
};

// How the event loop ended: the window was closed (status 0), or the console
// asked the process service to exit with a status or to restart.
struct LoopEnd {
  int status = 0;
  bool restart = false;
};

// How the app starts on the desktop: as its one instance, or by handing over
// to the instance that already runs.
enum class Instance { First, HandedOver };

// Opens the display and makes this process the app's one instance in the
// desktop session, named `application_id` on the session bus, under the
// human name `name` (what the app switcher and screen readers announce).
// When an instance already runs, that one brings its window to the front and
// this answers HandedOver, and the caller ends. Without a session bus this
// process runs on its own, with a log line. Fails when there is no display,
// or when the running instance does not answer. Call once, before
// run_window_shell.
Result<Instance> open_window_shell(std::string_view application_id, std::string_view name);

struct ShellSetup {
  WindowSpec window;
  std::string scheme;         // custom scheme of the embedded console, e.g. "orvane"
  std::string start_url;      // the entry page, under that scheme or a dev server
  std::string allowed_origin; // the window never navigates anywhere else
  std::string injected_script;
  bool automation = false;    // let a WebDriver session control the window
  std::string executable;     // the running executable, as found at start (restart starts it again)
  std::vector<std::string> argv;  // the process's arguments, for a restart
  // Serves a request under the scheme; runs on the event loop.
  std::function<SchemeResponse(std::string_view path)> serve;
  // Receives each bridge call on the event loop; must not block.
  std::function<void(BridgeMessage)> on_message;
  // Runs once the window exists and the loop is ready.
  std::function<void(AppHandlePtr)> setup;
  // Runs on the event loop whenever the page goes away: the main window
  // starts loading a page (the first load, and the page loaded again), or
  // the page's web process ended.
  std::function<void()> on_page_load;
  // The main window's size, position, maximised state and zoom are restored
  // from this file at start and saved to it when the window closes; none: the
  // window opens at its configured size and nothing is kept.
  StateFile* state = nullptr;
  // Runs on the event loop when the user asks to close the window (its close
  // button, Ctrl+Q, Ctrl+W). Answers true when the page takes the request:
  // the window then stays until the page ends the app (process service);
  // false closes the window now. The shell closes it all the same when the
  // page's script does not run within kCloseRequestPatienceMs.
  std::function<bool()> on_close_request;
  // Runs on the event loop when the desktop's preferred style turns light or dark.
  std::function<void(bool dark)> on_color_scheme;
};

// How long a page that listens for close requests may take to run a script
// before the shell takes it for stuck and closes the window.
inline constexpr int kCloseRequestPatienceMs = 5000;

// Sends GLib, GTK and WebKit log records into the process log under their own
// targets. Call before anything else of the toolkit.
void route_toolkit_logs();

// The running window shell's services; valid while run_window_shell runs.
ShellServices& shell_services();

// Runs the event loop until the window closes or the process service ends
// it. Fails when the shell cannot start. The window is gone from the screen
// when it returns, and the app's bus name is given up, so that a new start
// (a restart after an update included) becomes the one instance; calls the
// page made are answered no more.
Result<LoopEnd> run_window_shell(ShellSetup setup);

// Starts a new instance of the application in this process's place: the
// executable the running one was started from (as it is on disk now, so an
// installed update runs) with the same arguments, by re-executing it
// (platform/process.hpp). For a restart, once the running instance's storage
// writes are done and its log is written out. Returns only when that fails.
Result<std::monostate> start_new_instance();

}  // namespace orvane::platform
