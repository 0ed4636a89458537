/*
 * Checks BinaryPropertyListReader, which turns binary property lists into Json, against libplist:
 * what libplist writes must read back both to the original value and to libplist's own reading of
 * it. Hand-made lists from binaryPropertyList cover encodings that no writer here produces.
 * Damaged lists must fail with a Corrupt status whose message names the reason, and
 * jsonFromPropertyList must give nothing for them either. The last tests cut a valid list at every
 * length and check the depth limit passed to read().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/BinaryPropertyListReader.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListBuilder.h"
#include "tests/platform/LibplistReading.h"
#include "tests/test_util/BinaryPropertyList.h"

namespace tw {
namespace {

using test::binaryPropertyList;
using test::libplistBinary;
using test::libplistReading;
using test::nestedBinaryArrays;

// The offset and reference sizes a list's trailer names.
std::pair<int, int> sizesOf(const std::string& bytes) {
  // The trailer fills the list's last 32 bytes; its offset size and reference size are the bytes
  // 26 and 25 from the end.
  return {bytes[bytes.size() - 26], bytes[bytes.size() - 25]};
}

TEST(BinaryPropertyListReaderTest, ReadsWhatLibplistWritesAsLibplistReadsIt) {
  // A value touching each kind the reader supports. It has texts on both sides of the longest
  // length that fits inside a marker, integers at each width boundary and negatives, and non-ASCII
  // texts and keys that must be written as UTF-16. It also has empty containers, deep nesting and
  // a repeated text.
  const Json everyType = {
      {"ascii", "plain"},
      {"fourteen", std::string(14, 'a')},
      {"fifteen", std::string(15, 'b')},
      {"long", std::string(300, 'c')},
      {"utf16", "caf\u00e9 \u65e5\u672c\u8a9e \xf0\x9f\x98\x80"},
      {"caf\u00e9", "a key in UTF-16"},
      {"integers", {0, 1, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1, -2, INT64_MIN, INT64_MAX}},
      {"reals", {1.5, -0.25, 1e10}},
      {"booleans", {true, false}},
      {"empty", {{"array", Json::array()}, {"dictionary", Json::object()}, {"text", ""}}},
      {"nested", Json::array({Json::array({Json::array({"deep"})})})},
      {"repeated", {"same", "same", "same"}},
  };
  // 300 distinct texts need more than one byte per reference, pushing both sizes to two bytes.
  Json hundreds = Json::array();
  for (int i = 0; i < 300; ++i) hundreds.push_back("entry-" + std::to_string(i));
  Json manifest = Json::object();
  // 40,000 keys and values push both references and offsets to three bytes.
  for (int i = 0; i < 40000; ++i) manifest["/App/assets/module" + std::to_string(i) + ".js"] = i;

  struct Case {
    const char* name;
    Json value;
    std::pair<int, int> sizes;  // the offset and reference sizes the list comes out with
  };
  // libplist takes 3-byte sizes where they do; past 16 MiB of objects offsets take 4.
  const Case cases[] = {
      {"two members", Json{{"k", "v"}, {"n", 1}}, {1, 1}},
      {"every type", everyType, {2, 1}},
      {"300 texts", hundreds, {2, 2}},
      {"40000 members", manifest, {3, 3}},
      {"a text of 16 MiB", Json{{"big", std::string(size_t{1} << 24, 'z')}, {"next", "after"}}, {4, 1}},
  };
  // Each case must be recognised as binary, come out with the expected trailer sizes, and read
  // back equal both to the value written and to libplist's reading of the same bytes.
  for (const Case& c : cases) {
    const std::string bytes = libplistBinary(c.value);
    ASSERT_TRUE(BinaryPropertyListReader::isBinary(bytes)) << c.name;
    EXPECT_EQ(sizesOf(bytes), c.sizes) << c.name;
    Result<Json> read = BinaryPropertyListReader::read(bytes, kMaxPropertyListDepth);
    ASSERT_TRUE(read.isOk()) << c.name << ": " << read.status().message();
    EXPECT_EQ(*read, c.value) << c.name;
    EXPECT_EQ(*read, libplistReading(bytes)) << c.name;
  }
}

TEST(BinaryPropertyListReaderTest, ReadsWhatNoWriterOfOursMakesAsLibplistDoes) {
  struct Case {
    const char* name;
    std::string bytes;
    Json expected;
  };
  // Zero bytes used as the high half of the 16-byte integers below, whose values then come from
  // their low 8 bytes alone.
  const std::string sixteenBytes(8, '\0');
  // Each list is assembled object by object with binaryPropertyList; each name states the encoding
  // under test, and the expected Json gives its reading.
  const Case cases[] = {
      {"a set, as an array", binaryPropertyList({"\xC2\x01\x02", "\x51s", "\x10\x07"}),
       Json::array({"s", 7})},
      {"unsigned 1, 2 and 4-byte integers, a signed 8-byte one",
       binaryPropertyList({"\xA4\x01\x02\x03\x04", "\x10\xFF", "\x11\xFF\xFF", "\x12\xFF\xFF\xFF\xFE",
                           std::string("\x13") + std::string(8, '\xFF')}),
       Json::array({255, 65535, 4294967294LL, -1})},
      {"16-byte integers, by their low 8 bytes",
       binaryPropertyList({"\xA2\x01\x02", "\x14" + sixteenBytes + std::string("\0\0\0\0\0\0\0\x05", 8),
                           "\x14" + sixteenBytes + std::string(7, '\xFF') + "\xFE"}),
       Json::array({5, -2})},
      {"a 4-byte real", binaryPropertyList({"\xA1\x01", std::string("\x22\x3F\xC0\x00\x00", 5)}),
       Json::array({1.5})},
      {"a shared array", binaryPropertyList({"\xA2\x01\x01", "\xA1\x02", "\x51x"}),
       Json::parse(R"([["x"],["x"]])")},
      {"a key given twice keeps its last value",
       binaryPropertyList({"\xD2\x01\x01\x02\x03", "\x51k", "\x51v", "\x51w"}), Json{{"k", "w"}}},
      {"a UTF-16 key", binaryPropertyList({"\xD1\x01\x02", std::string("\x61\x00\xE9", 3), "\x09"}),
       Json{{"\u00e9", true}}},
      {"a surrogate pair", binaryPropertyList({"\xA1\x01", std::string("\x62\xD8\x3D\xDE\x00", 5)}),
       Json::array({"\xf0\x9f\x98\x80"})},
      {"lengths in 1 and 2-byte integers",
       binaryPropertyList({"\xA2\x01\x02", "\x5F\x10\x03xyz", std::string("\x5F\x11\x00\x02xy", 6)}),
       Json::array({"xyz", "xy"})},
      {"a text as the top object", binaryPropertyList({"\x51t"}), Json("t")},
      {"false and true", binaryPropertyList({"\xA2\x01\x02", "\x08", "\x09"}), Json::array({false, true})},
  };
  // The reader and libplist must both produce the expected value, so these encodings are read the
  // way libplist reads them.
  for (const Case& c : cases) {
    Result<Json> read = BinaryPropertyListReader::read(c.bytes, kMaxPropertyListDepth);
    ASSERT_TRUE(read.isOk()) << c.name << ": " << read.status().message();
    EXPECT_EQ(*read, c.expected) << c.name;
    EXPECT_EQ(*read, libplistReading(c.bytes)) << c.name;
  }

  // An 8-bit text is kept byte for byte; libplist's XML form of it is not XML, so it is checked
  // on its own.
  Result<Json> latin = BinaryPropertyListReader::read(binaryPropertyList({"\xA1\x01", "\x51\xE9"}), 4);
  ASSERT_TRUE(latin.isOk()) << latin.status().message();
  // The byte is kept as is, not converted to UTF-8.
  EXPECT_EQ(latin->at(0).get<std::string>(), "\xE9");
}

TEST(BinaryPropertyListReaderTest, DamagedOrUnmappableListsAreRefusedWithTheirReason) {
  // Each variant below takes a valid one-object list and overwrites a single trailer byte, giving
  // the damage its case name describes.
  std::string tablePastTheEnd = binaryPropertyList({"\xA0"});
  tablePastTheEnd.back() = '\x7F';
  std::string countPastTheTable = binaryPropertyList({"\xA0"});
  countPastTheTable[countPastTheTable.size() - 17] = '\x40';
  std::string topPastTheCount = binaryPropertyList({"\xA0"});
  topPastTheCount[topPastTheCount.size() - 9] = '\x01';
  std::string noOffsetSize = binaryPropertyList({"\xA0"});
  // The byte sizesOf reads as the offset size becomes zero.
  noOffsetSize[noOffsetSize.size() - 26] = '\0';
  std::string offsetPastTheObjects = binaryPropertyList({"\xA1\x01", "\x51k"});
  // The last byte gives where the offset table starts; with 1-byte offsets the entry one past that
  // start is object 1's offset, which now points beyond the objects.
  offsetPastTheObjects[static_cast<uint8_t>(offsetPastTheObjects.back()) + 1] = '\xF0';
  // 31 arrays, each holding the next twice: 2^31 values from under 200 bytes.
  std::vector<std::string> doubling;
  // Array i refers twice to array i+1 and the last one is empty, so the reader must refuse before
  // expanding the shared references.
  for (int i = 1; i <= 30; ++i) doubling.push_back({'\xA2', static_cast<char>(i), static_cast<char>(i)});
  doubling.push_back("\xA0");
  // A text of 60,000 bytes, referred to 1,200 times: 72 MB of text from 61 KB.
  const std::string longText = std::string("\x5F\x12\x00\x00\xEA\x60", 6) + std::string(60000, 'z');
  const std::string longTextEverywhere =
      binaryPropertyList({std::string("\xAF\x11\x04\xB0", 4) + std::string(1200, '\x01'), longText}, 2);

  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;
  };
  // Cases move from trailer checks through offsets and references, cycles, depth and expansion
  // limits, text checks and kinds with no JSON form; problem is a fragment the error message must
  // contain.
  const Case cases[] = {
      {"too short for a trailer", "bplist00" + std::string(20, '\0'), "trailer"},
      {"offset table past the end", tablePastTheEnd, "trailer"},
      {"more objects than the table holds", countPastTheTable, "trailer"},
      {"top object past the count", topPastTheCount, "trailer"},
      {"offsets of no bytes", noOffsetSize, "trailer"},
      {"an object offset past the objects", offsetPastTheObjects, "outside the file"},
      {"text longer than the file", binaryPropertyList({"\x5F\x10\x7F"}), "outside the file"},
      {"array longer than the file", binaryPropertyList({"\xAF\x10\x40\x00"}), "outside the file"},
      {"length that is not an integer", binaryPropertyList({"\xA1\x01", "\x5F\x51\x02xy"}),
       "outside the file"},
      {"reference past the objects", binaryPropertyList({"\xA1\x05"}), "reference outside"},
      {"key reference past the objects", binaryPropertyList({"\xD1\x05\x01"}), "reference outside"},
      {"array holding itself", binaryPropertyList({std::string("\xA1\x00", 2)}), "contain themselves"},
      {"two arrays holding each other", binaryPropertyList({"\xA1\x01", std::string("\xA1\x00", 2)}),
       "contain themselves"},
      {"dictionary holding itself", binaryPropertyList({std::string("\xD1\x01\x00", 3), "\x51k"}),
       "contain themselves"},
      {"nesting past the limit", nestedBinaryArrays(kMaxPropertyListDepth + 1), "nested deeper"},
      {"shared arrays doubling 30 times", binaryPropertyList(doubling), "containers expand too far"},
      {"a long text shared 1,200 times", longTextEverywhere, "texts expand too far"},
      {"NUL in a text",
       binaryPropertyList({"\xA1\x01", std::string("\x53"
                                                   "a\0b",
                                                   4)}),
       "NUL character"},
      {"NUL in a UTF-16 key",
       binaryPropertyList({"\xD1\x01\x02", std::string("\x62\x00\x61\x00\x00", 5), "\x51v"}),
       "NUL character"},
      {"NUL in a UTF-16 text", binaryPropertyList({"\xA1\x01", std::string("\x62\x00\x41\x00\x00", 5)}),
       "NUL character"},
      {"high surrogate at the end", binaryPropertyList({"\xA1\x01", "\x61\xD8\x3D"}), "unpaired"},
      {"high surrogate before a letter",
       binaryPropertyList({"\xA1\x01", std::string("\x62\xD8\x3D\x00\x41", 5)}), "unpaired"},
      {"low surrogate alone", binaryPropertyList({"\xA1\x01", std::string("\x62\xDE\x00\x00\x41", 5)}),
       "unpaired"},
      {"a date", binaryPropertyList({"\xA1\x01", "\x33" + std::string(8, '\0')}), "date"},
      {"data", binaryPropertyList({"\xA1\x01", std::string("\x42\x00\x01", 3)}), "data"},
      {"a UID", binaryPropertyList({"\xA1\x01", "\x80\x01"}), "UID"},
      {"null", binaryPropertyList({"\xA1\x01", std::string(1, '\0')}), "no JSON form"},
      {"a fill byte", binaryPropertyList({"\xA1\x01", "\x0F"}), "no JSON form"},
      {"an unknown marker", binaryPropertyList({"\xA1\x01", "\x71x"}), "no known kind"},
      {"a 2-byte real", binaryPropertyList({"\xA1\x01", "\x21\x3F\xC0"}), "real of no known size"},
      {"a 32-byte integer", binaryPropertyList({"\xA1\x01", "\x15" + std::string(32, '\x01')}),
       "integer of no known size"},
      {"a key that is not a text", binaryPropertyList({"\xD1\x01\x02", "\x10\x01", "\x51v"}),
       "key that is not"},
  };
  for (const Case& c : cases) {
    Result<Json> read = BinaryPropertyListReader::read(c.bytes, kMaxPropertyListDepth);
    // If the read succeeds when it should not, the failure message prints what was read.
    ASSERT_FALSE(read.isOk()) << c.name << ": " << read->dump();
    EXPECT_EQ(read.status().code(), Status::Code::Corrupt) << c.name;
    EXPECT_NE(read.status().message().find(c.problem), std::string::npos)
        << c.name << ": " << read.status().message();
    // jsonFromPropertyList gives nothing for the same bytes, so callers that go through it also
    // see damaged lists refused.
    EXPECT_EQ(jsonFromPropertyList(c.bytes), std::nullopt) << c.name;
  }
}

TEST(BinaryPropertyListReaderTest, EveryCutShortListIsRefused) {
  // A list from the project's own builder, with nested dictionaries, a non-ASCII key, a longer
  // text and a negative number.
  PropertyListBuilder builder;
  builder.value(Json{{"entries", {{"/A/caf\u00e9.js", {{"status", 2}, {"versions", {"v1", "v2"}}}}}},
                     {"long", std::string(40, 'x')},
                     {"n", -5}});
  const std::string bytes = builder.binary().value();
  ASSERT_TRUE(BinaryPropertyListReader::read(bytes, kMaxPropertyListDepth).isOk());
  // Every prefix from empty up to one byte short must fail, and the whole list reads fine above,
  // so each failure comes from the cut alone.
  for (size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(BinaryPropertyListReader::read(bytes.substr(0, size), kMaxPropertyListDepth).isOk()) << size;
  }
}

TEST(BinaryPropertyListReaderTest, NestingIsReadUpToTheGivenDepth) {
  // Five nested arrays fit a limit of 5 and six do not, so the limit counts containers.
  EXPECT_TRUE(BinaryPropertyListReader::read(nestedBinaryArrays(5), 5).isOk());
  EXPECT_FALSE(BinaryPropertyListReader::read(nestedBinaryArrays(6), 5).isOk());
  // Scalars add no level.
  EXPECT_TRUE(BinaryPropertyListReader::read(binaryPropertyList({"\x51t"}), 0).isOk());
  // An empty array at limit 0 still fails: a container takes a level even when it holds nothing.
  EXPECT_FALSE(BinaryPropertyListReader::read(binaryPropertyList({"\xA0"}), 0).isOk());
}

}  // namespace
}  // namespace tw
