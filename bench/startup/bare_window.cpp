// Start-up baseline: a bare 920x700 GTK window holding one WebKitWebView that
// loads the console's index.html through a custom "bare" scheme, reading the
// built files from disk on every request. No bridge, no storage, no policy
// hooks: the least a GTK + WebKitGTK shell needs to show the same page, with
// the web engine set up as the app sets it up, so that both ask the engine
// for the same work.
//   bench-bare-window DIST_DIR
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Shows one page in a window and answers the page's own requests from a folder on disk. The folder
// comes from the command line and is kept in a global, set before the scheme is registered and
// only read afterwards. Loading the start address makes WebKit call the handler, which turns the
// address path into a file path, reads the whole file and hands it back as a stream with a type
// chosen by suffix. The requests are served while the GTK main loop runs.
std::string g_root;

const char* mime_of(std::string_view path) {
  struct Entry {
    std::string_view suffix;
    const char* mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".ico", "image/x-icon"},   {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  for (const Entry& entry : kTypes) {
    // The length test comes first, since the subtraction would wrap around for a path shorter than
    // the suffix. The dot belongs to the suffix, so "a.mjs" does not match ".js".
    if (path.size() >= entry.suffix.size() && path.substr(path.size() - entry.suffix.size()) == entry.suffix)
      return entry.mime;
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // Refuses two dots anywhere in the path, even inside a name such as "a..b.js", before any file
  // is opened.
  if (path.find("..") != std::string::npos) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents((g_root + path).c_str(), &contents, &length, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream takes over the buffer and frees it with g_free, so contents must not be freed here.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_of(path));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIST_DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench-bare-window: cannot open display\n");
    return 1;
  }
  // The app's web context: a new one, whose data and cache policy stay the
  // engine's defaults (website data kept under the program's name in the
  // XDG folders, the web-browser cache model).
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  // The app's settings: above all, no GPU compositing (on a machine without
  // a usable GPU, as Xvfb is, compositing goes through software OpenGL).
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 920, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
