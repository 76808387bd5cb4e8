#pragma once
// The update client's HTTP: one GET over libcurl with a time limit, a bound
// on the body, and redirects followed as a browser follows them, within the
// rules of `redirect_target`.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <orvane/result.hpp>

namespace orvane::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How `HttpRequest::timeout` limits a request.
enum class TimeLimit {
  whole,  // the whole exchange (connections, redirects and body) ends within it
  idle,   // each connection is made within it, and no byte is awaited longer
          // than it; a body that keeps arriving takes as long as it needs
};

// What a request answers when the server cannot be reached at all (no such
// host, connection refused or broken, no secure connection); libcurl's own
// description goes to the log.
inline constexpr std::string_view kUnreachableText = "Cannot reach the update server.";

struct HttpRequest {
  std::string url;
  Headers headers;  // sent after the User-Agent, so a given one wins
  std::string user_agent;
  std::chrono::milliseconds timeout{30000};
  TimeLimit limit = TimeLimit::whole;
  std::size_t max_body = 0;          // a longer body fails with `too_large_text`
  std::string too_large_text;
  bool allow_loopback_http = false;  // redirects to http on this machine (the local profile)
};

struct ResponseHead {
  long status = 0;
  std::string reason;                        // canonical reason phrase of the status
  std::optional<std::string> content_length;  // the header's text, when sent
};

struct HttpResponse {
  ResponseHead head;
  std::string body;  // only for a status from 200 to 299, and only without a ChunkSink
};

// Receives each chunk of a 2xx body as it arrives, in order, instead of the
// response keeping it; a failure ends the request with its text.
using ChunkSink = std::function<Result<std::monostate>(const ResponseHead& head, std::string_view chunk)>;

// Redirects followed at most.
inline constexpr int kMaxRedirects = 5;

// GETs the URL. Fails with the HTTP client's description (no connection, the
// time limit, a protocol other than http and https), `too_large_text`, the
// sink's failure, or the refusal of a redirect.
Result<HttpResponse> http_get(const HttpRequest& request, const ChunkSink& on_chunk = {});

// Whether the URL names this machine (127.0.0.0/8, [::1] or localhost).
bool is_loopback(std::string_view url);

// Where a redirect from `from` to `location` (an absolute URL) goes, as a
// browser follows one, but never to a weaker transport: to https anywhere;
// never from https to http; from http to http only on this machine and only
// when `allow_loopback_http` is set. Answers the URL to fetch, or the refusal.
Result<std::string> redirect_target(std::string_view from, std::string_view location, bool allow_loopback_http);

// The canonical reason phrase of a status code ("Not Found"), or empty.
std::string_view reason_phrase(long status);

// RFC 9110 `field-name` (a token) and `field-value` without line breaks or NUL.
bool valid_header(std::string_view name, std::string_view value);

}  // namespace orvane::update
