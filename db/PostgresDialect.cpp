#include "db/PostgresDialect.h"

#include <cstring>

#include <set>
#include <string_view>
#include <vector>

#include "db/SqlServerText.h"
#include "platform/TextHelpers.h"

namespace {

// SQL Server's type of a convert in PostgreSQL's words; empty for a name
// that is no SQL Server type (PostgreSQL's own convert(bytes, from, to)
// takes a value first).
std::string PostgresTypeName(const std::string& type) {
  static const std::set<std::string> kSqlServerTypes = {
      "bigint", "int",     "smallint", "tinyint",       "bit",      "decimal",   "numeric",
      "money",  "float",   "real",     "datetime",      "smalldatetime", "datetime2", "date",
      "time",   "char",    "varchar",  "text",          "nchar",    "nvarchar",  "ntext",
      "binary", "varbinary", "image",  "uniqueidentifier"};
  const size_t open = type.find('(');
  std::string name = LowerCase(type.substr(0, open));
  std::string length = open == std::string::npos ? std::string() : type.substr(open);
  if (kSqlServerTypes.count(name) == 0) return {};
  if (name == "image") return "bytea";
  if (name == "uniqueidentifier") return "uuid";
  if (name == "datetime" || name == "smalldatetime" || name == "datetime2") return "timestamp";
  if (name == "tinyint") return "smallint";
  if (name == "nvarchar") name = "varchar";
  if (name == "nchar") name = "char";
  if (name == "ntext") return "text";
  if (SameText(length, "(max)")) return (name == "varbinary" || name == "binary") ? "bytea" : "text";
  return name + length;
}

}  // namespace

std::string ConvertCallsAsCasts(const std::string& sql) {
  if (strcasestr(sql.c_str(), "convert") == nullptr) return sql;
  const std::string_view text(sql);
  std::string out;
  out.reserve(sql.size() + 16);
  // The convert calls being rewritten, innermost last: the depth of the
  // parenthesis that opened each, its type, and whether its value has ended
  // (a style follows, which is left out up to the call's ")").
  struct TOpenConvert {
    int Depth = 0;
    std::string Type;
    bool InStyle = false;
  };
  std::vector<TOpenConvert> open;
  int depth = 0;
  size_t at = 0;
  while (at < text.size()) {
    const bool inStyle = !open.empty() && open.back().InStyle;
    const size_t skipped = SkipLiteral(text, at);
    if (skipped != at) {
      if (!inStyle) out.append(text.substr(at, skipped - at));
      at = skipped;
      continue;
    }
    const char c = text[at];
    if (c == ')' && !open.empty() && open.back().Depth == depth) {
      if (!open.back().InStyle) out += " as " + open.back().Type;
      out += ')';
      open.pop_back();
      --depth;
      ++at;
      continue;
    }
    if (c == ',' && !open.empty() && open.back().Depth == depth && !open.back().InStyle) {
      out += " as " + open.back().Type;
      open.back().InStyle = true;
      ++at;
      continue;
    }
    if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      if (!inStyle) out += c;
      ++at;
      continue;
    }
    if (!IsWordByte(c)) {
      if (!inStyle) out += c;
      ++at;
      continue;
    }
    const size_t end = SkipWord(text, at);
    std::string type;
    size_t afterType = 0;
    if (!inStyle && end - at == 7 && StartsText(text.substr(at), "convert") &&
        MatchConvertType(text, end, type, afterType) && !(type = PostgresTypeName(type)).empty()) {
      out += "cast(";
      open.push_back({++depth, type});
      at = afterType;
      while (at < text.size() && IsSpace(text[at])) ++at;
      continue;
    }
    if (!inStyle) out.append(text.substr(at, end - at));
    at = end;
  }
  return out;
}
