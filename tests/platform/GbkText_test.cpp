#include "platform/GbkText.h"

#include <gtest/gtest.h>

// The build compiles narrow literals to GBK: every text the programs send or
// store depends on it.
TEST(GbkText, ChineseLiteralIsGbkBytes) {
  const std::string text = "未启用";
  EXPECT_EQ(text, std::string("\xCE\xB4\xC6\xF4\xD3\xC3"));
}

TEST(GbkText, ConvertsBothWaysAtTheEdges) {
  const std::string gbk = "远程服务成功启动,端口:5482";
  const std::string utf8 = GbkToUtf8(gbk);
  EXPECT_EQ(utf8, std::string(u8"远程服务成功启动,端口:5482", u8"远程服务成功启动,端口:5482" + sizeof(u8"远程服务成功启动,端口:5482") - 1));
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
}

TEST(GbkText, BrokenBytesShowAsQuestionMarks) {
  EXPECT_EQ(GbkToUtf8(std::string("a\xFF") + "b"), "a?b");
  EXPECT_EQ(GbkToUtf8("\xCE"), "?");
}

// ASCII widens byte by byte; anything else goes through the converter, so a
// text that is ASCII but for one byte must still come out whole.
TEST(GbkText, Utf16LeOfAsciiMixedAndBrokenTexts) {
  struct {
    std::string gbk;
    std::string utf16;
  } cases[] = {
      {"", ""},
      {"id", std::string("i\0d\0", 4)},
      {std::string("a\0b", 3), std::string("a\0\0\0b\0", 6)},
      {"id\x7F", std::string("i\0d\0\x7F\0", 6)},
      {"名id", std::string("\x0D\x54i\0d\0", 6)},
      {"a\xFF", std::string("a\0?\0", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf16Le(c.gbk), c.utf16) << c.gbk;
    if (c.gbk.find('\xFF') == std::string::npos) {
      EXPECT_EQ(Utf16LeToGbk(c.utf16), c.gbk) << c.gbk;
    }
  }
}
