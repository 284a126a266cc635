#include "platform/TextHelpers.h"

#include <gtest/gtest.h>

#include <string>

// GBK bytes used below: 0x81 0x7C and 0x81 0x41 are double-byte characters
// whose second byte equals "|" and "A"; 0x81 0x81 is one whose second byte is
// itself a possible lead byte.

TEST(ExtractFieldTest, SplitsAtDelimitersOutsideDoubleByteCharacters) {
  struct {
    std::string text;
    char delimiter;
    int index;
    std::string expected;
  } cases[] = {
      {"UpHqIp\tu1\t", '\t', 0, "UpHqIp"},
      {"UpHqIp\tu1\t", '\t', 1, "u1"},
      {"UpHqIp\tu1\t", '\t', 2, ""},
      {"a\t\tb", '\t', 1, ""},
      {"a\t\tb", '\t', 2, "b"},
      {"\ta", '\t', 0, "a"},
      {"\t\ta", '\t', 0, ""},  // only one leading delimiter is ignored
      {"a|b", '|', 1, "b"},
      {"a|b", '|', 2, ""},
      {"a|b", '|', -1, ""},
      {"", '|', 0, ""},
      {"x\x81\x7Cy|z", '|', 0, "x\x81\x7Cy"},
      {"x\x81\x7Cy|z", '|', 1, "z"},
      {"x\x81\x7C", '|', 0, "x\x81\x7C"},  // the text ends in a second byte equal to "|"
      {"\x81\x81|z", '|', 0, "\x81\x81"},  // "|" after a complete character is a delimiter
      {"\x81\x81|z", '|', 1, "z"},
      {"k\x81\x41v", 'A', 0, "k\x81\x41v"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractField(c.text, c.delimiter, c.index), c.expected) << c.text << " #" << c.index;
  }
}

TEST(ByteKindTest, ClassifiesFromTheStartOfTheText) {
  const std::string text = "a\x81\x7C\x81\x81|\x81";
  const char expected[] = {'S', 'L', 'T', 'L', 'T', 'S', 'L', 'S'};
  for (size_t position = 0; position < sizeof expected; ++position) {
    EXPECT_EQ(ByteKind(text, position), expected[position]) << "position " << position;
  }
}

TEST(ContainsTextTest, FindsAsciiLettersWithoutCaseAndOnlyAtCharacters) {
  struct {
    std::string text;
    std::string part;
    bool expected;
  } cases[] = {
      {"select Convert(varchar(10), d, 121)", "convert", true},
      {"SELECT CAST(x AS int)", "cast", true},
      {"select a from t", "convert", false},
      {"conver", "convert", false},  // the text ends before the part does
      {"abc", "", true},
      {"", "a", false},
      {"x\x81\x41y", "ay", false},     // "A" is the second byte of a double-byte character
      {"x\x81\x41\x41y", "ay", true},  // the "A" after it is a character of its own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContainsText(c.text, c.part), c.expected) << c.text << " / " << c.part;
  }
}

TEST(TextBeforeAfterTest, SplitAtTheFirstOccurrence) {
  struct {
    std::string text;
    char character;
    std::string before;
    std::string after;
  } cases[] = {
      {"user\tpw", '\t', "user", "pw"},
      {"user\tpw\tx", '\t', "user", "pw\tx"},
      {"userpw", '\t', "", "userpw"},
      {"user\t", '\t', "user", ""},
      {"", '\t', "", ""},
      {"\x81|a|b", '|', "\x81|a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBefore(c.text, c.character), c.before) << c.text;
    EXPECT_EQ(TextAfter(c.text, c.character), c.after) << c.text;
  }
}

TEST(ReplaceTextTest, ReplacesEveryOccurrenceWithoutCaseForAsciiLetters) {
  struct {
    std::string oldText;
    std::string newText;
    std::string text;
    std::string expected;
  } cases[] = {
      {"'", "''", "'''", "''''''"},
      {"'", "''", "name='O'Hara'", "name=''O''Hara''"},
      {"a", "aa", "aaa", "aaaaaa"},  // inserted text is not searched again
      {"ab", "X", "aB AB ab", "X X X"},
      {"ABC", "-", "xabcx", "x-x"},
      {"", "x", "abc", "abc"},
      {"abc", "x", "ab", "ab"},
      {"A", "x", "\x81\x41" "A", "\x81\x41x"},    // a second byte is not a letter
      {"\x81\x61", "x", "\x81\x41", "\x81\x41"},  // nor compared without case
      {"\x81\x41", "x", "a\x81\x41", "ax"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceText(c.oldText, c.newText, c.text), c.expected) << c.text;
  }
}

TEST(IsIntegerTest, AcceptsDecimal32BitIntegersOnly) {
  struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"12", true},           {"1.0", false},         {" ", false},           {"12a", false},
      {"", false},            {"\t", false},          {"  -42", true},        {"+7", true},
      {"12 ", false},         {"-", false},           {"0x1A", false},        {"$1A", false},
      {"2147483647", true},   {"2147483648", false},  {"-2147483648", true},  {"-2147483649", false},
      {"99999999999999999999", false}, {"007", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IsFloatTest, AcceptsDecimalNumbersWithOptionalExponent) {
  struct {
    std::string text;
    bool expected;
  } cases[] = {
      {".", false},      {"3.5", true},       {"", false},      {" ", false},     {" -1.5e3 ", true},
      {"+.5E-2", true},  {".5", true},        {"5.", true},     {"42", true},     {"1e", false},
      {"1e+", false},    {"abc", false},      {"1.2.3", false}, {"1,5", false},   {"3.5x", false},
      {"nan", false},    {"inf", false},      {"0x10", false},  {"1e999", false}, {"- 1", false},
      // Beyond a double's range only when too large: a tiny value is stored
      // as 0 or near it.
      {"0.001e-400", true}, {"-1e-999", true}, {"1000e306", false}, {"0.01e310", true}, {"0.0001e313", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFloat(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IsTimeTest, AcceptsTimesOfDayWithinRange) {
  struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"12:30", true},      {"9:05:07", true},     {"23:59:59.999", true}, {" 7:45 ", true},
      {"1:00 PM", true},    {"11:30am", true},     {"AM 9:00", true},      {"0:00", true},
      {"24:00", false},     {"12:60", false},      {"12:30:60", false},    {"13:00 PM", false},
      {"", false},          {"   ", false},        {"12", false},          {"12:30:", false},
      {"12:30:00.1234", false}, {"a:bc", false},   {"123:00", false},      {"12:30 XM", false},
      {"12.30", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTime(c.text), c.expected) << '"' << c.text << '"';
}

TEST(AddSlashTest, TrimsAndEndsInOneSlash) {
  struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"/opt/hub", "/opt/hub/"},
      {"/opt/hub/", "/opt/hub/"},
      {"", ""},
      {" \t\r\n", ""},
      {"  /opt/hub \t\r\n", "/opt/hub/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddSlash(c.text), c.expected) << '"' << c.text << '"';
}
