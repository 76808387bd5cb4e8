#pragma once
// The `export_csv` command: the desktop's save dialog asks where, then the
// text the console made is written there whole (a temporary file in the
// chosen folder, renamed over the target). The page never names a path: the
// only file it can write is the one the user picked.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>
#include <orvane/result.hpp>
#include <orvane/runtime.hpp>

#include "platform/save_dialog.hpp"

namespace orvane::files {

struct CsvExport {
  std::string file_name;  // offered in the dialog
  std::string contents;   // written as it is (UTF-8)
};

// "Could not save the file: " and what went wrong.
std::string save_failure(const std::string& reason);

// Shows the dialog (on the event loop, through `dialog`), then writes on the
// run time's blocking pool. Answers the path written, null when the user
// cancelled (nothing is written), or save_failure with the reason.
void export_csv(CsvExport request, platform::SaveDialog& dialog, Runtime& runtime,
                std::function<void(Result<nlohmann::json>)> reply);

}  // namespace orvane::files
