// A result set read whole from the database (a client-side cursor): the
// column descriptions the drivers report and every row's values. Drivers
// fill it, queries hold it, the ADTG writer persists it. A plain record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

struct TFieldView;

// A value as the database handed it over. Text and blob bytes are kept as
// they are (GBK for text); conversions to the column's type happen where a
// format needs them.
struct TFieldValue {
  enum TKind { Null, Integer, Real, Text, Blob };

  TKind Kind = Null;
  int64_t IntegerValue = 0;
  double RealValue = 0;
  std::string Bytes;  // Text and Blob

  static TFieldValue MakeNull() { return {}; }
  static TFieldValue MakeInteger(int64_t value) { return {Integer, value, 0, {}}; }
  static TFieldValue MakeReal(double value) { return {Real, 0, value, {}}; }
  static TFieldValue MakeText(std::string bytes) { return {Text, 0, 0, std::move(bytes)}; }
  static TFieldValue MakeBlob(std::string bytes) { return {Blob, 0, 0, std::move(bytes)}; }

  bool IsNull() const { return Kind == Null; }
  // The value as text: integers in decimal, reals in their shortest exact
  // form, text and blobs as their bytes, NULL as the empty text.
  std::string AsText() const;
  TFieldView View() const;

  bool operator==(const TFieldValue&) const = default;
};

// A value read in place, its bytes borrowed from the TFieldValue or the
// stored row it was read from (valid while that is neither changed nor
// destroyed). Converts to a TFieldValue, which owns a copy.
struct TFieldView {
  TFieldValue::TKind Kind = TFieldValue::Null;
  int64_t IntegerValue = 0;
  double RealValue = 0;
  std::string_view Bytes;  // Text and Blob

  bool IsNull() const { return Kind == TFieldValue::Null; }
  // TFieldValue::AsText, appended to out.
  void AppendText(std::string& out) const;
  operator TFieldValue() const { return {Kind, IntegerValue, RealValue, std::string(Bytes)}; }
};

struct TColumnInfo {
  std::string Name;          // as the select list names it (GBK)
  // Declared type in SQL Server's words ("int", "varchar(40)",
  // "decimal(12,2)", "datetime", "image", ...). For an expression it is
  // the type a database server reports for it; the embedded engine types
  // the aggregates and conversions SQL Server types, and leaves the others
  // empty.
  std::string DeclaredType;
  std::string BaseTable;     // empty for an expression
  std::string BaseColumn;
  int BaseColumnOrdinal = 0;  // 1-based position in the base table
  bool NotNull = false;
  bool PrimaryKey = false;
  bool AutoIncrement = false;

  bool operator==(const TColumnInfo&) const = default;
};

// The rows of a result set, stored compactly: each value as a kind byte and
// its bytes (integers as variable-length numbers), row after row in blocks
// of up to kBlockBytes, and each row's place. A large result set then costs
// about what its data does, not a value object per field and a vector per
// row, and grows without copying what it holds. It reads like the vector of
// rows of TFieldValue it stands for (rows[r][c], at, size, push_back), with
// std::vector's names for that reason; iterating a row yields TFieldView, so
// a reader that walks every value (the ADTG writer) copies no bytes.
class TResultRows {
 public:
  static constexpr size_t kBlockBytes = 1 << 20;

  // One stored row; valid while its rows are neither changed nor destroyed.
  class TRow {
   public:
    class iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = TFieldView;
      using difference_type = std::ptrdiff_t;
      using pointer = const TFieldView*;
      using reference = const TFieldView&;

      iterator() = default;
      iterator(const char* at, size_t left);
      const TFieldView& operator*() const { return Current; }
      const TFieldView* operator->() const { return &Current; }
      iterator& operator++();
      void operator++(int) { ++*this; }
      bool operator==(const iterator& other) const { return Left == other.Left; }

     private:
      TFieldView Current;
      const char* Next = nullptr;
      size_t Left = 0;
    };

    TRow(const char* cells, size_t count) : Cells(cells), Count(count) {}
    size_t size() const { return Count; }
    bool empty() const { return Count == 0; }
    TFieldValue operator[](size_t column) const;
    // Throws std::out_of_range for a column the row does not have.
    TFieldValue at(size_t column) const;
    iterator begin() const { return iterator(Cells, Count); }
    iterator end() const { return iterator(); }

   private:
    const char* Cells;  // the first value's kind byte
    size_t Count;
  };

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TRow;

    iterator(const TResultRows& rows, size_t index) : Rows(&rows), Index(index) {}
    TRow operator*() const { return (*Rows)[Index]; }
    iterator& operator++() {
      ++Index;
      return *this;
    }
    void operator++(int) { ++Index; }
    bool operator==(const iterator& other) const { return Index == other.Index; }

   private:
    const TResultRows* Rows;
    size_t Index;
  };

  TResultRows() = default;
  TResultRows(std::initializer_list<std::vector<TFieldValue>> rows);
  TResultRows& operator=(std::initializer_list<std::vector<TFieldValue>> rows);

  size_t size() const { return Places.size(); }
  bool empty() const { return Places.empty(); }
  void clear();
  TRow operator[](size_t row) const;
  // Throws std::out_of_range for a row that is not there.
  TRow at(size_t row) const;
  TRow front() const { return (*this)[0]; }
  TRow back() const { return (*this)[size() - 1]; }
  iterator begin() const { return iterator(*this, 0); }
  iterator end() const { return iterator(*this, size()); }

  void push_back(const std::vector<TFieldValue>& row);

 private:
  struct TPlace {
    uint32_t Block;
    uint32_t Offset;  // of the row's value count
  };

  std::vector<std::string> Blocks;  // each filled no further than the capacity it was made with
  std::vector<TPlace> Places;
};

struct TResultSet {
  std::string Catalog;  // database name, for the base-table descriptions
  std::vector<TColumnInfo> Columns;
  TResultRows Rows;
};
