#include "server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "messages.hpp"

namespace orvane::service {

namespace {

using Steady = std::chrono::steady_clock;
// How long answers already being written may take once the service stops.
constexpr std::chrono::milliseconds kStopGrace{300};
// Passes the start time from the pre-routing handler to the logger, which run on the same thread
// for one request. It is empty when a request is logged without having passed that handler.
thread_local std::optional<Steady::time_point> request_started;
std::mutex log_mu;

// Origins are compared as whole strings, so scheme, host and port must all match an entry exactly.
// An empty origin is refused even if the list holds an empty entry.
bool origin_allowed(const App& app, const std::string& origin) {
  if (origin.empty()) return false;
  for (const auto& o : app.options.allowed_origins)
    if (o == origin) return true;
  return false;
}

std::string content_type_for(const std::string& name) {
  auto ends = [&](const char* s) { return name.ends_with(s); };
  if (ends(".json")) return "application/json";
  if (ends(".tar.gz") || ends(".tgz") || ends(".gz")) return "application/gzip";
  if (ends(".sig") || ends(".minisig") || ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".zip")) return "application/zip";
  return "application/octet-stream";
}

// Read through a close-on-exec descriptor, as every descriptor of the service
// is; std::ifstream cannot ask for one.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  ssize_t got;
  // Reads until read returns 0 at the end of the file, and tries again when a signal interrupts
  // it. Any other error drops what was read so far, so callers never get part of a file; an empty
  // file gives an empty string, not nullopt.
  do {
    got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
  } while (got > 0 || (got < 0 && errno == EINTR));
  ::close(fd);
  if (got < 0) return std::nullopt;
  return out;
}

}  // namespace

std::string request_log_line(const std::string& method, const std::string& path, int status,
                             double elapsed_ms) {
  // The path is already decoded; control characters and blanks are re-encoded so that
  // one request stays one line.
  std::string safe_path;
  static const char* hex = "0123456789ABCDEF";
  // The unsigned type keeps bytes from 0x80 up positive, as the comparison and the table lookup
  // need. A newline becomes %0A, and a two-byte letter such as C3 A9 becomes %C3%A9.
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7f) {
      safe_path += '%';
      safe_path += hex[c >> 4];
      safe_path += hex[c & 15];
    } else {
      safe_path += static_cast<char>(c);
    }
  }
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1fms", elapsed_ms);
  return method + " " + safe_path + " " + std::to_string(status) + " " + ms;
}

void register_update_feed(httplib::Server& server, App& app) {
  // Registered before the pattern route, which would match this path too; the first match wins.
  // With no folder set or no readable manifest the answer is an empty 204, not an error.
  server.Get("/desktop-updates/latest.json", [&app](const httplib::Request&, httplib::Response& res) {
    std::optional<std::string> manifest;
    if (app.options.updates_dir)
      manifest = read_file(std::filesystem::path(*app.options.updates_dir) / "latest.json");
    if (!manifest) {
      res.status = 204;
      return;
    }
    // no-cache lets a cache store the manifest but makes it ask again before each reuse.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*manifest, "application/json");
  });

  server.Get(R"(/desktop-updates/(.+))", [&app](const httplib::Request& req,
                                                httplib::Response& res) {
    const std::string name = req.matches[1];
    // The path was decoded before matching, so an encoded slash shows up here as a real one.
    // front() is valid because the pattern needs at least one character.
    const bool unsafe = name.find('/') != std::string::npos ||
                        name.find('\\') != std::string::npos ||
                        name.find("..") != std::string::npos || name.front() == '.' ||
                        name.find('\0') != std::string::npos;
    if (unsafe || !app.options.updates_dir) return send_error(res, 404, "Not found");
    // Serve only a name that the folder lists as a regular file.
    std::error_code ec;
    // Looks at direct entries of the folder only. If it cannot be opened, ec takes the error, the
    // loop has no passes and the answer is 404.
    for (const auto& entry : std::filesystem::directory_iterator(*app.options.updates_dir, ec)) {
      if (entry.path().filename().string() != name) continue;
      if (!entry.is_regular_file(ec)) break;
      auto data = read_file(entry.path());
      if (!data) break;
      res.set_content(std::move(*data), content_type_for(name));
      return;
    }
    send_error(res, 404, "Not found");
  });
}

Service::Service(App& app) : app_(app), server_(std::make_unique<BoundedServer>()) {
  auto& s = *server_;
  s.set_keep_alive_max_count(1000);
  s.set_tcp_nodelay(true);

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    request_started = Steady::now();
    const std::string origin = req.get_header_value("Origin");
    const bool allowed = origin_allowed(app_, origin);
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    if (req.method == "OPTIONS") {
      if (allowed) {
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (app_.options.test_controls && !req.path.starts_with("/__test/")) {
      if (int ms = app_.scenario.take_delay(req.method, req.path);
          ms > 0 && !server_->pause(std::chrono::milliseconds(ms))) {
        send_error(res, 503, text::kStopping);
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (auto fault = app_.scenario.take_fault(req.method, req.path)) {
        res.status = fault->status;
        if (!fault->body.empty() || !fault->content_type.empty())
          res.set_content(fault->body, fault->content_type.empty() ? "text/plain"
                                                                   : fault->content_type);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404: send_error(res, 404, "Not found"); break;
      case 405: send_error(res, 405, "Method not allowed"); break;
      case 413: send_error(res, 413, "Request body is too large."); break;
      case 415: send_error(res, 415, "Request bodies are accepted without a content coding only."); break;
      case 431: send_error(res, 431, "Request header fields are too large."); break;
      case 501: send_error(res, 501, "Only chunked transfer coding is supported."); break;
      case 400: send_error(res, 400, "Bad request"); break;
      default: return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_error(res, 500, text::kServerError);
  });

  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    double ms = 0;
    if (request_started) {
      ms = std::chrono::duration<double, std::milli>(Steady::now() - *request_started).count();
      request_started.reset();
    }
    const auto line = request_log_line(req.method, req.path, res.status, ms);
    std::lock_guard lock(log_mu);
    std::fprintf(stdout, "%s %s\n", iso8601(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count())
                                        .c_str(),
                 line.c_str());
    std::fflush(stdout);
  });

  register_api(s, app_);
  register_pages(s, app_);
  register_update_feed(s, app_);
  if (app_.options.test_controls) register_controls(s, app_);
}

Service::~Service() = default;

// Port 0 lets the system choose. The port in use is stored in the App as well as returned, because
// the configured value would still say 0.
Result<int> Service::bind() {
  int port = app_.options.port;
  if (port == 0) {
    port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) return fail("Could not bind 127.0.0.1 to a free port");
  } else if (!server_->bind_to_port("127.0.0.1", port)) {
    return fail("Could not bind 127.0.0.1:" + std::to_string(port) + " (is it in use?)");
  }
  app_.port = port;
  return port;
}

bool Service::run() { return server_->listen_after_bind(); }

void Service::stop() { server_->stop_promptly(kStopGrace); }

}  // namespace orvane::service
