// Linux and other freedesktop systems. GIO hands the URL to the default
// handler for its scheme: through the desktop portal inside a sandbox,
// otherwise to the application that the freedesktop MIME associations
// (mimeapps.list) name for x-scheme-handler/<scheme>. It starts that
// application and returns; it never waits for it to end.
//
// Only when GIO knows no handler at all is xdg-open asked: it has ways of its
// own (the desktop environment's opener, $BROWSER, well-known browsers on the
// search path). xdg-open may run the browser itself and live as long as the
// browser does, so it is waited for only briefly: long enough to hear that it
// found nothing, never as long as a browser runs. A thread of its own reaps it
// whenever it ends.
//
// Both ways start the program through GLib's spawn, which closes every
// descriptor but standard input, output and error in the child.
#include <gio/gio.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/browser_launcher.hpp"

namespace orvane::platform {
namespace {

// xdg-open that has no way to open a URL gives up within a few hundred
// milliseconds; one still running after this is running the browser.
constexpr auto kOpenerVerdictWindow = std::chrono::milliseconds(1000);
constexpr auto kOpenerPoll = std::chrono::milliseconds(20);

bool gio_knows_a_handler(const std::string& url) {
  g_autofree char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme(scheme);
  return handler != nullptr;
}

Handoff verdict_of(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Handoff::Launched : Handoff::NoHandler;
}

// Waits for `pid` on a thread of its own, however long it runs. Should no
// thread be had, the opener stays a zombie of this process until it ends.
void reap_later(GPid pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

Result<Handoff> run_xdg_open(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  GPid pid = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                     nullptr, &pid, &error)) {
    return fail(error->message);
  }
  const auto give_up_at = std::chrono::steady_clock::now() + kOpenerVerdictWindow;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return verdict_of(status);
    // Reaped by the system (SIGCHLD ignored): its status is lost; it did start.
    if (ended < 0 && errno != EINTR) return Handoff::Launched;
    if (std::chrono::steady_clock::now() >= give_up_at) break;
    std::this_thread::sleep_for(kOpenerPoll);
  }
  reap_later(pid);
  return Handoff::Launched;
}

}  // namespace

Result<Handoff> launch_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return Handoff::Launched;
  // A handler that exists but cannot be started is this launch's failure;
  // only a missing one sends the URL on to xdg-open.
  if (gio_knows_a_handler(url)) return fail(error ? error->message : "the default handler could not be started");
  return run_xdg_open(url);
}

}  // namespace orvane::platform
