#pragma once
// Inside the GTK 3 + WebKitGTK window shell: what its files share. The loop
// and the web view are in window_shell_gtk.cpp; the one-instance application
// in _instance, the window's remembered placement in _placement, the
// keyboard shortcuts and zoom in _keys, the context and page menus in
// _menus, and the light or dark style in _style. Everything here runs on the
// event loop unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/window_shell.hpp"

namespace orvane::platform::gtk {

struct PendingMenu;

struct Shell final : ShellServices {
  ShellSetup setup;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, GtkWindow*, std::less<>> windows;
  LoopEnd end;
  WindowState placement;                // the main window as it is now, saved when it closes
  GtkCssProvider* background = nullptr;  // the window's colour behind the page
  PendingMenu* menu = nullptr;           // the page's menu on screen, if any

  void window_query(std::string label, std::string operation,
                    std::function<void(Result<nlohmann::json>)> done) override;
  void message_dialog(DialogRequest request, std::function<void(Result<nlohmann::json>)> done) override;
  void restart(std::function<void(Result<nlohmann::json>)> failed) override;
  void exit(int code) override;
  void emit(std::uint64_t channel, nlohmann::json message) override;
  void set_title(std::string label, std::string title, std::function<void(Result<nlohmann::json>)> done) override;
  void popup_menu(MenuRequest request, std::function<void(Result<nlohmann::json>)> done) override;
  void write_clipboard(std::string text, std::function<void(Result<nlohmann::json>)> done) override;
};

extern Shell* g_shell;  // the one running shell

// Queues `work` to run on the event loop, from any thread (window_shell_gtk.cpp).
void post_to_loop(std::function<void()> work);
GtkWindow* find_window(std::string_view label);
GtkWindow* main_window();
// Ends the loop the way closing the window does, with the ending recorded first.
void end_loop_here(LoopEnd end);
// The user asked to close the window: the page decides when it listens,
// else the window closes now.
void request_close();

// _instance: the application the window belongs to, which a second start
// activates; the bus name is given up when the loop has ended.
void join_application(GtkWindow* window);
void leave_application();

// _placement: opens the window where it was left (size, position, maximised,
// zoom, from setup.state), keeps Shell::placement current while it lives and
// saves it when it closes.
void restore_placement(GtkWindow* window, WebKitWebView* view);
void save_placement();

// _keys: Ctrl+Q and Ctrl+W close through request_close; Ctrl+plus,
// Ctrl+minus and Ctrl+0 zoom the page. Every other key goes to the page.
void handle_shortcuts(GtkWindow* window);

// _menus: the web view's own context menu keeps only the editing items that
// apply where the user clicked.
void filter_context_menu(WebKitWebView* view);

// _style: follows the desktop's light or dark preference; answers the style
// now and calls `changed` on the loop each time it turns.
bool follow_color_scheme(std::function<void(bool dark)> changed);
// Paints the window and the web view in the page's background colour for `dark`.
void paint_background(GtkWindow* window, WebKitWebView* view, bool dark);

}  // namespace orvane::platform::gtk
