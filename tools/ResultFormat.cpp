#include "tools/ResultFormat.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <regex>
#include <set>
#include <vector>

#include "platform/GbkText.h"
#include "adtg/AdtgTypes.h"

// A set's writer in one format: the columns are given when it is made, then
// every row that belongs to the set in turn, then the end, or the cut where
// a set stops short of its end.
class TRowWriter {
 public:
  virtual ~TRowWriter() = default;
  // One value per column, borrowed for the call.
  virtual void Row(const std::vector<const TAdtgValue*>& values) = 0;
  virtual void End() = 0;
  // What is held goes out, and no closing part that would make the set look
  // whole.
  virtual void Cut() = 0;
};

namespace {

struct TRange {
  char32_t First;
  char32_t Last;
};

// East Asian Wide and Fullwidth blocks: what a terminal draws two cells wide.
constexpr TRange kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks and invisible format characters: drawn on the cell before.
constexpr TRange kZero[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

template <size_t N>
bool InRanges(const TRange (&ranges)[N], char32_t code) {
  for (const TRange& range : ranges) {
    if (code >= range.First && code <= range.Last) return true;
  }
  return false;
}

// Decodes the UTF-8 sequence at text[at]; answers its length, or 0 for an
// invalid or truncated one.
size_t DecodeUtf8(const std::string& text, size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2) {
    length = 2;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  return length;
}

bool IsNumericType(uint16_t dbType) {
  switch (dbType) {
    case kDbTypeI1: case kDbTypeI2: case kDbTypeI4: case kDbTypeI8:
    case kDbTypeUi1: case kDbTypeUi2: case kDbTypeUi4: case kDbTypeUi8:
    case kDbTypeR4: case kDbTypeR8: case kDbTypeCy:
    case kDbTypeDecimal: case kDbTypeNumeric: case kDbTypeVarNumeric:
      return true;
    default:
      return false;
  }
}

// Most texts are plain ASCII and skip the converter.
std::string ToUtf8(const std::string& gbk) {
  for (unsigned char byte : gbk) {
    if (byte >= 0x80) return GbkToUtf8(gbk);
  }
  return gbk;
}

// A value as UTF-8 text: binary columns as hexadecimal, everything else
// converted from GBK.
std::string CellText(const TAdtgColumn& column, const std::string& value) {
  if (column.DbType == kDbTypeBytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex = "0x";
    for (unsigned char byte : value) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0x0F];
    }
    return hex;
  }
  return ToUtf8(value);
}

// Control characters as visible escapes, so that a table row stays one line.
std::string EscapeControls(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      static const char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Pad(const std::string& text, size_t width, bool right) {
  const size_t used = DisplayWidth(text);
  const std::string fill(used < width ? width - used : 0, ' ');
  return right ? fill + text : text + fill;
}

std::string CsvField(const std::string& text) {
  if (!text.empty() && text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          static const char kDigits[] = "0123456789abcdef";
          out += "\\u00";
          out += kDigits[byte >> 4];
          out += kDigits[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool IsJsonNumber(const std::string& text) {
  static const std::regex kNumber(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
  return std::regex_match(text, kNumber);
}

using TColumns = std::vector<TAdtgColumn>;

class TTableWriter final : public TRowWriter {
 public:
  TTableWriter(const TColumns& columns, std::ostream& out) : Columns(columns), Out(out) {
    for (const TAdtgColumn& column : Columns) {
      Header.push_back(EscapeControls(ToUtf8(column.Name)));
      Widths.push_back(DisplayWidth(Header.back()));
      Right.push_back(IsNumericType(column.DbType));
    }
  }

  void Row(const std::vector<const TAdtgValue*>& values) override {
    ++RowCount;
    std::vector<std::string> texts;
    for (size_t c = 0; c < Columns.size(); ++c) {
      const TAdtgValue& value = *values[c];
      texts.push_back(value ? EscapeControls(CellText(Columns[c], *value)) : "NULL");
    }
    if (Started) {
      Out << Render(texts, true);
      return;
    }
    for (size_t c = 0; c < Columns.size(); ++c) Widths[c] = std::max(Widths[c], DisplayWidth(texts[c]));
    Held.push_back(std::move(texts));
    if (Held.size() == kTableWidthRows) Start();
  }

  void End() override {
    if (!Started) Start();
    Out << "(" << RowCount << (RowCount == 1 ? " row)\n" : " rows)\n");
  }

  void Cut() override {
    if (!Started) Start();
  }

 private:
  // The widths are settled: the header, the rule and the rows held so far.
  void Start() {
    Started = true;
    if (!Columns.empty()) {
      Out << Render(Header, false);
      std::string rule;
      for (size_t c = 0; c < Columns.size(); ++c) {
        rule += std::string(Widths[c], '-');
        rule += c + 1 < Columns.size() ? "-+-" : "\n";
      }
      Out << rule;
      for (const auto& texts : Held) Out << Render(texts, true);
    }
    std::vector<std::vector<std::string>>().swap(Held);
  }

  std::string Render(const std::vector<std::string>& texts, bool alignNumbers) const {
    std::string line;
    for (size_t c = 0; c < Columns.size(); ++c) {
      const bool last = c + 1 == Columns.size();
      const bool alignRight = alignNumbers && Right[c];
      line += last && !alignRight ? texts[c] : Pad(texts[c], Widths[c], alignRight);
      if (!last) line += " | ";
    }
    return line + "\n";
  }

  const TColumns& Columns;
  std::ostream& Out;
  std::vector<std::string> Header;
  std::vector<size_t> Widths;
  std::vector<bool> Right;
  std::vector<std::vector<std::string>> Held;  // the first rows, until the widths are settled
  bool Started = false;
  size_t RowCount = 0;
};

class TCsvWriter final : public TRowWriter {
 public:
  TCsvWriter(const TColumns& columns, std::ostream& out) : Columns(columns), Out(out) {
    for (size_t c = 0; c < Columns.size(); ++c) {
      if (c > 0) Line += ',';
      Line += CsvField(ToUtf8(Columns[c].Name));
    }
    Out << Line << "\r\n";
  }

  void Row(const std::vector<const TAdtgValue*>& values) override {
    Line.clear();
    for (size_t c = 0; c < Columns.size(); ++c) {
      if (c > 0) Line += ',';
      if (*values[c]) Line += CsvField(CellText(Columns[c], **values[c]));
    }
    Line += "\r\n";
    Out << Line;
  }

  void End() override {}
  void Cut() override {}

 private:
  const TColumns& Columns;
  std::ostream& Out;
  std::string Line;  // reused for every row
};

// Object keys for the column names: the first column with a name keeps it, a
// later one gets the first of name_2, name_3, ... that is neither a column's
// name nor an earlier key, so that a parser keeps every value.
std::vector<std::string> UniqueKeys(const std::vector<std::string>& names) {
  std::set<std::string> taken(names.begin(), names.end());
  std::set<std::string> given;
  std::vector<std::string> keys;
  for (const std::string& name : names) {
    if (given.insert(name).second) {
      keys.push_back(name);
      continue;
    }
    for (size_t suffix = 2;; ++suffix) {
      std::string key = name + "_" + std::to_string(suffix);
      if (taken.insert(key).second) {
        keys.push_back(std::move(key));
        break;
      }
    }
  }
  return keys;
}

class TJsonWriter final : public TRowWriter {
 public:
  TJsonWriter(const TColumns& columns, std::ostream& out) : Columns(columns), Out(out) {
    std::vector<std::string> names;
    for (const TAdtgColumn& column : Columns) names.push_back(ToUtf8(column.Name));
    for (const std::string& key : UniqueKeys(names)) Keys.push_back(JsonString(key) + ':');
    Out << '[';
  }

  void Row(const std::vector<const TAdtgValue*>& values) override {
    Line = RowCount++ == 0 ? "\n{" : ",\n{";
    for (size_t c = 0; c < Columns.size(); ++c) {
      if (c > 0) Line += ',';
      Line += Keys[c];
      const TAdtgColumn& column = Columns[c];
      const TAdtgValue& value = *values[c];
      if (!value) {
        Line += "null";
      } else if (column.DbType == kDbTypeBool) {
        Line += *value == "0" ? "false" : "true";
      } else if (IsNumericType(column.DbType) && IsJsonNumber(*value)) {
        Line += *value;
      } else {
        Line += JsonString(CellText(column, *value));
      }
    }
    Line += '}';
    Out << Line;
  }

  void End() override { Out << (RowCount == 0 ? "]\n" : "\n]\n"); }

  // The last line ends; the array stays open.
  void Cut() override { Out << '\n'; }

 private:
  const TColumns& Columns;
  std::ostream& Out;
  std::vector<std::string> Keys;  // quoted, with the colon
  std::string Line;               // reused for every row
  size_t RowCount = 0;
};

std::unique_ptr<TRowWriter> MakeWriter(TResultFormat format, const TColumns& columns, std::ostream& out) {
  switch (format) {
    case TResultFormat::Csv: return std::make_unique<TCsvWriter>(columns, out);
    case TResultFormat::Json: return std::make_unique<TJsonWriter>(columns, out);
    case TResultFormat::Table: break;
  }
  return std::make_unique<TTableWriter>(columns, out);
}

}  // namespace

size_t DisplayWidth(const std::string& utf8) {
  size_t width = 0;
  for (size_t at = 0; at < utf8.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(utf8, at, code);
    if (length == 0) {
      ++width;
      ++at;
      continue;
    }
    at += length;
    if (InRanges(kZero, code)) continue;
    width += InRanges(kWide, code) ? 2 : 1;
  }
  return width;
}

TResultWriter::TResultWriter(const TAdtgImage& header, TResultFormat format, std::ostream& out) : Out(out) {
  for (size_t i = 0; i < header.Columns.size(); ++i) {
    if (!header.Columns[i].IsVisible) continue;
    Columns.push_back(header.Columns[i]);
    Positions.push_back(i);
  }
  Values.resize(Columns.size());
  Writer = MakeWriter(format, Columns, out);
}

TResultWriter::~TResultWriter() = default;

void TResultWriter::Row(const TAdtgRow& row) {
  // A deleted row is kept in an image only to replay the deletion.
  if (!Out || row.State == TAdtgRowState::Deleted) return;
  static const TAdtgValue kNull;
  for (size_t c = 0; c < Positions.size(); ++c) {
    Values[c] = Positions[c] < row.Values.size() ? &row.Values[Positions[c]] : &kNull;
  }
  Writer->Row(Values);
}

void TResultWriter::End() {
  if (Out) Writer->End();
}

void TResultWriter::Cut() {
  if (Out) Writer->Cut();
}

void WriteResult(const TAdtgImage& image, TResultFormat format, std::ostream& out) {
  TResultWriter writer(image, format, out);
  for (const TAdtgRow& row : image.Rows) writer.Row(row);
  writer.End();
}
