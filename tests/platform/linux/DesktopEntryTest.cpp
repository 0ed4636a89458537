/*
 * Tests DesktopEntry, which renders a freedesktop .desktop file for an app with a URL scheme,
 * against both its own checks and GLib's real launcher. validate() rejects each unusable field
 * with InvalidArgument, and text() then throws rather than produce text. execArgument() quotes
 * values by the Exec rules. writeInto() leaves a file behind only when the entry can be launched.
 * goodEntry gives a valid baseline that each case alters in one field.
 */
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/linux/DesktopEntry.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The default program /bin/sh is an absolute path, so the baseline validates; the launch test
// passes its own script instead.
DesktopEntry goodEntry(const fs::path& program = "/bin/sh") {
  DesktopEntry entry;
  entry.desktopId = "com.example.sales.desktop";
  entry.name = "Sales";
  entry.program = program;
  entry.appFolder = "/home/user/apps/sales";
  entry.icon = "/home/user/apps/sales/icon.png";
  entry.urlScheme = "salesapp";
  return entry;
}

TEST(DesktopEntryTest, EveryFieldIsCheckedBeforeAnyTextIsMade) {
  EXPECT_TRUE(goodEntry().validate().isOk()) << goodEntry().validate().message();
  struct Case {
    const char* name;
    std::function<void(DesktopEntry&)> change;
    const char* problem;
  };
  const Case cases[] = {
      {"id with a slash", [](DesktopEntry& e) { e.desktopId = "../evil.desktop"; }, "no desktop entry id"},
      {"id without suffix", [](DesktopEntry& e) { e.desktopId = "com.example.sales"; },
       "no desktop entry id"},
      {"empty name", [](DesktopEntry& e) { e.name.clear(); }, "needs a name"},
      {"line break in the name", [](DesktopEntry& e) { e.name = "Sales\nExec=x"; },
       "name cannot hold a control"},
      {"escape in the name", [](DesktopEntry& e) { e.name = "Sales\x1b[2J"; }, "name cannot hold a control"},
      {"relative program", [](DesktopEntry& e) { e.program = "tidewell-shell"; },
       "the program as an absolute"},
      {"percent in the program", [](DesktopEntry& e) { e.program = "/opt/100%/tidewell-shell"; },
       "program whose path holds \"%\""},
      {"line break in the folder", [](DesktopEntry& e) { e.appFolder = "/apps/a\nExec=x"; },
       "the app folder with a control character"},
      {"relative icon", [](DesktopEntry& e) { e.icon = "icon.png"; }, "the icon as an absolute path"},
      {"tab in the icon", [](DesktopEntry& e) { e.icon = "/apps/icon\t.png"; },
       "the icon with a control character"},
      {"line break in the scheme", [](DesktopEntry& e) { e.urlScheme = "x;\nExec=touch /tmp/owned"; },
       "scheme must be a URL scheme"},
  };
  // Each case starts from the valid entry and changes one field, so the reported problem can only
  // come from that field.
  for (const Case& c : cases) {
    DesktopEntry entry = goodEntry();
    c.change(entry);
    const Status status = entry.validate();
    EXPECT_EQ(status.code(), Status::Code::InvalidArgument) << c.name;
    EXPECT_NE(status.message().find(c.problem), std::string::npos) << c.name << ": " << status.message();
    // The cast discards the result; for any entry that fails validation, text() must throw
    // std::invalid_argument instead of returning text.
    EXPECT_THROW((void)entry.text(), std::invalid_argument) << c.name;
  }
}

TEST(DesktopEntryTest, ExecArgumentsAreQuotedWhereTheSpecificationSaysAndOnlyThere) {
  // Quotes are added only when a reserved character appears, as in "/my apps/sales". Inside the
  // quotes, $, backtick, double quote and backslash get a backslash, which the file's string
  // escaping doubles again, so $ is written as \\$. A % is doubled everywhere because it starts
  // field codes such as %u.
  const std::pair<std::string, std::string> cases[] = {
      {"/apps/sales", "/apps/sales"},        {"/my apps/sales", R"("/my apps/sales")"},
      {"/apps/a;b", R"("/apps/a;b")"},       {"/apps/it's", R"("/apps/it's")"},
      {"/apps/$HOME", R"("/apps/\\$HOME")"}, {"/apps/`id`", R"("/apps/\\`id\\`")"},
      {"/apps/\"q\"", R"("/apps/\\"q\\"")"}, {"/apps/a\\b", R"("/apps/a\\\\b")"},
      {"/apps/100%", "/apps/100%%"},         {"/apps/%u", "/apps/%%u"},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(DesktopEntry::execArgument(argument), quoted) << argument;
  }
}

// What the desktop does with the entry: GLib's own launcher starts the program with the app folder
// and the link as its arguments, however the paths are spelled.
TEST(DesktopEntryTest, TheDesktopStartsTheProgramWithTheAppFolderAndTheLinkAsWritten) {
  TempDir dir;
  // The program's folder holds $, backticks, quotes and a backslash, so the launch works only if
  // every level of Exec escaping is right.
  const fs::path program = dir.path() / "bin $x `y` \"q\" \\z" / "record-arguments";
  const fs::path arguments = dir.path() / "arguments.txt";
  fs::create_directories(program.parent_path());
  // The script prints each argument on its own line to a temporary file and then renames it, so
  // the wait below never reads a half-written record.
  ASSERT_TRUE(writeFileAtomically(program,
                                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD.tmp\"\n"
                                  "mv \"$RECORD.tmp\" \"$RECORD\"\n")
                  .isOk());
  ::chmod(program.c_str(), 0755);

  DesktopEntry entry = goodEntry(program);
  entry.name = " Sales \\ Orders ";
  entry.appFolder = dir.path() / "my apps $HOME 100% \"q\" `b` \\x;";
  // writeInto returns the full path, named after desktopId, and GLib then reads that file as a
  // desktop would.
  const fs::path written = entry.writeInto(dir.path() / "applications");
  EXPECT_EQ(written, dir.path() / "applications" / "com.example.sales.desktop");

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(written.c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), " Sales \\ Orders ");
  GAppLaunchContext* context = g_app_launch_context_new();
  // RECORD reaches the script through the launch context's environment and tells it where to
  // write.
  g_app_launch_context_setenv(context, "RECORD", arguments.c_str());
  // The link holds a space, & and %20, and must arrive unchanged as the argument after the app
  // folder.
  GList* uris = g_list_append(nullptr, const_cast<char*>("salesapp://Sales/a b.html?x=1&y=%20"));
  GError* error = nullptr;
  EXPECT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), uris, context, &error))
      << (error ? error->message : "");
  g_clear_error(&error);
  g_list_free(uris);
  g_object_unref(context);
  g_object_unref(info);

  // The launch is asynchronous, so this polls for up to 30 seconds; if nothing appears, the
  // comparison shows "(not started)".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(arguments) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(readWholeFile(arguments).value_or("(not started)"),
            entry.appFolder.string() + "\nsalesapp://Sales/a b.html?x=1&y=%20\n");
}

TEST(DesktopEntryTest, NothingIsWrittenUnlessTheDesktopCanStartTheEntry) {
  TempDir dir;
  const fs::path folder = dir.path() / "applications";
  const DesktopEntry entries[] = {
      goodEntry("/opt/100%/tidewell-shell"),  // desktops look for the program before reading "%%"
      goodEntry(dir.path() / "no-such-program"),
      [] {
        DesktopEntry entry = goodEntry();
        entry.urlScheme = "x;\nExec=touch /tmp/owned";
        return entry;
      }(),
  };
  // Each entry fails at a different point: a % in the program path, a program that does not exist,
  // and a scheme with a line break. Each must throw and leave no file named after its desktopId.
  for (const DesktopEntry& entry : entries) {
    EXPECT_THROW(entry.writeInto(folder), std::runtime_error) << entry.program;
    EXPECT_FALSE(fs::exists(folder / entry.desktopId)) << entry.program;
  }
}

}  // namespace
}  // namespace tw
