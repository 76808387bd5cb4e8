#pragma once
// The desktop's own dialog for choosing where to save a file. One backend
// file per platform implements `desktop_save_dialog`: GTK's native file
// chooser on Linux (save_dialog_gtk.cpp), which is the desktop portal's
// dialog where a portal serves one; NSSavePanel on macOS (save_dialog_macos.md).
#include <functional>
#include <optional>
#include <string>

#include <orvane/result.hpp>

namespace orvane::platform {

struct SaveRequest {
  std::string title;           // the dialog's title, e.g. "Export CSV"
  std::string suggested_name;  // the file name it offers
  std::string filter_name;     // the kind of file it lists, e.g. "CSV files"
  std::string filter_pattern;  // and its names, e.g. "*.csv"
};

// The path the user chose, or nothing when they cancelled; or why no dialog
// could be shown.
using SaveChoice = Result<std::optional<std::string>>;

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Shows the dialog over the main window, modal to it, in the user's
  // documents folder (else the home folder), asking before a file is
  // replaced. Callable from any thread: the dialog runs on the event loop,
  // which goes on serving the window meanwhile, and `done` is called there,
  // once. One dialog at a time: while one is open, another request fails.
  virtual void choose(SaveRequest request, std::function<void(SaveChoice)> done) = 0;
};

// The platform's save dialog; lives as long as the process.
SaveDialog& desktop_save_dialog();

}  // namespace orvane::platform
