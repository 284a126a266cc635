#include "db/NamedParameters.h"

#include <cctype>

bool IsNameByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

TOdbcStatementText RewriteNamedParameters(const std::string& sql) {
  TOdbcStatementText rewritten;
  std::string& out = rewritten.Sql;
  out.reserve(sql.size());
  size_t at = 0;
  const size_t size = sql.size();
  // Copies from at up to and including the closing quote; a doubled quote
  // stands for one inside the text.
  auto copyQuoted = [&](char quote) {
    out += sql[at++];
    while (at < size) {
      char c = sql[at++];
      out += c;
      if (c == quote) {
        if (at < size && sql[at] == quote) {
          out += sql[at++];
        } else {
          return;
        }
      }
    }
  };
  while (at < size) {
    char c = sql[at];
    char next = at + 1 < size ? sql[at + 1] : '\0';
    if (c == '\'' || c == '"') {
      copyQuoted(c);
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
      out += c;
      ++at;
    }
  }
  return rewritten;
}
