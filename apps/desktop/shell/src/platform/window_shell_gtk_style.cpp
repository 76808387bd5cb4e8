// Light or dark, as the desktop prefers. The freedesktop preference comes
// from the desktop portal's Settings interface (org.freedesktop.appearance
// color-scheme: 0 no preference, 1 dark, 2 light) and its SettingChanged
// signal; with no portal, or no preference there, the GTK theme decides (a
// dark variant: GTK_THEME=Name:dark, a theme named *-dark, or
// gtk-application-prefer-dark-theme in the user's GTK settings).
//
// The outcome is set as GTK's gtk-application-prefer-dark-theme: GTK draws
// the app's own windows and menus dark, and WebKit answers the page's
// `prefers-color-scheme` media query from it, live.
#include <cstring>
#include <optional>

#include <orvane/log.hpp>

#include "platform/window_shell_gtk.hpp"

namespace orvane::platform::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
// Long enough for a running portal on a busy machine; a start never waits
// for one to be started.
constexpr int kPortalReadTimeoutMs = 500;

struct Style {
  GDBusConnection* bus = nullptr;
  std::optional<guint32> portal;  // the portal's color-scheme, while it offers one
  bool configured_dark = false;   // gtk-application-prefer-dark-theme as the user's settings have it
  bool dark = false;
  bool setting = false;  // we are changing the GTK setting ourselves
  std::function<void(bool)> changed;
};
Style g_style;

bool ends_with_dark(const char* text, char separator) {
  if (!text) return false;
  const std::size_t length = std::strlen(text);
  return length >= 5 && text[length - 5] == separator && g_ascii_strcasecmp(text + length - 4, "dark") == 0;
}

bool theme_is_dark() {
  g_autofree char* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  return g_style.configured_dark || ends_with_dark(theme, '-') || ends_with_dark(g_getenv("GTK_THEME"), ':');
}

// Decides and applies the style; tells `changed` when it turned.
void settle(bool tell) {
  const bool dark = g_style.portal == 1u ? true : g_style.portal == 2u ? false : theme_is_dark();
  g_style.setting = true;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  g_style.setting = false;
  if (dark == g_style.dark) return;
  g_style.dark = dark;
  log::event(log::Level::Debug, "orvane_desktop", "colour scheme", {{"dark", dark ? "true" : "false"}});
  if (tell && g_style.changed) g_style.changed(dark);
}

// The value of a color-scheme reading: ReadOne answers (v), the first
// version's Read answers the value wrapped in one more variant.
std::optional<guint32> scheme_of(GVariant* value) {
  g_autoptr(GVariant) inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner);
}

std::optional<guint32> read_reply(GVariant* reply) {
  if (!reply) return std::nullopt;
  g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
  return scheme_of(value);
}

// Reads the preference now, from a portal that runs already: ReadOne, or
// Read from a portal of the first version.
std::optional<guint32> read_now() {
  for (const char* method : {"ReadOne", "Read"}) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        g_style.bus, kPortalName, kPortalPath, kSettings, method, g_variant_new("(ss)", kNamespace, kKey), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalReadTimeoutMs, nullptr, &error);
    if (reply) return read_reply(reply);
    if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
      log::event(log::Level::Debug, "orvane_desktop", "no colour scheme from the desktop portal",
                 {{"error", error->message}});
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::strcmp(name_space, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
  g_style.portal = scheme_of(value);
  settle(true);
}

// Reads the preference in the background; `start` lets the bus start a
// portal that does not run yet.
void read_later(GDBusConnection* bus, bool start) {
  g_dbus_connection_call(
      bus, kPortalName, kPortalPath, kSettings, "ReadOne", g_variant_new("(ss)", kNamespace, kKey), nullptr,
      start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return;
        g_style.portal = read_reply(reply);
        settle(true);
      },
      nullptr);
}

// A portal that starts (or restarts) after the app: read it then.
void on_portal_appeared(GDBusConnection* bus, const char*, const char*, gpointer) { read_later(bus, false); }

void on_portal_vanished(GDBusConnection*, const char*, gpointer) {
  if (!g_style.portal) return;
  g_style.portal.reset();
  settle(true);
}

void on_theme_changed(GtkSettings*, GParamSpec*, gpointer) { settle(true); }

void on_prefer_dark_changed(GtkSettings* settings, GParamSpec*, gpointer) {
  if (g_style.setting) return;
  // The user's own settings changed it (XSETTINGS).
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  g_style.configured_dark = dark;
  settle(true);
}

}  // namespace

bool follow_color_scheme(std::function<void(bool dark)> changed) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean configured = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &configured, nullptr);
  g_style.configured_dark = configured;
  g_style.changed = std::move(changed);

  g_autoptr(GError) error = nullptr;
  g_style.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (g_style.bus) {
    g_style.portal = read_now();
    // A desktop whose portal is started on demand: start it, and follow it
    // once it answers.
    if (!g_style.portal) read_later(g_style.bus, true);
    g_dbus_connection_signal_subscribe(g_style.bus, kPortalName, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
    g_bus_watch_name_on_connection(g_style.bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_portal_appeared,
                                   on_portal_vanished, nullptr, nullptr);
  }
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), nullptr);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_prefer_dark_changed), nullptr);
  settle(false);
  return g_style.dark;
}

void paint_background(GtkWindow* window, WebKitWebView* view, bool dark) {
  if (!g_shell) return;
  const std::string& colour = dark ? g_shell->setup.window.background_dark : g_shell->setup.window.background;
  GdkRGBA rgba;
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
  if (!g_shell->background) {
    g_shell->background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(g_shell->background), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = "window { background-color: " + colour + "; }";
  gtk_css_provider_load_from_data(g_shell->background, css.c_str(), -1, nullptr);
}

}  // namespace orvane::platform::gtk
