#pragma once
// An HTTP server that never reads more of a request than it allows: the
// request line and headers are bounded, and so is the body as sent on the
// wire, whatever its framing (Content-Length, chunked, or none). The HTTP
// library bounds only a declared Content-Length and decodes compressed bodies
// without limit, so this server runs each connection itself and hands the
// library a stream that stops at the limit.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace orvane::service {

struct RequestLimits {
  std::size_t head_bytes = 64 * 1024;        // request line and header fields
  std::size_t body_bytes = 2 * 1024 * 1024;  // the body as sent, chunk framing included
  // After a refusal the connection is closed; what the client still sends is
  // read and dropped this long first, so the refusal reaches it instead of a
  // reset (RFC 9112, section 9.6).
  std::chrono::milliseconds linger{1000};
};

// Refusals, each answered with its status and the connection closed:
//   413  the body passes `body_bytes`, however it is framed
//   431  the request line or header fields pass `head_bytes`
//   415  a Content-Encoding other than identity (the body is never decoded)
//   501  a Transfer-Encoding other than a single "chunked"
//   400  Content-Length values that are not one decimal number
// A request with neither Content-Length nor Transfer-Encoding has no body
// (RFC 9112, section 6.3).
class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(RequestLimits limits = {});

  // The refusals above come before `handler`; the handler sees only requests
  // that passed them.
  BoundedServer& set_pre_routing_handler(HandlerWithResponse handler);
  // Runs with the refusal's status already set (a body over the limit reads
  // as 413 here, not as the library's 400).
  BoundedServer& set_error_handler(HandlerWithResponse handler);

  const RequestLimits& limits() const { return limits_; }

  // Stops listening and ends every open connection without waiting on its
  // client: what is still being read (a request arriving, a connection idle
  // between requests, the drain after a refusal) ends at once and pause()
  // returns early; a handler that is running finishes, and its answer gets
  // `grace` to be written before the connection is cut. Call it from another
  // thread than the one in listen(); that call then returns once the
  // handlers have finished.
  void stop_promptly(std::chrono::milliseconds grace);
  // Waits `duration`, or less when the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds duration);

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool stopping();

  RequestLimits limits_;
  HandlerWithResponse pre_routing_;
  HandlerWithResponse error_;

  // The connections being served, so that a stop can reach them.
  std::mutex connections_mu_;
  std::condition_variable connections_cv_;
  std::unordered_set<int> connections_;
  bool stopping_ = false;
};

}  // namespace orvane::service
