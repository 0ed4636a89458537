/*
 * Checks DownloadFileName::safeName, which makes a suggested name usable inside the user's
 * download folder, and reserve, which claims a free name there without replacing an existing file.
 * Also checks DownloadProgress, which decides for each received byte count whether a progress
 * report is due.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/container/DownloadFileName.h"
#include "platform/container/DownloadProgress.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(DownloadFileName, SuggestedNamesAreMadeSafeForTheUsersFolder) {
  // Separators become underscores, leading dots and surrounding spaces are stripped, and control
  // characters, invalid UTF-8 and direction overrides are dropped. A name left empty becomes
  // download, so "../../.bashrc" gives "_.._.bashrc" and "..." gives download.
  const std::pair<std::string, std::string> cases[] = {
      {"report.csv", "report.csv"},
      {"Übersicht 2024.pdf", "Übersicht 2024.pdf"},
      {"../../.bashrc", "_.._.bashrc"},  // no way out of the folder, and no hidden file
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b.txt", "a_b.txt"},
      {".hidden", "hidden"},
      {"...", "download"},
      {"..", "download"},
      {"", "download"},
      {"  spaced  .txt  ", "spaced  .txt"},
      {std::string("tab\there\nnew\x7f"
                   "line.txt"),
       "tabherenewline.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"report\u202Etxt.exe", "reporttxt.exe"},  // no text-direction trick on the extension
      {"bad\xff\xfe"
       "bytes.txt",
       "badbytes.txt"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(DownloadFileName::safeName(suggested), expected) << suggested;
  }
  // A name too long for a folder keeps its extension and stays valid UTF-8.
  const std::string longName = std::string(150, 'a') + std::string(100, '\xC3') + ".tar";
  std::string withLetters;
  // 150 two-byte é make 300 bytes, over kMaxBytes, so the name is cut; the cut must keep .pdf and
  // end on a whole character.
  for (int i = 0; i < 150; ++i) withLetters += "é";
  const std::string safe = DownloadFileName::safeName(withLetters + ".pdf");
  EXPECT_LE(safe.size(), DownloadFileName::kMaxBytes);
  EXPECT_TRUE(safe.ends_with("é.pdf")) << safe;
  EXPECT_EQ(DownloadFileName::safeName(longName).size(), 154u) << "the stray bytes dropped";
}

TEST(DownloadFileName, ANameIsReservedWithoutEverReplacingAFile) {
  TempDir folder;
  folder.write("report.csv", "earlier");
  folder.write("report (1).csv", "earlier too");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // The folder new does not exist before the first call. Each reservation leaves its file
    // behind, empty, so the next call finds the name taken and moves on to (1), then (2).
    auto reserved = DownloadFileName::reserve(folder.path() / "new", "report.csv");
    ASSERT_TRUE(reserved.isOk()) << reserved.status().message();
    names.push_back(reserved->filename().string());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"report.csv", "report (1).csv", "report (2).csv"}));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "new" / "report.csv"));

  auto beside = DownloadFileName::reserve(folder.path(), "report.csv");
  ASSERT_TRUE(beside.isOk());
  // report.csv and report (1).csv already exist here, so the next free name is report (2).csv, and
  // the earlier files keep their contents.
  EXPECT_EQ(beside->filename(), "report (2).csv");
  EXPECT_EQ(folder.read("report.csv"), "earlier");
  EXPECT_EQ(folder.read("report (1).csv"), "earlier too");

  auto noExtension = DownloadFileName::reserve(folder.path(), "README");
  auto again = DownloadFileName::reserve(folder.path(), "README");
  ASSERT_TRUE(noExtension.isOk() && again.isOk());
  EXPECT_EQ(noExtension->filename(), "README");
  // Without an extension, the counter goes at the end of the name.
  EXPECT_EQ(again->filename(), "README (1)");

  // A regular file where the folder should be makes reserve fail with IOError.
  folder.write("file", "");
  auto refused = DownloadFileName::reserve(folder.path() / "file", "x.txt");
  EXPECT_EQ(refused.status().code(), Status::Code::IOError);
}

TEST(DownloadProgress, LargeFilesAreReportedEachTenthUnknownSizesEveryTenMegabytes) {
  const uint64_t mb = 1024 * 1024;
  // With 10 MB known and data arriving in quarter-megabyte steps, a report comes at each 10 %
  // crossed; 0 % and 100 % are not reported.
  DownloadProgress large(10 * mb);
  std::vector<int> reported;
  for (uint64_t received = 0; received <= 10 * mb; received += mb / 4) {
    if (large.advance(received)) reported.push_back(*large.percent());
  }
  EXPECT_EQ(reported, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  DownloadProgress atOnce(10 * mb);
  // Reaching the total in a single step is the end, not progress.
  EXPECT_FALSE(atOnce.advance(10 * mb)) << "all of it at once is the end, no progress";

  // A 500 KB download is never reported, even though percent reads 100 once all of it has arrived.
  DownloadProgress small(500 * 1024);
  EXPECT_FALSE(small.advance(250 * 1024));
  EXPECT_FALSE(small.advance(500 * 1024));
  EXPECT_EQ(small.percent(), 100);

  // With no known size, a report comes each time another 10 MB is crossed: 9 MB no, 10 yes, 15 no,
  // 25 yes. percent stays empty.
  DownloadProgress unknown(std::nullopt);
  EXPECT_FALSE(unknown.advance(9 * mb));
  EXPECT_TRUE(unknown.advance(10 * mb));
  EXPECT_FALSE(unknown.advance(15 * mb));
  EXPECT_TRUE(unknown.advance(25 * mb));
  EXPECT_FALSE(unknown.percent());
}

}  // namespace
}  // namespace tw
