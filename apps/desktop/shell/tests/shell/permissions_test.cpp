#include <gtest/gtest.h>

#include "main/permissions.hpp"

using orvane::permissions::Access;
using orvane::permissions::decide;

namespace {

// The one caller in these tests that is granted anything: both its label and its origin have to
// match.
constexpr orvane::permissions::Caller kConsole{"main", "orvane://localhost"};

TEST(Permissions, TableOfOperations) {
  const struct {
    const char* operation;
    Access access;
  } cases[] = {
      {"app.version", Access::Allowed},
      {"app.name", Access::Allowed},
      {"window.inner_size", Access::Allowed},
      {"window.is_minimized", Access::Allowed},
      {"window.internal_toggle_maximize", Access::Allowed},
      {"dialog.message", Access::Allowed},
      {"process.restart", Access::Allowed},
      {"process.exit", Access::Allowed},
      {"updater.check", Access::Allowed},
      {"updater.download_and_install", Access::Allowed},
      {"resources.close", Access::Allowed},
      {"event.listen", Access::Allowed},
      {"event.unlisten", Access::Allowed},
      {"app.preference_get", Access::Allowed},
      {"app.preference_set", Access::Allowed},
      {"menu.popup", Access::Allowed},
      // Text onto the clipboard, never what it holds.
      {"clipboard.write_text", Access::Allowed},
      {"clipboard.read_text", Access::NotAllowed},
      {"clipboard.write_image", Access::NotAllowed},
      // The title is plain text the shell checks; it changes nothing of the window's place.
      {"window.set_title", Access::Allowed},
      // Nothing that moves, resizes, focuses, shows, hides, closes or creates a window.
      {"window.set_size", Access::NotAllowed},
      {"window.set_position", Access::NotAllowed},
      {"window.set_focus", Access::NotAllowed},
      {"window.show", Access::NotAllowed},
      {"window.hide", Access::NotAllowed},
      {"window.close", Access::NotAllowed},
      {"window.create", Access::NotAllowed},
      {"window.minimize", Access::NotAllowed},
      {"window.maximize", Access::NotAllowed},
      // Names in the shell's namespaces that the table does not list are refused
      // too, whether or not the shell implements them.
      {"window.set_fullscreen", Access::NotAllowed},
      {"window.center", Access::NotAllowed},
      {"window.start_dragging", Access::NotAllowed},
      {"window.fly", Access::NotAllowed},
      {"window.", Access::NotAllowed},
      {"app.set_theme", Access::NotAllowed},
      {"event.emit", Access::NotAllowed},
      {"menu.append", Access::NotAllowed},
      {"app.preference_list", Access::NotAllowed},
      {"dialog.open", Access::NotAllowed},
      {"process.kill", Access::NotAllowed},
      {"updater.rollback", Access::NotAllowed},
      {"webview.print", Access::NotAllowed},
      // A command that writes the user's files is the console's alone.
      {"export_csv", Access::Allowed},
      // Other commands and names outside the shell's namespaces are not the table's business.
      {"Export_csv", Access::Unknown},
      {"export_csv ", Access::Unknown},
      {"secure_get", Access::Unknown},
      {"open_url", Access::Unknown},
      {"App.version", Access::Unknown},
      {"windows.close", Access::Unknown},
      {"window", Access::Unknown},
      {"secure_get.window", Access::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(decide(c.operation, kConsole), c.access) << c.operation;
}

TEST(Permissions, OnlyTheMainWindowOnTheConsoleOriginGetsAnything) {
  const orvane::permissions::Caller others[] = {
      {"main", "https://www.orvane.app"},
      {"main", "http://127.0.0.1:8787"},
      {"main", "null"},
      {"main", "orvane://localhost.evil"},
      {"other", "orvane://localhost"},
  };
  for (const auto& caller : others) {
    for (const char* op : {"app.version", "app.preference_set", "dialog.message", "menu.popup", "process.restart",
                           "updater.check", "window.center", "window.set_title", "export_csv",
                           "clipboard.write_text"}) {
      EXPECT_EQ(decide(op, caller), Access::NotAllowed) << op << " from " << caller.origin;
    }
  }
}

}  // namespace
