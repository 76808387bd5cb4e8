// orvane-service: the local Orvane service on 127.0.0.1.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "crypto.hpp"
#include "options.hpp"
#include "seed.hpp"
#include "server.hpp"

using namespace orvane::service;

int main(int argc, char** argv) {
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "orvane-service: " << options.error() << "\nTry --help.\n";
    return 2;
  }
  if (options->help) {
    std::cout << usage_text();
    return 0;
  }

  // SIGINT and SIGTERM are taken by a dedicated thread that stops the server; block them
  // before any other thread starts so that they all inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  if (auto r = crypto_init(); !r) {
    std::cerr << "orvane-service: " << r.error() << "\n";
    return 1;
  }
  auto store = Store::open(options->db_path);
  if (!store) {
    std::cerr << "orvane-service: " << store.error() << "\n";
    return 1;
  }
  Clock clock;
  if (!(*store)->setting(kSettingTokenTtl))
    (void)(*store)->set_setting(kSettingTokenTtl, std::to_string(12 * 3600));
  if (options->seed) {
    if (auto r = seed_demo(**store, clock.now_ms(), options->class_passwords, options->test_controls); !r) {
      std::cerr << "orvane-service: could not load the demo data: " << r.error() << "\n";
      return 1;
    }
  }
  if (options->seed_only) {
    std::printf("orvane-service seeded %s\n", options->db_path.c_str());
    return 0;
  }

  App app{*options, **store, clock, {}, 0};
  Service service(app);
  auto port = service.bind();
  if (!port) {
    std::cerr << "orvane-service: " << port.error() << "\n";
    return 1;
  }

  std::atomic<bool> stopping{false};
  std::thread signal_thread([&service, &stopping, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    stopping = true;
    std::printf("orvane-service stopping (signal %d)\n", sig);
    std::fflush(stdout);
    service.stop();
  });

  std::printf("orvane-service listening on http://127.0.0.1:%d\n", *port);
  if (app.options.test_controls) std::printf("orvane-service test controls enabled under /__test/\n");
  std::fflush(stdout);
  const bool ok = service.run();

  // A stop that did not come from a signal (listen failure): wake the signal thread.
  if (!stopping.exchange(true)) pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  std::printf("orvane-service stopped\n");
  return ok ? 0 : 1;
}
