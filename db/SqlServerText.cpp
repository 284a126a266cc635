#include "db/SqlServerText.h"

#include <cctype>

#include "platform/TextHelpers.h"

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsWordByte(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) || c == '_' || c == '@' || c == '#' || c == '$' || byte >= 0x80;
}

size_t SkipLiteral(std::string_view sql, size_t at) {
  const char c = sql[at];
  const char next = at + 1 < sql.size() ? sql[at + 1] : '\0';
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    size_t i = at + 1;
    while (i < sql.size()) {
      // A double-byte character is taken whole: its second byte may equal
      // "]" or "`".
      if (sql[i] != close) {
        i += GbkCharLength(sql, i);
        continue;
      }
      ++i;
      if (i < sql.size() && sql[i] == close) {
        ++i;  // a doubled quote stands for one
        continue;
      }
      return i;
    }
    return sql.size();
  }
  if (c == '-' && next == '-') {
    const size_t end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end;
  }
  if (c == '/' && next == '*') {
    const size_t end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return at;
}

size_t SkipBlanks(std::string_view sql, size_t at) {
  while (at < sql.size()) {
    if (IsSpace(sql[at])) {
      ++at;
    } else if (sql[at] == '-' || sql[at] == '/') {
      const size_t end = SkipLiteral(sql, at);
      if (end == at) break;
      at = end;
    } else {
      break;
    }
  }
  return at;
}

size_t SkipWord(std::string_view sql, size_t at) {
  // A double-byte character is taken whole: its second byte may be "[" or
  // another byte that is no word byte alone.
  while (at < sql.size() && IsWordByte(sql[at])) at += GbkCharLength(sql, at);
  return at;
}

bool MatchConvertType(std::string_view sql, size_t at, std::string& type, size_t& end) {
  at = SkipBlanks(sql, at);
  if (at >= sql.size() || sql[at] != '(') return false;
  at = SkipBlanks(sql, at + 1);
  if (at >= sql.size() || !std::isalpha(static_cast<unsigned char>(sql[at]))) return false;
  const size_t nameEnd = SkipWord(sql, at);
  type.assign(sql.substr(at, nameEnd - at));
  at = SkipBlanks(sql, nameEnd);
  if (at < sql.size() && sql[at] == '(') {
    type += '(';
    at = SkipBlanks(sql, at + 1);
    for (int part = 0; part < 2; ++part) {
      const size_t numberEnd = SkipWord(sql, at);
      if (numberEnd == at) return false;
      const std::string_view number = sql.substr(at, numberEnd - at);
      const bool digits = number.find_first_not_of("0123456789") == std::string_view::npos;
      if (!digits && !(part == 0 && SameText(number, "max"))) return false;
      type.append(number);
      at = SkipBlanks(sql, numberEnd);
      if (at < sql.size() && sql[at] == ',' && part == 0) {
        type += ',';
        at = SkipBlanks(sql, at + 1);
        continue;
      }
      break;
    }
    if (at >= sql.size() || sql[at] != ')') return false;
    type += ')';
    at = SkipBlanks(sql, at + 1);
  }
  if (at >= sql.size() || sql[at] != ',') return false;
  end = at + 1;
  return true;
}
