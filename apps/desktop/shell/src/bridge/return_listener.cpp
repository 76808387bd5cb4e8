#include "bridge/return_listener.hpp"

#include <system_error>
#include <thread>

#include <orvane/log.hpp>

#include "bridge/request_line.hpp"

namespace orvane::bridge {
namespace {

void warn_unavailable(const std::string& error, std::uint16_t port) {
  log::event(log::Level::Warn, "orvane_desktop", "desktop return listener unavailable",
             {{"error", error}, {"port", std::to_string(port)}});
}

void run_return_listener(platform::AppHandlePtr app, ReturnListenerOptions options) {
  auto listener = Listener::bind_loopback(options.port);
  if (!listener) {
    (options.unavailable ? options.unavailable : warn_unavailable)(listener.error(), options.port);
    return;
  }
  serve_return_listener(std::move(*listener), std::move(app));
}

}  // namespace

Result<std::monostate> spawn_return_listener(platform::AppHandlePtr app) {
  return spawn_return_listener(std::move(app), ReturnListenerOptions{});
}

Result<std::monostate> spawn_return_listener(platform::AppHandlePtr app, ReturnListenerOptions options) {
  try {
    std::thread(run_return_listener, std::move(app), std::move(options)).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("failed to spawn thread: ") + error.what());
  }
  return std::monostate{};
}

void serve_return_listener(Listener listener, platform::AppHandlePtr app) {
  for (;;) {
    auto outcome = listener.accept();
    if (auto* connection = std::get_if<Connection>(&outcome)) {
      serve_return_connection(*connection, *app);
      connection->close();
    } else {
      // Accept errors are skipped; the pause keeps a lasting one (such as
      // running out of descriptors) from spinning this thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void serve_return_connection(Connection& connection, platform::AppHandle& app) {
  if (!connection.set_read_timeout(kReturnReadPatience)) return;
  const auto bytes = connection.read_once(kReturnReadSize);
  if (!bytes || bytes->empty()) return;
  if (!is_return_request(first_line(decode_utf8_lossy(*bytes)))) return;
  focus_main_window(app);
  respond_return_ack(connection);
}

void respond_return_ack(Connection& connection) { connection.write_all(kReturnAck); }

void focus_main_window(platform::AppHandle& app) {
  app.request_window(kMainWindow, platform::WindowRequest::Unminimize);
  app.request_window(kMainWindow, platform::WindowRequest::Show);
  app.request_window(kMainWindow, platform::WindowRequest::Focus);
}

}  // namespace orvane::bridge
