// tidewell-package deb: the demo app becomes a Debian package that dpkg-deb reads back with the
// files, fields, modes and owners a Debian package needs; what cannot be packaged is
// refused with its reason, and nothing is written then.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apps/package/DebianControl.h"
#include "apps/package/HicolorIcon.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Subprocess.h"
#include "platform/image/PngEncoder.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "com.tidewell.demo";
constexpr const char* kPackageFile = "com.tidewell.demo_1.0.0_all.deb";

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Runs a command and waits for it; if it cannot be started at all, an outcome with exit status -1
// carrying the status message is returned, so each test's assertion on the exit status reports the
// failure instead of dereferencing a failed Result.
SubprocessOutcome run(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& env = {}) {
  Result<SubprocessOutcome> outcome = runSubprocess(arguments, env);
  if (!outcome.isOk()) return {-1, "", outcome.status().message()};
  return *outcome;
}

// Encodes a blank RGBA bitmap of the given size; if encoding fails the result is an empty string,
// so that case sees a file that is no PNG at all.
std::string pngOf(uint32_t width, uint32_t height) {
  const auto bytes = encodePng(Bitmap::blank(width, height, PixelFormat::RGBA8));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Every regular file below folder, by path relative to it, with its content.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      // Keys use generic_string, with '/' separators, so two trees compare equal as maps; an
      // unreadable file counts as empty content.
      files[fs::relative(item.path(), folder).generic_string()] = readWholeFile(item.path()).value_or("");
    }
  }
  return files;
}

// The demo app in a temporary folder, with what a package needs beside its configuration.
class DemoApp {
 public:
  // Copies the demo app into app/ and adds a maintainer, a description and a license file. The
  // description's first line becomes the summary and the rest becomes the long description. out/
  // is left uncreated, so a refusal can be checked by its absence.
  DemoApp() {
    fs::copy(TIDEWELL_DEMO_APP, app(), fs::copy_options::recursive);
    setKeys({{"maintainer", "Jane Doe <jane@example.com>"},
             {"description", "The Tidewell demo\nA demo of the shell.\n\nIt runs offline."},
             {"license", "LICENSE"}});
    folder.write("app/LICENSE", "Copyright 2024 Jane Doe. All rights reserved.\n");
  }

  fs::path app() const { return folder.path() / "app"; }
  fs::path out() const { return folder.path() / "out"; }

  // Json::update merges at the top level: the given keys are replaced and every other key is kept;
  // the result is written back with an indent of 2.
  void setKeys(const Json& keys) const {
    Json config = Json::parse(folder.read("app/tidewell.json"));
    config.update(keys);
    folder.write("app/tidewell.json", config.dump(2));
  }

  // Each pointer is split into its parent object and last token, and that token is erased there;
  // at() throws if the parent is absent.
  void eraseKeys(const std::vector<Json::json_pointer>& keys) const {
    Json config = Json::parse(folder.read("app/tidewell.json"));
    for (const auto& key : keys) config.at(key.parent_pointer()).erase(key.back());
    folder.write("app/tidewell.json", config.dump(2));
  }

  // Runs the packager's deb command on the app folder with an unchanged environment; the exit
  // status, stdout and stderr are what the tests check.
  SubprocessOutcome package(const fs::path& outDir) const {
    return run({TIDEWELL_PACKAGE, "deb", app().string(), outDir.string()});
  }

  // Public so that refusal cases and the tests can write files into the temp folder and read them.
  TempDir folder;
};

TEST(PackageCommandTest, TheDemoBecomesAPackageDpkgReadsWithItsFieldsFilesEntryAndIcon) {
  const DemoApp demo;
  const SubprocessOutcome built = demo.package(demo.out());
  ASSERT_EQ(built.exitStatus, 0) << built.errors;
  const fs::path deb = demo.out() / kPackageFile;
  // On success stdout is exactly one line naming the written file.
  EXPECT_EQ(built.output, "wrote " + deb.string() + "\n");

  // dpkg-deb -I prints each control field indented by one space; continuation lines of the
  // description get a second space, and an empty line becomes " ." (hence "  ."). " control " and
  // " md5sums " are member names listed before the fields.
  const SubprocessOutcome info = run({"dpkg-deb", "-I", deb.string()});
  ASSERT_EQ(info.exitStatus, 0) << info.errors;
  for (const char* line :
       {" Package: com.tidewell.demo\n", " Version: 1.0.0\n", " Architecture: all\n",
        " Maintainer: Jane Doe <jane@example.com>\n", " Depends: tidewell-shell (>= " TIDEWELL_VERSION ")\n",
        " Section: misc\n", " Priority: optional\n",
        " Description: The Tidewell demo\n  A demo of the shell.\n  .\n  It runs offline.\n", " control ",
        " md5sums "}) {
    EXPECT_TRUE(contains(info.output, line)) << line << " in\n" << info.output;
  }

  // Every entry owned by root, folders 0755, files 0644.
  const SubprocessOutcome listing = run({"dpkg-deb", "-c", deb.string()});
  ASSERT_EQ(listing.exitStatus, 0) << listing.errors;
  std::istringstream lines(listing.output);
  std::map<std::string, std::string> modes;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    // Each -c line reads like a verbose tar listing: mode, owner/group, size, date, time, path.
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    modes[path] = mode;
  }
  // dpkg-deb lists directories with a trailing slash, so the folder key must end with one.
  const std::string appFolder = std::string("./usr/share/tidewell/apps/") + kId + "/";
  const std::map<std::string, std::string> expected = {
      {appFolder, "drwxr-xr-x"},
      {appFolder + "tidewell.json", "-rw-r--r--"},
      {appFolder + "www/index.html", "-rw-r--r--"},
      {appFolder + "www/manifest.json", "-rw-r--r--"},
      {appFolder + "launch.png", "-rw-r--r--"},
      {"./usr/share/applications/com.tidewell.demo.desktop", "-rw-r--r--"},
      {"./usr/share/icons/hicolor/scalable/apps/com.tidewell.demo.svg", "-rw-r--r--"},
      {"./usr/share/doc/com.tidewell.demo/copyright", "-rw-r--r--"},
      {"./usr/share/doc/com.tidewell.demo/changelog.gz", "-rw-r--r--"},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(modes[path], mode) << path << "\n" << listing.output;
  // Beyond the expected entries, every entry in the archive must be a plain 0755 folder or a 0644
  // file, so no executable or special mode slips in.
  for (const auto& [path, mode] : modes) {
    EXPECT_TRUE(mode == "drwxr-xr-x" || mode == "-rw-r--r--") << path << " " << mode;
  }

  // Unpacked: the app folder as it is, and an entry the desktop takes that starts the installed
  // shell on it with the links it is given.
  const fs::path root = demo.folder.path() / "root";
  ASSERT_EQ(run({"dpkg-deb", "-x", deb.string(), root.string()}).exitStatus, 0);
  // The installed app folder must match the source byte for byte, LICENSE and tidewell.json
  // included.
  EXPECT_EQ(filesBelow(root / appFolder), filesBelow(demo.app()));
  const fs::path entry = root / "usr/share/applications/com.tidewell.demo.desktop";
  // desktop-file-validate must exit 0 and print nothing, so a warning fails the test as well.
  const SubprocessOutcome validated = run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.exitStatus, 0) << validated.output << validated.errors;
  EXPECT_EQ(validated.output + validated.errors, "");
  const std::string text = readWholeFile(entry).value_or("");
  // %U hands the links the desktop passes to the shell; the MimeType line registers the app as
  // handler of its URL scheme.
  for (const char* line :
       {"Exec=/usr/bin/tidewell-shell /usr/share/tidewell/apps/com.tidewell.demo %U\n",
        "Name=Tidewell Demo\n", "Icon=com.tidewell.demo\n", "MimeType=x-scheme-handler/tidewelldemo;\n"}) {
    EXPECT_TRUE(contains(text, line)) << line << " in\n" << text;
  }
  EXPECT_EQ(readWholeFile(root / "usr/share/doc/com.tidewell.demo/copyright"),
            "Copyright 2024 Jane Doe. All rights reserved.\n");
  // Compressed at zlib's smallest, as Debian wants it: the gzip header's extra flags say 2.
  const std::string changelog =
      readWholeFile(root / "usr/share/doc/com.tidewell.demo/changelog.gz").value_or("");
  // A gzip header keeps its extra-flags byte at offset 8 (after magic, method, flags and a
  // four-byte mtime), so at least nine bytes must be present before it is read.
  ASSERT_GT(changelog.size(), 8u);
  EXPECT_EQ(changelog[8], '\x02');

  // The same folder gives the same bytes.
  ASSERT_EQ(demo.package(demo.folder.path() / "again").exitStatus, 0);
  EXPECT_EQ(readWholeFile(demo.folder.path() / "again" / kPackageFile), readWholeFile(deb));
}

TEST(PackageCommandTest, WhatCannotBePackagedIsRefusedWithItsReasonAndNothingIsWritten) {
  // Each case names itself for failure messages, changes a fresh demo, and gives a substring the
  // refusal's stderr must contain.
  struct Case {
    const char* name;
    std::function<void(const DemoApp&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"a stale shipped manifest",
       [](const DemoApp& t) { t.folder.write("app/www/js/app.js", "console.log('changed');"); },
       "does not list the files of"},
      {"a plug-in the shell does not know",
       [](const DemoApp& t) {
         t.setKeys({{"plugins", Json::array({{{"service", "X"}, {"class", "NoSuchPlugin"}}})}});
       },
       "the plug-in class \"NoSuchPlugin\" of service \"X\" is not known"},
      {"no version, no maintainer",
       [](const DemoApp& t) {
         t.eraseKeys({Json::json_pointer("/version"), Json::json_pointer("/maintainer")});
       },
       "a package needs \"version\" and \"maintainer\""},
      {"an id no package may have",
       [](const DemoApp& t) {
         // Upper-case letters are refused in a package name, as DebianControlTest checks with
         // "Ab".
         t.setKeys({{"id", "Com.Tidewell.Demo"}});
       },
       "\"Com.Tidewell.Demo\" is no Debian package name"},
      {"a version no package may have",
       [](const DemoApp& t) {
         t.setKeys({{"version", "v1"}});
       },
       "\"v1\" is no package version"},
      {"a version that would add a field",
       [](const DemoApp& t) {
         // A newline in the version would start a new control field; the message describes the
         // text instead of quoting it.
         t.setKeys({{"version", "1.0\nDepends: evil"}});
       },
       "(text with a control character) is no package version"},
      {"a maintainer without an address",
       [](const DemoApp& t) {
         t.setKeys({{"maintainer", "Jane"}});
       },
       "\"Jane\" is no maintainer"},
      {"a description with a control character",
       [](const DemoApp& t) {
         t.setKeys({{"description", "Demo\nline\x1b[2J"}});
       },
       "cannot hold a control character"},
      {"an icon outside the app folder",
       [](const DemoApp& t) {
         // secret.svg sits in the temp folder beside app/, so "../" reaches out of the app folder.
         t.folder.write("secret.svg", "<svg/>");
         t.setKeys({{"icon", "../secret.svg"}});
       },
       "\"icon\" names \"../secret.svg\", which is no file of the app folder"},
      {"a license reached through a link out of the folder",
       [](const DemoApp& t) {
         fs::remove(t.app() / "LICENSE");
         // The link resolves to a regular file, so a file check that follows links would let it
         // pass; it is refused because its target lies outside the app folder.
         fs::create_symlink("/etc/passwd", t.app() / "LICENSE");
       },
       "\"license\" names \"LICENSE\", which is no file of the app folder"},
      {"an icon of a size the theme has no folder for",
       [](const DemoApp& t) {
         t.folder.write("app/icon.png", pngOf(100, 100));
         t.setKeys({{"icon", "icon.png"}});
       },
       "is 100x100 pixels; the icon theme takes square PNG icons of 16, 22"},
      {"a link out of the app folder",
       [](const DemoApp& t) { fs::create_symlink("/etc/hostname", t.app() / "notes.txt"); },
       "notes.txt is a link to something other than a file of the app folder"},
      {"www/ without its application path",
       [](const DemoApp& t) { t.eraseKeys({Json::json_pointer("/preferences/DefaultApplicationURL")}); },
       "preference \"DefaultApplicationURL\", which is not set"},
  };
  // A fresh DemoApp per case keeps one case's change from leaking into the next.
  for (const Case& c : cases) {
    const DemoApp demo;
    c.change(demo);
    const SubprocessOutcome refused = demo.package(demo.out());
    EXPECT_EQ(refused.exitStatus, 1) << c.name;
    EXPECT_TRUE(contains(refused.errors, c.reason)) << c.name << ": " << refused.errors;
    // A refusal must not even create the output folder.
    EXPECT_FALSE(fs::exists(demo.out())) << c.name;
  }

  const DemoApp demo;
  // An output folder inside the app folder is refused, and it is not created either.
  const SubprocessOutcome inside = demo.package(demo.app() / "packages");
  EXPECT_EQ(inside.exitStatus, 1);
  EXPECT_TRUE(contains(inside.errors, "write the package outside the app folder")) << inside.errors;
  EXPECT_FALSE(fs::exists(demo.app() / "packages"));
  // An unknown format exits with 2, apart from the 1 of a refused app.
  EXPECT_EQ(run({TIDEWELL_PACKAGE, "rpm", demo.app().string(), demo.out().string()}).exitStatus, 2);
}

TEST(HicolorIconTest, AnIconGoesToTheThemeFolderOfItsSizeOrIsRefused) {
  TempDir folder;
  struct Case {
    const char* file;
    std::string content;
    const char* place;  // empty: refused
  };
  // 48 and 512 are square theme sizes and SVG goes to scalable; 100x100 has no theme folder, 48x32
  // is not square, JPEG bytes are no PNG, and SVG text named .png is refused.
  const Case cases[] = {
      {"a.png", pngOf(48, 48), "48x48/apps/app.png"},
      {"b.png", pngOf(512, 512), "512x512/apps/app.png"},
      {"c.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "scalable/apps/app.svg"},
      {"d.png", pngOf(100, 100), ""},
      {"e.png", pngOf(48, 32), ""},
      {"f.jpg", "\xff\xd8\xff\xe0 not a png", ""},
      {"g.svg.png", "<svg/>", ""},
  };
  for (const Case& c : cases) {
    // The second argument becomes the icon's base name; the extension follows the format.
    const Result<fs::path> place = hicolorPlaceOf(folder.write(c.file, c.content), "app");
    // An empty expected place means the icon must be refused.
    if (*c.place) {
      ASSERT_TRUE(place.isOk()) << c.file << ": " << place.status().message();
      EXPECT_EQ(place->generic_string(), c.place) << c.file;
    } else {
      EXPECT_EQ(place.status().code(), Status::Code::InvalidArgument) << c.file;
    }
  }
  // A missing file fails with IOError, unlike the InvalidArgument of an unusable icon.
  EXPECT_EQ(hicolorPlaceOf(folder.path() / "missing.png", "app").status().code(), Status::Code::IOError);
}

TEST(DebianControlTest, FieldsFromOutsideAreCheckedAndTheDescriptionIsContinuedLineByLine) {
  DebianControl control;
  control.package = "com.example.app";
  control.version = "1.2.0~rc1-2";
  control.architecture = "all";
  control.maintainer = "Jane Doe <jane@example.com>";
  control.summary = "An app";
  control.longDescription = "First paragraph.\n\n  verbatim line\nlast";
  control.installedSizeKiB = 12;
  // Fields come in a fixed order, with Section and Priority always added. Each long-description
  // line gets one leading space and an empty line becomes " ."; a line that already starts with
  // two spaces keeps them, giving three.
  EXPECT_EQ(control.text(),
            "Package: com.example.app\nVersion: 1.2.0~rc1-2\nArchitecture: all\n"
            "Maintainer: Jane Doe <jane@example.com>\nInstalled-Size: 12\nSection: misc\nPriority: optional\n"
            "Description: An app\n First paragraph.\n .\n   verbatim line\n last\n");
  // The file name is package_version_architecture.deb.
  EXPECT_EQ(control.fileName(), "com.example.app_1.2.0~rc1-2_all.deb");

  // Refused: a single character, a leading hyphen, an underscore, a slash, a space and upper case;
  // a leading digit, dots, "+" and "-" are accepted.
  for (const char* name : {"a", "-ab", "ab_c", "a/b", "ab c", "Ab"})
    EXPECT_FALSE(DebianControl::isPackageName(name)) << name;
  for (const char* name : {"ab", "0ad", "com.example.app", "g++-12"})
    EXPECT_TRUE(DebianControl::isPackageName(name)) << name;
  // Refused: empty, a leading letter, a trailing hyphen, an epoch colon, an underscore, a space
  // and a slash.
  for (const char* version : {"", "v1", "1.0-", "1:2.0", "1.0_2", "1 0", "1.0/../x"}) {
    EXPECT_FALSE(DebianControl::isVersion(version)) << version;
  }
  for (const char* version : {"1", "1.0.0", "2.0~beta+git1", "1.0-1"})
    EXPECT_TRUE(DebianControl::isVersion(version)) << version;
  // A maintainer needs a name and an address holding "@", with nothing after the address and no
  // "<", newline or comma in the name.
  for (const char* maintainer : {"Jane", "<jane@example.com>", "Jane <jane>", "Jane <a@b> x", "Ja<ne <a@b>",
                                 "Jane <a@b>\nDepends: x", "Jane, Joe <a@b>"}) {
    EXPECT_FALSE(DebianControl::isMaintainer(maintainer)) << maintainer;
  }
  EXPECT_TRUE(DebianControl::isMaintainer("Jane Q. Doe <jane.doe@mail.example.com>"));

  // validate() refuses a summary of only spaces and a long description holding a tab.
  control.summary = "   ";
  EXPECT_EQ(control.validate().code(), Status::Code::InvalidArgument);
  control.summary = "An app";
  control.longDescription = "tab\there";
  EXPECT_EQ(control.validate().code(), Status::Code::InvalidArgument);
}

}  // namespace
}  // namespace tw
