/*
 * Turns a declared SQL column type into the ADTG column attributes a SQL Server source would
 * present. Split lower-cases the declaration and separates the type name from its parenthesised
 * arguments and any trailing "identity". While doing so it joins two-word forms such as "national
 * char varying" into one name. MapName matches the name, range-checks the arguments through Length
 * and builds the result with Make, FixedNumber or Text. MapDeclaredType chains the two and sets
 * AutoIncrement, and FixedValueSize supplies the MaxLength of every fixed-size numeric type.
 */
#include "adtg/AdtgTypes.h"
#include "platform/TextHelpers.h"

#include <cctype>
#include <vector>

namespace {

TAdtgColumnType Make(uint16_t dbType, uint32_t maxLength, uint32_t precision, int32_t scale, uint32_t flags,
                     TAdtgValueRule rule) {
  TAdtgColumnType type;
  type.DbType = dbType;
  type.MaxLength = maxLength;
  type.Precision = precision;
  type.Scale = scale;
  type.Flags = flags;
  type.Rule = rule;
  return type;
}

// Flag sets of a NOT NULL base-table column: fixed-length types, variable-length ones, and long
// ones, whose MaxLength here is always kLongMaxLength or kLongWideMaxLength.
constexpr uint32_t kFixed = kColumnWriteUnknown | kColumnIsFixedLength;  // 0x18
constexpr uint32_t kVariable = kColumnWriteUnknown;                      // 0x08
constexpr uint32_t kLong = kColumnWriteUnknown | kColumnIsLong;          // 0x88

// MaxLength comes from FixedValueSize, so int gets 4 and money 8; precision is the caller's digit
// count and scale does not apply.
TAdtgColumnType FixedNumber(uint16_t dbType, uint32_t precision, TAdtgValueRule rule) {
  return Make(dbType, FixedValueSize(dbType), precision, kNoScale, kFixed, rule);
}

// Strings and binaries: MaxLength is the declared length, and neither precision nor scale applies.
TAdtgColumnType Text(uint16_t dbType, uint32_t maxLength, uint32_t flags, TAdtgValueRule rule) {
  return Make(dbType, maxLength, kNoPrecision, kNoScale, flags, rule);
}

// A declared type split into its name ("double precision" and the like kept
// whole), its arguments (digits or "max"; -1 stands for "max") and whether
// any later word is "identity".
struct TDeclaration {
  std::string Name;
  std::vector<long long> Arguments;
  bool Identity = false;
  // Turns false on a malformed argument list, or on "national" followed by anything but char,
  // character or text; MapDeclaredType then answers empty.
  bool Valid = true;
};

constexpr long long kMax = -1;

// Example: "int identity(1,1) not null" gives Name "int" with no Arguments, because the
// parenthesis follows "identity" and not the name, and Identity true. "National Character
// Varying(20)" gives "nvarchar" with {20}.
TDeclaration Split(const std::string& declared) {
  const std::string text = LowerCase(declared);
  TDeclaration result;
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  };
  // Reads letters, digits and underscores after blanks; at punctuation it returns an empty word
  // without moving past it.
  auto word = [&] {
    skipBlanks();
    size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_')) ++at;
    return text.substr(start, at - start);
  };
  auto peekWord = [&] {
    size_t saved = at;
    std::string next = word();
    at = saved;
    return next;
  };
  result.Name = word();
  // Consumes the next word only when it equals next; otherwise peekWord has restored the position
  // and the name is unchanged.
  auto joinIf = [&](const std::string& next) {
    if (peekWord() != next) return false;
    word();
    result.Name += " " + next;
    return true;
  };
  if (result.Name == "national") {
    std::string second = word();
    if (second == "char" || second == "character") {
      result.Name = joinIf("varying") ? "nvarchar" : "nchar";
    } else if (second == "text") {
      result.Name = "ntext";
    } else {
      result.Valid = false;
    }
  } else if (result.Name == "double") {
    joinIf("precision");
  } else if (result.Name == "char" || result.Name == "character") {
    // Both char varying and character varying become varchar; a bare "character" stays and MapName
    // treats it as char.
    if (joinIf("varying")) result.Name = "varchar";
  }
  skipBlanks();
  // Arguments are digits or "max", separated by commas. A missing closing parenthesis, an empty
  // argument as in "()", or any other token marks the declaration invalid.
  if (at < text.size() && text[at] == '(') {
    ++at;
    for (;;) {
      skipBlanks();
      size_t start = at;
      while (at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]))) ++at;
      std::string argument = text.substr(start, at - start);
      if (argument == "max") {
        result.Arguments.push_back(kMax);
      } else if (!argument.empty() && argument.size() <= 10 &&
                 argument.find_first_not_of("0123456789") == std::string::npos) {
        // At most 10 digits keeps stoll far inside long long; lengths beyond a type's limit are
        // rejected later by Length or MapName.
        result.Arguments.push_back(std::stoll(argument));
      } else {
        result.Valid = false;
        return result;
      }
      skipBlanks();
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == ')') {
        ++at;
        break;
      }
      result.Valid = false;
      return result;
    }
  }
  // The rest is scanned only for "identity". Each pass reads a word or steps over one character,
  // so the loop always ends.
  while (at < text.size()) {
    std::string next = word();
    if (next.empty()) {
      ++at;  // punctuation between trailing words, e.g. identity(1,1)
    } else if (next == "identity") {
      result.Identity = true;
    }
  }
  return result;
}

// The single length argument of char(n) and the like: 1 when absent (SQL
// Server's default), "max" as kMax, nothing when out of range.
std::optional<long long> Length(const TDeclaration& declaration, long long limit) {
  if (declaration.Arguments.empty()) return 1;
  if (declaration.Arguments.size() != 1) return std::nullopt;
  long long n = declaration.Arguments[0];
  if (n == kMax) return kMax;
  // Zero and anything past the limit give empty, e.g. varchar(0) or varchar(2147483648).
  if (n < 1 || n > limit) return std::nullopt;
  return n;
}

// Precision is each numeric type's decimal digit count, e.g. 10 for int and 19 for bigint. An
// unknown name or out-of-range argument gives empty, never a default type.
std::optional<TAdtgColumnType> MapName(const TDeclaration& d, TTypeDialect dialect, TNationalTypes national) {
  const std::string& name = d.Name;
  using R = TAdtgValueRule;
  if (name == "int" || name == "integer" || name == "int4" || name == "serial" || name == "serial4") {
    return FixedNumber(kDbTypeI4, 10, R::Integer);
  }
  if (name == "smallint" || name == "int2" || name == "smallserial") return FixedNumber(kDbTypeI2, 5, R::Integer);
  if (name == "tinyint") return FixedNumber(kDbTypeUi1, 3, R::Integer);
  if (name == "bigint" || name == "int8" || name == "bigserial" || name == "serial8") {
    return FixedNumber(kDbTypeI8, 19, R::Integer);
  }
  if (name == "bit" || name == "bool" || name == "boolean") {
    // BOOL takes 2 bytes, matching FixedValueSize.
    return Make(kDbTypeBool, 2, kNoPrecision, kNoScale, kFixed, R::Boolean);
  }
  if (name == "float") {
    if (d.Arguments.empty()) return FixedNumber(kDbTypeR8, 15, R::Float);
    // float(1) to float(24) is a 4-byte R4 with 7 digits, and float(25) to float(53) an 8-byte R8
    // with 15. float(0) and float(54) give empty.
    if (d.Arguments.size() != 1 || d.Arguments[0] < 1 || d.Arguments[0] > 53) return std::nullopt;
    return d.Arguments[0] <= 24 ? FixedNumber(kDbTypeR4, 7, R::Float) : FixedNumber(kDbTypeR8, 15, R::Float);
  }
  if (name == "double precision" || name == "float8") return FixedNumber(kDbTypeR8, 15, R::Float);
  if (name == "real" || name == "float4") return FixedNumber(kDbTypeR4, 7, R::Float);
  // money and smallmoney are both 8-byte CY, differing only in precision.
  if (name == "money") return FixedNumber(kDbTypeCy, 19, R::Money);
  if (name == "smallmoney") return FixedNumber(kDbTypeCy, 10, R::Money);
  if (name == "decimal" || name == "numeric" || name == "dec") {
    // Without arguments the type is (18,0), and decimal(10) is (10,0). decimal(5,6) is rejected
    // because its scale exceeds its precision.
    long long precision = 18, scale = 0;
    if (d.Arguments.size() > 2) return std::nullopt;
    if (!d.Arguments.empty()) precision = d.Arguments[0];
    if (d.Arguments.size() == 2) scale = d.Arguments[1];
    if (precision < 1 || precision > 38 || scale < 0 || scale > precision) return std::nullopt;
    return Make(kDbTypeNumeric, 19, static_cast<uint32_t>(precision), static_cast<int32_t>(scale), kFixed,
                R::Decimal);
  }
  // date and datetime both become a millisecond DBTIMESTAMP with precision 23 and scale 3.
  // smalldatetime keeps precision 16 and scale 0, and rounds to minutes.
  const TAdtgColumnType dateTime = Make(kDbTypeDbTimestamp, 16, 23, 3, kFixed, R::DateTime);
  if (name == "datetime" || name == "date") return dateTime;
  if (name == "smalldatetime") return Make(kDbTypeDbTimestamp, 16, 16, 0, kFixed, R::SmallDateTime);
  if (name == "timestamp" || name == "rowversion") {
    // PostgreSQL's timestamp is a date and time; so is any timestamp(n),
    // which SQL Server's row version never takes.
    if (name == "timestamp" && (dialect == TTypeDialect::PostgreSql || !d.Arguments.empty())) return dateTime;
    // A row version is 8 bytes of BYTES marked ROWVER.
    return Make(kDbTypeBytes, 8, kNoPrecision, kNoScale, kFixed | kColumnIsRowVer, R::RowVersion);
  }
  if (name == "uniqueidentifier" || name == "uuid") {
    return Make(kDbTypeGuid, 16, kNoPrecision, kNoScale, kFixed, R::Guid);
  }
  if (name == "char" || name == "character" || name == "bpchar" || name == "varchar") {
    auto n = Length(d, kLongMaxLength);
    if (!n) return std::nullopt;
    // varchar(max) is a long STR and char(max) gives empty. Otherwise char(10) is a fixed STR of
    // 10 and varchar(10) a variable one.
    if (*n == kMax) return name == "varchar" ? Text(kDbTypeStr, kLongMaxLength, kLong, R::String) : std::optional<TAdtgColumnType>();
    return Text(kDbTypeStr, static_cast<uint32_t>(*n), name == "varchar" ? kVariable : kFixed, R::String);
  }
  if (name == "text") return Text(kDbTypeStr, kLongMaxLength, kLong, R::String);
  if (name == "nchar" || name == "nvarchar" || name == "ntext" || name == "sql_variant") {
    // sql_variant is sent as if nvarchar(4000), and ntext as nvarchar(max). nchar(max) gives
    // empty.
    long long n = 0;
    uint32_t flags = kVariable;
    if (name == "ntext") {
      n = kMax;
    } else if (name == "sql_variant") {
      n = 4000;
    } else {
      auto length = Length(d, kLongWideMaxLength);
      if (!length || (*length == kMax && name == "nchar")) return std::nullopt;
      n = *length;
      if (name == "nchar") flags = kFixed;
    }
    if (n == kMax) {
      return national == TNationalTypes::AsWstr ? Text(kDbTypeWstr, kLongWideMaxLength, kLong, R::WideString)
                                                : Text(kDbTypeStr, kLongMaxLength, kLong, R::String);
    }
    // Under AsStr the length doubles, e.g. nvarchar(50) becomes STR 100. The kLongWideMaxLength
    // limit keeps 2 x n at most 2147483646, within uint32.
    return national == TNationalTypes::AsWstr ? Text(kDbTypeWstr, static_cast<uint32_t>(n), flags, R::WideString)
                                              : Text(kDbTypeStr, static_cast<uint32_t>(2 * n), flags, R::String);
  }
  // Same length rules as char and varchar: varbinary(max) is long and binary(max) gives empty.
  if (name == "binary" || name == "varbinary") {
    auto n = Length(d, kLongMaxLength);
    if (!n) return std::nullopt;
    if (*n == kMax) return name == "varbinary" ? Text(kDbTypeBytes, kLongMaxLength, kLong, R::Binary) : std::optional<TAdtgColumnType>();
    return Text(kDbTypeBytes, static_cast<uint32_t>(*n), name == "varbinary" ? kVariable : kFixed, R::Binary);
  }
  if (name == "image" || name == "bytea" || name == "blob") return Text(kDbTypeBytes, kLongMaxLength, kLong, R::Binary);
  return std::nullopt;
}

}  // namespace

uint32_t FixedValueSize(uint16_t dbType) {
  switch (dbType) {
    case kDbTypeI1:
    case kDbTypeUi1:
      return 1;
    case kDbTypeI2:
    case kDbTypeUi2:
    case kDbTypeBool:
      return 2;
    case kDbTypeI4:
    case kDbTypeUi4:
    case kDbTypeR4:
    case kDbTypeError:
      return 4;
    case kDbTypeI8:
    case kDbTypeUi8:
    case kDbTypeR8:
    case kDbTypeCy:
    case kDbTypeDate:
    case kDbTypeFiletime:
      return 8;
    case kDbTypeDbDate:
    case kDbTypeDbTime:
      return 6;
    case kDbTypeDecimal:
    case kDbTypeGuid:
    case kDbTypeDbTimestamp:
      return 16;
    case kDbTypeNumeric:
      return 19;
    default:
      return 0;
  }
}

bool IsFixedSizeType(uint16_t dbType) { return FixedValueSize(dbType) != 0; }

std::optional<TAdtgColumnType> MapDeclaredType(const std::string& declared, TTypeDialect dialect,
                                               TNationalTypes national) {
  TDeclaration declaration = Split(declared);
  if (!declaration.Valid || declaration.Name.empty()) return std::nullopt;
  auto type = MapName(declaration, dialect, national);
  // PostgreSQL's serial types are its identity columns.
  if (type) type->AutoIncrement = declaration.Identity || declaration.Name.find("serial") != std::string::npos;
  return type;
}

// The same attributes MapName gives for int, bigint and float, with AutoIncrement false.
TAdtgColumnType IntType() { return FixedNumber(kDbTypeI4, 10, TAdtgValueRule::Integer); }
TAdtgColumnType BigIntType() { return FixedNumber(kDbTypeI8, 19, TAdtgValueRule::Integer); }
TAdtgColumnType FloatType() { return FixedNumber(kDbTypeR8, 15, TAdtgValueRule::Float); }
TAdtgColumnType VarCharType(uint32_t length) {
  return Text(kDbTypeStr, length, kVariable, TAdtgValueRule::String);
}
TAdtgColumnType VarBinaryType(uint32_t length) {
  return Text(kDbTypeBytes, length, kVariable, TAdtgValueRule::Binary);
}
