#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "adtg/AdtgBytes.h"
#include "adtg/AdtgReader.h"
#include "adtg/AdtgWriter.h"
#include "adtg/EAdtgError.h"

namespace {

using TValues = std::vector<TAdtgValue>;

std::string FromHex(const std::string& hex) {
  std::istringstream in(hex);
  std::string bytes, token;
  while (in >> token) bytes += static_cast<char>(std::stoi(token, nullptr, 16));
  return bytes;
}

// A test image: hex bytes, "#" comments, and an optional "0x1A0:" offset word
// at the start of a line. Empty when the file cannot be read.
std::optional<std::string> LoadVector(const std::string& name) {
  std::ifstream file(std::filesystem::path(ADTG_VECTORS_DIR) / name);
  if (!file) return std::nullopt;
  std::string bytes, line;
  while (std::getline(file, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word.back() == ':') continue;
      bytes += static_cast<char>(std::stoi(word, nullptr, 16));
    }
  }
  return bytes;
}

#define LOAD_VECTOR(variable, name)                                                        \
  auto variable##Loaded = LoadVector(name);                                                \
  ASSERT_TRUE(variable##Loaded) << "cannot read " << name << " in " << ADTG_VECTORS_DIR; \
  const std::string variable = *variable##Loaded

TColumnInfo Column(const std::string& name, const std::string& declared, const std::string& table = "tb",
                   int ordinal = 1, bool notNull = false) {
  TColumnInfo column;
  column.Name = name;
  column.DeclaredType = declared;
  column.BaseTable = table;
  column.BaseColumn = table.empty() ? "" : name;
  column.BaseColumnOrdinal = table.empty() ? 0 : ordinal;
  column.NotNull = notNull;
  return column;
}

TFieldValue Int(int64_t value) { return TFieldValue::MakeInteger(value); }
TFieldValue Real(double value) { return TFieldValue::MakeReal(value); }
TFieldValue Text(const std::string& value) { return TFieldValue::MakeText(value); }
TFieldValue Blob(const std::string& value) { return TFieldValue::MakeBlob(value); }
TFieldValue Null() { return TFieldValue::MakeNull(); }

std::vector<TValues> RowValues(const TAdtgImage& image) {
  std::vector<TValues> rows;
  for (const auto& row : image.Rows) rows.push_back(row.Values);
  return rows;
}

// The result set of the constructed image of 18 types ("MART".."tb_demo").
TResultSet DemoResultSet() {
  const char* declared[][2] = {
      {"id", "int not null"}, {"qty", "smallint"},       {"big", "bigint"},
      {"flag", "bit"},                      {"price", "money"},        {"amount", "decimal(12,2)"},
      {"rate", "float"},                    {"ratio", "real"},         {"made", "datetime"},
      {"name", "varchar(20)"},              {"code", "char(4)"},       {"uname", "nvarchar(10)"},
      {"memo", "text"},                     {"pic", "image"},          {"raw", "varbinary(8)"},
      {"tiny", "tinyint"},                  {"uid", "uniqueidentifier"}, {"note", "varchar(300)"},
  };
  TResultSet result;
  result.Catalog = "MART";
  int ordinal = 0;
  for (const auto& column : declared) {
    ++ordinal;
    result.Columns.push_back(Column(column[0], column[1], "tb_demo", ordinal, ordinal == 1));
  }
  result.Columns[0].PrimaryKey = true;
  result.Rows.push_back({Int(1), Int(-2), Int(9000000000), Int(1), Real(12.3456), Text("-1234.5"), Real(0.1),
                         Real(1.5), Text("2024-02-29 13:45:30.123"), Text("红烧肉"), Text("A1"), Text("汉字"),
                         Text("备注"), Blob(std::string("\x00\x01\xFF", 3)), Blob("\xDE\xAD"), Int(255),
                         Text("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), Text("xxx")});
  std::vector<TFieldValue> second(18, Null());
  second[0] = Int(2);
  result.Rows.push_back(second);
  std::vector<TFieldValue> third(18, Null());
  third[0] = Int(3);
  third[9] = Text("鱼");
  result.Rows.push_back(third);
  return result;
}

// Checks of the writer's output made without the reader: every element size
// against the size its fields give (the formulas of the format's
// description), the counts against the elements, the null maps (size, spare
// bits zero) and the single end token. Rows are walked with the reader's
// column metadata but this test's own value sizes.
void ExpectWriterChecks(const std::string& image, const TResultSet& source) {
  const TAdtgImage decoded = ReadAdtg(image);
  EXPECT_TRUE(decoded.Warnings.empty()) << decoded.Warnings.front();
  TAdtgCursor cursor(image);
  EXPECT_EQ(cursor.GetBytes(9), FromHex("01 07 54 47 21 00 00 00 00"));
  for (uint8_t token : {0x02, 0x03, 0x10}) {
    ASSERT_EQ(cursor.GetU8(), token);
    cursor.Skip(cursor.GetU16());
  }
  size_t tables = 0, columns = 0, computed = 0;
  auto units = [](const std::string& name) { return 2 * name.size(); };  // ASCII names in these tests
  while (cursor.Peek() == 0x05) {
    cursor.GetU8();
    const size_t size = cursor.GetU16();
    const TAdtgTable& table = decoded.Tables.at(tables++);
    EXPECT_EQ(size, 2 + 2 + units(table.OriginalName) + 2 + units(table.UpdateName) + 2 + 2 + 2 +
                        2 * table.KeyOrdinals.size());
    cursor.Skip(size);
  }
  while (cursor.Peek() == 0x06) {
    cursor.GetU8();
    const size_t size = cursor.GetU16();
    const TColumnInfo& info = source.Columns.at(columns++);
    const bool isComputed = cursor.Peek() == 0x80;
    computed += isComputed;
    size_t expected = 3 + 2 + 2 + units(info.Name) + 2 + 4 + 4 + 4 + 4 + 2 + 2;
    if (!isComputed) expected += 2 + 2 + 2 + units(info.BaseColumn) + 2 + units(source.Catalog);
    EXPECT_EQ(size, expected) << info.Name;
    cursor.Skip(size);
  }
  EXPECT_EQ(columns, source.Columns.size());
  EXPECT_EQ(decoded.TotalColumnsCount, columns);
  EXPECT_EQ(decoded.VisibleColumnsCount, columns);
  EXPECT_EQ(decoded.ComputedColumnsCount, computed);
  EXPECT_EQ(decoded.TableCount, tables);
  EXPECT_EQ(decoded.RowCount, source.Rows.size());
  size_t nullable = 0;
  for (const auto& column : decoded.Columns) nullable += column.IsNullable();
  for (const auto& row : decoded.Rows) {
    ASSERT_EQ(cursor.GetU8(), 0x07);
    const std::string nullMap = cursor.GetBytes((nullable + 7) / 8);
    if (nullable % 8 != 0) {
      EXPECT_EQ(static_cast<uint8_t>(nullMap.back()) & (0xFF >> (nullable % 8)), 0);  // spare bits
    }
    for (size_t c = 0; c < decoded.Columns.size(); ++c) {
      const TAdtgColumn& column = decoded.Columns[c];
      if (!row.Values[c]) {
        EXPECT_TRUE(column.IsNullable()) << column.Name;
        continue;
      }
      const bool variable = column.DbType == 128 || column.DbType == 129 || column.DbType == 130;
      if (!variable) {
        EXPECT_EQ(column.Flags & 0x10, 0x10u) << column.Name;
        const size_t sizes[] = {0, 0, 2, 4, 4, 8, 8, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 8};
        cursor.Skip(column.DbType == 72 || column.DbType == 135 ? 16 : column.DbType == 131 ? 19 : sizes[column.DbType]);
      } else if (column.Flags & 0x10) {
        cursor.Skip(column.DbType == 130 ? 2 * column.MaxLength : column.MaxLength);
      } else {
        // WSTR: byte lengths, the prefix chosen by the byte size.
        const size_t bound = column.DbType == 130 ? 2 * size_t{column.MaxLength} : column.MaxLength;
        const size_t length = bound <= 255 ? cursor.GetU8() : cursor.GetU32();
        EXPECT_LE(length, bound) << column.Name;
        cursor.Skip(length);
      }
    }
  }
  EXPECT_EQ(cursor.GetU8(), 0x0F);
  EXPECT_TRUE(cursor.AtLimit());
}

// ---------------------------------------------------------------- reader

TEST(AdtgReaderTest, DecodesTheOnlyRealTableGram) {
  LOAD_VECTOR(response, "ms-adtg-4.5-publishers.hex");
  // The RDS wrapper in front is not part of a TableGram: the reader names
  // the first byte it does not expect.
  try {
    ReadAdtg(response);
    ADD_FAILURE() << "the wrapped image was accepted";
  } catch (const EAdtgError& error) {
    EXPECT_NE(std::string(error.what()).find("byte 09 at offset 0"), std::string::npos) << error.what();
  }
  const std::string image = response.substr(35);
  ASSERT_EQ(image.size(), 744u);
  const TAdtgImage decoded = ReadAdtg(image);
  EXPECT_TRUE(decoded.Warnings.empty());
  EXPECT_EQ(decoded.AsyncOption, 3);
  EXPECT_EQ(decoded.RowCount, 1u);
  ASSERT_EQ(decoded.Tables.size(), 1u);
  EXPECT_EQ(decoded.Tables[0], (TAdtgTable{1, "\"pubs\"..\"Publishers\"", "Publishers", 5, {1}}));
  struct {
    const char* name;
    uint32_t maxLength;
    uint32_t flags;
  } expected[] = {{"pub_id", 4, 0x8018}, {"pub_name", 40, 0x68}, {"city", 20, 0x68}, {"state", 2, 0x78},
                  {"country", 30, 0x68}};
  ASSERT_EQ(decoded.Columns.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const TAdtgColumn& column = decoded.Columns[i];
    EXPECT_EQ(column.Name, expected[i].name);
    EXPECT_EQ(column.BaseColumnName, expected[i].name);
    EXPECT_EQ(column.BaseColumnOrdinal, i + 1);
    EXPECT_EQ(column.BaseTableOrdinal, 1);
    EXPECT_EQ(column.BaseCatalogName, "pubs");
    EXPECT_EQ(column.DbType, 129);
    EXPECT_EQ(column.MaxLength, expected[i].maxLength);
    EXPECT_EQ(column.Precision, 255u);
    EXPECT_EQ(column.Scale, 255);
    EXPECT_EQ(column.Flags, expected[i].flags);
    EXPECT_EQ(column.PresenceMap, 0xF20100u);
    EXPECT_FALSE(column.IsAutoIncrement);
    EXPECT_TRUE(column.IsVisible);
  }
  EXPECT_EQ(RowValues(decoded), (std::vector<TValues>{{"0736", "New Moon Books", "New York", "MA", "USA"}}));
}

TEST(AdtgReaderTest, DecodesTheConstructedImageOfEveryType) {
  LOAD_VECTOR(image, "constructed-types.hex");
  ASSERT_EQ(image.size(), 1632u);
  const TAdtgImage decoded = ReadAdtg(image);
  EXPECT_TRUE(decoded.Warnings.empty());
  EXPECT_EQ(decoded.WstrReading, TWstrReading::Literal);
  ASSERT_EQ(decoded.Tables.size(), 1u);
  EXPECT_EQ(decoded.Tables[0], (TAdtgTable{1, "\"MART\"..\"tb_demo\"", "tb_demo", 18, {1}}));
  struct {
    uint16_t dbType;
    uint32_t maxLength, precision;
    int32_t scale;
    uint32_t flags;
  } expected[] = {
      {3, 4, 10, 255, 0x8018},  {2, 2, 5, 255, 0x78},     {20, 8, 19, 255, 0x78},   {11, 2, 255, 255, 0x78},
      {6, 8, 19, 255, 0x78},    {131, 19, 12, 2, 0x78},   {5, 8, 15, 255, 0x78},    {4, 4, 7, 255, 0x78},
      {135, 16, 23, 3, 0x78},   {129, 20, 255, 255, 0x68}, {129, 4, 255, 255, 0x78}, {130, 10, 255, 255, 0x68},
      {129, 2147483647, 255, 255, 0xE8}, {128, 2147483647, 255, 255, 0xE8}, {128, 8, 255, 255, 0x68},
      {17, 1, 3, 255, 0x78},    {72, 16, 255, 255, 0x78}, {129, 300, 255, 255, 0x68},
  };
  ASSERT_EQ(decoded.Columns.size(), 18u);
  for (size_t i = 0; i < 18; ++i) {
    const TAdtgColumn& column = decoded.Columns[i];
    EXPECT_EQ(column.DbType, expected[i].dbType) << column.Name;
    EXPECT_EQ(column.MaxLength, expected[i].maxLength) << column.Name;
    EXPECT_EQ(column.Precision, expected[i].precision) << column.Name;
    EXPECT_EQ(column.Scale, expected[i].scale) << column.Name;
    EXPECT_EQ(column.Flags, expected[i].flags) << column.Name;
  }
  TValues nulls(18);
  TValues second = nulls, third = nulls;
  second[0] = "2";
  third[0] = "3";
  third[9] = "鱼";
  const std::vector<TValues> rows = {
      {"1", "-2", "9000000000", "1", "12.3456", "-1234.50", "0.1", "1.5", "2024-02-29 13:45:30.123", "红烧肉",
       "A1  ", "汉字", "备注", std::string("\x00\x01\xFF", 3), "\xDE\xAD", "255",
       "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "xxx"},
      second,
      third};
  EXPECT_EQ(RowValues(decoded), rows);
}

TEST(AdtgReaderTest, DecodesComputedColumnsWithoutTablesOrRows) {
  LOAD_VECTOR(image, "constructed-empty-computed.hex");
  ASSERT_EQ(image.size(), 357u);
  const TAdtgImage decoded = ReadAdtg(image);
  EXPECT_TRUE(decoded.Warnings.empty());
  EXPECT_TRUE(decoded.Tables.empty());
  EXPECT_TRUE(decoded.Rows.empty());
  EXPECT_EQ(decoded.ComputedColumnsCount, 2);
  ASSERT_EQ(decoded.Columns.size(), 2u);
  EXPECT_EQ(decoded.Columns[0].Name, "next_day");
  EXPECT_EQ(decoded.Columns[0].DbType, 135);
  EXPECT_EQ(decoded.Columns[0].Flags, 0x70u);
  EXPECT_EQ(decoded.Columns[0].PresenceMap, 0x800100u);
  EXPECT_EQ(decoded.Columns[1].Name, "one");
  EXPECT_EQ(decoded.Columns[1].DbType, 3);
  EXPECT_EQ(decoded.Columns[1].Flags, 0x10u);
  EXPECT_EQ(decoded.Columns[1].BaseTableOrdinal, 0);
}

// Builds images by hand for what our writer never produces.
struct THandImage {
  std::string Bytes = FromHex("01 07 54 47 21 00 00 00 00");

  THandImage() {
    Element(0x02, FromHex("B6 92 F2 3F 04 B2 CF 11 8D 23 00 AA 00 5F FE 58 01 00 00 00 00 00 00 01 00"));
  }
  void Element(uint8_t token, const std::string& body) {
    PutU8(Bytes, token);
    PutU16(Bytes, static_cast<uint16_t>(body.size()));
    Bytes += body;
  }
  // Result descriptor without property sets (size 33) and an empty context.
  void Descriptor(uint16_t columns, uint16_t tables, uint32_t rows) {
    std::string body(19, '\0');
    for (uint16_t count : {columns, columns, uint16_t(tables == 0 ? columns : 0), tables, uint16_t(0)}) {
      PutU16(body, count);
    }
    PutU32(body, rows);
    Element(0x03, body);
    Element(0x10, "");
  }
  // A computed column (name and IsVisible only, presence 80 00 00).
  void ComputedColumn(uint16_t ordinal, const std::string& name, uint16_t dbType, uint32_t maxLength,
                      uint32_t flags, bool visible = true) {
    std::string body = FromHex("80 00 00");
    PutU16(body, ordinal);
    PutName(body, name);
    PutU16(body, dbType);
    PutU32(body, maxLength);
    PutU32(body, 255);
    PutU32(body, 255);
    PutU32(body, flags);
    PutU16(body, visible ? 0xFFFF : 0);
    Element(0x06, body);
  }
};

TEST(AdtgReaderTest, AcceptsWhatTheGrammarMakesOptional) {
  // Every optional column field of the presence map, IsSearchable in both
  // widths, no property sets, a hidden column, no table descriptor.
  for (size_t searchableWidth : {2u, 4u}) {
    THandImage hand;
    hand.Descriptor(2, 0, 1);
    std::string body = FromHex("F3 F1 F8");  // all known bits but the shaped-result one
    PutU16(body, 1);
    PutName(body, "a");
    PutU16(body, 1);  // base table ordinal (no descriptor: a warning)
    PutU16(body, 3);
    PutName(body, "base_a");
    PutU16(body, 3);  // I4
    PutU32(body, 4);
    PutU32(body, 10);
    PutU32(body, 255);
    PutU32(body, 0x18);
    PutName(body, "cat");
    PutName(body, "dbo");
    body += std::string(4 + 4 + 4 + 16, '\x11');  // collation, compute mode, precision, default
    PutU16(body, 0xFFFF);                          // IsAutoIncrement
    body += std::string(2 + 2 + searchableWidth + 2 + 4, '\0');
    PutU16(body, 0xFFFF);  // IsVisible
    hand.Element(0x06, body);
    hand.ComputedColumn(2, "hidden", 129, 3, 0x60, false);
    hand.Bytes += FromHex("07 80 07 00 00 00 03 61 62 63 0F");
    const TAdtgImage decoded = ReadAdtg(hand.Bytes);
    ASSERT_EQ(decoded.Columns.size(), 2u);
    EXPECT_EQ(decoded.Columns[0].BaseColumnName, "base_a");
    EXPECT_EQ(decoded.Columns[0].BaseSchemaName, "dbo");
    EXPECT_EQ(decoded.Columns[0].BaseCatalogName, "cat");
    EXPECT_TRUE(decoded.Columns[0].IsAutoIncrement);
    EXPECT_FALSE(decoded.Columns[1].IsVisible);
    EXPECT_EQ(RowValues(decoded), (std::vector<TValues>{{"7", "abc"}}));
    // Counts that disagree are warned about, not refused.
    EXPECT_FALSE(decoded.Warnings.empty());
  }
}

TEST(AdtgReaderTest, AppliesChangeRecords) {
  THandImage hand;
  hand.Descriptor(2, 0, 0);
  hand.ComputedColumn(1, "id", 3, 4, 0x10);
  hand.ComputedColumn(2, "name", 129, 10, 0x60);
  hand.Bytes += FromHex(
      "07 80 01 00 00 00 01 61"        // unchanged: 1, "a"
      " 07 80 02 00 00 00 01 62"       // before image: 2, "b"
      " 0A 40 00 02 62 32"             // changed: name = "b2"
      " 07 80 03 00 00 00 01 63 0C"    // deleted: 3, "c"
      " 0D C0 40 04 00 00 00"          // inserted: id 4, name forced NULL
      " 07 80 05 00 00 00 01 65"       // before image: 5, "e"
      " 0A 40 40"                      // changed: name set to NULL
      " 0F");
  const TAdtgImage decoded = ReadAdtg(hand.Bytes);
  std::vector<TAdtgRow> expected = {
      {TAdtgRowState::Unchanged, {"1", "a"}},        {TAdtgRowState::Changed, {"2", "b2"}},
      {TAdtgRowState::Deleted, {"3", "c"}},          {TAdtgRowState::Inserted, {"4", std::nullopt}},
      {TAdtgRowState::Changed, {"5", std::nullopt}},
  };
  EXPECT_EQ(decoded.Rows, expected);
}

TEST(AdtgReaderTest, DecodesTypesOurWriterNeverWrites) {
  struct {
    uint16_t dbType;
    uint32_t maxLength;
    std::string valueHex;
    TAdtgValue expected;
  } cases[] = {
      {16, 1, "FE", "-2"},
      {18, 2, "FF FF", "65535"},
      {19, 4, "FF FF FF FF", "4294967295"},
      {21, 8, "FF FF FF FF FF FF FF FF", "18446744073709551615"},
      {10, 4, "05 40 00 80", "-2147467259"},
      {6, 8, "FB FF FF FF FF FF FF FF", "-0.0005"},
      {7, 8, "00 00 00 00 00 00 02 40", "1900-01-01 06:00:00.000"},    // 2.25
      {7, 8, "00 00 00 00 00 00 F4 BF", "1899-12-29 06:00:00.000"},    // -1.25
      {14, 16, "00 00 02 80 00 00 00 00 39 30 00 00 00 00 00 00", "-123.45"},
      {139, 0, "05 02 01 39 30 00", "123.45"},  // precision 5: 3 magnitude bytes
      {139, 0, "02 FE 00 07", "-700"},          // negative scale
      {133, 6, "E8 07 02 00 1D 00", "2024-02-29"},
      {134, 6, "17 00 3B 00 3A 00", "23:59:58"},
      {135, 16, "E8 07 02 00 1D 00 0D 00 2D 00 1E 00 15 CD 5B 07", "2024-02-29 13:45:30.123456789"},
      {64, 8, "00 80 3E D5 DE B1 9D 01", "1970-01-01 00:00:00.000"},
      {8, 0xFFFFFFFF, "04 00 00 00 49 6C 57 5B", "汉字"},  // BSTR as WSTR
      {0, 0, "", std::nullopt},
  };
  for (const auto& c : cases) {
    THandImage hand;
    hand.Descriptor(1, 0, 1);
    hand.ComputedColumn(1, "v", c.dbType, c.maxLength, c.dbType == 8 ? 0 : 0x10);  // BSTR of varying length
    hand.Bytes += "\x07" + FromHex(c.valueHex) + "\x0F";
    EXPECT_EQ(RowValues(ReadAdtg(hand.Bytes)), (std::vector<TValues>{{c.expected}})) << c.dbType;
  }
}

// One-row images of one WSTR column, each decoding warning-free under one
// reading of the value's length only.
struct TWideCase {
  std::string Image;
  TWstrReading Reading;
  std::string Expected;
};

std::vector<TWideCase> WideCases() {
  std::string wide150, gbk150;
  for (int i = 0; i < 150; ++i) {
    wide150 += FromHex("49 6C");
    gbk150 += "汉";
  }
  struct {
    uint32_t maxLength;
    uint32_t flags;
    std::string value;
    TWstrReading reading;
    std::string expected;
  } cases[] = {
      {10, 0x60, FromHex("04 49 6C 57 5B"), TWstrReading::Literal, "汉字"},
      {200, 0x60, FromHex("2C 01 00 00") + wide150, TWstrReading::Bytes, gbk150},
      {10, 0x60, FromHex("02 49 6C 57 5B"), TWstrReading::Chars, "汉字"},
      {4, 0x70, FromHex("49 6C 57 5B"), TWstrReading::Octets, "汉字"},
  };
  std::vector<TWideCase> images;
  for (const auto& c : cases) {
    THandImage hand;
    hand.Descriptor(1, 0, 1);
    hand.ComputedColumn(1, "w", 130, c.maxLength, c.flags);
    hand.Bytes += FromHex("07 80") + c.value + "\x0F";
    images.push_back({hand.Bytes, c.reading, c.expected});
  }
  return images;
}

TEST(AdtgReaderTest, AcceptsEachReadingOfWideStringLengths) {
  for (const TWideCase& c : WideCases()) {
    TAdtgReadOptions options;
    options.WstrReading = c.Reading;
    const TAdtgImage explicitly = ReadAdtg(c.Image, options);
    const TAdtgImage automatically = ReadAdtg(c.Image);
    EXPECT_EQ(automatically.WstrReading, c.Reading);
    EXPECT_EQ(explicitly.Rows, automatically.Rows);
    ASSERT_EQ(automatically.Rows.size(), 1u);
    EXPECT_EQ(automatically.Rows[0].Values[0], c.Expected);
  }
}

// What ReadAdtgRows handed on, as it came.
struct TStreamed {
  size_t HeaderCalls = 0;
  TAdtgImage Header;  // as onColumns saw it
  size_t RowsBeforeHeader = 0;
  std::vector<TAdtgRow> Rows;
  TAdtgImage Answer;  // what it answered
};

// Streams image into streamed, which keeps what came before a throw.
void Stream(const std::string& image, const TAdtgReadOptions& options, TStreamed& streamed) {
  streamed.Answer = ReadAdtgRows(
      image, options,
      [&](const TAdtgImage& header) {
        ++streamed.HeaderCalls;
        streamed.Header = header;
      },
      [&](TAdtgRow&& row) {
        if (streamed.HeaderCalls == 0) ++streamed.RowsBeforeHeader;
        streamed.Rows.push_back(std::move(row));
      });
}

std::string ErrorOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const EAdtgError& error) {
    return error.what();
  }
  return "no error";
}

TEST(AdtgReaderTest, StreamsTheRowsAndValuesReadAdtgReturns) {
  LOAD_VECTOR(publishers, "ms-adtg-4.5-publishers.hex");
  LOAD_VECTOR(types, "constructed-types.hex");
  LOAD_VECTOR(computed, "constructed-empty-computed.hex");
  // Change records; a hidden column before a visible one and counts that
  // disagree (warnings of the metadata), then one row fewer than announced
  // (a warning only the end of the rows brings).
  THandImage changes;
  changes.Descriptor(2, 0, 0);
  changes.ComputedColumn(1, "id", 3, 4, 0x10);
  changes.ComputedColumn(2, "name", 129, 10, 0x60);
  changes.Bytes += FromHex("07 80 01 00 00 00 01 61 07 80 02 00 00 00 01 62 0A 40 00 02 62 32"
                           " 07 80 03 00 00 00 01 63 0C 0D C0 40 04 00 00 00 0F");
  THandImage late;
  late.Descriptor(2, 0, 2);
  late.ComputedColumn(1, "h", 3, 4, 0x10, false);
  late.ComputedColumn(2, "v", 3, 4, 0x10);
  late.Bytes += FromHex("07 01 00 00 00 02 00 00 00 0F");
  TAdtgWriteOptions wide;
  wide.NationalTypes = TNationalTypes::AsWstr;
  struct TCase {
    std::string what;
    std::string image;
    TAdtgReadOptions options;
  };
  std::vector<TCase> cases = {
      {"publishers", publishers.substr(35), {}},
      {"every type", types, {}},
      {"computed, no rows", computed, {}},
      {"change records", changes.Bytes, {}},
      {"late warning", late.Bytes, {}},
      {"written", WriteAdtg(DemoResultSet()), {}},
      {"written with WSTR", WriteAdtg(DemoResultSet(), wide), {}},
  };
  // Readings other than the first, settled automatically or given.
  for (const TWideCase& c : WideCases()) {
    TAdtgReadOptions given;
    given.WstrReading = c.Reading;
    cases.push_back({"wide, automatic", c.Image, {}});
    cases.push_back({"wide, given", c.Image, given});
  }
  for (const TCase& c : cases) {
    const TAdtgImage whole = ReadAdtg(c.image, c.options);
    TAdtgImage withoutRows = whole;
    withoutRows.Rows.clear();
    TStreamed streamed;
    ASSERT_NO_THROW(Stream(c.image, c.options, streamed)) << c.what;
    EXPECT_EQ(streamed.HeaderCalls, 1u) << c.what;
    EXPECT_EQ(streamed.RowsBeforeHeader, 0u) << c.what;
    EXPECT_EQ(streamed.Rows, whole.Rows) << c.what;
    EXPECT_EQ(streamed.Answer, withoutRows) << c.what;
    // The header is the image without rows, with the warnings known before
    // the rows: the first of the whole image's.
    const std::vector<std::string> early = streamed.Header.Warnings;
    ASSERT_LE(early.size(), whole.Warnings.size()) << c.what;
    EXPECT_TRUE(std::equal(early.begin(), early.end(), whole.Warnings.begin())) << c.what;
    streamed.Header.Warnings = whole.Warnings;
    EXPECT_EQ(streamed.Header, withoutRows) << c.what;
  }
  TStreamed streamed;
  Stream(late.Bytes, {}, streamed);
  EXPECT_EQ(streamed.Header.Warnings.size(), 2u);  // hidden before visible, VisibleColumnsCount
  ASSERT_EQ(streamed.Answer.Warnings.size(), 3u);
  EXPECT_EQ(streamed.Answer.Warnings.back(), "RowCount is 2, found 1 rows");
}

TEST(AdtgReaderTest, StreamingHandsOnTheRowsBeforeTheDamageThenThrows) {
  LOAD_VECTOR(publishers, "ms-adtg-4.5-publishers.hex");
  TAdtgWriteOptions wide;
  wide.NationalTypes = TNationalTypes::AsWstr;
  TAdtgReadOptions literal;
  literal.WstrReading = TWstrReading::Literal;
  auto damaged = [](std::string image) {
    image.back() = '\x42';  // a byte where the end token belongs
    return image;
  };
  const std::string narrowDemo = WriteAdtg(DemoResultSet());
  const std::string wideDemo = WriteAdtg(DemoResultSet(), wide);
  THandImage twoRows;
  twoRows.Descriptor(2, 0, 2);
  twoRows.ComputedColumn(1, "id", 3, 4, 0x10);
  twoRows.ComputedColumn(2, "name", 129, 10, 0x60);
  const std::string firstRow = FromHex("07 80 01 00 00 00 01 61");
  struct {
    const char* what;
    std::string good;
    std::string image;
    TAdtgReadOptions options;
    bool headerGiven;
    size_t rowsGiven;
  } cases[] = {
      {"one STR row, then a wrong token", publishers.substr(35), damaged(publishers.substr(35)), {}, true, 1},
      {"three rows, then a wrong token", narrowDemo, damaged(narrowDemo), {}, true, 3},
      {"the second row cut short", twoRows.Bytes + firstRow + firstRow + "\x0F",
       twoRows.Bytes + firstRow + FromHex("07 80 02 00"), {}, true, 1},
      // Settling the reading decodes the whole image first: nothing goes.
      {"WSTR, the reading settled first", wideDemo, damaged(wideDemo), {}, false, 0},
      {"WSTR, the reading given", wideDemo, damaged(wideDemo), literal, true, 3},
  };
  for (const auto& c : cases) {
    const TAdtgImage good = ReadAdtg(c.good, c.options);
    TStreamed streamed;
    const std::string error = ErrorOf([&] { Stream(c.image, c.options, streamed); });
    EXPECT_EQ(error, ErrorOf([&] { ReadAdtg(c.image, c.options); })) << c.what;
    EXPECT_EQ(streamed.HeaderCalls, c.headerGiven ? 1u : 0u) << c.what;
    ASSERT_EQ(streamed.Rows.size(), c.rowsGiven) << c.what;
    EXPECT_TRUE(std::equal(streamed.Rows.begin(), streamed.Rows.end(), good.Rows.begin())) << c.what;
  }
}

TEST(AdtgReaderTest, RefusesMalformedImages) {
  const std::string good = WriteAdtg(DemoResultSet());
  ASSERT_NO_THROW(ReadAdtg(good));
  // Truncation anywhere.
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_THROW(ReadAdtg(good.substr(0, length)), EAdtgError) << "length " << length;
  }
  auto patched = [&](size_t offset, const std::string& bytes) {
    std::string image = good;
    image.replace(offset, bytes.size(), bytes);
    return image;
  };
  const size_t idFields = good.find(FromHex("F2 01 00 01 00 02 00 69 00 64 00"));  // the "id" column
  ASSERT_NE(idFields, std::string::npos);
  const size_t firstColumn = idFields - 3;
  struct {
    const char* what;
    std::string image;
  } cases[] = {
      {"signature", patched(2, "TG?")},
      {"big-endian", patched(7, "\x01")},
      {"Unicode flag", patched(8, "\x01")},
      {"bytes after the end", good + "\x0F"},
      {"column element one byte short", patched(firstColumn + 1, std::string(1, static_cast<char>(good[firstColumn + 1] - 1)))},
      {"handler options size too small", patched(10, "\x18")},
      {"duplicate ordinal", patched(firstColumn + 6, "\x02")},
      {"unknown DBTYPE", patched(firstColumn + 24, "\x99")},
      {"chapter column", patched(firstColumn + 24, "\x88")},
      {"reserved presence bit", patched(firstColumn + 5, "\x02")},
      {"row token", patched(good.size() - 1, "\x42")},
      {"child rows", patched(good.size() - 1, "\x87")},
      {"no end token", good.substr(0, good.size() - 1)},
      {"order-by count", patched(0x43, "\x01")},
  };
  for (const auto& c : cases) EXPECT_THROW(ReadAdtg(c.image), EAdtgError) << c.what;

  // A key count that claims far more bytes than remain.
  THandImage hand;
  hand.Descriptor(0, 1, 0);
  std::string table;
  PutU16(table, 1);
  PutName(table, "t");
  PutName(table, "t");
  table += FromHex("00 00 00 00 FF FF");
  hand.Element(0x05, table);
  hand.Bytes += "\x0F";
  EXPECT_THROW(ReadAdtg(hand.Bytes), EAdtgError);

  // Rows of zero-byte values claiming millions of cells from a few bytes.
  THandImage empty;
  empty.Descriptor(1000, 0, 0);
  for (uint16_t ordinal = 1; ordinal <= 1000; ++ordinal) empty.ComputedColumn(ordinal, "e", 0, 0, 0x10);
  empty.Bytes += std::string(100000, '\x07') + "\x0F";
  EXPECT_THROW(ReadAdtg(empty.Bytes), EAdtgError);
}

// ---------------------------------------------------------------- writer

TEST(AdtgWriterTest, WritesTheConstructedImagesByteForByte) {
  LOAD_VECTOR(types, "constructed-types.hex");
  LOAD_VECTOR(emptyComputed, "constructed-empty-computed.hex");
  TAdtgWriteOptions wide;
  wide.NationalTypes = TNationalTypes::AsWstr;
  EXPECT_EQ(WriteAdtg(DemoResultSet(), wide), types);

  // By default nvarchar(10) goes as varchar(20) with GBK bytes: the same
  // image but for that column's type and size and its value.
  std::string fallback = types;
  const std::string unameType = FromHex("82 00 0A 00 00 00");
  const std::string unameValue = FromHex("04 49 6C 57 5B");
  ASSERT_EQ(fallback.find(unameType), fallback.rfind(unameType));
  ASSERT_EQ(fallback.find(unameValue), fallback.rfind(unameValue));
  fallback.replace(fallback.find(unameType), 6, FromHex("81 00 14 00 00 00"));
  fallback.replace(fallback.find(unameValue), 5, FromHex("04") + "汉字");
  EXPECT_EQ(WriteAdtg(DemoResultSet()), fallback);

  TResultSet computed;
  computed.Catalog = "MART";
  computed.Columns = {Column("next_day", "datetime", ""), Column("one", "", "", 0, true)};
  EXPECT_EQ(WriteAdtg(computed), emptyComputed);
}

struct TTypeCase {
  std::string declared;
  std::vector<TFieldValue> values;
  uint16_t dbType;
  uint32_t maxLength, precision;
  int32_t scale;
  uint32_t flags;  // nullable column read from a table
  TValues expected;
};

void ExpectRoundTrip(const TTypeCase& c, const TAdtgWriteOptions& options = {}) {
  TResultSet source;
  source.Catalog = "db";
  source.Columns = {Column("v", c.declared)};
  for (const auto& value : c.values) source.Rows.push_back({value});
  const std::string image = WriteAdtg(source, options);
  ExpectWriterChecks(image, source);
  const TAdtgImage decoded = ReadAdtg(image);
  ASSERT_EQ(decoded.Columns.size(), 1u);
  const TAdtgColumn& column = decoded.Columns[0];
  EXPECT_EQ(column.DbType, c.dbType) << c.declared;
  EXPECT_EQ(column.MaxLength, c.maxLength) << c.declared;
  EXPECT_EQ(column.Precision, c.precision) << c.declared;
  EXPECT_EQ(column.Scale, c.scale) << c.declared;
  EXPECT_EQ(column.Flags, c.flags) << c.declared;
  TValues values;
  for (const auto& row : decoded.Rows) values.push_back(row.Values[0]);
  EXPECT_EQ(values, c.expected) << c.declared;
}

TEST(AdtgWriterTest, RoundTripsEveryMappedType) {
  const std::string guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  const std::string guidBytes = FromHex("FF 19 96 6F 86 8B 11 D0 B4 2D 00 C0 4F C9 64 FF");
  const auto none = std::nullopt;
  const TTypeCase cases[] = {
      {"int", {Int(1), Int(-2147483648LL), Text(" 42 "), Text("7.0"), Real(3.0), Null()}, 3, 4, 10, 255, 0x78,
       {"1", "-2147483648", "42", "7", "3", none}},
      {"INTEGER", {Int(2147483647)}, 3, 4, 10, 255, 0x78, {"2147483647"}},
      {"smallint", {Int(-32768)}, 2, 2, 5, 255, 0x78, {"-32768"}},
      {"tinyint", {Int(255), Int(0)}, 17, 1, 3, 255, 0x78, {"255", "0"}},
      {"bigint", {Int(INT64_MIN), Text("9223372036854775807")}, 20, 8, 19, 255, 0x78,
       {"-9223372036854775808", "9223372036854775807"}},
      {"bit", {Int(0), Int(1), Text("true"), Text("0"), Null()}, 11, 2, 255, 255, 0x78, {"0", "1", "1", "0", none}},
      {"float", {Real(0.1), Int(3), Text("-2.5e-3")}, 5, 8, 15, 255, 0x78, {"0.1", "3", "-0.0025"}},
      {"double precision", {Real(1e300)}, 5, 8, 15, 255, 0x78, {"1e+300"}},
      {"float(24)", {Real(1.5)}, 4, 4, 7, 255, 0x78, {"1.5"}},
      {"real", {Real(0.1)}, 4, 4, 7, 255, 0x78, {"0.1"}},
      // Exact from the shortest text of the real, half away from zero.
      {"money", {Real(12.3456), Text("1.23455"), Text("-0.00005"), Int(-7), Real(0.1)}, 6, 8, 19, 255, 0x78,
       {"12.3456", "1.2346", "-0.0001", "-7.0000", "0.1000"}},
      {"smallmoney", {Text("214748.3647")}, 6, 8, 10, 255, 0x78, {"214748.3647"}},
      {"decimal(12,2)", {Text("-1234.5"), Real(2.675), Real(-2.665), Int(5), Text("0.004"), Text("-0.004")}, 131,
       19, 12, 2, 0x78, {"-1234.50", "2.68", "-2.67", "5.00", "0.00", "0.00"}},
      {"numeric", {Real(1.5), Text("123456789012345678")}, 131, 19, 18, 0, 0x78, {"2", "123456789012345678"}},
      {"dec(38,38)", {Text(".12345678901234567890123456789012345678")}, 131, 19, 38, 38, 0x78,
       {"0.12345678901234567890123456789012345678"}},
      {"datetime",
       {Text("2024-02-29 13:45:30.123"), Text("2024-02-29T13:45:30"), Text("2024-02-29"), Text("2024-02-29 13:45"),
        Text("2024-12-31 23:59:59.9996"), Text("2024-01-01 00:00:00.0004")},
       135, 16, 23, 3, 0x78,
       {"2024-02-29 13:45:30.123", "2024-02-29 13:45:30.000", "2024-02-29 00:00:00.000", "2024-02-29 13:45:00.000",
        "2025-01-01 00:00:00.000", "2024-01-01 00:00:00.000"}},
      {"smalldatetime", {Text("2024-02-29 13:45:30"), Text("2024-02-29 13:45:29.999")}, 135, 16, 16, 0, 0x78,
       {"2024-02-29 13:46:00.000", "2024-02-29 13:45:00.000"}},
      {"char(4)", {Text("A1"), Text("红烧"), Int(12)}, 129, 4, 255, 255, 0x78, {"A1  ", "红烧", "12  "}},
      {"character", {Text("x")}, 129, 1, 255, 255, 0x78, {"x"}},
      {"varchar(20)", {Text("红烧肉"), Text(""), Null()}, 129, 20, 255, 255, 0x68, {"红烧肉", "", none}},
      {"varchar(max)", {Text("long")}, 129, 2147483647, 255, 255, 0xE8, {"long"}},
      {"text", {Text(std::string(70000, 'x'))}, 129, 2147483647, 255, 255, 0xE8, {std::string(70000, 'x')}},
      {"nchar(3)", {Text("汉")}, 129, 6, 255, 255, 0x78, {"汉    "}},
      {"nvarchar(10)", {Text("汉字")}, 129, 20, 255, 255, 0x68, {"汉字"}},
      {"ntext", {Text("备注")}, 129, 2147483647, 255, 255, 0xE8, {"备注"}},
      {"nvarchar(max)", {Text("备注")}, 129, 2147483647, 255, 255, 0xE8, {"备注"}},
      {"binary(4)", {Blob("\xDE\xAD")}, 128, 4, 255, 255, 0x78, {std::string("\xDE\xAD\0\0", 4)}},
      {"varbinary(8)", {Blob(std::string("\0\1", 2))}, 128, 8, 255, 255, 0x68, {std::string("\0\1", 2)}},
      {"image", {Blob("\xFF")}, 128, 2147483647, 255, 255, 0xE8, {"\xFF"}},
      {"varbinary(max)", {Blob("\xFF")}, 128, 2147483647, 255, 255, 0xE8, {"\xFF"}},
      {"uniqueidentifier", {Text(guid), Text("6f9619ff-8b86-d011-b42d-00c04fc964ff"), Blob(guidBytes)}, 72, 16, 255,
       255, 0x78, {guid, guid, guid}},
      {"timestamp", {Int(0x0102), Blob(FromHex("00 00 00 00 00 00 07 D1"))}, 128, 8, 255, 255, 0x278,
       {FromHex("00 00 00 00 00 00 01 02"), FromHex("00 00 00 00 00 00 07 D1")}},
      {"rowversion", {}, 128, 8, 255, 255, 0x278, {}},
      {"sql_variant", {Int(5), Text("x")}, 129, 8000, 255, 255, 0x68, {"5", "x"}},
      // PostgreSQL's names.
      {"int4", {Int(1)}, 3, 4, 10, 255, 0x78, {"1"}},
      {"int2", {Int(1)}, 2, 2, 5, 255, 0x78, {"1"}},
      {"int8", {Int(1)}, 20, 8, 19, 255, 0x78, {"1"}},
      {"float4", {Real(0.5)}, 4, 4, 7, 255, 0x78, {"0.5"}},
      {"float8", {Text("0.25")}, 5, 8, 15, 255, 0x78, {"0.25"}},
      {"bool", {Text("1"), Text("f")}, 11, 2, 255, 255, 0x78, {"1", "0"}},
      {"numeric(5,2)", {Text("1.005")}, 131, 19, 5, 2, 0x78, {"1.01"}},
      {"bpchar(3)", {Text("a")}, 129, 3, 255, 255, 0x78, {"a  "}},
      {"character varying(5)", {Text("abc")}, 129, 5, 255, 255, 0x68, {"abc"}},
      {"bytea", {Blob("\x01")}, 128, 2147483647, 255, 255, 0xE8, {"\x01"}},
      {"uuid", {Text(guid)}, 72, 16, 255, 255, 0x78, {guid}},
      {"date", {Text("2024-03-01")}, 135, 16, 23, 3, 0x78, {"2024-03-01 00:00:00.000"}},
  };
  for (const auto& c : cases) ExpectRoundTrip(c);

  TAdtgWriteOptions postgres;
  postgres.Dialect = TTypeDialect::PostgreSql;
  ExpectRoundTrip({"timestamp", {Text("2024-02-29 13:45:30.1234")}, 135, 16, 23, 3, 0x78, {"2024-02-29 13:45:30.123"}},
                  postgres);
  ExpectRoundTrip({"timestamp(6) without time zone", {Text("2024-02-29 13:45:30")}, 135, 16, 23, 3, 0x78,
                   {"2024-02-29 13:45:30.000"}});

  TAdtgWriteOptions wide;
  wide.NationalTypes = TNationalTypes::AsWstr;
  ExpectRoundTrip({"nchar(3)", {Text("汉")}, 130, 3, 255, 255, 0x78, {"汉  "}}, wide);
  ExpectRoundTrip({"nvarchar(200)", {Text(std::string(300, 'a'))}, 130, 300, 255, 255, 0x68,
                   {std::string(300, 'a')}},
                  wide);
  ExpectRoundTrip({"ntext", {Text("备注")}, 130, 1073741823, 255, 255, 0xE8, {"备注"}}, wide);
}

TEST(AdtgWriterTest, RaisesMaxLengthAndPrecisionToFitTheValues) {
  const TTypeCase cases[] = {
      {"varchar(2)", {Text("abcd"), Text("a")}, 129, 4, 255, 255, 0x68, {"abcd", "a"}},
      // Past 255 the length prefix becomes 4 bytes.
      {"varchar(200)", {Text(std::string(300, 'y'))}, 129, 300, 255, 255, 0x68, {std::string(300, 'y')}},
      {"char(2)", {Text("abc"), Text("a")}, 129, 3, 255, 255, 0x78, {"abc", "a  "}},
      {"binary(1)", {Blob("\x01\x02"), Blob("\x03")}, 128, 2, 255, 255, 0x78, {"\x01\x02", std::string("\x03\0", 2)}},
      {"decimal(3,1)", {Text("12345.64"), Text("1")}, 131, 19, 6, 1, 0x78, {"12345.6", "1.0"}},
  };
  for (const auto& c : cases) ExpectRoundTrip(c);
}

TEST(AdtgWriterTest, DecidesComputedColumnsFromTheirValues) {
  const TTypeCase cases[] = {
      {"", {Int(1), Null()}, 3, 4, 10, 255, 0x70, {"1", std::nullopt}},
      {"", {Int(1), Int(5000000000)}, 20, 8, 19, 255, 0x70, {"1", "5000000000"}},
      {"", {Int(1), Real(0.5)}, 5, 8, 15, 255, 0x70, {"1", "0.5"}},
      {"", {Int(1), Text("abc")}, 129, 3, 255, 255, 0x60, {"1", "abc"}},
      {"", {Text("")}, 129, 1, 255, 255, 0x60, {""}},
      {"", {Blob("\x01\x02"), Text("x")}, 128, 2, 255, 255, 0x60, {"\x01\x02", "x"}},
      {"", {Null()}, 3, 4, 10, 255, 0x70, {std::nullopt}},
      {"", {}, 3, 4, 10, 255, 0x70, {}},
      // An unknown declared type keeps the base-table fields but takes its
      // type from the values.
      {"geography", {Text("POINT(1 2)")}, 129, 10, 255, 255, 0x68, {"POINT(1 2)"}},
  };
  for (const auto& c : cases) {
    TTypeCase computed = c;
    ExpectRoundTrip(computed);
  }
}

TEST(AdtgWriterTest, DescribesTablesKeysIdentityAndComputedColumns) {
  TResultSet source;
  source.Catalog = "MART";
  source.Columns = {Column("order_id", "int identity(1,1)", "orders", 1, true),
                    Column("line", "smallint", "lines", 2, true),
                    Column("total", "money", "", 0, false),
                    Column("lorder", "int", "lines", 1, true),
                    Column("note", "varchar(10)", "orders", 4)};
  source.Columns[0].PrimaryKey = true;
  source.Columns[1].PrimaryKey = true;
  source.Columns[3].PrimaryKey = true;
  source.Columns[3].BaseColumn = "order_id";
  source.Rows = {{Int(1), Int(2), Text("3.5"), Int(1), Null()}};
  const std::string image = WriteAdtg(source);
  ExpectWriterChecks(image, source);
  const TAdtgImage decoded = ReadAdtg(image);
  ASSERT_EQ(decoded.Tables.size(), 2u);
  EXPECT_EQ(decoded.Tables[0], (TAdtgTable{1, "\"MART\"..\"orders\"", "orders", 2, {1}}));
  EXPECT_EQ(decoded.Tables[1], (TAdtgTable{2, "\"MART\"..\"lines\"", "lines", 2, {1, 2}}));
  EXPECT_EQ(decoded.ComputedColumnsCount, 1);
  struct {
    uint16_t table, baseOrdinal;
    const char* baseName;
    uint32_t flags;
    bool autoIncrement;
  } expected[] = {{1, 1, "order_id", 0x8018, true}, {2, 2, "line", 0x8018, false}, {0, 0, "", 0x70, false},
                  {2, 1, "order_id", 0x8018, false}, {1, 4, "note", 0x68, false}};
  for (size_t i = 0; i < 5; ++i) {
    const TAdtgColumn& column = decoded.Columns[i];
    EXPECT_EQ(column.BaseTableOrdinal, expected[i].table) << i;
    EXPECT_EQ(column.BaseColumnOrdinal, expected[i].baseOrdinal) << i;
    EXPECT_EQ(column.BaseColumnName, expected[i].baseName) << i;
    EXPECT_EQ(column.Flags, expected[i].flags) << i;
    EXPECT_EQ(column.IsAutoIncrement, expected[i].autoIncrement) << i;
    EXPECT_EQ(column.BaseCatalogName, expected[i].table ? "MART" : "") << i;
  }
  EXPECT_EQ(RowValues(decoded), (std::vector<TValues>{{"1", "2", "3.5000", "1", std::nullopt}}));
}

TEST(AdtgWriterTest, SendsANullOfANotNullColumnAsNullable) {
  TResultSet source;
  source.Columns = {Column("a", "int", "t", 1, true), Column("b", "varchar(4)", "t", 2, true)};
  source.Rows = {{Int(1), Text("x")}, {Null(), Text("y")}};
  const std::string image = WriteAdtg(source);
  ExpectWriterChecks(image, source);
  const TAdtgImage decoded = ReadAdtg(image);
  EXPECT_EQ(decoded.Columns[0].Flags, 0x78u);
  EXPECT_EQ(decoded.Columns[1].Flags, 0x08u);
  EXPECT_EQ(RowValues(decoded), (std::vector<TValues>{{"1", "x"}, {std::nullopt, "y"}}));
}

TEST(AdtgWriterTest, PassesTheChecksOnAMixedResult) {
  TResultSet source = DemoResultSet();
  source.Columns.push_back(Column("expr", "", ""));
  TResultRows widened;
  for (const auto row : source.Rows) {
    std::vector<TFieldValue> values(row.begin(), row.end());
    values.push_back(Int(42));
    widened.push_back(values);
  }
  source.Rows = std::move(widened);
  ExpectWriterChecks(WriteAdtg(source), source);
}

TEST(AdtgWriterTest, RefusesValuesThatDoNotConvert) {
  struct {
    const char* declared;
    TFieldValue value;
  } cases[] = {
      {"int", Text("abc")},
      {"int", Text("")},
      {"int", Real(1.5)},
      {"int", Int(3000000000)},
      {"int", Blob("\x01")},
      {"tinyint", Int(256)},
      {"tinyint", Int(-1)},
      {"smallint", Text("40000")},
      {"bigint", Text("9223372036854775808")},
      {"bit", Text("yes")},
      {"float", Text("1,5")},
      {"real", Real(1e300)},
      {"money", Text("$5")},
      {"money", Real(1e15)},
      {"smallmoney", Text("214748.3648")},
      {"decimal(5,2)", Text("1e40")},
      {"decimal(5,2)", Real(std::numeric_limits<double>::infinity())},
      {"datetime", Text("yesterday")},
      {"datetime", Text("2023-02-29")},
      {"datetime", Text("2024-02-29 24:00:00")},
      {"datetime", Int(45000)},
      {"uniqueidentifier", Text("6F9619FF8B86D011B42D00C04FC964FF")},
      {"uniqueidentifier", Blob("short")},
      {"varbinary(4)", Int(1)},
      {"timestamp", Text("2024-02-29 13:45:30")},
      {"timestamp", Blob("\x01\x02")},
  };
  for (const auto& c : cases) {
    TResultSet source;
    source.Columns = {Column("col_x", "int"), Column("v", c.declared)};
    source.Rows = {{Int(1), Null()}, {Int(2), c.value}};
    try {
      WriteAdtg(source);
      ADD_FAILURE() << c.declared << " accepted " << c.value.AsText();
    } catch (const EAdtgError& error) {
      EXPECT_NE(std::string(error.what()).find("column v (" + std::string(c.declared) + "), row 2"), std::string::npos)
          << error.what();
    }
  }
  // Of several values that cannot be written, the refusal names the first
  // by column, then by row, whichever the writing meets first.
  TResultSet several;
  several.Columns = {Column("a", "int"), Column("b", "int"), Column("c", "datetime")};
  several.Rows = {{Int(1), Text("x"), Text("2024-01-01")}, {Text("y"), Int(2), Text("never")}};
  try {
    WriteAdtg(several);
    ADD_FAILURE() << "several unwritable values accepted";
  } catch (const EAdtgError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("column a (int), row 2: ", 0), 0u) << error.what();
  }
  TResultSet ragged;
  ragged.Columns = {Column("a", "int")};
  ragged.Rows = {{Int(1), Int(2)}};
  EXPECT_THROW(WriteAdtg(ragged), EAdtgError);
}

}  // namespace
