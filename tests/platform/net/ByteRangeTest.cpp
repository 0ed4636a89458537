#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/ByteRange.h"

namespace tw {
namespace {

TEST(ByteRange, OneRangeIsPartialABadOneUnsatisfiableAnythingElseWhole) {
  struct Case {
    std::optional<std::string> range;
    uint64_t size;
    int status;
    uint64_t offset;
    uint64_t length;
  };
  const Case cases[] = {
      {std::nullopt, 1000, 200, 0, 1000},
      {"bytes=0-99", 1000, 206, 0, 100},
      {"bytes=100-", 1000, 206, 100, 900},
      {"bytes=-100", 1000, 206, 900, 100},
      {"bytes=990-2000", 1000, 206, 990, 10},  // a last byte beyond the end is the end
      {"bytes=-5000", 1000, 206, 0, 1000},     // a suffix longer than the whole is the whole
      {"bytes=999-999", 1000, 206, 999, 1},
      {"BYTES = 5-9", 1000, 206, 5, 5},      // the unit in any case, blanks around it
      {"bytes=, 5-9 ,", 1000, 206, 5, 5},    // empty list elements are ignored
      {"bytes=1000-", 1000, 416, 0, 0},      // starts at the end
      {"bytes=5000-6000", 1000, 416, 0, 0},  // starts beyond it
      {"bytes=-0", 1000, 416, 0, 0},
      {"bytes=0-", 0, 416, 0, 0},             // an empty file has no first byte
      {"bytes=-10", 0, 200, 0, 0},            // but it is its own last ten bytes
      {"bytes=0-1,5-9", 1000, 200, 0, 1000},  // several ranges: the whole
      {"bytes=9-5", 1000, 200, 0, 1000},      // the last before the first: no range at all
      {"bytes=abc", 1000, 200, 0, 1000},
      {"bytes=1-2-3", 1000, 200, 0, 1000},
      {"bytes=-", 1000, 200, 0, 1000},
      {"bytes=", 1000, 200, 0, 1000},
      {"bytes 0-9", 1000, 200, 0, 1000},
      {"items=0-9", 1000, 200, 0, 1000},
      {"bytes=+5-9", 1000, 200, 0, 1000},
      {"bytes=99999999999999999999999-", 1000, 200, 0, 1000},  // no 64-bit number
  };
  for (const Case& c : cases) {
    const ByteRange answer = ByteRange::answer(c.range, std::nullopt, c.size);
    const std::string label = c.range.value_or("(none)") + " of " + std::to_string(c.size);
    EXPECT_EQ(answer.statusCode, c.status) << label;
    EXPECT_EQ(answer.offset, c.offset) << label;
    EXPECT_EQ(answer.length, c.length) << label;
  }
}

TEST(ByteRange, AnIfRangeNothingCanMatchAsksForTheWhole) {
  EXPECT_EQ(ByteRange::answer("bytes=0-9", "\"an-etag\"", 100).statusCode, 200);
  EXPECT_EQ(ByteRange::answer("bytes=0-9", "Sun, 06 Nov 1994 08:49:37 GMT", 100).length, 100u);
}

TEST(ByteRange, ReadsTheRequestsFieldsAndWritesTheAnswersFields) {
  HTTPHeaders request{{"range", "bytes=10-19"}};
  const ByteRange partial = ByteRange::answer(request, 50);
  HTTPHeaders response{{"Content-Type", "video/webm"}};
  partial.addHeaders(response, 50);
  EXPECT_EQ(response, (HTTPHeaders{{"Content-Type", "video/webm"},
                                   {"Accept-Ranges", "bytes"},
                                   {"Content-Range", "bytes 10-19/50"}}));

  HTTPHeaders refused;
  ByteRange::answer(HTTPHeaders{{"Range", "bytes=60-"}}, 50).addHeaders(refused, 50);
  EXPECT_EQ(refused, (HTTPHeaders{{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes */50"}}));

  HTTPHeaders whole;
  ByteRange::answer(HTTPHeaders{}, 50).addHeaders(whole, 50);
  EXPECT_EQ(whole, (HTTPHeaders{{"Accept-Ranges", "bytes"}}));
}

}  // namespace
}  // namespace tw
