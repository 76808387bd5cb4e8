// The shortcuts the window handles before the page sees the key: Ctrl+Q and
// Ctrl+W ask to close (so the page may keep unsaved edits), Ctrl+plus,
// Ctrl+minus and Ctrl+0 zoom the page. The web engine binds no key of its
// own to reloading or navigating, so every other key (F5 and Ctrl+R among
// them) reaches the page as a key event.
#include <array>

#include <orvane/log.hpp>

#include "platform/window_shell_gtk.hpp"

namespace orvane::platform::gtk {
namespace {

// The zoom levels Ctrl+plus and Ctrl+minus step through, as browsers offer them.
constexpr std::array kZoomSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

void zoom_to(double level) {
  if (!g_shell || !g_shell->view) return;
  webkit_web_view_set_zoom_level(g_shell->view, level);
  g_shell->placement.zoom = level;
}

void zoom_step(int direction) {
  if (!g_shell || !g_shell->view) return;
  const double now = webkit_web_view_get_zoom_level(g_shell->view);
  constexpr double kSlack = 0.001;
  if (direction > 0) {
    for (const double step : kZoomSteps) {
      if (step > now + kSlack) return zoom_to(step);
    }
  } else {
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
      if (*it < now - kSlack) return zoom_to(*it);
    }
  }
}

// The key's symbol on the keyboard's first (Latin) layout when the active one
// gives a symbol outside Latin-1, so the shortcuts work with a Cyrillic or
// Greek layout too, as they do in other programs.
guint shortcut_key(const GdkEventKey* event) {
  guint key = event->keyval;
  if (key < 0x100 || (key >= GDK_KEY_KP_Space && key <= GDK_KEY_KP_9)) return gdk_keyval_to_lower(key);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  guint latin = 0;
  if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(event->state),
                                          0, &latin, nullptr, nullptr, nullptr)) {
    key = latin;
  }
  return gdk_keyval_to_lower(key);
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool shift = modifiers & GDK_SHIFT_MASK;
  if ((modifiers & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  switch (shortcut_key(event)) {
    case GDK_KEY_q:
    case GDK_KEY_w:
      if (shift) return FALSE;
      log::event(log::Level::Debug, "orvane_desktop", "close asked for by the keyboard");
      request_close();
      return TRUE;
    // Plus is a shifted key on most layouts, and Ctrl+= is taken for it.
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom_step(+1);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      if (shift) return FALSE;
      zoom_step(-1);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      if (shift) return FALSE;
      zoom_to(1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void handle_shortcuts(GtkWindow* window) { g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr); }

}  // namespace orvane::platform::gtk
