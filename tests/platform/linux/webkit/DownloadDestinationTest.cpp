/*
 * Tests DownloadDestination in two modes. Without asking, choose reserves a fresh name in the
 * user's download folder and numbers duplicates. With asking, it shows a GTK save dialog opened on
 * that folder with the suggested name, and reports the user's pick, or NotFound on cancel. SetUp
 * writes a user-dirs file in a temporary folder and points XDG_CONFIG_HOME there, so the download
 * folder lies inside the test's own directory.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/webkit/DownloadDestination.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

class DownloadDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gtk_init();
    // The user's download folder as xdg-user-dirs names it; GLib reads it again.
    folder.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
    setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    // GLib caches the special folders, so without a reload the new XDG_CONFIG_HOME would not be
    // seen.
    g_reload_user_special_dirs_cache();
  }

  std::filesystem::path downloads() const { return folder.path() / "My Downloads"; }

  // The save dialog once it shows; null when none showed in time.
  static GtkFileChooser* shownDialog() {
    // The 30-second deadline makes a dialog that never shows fail the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      GListModel* windows = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
        // get_item hands out a new reference, and it is released at once so the loop keeps no
        // extra count on the window.
        g_object_unref(window);
        if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
          return GTK_FILE_CHOOSER(window);
        }
      }
      // A non-blocking turn, so the deadline is checked again even when no events are pending.
      g_main_context_iteration(nullptr, FALSE);
    }
    return nullptr;
  }

  // Runs the loop until the completion came; the outcome.
  static std::optional<Result<DownloadDestination::Chosen>> waitFor(
      std::optional<Result<DownloadDestination::Chosen>>& outcome) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!outcome && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return outcome;
  }

  TempDir folder;
};

TEST_F(DownloadDestinationTest, WithoutAskingANewFileIsMadeInTheUsersDownloadFolder) {
  EXPECT_EQ(DownloadDestination::downloadFolder(), downloads());
  DownloadDestination destination(false, nullptr);
  std::vector<std::filesystem::path> chosen;
  // Asking twice for the same name gives the second call "report (1).csv", because the first name
  // is already reserved. The check right after the loop expects each callback to have run before
  // choose returned.
  for (int i = 0; i < 2; ++i) {
    destination.choose("report.csv", [&](Result<DownloadDestination::Chosen> place) {
      ASSERT_TRUE(place.isOk()) << place.status().message();
      EXPECT_TRUE(place->reserved);
      chosen.push_back(place->path);
    });
  }
  EXPECT_EQ(chosen,
            (std::vector<std::filesystem::path>{downloads() / "report.csv", downloads() / "report (1).csv"}));
}

TEST_F(DownloadDestinationTest, AskingShowsTheSaveDialogInTheDownloadFolderWithTheName) {
  DownloadDestination destination(true, nullptr);
  struct Case {
    int response;
    bool accepted;
  };
  // The accepted case and the cancelled case share one destination, so the second dialog comes
  // from the same object as the first.
  for (const Case c : {Case{GTK_RESPONSE_ACCEPT, true}, Case{GTK_RESPONSE_CANCEL, false}}) {
    std::optional<Result<DownloadDestination::Chosen>> outcome;
    destination.choose("statement.pdf",
                       [&](Result<DownloadDestination::Chosen> place) { outcome = std::move(place); });
    GtkFileChooser* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    char* name = gtk_file_chooser_get_current_name(dialog);
    EXPECT_STREQ(name, "statement.pdf");
    g_free(name);
    // The dialog loads its folder in the background.
    GFile* shown = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The folder stays null until the background load ends, so it is polled under the same
    // deadline.
    while (!(shown = gtk_file_chooser_get_current_folder(dialog)) &&
           std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_NE(shown, nullptr);
    char* path = g_file_get_path(shown);
    EXPECT_EQ(std::filesystem::path(path), downloads());
    g_free(path);
    g_object_unref(shown);
    if (c.accepted) {
      // The user picks another folder and name.
      GFile* picked = g_file_new_for_path(folder.path().c_str());
      gtk_file_chooser_set_current_folder(dialog, picked, nullptr);
      g_object_unref(picked);
      gtk_file_chooser_set_current_name(dialog, "elsewhere.pdf");
    }
    // Answers the dialog as if its accept or cancel button had been pressed.
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    auto answered = waitFor(outcome);
    ASSERT_TRUE(answered);
    if (c.accepted) {
      ASSERT_TRUE(answered->isOk());
      EXPECT_EQ(answered->value().path, folder.path() / "elsewhere.pdf");
      EXPECT_FALSE(answered->value().reserved) << "the user's choice is no name held by the shell";
    } else {
      // A cancelled dialog is reported as a NotFound status, not as a value.
      EXPECT_EQ(answered->status().code(), Status::Code::NotFound);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(downloads())) << "asking makes no file itself";
}

}  // namespace
}  // namespace tw
