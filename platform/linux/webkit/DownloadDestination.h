#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/Status.h"

namespace tw {

// Where a download is saved: a new file in the user's download folder under a name no other file
// has (DownloadFileName::reserve), or, when the app asks for it, the place the user picks in GTK's
// save dialog (which itself asks before replacing a file). Main thread.
class DownloadDestination {
 public:
  struct Chosen {
    std::filesystem::path path;
    // An empty file was made to hold the name: it is removed again when the download fails.
    bool reserved = false;
  };
  // NotFound when the user cancelled the dialog, IOError when no file could be made.
  using Completion = std::function<void(Result<Chosen> chosen)>;

  // ask: show the save dialog, over the window that holds anchor.
  DownloadDestination(bool ask, GtkWidget* anchor);

  // name: a safe file name (DownloadFileName::safeName). completion runs once, on the main thread,
  // at once or when the dialog is answered.
  void choose(const std::string& name, Completion completion) const;

  // The user's download folder: XDG's (g_get_user_special_dir), else ~/Downloads.
  static std::filesystem::path downloadFolder();

 private:
  void askUser(const std::string& name, Completion completion) const;

  bool ask_;
  GtkWidget* anchor_;
};

}  // namespace tw
