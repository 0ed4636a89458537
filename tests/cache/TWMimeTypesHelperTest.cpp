#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "cache/TWMimeTypesHelper.h"
#include "tests/test_util/RecordingLogger.h"
#include "tests/test_util/TempDir.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

using test::RecordingLogger;
using ::testing::HasSubstr;

// The built-in table, as a fresh helper holds it.
std::map<std::string, std::string> builtInTable() {
  // No logger and no path, so after loadDefaultMimeTypes this holds the built-in table alone. The
  // other tests compare against it.
  TWMimeTypesHelper helper(nullptr);
  helper.loadDefaultMimeTypes();
  return helper.supportedMimeTypes();
}

TEST(TWMimeTypesHelperTest, TheBuiltInTableCoversTheWebsCommonFiles) {
  TWMimeTypesHelper helper(nullptr);
  helper.loadDefaultMimeTypes();
  // The types WebKit insists on: module scripts, instantiateStreaming, SVG pictures, text tracks.
  EXPECT_EQ(helper.getMimeTypeForExtension("mjs"), "text/javascript");
  EXPECT_EQ(helper.getMimeTypeForExtension("wasm"), "application/wasm");
  EXPECT_EQ(helper.getMimeTypeForExtension("svg"), "image/svg+xml");
  EXPECT_EQ(helper.getMimeTypeForExtension("vtt"), "text/vtt");
  for (const char* extension :
       {"html", "js",  "css", "webmanifest", "map",  "json", "txt",  "csv",   "xml", "pdf",
        "png",  "jpg", "gif", "avif",        "webp", "ico",  "woff", "woff2", "ttf", "otf",
        "webm", "mp4", "m4a", "mp3",         "ogg",  "oga",  "ogv",  "opus",  "wav", "flac"}) {
    EXPECT_NE(helper.getMimeTypeForExtension(extension), "*/*") << extension;
  }
}

TEST(TWMimeTypesHelperTest, TheManifestFileAddsToTheBuiltInTableAndOverridesIt) {
  TempDir dir;
  // The "bad" entry is not text, so it is dropped silently, as the empty error log below requires.
  const auto path = dir.write("mimetypes.manifest", R"({
    "version": 3,
    "mimeTypes": {"jpg": "image/pjpeg", "heic": "image/heic", "bad": 7}
  })");
  RecordingLogger logger;
  // The constructor loads the built-in table and the file together, so no separate load call is
  // needed.
  TWMimeTypesHelper helper(&logger, path);

  EXPECT_EQ(helper.getMimeTypeForExtension("jpg"), "image/pjpeg");
  EXPECT_EQ(helper.getMimeTypeForExtension("heic"), "image/heic");
  // What the file does not name keeps its built-in type.
  EXPECT_EQ(helper.getMimeTypeForExtension("mjs"), "text/javascript");
  EXPECT_EQ(helper.getMimeTypeForExtension("wasm"), "application/wasm");
  // A non-text value leaves the extension unknown.
  EXPECT_EQ(helper.getMimeTypeForExtension("bad"), "*/*");
  auto expected = builtInTable();
  expected["jpg"] = "image/pjpeg";
  expected["heic"] = "image/heic";
  // Whole-table equality: exactly two entries differ from the built-in table, and nothing else is
  // added or removed.
  EXPECT_EQ(helper.supportedMimeTypes(), expected);
  EXPECT_TRUE(logger.messages(TWLogLevel::Error).empty());
}

// Each of these leaves the built-in table as it is.
TEST(TWMimeTypesHelperTest, AFileThatGivesNoTypesLeavesTheBuiltInTable) {
  struct Case {
    const char* name;
    const char* content;  // null: no file, which is no error
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      // The table is optional: no error for a file that is not there.
      {"missing file", nullptr, {}},
      {"empty mimeTypes", R"({"mimeTypes": {}})", {}},
      {"no mimeTypes", R"({"other": {"js": "x"}})", {}},
      {"mimeTypes not an object", R"({"mimeTypes": ["js"]})", {}},
      {"not JSON",
       "{mimeTypes:",
       {"Failed to serialize JSON data: ", "Failed to load mime types from manifest: "}},
      {"not an object", R"(["js", "text/javascript"])", {"Failed to load mime types from manifest: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The path is formed even when no file is written, so the missing-file row has a path to look
    // at.
    const auto path = dir.path() / "mimetypes.manifest";
    if (c.content) {
      dir.write("mimetypes.manifest", c.content);
    }
    RecordingLogger logger;
    TWMimeTypesHelper helper(&logger, path);

    EXPECT_EQ(helper.supportedMimeTypes(), builtInTable());
    const auto errors = logger.messages(TWLogLevel::Error);
    // Stops here on a count mismatch, so the indexed loop below cannot run past either list.
    ASSERT_EQ(errors.size(), c.errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      // A substring match, because messages carry the parser's detail after these prefixes.
      EXPECT_THAT(errors[i], HasSubstr(c.errors[i]));
    }
    const auto debug = logger.messages(TWLogLevel::Debug);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.front(), "Loading default mime types");
    // Every load first logs "Loading default mime types". A missing file adds exactly one more
    // debug line naming its path, and a present file adds none.
    EXPECT_EQ(debug.size(), c.content ? 1u : 2u);
    if (!c.content) {
      EXPECT_THAT(debug.back(), HasSubstr("No mime types manifest at " + path.string()));
    }
    for (const auto& entry : logger.entries()) {
      // Every entry, debug lines included, must carry the TWCache module.
      EXPECT_EQ(entry.module, "TWCache");
    }
  }
}

TEST(TWMimeTypesHelperTest, AnExtensionIsLookedUpAsGivenThenInLowerCase) {
  TempDir dir;
  const auto path = dir.write("mimetypes.manifest", R"({"mimeTypes": {"DAT": "application/x-upper"}})");
  TWMimeTypesHelper helper(nullptr, path);
  EXPECT_EQ(helper.getMimeTypeForExtension("png"), "image/png");
  // "PNG" finds "image/png" through the lowercase retry.
  EXPECT_EQ(helper.getMimeTypeForExtension("PNG"), "image/png");
  EXPECT_EQ(helper.getMimeTypeForExtension("DAT"), "application/x-upper");
  // "dat" misses "DAT": the fallback only lowers the given text, it never raises it.
  EXPECT_EQ(helper.getMimeTypeForExtension("dat"), "*/*");
  // A leading dot is not stripped, so ".png" misses.
  EXPECT_EQ(helper.getMimeTypeForExtension(".png"), "*/*");
  EXPECT_EQ(helper.getMimeTypeForExtension("heic"), "*/*");
  // No path and no loadDefaultMimeTypes, so even "png" is unknown.
  EXPECT_EQ(TWMimeTypesHelper(nullptr).getMimeTypeForExtension("png"), "*/*");  // an empty table
}

TEST(TWMimeTypesHelperTest, SharedInstanceReadsTheBundleManifest) {
  TempFileLocations locations;
  // The shared instance is expected to read www/mimetypes.manifest under this bundle directory.
  std::filesystem::create_directories(locations.bundle() / "www");
  {
    // The block closes the stream, so the file is complete before the shared instance reads it.
    std::ofstream(locations.bundle() / "www" / "mimetypes.manifest")
        << R"({"mimeTypes": {"mjs": "application/x-app-module"}})";
  }
  TWMimeTypesHelper& shared = TWMimeTypesHelper::sharedInstance();
  // A second call returns the same object.
  EXPECT_EQ(&shared, &TWMimeTypesHelper::sharedInstance());
  EXPECT_EQ(shared.getMimeTypeForExtension("mjs"), "application/x-app-module");
  // The file overrides only "mjs", and built-in entries such as "png" remain.
  EXPECT_EQ(shared.getMimeTypeForExtension("png"), "image/png");
}

}  // namespace
}  // namespace tw
