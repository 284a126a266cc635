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

// Every system converts broken text alike: a unit that does not convert
// (an invalid or cut-short sequence, a pair GBK leaves unassigned or to its
// users, a character GBK lacks) becomes one '?', and conversion goes on one
// step further (a byte of GBK or UTF-8, two bytes of UTF-16).
TEST(GbkText, UnconvertibleUnitsGiveOneQuestionMarkPerStep) {
  enum TDirection { kGbkToUtf8, kUtf8ToGbk, kUtf16ToGbk, kGbkToUtf16 };
  const struct {
    TDirection Direction;
    std::string Input;
    std::string Output;
  } cases[] = {
      {kGbkToUtf8, "a\xFF" "b", "a?b"},
      {kGbkToUtf8, "\xCE", "?"},                         // a lead byte at the end
      {kGbkToUtf8, "\x81\x30", "?0"},                    // no second byte: the digit stays
      {kGbkToUtf8, "\xD7\xFA", "??"},                    // unassigned pair
      {kGbkToUtf8, "\xAA\xA1", "??"},                    // a pair left to users
      {kGbkToUtf8, "\x81\x40\x81\x5C", U8(u8"丂乗")},  // second bytes equal to ASCII
      {kGbkToUtf8, "\x80", U8(u8"€")},
      {kUtf8ToGbk, "\xE4\xB8", "??"},
      {kUtf8ToGbk, "a\xC0\x80" "b", "a??b"},
      {kUtf8ToGbk, U8(u8"😀x"), "????x"},  // GBK lacks it: a '?' per byte
      {kUtf8ToGbk, U8(u8"한"), "???"},
      {kUtf8ToGbk, U8(u8"\uE000"), "???"},  // private use
      {kUtf8ToGbk, U8(u8"€"), "\x80"},
      {kUtf16ToGbk, std::string("\x00\xD8" "a\0", 4), "?a"},  // a lone surrogate
      {kUtf16ToGbk, std::string("a\0b", 3), "a?"},             // odd length
      {kUtf16ToGbk, std::string("\x3D\xD8\x00\xDE", 4), "??"},  // a pair GBK lacks
      {kGbkToUtf16, "a\xCE", std::string("a\0?\0", 4)},
  };
  for (const auto& c : cases) {
    switch (c.Direction) {
      case kGbkToUtf8: EXPECT_EQ(GbkToUtf8(c.Input), c.Output) << c.Input; break;
      case kUtf8ToGbk: EXPECT_EQ(Utf8ToGbk(c.Input), c.Output) << c.Input; break;
      case kUtf16ToGbk: EXPECT_EQ(Utf16LeToGbk(c.Input), c.Output) << c.Input; break;
      case kGbkToUtf16: EXPECT_EQ(GbkToUtf16Le(c.Input), c.Output) << c.Input; break;
    }
  }
}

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
