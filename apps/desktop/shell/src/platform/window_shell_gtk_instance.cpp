// One instance per desktop session: a GtkApplication under the app's id on
// the session bus. The first start owns the name; a later one finds it taken,
// activates the first (which brings its window to the front) and ends.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <orvane/log.hpp>

#include "platform/window_shell_gtk.hpp"

namespace orvane::platform {
namespace gtk {
namespace {

GtkApplication* g_application = nullptr;

// How long a start waits for the running instance to answer before it takes
// that one for stuck.
constexpr std::chrono::milliseconds kRunningInstancePatience{5000};

// A second start asked this instance to show itself: the window comes back
// from the taskbar and to the front, with the focus. The start's
// notification id (handled by GtkApplication) lets the window manager grant it.
void on_activate(GApplication*, gpointer) {
  GtkWindow* window = main_window();
  if (!window) return;
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

// Cancels `cancellable` unless stopped first; the thread ends with the object.
class Deadline {
 public:
  Deadline(GCancellable* cancellable, std::chrono::milliseconds after)
      : thread_([this, cancellable, after] {
          std::unique_lock lock(mutex_);
          if (!stopped_cv_.wait_for(lock, after, [this] { return stopped_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Deadline() {
    {
      const std::scoped_lock lock(mutex_);
      stopped_ = true;
    }
    stopped_cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

void join_application(GtkWindow* window) {
  if (g_application) gtk_application_add_window(g_application, window);
}

void leave_application() {
  if (!g_application) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(g_application));
  const char* id = g_application_get_application_id(G_APPLICATION(g_application));
  if (!bus || !id) return;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) released =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"),
                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!released) {
    log::event(log::Level::Warn, "orvane_desktop", "could not give up the app's bus name",
               {{"error", error->message}});
  }
}

}  // namespace gtk

Result<Instance> open_window_shell(std::string_view application_id, std::string_view name) {
  // The program name is what GTK gives the accessibility tree as the
  // application's name and the window system as the window's class (the
  // desktop entry's StartupWMClass).
  const std::string program(name);
  g_set_prgname(program.c_str());
  g_set_application_name(program.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: cannot open display");

  const std::string id(application_id);
  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  g_autoptr(GError) error = nullptr;
  bool registered = false;
  {
    // Without a thread for the deadline the start waits as long as D-Bus lets a call wait.
    std::optional<gtk::Deadline> deadline;
    try {
      deadline.emplace(cancellable, gtk::kRunningInstancePatience);
    } catch (const std::system_error&) {
    }
    registered = g_application_register(G_APPLICATION(application), cancellable, &error);
  }
  if (!registered) {
    g_object_unref(application);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return fail("the running instance of the app does not answer");
    }
    return fail(std::string("cannot register the app on the session bus: ") + error->message);
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(application))) {
    log::event(log::Level::Warn, "orvane_desktop", "no session bus; this start does not check for a running instance");
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    // Sent with this start's notification id, so the window manager lets
    // the running instance take the focus.
    g_application_activate(G_APPLICATION(application));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    gdk_notify_startup_complete();
    log::event(log::Level::Info, "orvane_desktop", "the app already runs; its window was brought to the front");
    g_object_unref(application);
    return Instance::HandedOver;
  }
  g_signal_connect(application, "activate", G_CALLBACK(gtk::on_activate), nullptr);
  gtk::g_application = application;
  return Instance::First;
}

}  // namespace orvane::platform
