// GTK: GtkFileChooserNative, shown without a nested loop (its "response"
// signal answers), so the event loop keeps serving the window and the bridge
// while the dialog is open. Inside a sandbox, or with GTK_USE_PORTAL=1, GTK
// hands it to the desktop portal's file chooser; elsewhere it is GTK's own.
#include <glib/gstdio.h>

#include <orvane/log.hpp>

#include "platform/save_dialog.hpp"
#include "platform/window_shell_gtk.hpp"

namespace orvane::platform {
namespace {

struct OpenDialog {
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(SaveChoice)> done;
};

// The user's documents folder where the desktop names one that exists, else the home folder.
std::string starting_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data);

class GtkSaveDialog final : public SaveDialog {
 public:
  void choose(SaveRequest request, std::function<void(SaveChoice)> done) override {
    gtk::post_to_loop([this, request = std::move(request), done = std::move(done)]() mutable {
      if (open_) return done(fail("a save dialog is already open."));
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          request.title.c_str(), gtk::main_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
      GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
      gtk_file_chooser_set_local_only(files, TRUE);
      gtk_file_chooser_set_current_folder(files, starting_folder().c_str());
      gtk_file_chooser_set_current_name(files, request.suggested_name.c_str());
      GtkFileFilter* kind = gtk_file_filter_new();
      gtk_file_filter_set_name(kind, request.filter_name.c_str());
      gtk_file_filter_add_pattern(kind, request.filter_pattern.c_str());
      gtk_file_chooser_add_filter(files, kind);  // takes the filter
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(files, all);
      gtk_file_chooser_set_filter(files, kind);

      open_ = new OpenDialog{chooser, std::move(done)};
      g_signal_connect(chooser, "response", G_CALLBACK(on_response), this);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }

  // On the loop: the dialog has answered.
  void answered(gint response) {
    OpenDialog* open = std::exchange(open_, nullptr);
    if (!open) return;
    SaveChoice choice = std::nullopt;
    if (response == GTK_RESPONSE_ACCEPT) {
      g_autofree char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(open->chooser));
      if (path) choice = std::string(path);
      else choice = fail("the place chosen is not a file on this computer.");
    }
    log::event(log::Level::Debug, "orvane_desktop", "save dialog answered",
               {{"saved", response == GTK_RESPONSE_ACCEPT ? "yes" : "no"}});
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->chooser));
    g_object_unref(open->chooser);
    auto done = std::move(open->done);
    delete open;
    done(std::move(choice));
  }

 private:
  OpenDialog* open_ = nullptr;  // touched on the loop only
};

void on_response(GtkNativeDialog*, gint response, gpointer data) { static_cast<GtkSaveDialog*>(data)->answered(response); }

}  // namespace

SaveDialog& desktop_save_dialog() {
  static GtkSaveDialog dialog;
  return dialog;
}

}  // namespace orvane::platform
