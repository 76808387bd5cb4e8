// The desktop application's entry point: logging, the one-instance check, the
// window shell with its services, the start-up hook, the command dispatcher,
// the application context and the event loop, in that order; then the quit
// path (main/quit.hpp).
#include <pthread.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <orvane/log.hpp>
#include <orvane/runtime.hpp>

#include "app/app_config.hpp"
#include "bridge/outbound_link.hpp"
#include "bridge/return_listener.hpp"
#include "bridge/sign_in.hpp"
#include "files/csv_export.hpp"
#include "main/bridge_script.hpp"
#include "main/commands.hpp"
#include "main/context.hpp"
#include "main/events.hpp"
#include "main/quit.hpp"
#include "main/router.hpp"
#include "main/services.hpp"
#include "platform/credential_store.hpp"
#include "platform/installer.hpp"
#include "platform/network_monitor.hpp"
#include "platform/save_dialog.hpp"
#include "platform/window_shell.hpp"
#include "storage/secure_storage.hpp"
#include "update/client.hpp"
#include "update/targets.hpp"

namespace {

using namespace orvane;

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The command routes with the storage lane; set once, on the main thread.
router::Routes* g_routes = nullptr;

// A failure the process cannot go on from: 101 is the shell's status for those.
[[noreturn]] void fatal(std::string message) {
  quit::end_process({101, false, std::move(message)}, g_routes ? &g_routes->storage : nullptr);
}

template <class T>
Result<commands::Json> to_json(const Result<T>& outcome) {
  if (!outcome) return fail(outcome.error());
  if constexpr (std::is_same_v<T, std::monostate>) return commands::Json(nullptr);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return *outcome ? commands::Json(**outcome) : commands::Json(nullptr);
  else return commands::Json(*outcome);
}

commands::Bodies command_bodies(Runtime& runtime) {
  commands::Bodies bodies;
  // The sign-ins under way, which the console may end.
  static bridge::SignInWaits sign_in_waits;
  bodies.login_with_clerk_browser = [&runtime](commands::SignInArgs args, commands::Reply reply) {
    bridge::login_with_clerk_browser(
        {std::move(args.sign_in_url), args.redirect_port, std::move(args.expected_state)}, runtime,
        [reply = std::move(reply)](Result<bridge::TokenCallbackResult> outcome) {
          if (!outcome) return reply(fail(outcome.error()));
          reply(commands::Json{{"code", outcome->code}});
        },
        {.waits = &sign_in_waits});
  };
  bodies.cancel_sign_in = [] {
    sign_in_waits.cancel_all();
    return Result<commands::Json>(commands::Json(nullptr));
  };
  // The credential store backends hold no state: one per call.
  bodies.secure_get = [](const std::string& key) {
    return to_json(storage::secure_get(*platform::make_credential_store(), key));
  };
  bodies.secure_set = [](const std::string& key, const std::string& value) {
    return to_json(storage::secure_set(*platform::make_credential_store(), key, value));
  };
  bodies.secure_delete = [](const std::string& key) {
    return to_json(storage::secure_delete(*platform::make_credential_store(), key));
  };
  // The console's access-request line may open a mail link to the support address.
  bodies.open_url = [](const std::string& url) { return to_json(bridge::open_url(url, config::kSupportEmail)); };
  bodies.export_csv = [&runtime](commands::ExportArgs args, commands::Reply reply) {
    files::export_csv({std::move(args.file_name), std::move(args.contents)}, platform::desktop_save_dialog(), runtime,
                      std::move(reply));
  };
  return bodies;
}

// The update client's configuration: the feed endpoint and the signing key of
// the build settings. The local profile's feed is the local service over http.
update::UpdateSettings update_settings() {
  update::UpdateSettings settings;
  settings.endpoint = config::kUpdateEndpoint;
  settings.public_key = config::kUpdatePublicKey;
  settings.current_version = config::kVersion;
  settings.allow_loopback_http = config::kProfile == "local";
  settings.targets.assign(update::kTargetKeys.begin(), update::kTargetKeys.end());
  return settings;
}

// Builds the context on a thread with an 8 MiB stack, as deep JSON and table
// work at start-up needs more than a default secondary stack.
std::optional<Result<context::AppContext>> build_context_on_large_stack() {
  struct Job {
    std::optional<Result<context::AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = context::build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (created != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  // 1-2. The log subscriber, from ORVANE_LOG or the default filter.
  const std::string filter_text =
      log::filter_text_from_env(config::kLogFilterVariable.data(), config::kDefaultLogFilter);
  std::vector<std::string> skipped;
  log::Filter filter = log::Filter::parse(filter_text, &skipped);
  for (const std::string& directive : skipped) {
    std::cerr << "ignoring invalid log directive `" << directive << "` in " << config::kLogFilterVariable
              << std::endl;
  }
  if (!log::install_global({std::move(filter), log::ansi_from_env()})) fatal("Unable to install global subscriber");
  platform::route_toolkit_logs();

  // One instance per desktop session: a second start brings the first one's
  // window to the front and ends here, before anything else starts.
  auto instance = platform::open_window_shell(config::kBundleIdentifier, config::kProductName);
  if (!instance) fatal("error while running desktop app: " + instance.error());
  if (*instance == platform::Instance::HandedOver) quit::end_process({0, false, {}}, nullptr);

  // The program takes no arguments; a test build lets WebKitWebDriver start it
  // with --automation.
  bool automation = false;
  if constexpr (config::kAutomationBuild) {
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
  }

  // 3-6. The builder: services (dialogs, process, updates), the start-up hook
  // and the command dispatcher. The run time and the routes live until the
  // process ends: no destructor runs while their threads do.
  static Runtime* runtime = nullptr;
  try {
    runtime = new Runtime();
    g_routes = new router::Routes();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }
  router::Routes& routes = *g_routes;
  platform::ShellSetup setup;
  // The running executable, found now: an installed update replaces the file
  // behind it, and a restart starts the new one from the same path.
  setup.executable = platform::running_executable();
  setup.argv.assign(argv, argv + argc);
  static const auto installer = platform::make_installer({setup.executable});
  static update::UpdateClient updates(update_settings(), *installer);
  runtime->spawn_blocking([] { installer->clean_leftovers(); });
  routes.services.push_back(services::dialog_service());
  routes.services.push_back(services::process_service());
  routes.services.push_back(services::update_service(updates, *runtime));
  // The window's place and the console's preferences, kept between runs.
  static platform::StateFile state(platform::StateFile::default_path());
  setup.state = &state;
  routes.services.push_back(services::core_service(&updates, &state));
  static events::Hub events;
  routes.services.push_back(events::event_service(events));
  setup.on_page_load = [] { events.clear(); };
  // Closing asks the page first, when it listens: it may hold unsaved edits.
  setup.on_close_request = [] {
    return events.emit("close-requested", nullptr, platform::shell_services()) > 0;
  };
  setup.on_color_scheme = [](bool dark) {
    events.emit("color-scheme-changed", {{"dark", dark}}, platform::shell_services());
  };
  setup.setup = [](platform::AppHandlePtr app) {
    if (auto started = bridge::spawn_return_listener(std::move(app)); !started) fatal(started.error());
    // The network coming back tells the console to try the service again at once.
    static const auto network = platform::watch_network(
        [](bool available) { events.emit("network-changed", {{"available", available}}, platform::shell_services()); });
  };
  routes.bodies = command_bodies(*runtime);
  setup.on_message = [](platform::BridgeMessage message) {
    router::route(std::move(message), *g_routes, *runtime, platform::shell_services());
  };

  // 7. The application context, on its own thread.
  auto built = build_context_on_large_stack();
  if (!built) fatal("unable to create thread with 8MiB stack");
  if (!*built) fatal("error: the generated application context failed during creation: " + built->error());
  static context::AppContext app = std::move(**built);

  // 8. The event loop.
  setup.window = app.main_window;
  setup.scheme = config::kAssetScheme;
  setup.start_url = app.start_url;
  setup.allowed_origin = app.allowed_origin;
  setup.injected_script = bridge_script::kSource;
  setup.automation = automation;
  setup.serve = [](std::string_view path) { return context::serve_asset(app.assets, path); };
  auto ran = platform::run_window_shell(std::move(setup));
  if (!ran) fatal("error while running desktop app: " + ran.error());

  // The window is gone; the listener and blocking threads end with the process.
  quit::end_process({ran->status, ran->restart, {}}, &routes.storage);
}
