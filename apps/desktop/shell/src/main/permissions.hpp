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

// Unknown: the name is not one of the shell's operations (it may be a command).
Access decide(std::string_view operation, const Caller& caller);

}  // namespace orvane::permissions
