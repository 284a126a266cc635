#include "db/StatementShape.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "db/SqlServerText.h"
#include "platform/TextHelpers.h"

namespace {

// What the literals at one depth of parentheses are to the statement.
enum class EPlace {
  Values,     // compared, inserted, assigned: taken out
  Columns,    // a select list: its texts name and type the columns
  Positions,  // after ORDER BY or GROUP BY, where a number names a column
  Inside,     // within parentheses opened in a select list or after ORDER BY
};

constexpr size_t kLongestNumberTakenOut = 18;
constexpr int64_t kInt4Bound = int64_t{1} << 31;

// Reads a statement as its engine does: a byte or a GBK character at a time.
class TStatementReader {
 public:
  TStatementReader(std::string_view sql, EShapeEngine engine)
      : Sql(sql), WholeCharacters(engine == EShapeEngine::Postgres) {}

  size_t CharLength(size_t at) const { return WholeCharacters ? GbkCharLength(Sql, at) : 1; }

  size_t SkipWord(size_t at) const {
    while (at < Sql.size() && IsWordByte(Sql[at])) at += CharLength(at);
    return at;
  }

  // The end of the quoted text or name that starts at at, and the text
  // between; false when it is not closed. A closing quote doubled inside
  // stands for one; a closing bracket ends the name at once.
  bool ReadQuoted(size_t at, size_t& end, std::string& value) const {
    const char close = Sql[at] == '[' ? ']' : Sql[at];
    value.clear();
    size_t i = at + 1;
    while (i < Sql.size()) {
      if (Sql[i] != close) {
        const size_t length = CharLength(i);
        value.append(Sql.substr(i, length));
        i += length;
        continue;
      }
      if (close != ']' && i + 1 < Sql.size() && Sql[i + 1] == close) {
        value += close;
        i += 2;
        continue;
      }
      end = i + 1;
      return true;
    }
    return false;
  }

  // The end of the number that starts at at: digits, a fraction, an
  // exponent; whole tells whether it had neither of the last two.
  size_t SkipNumber(size_t at, bool& whole) const {
    whole = true;
    while (IsDigit(at)) ++at;
    if (at < Sql.size() && Sql[at] == '.') {
      whole = false;
      ++at;
      while (IsDigit(at)) ++at;
    }
    if (at < Sql.size() && (Sql[at] == 'e' || Sql[at] == 'E')) {
      size_t exponent = at + 1;
      if (exponent < Sql.size() && (Sql[exponent] == '+' || Sql[exponent] == '-')) ++exponent;
      if (IsDigit(exponent)) {
        whole = false;
        at = exponent;
        while (IsDigit(at)) ++at;
      }
    }
    return at;
  }

 private:
  bool IsDigit(size_t at) const { return at < Sql.size() && Sql[at] >= '0' && Sql[at] <= '9'; }

  std::string_view Sql;
  const bool WholeCharacters;
};

bool IsStatementStart(std::string_view word) {
  return SameText(word, "select") || SameText(word, "insert") || SameText(word, "update") ||
         SameText(word, "delete");
}

}  // namespace

bool ShapeStatement(std::string_view sql, EShapeEngine engine, TStatementShape& shape) {
  shape.Text.clear();
  shape.Values.clear();
  shape.Marks.clear();
  const bool texts = engine == EShapeEngine::Embedded;
  // Where texts stay in the statement, they are read as plain quoted texts;
  // an engine that reads a backslash in them as an escape would end one
  // elsewhere.
  if (!texts && sql.find('\\') != std::string_view::npos) return false;
  // The engine reads a text only up to a NUL byte.
  if (sql.find('\0') != std::string_view::npos) return false;
  const TStatementReader reader(sql, engine);
  size_t at = SkipBlanks(sql, 0);
  if (!IsStatementStart(sql.substr(at, reader.SkipWord(at) - at))) return false;

  std::vector<EPlace> places{EPlace::Values};
  size_t copiedUpTo = 0;  // sql[copiedUpTo, at) is still to be copied into the shape
  size_t wordEnd = std::string_view::npos;
  std::string_view previousWord;
  size_t minusEnd = std::string_view::npos;  // where the last "-" ended
  auto takeOut = [&](size_t end, TFieldValue value) {
    shape.Text.append(sql.substr(copiedUpTo, at - copiedUpTo));
    shape.Marks.push_back(shape.Text.size());
    shape.Text += '?';
    shape.Values.push_back(std::move(value));
    copiedUpTo = end;
  };
  std::string quoted;
  while (at < sql.size()) {
    const char c = sql[at];
    const char next = at + 1 < sql.size() ? sql[at + 1] : '\0';
    EPlace& place = places.back();
    if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
      // Comments end at bytes that are never part of a double-byte character.
      const size_t end = SkipLiteral(sql, at);
      // Some engines nest block comments, which would end one later.
      if (c == '/' && sql.substr(at + 2, end - at - 2).find("/*") != std::string_view::npos) return false;
      at = end;
    } else if (IsSpace(c)) {
      ++at;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      size_t end = 0;
      if (!reader.ReadQuoted(at, end, quoted)) return false;
      // N'', X'', E'': the prefix makes it another kind of value.
      if (c == '\'' && texts && place == EPlace::Values && wordEnd != at) {
        takeOut(end, TFieldValue::MakeText(quoted));
      }
      at = end;
    } else if ((c >= '0' && c <= '9') || (c == '.' && next >= '0' && next <= '9')) {
      bool whole = false;
      const size_t end = reader.SkipNumber(at, whole);
      if (end < sql.size() && (IsWordByte(sql[end]) || sql[end] == '.')) return false;
      const int64_t value = std::strtoll(std::string(sql.substr(at, std::min(end - at, kLongestNumberTakenOut + 1))).c_str(), nullptr, 10);
      // PostgreSQL reads "-2147483648" as one int4; taken out, its number
      // alone would be an int8.
      const bool negatedBound = !texts && value == kInt4Bound && SkipBlanks(sql, minusEnd) == at;
      if (whole && place == EPlace::Values && end - at <= kLongestNumberTakenOut && !negatedBound) {
        takeOut(end, TFieldValue::MakeInteger(value));
      }
      at = end;
    } else if (IsWordByte(c)) {
      const size_t end = reader.SkipWord(at);
      const std::string_view word = sql.substr(at, end - at);
      // A parameter or a variable of the statement's own: engines read "@"
      // and "#" as the start of one wherever it stands, "where@x" being
      // "where" and "@x"; "$" only at a word's start.
      if (c == '$' || word.find_first_of("@#") != std::string_view::npos) return false;
      if (SameText(word, "convert") || SameText(word, "cast")) return false;
      if (place != EPlace::Inside) {
        if (SameText(word, "select") || SameText(word, "returning")) {
          place = EPlace::Columns;
        } else if (SameText(word, "from") && place == EPlace::Columns && !SameText(previousWord, "distinct")) {
          // "a is [not] distinct from b" is a comparison, within the list.
          place = EPlace::Values;
        } else if (SameText(word, "into") && place == EPlace::Columns) {
          return false;  // SELECT INTO makes a table
        } else if (SameText(word, "order") || SameText(word, "group")) {
          const size_t by = SkipBlanks(sql, end);
          if (SameText(sql.substr(by, reader.SkipWord(by) - by), "by")) place = EPlace::Positions;
        }
      }
      at = end;
      wordEnd = end;
      previousWord = word;
      continue;
    } else if (c == '(') {
      places.push_back(place == EPlace::Values ? EPlace::Values : EPlace::Inside);
      ++at;
    } else if (c == ')') {
      if (places.size() == 1) return false;
      places.pop_back();
      ++at;
    } else if (c == ';') {
      if (SkipBlanks(sql, at + 1) != sql.size()) return false;
      ++at;
    } else if (c == '-') {
      minusEnd = ++at;
    } else if (c == '?' || c == ':' || c == '{') {
      // Parameters, casts and escapes of other engines' dialects.
      return false;
    } else {
      at += reader.CharLength(at);
    }
    wordEnd = std::string_view::npos;
  }
  if (places.size() != 1 || shape.Values.empty()) return false;
  shape.Text.append(sql.substr(copiedUpTo));
  return true;
}
