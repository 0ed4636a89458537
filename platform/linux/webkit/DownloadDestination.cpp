/*
 * Picks the file a download is written to. Without asking, it reserves an unused name in the
 * download folder through DownloadFileName::reserve and calls the completion before returning.
 * When asking, it shows a modal save dialog and calls the completion later, from the dialog's
 * response handler. The completion travels to that handler in a heap PendingDialog, which the
 * handler takes over and frees.
 */
#include "platform/linux/webkit/DownloadDestination.h"

#include <memory>
#include <optional>

#include "platform/container/DownloadFileName.h"

namespace tw {

namespace {

// Carries the dialog and its completion from askUser to the response handler, which owns and
// deletes it.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  DownloadDestination::Completion completion;
};

}  // namespace

DownloadDestination::DownloadDestination(bool ask, GtkWidget* anchor) : ask_(ask), anchor_(anchor) {}

std::filesystem::path DownloadDestination::downloadFolder() {
  // A null or empty XDG answer falls back to the home folder; with no XDG download folder set and
  // home /home/ann, this gives /home/ann/Downloads.
  if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder && *folder) {
    return folder;
  }
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

void DownloadDestination::choose(const std::string& name, Completion completion) const {
  if (ask_) {
    askUser(name, std::move(completion));
    return;
  }
  // A failed reservation hands its status to the completion unchanged, and nothing else runs.
  auto reserved = DownloadFileName::reserve(downloadFolder(), name);
  if (!reserved.isOk()) {
    completion(reserved.status());
    return;
  }
  // reserved is true because reserve made the file; the header's rule removes it again if the
  // download fails.
  completion(Chosen{std::move(reserved).value(), true});
}

void DownloadDestination::askUser(const std::string& name, Completion completion) const {
  // GtkFileChooserNative: the desktop's own dialog through its portal when there is one, GTK's
  // otherwise. (GtkFileDialog, its successor, needs GTK 4.10.)
  GtkRoot* root = anchor_ ? gtk_widget_get_root(anchor_) : nullptr;
  // Only a GtkWindow root becomes the parent; with no anchor, or another kind of root, the dialog
  // has no parent.
  GtkWindow* parent = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  const std::filesystem::path folder = downloadFolder();
  std::error_code error;
  // Any failure lands in error instead of throwing, and the chooser is pointed at the folder
  // regardless.
  std::filesystem::create_directories(folder, error);
  GFile* start = g_file_new_for_path(folder.c_str());
  gtk_file_chooser_set_current_folder(chooser, start, nullptr);
  g_object_unref(start);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // From here the response handler owns pending; askUser never touches it again.
  auto* pending = new PendingDialog{dialog, std::move(completion)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* answered, int response, gpointer data) {
                     // Frees pending when the handler returns, after the completion has run.
                     std::unique_ptr<PendingDialog> done(static_cast<PendingDialog*>(data));
                     std::optional<std::filesystem::path> path;
                     G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(answered))) {
                         if (char* local = g_file_get_path(file)) {
                           path = local;
                           g_free(local);
                         }
                         g_object_unref(file);
                       }
                     }
                     G_GNUC_END_IGNORE_DEPRECATIONS
                     g_signal_handlers_disconnect_by_data(answered, data);
                     gtk_native_dialog_destroy(answered);
                     // Drops the reference that gtk_file_chooser_native_new returned.
                     g_object_unref(done->dialog);
                     if (path) {
                       // reserved is false: this code did not create the picked file, so a failed
                       // download must not remove it.
                       done->completion(Chosen{*path, false});
                     } else {
                       done->completion(Status::notFound("the user cancelled the download"));
                     }
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tw
