#include "platform/GbkText.h"

#include <gtest/gtest.h>

#include <string>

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

namespace {

// u8 literals stay UTF-8 where narrow ones compile to GBK.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

constexpr size_t kAllGbk = std::string::npos;

}  // namespace

TEST(GbkText, FirstNonGbkOffsetFindsTheFirstByteThatStartsNoCharacter) {
  const struct {
    std::string Bytes;
    size_t Offset;
  } cases[] = {
      {"", kAllGbk},
      {"insert into t values(1,'x')\r\n", kAllGbk},
      {"insert into t values(1,'国标')\n", kAllGbk},
      // A second byte may equal an ASCII character.
      {"\x81\x40\x81\x5C\n", kAllGbk},
      // UTF-8 "中" between quotes: E4 B8 pairs as GBK, AD before the quote
      // starts nothing.
      {U8(u8"'中'"), 3},
      {"ab\xFF", 2},
      {"ab\xB9", 2},                  // a lead byte at the end
      {"x\n\xB9\xFA\n\xB9\ny\n", 5},  // a lead byte before a line break
      {"\xD7\xFA", 0},                // a pair GBK leaves unassigned
      {"ok\n\xA2\xA0", 3},
      {"\x81\x30\x81\x30", 0},  // GB18030's four-byte form is no GBK
  };
  for (const auto& c : cases) EXPECT_EQ(FirstNonGbkOffset(c.Bytes), c.Offset) << c.Bytes;
}

TEST(GbkText, IsUtf8AcceptsWellFormedTextOnly) {
  const struct {
    std::string Bytes;
    bool Utf8;
  } cases[] = {
      {"", true},
      {"select 1", true},
      {U8(u8"张三 😀"), true},
      {"\xC0\x80", false},          // overlong lead byte
      {"\xE4\xB8", false},          // cut short
      {"\xF5\x80\x80\x80", false},  // beyond U+10FFFF
      {"国标", false},              // GBK
  };
  for (const auto& c : cases) EXPECT_EQ(IsUtf8(c.Bytes), c.Utf8) << c.Bytes;
}
