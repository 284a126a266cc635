#include "tools/ResultFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <streambuf>
#include <vector>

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

std::string Written(const TAdtgImage& image, TResultFormat format) {
  std::ostringstream out;
  WriteResult(image, format, out);
  return out.str();
}

std::string FormatTable(const TAdtgImage& image) { return Written(image, TResultFormat::Table); }
std::string FormatCsv(const TAdtgImage& image) { return Written(image, TResultFormat::Csv); }
std::string FormatJson(const TAdtgImage& image) { return Written(image, TResultFormat::Json); }

// Output that keeps the size of each piece handed to it.
class TPieceCounter : public std::streambuf {
 public:
  std::vector<size_t> Pieces;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    Pieces.push_back(static_cast<size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) Pieces.push_back(1);
    return traits_type::not_eof(c);
  }
};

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

TEST(ResultFormat, JsonKeysAreUniqueWhateverTheColumnNames) {
  const struct {
    std::vector<std::string> Names;  // GBK, as the image holds them
    std::string Object;
  } cases[] = {
      {{"a", "b"}, "{\"a\":1,\"b\":2}"},
      {{"1", "a", "a"}, "{\"1\":1,\"a\":2,\"a_2\":3}"},
      {{"a", "a", "a"}, "{\"a\":1,\"a_2\":2,\"a_3\":3}"},
      // A name that a later column has is skipped, whichever comes first.
      {{"a", "a", "a_2"}, "{\"a\":1,\"a_3\":2,\"a_2\":3}"},
      {{"a_2", "a", "a"}, "{\"a_2\":1,\"a\":2,\"a_3\":3}"},
      // Names are compared exactly, as a JSON parser compares keys.
      {{"A", "a", "A"}, "{\"A\":1,\"a\":2,\"A_2\":3}"},
      {{"名称", "名称"}, U8(u8"{\"名称\":1,\"名称_2\":2}")},
  };
  for (const auto& c : cases) {
    TAdtgImage image;
    std::vector<TAdtgValue> values;
    for (const std::string& name : c.Names) {
      image.Columns.push_back(Column(name, kDbTypeI4));
      values.push_back(std::to_string(values.size() + 1));
    }
    image.Rows = {Row(values)};
    EXPECT_EQ(FormatJson(image), "[\n" + c.Object + "\n]\n") << c.Object;
  }
}

// A large set leaves row by row: no piece of the output is bigger than one
// line, so nothing holds the whole text.
TEST(ResultFormat, RowsLeaveOneByOne) {
  TAdtgImage image;
  image.Columns = {Column("id", kDbTypeI4), Column("name", kDbTypeStr)};
  constexpr size_t kRows = 3 * kTableWidthRows;
  for (size_t r = 0; r < kRows; ++r) image.Rows.push_back(Row({std::to_string(r), "row " + std::to_string(r)}));
  for (TResultFormat format : {TResultFormat::Table, TResultFormat::Csv, TResultFormat::Json}) {
    TPieceCounter pieces;
    std::ostream out(&pieces);
    WriteResult(image, format, out);
    ASSERT_GE(pieces.Pieces.size(), kRows) << static_cast<int>(format);
    EXPECT_LE(*std::max_element(pieces.Pieces.begin(), pieces.Pieces.end()), 40u) << static_cast<int>(format);
  }
}

// The table's widths come from its first rows; a longer value after them
// keeps all of its text and pushes the rest of its own line right.
TEST(ResultFormat, TableWidthsComeFromTheFirstRows) {
  TAdtgImage image;
  image.Columns = {Column("name", kDbTypeStr), Column("n", kDbTypeI4)};
  for (size_t r = 0; r < kTableWidthRows; ++r) image.Rows.push_back(Row({"ab", "1"}));
  image.Rows.push_back(Row({"a longer name", "22"}));
  image.Rows.push_back(Row({"ab", "333"}));
  const std::string table = FormatTable(image);
  const std::string head = "name | n\n-----+--\nab   | 1\n";
  const std::string tail = "ab   | 1\na longer name | 22\nab   | 333\n(1002 rows)\n";
  ASSERT_GE(table.size(), head.size() + tail.size());
  EXPECT_EQ(table.substr(0, head.size()), head);
  EXPECT_EQ(table.substr(table.size() - tail.size()), tail);
  // A set no longer than the first rows is aligned on all of them.
  image.Rows.resize(kTableWidthRows - 1);
  image.Rows.push_back(Row({"a longer name", "22"}));
  const std::string aligned = "name          | n\n--------------+---\nab            |  1\n";
  EXPECT_EQ(FormatTable(image).substr(0, aligned.size()), aligned);
}

// A set that stops short (a damaged image) keeps the rows it was given, the
// table's held ones included, and gets no closing part that would make it
// look whole. The writer is made from an image that is gone before the rows
// come, as a reader's header is.
TEST(ResultFormat, ASetCutShortKeepsItsRowsWithoutAClosingPart) {
  const struct {
    TResultFormat Format;
    std::string Written;
  } cases[] = {
      {TResultFormat::Table, "id  | name\n----+-----\n  7 | ab\n-12 | NULL\n"},
      {TResultFormat::Csv, "id,name\r\n7,ab\r\n-12,\r\n"},
      {TResultFormat::Json, "[\n{\"id\":7,\"name\":\"ab\"},\n{\"id\":-12,\"name\":null}\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::optional<TResultWriter> writer;
    {
      TAdtgImage header;
      header.Columns = {Column("id", kDbTypeI4), Column("name", kDbTypeStr)};
      writer.emplace(header, c.Format, out);
    }
    writer->Row(Row({"7", "ab"}));
    writer->Row(Row({"-12", std::nullopt}));
    writer->Cut();
    EXPECT_EQ(out.str(), c.Written) << static_cast<int>(c.Format);
  }
}
