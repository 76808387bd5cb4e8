#pragma once
// The HTTP server: routes, CORS, scenario controls and the request log.
#include <memory>

#include <orvane/result.hpp>

#include "app.hpp"
#include "bounded_server.hpp"

namespace orvane::service {

class Service {
 public:
  explicit Service(App& app);
  ~Service();
  // Binds 127.0.0.1 on the configured port (0: any free one); answers the port.
  Result<int> bind();
  // Serves until stop() is called from another thread.
  bool run();
  // Ends the service promptly, whatever requests are open or held by the
  // scenario's delays (BoundedServer::stop_promptly); what the handlers
  // already wrote to the store stays written.
  void stop();

 private:
  App& app_;
  std::unique_ptr<BoundedServer> server_;
};

// One log line per request; never holds query strings, bodies or headers.
std::string request_log_line(const std::string& method, const std::string& path, int status,
                             double elapsed_ms);

}  // namespace orvane::service
