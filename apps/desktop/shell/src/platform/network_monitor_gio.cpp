// Linux and other freedesktop systems: GIO's default network monitor (over
// NetworkManager, or the kernel's routing table without it). Its signal comes
// on the thread-default main context of the thread that first asked for it,
// which is the event loop's; it may come again with nothing changed, so only
// a change of availability is passed on.
#include <gio/gio.h>

#include "platform/network_monitor.hpp"

namespace orvane::platform {
namespace {

class GioNetworkWatch final : public NetworkWatch {
 public:
  GioNetworkWatch(GNetworkMonitor* monitor, std::function<void(bool)> changed)
      : monitor_(G_NETWORK_MONITOR(g_object_ref(monitor))),
        changed_(std::move(changed)),
        available_(g_network_monitor_get_network_available(monitor_) != FALSE) {
    handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(&GioNetworkWatch::on_changed), this);
  }
  ~GioNetworkWatch() override {
    g_signal_handler_disconnect(monitor_, handler_);
    g_object_unref(monitor_);
  }
  GioNetworkWatch(const GioNetworkWatch&) = delete;
  GioNetworkWatch& operator=(const GioNetworkWatch&) = delete;

 private:
  static void on_changed(GNetworkMonitor*, gboolean available, gpointer data) {
    auto* self = static_cast<GioNetworkWatch*>(data);
    const bool now = available != FALSE;
    if (now == self->available_) return;
    self->available_ = now;
    self->changed_(now);
  }

  GNetworkMonitor* monitor_;
  std::function<void(bool)> changed_;
  bool available_;
  gulong handler_ = 0;
};

}  // namespace

std::unique_ptr<NetworkWatch> watch_network(std::function<void(bool available)> changed) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor) return nullptr;
  return std::make_unique<GioNetworkWatch>(monitor, std::move(changed));
}

}  // namespace orvane::platform
