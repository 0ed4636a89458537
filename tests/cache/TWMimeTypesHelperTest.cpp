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

const std::map<std::string, std::string> kDefaultTable = {
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"wav", "audio/wav"},
    {"svg", "image/svg+xml"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"woff", "application/font-woff"},
    {"woff2", "application/font-woff2"},
    {"ttf", "application/octet-stream"},
    {"json", "application/json"},
    {"wasm", "application/wasm"},
};

TEST(TWMimeTypesHelperTest, TableFromTheManifestFile) {
  TempDir dir;
  const auto path = dir.write("mimetypes.manifest", R"({
    "version": 3,
    "mimeTypes": {"jpg": "image/jpeg", "svg": "image/svg+xml", "bad": 7}
  })");
  RecordingLogger logger;
  TWMimeTypesHelper helper(&logger, path);

  EXPECT_EQ(helper.supportedMimeTypes(),
            (std::map<std::string, std::string>{{"jpg", "image/jpeg"}, {"svg", "image/svg+xml"}}));
  EXPECT_EQ(helper.getMimeTypeForExtension("jpg"), "image/jpeg");
  EXPECT_EQ(helper.getMimeTypeForExtension("png"), "*/*");  // no default mixed in
  EXPECT_TRUE(logger.entries().empty());
}

// Each of these leads to the default table.
TEST(TWMimeTypesHelperTest, DefaultTableWhenTheFileGivesNoTypes) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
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
    const auto path = dir.path() / "mimetypes.manifest";
    if (c.content) {
      dir.write("mimetypes.manifest", c.content);
    }
    RecordingLogger logger;
    TWMimeTypesHelper helper(&logger, path);

    EXPECT_EQ(helper.supportedMimeTypes(), kDefaultTable);
    const auto errors = logger.messages(TWLogLevel::Error);
    ASSERT_EQ(errors.size(), c.errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
      EXPECT_THAT(errors[i], HasSubstr(c.errors[i]));
    }
    const auto debug = logger.messages(TWLogLevel::Debug);
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug.back(), "Loading default mime types");
    EXPECT_EQ(debug.size(), c.content ? 1u : 2u);
    if (!c.content) {
      EXPECT_THAT(debug.front(), HasSubstr("No mime types manifest at " + path.string()));
    }
    for (const auto& entry : logger.entries()) {
      EXPECT_EQ(entry.module, "TWCache");
    }
  }
}

TEST(TWMimeTypesHelperTest, LookupIsExact) {
  TWMimeTypesHelper helper(nullptr);
  EXPECT_EQ(helper.getMimeTypeForExtension("png"), "*/*");  // empty table
  helper.loadDefaultMimeTypes();
  EXPECT_EQ(helper.getMimeTypeForExtension("png"), "image/png");
  EXPECT_EQ(helper.getMimeTypeForExtension("PNG"), "*/*");
  EXPECT_EQ(helper.getMimeTypeForExtension(".png"), "*/*");
  EXPECT_EQ(helper.getMimeTypeForExtension("jpg"), "image/jpeg");
  EXPECT_EQ(helper.getMimeTypeForExtension("svg"), "image/svg+xml");
  EXPECT_EQ(helper.getMimeTypeForExtension("heic"), "*/*");
}

TEST(TWMimeTypesHelperTest, SharedInstanceReadsTheBundleManifest) {
  TempFileLocations locations;
  std::filesystem::create_directories(locations.bundle() / "www");
  {
    std::ofstream(locations.bundle() / "www" / "mimetypes.manifest")
        << R"({"mimeTypes": {"mjs": "text/javascript"}})";
  }
  TWMimeTypesHelper& shared = TWMimeTypesHelper::sharedInstance();
  EXPECT_EQ(&shared, &TWMimeTypesHelper::sharedInstance());
  EXPECT_EQ(shared.getMimeTypeForExtension("mjs"), "text/javascript");
  EXPECT_EQ(shared.getMimeTypeForExtension("png"), "*/*");
}

}  // namespace
}  // namespace tw
