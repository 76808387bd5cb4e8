// Downloads on real networks, at the console's own time limit (30 s): one
// that keeps arriving slowly takes as long as it needs; one that stops ends
// about 30 s after its last byte. Slow by nature (up to 45 s each), so these
// run as their own ctest entries with their own time-outs.
#include <gtest/gtest.h>

#include <random>

#include "platform/installer.hpp"
#include "support.hpp"
#include "update/client.hpp"

namespace {

using namespace update_test;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::chrono::milliseconds kConsoleTimeout{30000};

// An installed 0.2.7, a signed 0.2.8 of some size, a feed and a client.
struct Feed {
  TempDir dir;
  fs::path app = dir.path() / "apps/orvane";
  KeyPair keys = make_keys(dir.path(), "release");
  std::string package;
  std::string signature;
  std::string before;
  ScriptedServer server;
  std::unique_ptr<orvane::platform::Installer> installer;
  std::unique_ptr<orvane::update::UpdateClient> client;

  Feed() {
    install_app(app, "0.2.7");
    before = listing(app);
    std::vector<Entry> entries = app_entries("orvane", "0.2.8");
    std::mt19937 random(21);
    std::string filler;
    for (int i = 0; i < 4096; ++i) filler += static_cast<char>(random() & 0xff);
    entries.push_back({"orvane/lib.bin", Entry::File, filler, 0644});
    package = tar_gz(entries);
    write_file(dir.path() / "package.tar.gz", package);
    signature = sign(keys, dir.path() / "package.tar.gz", "timestamp:1\tversion:0.2.8");
    installer = orvane::platform::make_installer({(app / "orvane-desktop").string()});
    orvane::update::UpdateSettings settings;
    settings.endpoint = server.url("/desktop-updates/latest.json");
    settings.public_key = keys.public_base64();
    settings.current_version = "0.2.7";
    settings.allow_loopback_http = true;
    settings.targets = {"linux-x86_64-app", "linux-x86_64"};
    client = std::make_unique<orvane::update::UpdateClient>(settings, *installer);
  }

  orvane::Result<std::monostate> check_and_install(const ScriptedServer::Response& package_response) {
    const std::string manifest =
        Json{{"version", "0.2.8"},
             {"platforms", {{"linux-x86_64", {{"url", server.url("/p.tar.gz")}, {"signature", signature}}}}}}
            .dump();
    server.script({{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(manifest.size()) + "\r\nConnection: close",
                    manifest},
                   package_response});
    auto record = client->check({kConsoleTimeout, std::nullopt});
    if (!record) return orvane::fail(record.error());
    if (!record->is_object()) return orvane::fail("no update offered");
    return client->download_and_install((*record)["rid"].get<std::uint64_t>(), {kConsoleTimeout, std::nullopt},
                                        [](const Json&) {});
  }
};

TEST(SlowDownload, OneByteEvery100msFor40sThenTheRestInstalls) {
  Feed f;
  ASSERT_GT(f.package.size(), 400u);
  const auto started = Clock::now();
  const auto done = f.check_and_install({ok_head(f.package.size()), f.package, std::string::npos, false, 400,
                                         std::chrono::milliseconds(100)});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  std::cout << "[ figures  ] " << f.package.size() << " bytes, the first 400 one per 100 ms: installed after "
            << took.count() << " ms" << std::endl;
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.8");
  EXPECT_GT(took, std::chrono::seconds(39));  // it did take longer than the 30 s limit
}

TEST(SlowDownload, AStallEndsAbout30sAfterTheLastByte) {
  Feed f;
  const auto done =
      f.check_and_install({ok_head(f.package.size()), f.package, f.package.size() / 2, true});
  const auto after_last_byte = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - f.server.last_sent());
  std::cout << "[ figures  ] the stalled download ended " << after_last_byte.count() << " ms after its last byte"
            << std::endl;
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Operation timed out after 30000 milliseconds without receiving any data, with "))
      << done.error();
  EXPECT_GE(after_last_byte, kConsoleTimeout);
  EXPECT_LT(after_last_byte, kConsoleTimeout + std::chrono::seconds(3));
  // Nothing written: the app as it was, nothing beside it.
  EXPECT_EQ(listing(f.app), f.before);
  EXPECT_EQ(std::distance(fs::directory_iterator(f.app.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
