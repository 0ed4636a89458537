/*
 * Checks that a precheck stops XML lists holding a NUL or nested past kMaxPropertyListDepth before
 * libplist reads them, and that binary lists are still read by their own reader. It also checks
 * that lists of both forms are read in full at exactly the depth limit, and that the XML writer
 * returns nothing rather than text cut short at a NUL.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/PropertyListPrecheck.h"
#include "tests/test_util/BinaryPropertyList.h"

namespace tw {
namespace {

using test::binaryPropertyList;
using test::nestedBinaryArrays;

std::string nestedXmlArrays(int depth) {
  std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
  for (int i = 0; i < depth; ++i) text += "<array>";
  for (int i = 0; i < depth; ++i) text += "</array>";
  return text + "</plist>";
}

TEST(PropertyListTest, ListsThatLibplistCannotReadSafelyNeverReachIt) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* problem;
  };
  // The NUL case passes its length, 35, because a plain C string would end at the NUL and the text
  // would no longer hold one. The two nesting cases are one level past the limit and far past it.
  const Case cases[] = {
      {"NUL in XML", std::string("<plist><string>a\0b</string></plist>", 35), "NUL character"},
      {"XML nesting past the limit", nestedXmlArrays(kMaxPropertyListDepth + 1), "nested deeper"},
      {"XML nested a hundred thousand deep", nestedXmlArrays(100000), "nested deeper"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> problem = PropertyListPrecheck::problemOf(c.bytes, kMaxPropertyListDepth);
    ASSERT_TRUE(problem) << c.name;
    EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
    EXPECT_EQ(jsonFromPropertyList(c.bytes), std::nullopt) << c.name;
  }

  // Binary lists never reach libplist: they have a reader of their own, whose test has their faults.
  const std::string binary = binaryPropertyList({"\xA0"});
  EXPECT_TRUE(PropertyListPrecheck::problemOf(binary, kMaxPropertyListDepth));
  EXPECT_EQ(jsonFromPropertyList(binary), Json::array());
  std::string otherVersion = binary;
  // Index 7 is the last byte of the eight-byte header, so the list claims another version, and the
  // reader must refuse it outright.
  otherVersion[7] = '1';
  EXPECT_EQ(jsonFromPropertyList(otherVersion), std::nullopt);
}

TEST(PropertyListTest, SoundListsOfBothFormsAreReadUpToTheDepthLimit) {
  EXPECT_EQ(jsonFromPropertyList(binaryPropertyList({"\xD1\x01\x02", "\x51k", "\x51v"})), (Json{{"k", "v"}}));
  // A shared object is one object, however often it is referred to.
  EXPECT_EQ(jsonFromPropertyList(binaryPropertyList({"\xA3\x01\x01\x01", "\xA1\x02", "\x10\x07"})),
            Json::parse("[[7],[7],[7]]"));

  for (const std::string& bytes :
       {nestedBinaryArrays(kMaxPropertyListDepth), nestedXmlArrays(kMaxPropertyListDepth)}) {
    std::optional<Json> read = jsonFromPropertyList(bytes);
    ASSERT_TRUE(read);
    int depth = 1;
    // Follows the first element down until an empty array: with three nested arrays, two are
    // non-empty, so depth goes from 1 to 3, one per array.
    for (const Json* level = &*read; !level->empty(); level = &level->front()) ++depth;
    EXPECT_EQ(depth, kMaxPropertyListDepth);
  }
}

TEST(PropertyListTest, TextsWithANulAreNeverWrittenCutShort) {
  const std::string withNul("a\0b", 3);
  // The NUL sits in a value, then in a key, then in an array element; each must give nullopt,
  // never shortened XML.
  EXPECT_EQ(propertyListXmlFromJson(Json{{"k", withNul}}), std::nullopt);
  EXPECT_EQ(propertyListXmlFromJson(Json{{withNul, "v"}}), std::nullopt);
  EXPECT_EQ(propertyListXmlFromJson(Json{{"k", Json::array({"x", withNul})}}), std::nullopt);

  const Json sound = {{"k", "a b"}, {"n", 3}, {"list", Json::array({true, 1.5})}};
  std::optional<std::string> xml = propertyListXmlFromJson(sound);
  ASSERT_TRUE(xml);
  EXPECT_EQ(jsonFromPropertyList(*xml), sound);
}

}  // namespace
}  // namespace tw
