#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>

#include "main/router.hpp"

using orvane::commands::Json;

namespace {

struct FakeShell final : orvane::platform::ShellServices {
  std::vector<std::string> calls;
  void window_query(std::string label, std::string operation,
                    std::function<void(orvane::Result<Json>)> done) override {
    calls.push_back(operation + "@" + label);
    done(Json{{"width", 920}, {"height", 700}});
  }
  void message_dialog(orvane::platform::DialogRequest request,
                      std::function<void(orvane::Result<Json>)> done) override {
    calls.push_back("dialog " + request.title + " [" + request.default_button + "|" + request.cancel_button + "]");
    done(Json(request.buttons.empty() ? "OK" : request.buttons.front()));
  }
  void restart(std::function<void(orvane::Result<Json>)> failed) override {
    calls.push_back("restart");
    failed(orvane::fail("Could not restart the app: No such file or directory"));
  }
  void exit(int) override { calls.push_back("exit"); }
  void emit(std::uint64_t channel, Json message) override {
    calls.push_back("emit " + std::to_string(channel) + " " + message.dump());
  }
  void set_title(std::string label, std::string title, std::function<void(orvane::Result<Json>)> done) override {
    calls.push_back("title@" + label + " " + title);
    done(Json(nullptr));
  }
  // Answers as if the user chose the last item.
  void popup_menu(orvane::platform::MenuRequest request, std::function<void(orvane::Result<Json>)> done) override {
    std::string shown = "menu";
    for (const auto& item : request.items) shown += " " + item.id + "=" + item.label;
    if (request.at) shown += " at " + std::to_string(int(request.at->first)) + "," + std::to_string(int(request.at->second));
    calls.push_back(shown);
    done(Json(request.items.back().id));
  }
  void write_clipboard(std::string text, std::function<void(orvane::Result<Json>)> done) override {
    calls.push_back("clipboard " + text);
    done(Json(nullptr));
  }
};

// An installer is never reached without a feed.
struct NoInstaller final : orvane::platform::Installer {
  orvane::Result<orvane::platform::UniqueFd> package_file() override { return orvane::fail("not installed"); }
  orvane::Result<std::monostate> install(const orvane::platform::StageApp&,
                                         const orvane::platform::SignedPackage&) override {
    return orvane::fail("not installed");
  }
  void clean_leftovers() override {}
};

// A state file in a folder of the test's own, removed with it.
struct StateFolder {
  // The process id and the test name keep parallel runs and different tests apart. The test name
  // can be read only while a test is running, so this object has to be created inside one.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("orvane-router-test-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // A folder that was never created is no error for remove_all, so tests that save nothing need no
  // special case.
  ~StateFolder() { std::filesystem::remove_all(path); }
};

// The order of members matters: the state file takes its path from the folder and the update
// client refers to the installer, so both sources come first. Destruction runs the other way, and
// the folder is deleted after the state file object is gone.
struct Harness {
  orvane::router::Routes routes;
  FakeShell shell;
  NoInstaller installer;
  StateFolder folder;
  orvane::platform::StateFile state{folder.path / "state.ini"};
  orvane::update::UpdateClient updates{{}, installer};  // built without an endpoint
  // The update service's work runs on the blocking pool, whose threads outlive
  // any one test: the run time lives as long as the process, as the app's does.
  orvane::Runtime& runtime = *new orvane::Runtime(2);

  // The services are given references or pointers to the members above, so the harness must
  // outlive the calls it makes and stay in place.
  Harness() {
    routes.services = {orvane::services::dialog_service(), orvane::services::process_service(),
                       orvane::services::update_service(updates, runtime),
                       orvane::services::core_service(&updates, &state)};
    // The only body set by default, answering null for any key. Tests that use another command put
    // in their own body first.
    routes.bodies.secure_get = [](const std::string&) -> orvane::Result<Json> { return Json(nullptr); };
  }

  // Routes one payload as the main window and waits for the reply. Only the origin can be varied,
  // and it defaults to the console's.
  Json call(std::string payload, std::string origin = "orvane://localhost") {
    // Shared with the reply, which may come after this call has given up.
    auto reply = std::make_shared<std::promise<std::string>>();
    auto future = reply->get_future();
    orvane::router::route({std::move(payload), std::move(origin), "main",
                           [reply](std::string text) { reply->set_value(std::move(text)); }},
                          routes, runtime, shell);
    // The limit only guards against hanging. On a timeout the plain text "no reply" comes back,
    // which matches no expected reply because those are objects.
    if (future.wait_for(std::chrono::seconds(180)) != std::future_status::ready) return Json("no reply");
    return Json::parse(future.get());
  }
};

// Repeats the whole text, so the count is in copies and not bytes: 200 times "é" is 400 bytes in
// UTF-8.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Replies come in two shapes: "ok" false with an "error" text, or "ok" true with a "value", which
// may be null.
Json error(std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; }
Json value(Json v) { return Json{{"ok", true}, {"value", std::move(v)}}; }

TEST(Router, AnswersEveryKindOfCall) {
  // All cases run against one harness, in order, and the shell's log is compared once at the end.
  // Adding a case that reaches the shell means adding its line there as well.
  const struct {
    const char* payload;
    Json reply;
  } cases[] = {
      {R"({"name":"secure_get","args":{"key":"k"}})", value(nullptr)},
      {R"({"name":"secure_gets","args":{}})", error("Command secure_gets not found")},
      {R"({"name":"app.version","args":{}})", value("0.2.7")},
      {R"({"name":"window.inner_size"})", value(Json{{"width", 920}, {"height", 700}})},
      {R"({"name":"window.set_size","args":{"width":1}})", error("Command window.set_size not allowed by ACL")},
      // The table is asked before the name is looked up: the shell's own
      // namespaces never answer "not found".
      {R"({"name":"window.set_fullscreen","args":{"fullscreen":true}})",
       error("Command window.set_fullscreen not allowed by ACL")},
      {R"({"name":"window.center","args":{}})", error("Command window.center not allowed by ACL")},
      {R"({"name":"window.start_dragging","args":{}})", error("Command window.start_dragging not allowed by ACL")},
      {R"({"name":"updater.check","args":{}})", error("Updater does not have any endpoints set.")},
      {R"({"name":"updater.download_and_install","args":{}})",
       error("invalid args `rid` for command `updater.download_and_install`: command "
             "updater.download_and_install missing required key rid")},
      {R"({"name":"updater.check","args":{"timeout":"soon"}})",
       error("invalid args `timeout` for command `updater.check`: expected milliseconds")},
      {R"({"name":"process.restart","args":{}})", error("Could not restart the app: No such file or directory")},
      {R"({"name":"dialog.message","args":{"title":"T","message":"m","buttons":["Delete","Cancel"]}})",
       value("Delete")},
      {R"({"name":"dialog.message","args":{"title":"U","message":"m","buttons":["Delete","Cancel"],)"
       R"("defaultButton":"Cancel","cancelButton":"Cancel"}})",
       value("Delete")},
      // A default or cancel button must be one of the buttons; the box is not shown.
      {R"({"name":"dialog.message","args":{"title":"V","message":"m","buttons":["Delete","Cancel"],)"
       R"("cancelButton":"Close"}})",
       error("The dialog has no button \"Close\".")},
      {R"({"name":"dialog.message","args":{"title":"W","message":"m","defaultButton":"Yes"}})",
       error("The dialog has no button \"Yes\".")},
      // Whatever the page sends, it gets a reply.
      {R"(not json)", error("The bridge could not read this call: expected {\"name\": text, \"args\": object}.")},
      {R"([1])", error("The bridge could not read this call: expected {\"name\": text, \"args\": object}.")},
      {R"({"name":5})", error("The bridge could not read this call: expected {\"name\": text, \"args\": object}.")},
  };
  Harness h;
  for (const auto& c : cases) EXPECT_EQ(h.call(c.payload), c.reply) << c.payload;
  // Only the size query, the restart and dialogs T and U got through. Dialogs V and W named a
  // button they do not have, and the refused window operations stopped at the table. T names no
  // default or cancel button, hence "[|]".
  EXPECT_EQ(h.shell.calls, (std::vector<std::string>{"window.inner_size@main", "restart", "dialog T [|]",
                                                     "dialog U [Cancel|Cancel]"}));
}

// The page's window and clipboard requests reach the window shell only in the
// checked shape; anything else is answered with the rule it broke.
TEST(Router, WindowRequestsAreCheckedBeforeTheWindowShellSeesThem) {
  const std::string title_rule = "window.set_title needs a title of 1 to 200 characters without control characters.";
  const std::string menu_rule =
      "menu.popup needs 1 to 32 items, each with an id of 1 to 64 characters and a label of 1 to 100 characters, "
      "without control characters.";
  const auto items = [](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"id", "i" + std::to_string(i)}, {"label", "Item"}});
    return list;
  };
  const struct {
    Json call;
    Json reply;
    const char* reached;  // what the window shell was asked, or null
  } cases[] = {
      {{{"name", "window.set_title"}, {"args", {{"title", "Orvane Business Console — Alpha Holdings"}}}},
       value(nullptr), "title@main Orvane Business Console — Alpha Holdings"},
      // Characters, not bytes: 200 two-byte letters are a title, 201 too many.
      {{{"name", "window.set_title"}, {"args", {{"title", repeat("é", 200)}}}}, value(nullptr), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", repeat("é", 201)}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", ""}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", "two\nlines"}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", "bell\u0007"}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", "next line\u0085"}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", "line\u2028separator"}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", {{"title", 5}}}}, error(title_rule), nullptr},
      {{{"name", "window.set_title"}, {"args", Json::object()}}, error(title_rule), nullptr},
      {{{"name", "menu.popup"},
        {"args", {{"items", {{{"id", "copy-row"}, {"label", "Copy row"}}, {{"id", "copy-code"}, {"label", "Copy code"}}}}}}},
       value("copy-code"), "menu copy-row=Copy row copy-code=Copy code"},
      {{{"name", "menu.popup"}, {"args", {{"items", {{{"id", "a"}, {"label", "_Not a mnemonic"}}}}, {"x", 10.5}, {"y", 20}}}},
       value("a"), "menu a=_Not a mnemonic at 10,20"},
      {{{"name", "menu.popup"}, {"args", {{"items", items(32)}}}}, value("i31"), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", items(33)}}}}, error(menu_rule), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", Json::array()}}}}, error(menu_rule), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", "Copy row"}}}}, error(menu_rule), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", {{{"id", "a"}}}}}}}, error(menu_rule), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", {{{"id", "a"}, {"label", "tab\there"}}}}}}}, error(menu_rule), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", {{{"id", std::string(65, 'x')}, {"label", "L"}}}}}}}, error(menu_rule),
       nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", {{{"id", "a"}, {"label", std::string(101, 'x')}}}}}}}, error(menu_rule),
       nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", {{{"id", "a"}, {"label", "A"}}, {{"id", "a"}, {"label", "B"}}}}}}},
       error("menu.popup needs a different id for each item."), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", items(1)}, {"x", 3}}}},
       error("menu.popup takes x and y together, as numbers of 0 or more."), nullptr},
      {{{"name", "menu.popup"}, {"args", {{"items", items(1)}, {"x", -1}, {"y", 3}}}},
       error("menu.popup takes x and y together, as numbers of 0 or more."), nullptr},
      // A row's cells, tab-separated, as it is; text only, and not without bound.
      {{{"name", "clipboard.write_text"}, {"args", {{"text", "DEL04\tThe Patel Family Super Fund\tDELSF0004"}}}},
       value(nullptr), "clipboard DEL04\tThe Patel Family Super Fund\tDELSF0004"},
      {{{"name", "clipboard.write_text"}, {"args", {{"text", std::string(1 << 20, 'x')}}}}, value(nullptr), nullptr},
      {{{"name", "clipboard.write_text"}, {"args", {{"text", std::string((1 << 20) + 1, 'x')}}}},
       error("clipboard.write_text needs a text of at most 1 MiB."), nullptr},
      {{{"name", "clipboard.write_text"}, {"args", {{"text", 42}}}},
       error("clipboard.write_text needs a text of at most 1 MiB."), nullptr},
      {{{"name", "clipboard.write_text"}, {"args", Json::object()}},
       error("clipboard.write_text needs a text of at most 1 MiB."), nullptr},
  };
  Harness h;
  for (const auto& c : cases) {
    h.shell.calls.clear();
    EXPECT_EQ(h.call(c.call.dump()), c.reply) << c.call.dump();
    if (c.reached) {
      EXPECT_EQ(h.shell.calls, std::vector<std::string>{c.reached}) << c.call.dump();
    } else if (!c.reply.at("ok").get<bool>()) {
      EXPECT_TRUE(h.shell.calls.empty()) << c.call.dump();
    }
  }
}

TEST(Router, PreferencesAreKeptForTheConsole) {
  // The steps build on each other and cannot be reordered: nothing stored, store, read back,
  // forget, nothing stored again. A null value erases the key, whereas leaving the value out is an
  // error. "Sort Order" fails as a key because of its capitals and its space.
  const struct {
    Json call;
    Json reply;
  } steps[] = {
      {{{"name", "app.preference_get"}, {"args", {{"key", "entities.sort"}}}}, value(nullptr)},
      {{{"name", "app.preference_set"}, {"args", {{"key", "entities.sort"}, {"value", "code:ascending"}}}},
       value(nullptr)},
      {{{"name", "app.preference_get"}, {"args", {{"key", "entities.sort"}}}}, value("code:ascending")},
      {{{"name", "app.preference_set"}, {"args", {{"key", "entities.sort"}, {"value", nullptr}}}}, value(nullptr)},
      {{{"name", "app.preference_get"}, {"args", {{"key", "entities.sort"}}}}, value(nullptr)},
      {{{"name", "app.preference_get"}, {"args", Json::object()}}, error("app.preference_get needs a key.")},
      {{{"name", "app.preference_set"}, {"args", {{"key", "entities.sort"}}}},
       error("app.preference_set needs a value: text, or null to forget the key.")},
      {{{"name", "app.preference_set"}, {"args", {{"key", "entities.sort"}, {"value", 3}}}},
       error("app.preference_set needs a value: text, or null to forget the key.")},
      {{{"name", "app.preference_set"}, {"args", {{"key", "Sort Order"}, {"value", "x"}}}},
       error("A preference key is 1 to 64 characters: lower-case letters, digits, '.', '-' or '_'.")},
      {{{"name", "app.preference_set"}, {"args", {{"key", "entities.sort"}, {"value", "a\rb"}}}},
       error("A preference value cannot hold control characters.")},
  };
  // One harness for all steps, so the state carries over from step to step. Its folder is this
  // test's own, which is why the first read finds nothing.
  Harness h;
  for (const auto& step : steps) EXPECT_EQ(h.call(step.call.dump()), step.reply) << step.call.dump();
}

TEST(Router, AppVersionAnswersWhileLaunchesWaitOnASlowBrowser) {
  // Two launches whose opener does not return until the test says so: the
  // version query still answers, before either launch ends.
  Harness h;
  std::promise<void> release;
  auto released = release.get_future().share();
  // Has to be in place before the first launch is routed, as the default harness has no body for
  // this command.
  h.routes.bodies.open_url = [released](const std::string&) -> orvane::Result<Json> {
    released.wait();
    return Json(nullptr);
  };
  std::vector<std::future<std::string>> launches;
  // Two launches match the two workers of the run time. If a waiting launch held a worker, none
  // would be left for the version query.
  for (int i = 0; i < 2; ++i) {
    // Shared with the reply lambda, because the answer arrives after this turn of the loop has
    // ended.
    auto answer = std::make_shared<std::promise<std::string>>();
    launches.push_back(answer->get_future());
    // Routed by hand: call() would wait for an answer that cannot come before the release.
    orvane::router::route({R"({"name":"open_url","args":{"url":"https://a"}})", "orvane://localhost", "main",
                           [answer](std::string text) { answer->set_value(std::move(text)); }},
                          h.routes, h.runtime, h.shell);
  }
  EXPECT_EQ(h.call(R"({"name":"app.version"})"), value("0.2.7"));
  // A wait of zero seconds only looks. Both launches must still be open, which proves that the
  // version was answered ahead of them.
  for (auto& launch : launches) EXPECT_NE(launch.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // Must come before the loop below, whose get() would otherwise block for ever.
  release.set_value();
  for (auto& launch : launches) EXPECT_EQ(Json::parse(launch.get()), value(nullptr));
}

TEST(Router, OtherOriginsGetNoShellOperations) {
  Harness h;
  // The same query succeeds for the console, so the refusal is due to the origin alone.
  EXPECT_EQ(h.call(R"({"name":"app.version"})", "https://example.com"),
            error("Command app.version not allowed by ACL"));
  EXPECT_TRUE(h.shell.calls.empty());
}

// The export writes a file of the user's: the console may ask for it, a page
// from anywhere else may not, and its body never runs for one.
TEST(Router, OnlyTheConsoleMayExport) {
  Harness h;
  std::atomic<int> exports{0};
  h.routes.bodies.export_csv = [&](orvane::commands::ExportArgs args, orvane::commands::Reply reply) {
    ++exports;
    reply(Json("/home/p/" + args.file_name));
  };
  const std::string call = R"({"name":"export_csv","args":{"fileName":"f.csv","contents":"a\r\n"}})";
  EXPECT_EQ(h.call(call, "https://example.com"), error("Command export_csv not allowed by ACL"));
  EXPECT_EQ(h.call(call, "null"), error("Command export_csv not allowed by ACL"));
  EXPECT_EQ(exports.load(), 0);
  EXPECT_EQ(h.call(call), value("/home/p/f.csv"));
  EXPECT_EQ(exports.load(), 1);
  // Its arguments are checked as every command's are.
  EXPECT_EQ(h.call(R"({"name":"export_csv","args":{"fileName":"f.csv"}})"),
            error("invalid args `contents` for command `export_csv`: command export_csv missing required key contents"));
}

TEST(Router, AHugePayloadIsAnsweredNotFatal) {
  Harness h;
  const std::string big(10 * 1024 * 1024, 'x');
  // Ten mebibytes inside a well-formed call are read in full and reach the body, which answers
  // null.
  EXPECT_EQ(h.call(R"({"name":"secure_get","args":{"key":")" + big + R"("}})"), value(nullptr));
  // The same text cut off inside the key string, with no closing quote or braces, so it fails as
  // JSON and gets the usual read error.
  EXPECT_EQ(h.call(R"({"name":"secure_get","args":{"key":")" + big), 
            error("The bridge could not read this call: expected {\"name\": text, \"args\": object}."));
}

// A call nested `depth` levels deep in all: the call object, its arguments,
// then arrays down to the bottom of the "url" member.
std::string nested_call(std::size_t depth) {
  // The call object and its arguments use up two levels, so a depth of 128 means 126 arrays. The
  // depth must be at least 2, because the subtraction is unsigned and would wrap around.
  return R"({"name":"open_url","args":{"url":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
}

TEST(Router, DeepCallsAreAnsweredUnderTheDepthLimit) {
  // Brackets the limit: 128 levels are still read and 129 are not. The 100000 case shows that
  // extreme nesting also ends in an ordinary reply, where unlimited recursion could use up the
  // stack.
  const struct {
    std::size_t depth;
    Json reply;
  } cases[] = {
      // Read, then refused by the command's own argument check.
      {128, error("invalid args `url` for command `open_url`: invalid type: sequence, expected a string")},
      {129, error("The bridge could not read this call: JSON value nested too deeply (more than 128 levels).")},
      {100000, error("The bridge could not read this call: JSON value nested too deeply (more than 128 levels).")},
  };
  Harness h;
  // Answers "opened", so a nested array that slipped past the argument check would show in the
  // reply.
  h.routes.bodies.open_url = [](const std::string&) -> orvane::Result<Json> { return Json("opened"); };
  for (const auto& c : cases) EXPECT_EQ(h.call(nested_call(c.depth)), c.reply) << c.depth;
  // A service operation takes its arguments the same way.
  EXPECT_EQ(h.call(R"({"name":"dialog.message","args":{"title":"T","buttons":["OK"],"x":)" + std::string(126, '[') +
                   std::string(126, ']') + "}}"),
            value("OK"));
}

TEST(Router, RepliesReplaceInvalidUtf8) {
  // The byte ff cannot occur in UTF-8, so it stands for any error text that is not valid. The
  // reply still has to be JSON the page can parse.
  const auto text = orvane::router::reply_text(orvane::fail(std::string("bad \xff byte")));
  // Only the bad byte is replaced, by U+FFFD, and the text on both sides of it stays.
  EXPECT_EQ(Json::parse(text)["error"], "bad \xef\xbf\xbd byte");
}

}  // namespace
