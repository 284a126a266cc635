#include "tools/ResultFormat.h"

#include <cstdint>
#include <regex>
#include <vector>

#include "platform/GbkText.h"
#include "adtg/AdtgTypes.h"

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

// The visible columns and the rows that belong to the set, as UTF-8 cells.
struct TCells {
  std::vector<const TAdtgColumn*> Columns;
  std::vector<size_t> Index;  // position of each visible column in a row
  std::vector<std::vector<const TAdtgValue*>> Rows;
};

TCells Collect(const TAdtgImage& image) {
  TCells cells;
  for (size_t i = 0; i < image.Columns.size(); ++i) {
    if (!image.Columns[i].IsVisible) continue;
    cells.Columns.push_back(&image.Columns[i]);
    cells.Index.push_back(i);
  }
  static const TAdtgValue kNull;
  for (const TAdtgRow& row : image.Rows) {
    // A deleted row is kept in an image only to replay the deletion.
    if (row.State == TAdtgRowState::Deleted) continue;
    std::vector<const TAdtgValue*>& values = cells.Rows.emplace_back();
    for (size_t index : cells.Index) values.push_back(index < row.Values.size() ? &row.Values[index] : &kNull);
  }
  return cells;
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

std::string FormatTable(const TAdtgImage& image) {
  const TCells cells = Collect(image);
  const size_t columnCount = cells.Columns.size();
  std::vector<std::string> header;
  std::vector<size_t> widths;
  std::vector<bool> right;
  for (const TAdtgColumn* column : cells.Columns) {
    header.push_back(EscapeControls(ToUtf8(column->Name)));
    widths.push_back(DisplayWidth(header.back()));
    right.push_back(IsNumericType(column->DbType));
  }
  std::vector<std::vector<std::string>> lines;
  for (const auto& row : cells.Rows) {
    std::vector<std::string>& line = lines.emplace_back();
    for (size_t c = 0; c < columnCount; ++c) {
      const TAdtgValue& value = *row[c];
      line.push_back(value ? EscapeControls(CellText(*cells.Columns[c], *value)) : "NULL");
      widths[c] = std::max(widths[c], DisplayWidth(line.back()));
    }
  }

  auto render = [&](const std::vector<std::string>& texts, bool alignNumbers) {
    std::string out;
    for (size_t c = 0; c < columnCount; ++c) {
      const bool last = c + 1 == columnCount;
      const bool alignRight = alignNumbers && right[c];
      out += last && !alignRight ? texts[c] : Pad(texts[c], widths[c], alignRight);
      if (!last) out += " | ";
    }
    return out + "\n";
  };

  std::string out;
  if (columnCount > 0) {
    out += render(header, false);
    for (size_t c = 0; c < columnCount; ++c) {
      out += std::string(widths[c], '-');
      if (c + 1 < columnCount) out += "-+-";
    }
    out += "\n";
    for (const auto& line : lines) out += render(line, true);
  }
  out += "(" + std::to_string(lines.size()) + (lines.size() == 1 ? " row)\n" : " rows)\n");
  return out;
}

std::string FormatCsv(const TAdtgImage& image) {
  const TCells cells = Collect(image);
  std::string out;
  for (size_t c = 0; c < cells.Columns.size(); ++c) {
    if (c > 0) out += ',';
    out += CsvField(ToUtf8(cells.Columns[c]->Name));
  }
  out += "\r\n";
  for (const auto& row : cells.Rows) {
    for (size_t c = 0; c < cells.Columns.size(); ++c) {
      if (c > 0) out += ',';
      if (*row[c]) out += CsvField(CellText(*cells.Columns[c], **row[c]));
    }
    out += "\r\n";
  }
  return out;
}

std::string FormatJson(const TAdtgImage& image) {
  const TCells cells = Collect(image);
  std::vector<std::string> keys;
  for (const TAdtgColumn* column : cells.Columns) keys.push_back(JsonString(ToUtf8(column->Name)));
  std::string out = "[";
  for (size_t r = 0; r < cells.Rows.size(); ++r) {
    out += r == 0 ? "\n{" : ",\n{";
    for (size_t c = 0; c < cells.Columns.size(); ++c) {
      if (c > 0) out += ',';
      out += keys[c] + ':';
      const TAdtgColumn& column = *cells.Columns[c];
      const TAdtgValue& value = *cells.Rows[r][c];
      if (!value) {
        out += "null";
      } else if (column.DbType == kDbTypeBool) {
        out += *value == "0" ? "false" : "true";
      } else if (IsNumericType(column.DbType) && IsJsonNumber(*value)) {
        out += *value;
      } else {
        out += JsonString(CellText(column, *value));
      }
    }
    out += '}';
  }
  out += cells.Rows.empty() ? "]\n" : "\n]\n";
  return out;
}

std::string FormatResult(const TAdtgImage& image, TResultFormat format) {
  switch (format) {
    case TResultFormat::Csv: return FormatCsv(image);
    case TResultFormat::Json: return FormatJson(image);
    case TResultFormat::Table: break;
  }
  return FormatTable(image);
}
