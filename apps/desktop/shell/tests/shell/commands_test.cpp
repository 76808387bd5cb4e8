#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "main/commands.hpp"

using orvane::Result;
using orvane::commands::Bodies;
using orvane::commands::Json;

namespace {

struct DecodeCase {
  std::string command;
  std::string args;
  std::string error;
};

constexpr const char* kNotAFileName =
    "invalid args `fileName` for command `export_csv`: a file name of 1 to 255 bytes, without \"/\" or control "
    "characters, not \".\" or \"..\"";

// Runs one call through the dispatcher with bodies that record what ran.
struct Harness {
  // Guards the record below, since bodies may run on other threads than the test's.
  std::mutex mutex;
  // One line per body that ran, in the order they ran.
  std::vector<std::string> ran;
  // Tests may replace single bodies, and must do so before dispatching.
  Bodies bodies;
  // Hands out places in line for storage commands. A test can take places itself, ahead of
  // dispatching.
  orvane::Lane storage;
  // Last, so it is destroyed first: its threads finish before the bodies
  // and the record they write to go away.
  orvane::Runtime runtime{2};

  Harness() {
    auto record = [this](std::string what) {
      std::lock_guard lock(mutex);
      ran.push_back(std::move(what));
    };
    bodies.secure_get = [record](const std::string& key) -> Result<Json> {
      record("get " + key);
      return Json("stored");
    };
    bodies.secure_set = [record](const std::string& key, const std::string& value) -> Result<Json> {
      record("set " + key + "=" + value);
      return Json(nullptr);
    };
    bodies.secure_delete = [record](const std::string& key) -> Result<Json> {
      record("delete " + key);
      return Json(nullptr);
    };
    bodies.open_url = [record](const std::string& url) -> Result<Json> {
      record("open " + url);
      return orvane::fail("Only secure web links can be opened from the app.");
    };
    bodies.login_with_clerk_browser = [record](orvane::commands::SignInArgs args, orvane::commands::Reply reply) {
      record("login " + args.sign_in_url + " port=" +
             (args.redirect_port ? std::to_string(*args.redirect_port) : "default") + " state=" + args.expected_state);
      reply(Json{{"code", "c0de"}});
    };
    bodies.cancel_sign_in = [record]() -> Result<Json> {
      record("cancel sign-in");
      return Json(nullptr);
    };
    bodies.export_csv = [record](orvane::commands::ExportArgs args, orvane::commands::Reply reply) {
      record("export " + args.file_name + " " + std::to_string(args.contents.size()) + " bytes");
      reply(Json("/home/p/" + args.file_name));
    };
  }

  // Answers the call's outcome, or nullopt when the name is not a command.
  std::optional<Result<Json>> call(std::string_view name, const Json& args) {
    std::promise<Result<Json>> outcome;
    // The place in the storage lane is taken here for every call, before it is known whether the
    // name is a storage command.
    const bool handled = orvane::commands::dispatch(
        name, args, [&](Result<Json> r) { outcome.set_value(std::move(r)); }, bodies, runtime, storage.reserve());
    // With no such command there is no reply to wait for, so this leaves before the future is
    // touched.
    if (!handled) return std::nullopt;
    auto future = outcome.get_future();
    // The limit turns a lost reply into a failed comparison instead of a test that hangs.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return orvane::fail("no reply");
    return future.get();
  }
};

// The success value of a handled call, or a text saying what happened instead.
Json value_of(const std::optional<Result<Json>>& outcome) {
  // Two layers are opened in turn: the optional says whether the name was a command, the Result
  // whether it succeeded. Either failure becomes a JSON string in angle brackets, so a comparison
  // prints the reason when it fails.
  if (!outcome) return Json("<not a command>");
  if (!*outcome) return Json("<failed: " + outcome->error() + ">");
  return **outcome;
}

class ArgumentDecoding : public testing::TestWithParam<DecodeCase> {};

// Asks for three things in order: the name is a command, the outcome is an error, and the text
// matches exactly. An empty record then shows that the error came from decoding and not from a
// body.
TEST_P(ArgumentDecoding, RejectsBeforeTheBodyRuns) {
  Harness h;
  const auto& c = GetParam();
  const auto outcome = h.call(c.command, Json::parse(c.args));
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), c.error);
  // The message after << is built only when the check fails, and then the record has a first entry
  // to show.
  EXPECT_TRUE(h.ran.empty()) << "a body ran: " << h.ran.front();
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ArgumentDecoding,
    testing::Values(
        DecodeCase{"secure_set", R"({"key":"auth-session"})",
                   "invalid args `value` for command `secure_set`: command secure_set missing required key value"},
        DecodeCase{"secure_set", R"({"value":"v"})",
                   "invalid args `key` for command `secure_set`: command secure_set missing required key key"},
        DecodeCase{"secure_get", R"({})",
                   "invalid args `key` for command `secure_get`: command secure_get missing required key key"},
        // Keys match case-sensitively.
        DecodeCase{"secure_delete", R"({"Key":"k"})",
                   "invalid args `key` for command `secure_delete`: command secure_delete missing required key key"},
        DecodeCase{"open_url", R"({"url":5})",
                   "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
        DecodeCase{"open_url", R"({"url":null})",
                   "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
        DecodeCase{"secure_get", R"({"key":["a"]})",
                   "invalid args `key` for command `secure_get`: invalid type: sequence, expected a string"},
        DecodeCase{"secure_get", R"({"key":{"a":1}})",
                   "invalid args `key` for command `secure_get`: invalid type: map, expected a string"},
        DecodeCase{"secure_set", R"({"key":"k","value":true})",
                   "invalid args `value` for command `secure_set`: invalid type: boolean `true`, expected a string"},
        DecodeCase{"secure_set", R"({"key":"k","value":1.5})",
                   "invalid args `value` for command `secure_set`: invalid type: floating point `1.5`, expected a string"},
        // A payload that is not an object has none of the keys.
        DecodeCase{"secure_get", R"([1,2])",
                   "invalid args `key` for command `secure_get`: command secure_get missing required key key"},
        DecodeCase{"login_with_clerk_browser", R"({})",
                   "invalid args `request` for command `login_with_clerk_browser`: command login_with_clerk_browser "
                   "missing required key request"},
        DecodeCase{"login_with_clerk_browser", R"({"request":"x"})",
                   "invalid args `request` for command `login_with_clerk_browser`: invalid type: string \"x\", "
                   "expected struct BrowserAuthRequest"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"expectedState":"s"}})",
                   "invalid args `request` for command `login_with_clerk_browser`: missing field `signInUrl`"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"signInUrl":"https://a"}})",
                   "invalid args `request` for command `login_with_clerk_browser`: missing field `expectedState`"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"signInUrl":"https://a","redirectPort":70000,"expectedState":"s"}})",
                   "invalid args `request` for command `login_with_clerk_browser`: invalid value: integer `70000`, "
                   "expected u16 for field `redirectPort`"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"signInUrl":"https://a","redirectPort":-1,"expectedState":"s"}})",
                   "invalid args `request` for command `login_with_clerk_browser`: invalid value: integer `-1`, "
                   "expected u16 for field `redirectPort`"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"signInUrl":"https://a","redirectPort":"8976","expectedState":"s"}})",
                   "invalid args `request` for command `login_with_clerk_browser`: invalid type: string \"8976\", "
                   "expected u16 for field `redirectPort`"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"signInUrl":"https://a","expectedState":null}})",
                   "invalid args `request` for command `login_with_clerk_browser`: invalid type: null, "
                   "expected a string for field `expectedState`"},
        DecodeCase{"login_with_clerk_browser", R"({"request":{"signInUrl":7,"expectedState":"s"}})",
                   "invalid args `request` for command `login_with_clerk_browser`: invalid type: integer `7`, "
                   "expected a string for field `signInUrl`"},
        DecodeCase{"export_csv", R"({"contents":"a,b\r\n"})",
                   "invalid args `fileName` for command `export_csv`: command export_csv missing required key fileName"},
        DecodeCase{"export_csv", R"({"fileName":"f.csv"})",
                   "invalid args `contents` for command `export_csv`: command export_csv missing required key contents"},
        DecodeCase{"export_csv", R"({"fileName":"f.csv","contents":null})",
                   "invalid args `contents` for command `export_csv`: invalid type: null, expected a string"},
        // The page names a file, never a folder: the user picks where it goes.
        DecodeCase{"export_csv", R"({"fileName":"../../.bashrc","contents":""})", kNotAFileName},
        DecodeCase{"export_csv", R"({"fileName":"/etc/passwd","contents":""})", kNotAFileName},
        DecodeCase{"export_csv", R"({"fileName":"..","contents":""})", kNotAFileName},
        DecodeCase{"export_csv", R"({"fileName":"","contents":""})", kNotAFileName},
        DecodeCase{"export_csv", R"({"fileName":"a\nb.csv","contents":""})", kNotAFileName},
        DecodeCase{"export_csv", R"({"fileName":")" + std::string(256, 'a') + R"(","contents":""})", kNotAFileName}));

TEST(Dispatch, NamesMatchByteForByte) {
  Harness h;
  // Near misses in case, spacing, punctuation and length, plus the empty name. The arguments hold
  // a valid key, so a loose match on a key command would run its body and show up in the record.
  for (const char* name : {"Secure_get", "secure_get ", "secure-get", "open_urls", "", "SECURE_GET", "cancel_sign_in "}) {
    EXPECT_FALSE(h.call(name, Json{{"key", "k"}}).has_value()) << name;
  }
  EXPECT_TRUE(h.ran.empty());
}

TEST(Dispatch, DecodedArgumentsReachTheBodiesUnchanged) {
  Harness h;
  EXPECT_EQ(value_of(h.call("secure_get", Json{{"key", " Auth-Session "}, {"extra", 1}})), Json("stored"));
  EXPECT_EQ(value_of(h.call("secure_set", Json{{"key", "k"}, {"value", "päß"}})), Json(nullptr));
  EXPECT_EQ(value_of(h.call("secure_delete", Json{{"key", "k"}})), Json(nullptr));
  EXPECT_EQ(h.call("open_url", Json{{"url", "mailto:x@y"}})->error(),
            "Only secure web links can be opened from the app.");
  EXPECT_EQ(value_of(h.call("login_with_clerk_browser",
                     Json{{"request", {{"signInUrl", "https://a"}, {"redirectPort", nullptr}, {"expectedState", "s"}}}})),
            (Json{{"code", "c0de"}}));
  EXPECT_EQ(value_of(h.call("login_with_clerk_browser",
                     Json{{"request", {{"signInUrl", "https://a"}, {"redirectPort", 9001}, {"expectedState", "s"}}}})),
            (Json{{"code", "c0de"}}));
  // The cancel takes no arguments: whatever comes with it is passed over.
  EXPECT_EQ(value_of(h.call("cancel_sign_in", Json::object())), Json(nullptr));
  EXPECT_EQ(value_of(h.call("cancel_sign_in", Json{{"why", "changed my mind"}})), Json(nullptr));
  EXPECT_EQ(value_of(h.call("export_csv", Json{{"fileName", "orvane-entities-2025-03-07.csv"}, {"contents", "\xef\xbb\xbf" "A\r\n"}})),
            Json("/home/p/orvane-entities-2025-03-07.csv"));
  EXPECT_EQ(value_of(h.call("export_csv", Json{{"fileName", "Fonds d'été 255.csv"}, {"contents", ""}})),
            Json("/home/p/Fonds d'été 255.csv"));
  EXPECT_EQ(h.ran, (std::vector<std::string>{"get  Auth-Session ", "set k=päß", "delete k", "open mailto:x@y",
                                             "login https://a port=default state=s",
                                             "login https://a port=9001 state=s", "cancel sign-in", "cancel sign-in",
                                             "export orvane-entities-2025-03-07.csv 6 bytes",
                                             "export Fonds d'été 255.csv 0 bytes"}));
}

TEST(Dispatch, ASlowBodyDoesNotHoldUpAnotherCall) {
  Harness h;
  std::promise<void> release;
  // A shared future can be copied into the body along with the lambda, which a plain future
  // cannot.
  auto released = release.get_future().share();
  h.bodies.login_with_clerk_browser = [released](orvane::commands::SignInArgs, orvane::commands::Reply reply) {
    released.wait();
    reply(Json{{"code", "late"}});
  };
  std::promise<Result<Json>> login;
  // Dispatched directly: call() would sit waiting for a reply that cannot come before the release
  // further down.
  orvane::commands::dispatch("login_with_clerk_browser",
                             Json{{"request", {{"signInUrl", "https://a"}, {"expectedState", "s"}}}},
                             [&](Result<Json> r) { login.set_value(std::move(r)); }, h.bodies, h.runtime,
                             h.storage.reserve());
  // The point of the test: this call is answered while the sign-in is still blocked, as nothing
  // has been released yet.
  EXPECT_EQ(value_of(h.call("secure_get", Json{{"key", "k"}})), Json("stored"));
  release.set_value();
  // Waits for the late reply, which also keeps the promise and the harness alive until the sign-in
  // has answered.
  EXPECT_EQ(*login.get_future().get(), (Json{{"code", "late"}}));
}

TEST(Dispatch, StorageCommandsRunInTheOrderTheirPlacesWereTaken) {
  // The router takes each call's place as the call arrives; parsing may
  // finish in any order. A place taken by a call that is no storage command
  // holds nothing up.
  Harness h;
  // Places are taken in the order first, not_storage, second. The dispatches below come in another
  // order on purpose.
  auto first = h.storage.reserve();
  auto not_storage = h.storage.reserve();
  auto second = h.storage.reserve();
  // Replies do not matter here; the record shows the order.
  auto ignore = [](Result<Json>) {};
  std::promise<void> opened;
  // The later place is dispatched first, so the delete has to wait for the set that holds the
  // earlier one.
  orvane::commands::dispatch("secure_delete", Json{{"key", "k"}}, ignore, h.bodies, h.runtime, second);
  // The place is moved in, so the test keeps no hold on it. The command must still be handled as
  // usual.
  EXPECT_TRUE(orvane::commands::dispatch("open_url", Json{{"url", "https://a"}},
                                         [&](Result<Json>) { opened.set_value(); }, h.bodies, h.runtime,
                                         std::move(not_storage)));
  orvane::commands::dispatch("secure_set", Json{{"key", "k"}, {"value", "v"}}, ignore, h.bodies, h.runtime, first);
  // Drops the test's own copies, so that only the dispatched calls can still be holding these
  // places when the lane is drained.
  first = {};
  second = {};
  // Draining gives both storage commands time to finish before the record is read. Without that
  // the comparison could see only part of it.
  ASSERT_TRUE(h.storage.close_and_drain(std::chrono::seconds(5), std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  // The link opener is not a storage command, so it is waited for separately; its entry must be in
  // the record before the erase below.
  ASSERT_EQ(opened.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::lock_guard lock(h.mutex);
  // Where the opener's entry lands among the others is not fixed, so it is taken out before
  // comparing.
  std::erase(h.ran, "open https://a");
  EXPECT_EQ(h.ran, (std::vector<std::string>{"set k=v", "delete k"}));
}

TEST(Dispatch, BodiesThatWaitStayOffTheWorkers) {
  // Launches and sign-ins that wait on a slow browser, as many as there are
  // workers and more: a task queued on the workers still runs.
  Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Counted up from several threads at once, hence atomic.
  std::atomic<int> waiting{0};
  // Takes the counter by reference and the future by copy. The counter is a local of this test, so
  // the test must not end while a body can still touch it.
  h.bodies.open_url = [&, released](const std::string&) -> Result<Json> {
    ++waiting;
    released.wait();
    return Json(nullptr);
  };
  h.bodies.login_with_clerk_browser = [&, released](orvane::commands::SignInArgs, orvane::commands::Reply reply) {
    ++waiting;
    released.wait();
    reply(Json{{"code", "late"}});
  };
  std::atomic<int> answered{0};
  auto count = [&](Result<Json>) { ++answered; };
  // Two rounds of two calls make four blocked bodies, twice the number of workers in the harness.
  for (int i = 0; i < 2; ++i) {
    // An empty place will do, because neither command belongs to the storage lane.
    orvane::commands::dispatch("open_url", Json{{"url", "https://a"}}, count, h.bodies, h.runtime, {});
    orvane::commands::dispatch("login_with_clerk_browser",
                               Json{{"request", {{"signInUrl", "https://a"}, {"expectedState", "s"}}}}, count, h.bodies,
                               h.runtime, {});
  }
  std::promise<void> quick;
  // Queued while all four calls are open. If blocked bodies occupied both workers, this task could
  // not run before the release.
  h.runtime.spawn([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Looks every 10 ms, up to 500 times, so a body that never starts costs about five seconds and
  // not a hang.
  for (int i = 0; i < 500 && waiting < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // No body can return before the release, so a count of four means all of them are inside at the
  // same moment.
  EXPECT_EQ(waiting.load(), 4) << "every waiting body started at once";
  release.set_value();
  // All four answers should be in before the test ends, because the reply lambda counts into a
  // local.
  for (int i = 0; i < 500 && answered < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answered.load(), 4);
}

}  // namespace
