#include "adtg/TResultSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TFieldValue Int(int64_t value) { return TFieldValue::MakeInteger(value); }
TFieldValue Real(double value) { return TFieldValue::MakeReal(value); }
TFieldValue Text(std::string bytes) { return TFieldValue::MakeText(std::move(bytes)); }
TFieldValue Blob(std::string bytes) { return TFieldValue::MakeBlob(std::move(bytes)); }

// Every kind of value, at the edges of how rows store it: integers of every
// stored length and sign, reals that only compare equal bit for bit, empty
// and long texts (a length of more than one byte), GBK and NUL bytes.
std::vector<TFieldValue> EveryKind() {
  return {TFieldValue::MakeNull(),
          Int(0),
          Int(-1),
          Int(1),
          Int(63),
          Int(-64),
          Int(64),
          Int(-65),
          Int(8191),
          Int(8192),
          Int(std::numeric_limits<int32_t>::min()),
          Int(std::numeric_limits<int64_t>::max()),
          Int(std::numeric_limits<int64_t>::min()),
          Real(0.1),
          Real(-0.0),
          Real(std::numeric_limits<double>::denorm_min()),
          Real(-std::numeric_limits<double>::infinity()),
          Real(1e308),
          Text(""),
          Text("汉字"),
          Text(std::string("a\0b", 3)),
          Text(std::string(300, 'x')),
          Text(std::string(20000, '\x80')),
          Blob(""),
          Blob(std::string("\x00\xFF\x7F\x80", 4))};
}

// The same value, -0.0 and 0.0 told apart.
bool Same(const TFieldValue& a, const TFieldValue& b) {
  return a == b && std::signbit(a.RealValue) == std::signbit(b.RealValue);
}

}  // namespace

TEST(TResultRows, ValuesOfEveryKindReadBackAsStored) {
  const std::vector<TFieldValue> values = EveryKind();
  TResultRows rows;
  rows.push_back(values);
  for (const auto& value : values) rows.push_back({value});
  ASSERT_EQ(rows.size(), values.size() + 1);

  // By index, through at(), and by walking the row without copies.
  ASSERT_EQ(rows[0].size(), values.size());
  size_t column = 0;
  for (const TFieldView& view : rows[0]) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_TRUE(Same(rows[0][column], values[column]));
    EXPECT_TRUE(Same(rows.at(0).at(column), values[column]));
    EXPECT_TRUE(Same(view, values[column]));
    EXPECT_EQ(rows[column + 1].size(), 1u);
    EXPECT_TRUE(Same(rows[column + 1][0], values[column]));
    ++column;
  }
  EXPECT_EQ(column, values.size());
}

TEST(TResultRows, ViewsAndValuesGiveTheSameText) {
  for (const TFieldValue& value : EveryKind()) {
    std::string text = "prefix:";
    value.View().AppendText(text);
    EXPECT_EQ(text, "prefix:" + value.AsText());
  }
  EXPECT_EQ(Int(-42).AsText(), "-42");
  EXPECT_EQ(Real(0.1).AsText(), "0.1");
  EXPECT_EQ(TFieldValue::MakeNull().AsText(), "");
}

// Rows of every size, a row far larger than a block among them, each read
// back whole wherever it was put.
TEST(TResultRows, RowsAcrossBlocksKeepTheirValues) {
  const auto rowOf = [](size_t n) {
    const size_t width = n == 500 ? 3 * TResultRows::kBlockBytes : n % 97;
    return std::vector<TFieldValue>{Int(static_cast<int64_t>(n)),
                                    Text(std::string(width, static_cast<char>('a' + n % 26))),
                                    n % 3 ? TFieldValue::MakeNull() : Real(static_cast<double>(n) / 4)};
  };
  constexpr size_t kRows = 40000;
  TResultRows rows;
  for (size_t n = 0; n < kRows; ++n) rows.push_back(rowOf(n));
  ASSERT_EQ(rows.size(), kRows);
  size_t n = 0;
  for (const auto row : rows) {
    const std::vector<TFieldValue> expected = rowOf(n);
    ASSERT_EQ(std::vector<TFieldValue>(row.begin(), row.end()), expected) << "row " << n;
    ++n;
  }
  EXPECT_EQ(rows.back()[0], Int(kRows - 1));
}

TEST(TResultRows, RowsOfDifferentWidthsAndMissingPlaces) {
  TResultRows rows = {{Int(1), Int(2)}, {}, {Text("x")}};
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].size(), 2u);
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows.front()[1], Int(2));
  EXPECT_EQ(rows.back()[0], Text("x"));
  EXPECT_THROW(rows.at(3), std::out_of_range);
  EXPECT_THROW(rows[0].at(2), std::out_of_range);
  EXPECT_THROW(rows[1].at(0), std::out_of_range);

  rows.clear();
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(rows.begin(), rows.end());
}

// A result set is a plain record: a copy goes its own way.
TEST(TResultRows, CopiesAreIndependent) {
  TResultSet original;
  original.Columns.push_back({"n", "int", "t", "n", 1});
  original.Rows = {{Int(1)}, {Int(2)}};
  TResultSet copy = original;
  copy.Rows.push_back({Int(3)});
  original.Rows.push_back({Text("other")});
  ASSERT_EQ(copy.Rows.size(), 3u);
  EXPECT_EQ(copy.Rows[1][0], Int(2));
  EXPECT_EQ(copy.Rows[2][0], Int(3));
  EXPECT_EQ(original.Rows[2][0], Text("other"));
}
