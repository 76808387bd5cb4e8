// The main window opens where the user left it: size, position (where the
// desktop lets a program choose it), maximised state and zoom, kept in the
// state file (platform/state_file.hpp) when the window closes.
#include <gdk/gdkx.h>

#include <climits>

#include <orvane/log.hpp>

#include "platform/window_shell_gtk.hpp"

namespace orvane::platform::gtk {
namespace {

// Wayland tells a program neither where its window is nor lets it choose.
bool positions_known() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

constexpr GdkWindowState kNotFloating = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED);

Rect work_area_at(std::optional<std::pair<int, int>> position) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = position ? gdk_display_get_monitor_at_point(display, position->first, position->second)
                                 : gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {0, 0, INT_MAX / 2, INT_MAX / 2};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

bool floating(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return !surface || !(gdk_window_get_state(surface) & kNotFloating);
}

// The size and position to keep are the window's own, not those a maximised
// or tiled window has for the while.
void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer) {
  if (!g_shell || !floating(GTK_WINDOW(widget))) return;
  gtk_window_get_size(GTK_WINDOW(widget), &g_shell->placement.width, &g_shell->placement.height);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  if (g_shell && positions_known() && floating(GTK_WINDOW(widget))) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    g_shell->placement.position = std::pair{x, y};
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  if (g_shell) g_shell->placement.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

}  // namespace

void restore_placement(GtkWindow* window, WebKitWebView* view) {
  const WindowSpec& spec = g_shell->setup.window;
  const WindowState defaults{spec.width, spec.height, std::nullopt, false, 1.0};
  StateFile* file = g_shell->setup.state;
  RestoredWindow restored = restore_window_state(file ? file->read() : std::nullopt, work_area_at,
                                                 {spec.min_width, spec.min_height}, defaults);
  if (!restored.note.empty()) {
    log::event(restored.level, "orvane_desktop", restored.note,
               {{"file", file ? file->path().string() : std::string("none")}});
  }
  WindowState& state = restored.state;
  if (!positions_known()) state.position.reset();

  gtk_window_set_default_size(window, state.width, state.height);
  if (state.position) gtk_window_move(window, state.position->first, state.position->second);
  if (state.maximized) gtk_window_maximize(window);
  webkit_web_view_set_zoom_level(view, state.zoom);
  g_shell->placement = state;

  g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

void save_placement() {
  if (!g_shell || !g_shell->setup.state) return;
  if (auto saved = g_shell->setup.state->save_window(g_shell->placement); !saved) {
    log::event(log::Level::Warn, "orvane_desktop", "could not keep the window's size and place",
               {{"error", saved.error()}});
  }
}

}  // namespace orvane::platform::gtk
