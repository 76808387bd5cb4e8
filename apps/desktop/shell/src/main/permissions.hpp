#pragma once
// The permission table: which of the window shell's own operations a page may
// call. One capability grants the default sets of the core facilities and of
// the dialog, process and update services to the main window, for content
// served from the embedded console only.
#include <string_view>

namespace orvane::permissions {

enum class Access { Allowed, NotAllowed, Unknown };

struct Caller {
  std::string_view window_label;
  std::string_view origin;  // ASCII serialisation of the calling page's origin
};

// NotAllowed also for a name in one of the shell's namespaces ("window.",
// "app.", "dialog.", "process.", "updater." ...) that the shell does not offer:
// the table is asked before anything looks the name up. The table also holds
// the commands only the console may call (`export_csv`: Allowed for it,
// NotAllowed for anyone else). Unknown: the name is outside those namespaces
// and not such a command (it may be another command).
Access decide(std::string_view operation, const Caller& caller);

}  // namespace orvane::permissions
