// GTK 3 + WebKitGTK 4.1 backend of the window shell: the event loop, the
// window and its web view, the bridge, dialogs, and the close path. The
// other parts of the backend are in the window_shell_gtk_*.cpp files beside
// it (window_shell_gtk.hpp lists them).
#include "platform/window_shell_gtk.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <string>

#include <orvane/log.hpp>

#include "platform/process.hpp"

namespace orvane::platform::gtk {

Shell* g_shell = nullptr;  // touched on the event loop only

namespace {

// The executable this instance was started from and its arguments, for
// start_new_instance; set before the event loop starts.
std::string g_executable;
std::vector<std::string> g_argv;

}  // namespace

// Queues `work` to run on the event loop (the default main context), in the
// order queued, whichever thread asks. It never runs in place, not even when
// no thread runs the loop: work queued before the loop starts waits for it,
// work queued after it ended never runs. The window table, GTK and WebKit are
// touched there only.
void post_to_loop(std::function<void()> work) {
  // GLib hands the source over under a futex-based lock of its own, which the
  // thread sanitizer cannot see. The release store and the acquire load on
  // `handed_over` state the same hand-off in terms it can, so that what the
  // poster wrote before (a reply's text) is not reported as a race with the
  // loop reading it. The flag's value is never needed: GLib's lock already
  // orders the two threads.
  struct Posted {
    std::function<void()> work;
    std::atomic<bool> handed_over{false};
  };
  auto* posted = new Posted{std::move(work)};
  posted->handed_over.store(true, std::memory_order_release);
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        posted->handed_over.load(std::memory_order_acquire);
        posted->work();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Posted*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

GtkWindow* find_window(std::string_view label) {
  if (!g_shell) return nullptr;
  const auto it = g_shell->windows.find(label);
  return it == g_shell->windows.end() ? nullptr : it->second;
}

GtkWindow* main_window() { return g_shell ? find_window(g_shell->setup.window.label) : nullptr; }

namespace {

class GtkAppHandle final : public AppHandle {
 public:
  void request_window(std::string_view label, WindowRequest request) override {
    post_to_loop([label = std::string(label), request] {
      GtkWindow* window = find_window(label);
      if (!window) return;
      switch (request) {
        case WindowRequest::Unminimize: gtk_window_deiconify(window); break;
        case WindowRequest::Show: gtk_widget_show(GTK_WIDGET(window)); break;
        case WindowRequest::Focus: {
          // Focus takes effect only on a window that is visible and not minimised.
          GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
          const bool minimised = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
          if (gtk_widget_get_visible(GTK_WIDGET(window)) && !minimised) gtk_window_present(window);
          break;
        }
      }
    });
  }
};

std::string origin_of(const char* uri) {
  if (!uri) return "null";
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed || !g_uri_get_host(parsed)) return "null";
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed);
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  return origin;
}

// The path of a URI of our scheme, still percent-encoded, without query or fragment.
std::string raw_path(const char* uri) {
  std::string_view text = uri ? uri : "";
  const auto authority = text.find("://");
  if (authority == std::string_view::npos) return "/";
  text.remove_prefix(authority + 3);
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return "/";
  text.remove_prefix(slash);
  return std::string(text.substr(0, text.find_first_of("?#")));
}

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  if (!g_shell) return;
  const SchemeResponse answer = g_shell->setup.serve(raw_path(webkit_uri_scheme_request_get_uri(request)));
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (!g_shell) return FALSE;
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  auto send = [reply, js](std::string text) {
    post_to_loop([reply, js, text = std::move(text)] {
      g_autoptr(JSCValue) answer = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  if (!jsc_value_is_string(value)) {
    send(R"({"ok":false,"error":"The bridge accepts one JSON text per call."})");
    return TRUE;
  }
  g_autofree char* payload = jsc_value_to_string(value);
  BridgeMessage message;
  message.payload = payload ? payload : "";
  message.origin = origin_of(webkit_web_view_get_uri(g_shell->view));
  message.window_label = g_shell->setup.window.label;
  message.reply = std::move(send);
  g_shell->setup.on_message(std::move(message));
  return TRUE;
}

bool allowed_navigation(const char* uri) {
  const std::string origin = origin_of(uri);
  return origin == g_shell->setup.allowed_origin;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // The console's own pages only; links leave through the system browser.
    if (!allowed_navigation(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && g_shell && g_shell->setup.on_page_load) g_shell->setup.on_page_load();
}

// The page is gone with its web process: nothing it listened for can reach it.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  log::event(log::Level::Warn, "orvane_desktop", "the console page's web process ended",
             {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated"}});
  if (g_shell && g_shell->setup.on_page_load) g_shell->setup.on_page_load();
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
  return g_shell ? g_shell->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orvane-desktop");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}

GdkPixbuf* pixbuf_from_png(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) || !gdk_pixbuf_loader_close(loader, nullptr))
    return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  return pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr;
}

log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput write_toolkit_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    const auto* text = static_cast<const char*>(fields[i].value);
    const std::size_t length = fields[i].length < 0 ? std::char_traits<char>::length(text)
                                                    : static_cast<std::size_t>(fields[i].length);
    if (key == "GLIB_DOMAIN") domain.assign(text, length);
    else if (key == "MESSAGE") message.assign(text, length);
  }
  for (char& c : domain) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  log::event(level_of(flags), domain, message);
  return G_LOG_WRITER_HANDLED;
}

void end_loop(LoopEnd end) {
  post_to_loop([end] { end_loop_here(end); });
}

// A request to terminate (the desktop session ending, Ctrl+C in a terminal)
// quits as closing the window does, through the caller's quit path, and
// never waits for the page.
gboolean on_terminate(gpointer) {
  end_loop_here({0, false});
  return G_SOURCE_CONTINUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  request_close();
  return TRUE;  // the close path destroys the window when it closes
}

// Whether the page ran a script after a close request, shared by the script's
// answer and the time limit, whichever comes first.
struct CloseProbe {
  bool settled = false;
};

void close_unless_answered(const std::shared_ptr<CloseProbe>& probe, const char* why) {
  if (probe->settled) return;
  probe->settled = true;
  log::event(log::Level::Warn, "orvane_desktop", why);
  end_loop_here({0, false});
}

// The page listens for close requests and has been sent one. Its web process
// may be stuck without WebKit having noticed yet: a script it does not run
// within the patience closes the window all the same.
void watch_page_answer() {
  auto probe = std::make_shared<CloseProbe>();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseRequestPatienceMs,
      [](gpointer data) -> gboolean {
        close_unless_answered(*static_cast<std::shared_ptr<CloseProbe>*>(data),
                              "the console page did not answer the close request; closing the window");
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<CloseProbe>(probe), [](gpointer data) { delete static_cast<std::shared_ptr<CloseProbe>*>(data); });
  // After the event's delivery, which is queued to the loop too.
  post_to_loop([probe] {
    if (!g_shell || !g_shell->view) return;
    webkit_web_view_evaluate_javascript(
        g_shell->view, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<CloseProbe>> probe(static_cast<std::shared_ptr<CloseProbe>*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            close_unless_answered(*probe, "the console page cannot answer the close request; closing the window");
            return;
          }
          (*probe)->settled = true;
        },
        new std::shared_ptr<CloseProbe>(probe));
  });
}

}  // namespace

void end_loop_here(LoopEnd end) {
  if (!g_shell) return;
  g_shell->end = end;
  if (GtkWindow* window = main_window()) gtk_widget_destroy(GTK_WIDGET(window));
  else gtk_main_quit();
}

void request_close() {
  if (!g_shell) return;
  WebKitWebView* view = g_shell->view;
  const bool page_runs = view && webkit_web_view_get_is_web_process_responsive(view);
  if (page_runs && g_shell->setup.on_close_request && g_shell->setup.on_close_request()) {
    log::event(log::Level::Debug, "orvane_desktop", "close requested; the console page decides");
    watch_page_answer();
    return;
  }
  end_loop_here({0, false});
}

void Shell::window_query(std::string label, std::string operation,
                         std::function<void(Result<nlohmann::json>)> done) {
  post_to_loop([label = std::move(label), operation = std::move(operation), done = std::move(done)] {
    GtkWindow* window = find_window(label);
    if (!window) return done(fail("window not found"));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (operation == "window.inner_size" || operation == "window.outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      return done(nlohmann::json{{"width", width}, {"height", height}});
    }
    if (operation == "window.title") {
      const char* title = gtk_window_get_title(window);
      return done(nlohmann::json(title ? title : ""));
    }
    if (operation == "window.is_minimized") return done(nlohmann::json((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
    if (operation == "window.is_maximized") return done(nlohmann::json(gtk_window_is_maximized(window) != FALSE));
    if (operation == "window.is_visible") return done(nlohmann::json(gtk_widget_get_visible(GTK_WIDGET(window)) != 0));
    if (operation == "window.is_focused") return done(nlohmann::json(gtk_window_is_active(window) != FALSE));
    if (operation == "window.scale_factor") return done(nlohmann::json(gtk_widget_get_scale_factor(GTK_WIDGET(window))));
    if (operation == "window.internal_toggle_maximize") {
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      return done(nlohmann::json(nullptr));
    }
    done(fail("unsupported window operation " + operation));
  });
}

// GTK owns the text from here and hands it to whichever program pastes,
// also after the page has gone on.
void Shell::write_clipboard(std::string text, std::function<void(Result<nlohmann::json>)> done) {
  post_to_loop([text = std::move(text), done = std::move(done)] {
    GtkWidget* window = GTK_WIDGET(main_window());
    GtkClipboard* clipboard = window ? gtk_widget_get_clipboard(window, GDK_SELECTION_CLIPBOARD)
                                     : gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    done(nlohmann::json(nullptr));
  });
}

void Shell::set_title(std::string label, std::string title, std::function<void(Result<nlohmann::json>)> done) {
  post_to_loop([label = std::move(label), title = std::move(title), done = std::move(done)] {
    GtkWindow* window = find_window(label);
    if (!window) return done(fail("window not found"));
    gtk_window_set_title(window, title.c_str());
    done(nlohmann::json(nullptr));
  });
}

void Shell::message_dialog(DialogRequest request, std::function<void(Result<nlohmann::json>)> done) {
  post_to_loop([request = std::move(request), done = std::move(done)]() mutable {
    const GtkMessageType type = request.kind == "warning" ? GTK_MESSAGE_WARNING
                                : request.kind == "error" ? GTK_MESSAGE_ERROR
                                                          : GTK_MESSAGE_INFO;
    // GNOME's message boxes carry their title as the bold primary text, since
    // the window title may not be shown at all; the message goes beneath it.
    const bool titled = !request.title.empty();
    GtkWidget* dialog = gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               titled ? request.title.c_str() : request.message.c_str());
    if (titled) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    if (request.buttons.empty()) request.buttons.push_back("OK");

    // The response of a button is its index in the request. GNOME puts the
    // cancelling button first, left of the others.
    const auto index_of = [&](const std::string& label) {
      const auto at = std::find(request.buttons.begin(), request.buttons.end(), label);
      return at == request.buttons.end() ? -1 : static_cast<int>(at - request.buttons.begin());
    };
    const int cancel = index_of(request.cancel_button);
    if (cancel >= 0) gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_button.c_str(), cancel);
    for (std::size_t i = 0; i < request.buttons.size(); ++i) {
      const int response = static_cast<int>(i);
      if (response != cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), response);
    }
    if (const int preferred = index_of(request.default_button); preferred >= 0) {
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), preferred);
      gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), preferred));
    }

    struct Pending {
      std::vector<std::string> buttons;
      int closed;  // the answer to Escape and to closing the box
      std::function<void(Result<nlohmann::json>)> done;
    };
    const int closed = cancel >= 0 ? cancel : static_cast<int>(request.buttons.size()) - 1;
    auto* pending = new Pending{std::move(request.buttons), closed, std::move(done)};
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* self, int response, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          const int index = response >= 0 && static_cast<std::size_t>(response) < p->buttons.size() ? response
                                                                                                     : p->closed;
          p->done(nlohmann::json(p->buttons[static_cast<std::size_t>(index)]));
          gtk_widget_destroy(GTK_WIDGET(self));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

// A restart that cannot start the executable again is answered to the page,
// which stays; otherwise the loop ends and the quit path starts the new instance.
void Shell::restart(std::function<void(Result<nlohmann::json>)> failed) {
  if (auto ready = check_restart(g_executable); !ready) {
    failed(fail("Could not restart the app: " + ready.error()));
    return;
  }
  end_loop({0, true});
}

void Shell::exit(int code) { end_loop({code, false}); }

void Shell::emit(std::uint64_t channel, nlohmann::json message) {
  post_to_loop([channel, message = std::move(message)] {
    if (!g_shell || !g_shell->view) return;
    const std::string script = "window.__orvane && window.__orvane.deliver(" + std::to_string(channel) + ", " +
                               message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(g_shell->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  });
}

}  // namespace orvane::platform::gtk

namespace orvane::platform {

using gtk::g_shell;

void route_toolkit_logs() { g_log_set_writer_func(gtk::write_toolkit_log, nullptr, nullptr); }

ShellServices& shell_services() { return *g_shell; }

Result<std::monostate> start_new_instance() { return restart_process(gtk::g_executable, gtk::g_argv); }

Result<LoopEnd> run_window_shell(ShellSetup setup) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: cannot open display");

  auto shell = std::make_unique<gtk::Shell>();
  shell->setup = std::move(setup);
  gtk::g_executable = shell->setup.executable;
  gtk::g_argv = shell->setup.argv;
  g_shell = shell.get();

  shell->context = webkit_web_context_new();
  webkit_web_context_set_automation_allowed(shell->context, shell->setup.automation);
  if (shell->setup.automation) {
    g_signal_connect(shell->context, "automation-started", G_CALLBACK(gtk::on_automation_started), nullptr);
  }
  webkit_web_context_register_uri_scheme(shell->context, shell->setup.scheme.c_str(), gtk::serve_scheme_request,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, shell->setup.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell->setup.scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(shell->setup.injected_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::orvane", G_CALLBACK(gtk::on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvane", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The console draws flat text and boxes, which WebKit paints well without
  // GPU compositing. With compositing, a machine without a usable GPU
  // (virtual machines, remote desktops, a virtual display) composites every
  // frame through software OpenGL: scrolling a long table, or even a plain
  // page of the same rows, took about 100 ms per frame there against 16 ms
  // without (bench/entities measures both).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context,
                                             "user-content-manager", content, "settings", settings,
                                             "is-controlled-by-automation", shell->setup.automation, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(gtk::on_decide_policy), nullptr);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(gtk::on_load_changed), nullptr);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(gtk::on_web_process_terminated), nullptr);
  gtk::filter_context_menu(shell->view);

  const WindowSpec& spec = shell->setup.window;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, spec.title.c_str());
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  if (GdkPixbuf* icon = gtk::pixbuf_from_png(spec.icon_png)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  // The style first, so that the window's first frame is already in it.
  const bool dark = gtk::follow_color_scheme([](bool dark) {
    if (!g_shell) return;
    if (GtkWindow* window = gtk::main_window()) gtk::paint_background(window, g_shell->view, dark);
    if (g_shell->setup.on_color_scheme) g_shell->setup.on_color_scheme(dark);
  });
  gtk::paint_background(window, shell->view, dark);
  gtk::restore_placement(window, shell->view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk::on_delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     gtk::save_placement();
                     if (g_shell) g_shell->windows.clear();
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk::handle_shortcuts(window);
  gtk::join_application(window);
  shell->windows.emplace(spec.label, window);

  webkit_web_view_load_uri(shell->view, shell->setup.start_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, gtk::on_terminate, nullptr);

  if (shell->setup.setup) shell->setup.setup(std::make_shared<gtk::GtkAppHandle>());
  gtk_main();
  const LoopEnd end = shell->end;
  g_shell = nullptr;
  // The window leaves the screen now, not when the process has ended, and a
  // new start need not wait for this one's storage writes to become the app.
  gdk_display_flush(gdk_display_get_default());
  gtk::leave_application();
  // The shell object stays alive: background threads may still post to the
  // loop (work that never runs) while the process ends.
  shell.release();
  return end;
}

}  // namespace orvane::platform
