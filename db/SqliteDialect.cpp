#include "db/SqliteDialect.h"
#include "db/SqlServerText.h"
#include "platform/TextHelpers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

// A date and time read from "yyyy-mm-dd", optionally followed by " " or "T"
// and "hh:mm", ":ss" and a fraction.
struct TDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

bool ReadNumber(std::string_view text, size_t& at, size_t digits, int& value) {
  if (text.size() - at < digits) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool ParseDateTime(std::string_view text, TDateTime& value) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  size_t at = 0;
  value = TDateTime{};
  if (!ReadNumber(text, at, 4, value.Year) || at >= text.size() || text[at++] != '-' ||
      !ReadNumber(text, at, 2, value.Month) || at >= text.size() || text[at++] != '-' ||
      !ReadNumber(text, at, 2, value.Day)) {
    return false;
  }
  if (at < text.size()) {
    if (text[at] != ' ' && text[at] != 'T') return false;
    ++at;
    if (!ReadNumber(text, at, 2, value.Hour) || at >= text.size() || text[at++] != ':' ||
        !ReadNumber(text, at, 2, value.Minute)) {
      return false;
    }
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!ReadNumber(text, at, 2, value.Second)) return false;
      if (at < text.size() && text[at] == '.') {
        ++at;
        int scale = 100;
        const size_t digitsStart = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          value.Millisecond += (text[at] - '0') * scale;
          scale /= 10;
          ++at;
        }
        if (at == digitsStart) return false;
      }
    }
    if (at != text.size()) return false;
  }
  static const int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return value.Month >= 1 && value.Month <= 12 && value.Day >= 1 && value.Day <= kDaysInMonth[value.Month - 1] &&
         value.Hour <= 23 && value.Minute <= 59 && value.Second <= 59;
}

std::string Format(const char* pattern, const TDateTime& value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value.Year, value.Month, value.Day, value.Hour, value.Minute, value.Second,
                value.Millisecond);
  return text;
}

// The date as a text of the style; false for a style that is not one of the
// date styles known here.
bool FormatDateStyle(const TDateTime& value, int style, std::string& text) {
  char buffer[64];
  switch (style) {
    case 20:
    case 120: text = Format("%04d-%02d-%02d %02d:%02d:%02d", value); return true;
    case 21:
    case 25:
    case 121: text = Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", value); return true;
    case 126:
      // The fraction is left out when it is zero.
      text = value.Millisecond == 0 ? Format("%04d-%02d-%02dT%02d:%02d:%02d", value)
                                    : Format("%04d-%02d-%02dT%02d:%02d:%02d.%03d", value);
      return true;
    case 23: text = Format("%04d-%02d-%02d", value); return true;
    case 102: text = Format("%04d.%02d.%02d", value); return true;
    case 111: text = Format("%04d/%02d/%02d", value); return true;
    case 112: text = Format("%04d%02d%02d", value); return true;
    case 8:
    case 108:
      std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", value.Hour, value.Minute, value.Second);
      text = buffer;
      return true;
    default: return false;
  }
}

// The data type of a convert call: its name in lower case and its length
// ("max" reads as -1, none as 0) and scale.
struct TTargetType {
  std::string Name;
  long Length = 0;
  long Scale = 0;
  bool HasLength = false;
};

TTargetType ParseTargetType(const std::string& text) {
  TTargetType type;
  const size_t open = text.find('(');
  type.Name = LowerCase(text.substr(0, open));
  if (open == std::string::npos) return type;
  type.HasLength = true;
  const std::string length = text.substr(open + 1);
  type.Length = StartsText(length, "max") ? -1 : std::strtol(length.c_str(), nullptr, 10);
  const size_t comma = length.find(',');
  if (comma != std::string::npos) type.Scale = std::strtol(length.c_str() + comma + 1, nullptr, 10);
  return type;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// The first count characters of a GBK text, counting bytes or characters (a
// double-byte character then counts once); a double-byte character is never
// split.
std::string CutText(const std::string& text, size_t count, bool countCharacters) {
  size_t at = 0;
  size_t taken = 0;
  while (at < text.size()) {
    const size_t length = GbkCharLength(text, at);
    const size_t cost = countCharacters ? 1 : length;
    if (taken + cost > count) break;
    at += length;
    taken += cost;
  }
  return text.substr(0, at);
}

size_t TextLength(const std::string& text, bool countCharacters) {
  if (!countCharacters) return text.size();
  size_t count = 0;
  for (size_t at = 0; at < text.size(); at += GbkCharLength(text, at)) ++count;
  return count;
}

std::string ValueText(sqlite3_value* value) {
  const unsigned char* text = sqlite3_value_text(value);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(value)))
              : std::string();
}

void ResultText(sqlite3_context* context, const std::string& text) {
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void ResultError(sqlite3_context* context, const std::string& message) {
  sqlite3_result_error(context, message.c_str(), static_cast<int>(message.size()));
}

void ConvertToText(sqlite3_context* context, const TTargetType& type, sqlite3_value* value, int style) {
  std::string text = ValueText(value);
  TDateTime date;
  if (style >= 0 && sqlite3_value_type(value) == SQLITE_TEXT && ParseDateTime(text, date)) {
    std::string formatted;
    if (FormatDateStyle(date, style, formatted)) text = formatted;
  }
  const bool unbounded = IsOneOf(type.Name, {"text", "ntext"}) || type.Length < 0;
  if (!unbounded) {
    // SQL Server's length when a convert names none.
    const size_t length = type.HasLength ? static_cast<size_t>(type.Length) : 30;
    const bool characters = type.Name[0] == 'n';
    text = CutText(text, length, characters);
    // Fixed-length types are padded with blanks.
    const size_t have = TextLength(text, characters);
    if (IsOneOf(type.Name, {"char", "nchar"}) && have < length) text.append(length - have, ' ');
  }
  ResultText(context, text);
}

void ConvertToInteger(sqlite3_context* context, const TTargetType& type, sqlite3_value* value) {
  sqlite3_int64 number = 0;
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: number = sqlite3_value_int64(value); break;
    case SQLITE_FLOAT: number = static_cast<sqlite3_int64>(std::trunc(sqlite3_value_double(value))); break;
    default: {
      const std::string text = ValueText(value);
      const char* start = text.c_str();
      char* end = nullptr;
      errno = 0;
      number = std::strtoll(start, &end, 10);
      while (end && *end == ' ') ++end;
      if (errno != 0 || end == start || *end != '\0') {
        ResultError(context, "Conversion failed when converting the varchar value '" + text + "' to data type " +
                                 type.Name + ".");
        return;
      }
    }
  }
  if (type.Name == "bit") number = number != 0;
  sqlite3_result_int64(context, number);
}

void ConvertToNumber(sqlite3_context* context, const TTargetType& type, sqlite3_value* value) {
  double number = 0;
  if (sqlite3_value_type(value) == SQLITE_INTEGER || sqlite3_value_type(value) == SQLITE_FLOAT) {
    number = sqlite3_value_double(value);
  } else {
    const std::string text = ValueText(value);
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    while (end && *end == ' ') ++end;
    if (end == text.c_str() || *end != '\0' || !std::isfinite(number)) {
      ResultError(context, "Error converting data type varchar to " + type.Name + ".");
      return;
    }
  }
  if (IsOneOf(type.Name, {"decimal", "numeric"})) {
    const double scale = std::pow(10.0, static_cast<double>(type.Scale));
    number = std::round(number * scale) / scale;
  } else if (IsOneOf(type.Name, {"money", "smallmoney"})) {
    number = std::round(number * 10000.0) / 10000.0;
  }
  sqlite3_result_double(context, number);
}

void ConvertToDate(sqlite3_context* context, const TTargetType& type, sqlite3_value* value) {
  TDateTime date;
  if (!ParseDateTime(ValueText(value), date)) {
    ResultError(context, "Conversion failed when converting date and/or time from character string.");
    return;
  }
  if (type.Name == "date") {
    ResultText(context, Format("%04d-%02d-%02d", date));
  } else if (date.Millisecond == 0) {
    ResultText(context, Format("%04d-%02d-%02d %02d:%02d:%02d", date));
  } else {
    ResultText(context, Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", date));
  }
}

// convert(type, value[, style]); the type arrives as a text (see
// QuoteConvertTypes).
void ConvertFunction(sqlite3_context* context, int argumentCount, sqlite3_value** arguments) {
  const TTargetType type = ParseTargetType(ValueText(arguments[0]));
  sqlite3_value* value = arguments[1];
  const int style =
      argumentCount >= 3 && sqlite3_value_type(arguments[2]) != SQLITE_NULL ? sqlite3_value_int(arguments[2]) : -1;
  const bool isNull = sqlite3_value_type(value) == SQLITE_NULL;
  if (IsOneOf(type.Name, {"varchar", "nvarchar", "char", "nchar", "text", "ntext"})) {
    isNull ? sqlite3_result_null(context) : ConvertToText(context, type, value, style);
  } else if (IsOneOf(type.Name, {"int", "bigint", "smallint", "tinyint", "bit"})) {
    isNull ? sqlite3_result_null(context) : ConvertToInteger(context, type, value);
  } else if (IsOneOf(type.Name, {"float", "real", "decimal", "numeric", "money", "smallmoney"})) {
    isNull ? sqlite3_result_null(context) : ConvertToNumber(context, type, value);
  } else if (IsOneOf(type.Name, {"datetime", "smalldatetime", "datetime2", "date"})) {
    isNull ? sqlite3_result_null(context) : ConvertToDate(context, type, value);
  } else {
    ResultError(context, "Type " + type.Name + " is not a defined system type.");
  }
}

// getdate(): the local date and time to the millisecond, in the text form
// dates have on the embedded engine.
void GetDateFunction(sqlite3_context* context, int, sqlite3_value**) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  TDateTime date;
  date.Year = local.tm_year + 1900;
  date.Month = local.tm_mon + 1;
  date.Day = local.tm_mday;
  date.Hour = local.tm_hour;
  date.Minute = local.tm_min;
  date.Second = local.tm_sec;
  date.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  ResultText(context, Format("%04d-%02d-%02d %02d:%02d:%02d.%03d", date));
}

// The end of the parenthesised text that opens at at (just after its ")"),
// or npos when it is not closed.
size_t SkipParentheses(std::string_view sql, size_t at) {
  int depth = 0;
  while (at < sql.size()) {
    const size_t skipped = SkipLiteral(sql, at);
    if (skipped != at) {
      at = skipped;
      continue;
    }
    if (sql[at] == '(') ++depth;
    if (sql[at] == ')' && --depth == 0) return at + 1;
    ++at;
  }
  return std::string_view::npos;
}

std::string TrimmedText(std::string_view text) {
  const size_t start = SkipBlanks(text, 0);
  size_t end = text.size();
  while (end > start && IsSpace(text[end - 1])) --end;
  return std::string(text.substr(start, end - start));
}

// The top-level pieces of text between the separator bytes.
std::vector<std::string> SplitTopLevel(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t at = 0;
  while (at <= text.size()) {
    if (at == text.size() || text[at] == separator) {
      pieces.push_back(TrimmedText(text.substr(start, at - start)));
      start = ++at;
      continue;
    }
    const size_t skipped = SkipLiteral(text, at);
    if (skipped != at) {
      at = skipped;
    } else if (text[at] == '(') {
      const size_t end = SkipParentheses(text, at);
      at = end == std::string_view::npos ? text.size() : end;
    } else {
      ++at;
    }
  }
  return pieces;
}

// An item that is one call: "name(arguments)", optionally followed by an
// alias ("AS a", "a", "[a]", "'a'" or "\"a\"").
struct TCall {
  std::string Name;  // in lower case
  std::string Arguments;
};

bool ParseCall(std::string_view item, TCall& call) {
  size_t at = SkipBlanks(item, 0);
  while (at < item.size() && item[at] == '(') {
    // "(max(x))": the call inside the parentheses, when they hold all of it.
    const size_t end = SkipParentheses(item, at);
    if (end == std::string_view::npos || SkipBlanks(item, end) != item.size()) break;
    item = item.substr(at + 1, end - at - 2);
    at = SkipBlanks(item, 0);
  }
  const size_t nameEnd = SkipWord(item, at);
  if (nameEnd == at || !std::isalpha(static_cast<unsigned char>(item[at]))) return false;
  const size_t open = SkipBlanks(item, nameEnd);
  if (open >= item.size() || item[open] != '(') return false;
  const size_t close = SkipParentheses(item, open);
  if (close == std::string_view::npos) return false;
  at = SkipBlanks(item, close);
  if (at < item.size()) {
    const size_t wordEnd = SkipWord(item, at);
    if (wordEnd - at == 2 && StartsText(item.substr(at), "as")) at = SkipBlanks(item, wordEnd);
    const size_t aliasEnd = SkipLiteral(item, at) != at ? SkipLiteral(item, at) : SkipWord(item, at);
    if (aliasEnd == at || SkipBlanks(item, aliasEnd) != item.size()) return false;
  }
  const size_t nameStart = SkipBlanks(item, 0);
  call.Name = LowerCase(std::string(item.substr(nameStart, nameEnd - nameStart)));
  call.Arguments = TrimmedText(item.substr(open + 1, close - open - 2));
  return true;
}

// The argument of an aggregate without a leading DISTINCT or ALL.
std::string AggregateArgument(const std::string& arguments) {
  const std::string_view text(arguments);
  const size_t end = SkipWord(text, 0);
  const std::string_view word = text.substr(0, end);
  if ((SameText(word, "distinct") || SameText(word, "all")) && end < text.size()) return TrimmedText(text.substr(end));
  return arguments;
}

// The arguments of cast(x AS T) split at the last top-level AS: x and T.
// False when there is no AS.
bool SplitCast(std::string_view arguments, std::string& value, std::string& type) {
  size_t asStart = std::string_view::npos;
  size_t typeStart = std::string_view::npos;
  size_t at = 0;
  while (at < arguments.size()) {
    const size_t skipped = SkipLiteral(arguments, at);
    if (skipped != at) {
      at = skipped;
    } else if (arguments[at] == '(') {
      const size_t end = SkipParentheses(arguments, at);
      at = end == std::string_view::npos ? arguments.size() : end;
    } else if (IsWordByte(arguments[at])) {
      const size_t end = SkipWord(arguments, at);
      if (end - at == 2 && StartsText(arguments.substr(at), "as") && at > 0) {
        asStart = at;
        typeStart = end;
      }
      at = end;
    } else {
      ++at;
    }
  }
  if (typeStart == std::string_view::npos) return false;
  value = TrimmedText(arguments.substr(0, asStart));
  type = TrimmedText(arguments.substr(typeStart));
  return true;
}

// Whether the type, as written in a cast, is one of the date types: its name
// is what comes before any "(".
bool IsDateType(std::string_view type) {
  const std::string_view name = type.substr(0, type.find('('));
  for (const char* dateType : {"datetime", "smalldatetime", "datetime2", "date"}) {
    if (SameText(name, dateType)) return true;
  }
  return false;
}

// A parenthesis of a statement: where it closes (just after its ")", npos
// when it does not) and the last word "as" directly inside it, which splits
// cast(x AS T) into x and T as SplitCast does. The value x ends with its
// last token: a "--" comment there keeps the line break that ends it.
struct TParentheses {
  size_t Open = 0;
  size_t Close = std::string_view::npos;
  size_t ValueEnd = std::string_view::npos;
  size_t AsStart = std::string_view::npos;
  size_t TypeStart = std::string_view::npos;
};

// Every parenthesis of the statement in the order they open, found in one
// pass: a statement's nesting is its author's choice, so neither the stack
// nor the time taken may grow with it more than linearly.
std::vector<TParentheses> FindParentheses(std::string_view sql) {
  std::vector<TParentheses> found;
  std::vector<size_t> unclosed;  // indexes into found, innermost last
  size_t lastTokenEnd = 0;
  size_t at = 0;
  while (at < sql.size()) {
    const size_t skipped = SkipLiteral(sql, at);
    if (skipped != at) {
      const bool lineComment = sql[at] == '-';
      at = skipped;
      lastTokenEnd = lineComment && at < sql.size() ? at + 1 : at;
    } else if (IsSpace(sql[at])) {
      ++at;
    } else if (sql[at] == '(') {
      unclosed.push_back(found.size());
      found.push_back(TParentheses{at});
      lastTokenEnd = ++at;
    } else if (sql[at] == ')') {
      if (!unclosed.empty()) {
        found[unclosed.back()].Close = at + 1;
        unclosed.pop_back();
      }
      lastTokenEnd = ++at;
    } else if (IsWordByte(sql[at])) {
      const size_t end = SkipWord(sql, at);
      // An "as" right after the "(" leaves the cast without a value.
      if (!unclosed.empty() && end - at == 2 && StartsText(sql.substr(at), "as") &&
          at > found[unclosed.back()].Open + 1) {
        TParentheses& innermost = found[unclosed.back()];
        innermost.ValueEnd = lastTokenEnd;
        innermost.AsStart = at;
        innermost.TypeStart = end;
      }
      lastTokenEnd = at = end;
    } else {
      lastTokenEnd = ++at;
    }
  }
  return found;
}

// A cast to a date type whose "(" is at open: where its value starts (after
// any blanks and comments) and ends, its type as written and where the call
// ends.
struct TDateCast {
  size_t ValueStart = 0;
  size_t ValueEnd = 0;
  std::string_view Type;
  size_t Close = 0;
};

bool MatchDateCast(std::string_view sql, const std::vector<TParentheses>& parentheses, size_t open, TDateCast& cast) {
  const auto found = std::lower_bound(parentheses.begin(), parentheses.end(), open,
                                      [](const TParentheses& p, size_t at) { return p.Open < at; });
  if (found == parentheses.end() || found->Open != open || found->Close == std::string_view::npos ||
      found->AsStart == std::string_view::npos) {
    return false;
  }
  const size_t argumentsEnd = found->Close - 1;
  const size_t typeStart = SkipBlanks(sql.substr(0, argumentsEnd), found->TypeStart);
  size_t typeEnd = argumentsEnd;
  while (typeEnd > typeStart && IsSpace(sql[typeEnd - 1])) --typeEnd;
  cast.Type = sql.substr(typeStart, typeEnd - typeStart);
  if (!IsDateType(cast.Type)) return false;
  cast.ValueStart = SkipBlanks(sql.substr(0, found->AsStart), open + 1);
  cast.ValueEnd = std::max(found->ValueEnd, cast.ValueStart);
  cast.Close = found->Close;
  return true;
}

// What sum and avg give for an argument of the type: SQL Server widens the
// small integers to int and money and decimals to their widest form; avg of
// a decimal keeps at least 6 decimals. "" where the values decide.
std::string SumType(const std::string& argumentType, bool average) {
  const TTargetType type = ParseTargetType(Trim(argumentType));
  if (IsOneOf(type.Name, {"int", "integer", "smallint", "tinyint"})) return "int";
  if (type.Name == "bigint") return "bigint";
  if (IsOneOf(type.Name, {"money", "smallmoney"})) return "money";
  if (IsOneOf(type.Name, {"decimal", "numeric", "dec"})) {
    const long scale = average ? std::max(type.Scale, 6L) : type.Scale;
    return "decimal(38," + std::to_string(scale) + ")";
  }
  return "";
}

// The type of a call that takes none from an argument: count, getdate,
// cast and convert. "" for any other call.
std::string CallType(const TCall& call) {
  if (call.Name == "count") return "int";
  if (call.Name == "count_big") return "bigint";
  if (call.Name == "getdate" && call.Arguments.empty()) return "datetime";
  std::string value, type;
  if (call.Name == "cast") return SplitCast(call.Arguments, value, type) ? type : "";
  if (call.Name == "convert") {
    const std::vector<std::string> arguments = SplitTopLevel(call.Arguments, ',');
    if (arguments.size() < 2) return "";
    // The type was quoted for the engine (QuoteConvertTypes).
    return Trim(arguments[0], "' ");
  }
  return "";
}

}  // namespace

std::string QuoteConvertTypes(const std::string& sql) {
  if (!ContainsText(sql, "convert") && !ContainsText(sql, "cast")) return sql;
  const std::string_view text(sql);
  const std::vector<TParentheses> parentheses = FindParentheses(text);
  std::string out;
  out.reserve(sql.size() + 16);
  // The casts to a date type being rewritten, innermost last: each is
  // closed where its value ends, and the text resumes after its ")".
  std::vector<TDateCast> openCasts;
  size_t at = 0;
  while (at < text.size()) {
    if (!openCasts.empty() && at == openCasts.back().ValueEnd) {
      out += ')';
      at = openCasts.back().Close;
      openCasts.pop_back();
      continue;
    }
    const size_t skipped = SkipLiteral(text, at);
    if (skipped != at) {
      out.append(text.substr(at, skipped - at));
      at = skipped;
      continue;
    }
    if (!IsWordByte(text[at])) {
      out += text[at++];
      continue;
    }
    const size_t end = SkipWord(text, at);
    const size_t open = SkipBlanks(text, end);
    TDateCast cast;
    if (end - at == 4 && StartsText(text.substr(at), "cast") && open < text.size() && text[open] == '(' &&
        MatchDateCast(text, parentheses, open, cast)) {
      // The engine's own CAST would read a date as the number it starts
      // with: a cast to a date type is the convert of the same meaning.
      out += "convert('";
      out.append(cast.Type);
      out += "',";
      at = cast.ValueStart;
      openCasts.push_back(cast);
      continue;
    }
    out.append(text.substr(at, end - at));
    std::string type;
    size_t afterType = 0;
    if (end - at == 7 && StartsText(text.substr(at), "convert") && MatchConvertType(text, end, type, afterType)) {
      out += "('" + type + "',";
      at = afterType;
    } else {
      at = end;
    }
  }
  return out;
}

void RegisterSqlServerFunctions(sqlite3* database) {
  // Both are free of side effects: views, triggers and defaults of the
  // schema may use them.
  sqlite3_create_function_v2(database, "getdate", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, GetDateFunction,
                             nullptr, nullptr, nullptr);
  for (int arguments : {2, 3}) {
    sqlite3_create_function_v2(database, "convert", arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                               nullptr, ConvertFunction, nullptr, nullptr, nullptr);
  }
}

bool ParseShrinkDatabase(const std::string& sql, std::string& databaseName) {
  const std::string_view text(sql);
  size_t at = SkipBlanks(text, 0);
  if (!StartsText(text.substr(at), "dbcc") || SkipWord(text, at) != at + 4) return false;
  at = SkipBlanks(text, at + 4);
  if (!StartsText(text.substr(at), "shrinkdatabase") || SkipWord(text, at) != at + 14) return false;
  at = SkipBlanks(text, at + 14);
  if (at >= text.size() || text[at] != '(') return false;
  at = SkipBlanks(text, at + 1);
  if (at + 1 < text.size() && (text[at] == 'N' || text[at] == 'n') && text[at + 1] == '\'') ++at;
  if (at >= text.size()) return false;
  std::string name;
  if (text[at] == '\'' || text[at] == '[' || text[at] == '"') {
    const size_t end = SkipLiteral(text, at);
    const char close = text[at] == '[' ? ']' : text[at];
    if (end - at < 2 || text[end - 1] != close) return false;
    for (size_t i = at + 1; i + 1 < end; ++i) {
      name += text[i];
      if (text[i] == close) ++i;  // a doubled quote stands for one
    }
    at = end;
  } else {
    const size_t end = SkipWord(text, at);
    if (end == at) return false;
    name.assign(text.substr(at, end - at));
    at = end;
  }
  at = SkipBlanks(text, at);
  if (at < text.size() && text[at] == ',') {
    at = SkipBlanks(text, at + 1);
    const size_t end = SkipWord(text, at);
    if (end == at || text.substr(at, end - at).find_first_not_of("0123456789") != std::string_view::npos) return false;
    at = SkipBlanks(text, end);
  }
  if (at >= text.size() || text[at] != ')') return false;
  at = SkipBlanks(text, at + 1);
  if (at < text.size() && text[at] == ';') at = SkipBlanks(text, at + 1);
  if (at != text.size()) return false;
  databaseName = name;
  return true;
}

bool SplitSelectList(const std::string& sql, TSelectList& list) {
  const std::string_view text(sql);
  size_t at = SkipBlanks(text, 0);
  if (!StartsText(text.substr(at), "select") || SkipWord(text, at) != at + 6) return false;
  at = SkipBlanks(text, at + 6);
  const size_t quantifierEnd = SkipWord(text, at);
  const std::string_view quantifier = text.substr(at, quantifierEnd - at);
  if (SameText(quantifier, "distinct") || SameText(quantifier, "all")) at = SkipBlanks(text, quantifierEnd);
  list.Start = at;
  size_t end = at;
  while (end < text.size()) {
    const size_t skipped = SkipLiteral(text, end);
    if (skipped != end) {
      end = skipped;
    } else if (text[end] == '(') {
      const size_t closed = SkipParentheses(text, end);
      end = closed == std::string_view::npos ? text.size() : closed;
    } else if (IsWordByte(text[end])) {
      const size_t wordEnd = SkipWord(text, end);
      if (wordEnd - end == 4 && StartsText(text.substr(end), "from")) break;
      end = wordEnd;
    } else if (text[end] == ';') {
      break;
    } else {
      ++end;
    }
  }
  list.Items = SplitTopLevel(text.substr(list.Start, end - list.Start), ',');
  return true;
}

std::string ComputedItemType(const std::string& item,
                             const std::function<std::string(const std::string&)>& columnType) {
  // The min, max, sum and avg calls around the innermost item, outermost
  // first: how deep they nest is the statement's choice, so they are
  // unwound in a loop.
  struct TAggregate {
    bool Sum = false;
    bool Average = false;
    std::string Argument;
  };
  std::vector<TAggregate> aggregates;
  std::string type;
  std::string current = item;
  TCall call;
  while (ParseCall(current, call)) {
    if (call.Name != "min" && call.Name != "max" && call.Name != "sum" && call.Name != "avg") {
      type = CallType(call);
      break;
    }
    aggregates.push_back({call.Name == "sum" || call.Name == "avg", call.Name == "avg",
                          AggregateArgument(call.Arguments)});
    current = aggregates.back().Argument;
  }
  // An argument is typed as an item when it is a call, else as a column;
  // min and max keep its type.
  for (auto aggregate = aggregates.rbegin(); aggregate != aggregates.rend(); ++aggregate) {
    if (type.empty()) type = Trim(columnType(aggregate->Argument));
    if (aggregate->Sum) type = SumType(type, aggregate->Average);
  }
  return type;
}
