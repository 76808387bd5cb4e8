#pragma once
// The update client's HTTP: one GET over libcurl with a time limit over the
// whole exchange (connection, redirects and body), a bound on the body, and
// redirects followed only within the same origin.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/result.hpp>

namespace orvane::update {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;  // sent after the User-Agent, so a given one wins
  std::string user_agent;
  std::chrono::milliseconds timeout{30000};
  std::size_t max_body = 0;          // a longer body fails with `too_large_text`
  std::string too_large_text;
};

struct ResponseHead {
  long status = 0;
  std::string reason;                        // canonical reason phrase of the status
  std::optional<std::string> content_length;  // the header's text, when sent
};

struct HttpResponse {
  ResponseHead head;
  std::string body;  // only for a status from 200 to 299
};

// Receives each chunk of a 2xx body as it arrives, in order.
using ChunkSink = std::function<void(const ResponseHead& head, std::string_view chunk)>;

// Redirects followed at most.
inline constexpr int kMaxRedirects = 5;

// GETs the URL. Fails with the HTTP client's description (no connection, the
// time limit, a protocol other than http and https), `too_large_text`, or the
// refusal of a redirect to another origin.
Result<HttpResponse> http_get(const HttpRequest& request, const ChunkSink& on_chunk = {});

// The canonical reason phrase of a status code ("Not Found"), or empty.
std::string_view reason_phrase(long status);

// RFC 9110 `field-name` (a token) and `field-value` without line breaks or NUL.
bool valid_header(std::string_view name, std::string_view value);

}  // namespace orvane::update
