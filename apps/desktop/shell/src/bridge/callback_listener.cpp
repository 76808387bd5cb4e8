/*
 * Answers HTTP requests on a sign-in port until one with the expected state brings a code or an
 * error. serve_wait polls the listener and passes each connection to handle_callback, whose result
 * decides whether the loop goes on. Answered connections join a Lingering set that is serviced
 * every round, so that closing does not cut off a response. On success the listener and that set
 * move to a detached thread that answers a little longer; on failure the waiting thread closes the
 * port and finishes the set itself.
 */
#include "bridge/callback_listener.hpp"

#include <system_error>
#include <thread>

#include "bridge/request_line.hpp"
#include "bridge/result_pages.hpp"

namespace orvane::bridge {
namespace {

constexpr std::string_view kNoDescription = "Authentication failed.";
constexpr std::string_view kIconPath = "/favicon.ico";

// How long the end of a wait or of the keep-alive window may take for the
// last answers to reach their browsers; the port is already closed then.
constexpr std::chrono::milliseconds kLastAnswersPatience{1000};

// How one connection leaves the wait: closed unanswered and still waiting,
// answered and still waiting, failed, or done. Every answered connection is
// closed after a lingering read.
struct NoAnswer {};
struct KeepWaiting {};
using Handling = std::variant<NoAnswer, KeepWaiting, std::string, TokenCallbackResult>;

// Compares every byte whatever the first difference, so the time taken does
// not tell a prober how much of a guessed state was right.
bool same_state(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  // volatile keeps the compiler from replacing the loop with one that stops at the first
  // difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference = difference | static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

std::string page_response(bool success) {
  const std::string_view page = success ? success_page() : issue_page();
  std::string response = success ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  response += "Content-Type: text/html; charset=utf-8\r\nContent-Length: ";
  response += std::to_string(page.size());
  response += "\r\nConnection: close\r\n\r\n";
  response += page;
  return response;
}

bool is_icon_request(const std::vector<std::string_view>& tokens) {
  // The second token of the request line is the target. It must match exactly, so
  // "/favicon.ico?v=1" is handled as an ordinary request.
  return tokens.size() >= 2 && tokens[1] == kIconPath;
}

// The state is checked before the error or the code is looked at, so a request without the right
// state gets the issue page but cannot end the wait.
Handling handle_callback(Connection& connection, std::string_view expected_state) {
  const auto bytes = connection.read_once(kCallbackReadSize);
  if (!bytes) return NoAnswer{};  // nothing delivered yet, or a broken peer
  const std::string text = decode_utf8_lossy(*bytes);
  // The peer closed its side without sending anything. It still gets an answer, and the wait goes
  // on.
  if (text.empty()) {
    respond_callback(connection, false);
    return KeepWaiting{};
  }
  const auto tokens = split_whitespace(first_line(text));
  if (is_icon_request(tokens)) {
    respond_favicon(connection);
    return KeepWaiting{};
  }
  if (tokens.size() < 2) {
    respond_callback(connection, false);
    return KeepWaiting{};
  }
  const auto query = callback_query(tokens[1]);
  // The default-constructed iterator is only a placeholder for a missing query: the `!query` test
  // below short-circuits before it is compared or dereferenced.
  const auto state = query ? query->find("state") : CallbackQuery::const_iterator{};
  if (!query || query->empty() || state == query->end() || !same_state(state->second, expected_state)) {
    respond_callback(connection, false);
    return KeepWaiting{};
  }
  // An error wins over a code in the same query. "error=access_denied" without a description gives
  // "Sign-in failed: access_denied (Authentication failed.)".
  if (const auto error = query->find("error"); error != query->end()) {
    const auto description = query->find("error_description");
    respond_callback(connection, false);
    return "Sign-in failed: " + error->second + " (" +
           (description != query->end() ? description->second : std::string(kNoDescription)) + ")";
  }
  const auto code = query->find("code");
  // A code made only of whitespace counts as missing. Trimming serves this test alone; the result
  // carries the code untrimmed.
  if (code == query->end() || trim_whitespace(code->second).empty()) {
    respond_callback(connection, false);
    return std::string("Missing sign-in code in callback.");
  }
  respond_callback(connection, true);
  return TokenCallbackResult{code->second};
}

// Takes the listener and the lingering set by value, so the thread running this owns every socket
// it touches.
void serve_keep_alive(Listener listener, Lingering lingering, const WallClock& clock) {
  const auto start = clock();
  for (;;) {
    lingering.service();
    auto outcome = listener.accept();
    if (std::holds_alternative<NothingPending>(outcome)) {
      // Without a start time there is no window to measure, so the loop answers what is already
      // queued and ends at the first idle moment.
      if (!start) break;
      const auto now = clock();
      // The window is tested only when nothing is pending. Whole seconds make it approximate: a
      // start at 100.9 is read as 100, so the loop may end at 105.0, after 4.1 s.
      if (!now || *now >= *start + kKeepAliveSeconds) break;
      std::this_thread::sleep_for(kKeepAlivePollPause);
      continue;
    }
    if (std::holds_alternative<std::string>(outcome)) break;
    auto& connection = std::get<Connection>(outcome);
    const auto bytes = connection.read_once(kKeepAliveReadSize);
    if (bytes && !bytes->empty() &&
        is_icon_request(split_whitespace(first_line(decode_utf8_lossy(*bytes))))) {
      respond_favicon(connection);
    } else {
      // Requests are not parsed for state or code here, and even a failed or empty read gets the
      // success page: the outcome of the sign-in is already settled.
      respond_callback(connection, true);
    }
    lingering.add(std::move(connection));
  }
  listener.close();
  lingering.finish(kLastAnswersPatience);
}

// The listener and the set are borrowed, so on failure they stay with the caller, which closes
// them. Only the success path moves them away.
Result<TokenCallbackResult> serve_wait(Listener& listener, std::string_view expected_state, const WallClock& clock,
                                       const std::atomic<bool>* cancelled, Lingering& lingering) {
  const auto start = clock();
  if (!start) return fail("Clock error: " + start.error());
  const std::int64_t deadline = *start + kCallbackWaitSeconds;
  for (;;) {
    lingering.service();
    auto outcome = listener.accept();
    if (std::holds_alternative<NothingPending>(outcome)) {
      // Cancellation is tested before the clock, so it is the reported reason when the deadline
      // has passed too.
      if (cancelled && cancelled->load()) return fail(std::string(kSignInCancelledText));
      const auto now = clock();
      if (!now) return fail("Clock error: " + now.error());
      if (*now >= deadline) return fail("Timed out waiting for sign-in callback.");
      std::this_thread::sleep_for(kCallbackPollPause);
      continue;
    }
    if (const auto* error = std::get_if<std::string>(&outcome)) {
      return fail("Could not receive callback: " + *error);
    }
    auto& connection = std::get<Connection>(outcome);
    auto handling = handle_callback(connection, expected_state);
    // The connection is closed without a response when `outcome` goes out of scope at the end of
    // this round.
    if (std::holds_alternative<NoAnswer>(handling)) continue;
    // This comes before the result is examined, so the page sent with a failure or a success also
    // gets its lingering read.
    lingering.add(std::move(connection));
    if (auto* message = std::get_if<std::string>(&handling)) return fail(std::move(*message));
    if (auto* result = std::get_if<TokenCallbackResult>(&handling)) {
      // The moves leave the caller's listener without a descriptor, so its later close does
      // nothing. If the thread cannot start, the wait fails although a code arrived.
      auto kept = keep_callback_port_alive_for_browser_retry(std::move(listener), clock, std::move(lingering));
      if (!kept) return fail("Callback listener task failed: " + kept.error());
      return std::move(*result);
    }
  }
}

}  // namespace

Result<std::int64_t> system_wall_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The cast below truncates toward zero, so without this test half a second before the epoch
  // would pass as 0.
  if (since_epoch.count() < 0) return fail("system time is before the Unix epoch");
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

void respond_callback(Connection& connection, bool success) {
  connection.write_all(page_response(success));
}

void respond_favicon(Connection& connection) {
  const std::string_view icon = page_icon();
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: image/x-icon\r\nContent-Length: " +
                             std::to_string(icon.size()) + "\r\nConnection: close\r\n\r\n";
  connection.write_all(header);
  connection.write_all(icon);
}

Result<TokenCallbackResult> wait_for_token_callback(Listener listener, std::string expected_state) {
  return wait_for_token_callback(std::move(listener), std::move(expected_state), system_wall_clock);
}

Result<TokenCallbackResult> wait_for_token_callback(Listener listener, std::string expected_state,
                                                    const WallClock& clock, const std::atomic<bool>* cancelled) {
  Lingering lingering;
  auto outcome = serve_wait(listener, expected_state, clock, cancelled, lingering);
  // After a failure the port is free at once; the last answers still get
  // their moment. After a success both moved on to the keep-alive task.
  listener.close();
  lingering.finish(kLastAnswersPatience);
  return outcome;
}

Result<std::monostate> keep_callback_port_alive_for_browser_retry(Listener listener) {
  return keep_callback_port_alive_for_browser_retry(std::move(listener), system_wall_clock);
}

Result<std::monostate> keep_callback_port_alive_for_browser_retry(Listener listener,
                                                                  WallClock clock) {
  return keep_callback_port_alive_for_browser_retry(std::move(listener), std::move(clock), Lingering{});
}

Result<std::monostate> keep_callback_port_alive_for_browser_retry(Listener listener, WallClock clock,
                                                                  Lingering lingering) {
  try {
    // Nobody joins the thread, so it must own all it uses, the clock included. `mutable` lets the
    // body move its captures on. If the thread cannot start, the captures are destroyed, which
    // closes the listener and the lingering connections.
    std::thread([listener = std::move(listener), clock = std::move(clock),
                 lingering = std::move(lingering)]() mutable {
      serve_keep_alive(std::move(listener), std::move(lingering), clock);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return std::monostate{};
}

}  // namespace orvane::bridge
