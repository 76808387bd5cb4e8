#include "main/permissions.hpp"

#include <array>

#include "app/app_config.hpp"

namespace orvane::permissions {
namespace {

struct Operation {
  std::string_view name;
  std::string_view facility;
  bool in_default_set;  // part of its facility's default permission set
};

// Every operation the window shell offers. The window facility's default set
// holds queries, the title bar's maximise toggle and the title (checked:
// plain text of bounded length): nothing that moves, resizes, focuses, shows,
// hides, closes or creates a window. The clipboard's default set writes text
// and never reads: what the user copied elsewhere is not the page's to see.
constexpr std::array kOperations{
    Operation{"app.version", "app", true},
    Operation{"app.name", "app", true},
    Operation{"app.preference_get", "app", true},
    Operation{"app.preference_set", "app", true},
    Operation{"menu.popup", "menu", true},
    Operation{"clipboard.write_text", "clipboard", true},
    Operation{"clipboard.read_text", "clipboard", false},
    Operation{"window.inner_size", "window", true},
    Operation{"window.outer_size", "window", true},
    Operation{"window.title", "window", true},
    Operation{"window.is_minimized", "window", true},
    Operation{"window.is_maximized", "window", true},
    Operation{"window.is_visible", "window", true},
    Operation{"window.is_focused", "window", true},
    Operation{"window.scale_factor", "window", true},
    Operation{"window.internal_toggle_maximize", "window", true},
    Operation{"window.set_size", "window", false},
    Operation{"window.set_min_size", "window", false},
    Operation{"window.set_position", "window", false},
    Operation{"window.set_title", "window", true},
    Operation{"window.set_focus", "window", false},
    Operation{"window.minimize", "window", false},
    Operation{"window.unminimize", "window", false},
    Operation{"window.maximize", "window", false},
    Operation{"window.show", "window", false},
    Operation{"window.hide", "window", false},
    Operation{"window.close", "window", false},
    Operation{"window.create", "window", false},
    Operation{"dialog.message", "dialog", true},
    Operation{"process.restart", "process", true},
    Operation{"process.exit", "process", true},
    Operation{"updater.check", "updater", true},
    Operation{"updater.download", "updater", true},
    Operation{"updater.install", "updater", true},
    Operation{"updater.download_and_install", "updater", true},
    Operation{"resources.close", "resources", true},
    Operation{"event.listen", "event", true},
    Operation{"event.unlisten", "event", true},
};

// The app's own commands that only the console may call (the main window on
// the embedded console's origin): they write the user's files. The other
// commands are every page's of the main window, as they always were.
constexpr std::array<std::string_view, 1> kConsoleCommands{"export_csv"};

// The window shell's own namespaces: every name in one of them is the
// shell's to refuse, whether or not the shell implements it.
constexpr std::array<std::string_view, 13> kShellNamespaces{
    "app",    "event",  "image",   "menu",    "path",     "resources", "tray",
    "webview", "window", "dialog", "process", "updater", "clipboard"};

bool in_shell_namespace(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  for (std::string_view space : kShellNamespaces) {
    if (name.substr(0, dot) == space) return true;
  }
  return false;
}

struct Capability {
  std::string_view window;
  std::string_view origin;
  std::array<std::string_view, 13> default_sets;
};

// The default sets of every facility and service of the window shell.
constexpr Capability kCapability{config::kMainWindowLabel, config::kAssetOrigin, kShellNamespaces};

const Operation* find(std::string_view name) {
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

}  // namespace

Access decide(std::string_view operation, const Caller& caller) {
  const bool console = caller.window_label == kCapability.window && caller.origin == kCapability.origin;
  for (std::string_view command : kConsoleCommands) {
    if (operation == command) return console ? Access::Allowed : Access::NotAllowed;
  }
  const Operation* op = find(operation);
  if (!op) return in_shell_namespace(operation) ? Access::NotAllowed : Access::Unknown;
  if (!console) return Access::NotAllowed;
  if (!op->in_default_set) return Access::NotAllowed;
  for (std::string_view set : kCapability.default_sets) {
    if (set == op->facility) return Access::Allowed;
  }
  return Access::NotAllowed;
}

}  // namespace orvane::permissions
