#include <gtest/gtest.h>

#include <string>

#include "platform/DeviceLog.h"

namespace tw {
namespace {

TEST(DeviceLogTest, ControlCharactersAndBrokenUtf8AreWrittenAsEscapes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text, tab\tkept", "plain text, tab\tkept"},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      // A colour, a screen clear and a window title set: none reaches the terminal.
      {"\x1b[31mred\x1b[0m \x1b[2J \x1b]0;owned\x07", "\\x1b[31mred\\x1b[0m \\x1b[2J \\x1b]0;owned\\x07"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      // The C1 controls in UTF-8, which some terminals obey (U+009B is a CSI), and their bare bytes.
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\u009b31m \\u0085"},
      {"\x9b"
       "31m",
       "\\x9b31m"},
      // Text beyond ASCII stays as it is; what is no UTF-8 (a cut sequence, an overlong slash, a
      // surrogate) is shown byte by byte.
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8a", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8c\x8a"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"over \xc0\xaf long", "over \\xc0\\xaf long"},
      {"half \xed\xa0\x80", "half \\xed\\xa0\\x80"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.shown);
    EXPECT_EQ(deviceLogText(item.text), item.shown);
  }
}

TEST(DeviceLogTest, OneMessageIsOneLineOfStderrWithItsCategory) {
  ::testing::internal::CaptureStderr();
  deviceLog("Cat\x1b", "first\nsecond \x1b[2J");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Z [Cat\\x1b] first\\nsecond \\x1b[2J\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
  EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
}

}  // namespace
}  // namespace tw
