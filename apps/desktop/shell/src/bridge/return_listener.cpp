/*
 * Runs a small server on one detached thread that brings the main window forward when a browser
 * page asks for it. The spawn functions start the thread, which binds the port and then stays in
 * the serving loop. Each turn of the loop drops expired connections, waits for activity, answers
 * connections that have become readable, and only then accepts new ones. The waiting list belongs
 * to that thread alone, so it needs no lock.
 */
#include "bridge/return_listener.hpp"

#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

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
  // A port that cannot be bound ends this thread only; the spawn call has already returned success
  // by then.
  if (!listener) {
    (options.unavailable ? options.unavailable : warn_unavailable)(listener.error(), options.port);
    return;
  }
  serve_return_listener(std::move(*listener), std::move(app), options.read_patience);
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

void serve_return_listener(Listener listener, platform::AppHandlePtr app, std::chrono::milliseconds read_patience) {
  struct Waiting {
    Connection connection;
    std::chrono::steady_clock::time_point give_up_at;
  };
  // Every entry gets the same patience, so arrival order is also deadline order and checking the
  // front is enough.
  std::deque<Waiting> waiting;  // oldest first
  Lingering lingering;
  // Without non-blocking accepts, take one connection per wake.
  const bool batch = listener.set_nonblocking().has_value();
  for (;;) {
    // Silent past their time: closed without a byte written.
    const auto now = std::chrono::steady_clock::now();
    while (!waiting.empty() && waiting.front().give_up_at <= now) waiting.pop_front();
    std::optional<std::chrono::milliseconds> timeout;
    // Rounds up: with 0.4 ms left, a timeout of 0 would wake the loop before the deadline and make
    // it spin.
    if (!waiting.empty()) timeout = std::chrono::ceil<std::chrono::milliseconds>(waiting.front().give_up_at - now);
    // Rebuilt each turn in the order of `waiting`, so ready.connections[i] belongs to waiting[i].
    // New connections are added only after those results are used.
    std::vector<const Connection*> watched;
    for (const auto& entry : waiting) watched.push_back(&entry.connection);

    const Readable ready = Readable::wait(&listener, watched, lingering, timeout);
    lingering.service();
    // Latest first, so erasing leaves the earlier places as they are.
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (!ready.connections[i]) continue;
      Connection connection = std::move(waiting[i].connection);
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      if (serve_return_connection(connection, *app)) lingering.add(std::move(connection));
    }
    if (!ready.listener) continue;
    // The bound keeps a flood of new connections from holding off the ones already waiting.
    for (std::size_t taken = 0; taken < kReturnMostWaiting; ++taken) {
      auto outcome = listener.accept();
      if (auto* connection = std::get_if<Connection>(&outcome)) {
        if (waiting.size() >= kReturnMostWaiting) waiting.pop_front();
        waiting.push_back({std::move(*connection), std::chrono::steady_clock::now() + read_patience});
        // Goes on until accept has nothing left. In blocking mode a second accept could stall the
        // loop, so it stops after one.
        if (batch) continue;
      } else if (std::holds_alternative<std::string>(outcome)) {
        // Accept errors are skipped; the pause keeps a lasting one (such as
        // running out of descriptors) from spinning this thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      break;
    }
  }
}

bool serve_return_connection(Connection& connection, platform::AppHandle& app) {
  const auto bytes = connection.read_once(kReturnReadSize);
  if (!bytes || bytes->empty()) return false;
  // Keep this as one expression: first_line returns a view into the temporary decoded string,
  // which lives only until the statement ends.
  if (!is_return_request(first_line(decode_utf8_lossy(*bytes)))) return false;
  focus_main_window(app);
  respond_return_ack(connection);
  return true;
}

void respond_return_ack(Connection& connection) { connection.write_all(kReturnAck); }

void focus_main_window(platform::AppHandle& app) {
  app.request_window(kMainWindow, platform::WindowRequest::Unminimize);
  app.request_window(kMainWindow, platform::WindowRequest::Show);
  app.request_window(kMainWindow, platform::WindowRequest::Focus);
}

}  // namespace orvane::bridge
