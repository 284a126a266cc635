#include "tools/ResultFormat.h"

#include <gtest/gtest.h>

#include "adtg/AdtgTypes.h"

namespace {

// Narrow literals compile to GBK; what the terminal gets is UTF-8.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

TAdtgColumn Column(const std::string& gbkName, uint16_t dbType, bool visible = true) {
  TAdtgColumn column;
  column.Name = gbkName;
  column.DbType = dbType;
  column.IsVisible = visible;
  return column;
}

TAdtgRow Row(std::vector<TAdtgValue> values, TAdtgRowState state = TAdtgRowState::Unchanged) {
  TAdtgRow row;
  row.State = state;
  row.Values = std::move(values);
  return row;
}

// Values as the reader hands them over: GBK texts, canonical numbers, raw
// bytes; a hidden key column and a deleted row that no output may show.
TAdtgImage Sample() {
  TAdtgImage image;
  image.Columns = {Column("id", kDbTypeI4), Column("名称", kDbTypeStr), Column("key", kDbTypeI4, false),
                   Column("amt", kDbTypeR8), Column("ok", kDbTypeBool), Column("img", kDbTypeBytes)};
  image.Rows = {
      Row({"7", "张三", "1", "1.5", "1", std::string("\x00\xAB", 2)}),
      Row({"-12", "say \"hi\", \\ x\ny", "2", std::nullopt, "0", ""}),
      Row({"99", "gone", "3", "0", "0", std::nullopt}, TAdtgRowState::Deleted),
      Row({"3", "", "4", "inf", std::nullopt, std::nullopt}),
  };
  return image;
}

}  // namespace

TEST(ResultFormat, DisplayWidthCountsTerminalCells) {
  const struct {
    std::string Text;
    size_t Width;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {U8(u8"张三"), 4},
      {U8(u8"【注】"), 6},
      {U8(u8"ＡＢ"), 4},          // fullwidth forms
      {U8(u8"한글"), 4},          // Hangul syllables
      {U8(u8"e\u0301"), 1},       // e + combining acute
      {U8(u8"↑201/450"), 8},      // arrows are narrow
      {U8(u8"𠀀"), 2},            // CJK extension B, four bytes
      {"\xFF\xE5", 2},            // invalid bytes count one each
      {"\xE5\xBC", 2},            // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.Text), c.Width) << c.Text;
}

TEST(ResultFormat, TableAlignsByDisplayWidth) {
  EXPECT_EQ(FormatTable(Sample()), U8(u8"id  | 名称             | amt  | ok   | img\n"
                                     u8"----+------------------+------+------+-------\n"
                                     u8"  7 | 张三             |  1.5 | 1    | 0x00AB\n"
                                     u8"-12 | say \"hi\", \\ x\\ny | NULL | 0    | 0x\n"
                                     u8"  3 |                  |  inf | NULL | NULL\n"
                                     u8"(3 rows)\n"));
}

TEST(ResultFormat, CsvQuotesAsRfc4180) {
  EXPECT_EQ(FormatCsv(Sample()), U8(u8"id,名称,amt,ok,img\r\n"
                                   u8"7,张三,1.5,1,0x00AB\r\n"
                                   u8"-12,\"say \"\"hi\"\", \\ x\ny\",,0,0x\r\n"
                                   u8"3,\"\",inf,,\r\n"));
}

TEST(ResultFormat, JsonEscapesAndTypes) {
  EXPECT_EQ(FormatJson(Sample()), U8(u8"[\n"
                                    u8"{\"id\":7,\"名称\":\"张三\",\"amt\":1.5,\"ok\":true,\"img\":\"0x00AB\"},\n"
                                    u8"{\"id\":-12,\"名称\":\"say \\\"hi\\\", \\\\ x\\ny\",\"amt\":null,\"ok\":false,\"img\":\"0x\"},\n"
                                    u8"{\"id\":3,\"名称\":\"\",\"amt\":\"inf\",\"ok\":null,\"img\":null}\n"
                                    u8"]\n"));
  TAdtgImage empty = Sample();
  empty.Rows.clear();
  EXPECT_EQ(FormatJson(empty), "[]\n");
  EXPECT_EQ(FormatTable(empty), "id | " + U8(u8"名称") + " | amt | ok | img\n---+------+-----+----+----\n(0 rows)\n");
}

TEST(ResultFormat, ControlCharactersNeverBreakARow) {
  TAdtgImage image;
  image.Columns = {Column("v", kDbTypeStr)};
  image.Rows = {Row({std::string("a\tb\rc\x01\x7F", 7)})};
  EXPECT_EQ(FormatTable(image), "v\n---------------\na\\tb\\rc\\x01\\x7F\n(1 row)\n");
  EXPECT_EQ(FormatJson(image), "[\n{\"v\":\"a\\tb\\rc\\u0001\x7F\"}\n]\n");
}
