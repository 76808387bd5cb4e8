// The update client against a scripted feed on loopback, installing with the
// real Linux installer into a temporary app folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/installer.hpp"
#include "support.hpp"
#include "update/client.hpp"
#include "update/http_client.hpp"
#include "update/minisign.hpp"

#include <orvane/log.hpp>

namespace {

using namespace update_test;
using orvane::update::UpdateClient;
using orvane::update::UpdateSettings;
using Json = nlohmann::json;

using Response = ScriptedServer::Response;

// A manifest offering the package for this build's target, beside entries
// for other targets that this build never reads.
std::string manifest_for(const std::string& version, const std::string& url, const std::string& signature) {
  // The entries for the other systems are malformed on purpose: one is a bare string, the other
  // has a number for its URL and null for its signature. A check that validated the whole
  // `platforms` object would fail on them.
  return Json{{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2024-05-01T10:00:00Z"},
              {"platforms",
               {{"linux-x86_64", {{"url", url}, {"signature", signature}}},
                {"darwin-aarch64", "https://downloads.test/mac.tar.gz"},
                {"windows-x86_64", {{"url", 42}, {"signature", nullptr}}}}}}
      .dump();
}

// The length is taken from the body, so the answer is complete even for an error status. The
// reason phrase is "X" throughout; where a test expects "404 Not Found", the words can't have come
// from the server.
Response json_response(const std::string& body, int status = 200) {
  return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close",
          body};
}

// An installed app at 0.2.7, a signed 0.2.8 package, and a feed.
struct Feed {
  // The order of the members matters. `app` and `keys` are built from `dir`, and members are
  // destroyed in reverse, so `client` goes before the `installer` it was given, and the folder
  // goes last.
  TempDir dir;
  fs::path app = dir.path() / "apps/orvane";
  KeyPair keys = make_keys(dir.path(), "release");
  std::string package = tar_gz(app_entries("orvane", "0.2.8"));
  // Read when `serve` builds the manifest, not before, so a test can replace it after
  // construction.
  std::string signature;
  // The listing of the app as first installed, which `expect_untouched` compares with.
  std::string before;
  ScriptedServer server;
  std::unique_ptr<orvane::platform::Installer> installer;
  std::unique_ptr<UpdateClient> client;
  // Collects the events of every `install` call on this feed; nothing clears it in between.
  std::vector<Json> events;

  // `trusted_comment`: the signature's, after "timestamp:1\t".
  explicit Feed(std::string trusted_comment = "version:0.2.8") {
    install_app(app, "0.2.7");
    before = listing(app);
    // Lies in `dir`, not in `apps`, so it doesn't disturb the count of what is beside the app.
    write_file(dir.path() / "package.tar.gz", package);
    signature = sign(keys, dir.path() / "package.tar.gz", "timestamp:1\t" + trusted_comment);
    // The installer is told where the running program is, and the app folder is the one around it.
    installer = orvane::platform::make_installer({(app / "orvane-desktop").string()});
    UpdateSettings settings;
    settings.endpoint = server.url("/desktop-updates/latest.json");
    settings.public_key = keys.public_base64();
    settings.current_version = "0.2.7";
    // The scripted server speaks plain http on this machine, which would otherwise be refused as
    // an endpoint.
    settings.allow_loopback_http = true;
    // Tried in this order. The manifests built here have no "linux-x86_64-app", so a check that
    // succeeds has fallen back to the second name.
    settings.targets = {"linux-x86_64-app", "linux-x86_64"};
    // 1 << 20 is 1048576, the number that appears in the error for a package that is too large.
    settings.max_package_bytes = 1 << 20;
    client = std::make_unique<UpdateClient>(settings, *installer);
  }

  // Scripts one check followed by one install: the manifest is answered first, the package second.
  // `announced` is the manifest's claim alone; the package still holds 0.2.8 and the signature
  // keeps its own comment. Change `signature` before calling this, as the manifest takes a copy.
  void serve(const Response& package_response, const std::string& announced = "0.2.8") {
    server.script({json_response(manifest_for(announced, server.url("/p.tar.gz"), signature)), package_response});
  }

  // Answers null both when there is no newer release and when the check failed, but a failure is
  // also recorded as a test failure here.
  Json check(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto record = client->check({timeout, std::nullopt});
    EXPECT_TRUE(record) << record.error();
    return record.value_or(Json());
  }

  // `rid` comes from the record of an earlier check, which is how the client knows which release
  // is meant. The events are stored as they arrive, also for an install that fails later.
  orvane::Result<std::monostate> install(std::uint64_t rid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return client->download_and_install(rid, {timeout, std::nullopt}, [this](const Json& e) { events.push_back(e); });
  }

  // The installed app is as it was, and nothing is left beside it.
  void expect_untouched(const char* what) {
    EXPECT_EQ(listing(app), before) << what;
    // Counts the entries of `apps`, where the app is the single one. A staging folder or a backup
    // left behind by a failed install would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(app.parent_path()), fs::directory_iterator()), 1) << what;
  }
};

TEST(UpdateClient, ChecksInstallsAndReportsProgress) {
  Feed f;
  f.serve({ok_head(f.package.size()), f.package});
  const Json record = f.check();
  ASSERT_TRUE(record.is_object()) << record;
  EXPECT_EQ(record["currentVersion"], "0.2.7");
  EXPECT_EQ(record["version"], "0.2.8");
  EXPECT_EQ(record["date"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(record["body"], "Faster start");
  // The manifest is passed on whole under `rawJson`, including parts that have no field of their
  // own in the record.
  EXPECT_EQ(record["rawJson"]["platforms"]["linux-x86_64"]["signature"], f.signature);

  const auto done = f.install(record["rid"].get<std::uint64_t>());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.8");

  // Started with the length, one Progress per chunk adding up to it, Finished last.
  ASSERT_GE(f.events.size(), 3u);
  EXPECT_EQ(f.events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", f.package.size()}}}}));
  EXPECT_EQ(f.events.back(), (Json{{"event", "Finished"}}));
  std::size_t received = 0;
  // Runs over everything between the first and the last event. How many chunks there are depends
  // on the network, so the test checks their sum and not their number.
  for (std::size_t i = 1; i + 1 < f.events.size(); ++i) {
    EXPECT_EQ(f.events[i]["event"], "Progress");
    received += f.events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, f.package.size());

  // The requests: Accept and the User-Agent naming the updater.
  const auto requests = f.server.requests();
  // One request for the check and one for the install: the manifest isn't fetched again before the
  // download.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("GET /desktop-updates/latest.json"), std::string::npos);
  EXPECT_NE(requests[0].find("Accept: application/json\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("User-Agent: orvane-updater/0.2.7\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("Accept: application/octet-stream\r\n"), std::string::npos);
}

TEST(UpdateClient, CheckOutcomes) {
  Feed f;
  const std::string url = f.server.url("/p.tar.gz");
  // One feed serves all cases, each with a new script. The version is compared before the package
  // is looked up: without an entry for this target, 0.2.6 is simply no update, while 0.2.8 is an
  // error. 0.2.7-beta.1 counts as older, because a pre-release comes before its release.
  const struct {
    const char* what;
    Response response;
    // Compared as a prefix. The two oversized answers meet the same limit in different ways: one
    // is refused for its announced length although its body is a single brace, the other has no
    // length and is caught by counting, as 2 << 20 is 2097152 bytes.
    const char* error;  // nullptr: answers null
  } cases[] = {
      {"204", {"HTTP/1.1 204 No Content\r\nConnection: close", ""}, nullptr},
      {"404", json_response("{}", 404), "Could not fetch a valid release JSON from the remote"},
      {"500", json_response("oops", 500), "Could not fetch a valid release JSON from the remote"},
      {"same version", json_response(manifest_for("0.2.7", url, "s")), nullptr},
      {"same version with a v", json_response(manifest_for("v0.2.7", url, "s")), nullptr},
      {"older", json_response(manifest_for("0.2.7-beta.1", url, "s")), nullptr},
      // Not newer: the packages are not looked at.
      {"no package for this target, not newer",
       json_response(R"({"version":"0.2.6","platforms":{"darwin-aarch64":{"url":"https://x.test/p","signature":"s"}}})"),
       nullptr},
      {"no package for this target",
       json_response(R"({"version":"0.2.8","platforms":{"darwin-aarch64":{"url":"https://x.test/p","signature":"s"}}})"),
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"no signature", json_response(R"({"version":"0.2.8","url":"https://x.test/p"})"),
       "the `signature` field was not set on the updater response"},
      {"not JSON", json_response("<html>"), "The update information could not be read."},
      {"file URL", json_response(R"({"version":"0.2.8","url":"file:///bin/sh","signature":"s"})"),
       "invalid value for `url`: the scheme `file` is not supported (expected https)"},
      {"100 MB announced",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\nConnection: close", "{"},
       "The update manifest is larger than 1048576 bytes."},
      {"2 MB without a length",
       {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close", std::string(2 << 20, ' ')},
       "The update manifest is larger than 1048576 bytes."},
  };
  for (const auto& c : cases) {
    f.server.script({c.response});
    const auto record = f.client->check({std::chrono::milliseconds(5000), std::nullopt});
    if (c.error) {
      ASSERT_FALSE(record) << c.what << ": " << record.value_or(Json()).dump();
      EXPECT_TRUE(record.error().starts_with(c.error)) << c.what << ": " << record.error();
    } else {
      ASSERT_TRUE(record) << c.what << ": " << record.error();
      // No update is a success holding JSON null, not an error, so the caller has to look at the
      // value as well.
      EXPECT_TRUE(record->is_null()) << c.what << ": " << *record;
    }
  }
}

TEST(UpdateClient, TheConsolesHeadersAreSentAndChecked) {
  Feed f;
  f.server.script({{"HTTP/1.1 204 No Content\r\nConnection: close", ""}});
  // A header given by the caller replaces the default of the same name, and others are added.
  // Sending both `Accept` lines would leave the choice to the server.
  ASSERT_TRUE(f.client->check({std::chrono::milliseconds(5000),
                               orvane::update::Headers{{"Accept", "application/vnd.feed+json"}, {"X-Channel", "beta"}}}));
  const std::string request = f.server.requests().back();
  EXPECT_NE(request.find("Accept: application/vnd.feed+json\r\n"), std::string::npos);
  EXPECT_EQ(request.find("Accept: application/json"), std::string::npos);
  EXPECT_NE(request.find("X-Channel: beta\r\n"), std::string::npos);

  // A line break inside a value would start a header of its own in the request. The whole check is
  // refused, and the message gives the header's name but not its value.
  const auto injected = f.client->check({std::nullopt, orvane::update::Headers{{"X-A", "1\r\nX-Injected: 2"}}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), "invalid request header `X-A`");
}

TEST(UpdateClient, TheEndpointMustBeHttpsOrLocal) {
  // Plain http needs both a host on this machine and the local setting; https needs neither. The
  // host is compared as a whole, so "127.0.0.1.example.com" is no loopback address despite how it
  // starts.
  const struct {
    const char* endpoint;
    bool local;
    bool refused;
  } cases[] = {
      {"https://www.orvane.app/desktop-updates/latest.json", false, false},
      {"http://www.orvane.app/desktop-updates/latest.json", false, true},
      {"http://127.0.0.1:8787/desktop-updates/latest.json", false, true},
      {"http://127.0.0.1:8787/desktop-updates/latest.json", true, false},
      {"http://localhost:8787/latest.json", true, false},
      {"http://[::1]:8787/latest.json", true, false},
      {"http://10.0.0.1/latest.json", true, true},
      {"http://127.0.0.1.example.com/latest.json", true, true},
      {"ftp://127.0.0.1/latest.json", true, true},
      {"not a url", true, true},
      {"", false, false},  // no endpoint: reported at each check instead
  };
  for (const auto& c : cases) {
    UpdateSettings settings;
    settings.endpoint = c.endpoint;
    settings.allow_loopback_http = c.local;
    // Judges the address by its text and the settings, so none of these hosts is contacted.
    const auto refusal = orvane::update::endpoint_refusal(settings);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.endpoint;
    if (refusal) {
      EXPECT_EQ(*refusal, "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  // A refused endpoint is what every check answers; so is a missing one.
  struct NoInstaller final : orvane::platform::Installer {
    orvane::Result<orvane::platform::UniqueFd> package_file() override { return orvane::fail("none"); }
    orvane::Result<std::monostate> install(const orvane::platform::StageApp&,
                                           const orvane::platform::SignedPackage&) override {
      return orvane::fail("none");
    }
    void clean_leftovers() override {}
  } installer;
  UpdateSettings insecure;
  insecure.endpoint = "http://www.orvane.app/latest.json";
  // The constructor can't answer with an error, so a bad endpoint is reported by the check.
  EXPECT_EQ(UpdateClient(insecure, installer).check({}).error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(UpdateClient(UpdateSettings{}, installer).check({}).error(), "Updater does not have any endpoints set.");
}

// The Content-Length header decides the Started event's length.
TEST(UpdateClient, ContentLengthRules) {
  const struct {
    const char* header;  // nullptr: not sent
    // What the `Started` event should carry. Without the header it is null and not 0, so a
    // progress display can tell an unknown size from an empty one.
    Json length;
  } cases[] = {
      {"Content-Length: 12", 12},
      {nullptr, nullptr},
      {"Content-Length:    12   ", 12},
  };
  for (const auto& c : cases) {
    Feed f;
    // Exactly 12 bytes, to agree with the headers that announce 12.
    const std::string body = "twelve bytes";
    // Without a length the body ends when the server closes the connection.
    f.serve({std::string("HTTP/1.1 200 OK\r\nConnection: close") + (c.header ? std::string("\r\n") + c.header : ""),
             body});
    const Json record = f.check();
    const auto done = f.install(record["rid"].get<std::uint64_t>());
    ASSERT_FALSE(done);  // twelve bytes are no signed package
    // The events are there although the install failed, because the signature is checked after the
    // download. A listener can therefore see `Started` for a package that is never installed.
    ASSERT_FALSE(f.events.empty()) << (c.header ? c.header : "none");
    EXPECT_EQ(f.events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", c.length}}}}))
        << (c.header ? c.header : "none");
  }
  // The header's text itself, as a whole number or nothing.
  const struct {
    std::optional<std::string> text;
    std::optional<std::uint64_t> length;
  } texts[] = {{"0", 0},          {"1024", 1024},   {" 7 ", 7}, {std::nullopt, std::nullopt}, {"", std::nullopt},
               {"-1", std::nullopt}, {"1e3", std::nullopt}, {"12, 12", std::nullopt}, {"0x10", std::nullopt},
               {"99999999999999999999", std::nullopt}};
  for (const auto& t : texts) EXPECT_EQ(orvane::update::content_length_of(t.text), t.length) << t.text.value_or("none");
}

TEST(UpdateClient, AnEmptyPackageGivesOnlyFinished) {
  Feed f;
  f.serve({ok_head(0), ""});
  const Json record = f.check();
  const auto done = f.install(record["rid"].get<std::uint64_t>());
  ASSERT_FALSE(done);
  // `Started` comes with the first bytes, so without any there is no `Started` and no `Progress`.
  // `Finished` still follows, and it marks the end of the download, not a successful install.
  EXPECT_EQ(f.events, (std::vector<Json>{Json{{"event", "Finished"}}}));
  f.expect_untouched("empty package");
}

TEST(UpdateClient, EveryFailedDownloadLeavesTheAppUntouched) {
  // For the cases where the download is fine and the signature is what fails.
  const auto whole = [](const Feed& f) { return Response{ok_head(f.package.size()), f.package}; };
  const struct {
    const char* what;
    // A function and not a finished answer, because the package belongs to a feed that is created
    // anew for each case.
    std::function<Response(const Feed&)> response;
    // A prefix of the error; nullptr marks the case that installs after all.
    const char* error;
    // The defaults describe a properly signed 0.2.8, so a case lists just what it changes.
    // `tamper` can alter the feed before the manifest is built.
    std::string trusted_comment = "version:0.2.8";
    std::function<void(Feed&)> tamper = {};
  } cases[] = {
      {"404", [](const Feed&) { return json_response("gone", 404); }, "Download request failed with status: 404 Not Found"},
      {"stalls halfway",
       [](const Feed& f) { return Response{ok_head(f.package.size()), f.package, f.package.size() / 2, true}; },
       "Operation timed out after "},
      {"breaks halfway",
       [](const Feed& f) { return Response{ok_head(f.package.size()), f.package, f.package.size() / 2, false}; },
       "Cannot reach the update server."},
      {"larger than the limit, announced",
       [](const Feed&) { return Response{ok_head(2 << 20), std::string(2 << 20, 'x')}; },
       "The update package is larger than the limit of 1048576 bytes."},
      {"larger than the limit, unannounced",
       [](const Feed&) { return Response{"HTTP/1.1 200 OK\r\nConnection: close", std::string(2 << 20, 'x')}; },
       "The update package is larger than the limit of 1048576 bytes."},
      {"larger than announced",
       [](const Feed& f) { return Response{ok_head(f.package.size()), f.package + std::string(4096, 'x')}; },
       nullptr},  // the extra bytes are never read: the package installs
      {"a flipped byte",
       [](const Feed& f) {
         // Flipping one bit in the middle keeps the length as announced, so the download completes
         // and the signature alone can notice.
         std::string body = f.package;
         body[body.size() / 2] ^= 1;
         return Response{ok_head(body.size()), body};
       },
       "The signature verification failed"},
      {"signed for another version", whole,
       "The update was signed for version 0.2.9 but the update endpoint announced version 0.2.8.", "version:0.2.9"},
      {"signed for an older version", whole,
       "The update was signed for version 0.0.1 but the update endpoint announced version 0.2.8.", "version:0.0.1"},
      {"signed without a version", whole,
       "The update's signature does not name the version it was made for, so it cannot be installed.",
       "file:p.tar.gz"},
      {"signed with another key", whole, "The signature was created with a different key than the one provided",
       "version:0.2.8",
       [](Feed& f) {
         // The package is the same file, correctly signed, but by a key the client doesn't hold.
         f.signature = sign(make_keys(f.dir.path(), "other"), f.dir.path() / "package.tar.gz", "version:0.2.8");
       }},
      {"a corrupted signature", whole, "The signature verification failed", "version:0.2.8",
       [](Feed& f) {
         // The manifest carries the whole signature file as Base64, so it has to be decoded before
         // one of its lines can be changed.
         std::string file = *orvane::update::minisign::base64_decode(f.signature);
         const std::size_t line = file.find('\n') + 1;  // the signature line
         // Replaces one Base64 letter by another, so the line still decodes. Letter 30 falls into
         // bytes 22 and 23, behind the algorithm and key id in the first ten bytes. The key still
         // matches, and the failure is that of the verification, not of a different key.
         file[line + 30] = file[line + 30] == 'A' ? 'B' : 'A';
         f.signature = base64(file);
       }},
      {"a signature that is not Base64", whole, "The update signature could not be decoded.", "version:0.2.8",
       [](Feed& f) { f.signature = "not base64 at all!"; }},
  };
  for (const auto& c : cases) {
    Feed f(c.trusted_comment);
    // Has to come before `serve`, which copies the signature into the manifest. Afterwards the
    // client would still be offered the good one.
    if (c.tamper) c.tamper(f);
    f.serve(c.response(f));
    const Json record = f.check();
    const auto started = std::chrono::steady_clock::now();
    // Short, so that the stalled download gives up quickly; the bound of five seconds below then
    // shows that the limit took effect.
    const auto done = f.install(record["rid"].get<std::uint64_t>(), std::chrono::milliseconds(1500));
    // The download ends at the announced length, so bytes beyond it don't spoil a package that is
    // otherwise intact.
    if (!c.error) {
      EXPECT_TRUE(done) << c.what << ": " << done.error();
      continue;
    }
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.what << ": " << done.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
    // Holds for failures during the download as well as for those in the signature, so nothing is
    // put in place before both are done.
    f.expect_untouched(c.what);
  }
}

Response redirect_to(const std::string& location) {
  return {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close", ""};
}

// A feed whose manifest and package both redirect to a download host: the
// signature, not the host, vouches for the package.
TEST(UpdateClient, FollowsRedirectsToAnotherHostAndInstalls) {
  Feed f;
  // Another address on the same machine counts as another host, which lets the test cross hosts
  // without leaving it.
  ScriptedServer downloads({}, "127.0.0.2");
  // The manifest sends the client back to the feed's server for the package, so the download is
  // redirected as well.
  downloads.script({json_response(manifest_for("0.2.8", f.server.url("/p.tar.gz"), f.signature)),
                    {ok_head(f.package.size()), f.package}});
  // Used up in order: the check takes the first two, the first within the host and the second to
  // the other one. The install takes the third. That makes three requests here and two at
  // `downloads`.
  f.server.script({redirect_to("/moved/latest.json"), redirect_to(downloads.url("/feed/latest.json")),
                   redirect_to(downloads.url("/files/p.tar.gz"))});
  const auto record = f.client->check({std::chrono::milliseconds(5000),
                                       orvane::update::Headers{{"Authorization", "Bearer feed-token"}}});
  ASSERT_TRUE(record) << record.error();
  ASSERT_TRUE(record->is_object()) << *record;
  const auto done = f.install((*record)["rid"].get<std::uint64_t>());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(f.app / "VERSION"), "0.2.8");

  const auto feed = f.server.requests();
  ASSERT_EQ(feed.size(), 3u);
  EXPECT_NE(feed[1].find("GET /moved/latest.json"), std::string::npos);
  const auto download_host = downloads.requests();
  ASSERT_EQ(download_host.size(), 2u);
  EXPECT_NE(download_host[0].find("GET /feed/latest.json"), std::string::npos);
  EXPECT_NE(download_host[1].find("GET /files/p.tar.gz"), std::string::npos);
  // The feed's credentials stay with the feed's host (Fetch drops Authorization across origins).
  EXPECT_NE(feed[1].find("Authorization: Bearer feed-token"), std::string::npos);
  // The first request there is the redirected manifest, the one that would have carried the token
  // along.
  EXPECT_EQ(download_host[0].find("Authorization"), std::string::npos);
}

TEST(UpdateClient, RefusesRedirectsToWeakerTransportsAndEndlessOnes) {
  Feed f;
  // The first two are refused for where they lead, and the text names that address. The third
  // always stays on the allowed server and is stopped by the count alone.
  const struct {
    const char* what;
    std::vector<Response> script;
    const char* error;
  } cases[] = {
      {"to plain http beyond this machine", {redirect_to("http://downloads.test/latest.json")},
       "Refused to follow a redirect to an insecure address: http://downloads.test/latest.json"},
      {"to a file", {redirect_to("file:///etc/passwd")},
       "Refused to follow a redirect to an insecure address: file:///etc/passwd"},
      {"round and round", {redirect_to("/again")}, "Too many redirects (more than 5)"},
  };
  for (const auto& c : cases) {
    f.server.script(c.script);
    const auto record = f.client->check({std::chrono::milliseconds(5000), std::nullopt});
    ASSERT_FALSE(record) << c.what;
    EXPECT_EQ(record.error(), c.error) << c.what;
  }
  // Five redirects are followed.
  std::vector<Response> five;
  // Exactly at the limit: five redirects and then a 204, six requests in all. One redirect more
  // would be the error above.
  for (int i = 0; i < 5; ++i) five.push_back(redirect_to("/hop" + std::to_string(i)));
  five.push_back({"HTTP/1.1 204 No Content\r\nConnection: close", ""});
  f.server.script(five);
  const auto followed = f.client->check({std::chrono::milliseconds(5000), std::nullopt});
  // The 204 gives null, so this checks that the check succeeded, not that it found an update.
  EXPECT_TRUE(followed) << followed.error();
}

// Which redirects are followed: to https anywhere; never down from https to
// http; http only from this machine to this machine, in the local profile.
TEST(HttpGet, RedirectRules) {
  const struct {
    const char* from;
    const char* to;
    bool local;
    bool followed;
  } cases[] = {
      {"https://www.orvane.app/latest.json", "https://downloads.cdn.test/p.tar.gz", false, true},
      {"https://www.orvane.app/latest.json", "https://www.orvane.app/v2/latest.json", false, true},
      {"http://127.0.0.1:8787/latest.json", "https://downloads.cdn.test/p.tar.gz", true, true},
      {"https://www.orvane.app/latest.json", "http://www.orvane.app/latest.json", false, false},
      {"https://www.orvane.app/latest.json", "http://127.0.0.1:8787/latest.json", true, false},
      {"https://www.orvane.app/latest.json", "http://downloads.cdn.test/p.tar.gz", true, false},
      {"http://127.0.0.1:8787/latest.json", "http://127.0.0.2:9000/p.tar.gz", true, true},
      {"http://127.0.0.1:8787/latest.json", "http://localhost:9000/p.tar.gz", true, true},
      {"http://127.0.0.1:8787/latest.json", "http://127.0.0.2:9000/p.tar.gz", false, false},
      {"http://127.0.0.1:8787/latest.json", "http://10.0.0.2/p.tar.gz", true, false},
      {"http://downloads.test/p.tar.gz", "http://127.0.0.1/p.tar.gz", true, false},
      {"https://www.orvane.app/latest.json", "ftp://www.orvane.app/p.tar.gz", true, false},
      {"https://www.orvane.app/latest.json", "not a url", true, false},
  };
  for (const auto& c : cases) {
    // Called directly with the addresses, so the https rules can be tested without a server that
    // has a certificate.
    const auto target = orvane::update::redirect_target(c.from, c.to, c.local);
    EXPECT_EQ(static_cast<bool>(target), c.followed) << c.from << " -> " << c.to << (c.local ? " (local)" : "");
  }
}

// Releases that are not newer are never offered, however well they are signed.
TEST(UpdateClient, OlderAndSameReleasesAreNotOffered) {
  for (const char* version : {"0.2.6", "0.0.1", "0.2.7", "v0.2.7", "0.2.7-rc.1"}) {
    // Signed for exactly the version that is announced, so the signature gives no reason to refuse
    // and the comparison with 0.2.7 is all that decides.
    Feed f(std::string("version:") + version);
    f.serve({ok_head(f.package.size()), f.package}, version);
    const Json record = f.check();
    EXPECT_TRUE(record.is_null()) << version << ": " << record;
    EXPECT_EQ(f.server.requests().size(), 1u) << version;  // the package is not even fetched
    f.expect_untouched(version);
  }
}

// A 200 answer that is no manifest: our own text, and the reader's in the log.
TEST(UpdateClient, AnAnswerThatIsNotJsonGetsOurText) {
  Feed f;
  (void)orvane::log::install_global({orvane::log::Filter::parse("orvane_updater=info"), false});
  // An HTML page, JSON that breaks off, and complete JSON of the wrong kind. The first two fail in
  // the parser and the third in the check for an object, yet the user sees the same text.
  for (const char* body : {"<!doctype html><title>Maintenance</title>", "{\"version\":", "[\"0.2.8\"]"}) {
    f.server.script({json_response(body)});
    // The log is written to standard output, so the capture has to begin before the check.
    testing::internal::CaptureStdout();
    const auto record = f.client->check({std::chrono::milliseconds(5000), std::nullopt});
    // Ends the capture before the first assertion, which could leave the test and keep the output
    // captured.
    const std::string logged = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(record) << body;
    EXPECT_EQ(record.error(), "The update information could not be read.") << body;
    EXPECT_EQ(record.error().find("json"), std::string::npos);
    EXPECT_NE(logged.find("the update manifest could not be read"), std::string::npos) << logged;
    // Picks the detail by the first character: '[' is the array, which parses and is then refused
    // for its type.
    EXPECT_NE(logged.find(body[0] == '[' ? "expected an object, found array" : "error decoding response body: "),
              std::string::npos)
        << logged;
  }
}

// A feed that cannot be reached answers our text, whatever libcurl says; its
// description goes to the log.
TEST(UpdateClient, AFeedThatCannotBeReachedGetsOurText) {
  // Once per process: ctest runs each test alone, a plain run shares one log.
  (void)orvane::log::install_global({orvane::log::Filter::parse("orvane_updater=info"), false});
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the system picks a free one when binding.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads back the chosen port. The socket never listens and is closed before the client tries, so
  // the connection is refused at once instead of timing out.
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";

  // Needed here for its key and its installer; the feed's own client points at a server that does
  // answer.
  Feed f;
  UpdateSettings settings;
  settings.endpoint = closed;
  settings.public_key = f.keys.public_base64();
  settings.current_version = "0.2.7";
  settings.allow_loopback_http = true;
  settings.targets = {"linux-x86_64-app", "linux-x86_64"};
  UpdateClient client(settings, *f.installer);
  testing::internal::CaptureStdout();
  const auto record = client.check({std::chrono::milliseconds(5000), std::nullopt});
  const std::string logged = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error(), "Cannot reach the update server.");
  EXPECT_NE(logged.find("the update server could not be reached"), std::string::npos) << logged;
  // The address belongs in the log, where it helps to find the cause, while the text for the user
  // leaves it out.
  EXPECT_NE(logged.find(closed), std::string::npos) << logged;
}

TEST(UpdateClient, AReleasedUpdateIsGone) {
  Feed f;
  f.serve({ok_head(f.package.size()), f.package});
  const Json record = f.check();
  // Forgets the record of that check, so its `rid` no longer leads to a package.
  f.client->release(record["rid"].get<std::uint64_t>());
  const auto done = f.install(record["rid"].get<std::uint64_t>());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "This update is no longer available; check for updates again.");
  // No events at all, so the install stops before it starts a download.
  EXPECT_TRUE(f.events.empty());
  f.expect_untouched("released");
}

}  // namespace

namespace {

// The download's connection is close-on-exec while the body arrives: a
// program started meanwhile (a browser for a link) must not inherit it.
// (libcurl's internal wake-up pair, a local socketpair, is its own; every
// program the app starts gets only the standard streams in any case.)
TEST(HttpGet, TheConnectionIsCloseOnExec) {
  ScriptedServer server({{ok_head(4), "body"}});
  std::vector<int> inheritable;
  int connections = 0;
  std::string body;
  // The loopback setting is off, and the plain http address is still fetched: the first address is
  // not judged here. Refusing it is left to `endpoint_refusal`.
  const auto response = orvane::update::http_get(
      {.url = server.url("/package"),
       .headers = {},
       .user_agent = "test",
       .timeout = std::chrono::milliseconds(5000),
       .limit = orvane::update::TimeLimit::idle,
       .max_body = 1024,
       .too_large_text = "too large",
       .allow_loopback_http = false},
      [&](const orvane::update::ResponseHead&, std::string_view chunk) -> orvane::Result<std::monostate> {
        // The open descriptors are inspected from inside the sink, because after `http_get` has
        // returned the connection may be closed already.
        body += chunk;
        // Passed so that a folder that can't be opened gives an empty loop instead of an exception
        // in the middle of the transfer. The count of connections then fails the test.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
          // The entries of this folder are named after the descriptor numbers.
          const int fd = std::stoi(entry.path().filename().string());
          int domain = 0;
          socklen_t length = sizeof domain;
          // Asking for the domain fails on files and pipes, which drops everything that isn't a
          // socket; local sockets are dropped by the comparison.
          if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_INET) continue;
          sockaddr_in peer{};
          socklen_t peer_length = sizeof peer;
          // The client's end: connected to the server's port (the server's
          // own sockets are close-on-exec too, and are not counted).
          if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
              ntohs(peer.sin_port) != server.port()) {
            continue;
          }
          ++connections;
          // The flag belongs to the descriptor and is read with `F_GETFD`; `F_GETFL` would answer
          // the status flags instead.
          const int flags = ::fcntl(fd, F_GETFD);
          if (flags < 0 || !(flags & FD_CLOEXEC)) inheritable.push_back(fd);
        }
        // Success tells the transfer to go on.
        return std::monostate{};
      });
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(body, "body");
  EXPECT_EQ(response->body, "");  // the sink took it
  // Keeps the test from passing without having looked at anything: had no connection been
  // recognised, `inheritable` would be empty as well.
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(inheritable, std::vector<int>{});
}

}  // namespace
