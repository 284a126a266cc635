#include "tools/TextChecks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Narrow literals compile to GBK; u8 literals stay UTF-8.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

constexpr size_t kAllGbk = std::string::npos;

}  // namespace

TEST(TextChecks, FirstNonGbkOffsetFindsTheFirstByteThatStartsNoCharacter) {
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

TEST(TextChecks, IsUtf8AcceptsWellFormedTextOnly) {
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
