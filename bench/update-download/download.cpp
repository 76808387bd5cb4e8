// bench-update-download: the memory an update download holds, measured in one
// process against a baseline measured in the same run.
//
//   bench-update-download FEED_URL PUBLIC_KEY_BASE64 PACKAGE_URL ROUNDS
//
// Each round measures, in turn (the order rotating from round to round):
//   baseline  the same GET of the package through the same HTTP client, each
//             chunk dropped as it arrives (the transport's own cost);
//   in-memory the same GET keeping the body in memory, as a client that holds
//             the package does;
//   download  the update client's check and download of it: streamed into an
//             anonymous file beside an app folder while hashed, then verified.
// Peak memory is the kernel's own high-water mark (VmHWM), reset before each
// measurement (/proc/self/clear_refs), so no short peak is missed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/installer.hpp"
#include "update/client.hpp"
#include "update/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measure {
  double peak_mib;  // VmHWM while it ran
  double after_mib; // VmRSS once it ended
  double seconds;
  std::uint64_t bytes;
};

template <class F>
Measure measure(F&& work) {
  reset_peak();
  const auto started = Clock::now();
  const std::uint64_t bytes = work();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return {status_kib("VmHWM") / 1024.0, status_kib("VmRSS") / 1024.0, seconds, bytes};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench-update-download FEED_URL PUBLIC_KEY_BASE64 PACKAGE_URL ROUNDS\n";
    return 2;
  }
  const std::string feed = argv[1], key = argv[2], package_url = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));

  // An installed app folder, so that the package goes beside it as in the app.
  std::string pattern = (fs::temp_directory_path() / "orvane-bench-download-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path app = dir / "apps" / "orvane-business-console";
  fs::create_directories(app);
  std::ofstream(app / "com.orvane.console.desktop.desktop") << "[Desktop Entry]\n";
  std::ofstream(app / "orvane-desktop") << "#!/bin/sh\n";
  const auto installer = orvane::platform::make_installer({(app / "orvane-desktop").string()});
  orvane::update::UpdateSettings settings;
  settings.endpoint = feed;
  settings.public_key = key;
  settings.current_version = "0.2.7";
  settings.allow_loopback_http = true;
  settings.targets = {"linux-x86_64-app", "linux-x86_64", "linux-aarch64-app", "linux-aarch64"};
  orvane::update::UpdateClient client(settings, *installer);

  const auto get = [&](bool keep) -> std::uint64_t {
    std::uint64_t received = 0;
    const orvane::update::ChunkSink drop = [&](const orvane::update::ResponseHead&,
                                               std::string_view chunk) -> orvane::Result<std::monostate> {
      received += chunk.size();
      return std::monostate{};
    };
    auto response = orvane::update::http_get(
        {.url = package_url,
         .headers = {},
         .user_agent = "bench",
         .timeout = std::chrono::milliseconds(30000),
         .limit = orvane::update::TimeLimit::idle,
         .max_body = orvane::update::kMaxPackageBytes,
         .too_large_text = "too large",
         .allow_loopback_http = true},
        keep ? orvane::update::ChunkSink{} : drop);
    if (!response) {
      std::cerr << "GET of the package failed: " << response.error() << "\n";
      std::exit(1);
    }
    return keep ? response->body.size() : received;
  };
  const auto download = [&]() -> std::uint64_t {
    auto record = client.check({std::chrono::milliseconds(30000), std::nullopt});
    if (!record || !record->is_object()) {
      std::cerr << "the check offered no update: " << (record ? record->dump() : record.error()) << "\n";
      std::exit(1);
    }
    const auto rid = (*record)["rid"].get<std::uint64_t>();
    std::uint64_t received = 0;
    auto done = client.download(rid, {std::chrono::milliseconds(30000), std::nullopt}, [&](const nlohmann::json& event) {
      if (event["event"] == "Progress") received += event["data"]["chunkLength"].get<std::uint64_t>();
    });
    client.release(rid);
    if (!done) {
      std::cerr << "the download failed: " << done.error() << "\n";
      std::exit(1);
    }
    return received;
  };

  // Warm up: the HTTP client's one-time set-up is not a download's.
  get(false);
  const double idle = status_kib("VmRSS") / 1024.0;
  std::printf("%-5s %-9s %8s %10s %15s %8s\n", "round", "run", "MiB", "peak_MiB", "above_idle_MiB", "MiB/s");
  const char* names[] = {"baseline", "in-memory", "download"};
  std::vector<double> above[3], rate[3];
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (turn + round) % 3;
      const Measure m = which == 2 ? measure(download) : measure([&] { return get(which == 1); });
      above[which].push_back(m.peak_mib - idle);
      rate[which].push_back(m.bytes / 1048576.0 / m.seconds);
      std::printf("%-5d %-9s %8.1f %10.1f %15.1f %8.1f\n", round + 1, names[which], m.bytes / 1048576.0, m.peak_mib,
                  m.peak_mib - idle, rate[which].back());
    }
  }
  const double ours = median(above[2]), base = median(above[0]), held = median(above[1]);
  constexpr double kTarget = 32.0;
  std::printf("\nmedians of %d rounds; idle RSS before the downloads %.1f MiB\n", rounds, idle);
  std::printf("peak memory above idle: download %.1f MiB, baseline %.1f MiB, in-memory %.1f MiB\n", ours, base, held);
  std::printf("  download against the target (< %.0f MiB): %.3fx  %s\n", kTarget, ours / kTarget,
              ours < kTarget ? "met" : "NOT MET");
  std::printf("  download against in-memory: %.3fx\n", held > 0 ? ours / held : 0.0);
  std::printf("throughput: download %.1f MiB/s (stored, hashed, verified), baseline %.1f MiB/s: ratio %.2fx\n",
              median(rate[2]), median(rate[0]), median(rate[2]) / median(rate[0]));
  fs::remove_all(dir);
  // Measured: whether the figure meets its target is printed above (bench/run.sh).
  return 0;
}
