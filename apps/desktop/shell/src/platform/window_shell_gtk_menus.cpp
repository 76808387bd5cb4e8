// Menus over the page. The web engine's own context menu offers navigation
// (Back, Forward, Stop, Reload: a reload would restart the whole console),
// links and images; the window keeps only the editing items: Cut, Copy,
// Paste and Select All in a text field, Copy over selected text, and no menu
// anywhere else. The page shows menus of its own with menu.popup.
#include <array>
#include <optional>
#include <span>

#include <orvane/log.hpp>

#include "platform/window_shell_gtk.hpp"

namespace orvane::platform::gtk {

// A menu the page asked for: answered once, when it closes.
struct PendingMenu {
  GtkWidget* menu = nullptr;
  std::vector<std::string> ids;
  std::optional<std::size_t> chosen;
  std::function<void(Result<nlohmann::json>)> done;
  bool closing = false;  // the answer is on its way
};

namespace {

constexpr std::array kEditingItems{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                   WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
constexpr std::array kSelectionItems{WEBKIT_CONTEXT_MENU_ACTION_COPY};

const char* name_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    default: return "other";
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  std::span<const WebKitContextMenuAction> wanted;
  if (webkit_hit_test_result_context_is_editable(hit)) wanted = kEditingItems;
  else if (webkit_hit_test_result_context_is_selection(hit)) wanted = kSelectionItems;
  if (wanted.empty()) return TRUE;  // no menu

  // WebKit's own items know whether they apply now (Paste with an empty
  // clipboard, Cut with nothing selected); one it did not offer is added.
  // Each kept item holds a reference of ours until it is in the menu again;
  // a new one comes floating, and the menu takes that.
  std::vector<std::pair<WebKitContextMenuItem*, bool>> kept;  // item, ours to release
  std::string shown;
  for (const WebKitContextMenuAction action : wanted) {
    WebKitContextMenuItem* found = nullptr;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      if (webkit_context_menu_item_get_stock_action(entry) == action) found = entry;
    }
    if (found) kept.emplace_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(found)), true);
    else kept.emplace_back(webkit_context_menu_item_new_from_stock_action(action), false);
    shown += std::string(shown.empty() ? "" : " ") + name_of(action);
  }
  webkit_context_menu_remove_all(menu);
  for (const auto& [item, ours] : kept) {
    webkit_context_menu_append(menu, item);
    if (ours) g_object_unref(item);
  }
  log::event(log::Level::Debug, "orvane_desktop", "context menu", {{"actions", shown}});
  return FALSE;
}

// The answer goes out once the menu has closed and the chosen item (if any)
// has been activated, which GTK does after closing it.
gboolean answer_menu(gpointer data);

void close_menu(PendingMenu* pending) {
  if (pending->closing) return;
  pending->closing = true;
  g_idle_add(answer_menu, pending);
}

gboolean answer_menu(gpointer data) {
  auto* pending = static_cast<PendingMenu*>(data);
  if (g_shell && g_shell->menu == pending) g_shell->menu = nullptr;
  pending->done(pending->chosen ? nlohmann::json(pending->ids[*pending->chosen]) : nlohmann::json(nullptr));
  gtk_widget_destroy(pending->menu);
  delete pending;
  return G_SOURCE_REMOVE;
}

// A right-button press at the pointer's place over the web view, the event
// GTK opens a context menu for (it grabs the pointer and keyboard for it).
GdkEvent* press_at_pointer(GtkWidget* view) {
  GdkWindow* surface = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  double x = 0, y = 0;
  gdk_window_get_device_position_double(surface, pointer, &x, &y, nullptr);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(surface));
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(event, pointer);
  return event;
}

}  // namespace

void filter_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void Shell::popup_menu(MenuRequest request, std::function<void(Result<nlohmann::json>)> done) {
  post_to_loop([request = std::move(request), done = std::move(done)]() mutable {
    if (!g_shell || !g_shell->view || !gtk_widget_get_realized(GTK_WIDGET(g_shell->view))) {
      return done(fail("The window is not open."));
    }
    // One menu at a time: the one before closes (answered with null).
    if (g_shell->menu) gtk_menu_shell_deactivate(GTK_MENU_SHELL(g_shell->menu->menu));

    auto* pending = new PendingMenu{gtk_menu_new(), {}, std::nullopt, std::move(done)};
    auto& items = request.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      GtkWidget* item = gtk_menu_item_new_with_label(items[i].label.c_str());
      g_object_set_data(G_OBJECT(item), "orvane-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                         static_cast<PendingMenu*>(data)->chosen =
                             GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(self), "orvane-index"));
                       }),
                       pending);
      gtk_menu_shell_append(GTK_MENU_SHELL(pending->menu), item);
      pending->ids.push_back(std::move(items[i].id));
    }
    gtk_widget_show_all(pending->menu);
    gtk_menu_attach_to_widget(GTK_MENU(pending->menu), GTK_WIDGET(g_shell->view), nullptr);
    g_signal_connect(pending->menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                       close_menu(static_cast<PendingMenu*>(data));
                     }),
                     pending);
    g_shell->menu = pending;

    GtkWidget* view = GTK_WIDGET(g_shell->view);
    GdkEvent* press = press_at_pointer(view);
    if (request.at) {
      // The page's pixels are the view's pixels times the zoom.
      const double zoom = webkit_web_view_get_zoom_level(g_shell->view);
      const GdkRectangle place{static_cast<int>(request.at->first * zoom), static_cast<int>(request.at->second * zoom),
                               1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(pending->menu), gtk_widget_get_window(view), &place, GDK_GRAVITY_NORTH_WEST,
                             GDK_GRAVITY_NORTH_WEST, press);
      gtk_menu_shell_select_first(GTK_MENU_SHELL(pending->menu), FALSE);
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(pending->menu), press);
    }
    gdk_event_free(press);
    // A menu that could not take the pointer and keyboard never shows; it
    // is answered as dismissed.
    if (!gtk_widget_get_visible(pending->menu)) {
      log::event(log::Level::Warn, "orvane_desktop", "the page's menu could not be shown");
      close_menu(pending);
    }
  });
}

}  // namespace orvane::platform::gtk
