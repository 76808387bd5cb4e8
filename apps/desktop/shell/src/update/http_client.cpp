/*
 * Performs a GET with libcurl and walks redirects itself, so that each new address passes
 * `redirect_target` before it is fetched. For each hop `http_get` makes a fresh handle and a fresh
 * `Transfer`; the header, body, connection and progress callbacks get a pointer to that
 * `Transfer`, fill in the head and the body, and record in it why they stopped. After
 * `curl_easy_perform` those records are read before libcurl's own code, because a callback's
 * refusal reaches libcurl as a bare error. `on_body` depends on the status that `on_header` stored
 * before it.
 */
#include "update/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <orvane/log.hpp>
#include <orvane/url.hpp>

namespace orvane::update {
namespace {

using Clock = std::chrono::steady_clock;

// The state of one hop. The two pointers borrow `http_get`'s arguments, and libcurl holds the
// address of the struct itself, so it must stay in place until `curl_easy_perform` returns.
struct Transfer {
  const HttpRequest* request = nullptr;
  const ChunkSink* on_chunk = nullptr;
  ResponseHead head;
  bool too_large = false;
  std::optional<std::string> sink_failure;
  std::string body;
  std::uint64_t received = 0;  // body bytes of a 2xx answer
  // The idle limit: counted from the connection, and from every byte since.
  bool connected = false;
  Clock::time_point last_byte{};
  bool idle_timeout = false;
};

std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool success(long status) { return status >= 200 && status <= 299; }

// The failures that mean the server could not be reached or the connection to
// it broke, as opposed to a server that answered badly or too slowly.
bool unreachable(CURLcode code) {
  // A timeout is not in this list: it falls to `default`, and `http_get` then passes on libcurl's
  // own text instead of `kUnreachableText`.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// libcurl (7.88) opens its connections without close-on-exec; this one is
// close-on-exec from the moment it exists, so that no program the app starts
// meanwhile (a browser for a link) inherits the connection.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd != CURL_SOCKET_BAD) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

// Digits only, within 64 bits.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  // The length test stands in for an overflow check: the largest 19-digit number,
  // 9999999999999999999, is still below the 64-bit maximum of 18446744073709551615. Leading zeros
  // count towards the 19.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// One header line of the response; a status line starts a new response (an
// interim 1xx one is replaced by the final one).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // Header bytes count as activity too, so slow headers do not trip the idle limit as long as
  // lines keep coming.
  transfer.last_byte = Clock::now();
  if (line.starts_with("HTTP/")) {
    // Clearing the whole head also drops a content length that belonged to the previous response.
    transfer.head = {};
    // status-line = HTTP-version SP status-code SP [ reason-phrase ]
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 404 Not Found" the space is at 8, the code is read from 9 to 11, and the
      // server's own phrase would start at 12, which is `space + 4`. A code that is not a number
      // becomes 0, which `success` rejects.
      const auto code = whole_number(line.substr(space + 1, 3));
      transfer.head.status = code ? static_cast<long>(*code) : 0;
      transfer.head.reason = std::string(reason_phrase(transfer.head.status));
      // The server's wording is used only for a status `reason_phrase` does not list.
      if (transfer.head.reason.empty() && line.size() > space + 4) transfer.head.reason = trimmed(line.substr(space + 4));
    }
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    // A body announced larger than the bound is not fetched at all.
    if (success(transfer.head.status) && transfer.head.content_length) {
      const auto announced = whole_number(*transfer.head.content_length);
      if (announced && *announced > transfer.request->max_body) {
        transfer.too_large = true;
        // Taking fewer bytes than were offered makes libcurl abort; `too_large` tells `http_get`
        // the reason.
        return 0;
      }
    }
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && iequals(line.substr(0, colon), "content-length")) {
    transfer.head.content_length = trimmed(line.substr(colon + 1));
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_byte = Clock::now();
  // Reporting the bytes as taken lets the transfer end normally, so that `http_get` can still
  // follow a redirect or return an error status with an empty body.
  if (!success(transfer.head.status)) return length;  // not used
  // Needed besides the check in `on_header`, since a response may announce no length. With a bound
  // of 100 and 60 bytes received, a chunk of 40 passes and one of 41 fails before the sink sees
  // it; the earlier chunks have been handed over by then.
  if (transfer.received + length > transfer.request->max_body) {
    transfer.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.received += length;
  if (*transfer.on_chunk) {
    auto taken = (*transfer.on_chunk)(transfer.head, std::string_view(data, length));
    if (!taken) {
      transfer.sink_failure = std::move(taken.error());
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    transfer.body.append(data, length);
  }
  return length;
}

// Called once the connection is made, before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.connected = true;
  // The idle clock has to start here: `last_byte` is otherwise still the clock's epoch, and
  // `on_progress` could end the transfer at once.
  transfer.last_byte = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Called at least once a second while a transfer runs: ends one that has
// waited the whole idle limit for its next byte.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  // Until the connection is made, `CURLOPT_CONNECTTIMEOUT_MS` is the limit that applies.
  if (transfer.request->limit != TimeLimit::idle || !transfer.connected) return 0;
  if (Clock::now() - transfer.last_byte < transfer.request->timeout) return 0;
  transfer.idle_timeout = true;
  // Any value but zero makes libcurl abort the transfer.
  return 1;
}

// Gives, for example, "Operation timed out after 30000 milliseconds without receiving any data,
// with 512 out of 2048 bytes received"; the "out of" part is left out when no usable length was
// announced.
std::string idle_timeout_text(const Transfer& transfer) {
  std::string text = "Operation timed out after " + std::to_string(transfer.request->timeout.count()) +
                     " milliseconds without receiving any data, with " + std::to_string(transfer.received);
  const auto announced = transfer.head.content_length ? whole_number(*transfer.head.content_length) : std::nullopt;
  if (announced) text += " out of " + std::to_string(*announced);
  return text + " bytes received";
}

bool iequals_header(const std::pair<std::string, std::string>& header, std::string_view name) {
  return iequals(header.first, name);
}

// The first `http_get` runs the initialisation, and `call_once` makes concurrent first calls wait
// for it, so it has finished before a handle is created.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The empty answer for an unlisted status is what makes `on_header` fall back to the server's
// phrase.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

bool valid_header(std::string_view name, std::string_view value) {
  // tchar = "!" / "#" / "$" / "%" / "&" / "'" / "*" / "+" / "-" / "." / "^" / "_" / "`" / "|" / "~" / DIGIT / ALPHA
  constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kTokenSymbols.find(c) == std::string_view::npos) return false;
  }
  // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
  // end before it. An empty value is accepted.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_loopback(std::string_view text) {
  const auto address = url::parse(text);
  if (!address) return false;
  const std::string host = address->hostname();
  // The prefix is tested only once the host is known to be an IPv4 address, so a host name that
  // merely begins with "127." does not match.
  if (address->host_type() == url::HostType::ipv4) return host.starts_with("127.");
  if (address->host_type() == url::HostType::ipv6) return host == "[::1]";
  return host == "localhost";
}

// Both addresses must parse on their own, so a relative `location` has to be resolved by the
// caller. The https case comes first and ignores the source; each http target must then meet all
// the conditions at once.
Result<std::string> redirect_target(std::string_view from, std::string_view location, bool allow_loopback_http) {
  const auto source = url::parse(from);
  const auto target = url::parse(location);
  if (!source || !target) return fail("Refused to follow a redirect to an invalid address: " + std::string(location));
  if (target->scheme() == "https") return target->href();
  if (target->scheme() == "http" && source->scheme() == "http" && allow_loopback_http && is_loopback(from) &&
      is_loopback(location)) {
    return target->href();
  }
  return fail("Refused to follow a redirect to an insecure address: " + std::string(location));
}

Result<HttpResponse> http_get(const HttpRequest& request, const ChunkSink& on_chunk) {
  global_init();
  // One deadline covers all hops under `TimeLimit::whole`: if the first hop takes 10 of 30
  // seconds, the next gets 20. Under `TimeLimit::idle` it is not enforced.
  const Clock::time_point deadline = Clock::now() + request.timeout;
  std::string url = request.url;
  // A copy, because a redirect may remove headers from it for the hops that follow.
  Headers sent = request.headers;

  // Hop 0 is the original request, so up to six requests go out for five redirects; a redirect
  // answered to the last one ends the loop.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("could not start an HTTP request");
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : sent) {
      const std::string line = name + ": " + value;
      // Appending returns the head of the list, usually the same pointer. Ownership is released
      // before `reset`, which would otherwise free the list it is about to hold; on failure the
      // old list is still owned and gets freed.
      curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
      if (!appended) return fail("could not start an HTTP request");
      (void)headers.release();
      headers.reset(appended);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Zero must be caught as well as negative values, because libcurl reads a timeout of 0 as no
    // timeout at all. Less than a millisecond left rounds down to 0.
    if (request.limit == TimeLimit::whole && left.count() <= 0) {
      return fail("Operation timed out after " + std::to_string(request.timeout.count()) + " milliseconds");
    }

    Transfer transfer;
    transfer.request = &request;
    transfer.on_chunk = &on_chunk;
    char error[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects by itself, or `redirect_target` and the removal of the
    // Authorization header would be bypassed.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    if (request.limit == TimeLimit::whole) {
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    } else {
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
      curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
      curl_easy_setopt(e, CURLOPT_PREREQDATA, &transfer);
      curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    }
    curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    const CURLcode code = curl_easy_perform(e);
    if (transfer.too_large) return fail(request.too_large_text);
    if (transfer.sink_failure) return fail(*transfer.sink_failure);
    if (transfer.idle_timeout) return fail(idle_timeout_text(transfer));
    if (code != CURLE_OK) {
      // The error buffer is more specific but may be left empty, in which case the general text of
      // the code is used.
      std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
      if (!unreachable(code)) return fail(std::move(detail));
      log::event(log::Level::Warn, "orvane_updater", "the update server could not be reached",
                 {{"url", url}, {"detail", detail}});
      return fail(std::string(kUnreachableText));
    }

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    transfer.head.status = status;

    const char* location = nullptr;
    // libcurl resolves the Location header against the current URL, giving the absolute URL
    // `redirect_target` needs. The string belongs to the handle, so it is used before this hop
    // ends.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status <= 399 && location) {
      auto next = redirect_target(url, location, request.allow_loopback_http);
      if (!next) return fail(next.error());
      // Fetch (WHATWG), HTTP-redirect fetch: a redirect to another origin
      // drops the Authorization header.
      const auto from = url::parse(url);
      const auto to = url::parse(*next);
      if (!from || !to || from->origin() != to->origin()) {
        // The removal lasts: a later redirect back to the first origin does not bring the header
        // back.
        std::erase_if(sent, [](const auto& header) { return iequals_header(header, "authorization"); });
      }
      url = std::move(*next);
      continue;
    }
    // Reached for every status that is not followed, including 4xx, 5xx and a 3xx without a
    // Location, so the caller has to check the status.
    return HttpResponse{std::move(transfer.head), std::move(transfer.body)};
  }
  return fail("Too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
}

}  // namespace orvane::update
