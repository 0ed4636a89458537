/*
 * Checks the static checks of TWResourceVerifier on cached files. It covers how a Content-Type
 * header sets an entry's mime type and encoding, and when a downloaded file is accepted or
 * rejected. It also checks that bytes in memory get the same verdict as the same bytes in a file,
 * and which urls can be checked by their version token. Urls whose query is a content hash are
 * checked against a hash of their content. index.html, manifest.json and moduleinfo urls under an
 * app folder are checked against the token in their query instead. A CacheTestLog captures log
 * output so a test can look for the checksum error.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cache/TWFileChecksum.h"
#include "cache/TWResourceVerifier.h"
#include "tests/cache/CacheTestLog.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

class TWResourceVerifierTest : public ::testing::Test {
 protected:
  // A versioned url whose query is the content hash of content.
  static std::string versioned(const std::string& path, const std::string& content) {
    // The query is the content hash itself, so any file whose bytes differ from content no longer
    // matches its url.
    return path + "?" + TWFileChecksum::contentHashOfData(content);
  }

  test::CacheTestLog log_;
  TempDir dir_;
};

// Each entry starts as "keep/me" with "UTF-8", so every case shows which fields the header
// replaced. Names and charset come out lowercased, a missing charset keeps the encoding, a tab and
// a trailing "=x" still give "utf-16", and no header changes nothing.
TEST_F(TWResourceVerifierTest, ContentTypeGivesMimeTypeAndCharset) {
  struct Case {
    std::optional<std::string> header;
    std::string mime;
    std::string encoding;
  } cases[] = {
      {"Text/HTML; Charset=ISO-8859-1", "text/html", "iso-8859-1"},
      {"application/json", "application/json", "UTF-8"},
      {"text/css;\tcharset=utf-16=x", "text/css", "utf-16"},
      {std::nullopt, "keep/me", "UTF-8"},
  };
  for (const auto& c : cases) {
    TWCacheEntry entry("/a", "f", false);
    entry.mimeType = "keep/me";
    entry.encoding = "UTF-8";
    TWResourceVerifier::processContentType(c.header, entry);
    EXPECT_EQ(entry.mimeType, c.mime) << c.header.value_or("(none)");
    EXPECT_EQ(entry.encoding, c.encoding) << c.header.value_or("(none)");
  }
}

// An empty file and an absent file fail with different messages. index.html tokens match
// regardless of case ("TOK42" passes) but fail when a newline follows the equals sign.
// manifest.json allows JSON whitespace but rejects a token that differs ("tok4") or junk before
// the value. a.js is not checked by token, so a matching token in its content does not save it.
TEST_F(TWResourceVerifierTest, ValidationChecksPresenceSizeHashAndVersionTokens) {
  const std::string good = "console.log(1);";
  struct Case {
    std::string url;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> failure;  // none: accepted
  } cases[] = {
      {versioned("/App/a.js", good), good, std::nullopt},
      {versioned("/App/a.js", good), "console.log(2);", "File is corrupt or invalid"},
      {"/App/plain.js", "anything", std::nullopt},
      {versioned("/App/a.js", good), "", "File not found or is empty"},
      {versioned("/App/a.js", good), std::nullopt, "Unable to validate downloaded file"},
      {"/App/index.html?tok42", "<script>TWManifestLoader.indexVersionToken = \"TOK42\";</script>",
       std::nullopt},
      {"/App/index.html?tok42", "<script>TWManifestLoader.indexVersionToken =\n\"tok42\";</script>",
       "File is corrupt or invalid"},
      {"/App/manifest.json?tok42", R"({"versionToken":"tok42","urls":[]})", std::nullopt},
      // JSON whitespace around the colon is still the same value.
      {"/App/manifest.json?tok42", "{\n  \"versionToken\" :\r\n\t\"tok42\"\n}", std::nullopt},
      {"/App/manifest.json?tok42", R"({"versionToken": "tok4"})", "File is corrupt or invalid"},
      {"/App/manifest.json?tok42", R"({"versionToken": x "tok42"})", "File is corrupt or invalid"},
      {"/App/a.js?tok42", R"({"versionToken":"tok42"})", "File is corrupt or invalid"},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Every case gets its own file name, so a case with no file cannot see a file written by an
    // earlier case.
    std::filesystem::path path = dir_.path() / ("file" + std::to_string(index++));
    if (c.content) dir_.write(path.filename(), *c.content);
    TWCacheEntry entry(c.url, "f", false);
    const Status verdict = TWResourceVerifier::validateDownloadedResource(entry, path);
    // The failure message is compared as well, which pins the exact reason for each rejection and
    // not just the fact that it failed.
    EXPECT_EQ(verdict.isOk() ? std::nullopt : std::optional(verdict.message()), c.failure) << c.url;
  }
  // Only the case whose content does not match its hash url should produce this error, and the
  // error names that url.
  EXPECT_TRUE(log_.contains(TWLogLevel::Error, "Checksum failed for file /App/a.js?"));
}

// Serving checks the bytes it read rather than reading the file again: both checks must agree.
TEST_F(TWResourceVerifierTest, ContentInMemoryGetsTheVerdictOfItsFile) {
  const std::string good = "console.log(1);";
  const struct Case {
    std::string url;
    std::string content;
    bool corrupted;
  } cases[] = {
      {versioned("/App/a.js", good), good, false},
      {versioned("/App/a.js", good), "console.log(2);", true},
      {versioned("/App/a.js", good), "", true},
      {"/App/plain.js", "anything", false},
      {"/App/index.html?tok42", "<script>TWManifestLoader.indexVersionToken = \"TOK42\";</script>", false},
      {"/App/index.html?tok42", "<script>TWManifestLoader.indexVersionToken =\n\"tok42\";</script>", true},
      {"/App/manifest.json?tok42", R"({"versionToken":"tok42","urls":[]})", false},
      {"/App/manifest.json?tok42", "{\n  \"versionToken\": \"tok42\"\n}", false},
      {"/App/a.js?tok42", R"({"versionToken":"tok42"})", true},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Both checks get identical bytes. Empty content counts as corrupt in memory, just as an empty
    // file is rejected.
    const auto path = dir_.write("content" + std::to_string(index++), c.content);
    const TWCacheEntry entry(c.url, "f", false);
    EXPECT_EQ(TWResourceVerifier::isResourceContentCorrupted(entry, c.content), c.corrupted) << c.url;
    EXPECT_EQ(TWResourceVerifier::isResourceFileCorrupted(entry, path), c.corrupted) << c.url;
  }
}

// A token url needs an app folder before the file name and a non-empty query. A root-level
// index.html, an empty query, no query, another file and an empty url are not recognised.
TEST_F(TWResourceVerifierTest, VersionTokenResourcesAreRecognisedByPath) {
  const std::pair<std::string, bool> cases[] = {
      {"/App/moduleservices/moduleinfo?t", true},
      {"/App/index.html?t", true},
      {"/App/manifest.json?t", true},
      {"/index.html?t", false},
      {"/App/index.html?", false},
      {"/App/index.html", false},
      {"/App/main.js?t", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(TWResourceVerifier::canFileBeVerifiedByVersionToken(url), expected) << url;
  }
}

}  // namespace
}  // namespace tw
