#include "db/PostgresDialect.h"

#include <string_view>
#include <vector>

#include "db/SqlServerText.h"
#include "platform/TextHelpers.h"

namespace {

// SQL Server's type of a convert in PostgreSQL's words, for the types whose
// cast gives what SQL Server's convert gives; empty for any other (integer
// types and bit round and wrap otherwise, binary types take bytes in another
// way) and for a name that is no type at all (PostgreSQL's own
// convert(bytes, from, to) takes a value first). Lengths left out are SQL
// Server's defaults: 30 characters, decimal(18,0).
std::string PostgresTypeName(const std::string& type) {
  const size_t open = type.find('(');
  std::string name = LowerCase(type.substr(0, open));
  const std::string length = open == std::string::npos ? std::string() : type.substr(open);
  if (name == "datetime" || name == "smalldatetime" || name == "datetime2") return "timestamp";
  if (name == "date" || name == "float" || name == "real") return name;
  if (name == "text" || name == "ntext") return "text";
  if (name == "decimal" || name == "numeric") return name + (length.empty() ? "(18,0)" : length);
  if (name == "nvarchar") name = "varchar";
  if (name == "nchar") name = "char";
  if (name != "char" && name != "varchar") return {};
  if (SameText(length, "(max)")) return "text";
  return name + (length.empty() ? "(30)" : length);
}

// Styles that write a date as PostgreSQL writes a timestamp (ISO), or that
// a value other than a date ignores.
bool IsoStyle(std::string_view style) {
  for (const char* iso : {"20", "21", "23", "120", "121"}) {
    if (style == iso) return true;
  }
  return false;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ConvertCallsAsCasts(const std::string& sql) {
  if (!ContainsText(sql, "convert")) return sql;
  const std::string_view text(sql);
  std::string out;
  out.reserve(sql.size() + 16);
  // The convert calls being rewritten, innermost last: the depth of the
  // parenthesis that opened each, its type, where it began in the text and
  // in out, and where its style begins once its value has ended (the style
  // is not copied; a call with a style other than an ISO one is put back
  // as it was written, for the server to refuse).
  struct TOpenConvert {
    int Depth = 0;
    std::string Type;
    size_t TextStart = 0;
    size_t OutStart = 0;
    size_t StyleStart = std::string_view::npos;
  };
  std::vector<TOpenConvert> open;
  int depth = 0;
  size_t at = 0;
  while (at < text.size()) {
    const bool inStyle = !open.empty() && open.back().StyleStart != std::string_view::npos;
    const size_t skipped = SkipLiteral(text, at);
    if (skipped != at) {
      if (!inStyle) out.append(text.substr(at, skipped - at));
      at = skipped;
      continue;
    }
    const char c = text[at];
    if (c == ')' && !open.empty() && open.back().Depth == depth) {
      const TOpenConvert call = open.back();
      open.pop_back();
      --depth;
      ++at;
      if (call.StyleStart != std::string_view::npos &&
          !IsoStyle(Trimmed(text.substr(call.StyleStart, at - 1 - call.StyleStart)))) {
        out.resize(call.OutStart);
        out.append(text.substr(call.TextStart, at - call.TextStart));
        continue;
      }
      if (call.StyleStart == std::string_view::npos) out += " as " + call.Type;
      out += ')';
      continue;
    }
    if (c == ',' && !open.empty() && open.back().Depth == depth && !inStyle) {
      out += " as " + open.back().Type;
      open.back().StyleStart = ++at;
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
      open.push_back({++depth, type, at, out.size()});
      out += "cast(";
      at = afterType;
      while (at < text.size() && IsSpace(text[at])) ++at;
      continue;
    }
    if (!inStyle) out.append(text.substr(at, end - at));
    at = end;
  }
  return out;
}
