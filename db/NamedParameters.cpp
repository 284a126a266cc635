#include "db/NamedParameters.h"

#include <cctype>

#include "platform/TextHelpers.h"

bool IsNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

TOdbcStatementText RewriteNamedParameters(const std::string& sql) {
  TOdbcStatementText rewritten;
  std::string& out = rewritten.Sql;
  out.reserve(sql.size());
  size_t at = 0;
  const size_t size = sql.size();
  // Copies one character from at: both bytes of a double-byte one, whose
  // second byte may equal '[' or ']'.
  auto copyCharacter = [&] {
    const size_t length = GbkCharLength(sql, at);
    out.append(sql, at, length);
    at += length;
  };
  // Copies from at up to and including the closing quote; a doubled closing
  // quote stands for one inside the text.
  auto copyQuoted = [&](char close) {
    out += sql[at++];
    while (at < size) {
      if (sql[at] != close) {
        copyCharacter();
        continue;
      }
      out += sql[at++];
      if (at < size && sql[at] == close) {
        out += sql[at++];
      } else {
        return;
      }
    }
  };
  while (at < size) {
    char c = sql[at];
    char next = at + 1 < size ? sql[at + 1] : '\0';
    if (c == '\'' || c == '"') {
      copyQuoted(c);
    } else if (c == '[') {
      copyQuoted(']');
    } else if (c == '-' && next == '-') {
      size_t end = sql.find('\n', at);
      end = end == std::string::npos ? size : end;
      out.append(sql, at, end - at);
      at = end;
    } else if (c == '/' && next == '*') {
      size_t end = sql.find("*/", at + 2);
      end = end == std::string::npos ? size : end + 2;
      out.append(sql, at, end - at);
      at = end;
    } else if (c == ':' && next == ':') {
      out += "::";
      at += 2;
    } else if (c == ':' && IsNameByte(next)) {
      size_t end = at + 1;
      while (end < size && IsNameByte(sql[end])) ++end;
      rewritten.ParameterNames.push_back(sql.substr(at + 1, end - at - 1));
      out += '?';
      at = end;
    } else {
      copyCharacter();
    }
  }
  return rewritten;
}
