#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/PropertyListBuilder.h"
#include "tests/platform/LibplistReading.h"

namespace tw {
namespace {

// Records value into a builder the way a model writes itself.
void record(PropertyListBuilder& out, const Json& value) {
  if (value.is_object()) {
    out.beginDictionary();
    for (const auto& [key, item] : value.items()) {
      out.key(key);
      record(out, item);
    }
    out.end();
  } else if (value.is_array()) {
    out.beginArray();
    for (const auto& item : value) record(out, item);
    out.end();
  } else if (value.is_string()) {
    out.string(value.get<std::string>());
  } else if (value.is_boolean()) {
    out.boolean(value.get<bool>());
  } else {
    out.integer(value.get<int64_t>());
  }
}

PropertyListBuilder built(const Json& value) {
  PropertyListBuilder out;
  record(out, value);
  return out;
}

// What both libplist and our own reader read back is the test: libplist is the independent
// judge of the format, ours the reader the system uses.
TEST(PropertyListBuilderTest, LibplistReadsBackWhatWasRecorded) {
  std::vector<int64_t> distinct(70000);
  std::iota(distinct.begin(), distinct.end(), int64_t{1000});
  const Json cases[] = {
      Json::object(),
      Json::array(),
      Json("top-level text"),
      Json{
          {"nativeCacheVersion", "2.0.0"},
          {"cachedEntries",
           {{"/A/a.js?h1",
             {{"url", "/A/a.js?h1"}, {"status", 2}, {"preBundled", true}, {"cacheVersions", {{"v1", "v1"}}}}},
            {"/A/", {{"url", "/A/a.js?h1"}, {"resourceMapping", true}, {"cacheVersions", Json::object()}}}}},
          {"cachedFrames", Json::array({{{"resources", {"/A/a.js?h1", "/A/b.css?h2"}}, {"status", 4}}})}},
      // Integer sizes: one, two, four and eight bytes, and negative ones (eight, signed).
      Json{{"n", {0, 1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1, INT64_MIN, INT64_MAX}}},
      // Texts beyond ASCII are written in UTF-16, characters beyond the BMP as surrogate pairs.
      Json{{"/A/caf\u00e9.js", "\u65e5\u672c\u8a9e \xf0\x9f\x98\x80"}},
      // Lengths past the marker's nibble take an integer of their own.
      Json{{"long", std::string(70000, 'x')},
           {"fifteen", std::string(15, 'y')},
           {"list", Json(std::vector<int>(20, 7))}},
      // Past 65,535 objects references take four bytes.
      Json(distinct),
  };
  for (const auto& value : cases) {
    const auto bytes = built(value).binary();
    ASSERT_TRUE(bytes) << value.dump();
    EXPECT_TRUE(bytes->starts_with("bplist00"));
    EXPECT_EQ(test::libplistReading(*bytes), value) << value.dump().substr(0, 200);
    EXPECT_EQ(jsonFromPropertyList(*bytes), value) << value.dump().substr(0, 200);
    EXPECT_EQ(built(value).json(), value) << value.dump().substr(0, 200);
  }
}

TEST(PropertyListBuilderTest, TextThatIsNotUtf8IsKeptByteForByte) {
  const std::string raw = "/A/\xff\xfe-\xc3(-\xed\xa0\x80";  // a stray byte, a broken pair, a surrogate
  PropertyListBuilder out;
  out.beginDictionary();
  out.key(raw);
  out.string(raw);
  out.end();
  const auto read = jsonFromPropertyList(out.binary().value());
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->contains(raw));
  EXPECT_EQ((*read)[raw], raw);
}

TEST(PropertyListBuilderTest, MembersInAnyOrderGiveTheSameDictionary) {
  PropertyListBuilder forward;
  PropertyListBuilder backward;
  forward.beginDictionary();
  backward.beginDictionary();
  for (const char* key : {"a", "b", "c"}) {
    forward.key(key);
    forward.string(key);
  }
  for (const char* key : {"c", "b", "a"}) {
    backward.key(key);
    backward.string(key);
  }
  forward.end();
  backward.end();
  EXPECT_EQ(jsonFromPropertyList(backward.binary().value()), jsonFromPropertyList(forward.binary().value()));
  EXPECT_EQ(backward.json(), (Json{{"a", "a"}, {"b", "b"}, {"c", "c"}}));
  // The same record gives the same bytes, which lets a writer skip an unchanged file by its hash.
  EXPECT_EQ(forward.binary(), forward.binary());

  // A key given twice keeps its last value, as a JSON object would.
  PropertyListBuilder twice;
  twice.beginDictionary();
  twice.key("k");
  twice.integer(1);
  twice.key("k");
  twice.integer(2);
  twice.end();
  EXPECT_EQ(jsonFromPropertyList(twice.binary().value()), (Json{{"k", 2}}));
}

TEST(PropertyListBuilderTest, RepeatedTextsAreWrittenOnce) {
  // A manifest repeats its key names, MIME types and version tokens in every entry.
  PropertyListBuilder out;
  out.beginArray();
  for (int i = 0; i < 1000; ++i) {
    out.beginDictionary();
    out.key("mimeType");
    out.string("application/javascript; charset=utf-8");
    out.end();
  }
  out.end();
  const auto bytes = out.binary().value();
  // Each dictionary costs its marker, two references and an offset (under 10 bytes here); the
  // text alone is 37 bytes.
  EXPECT_LT(bytes.size(), 1000u * 12) << "the text would be written 1,000 times";
  EXPECT_EQ(jsonFromPropertyList(bytes).value().size(), 1000u);
}

TEST(PropertyListBuilderTest, ListsThatAreNotWholeOrHoldANulAreNotWritten) {
  struct Case {
    const char* name;
    void (*record)(PropertyListBuilder&);
  };
  const Case cases[] = {
      {"nothing", [](PropertyListBuilder&) {}},
      {"open dictionary", [](PropertyListBuilder& out) { out.beginDictionary(); }},
      {"end without begin", [](PropertyListBuilder& out) { out.end(); }},
      {"two top values",
       [](PropertyListBuilder& out) {
         out.string("a");
         out.string("b");
       }},
      {"value without key",
       [](PropertyListBuilder& out) {
         out.beginDictionary();
         out.string("orphan");
         out.end();
       }},
      {"key without value",
       [](PropertyListBuilder& out) {
         out.beginDictionary();
         out.key("k");
         out.end();
       }},
      {"key in an array",
       [](PropertyListBuilder& out) {
         out.beginArray();
         out.key("k");
         out.end();
       }},
      {"NUL in a text",
       [](PropertyListBuilder& out) {
         out.beginArray();
         out.string(std::string("a\0b", 3));
         out.end();
       }},
      {"NUL in a key",
       [](PropertyListBuilder& out) {
         out.beginDictionary();
         out.key(std::string("a\0b", 3));
         out.integer(1);
         out.end();
       }},
  };
  for (const auto& c : cases) {
    PropertyListBuilder out;
    c.record(out);
    EXPECT_FALSE(out.binary()) << c.name;
    EXPECT_FALSE(out.json()) << c.name;
  }
}

}  // namespace
}  // namespace tw
