#include "db/OdbcSession.h"

#ifdef _WIN32
// The system's ODBC headers build on the types windows.h declares. Its
// common dialogs are left out: they name ReplaceText a macro.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "db/EDatabaseError.h"
#include "db/NamedParameters.h"
#include "db/PostgresDialect.h"
#include "db/StatementShape.h"
#include "platform/TextHelpers.h"

namespace {

// Values at most this long bind as VARCHAR/VARBINARY; longer ones as the
// long types, which SQL Server needs beyond 8000 bytes.
constexpr size_t kShortValueLimit = 8000;
// The first read of a value; longer values are read in as many more as needed.
constexpr size_t kReadChunk = 8192;

SQLPOINTER IntegerAttribute(uintptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }

SQLCHAR* SqlText(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

// The driver's diagnostic records of a handle: the first message (as the
// provider wrote it, which callers put into reply texts) and every SQLSTATE.
struct TDiagnostic {
  std::string Message;
  std::vector<std::string> States;
};

TDiagnostic ReadDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
  TDiagnostic diagnostic;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, record, state, &nativeError, nullptr, 0, &length))) break;
    std::string message(static_cast<size_t>(length) + 1, '\0');
    if (!SQL_SUCCEEDED(SQLGetDiagRec(handleType, handle, record, state, &nativeError,
                                     reinterpret_cast<SQLCHAR*>(message.data()),
                                     static_cast<SQLSMALLINT>(message.size()), &length))) {
      break;
    }
    message.resize(std::min(static_cast<size_t>(length), message.size() - 1));
    diagnostic.States.emplace_back(reinterpret_cast<const char*>(state));
    if (diagnostic.Message.empty()) diagnostic.Message = std::move(message);
  }
  return diagnostic;
}

// The process's one ODBC environment, made on first use. It lives as long as
// the process: pooled sessions may outlast any owner that could free it.
SQLHENV Environment() {
  static const SQLHENV environment = [] {
    SQLHENV handle = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
      throw EDatabaseError("The ODBC driver manager could not be initialised");
    }
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, IntegerAttribute(SQL_OV_ODBC3), 0))) {
      TDiagnostic diagnostic = ReadDiagnostic(SQL_HANDLE_ENV, handle);
      SQLFreeHandle(SQL_HANDLE_ENV, handle);
      throw EDatabaseError(diagnostic.Message);
    }
    return handle;
  }();
  return environment;
}

// A connection handle freed when it goes out of scope unless released.
class TConnectionHandle {
 public:
  TConnectionHandle() {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &Handle))) {
      throw EDatabaseError(ReadDiagnostic(SQL_HANDLE_ENV, Environment()).Message);
    }
  }
  ~TConnectionHandle() {
    if (Handle != SQL_NULL_HDBC) {
      if (Connected) SQLDisconnect(Handle);
      SQLFreeHandle(SQL_HANDLE_DBC, Handle);
    }
  }
  TConnectionHandle(const TConnectionHandle&) = delete;
  TConnectionHandle& operator=(const TConnectionHandle&) = delete;

  SQLHDBC Get() const { return Handle; }
  void SetConnected() { Connected = true; }
  SQLHDBC Release() { return std::exchange(Handle, nullptr); }

 private:
  SQLHDBC Handle = SQL_NULL_HDBC;
  bool Connected = false;
};

bool StartsWithWord(const std::string& text, size_t at, const char* word) {
  size_t length = std::strlen(word);
  if (text.size() - at < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return at + length == text.size() || !IsNameByte(text[at + length]);
}

// Whether a statement changes a schema, which makes cached table
// descriptions stale.
bool ChangesSchema(const std::string& sql) {
  size_t at = 0;
  while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at]))) ++at;
  return StartsWithWord(sql, at, "create") || StartsWithWord(sql, at, "alter") || StartsWithWord(sql, at, "drop");
}

const TFieldValue* FindParameter(const std::vector<TDbParameter>& parameters, const std::string& name) {
  std::string wanted = LowerCase(name);
  for (const TDbParameter& parameter : parameters) {
    if (LowerCase(parameter.Name) == wanted) return &parameter.Value;
  }
  return nullptr;
}

// PostgreSQL writes money with a currency sign and group separators
// ("-$1,234.50"); result sets carry the number.
std::string PlainMoney(const std::string& text) {
  std::string number;
  bool negative = false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      number += c;
    } else if (c == '-' || c == '(') {
      negative = true;
    }
  }
  return negative ? "-" + number : number;
}

bool IsBinaryType(SQLSMALLINT sqlType) {
  return sqlType == SQL_BINARY || sqlType == SQL_VARBINARY || sqlType == SQL_LONGVARBINARY;
}

std::string WithSize(const std::string& name, uint64_t size) {
  if (size == 0 || size > kShortValueLimit) return name + "(max)";
  return name + "(" + std::to_string(size) + ")";
}

std::string Decimal(uint64_t precision, int scale) {
  if (precision == 0) return "decimal";
  return "decimal(" + std::to_string(precision) + "," + std::to_string(std::max(scale, 0)) + ")";
}

// The SQL Server type closest to an ODBC SQL type, for types without a
// name of their own in the tables above.
std::string TypeOfSqlType(int sqlType, uint64_t size, int digits) {
  auto sized = [size](const char* name, const char* longName) {
    return size == 0 || size > kShortValueLimit ? std::string(longName) : WithSize(name, size);
  };
  switch (sqlType) {
    case SQL_CHAR: return sized("char", "text");
    case SQL_VARCHAR: return sized("varchar", "text");
    case SQL_LONGVARCHAR: return "text";
    case SQL_WCHAR: return sized("nchar", "ntext");
    case SQL_WVARCHAR: return sized("nvarchar", "ntext");
    case SQL_WLONGVARCHAR: return "ntext";
    case SQL_BINARY: return sized("binary", "image");
    case SQL_VARBINARY: return sized("varbinary", "image");
    case SQL_LONGVARBINARY: return "image";
    case SQL_BIT: return "bit";
    case SQL_TINYINT: return "tinyint";
    case SQL_SMALLINT: return "smallint";
    case SQL_INTEGER: return "int";
    case SQL_BIGINT: return "bigint";
    case SQL_REAL: return "real";
    case SQL_FLOAT:
    case SQL_DOUBLE: return "float";
    case SQL_NUMERIC:
    case SQL_DECIMAL: return Decimal(size, digits);
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: return "datetime";
    case SQL_GUID: return "uniqueidentifier";
    default: return sized("varchar", "text");
  }
}

std::string PostgresType(const std::string& name, int sqlType, uint64_t size, int digits) {
  static const std::map<std::string, std::string> kFixed = {
      {"int2", "smallint"}, {"smallserial", "smallint"}, {"int4", "int"},   {"serial", "int"},
      {"int8", "bigint"},   {"bigserial", "bigint"},     {"float4", "real"}, {"float8", "float"},
      {"bool", "bit"},      {"money", "money"},          {"text", "text"},   {"bytea", "image"},
      {"date", "datetime"}, {"uuid", "uniqueidentifier"}};
  if (auto fixed = kFixed.find(name); fixed != kFixed.end()) return fixed->second;
  // psqlODBC names bpchar "char"; an unconstrained varchar has size 0 (the
  // connection asks for MaxVarcharSize=0) and holds text of any length.
  if (name == "char" || name == "bpchar") return size == 0 ? "text" : "char(" + std::to_string(size) + ")";
  if (name == "varchar") return size == 0 ? "text" : "varchar(" + std::to_string(size) + ")";
  if (name == "numeric") return Decimal(size, digits);
  if (name.starts_with("timestamp")) return "datetime";
  return TypeOfSqlType(sqlType, size, digits);
}

std::string SqlServerType(std::string name, int sqlType, uint64_t size, int digits) {
  // Identity columns are named "int identity" and the like by some drivers;
  // the flag travels separately.
  if (size_t identity = name.find(" identity"); identity != std::string::npos) name.erase(identity);
  if (name.empty()) return TypeOfSqlType(sqlType, size, digits);
  if (name == "char" || name == "varchar" || name == "nchar" || name == "nvarchar" || name == "binary" ||
      name == "varbinary") {
    return WithSize(name, size);
  }
  if (name == "decimal" || name == "numeric") return Decimal(size, digits);
  return name;
}

}  // namespace

std::string OdbcDeclaredType(bool postgres, const std::string& typeName, int sqlType, uint64_t columnSize,
                             int decimalDigits) {
  std::string name = LowerCase(typeName);
  return postgres ? PostgresType(name, sqlType, columnSize, decimalDigits)
                  : SqlServerType(name, sqlType, columnSize, decimalDigits);
}

bool LeavesNoSessionState(const std::string& sql) {
  size_t words = 0;  // outside quotes and comments
  const size_t size = sql.size();
  size_t at = 0;
  while (at < size) {
    const char c = sql[at];
    const char next = at + 1 < size ? sql[at + 1] : '\0';
    if (c == '\'' || c == '"') {
      // A doubled quote stands for one inside; a double-byte character is
      // taken whole, since its second byte may equal a backslash.
      bool closed = false;
      for (++at; at < size && !closed;) {
        if (sql[at] == '\\') return false;  // an escape (E'...') could end the string elsewhere
        if (sql[at] != c) {
          at += GbkCharLength(sql, at);
        } else if (at + 1 < size && sql[at + 1] == c) {
          at += 2;
        } else {
          ++at;
          closed = true;
        }
      }
      if (!closed) return false;
    } else if (c == '-' && next == '-') {
      // The server ends such a comment at either line break.
      at = sql.find_first_of("\r\n", at);
      if (at == std::string::npos) at = size;
    } else if (c == '/' && next == '*') {
      // Comments nest on PostgreSQL: ending at the first "*/" reads more as
      // statement, never less.
      const size_t end = sql.find("*/", at + 2);
      if (end == std::string::npos) return false;
      at = end + 2;
    } else if (IsNameByte(c) || static_cast<unsigned char>(c) >= 0x80) {
      const size_t start = at;
      while (at < size && (IsNameByte(sql[at]) || static_cast<unsigned char>(sql[at]) >= 0x80)) {
        at += GbkCharLength(sql, at);
      }
      const std::string word = LowerCase(sql.substr(start, at - start));
      if (words++ == 0 ? word != "select" : word == "into" || word == "for") return false;
    } else if (c == '(' || c == ';' || c == '$' || c == '[' || c == '{' || c == '\\' || (c == ':' && next == ':')) {
      return false;
    } else {
      ++at;
    }
  }
  return words > 0;
}

namespace {

// Whether a statement that may leave state could also undo the session's
// statement_timeout: it names the setting, or rolls back, aborts, resets or
// discards.
bool MayUndoCommandTimeout(const std::string& sql) {
  const std::string text = LowerCase(sql);
  for (const char* word : {"timeout", "rollback", "abort", "reset", "discard"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

bool FitsInt4(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// The shape's text with each "?" typed as PostgreSQL types the literal it
// stands for: int4 when the value fits in 32 bits, int8 otherwise. psqlODBC
// sends parameters untyped, and the server would infer a type from where
// the value stands, accepting or refusing what the literal does not
// ("text_column = 5"). The cast is parenthesized to stand wherever a literal
// may.
std::string TypedShapeText(const TStatementShape& shape) {
  std::string text;
  size_t from = 0;
  for (size_t i = 0; i < shape.Marks.size(); ++i) {
    text.append(shape.Text, from, shape.Marks[i] - from);
    text += FitsInt4(shape.Values[i].IntegerValue) ? "(?::int4)" : "(?::int8)";
    from = shape.Marks[i] + 1;
  }
  text.append(shape.Text, from);
  return text;
}

// Whether a failure of a kept statement says that the server no longer has
// what the statement stands for: the prepared statement is gone, or its
// plan no longer matches the tables it reads (another session changed
// them: "cached plan must not change result type"). Either is reported
// before the statement runs.
bool LostPreparedStatement(const std::vector<std::string>& states) {
  return std::any_of(states.begin(), states.end(),
                     [](const std::string& state) { return state == "26000" || state == "0A000"; });
}

}  // namespace

// A statement handle, registered with its session while it lives so that
// Interrupt can cancel it, and freed on every path, or given back to the
// session's kept statements.
class TOdbcSession::TStatement {
 public:
  explicit TStatement(TOdbcSession& session) : TStatement(session, SQL_NULL_HSTMT) {}
  // Takes over a kept handle; a new one when kept is null.
  TStatement(TOdbcSession& session, SQLHSTMT kept) : Session(session), Handle(kept) {
    if (Handle == SQL_NULL_HSTMT && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, Session.Connection, &Handle))) {
      Handle = SQL_NULL_HSTMT;
      Session.Fail(SQL_HANDLE_DBC, Session.Connection, "SQLAllocHandle");
    }
    if (Session.CommandTimeout > 0 && !Session.Postgres) {
      // A driver that cannot time statements out says so with a warning;
      // the statement still runs. PostgreSQL's time-out is the session's
      // statement_timeout, which ApplyCommandTimeout keeps.
      SQLSetStmtAttr(Handle, SQL_ATTR_QUERY_TIMEOUT, IntegerAttribute(static_cast<uintptr_t>(Session.CommandTimeout)),
                     0);
    }
    TMutexLock lock(Session.RunningLock);
    Session.Running = Handle;
  }
  ~TStatement() {
    {
      TMutexLock lock(Session.RunningLock);
      Session.Running = nullptr;
    }
    if (KeptAs != nullptr) {
      Session.KeptStatements.Give(*KeptAs, Handle);
    } else {
      SQLFreeHandle(SQL_HANDLE_STMT, Handle);
    }
  }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  SQLHSTMT Get() const { return Handle; }
  // The handle goes to the session's kept statements under text when done
  // with, however its run ends; text must outlive this object.
  void KeepAs(const std::string& text) { KeptAs = &text; }
  // Throws the statement's diagnostic unless rc reports success.
  void Check(SQLRETURN rc, const char* call) {
    if (!SQL_SUCCEEDED(rc)) Session.Fail(SQL_HANDLE_STMT, Handle, call);
  }
  std::string TextColumn(SQLUSMALLINT column) {
    char text[512];
    SQLLEN indicator = 0;
    Check(SQLGetData(Handle, column, SQL_C_CHAR, text, sizeof text, &indicator), "SQLGetData");
    if (indicator == SQL_NULL_DATA) return std::string();
    return std::string(text, std::min(std::strlen(text), sizeof text - 1));
  }
  // Descriptions some drivers do not give (FreeTDS knows base tables only
  // for browse-mode queries) read as empty or 0.
  std::string TextAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
    char text[512] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(Handle, column, field, text, sizeof text, &length, nullptr))) return {};
    return std::string(text, std::min(std::strlen(text), sizeof text - 1));
  }
  SQLLEN NumericAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN value = 0;
    if (!SQL_SUCCEEDED(SQLColAttribute(Handle, column, field, nullptr, 0, nullptr, &value))) return 0;
    return value;
  }
  // Reads a whole value of the current row: binary columns as bytes, every
  // other as the driver's text (GBK), long ones in as many pieces as needed.
  TFieldValue Value(SQLUSMALLINT column, bool binary) {
    const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
    const size_t terminator = binary ? 0 : 1;
    std::string bytes;
    size_t piece = kReadChunk;
    for (;;) {
      size_t offset = bytes.size();
      bytes.resize(offset + piece + terminator);
      SQLLEN indicator = 0;
      SQLRETURN rc = SQLGetData(Handle, column, cType, bytes.data() + offset, static_cast<SQLLEN>(piece + terminator),
                                &indicator);
      if (rc == SQL_NO_DATA) {
        bytes.resize(offset);
        break;
      }
      Check(rc, "SQLGetData");
      if (indicator == SQL_NULL_DATA) return TFieldValue::MakeNull();
      if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) <= piece) {
        bytes.resize(offset + static_cast<size_t>(indicator));
        break;
      }
      // The piece is full and more follows: read exactly the rest when the
      // driver says how much that is.
      bytes.resize(offset + piece);
      piece = indicator == SQL_NO_TOTAL ? piece * 2 : static_cast<size_t>(indicator) - piece;
    }
    return binary ? TFieldValue::MakeBlob(std::move(bytes)) : TFieldValue::MakeText(std::move(bytes));
  }

 private:
  TOdbcSession& Session;
  SQLHSTMT Handle = SQL_NULL_HSTMT;
  const std::string* KeptAs = nullptr;
};

void TOdbcSession::TKeptStatementTraits::Rewind(void* statement) {
  SQLFreeStmt(statement, SQL_CLOSE);
  SQLFreeStmt(statement, SQL_RESET_PARAMS);
}

void TOdbcSession::TKeptStatementTraits::Free(void* statement) { SQLFreeHandle(SQL_HANDLE_STMT, statement); }

std::unique_ptr<TOdbcSession> TOdbcSession::Connect(const std::string& connectionString, const std::string& catalog,
                                                    int connectTimeoutSeconds) {
  TConnectionHandle connection;
  if (connectTimeoutSeconds > 0) {
    SQLSetConnectAttr(connection.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                      IntegerAttribute(static_cast<uintptr_t>(connectTimeoutSeconds)), 0);
  }
  SQLRETURN rc = SQLDriverConnect(connection.Get(), nullptr, SqlText(connectionString), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    TDiagnostic diagnostic = ReadDiagnostic(SQL_HANDLE_DBC, connection.Get());
    throw EDatabaseError(diagnostic.Message.empty() ? "The database server could not be reached" : diagnostic.Message);
  }
  connection.SetConnected();
  char dbms[128] = {};
  SQLSMALLINT length = 0;
  SQLGetInfo(connection.Get(), SQL_DBMS_NAME, dbms, sizeof dbms, &length);
  bool postgres = LowerCase(dbms).find("postgres") != std::string::npos;
  std::unique_ptr<TOdbcSession> session(new TOdbcSession(connection.Release(), catalog, postgres));
  session->ResetStatement = session->ServerResetStatement();
  return session;
}

std::string TOdbcSession::ServerResetStatement() {
  // SQL Server: a transaction a borrower began with a statement of its own.
  if (!Postgres) return "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";
  // RESET ALL puts every setting back to the value the session started
  // with. What the driver set up after connecting (the client encoding, the
  // date style its parsing of values expects) starts so already when the
  // connection string asks for it at the start; any other value the driver
  // set is set again after the reset.
  TResultSet settings;
  Run("select name, setting from pg_settings where source = 'session' and setting <> reset_val", {}, &settings);
  // One statement, which the server runs several times faster than the same
  // steps one by one; it must run alone, outside a transaction.
  if (settings.Rows.empty()) return "DISCARD ALL";
  std::string statement =
      "CLOSE ALL;SET SESSION AUTHORIZATION DEFAULT;RESET ALL;DEALLOCATE ALL;UNLISTEN *;"
      "SELECT pg_advisory_unlock_all();DISCARD PLANS;DISCARD TEMP;DISCARD SEQUENCES";
  auto literal = [](const TFieldValue& value) { return "'" + ReplaceText("'", "''", value.AsText()) + "'"; };
  for (const auto& row : settings.Rows) {
    statement += ";SELECT set_config(" + literal(row[0]) + "," + literal(row[1]) + ",false)";
  }
  return statement;
}

TOdbcSession::TOdbcSession(void* connection, std::string catalog, bool postgres)
    : Connection(connection), Catalog(std::move(catalog)), Postgres(postgres) {}

TOdbcSession::~TOdbcSession() {
  // An open transaction is rolled back, also one a statement began: a
  // connection that goes away without a commit must change nothing, and
  // SQLDisconnect refuses to leave one open.
  SQLEndTran(SQL_HANDLE_DBC, Connection, SQL_ROLLBACK);
  // The handles go before their connection does.
  KeptStatements.Clear();
  SQLDisconnect(Connection);
  SQLFreeHandle(SQL_HANDLE_DBC, Connection);
}

void TOdbcSession::Fail(short handleType, void* handle, const char* call) {
  TDiagnostic diagnostic = ReadDiagnostic(handleType, handle);
  // Class 08 is a lost connection; PostgreSQL's 57P0x (shut down, crashed,
  // starting, database dropped, idle too long) end the session too, and the
  // driver marks the connection dead only at the next attempt to send.
  for (const std::string& state : diagnostic.States) {
    if (state.starts_with("08") || state.starts_with("57P0")) IsBroken = true;
  }
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (SQL_SUCCEEDED(SQLGetConnectAttr(Connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) {
    IsBroken = true;
  }
  if (diagnostic.Message.empty()) diagnostic.Message = std::string(call) + " failed";
  FailureStates = std::move(diagnostic.States);
  throw EDatabaseError(diagnostic.Message);
}

void TOdbcSession::Execute(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result) {
  if (Postgres && TimeoutInEffect != CommandTimeout) ApplyCommandTimeout();
  // Marked before it runs: a statement that fails may have changed state first.
  if (!LeavesNoSessionState(sql)) {
    StateTouched = true;
    // The borrower's own statement may undo the time-out (a rollback of the
    // transaction that set it, a reset, a setting of its own): it is set
    // again before the next one.
    if (MayUndoCommandTimeout(sql)) TimeoutInEffect = kTimeoutUnknown;
  }
  // A plain read with values in its text runs as its shape, prepared once
  // for every read of that shape; a caller's own parameters are bound as
  // they come. Once a statement may have left state, none is kept until
  // the reset: whatever it did (a DEALLOCATE, a schema change) cannot reach
  // a kept statement.
  if (Postgres && KeepsStatements && !StateTouched && parameters.empty()) {
    TStatementShape shape;
    if (ShapeStatement(sql, EShapeEngine::Postgres, shape)) {
      RunShape(sql, TypedShapeText(shape), shape.Values, result);
      return;
    }
    // A recurring read is kept as it is; one that names parameters runs as
    // text, which binds them (unset: NULL).
    if (RewriteNamedParameters(sql).ParameterNames.empty() && Recurs(sql)) {
      RunShape(sql, sql, {}, result);
      return;
    }
  }
  Run(sql, parameters, result);
}

bool TOdbcSession::Recurs(const std::string& sql) {
  if (std::find(RecentReads.begin(), RecentReads.end(), sql) != RecentReads.end()) return true;
  RecentReads.push_back(sql);
  if (RecentReads.size() > kRecentReadsTracked) RecentReads.pop_front();
  return false;
}

void TOdbcSession::RunShape(const std::string& sql, const std::string& text, const std::vector<TFieldValue>& values,
                            TResultSet* result) {
  if (void* kept = KeptStatements.Take(text)) {
    FailureStates.clear();  // what the run fails with, not an earlier statement
    try {
      RunPrepared(kept, text, values, result);
      return;
    } catch (const EDatabaseError&) {
      // A kept statement the server lost failed before it ran: the kept
      // statements go, and the statement runs again, prepared anew. Within a
      // transaction the driver has taken the failed run back to the
      // savepoint it sets before each statement, so the transaction goes on.
      if (!LostPreparedStatement(FailureStates)) throw;
      KeptStatements.Clear();
      if (IsBroken) throw;
    }
  }
  // A shape the server refuses runs as the statement it came from, whose
  // answer (its error, mostly) is the one to give.
  if (!RunPrepared(nullptr, text, values, result)) Run(sql, {}, result);
}

bool TOdbcSession::RunPrepared(void* kept, const std::string& text, const std::vector<TFieldValue>& values,
                               TResultSet* result) {
  if (result != nullptr) {
    *result = TResultSet();
    result->Catalog = Catalog;
  }
  TStatement statement(*this, kept);
  if (kept == nullptr) {
    // psqlODBC prepares the statement on the server when asked for its
    // columns, inside a transaction behind a savepoint of its own that a
    // refusal rolls back to. Its first run would prepare it too, but a
    // refusal could not be told from a failure of the run there.
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLPrepare(statement.Get(), SqlText(text), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLNumResultCols(statement.Get(), &columns))) {
      return false;
    }
  }
  statement.KeepAs(text);
  // Bound in place: the buffers stay put until the statement has run.
  std::vector<int32_t> narrow(values.size());
  std::vector<SQLLEN> indicators(values.size(), 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    const int64_t value = values[i].IntegerValue;
    SQLRETURN rc = SQL_SUCCESS;
    if (FitsInt4(value)) {
      narrow[i] = static_cast<int32_t>(value);
      rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &narrow[i], 0,
                            &indicators[i]);
    } else {
      rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                            const_cast<int64_t*>(&values[i].IntegerValue), 0, &indicators[i]);
    }
    statement.Check(rc, "SQLBindParameter");
  }
  SQLRETURN rc = SQLExecute(statement.Get());
  if (rc != SQL_NO_DATA) statement.Check(rc, "SQLExecute");
  ReadResults(statement, result);
  return true;
}

void TOdbcSession::Run(const std::string& sql, const std::vector<TDbParameter>& parameters, TResultSet* result) {
  if (result != nullptr) {
    *result = TResultSet();
    result->Catalog = Catalog;
  }
  if (ChangesSchema(sql)) TableColumnsCache.clear();
  TOdbcStatementText statementText = RewriteNamedParameters(Postgres ? ConvertCallsAsCasts(sql) : sql);
  TStatement statement(*this);

  // The bound buffers must stay put until the statement has run: values are
  // bound in place, indicators live in this vector sized up front.
  std::vector<SQLLEN> indicators(statementText.ParameterNames.size());
  for (size_t i = 0; i < statementText.ParameterNames.size(); ++i) {
    const TFieldValue* value = FindParameter(parameters, statementText.ParameterNames[i]);
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    // ODBC takes input buffers as non-const pointers but only reads them.
    if (value == nullptr || value->IsNull()) {
      indicators[i] = SQL_NULL_DATA;
      rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                            &indicators[i]);
    } else if (value->Kind == TFieldValue::Integer) {
      indicators[i] = 0;
      rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                            const_cast<int64_t*>(&value->IntegerValue), 0, &indicators[i]);
    } else if (value->Kind == TFieldValue::Real) {
      indicators[i] = 0;
      rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                            const_cast<double*>(&value->RealValue), 0, &indicators[i]);
    } else {
      const bool binary = value->Kind == TFieldValue::Blob;
      const size_t length = value->Bytes.size();
      const bool isLong = length > kShortValueLimit;
      // psqlODBC would take LONGVARBINARY for a large object; bytea is
      // VARBINARY of any length there.
      const SQLSMALLINT sqlType = binary ? (isLong && !Postgres ? SQL_LONGVARBINARY : SQL_VARBINARY)
                                         : (isLong ? SQL_LONGVARCHAR : SQL_VARCHAR);
      indicators[i] = static_cast<SQLLEN>(length);
      rc = SQLBindParameter(statement.Get(), number, SQL_PARAM_INPUT, binary ? SQL_C_BINARY : SQL_C_CHAR, sqlType,
                            std::max<size_t>(length, 1), 0, const_cast<char*>(value->Bytes.data()),
                            static_cast<SQLLEN>(length), &indicators[i]);
    }
    statement.Check(rc, "SQLBindParameter");
  }

  SQLRETURN rc = SQLExecDirect(statement.Get(), SqlText(statementText.Sql), SQL_NTS);
  if (rc != SQL_NO_DATA) statement.Check(rc, "SQLExecDirect");
  ReadResults(statement, result);
}

void TOdbcSession::ReadResults(TStatement& statement, TResultSet* result) {
  // Every result is stepped through, so that a failing later statement of a
  // batch fails the call instead of passing unseen.
  bool taken = false;
  std::vector<std::string> schemas;
  for (;;) {
    SQLSMALLINT columnCount = 0;
    statement.Check(SQLNumResultCols(statement.Get(), &columnCount), "SQLNumResultCols");
    if (columnCount > 0 && result != nullptr && !taken) {
      schemas = ReadResult(statement, columnCount, *result);
      taken = true;
    }
    SQLRETURN rc = SQLMoreResults(statement.Get());
    if (rc == SQL_NO_DATA) break;
    statement.Check(rc, "SQLMoreResults");
  }
  // Base tables are looked up once the statement is done with: SQL Server
  // runs no second statement while results of the first are pending.
  if (taken) {
    for (size_t i = 0; i < result->Columns.size(); ++i) {
      TColumnInfo& info = result->Columns[i];
      if (info.BaseTable.empty()) continue;
      const TTableColumns& table = ColumnsOf(schemas[i], info.BaseTable);
      if (auto ordinal = table.Ordinals.find(info.BaseColumn); ordinal != table.Ordinals.end()) {
        info.BaseColumnOrdinal = ordinal->second;
      }
      info.PrimaryKey = table.PrimaryKey.count(info.BaseColumn) != 0;
    }
  }
}

void TOdbcSession::ApplyCommandTimeout() {
  const long long milliseconds = std::clamp(CommandTimeout * 1000LL, 0LL, 1LL * std::numeric_limits<int>::max());
  Run("SET statement_timeout = " + std::to_string(milliseconds), {}, nullptr);
  TimeoutInEffect = CommandTimeout;
}

std::vector<std::string> TOdbcSession::ReadResult(TStatement& statement, short columnCount, TResultSet& result) {
  std::vector<std::string> schemas(static_cast<size_t>(columnCount));
  std::vector<bool> binary(static_cast<size_t>(columnCount));
  std::vector<bool> money(static_cast<size_t>(columnCount));
  std::vector<bool> datetime(static_cast<size_t>(columnCount));
  for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columnCount); ++column) {
    char name[512] = {};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    statement.Check(SQLDescribeCol(statement.Get(), column, reinterpret_cast<SQLCHAR*>(name), sizeof name, &nameLength,
                                   &sqlType, &size, &digits, &nullable),
                    "SQLDescribeCol");
    TColumnInfo info;
    info.Name.assign(name, std::min(std::strlen(name), sizeof name - 1));
    info.DeclaredType = OdbcDeclaredType(Postgres, statement.TextAttribute(column, SQL_DESC_TYPE_NAME), sqlType, size,
                                         digits);
    info.NotNull = nullable == SQL_NO_NULLS;
    info.AutoIncrement = statement.NumericAttribute(column, SQL_DESC_AUTO_UNIQUE_VALUE) == SQL_TRUE;
    info.BaseTable = statement.TextAttribute(column, SQL_DESC_BASE_TABLE_NAME);
    if (!info.BaseTable.empty()) {
      // psqlODBC names an expression's label as its base column; only a
      // column of a base table has one.
      info.BaseColumn = statement.TextAttribute(column, SQL_DESC_BASE_COLUMN_NAME);
      if (info.BaseColumn.empty()) info.BaseColumn = info.Name;
      schemas[column - 1u] = statement.TextAttribute(column, SQL_DESC_SCHEMA_NAME);
    }
    const size_t index = column - 1u;
    binary[index] = IsBinaryType(sqlType);
    money[index] = Postgres && info.DeclaredType == "money";
    datetime[index] = info.DeclaredType == "datetime";
    result.Columns.push_back(std::move(info));
  }

  for (;;) {
    SQLRETURN rc = SQLFetch(statement.Get());
    if (rc == SQL_NO_DATA) break;
    statement.Check(rc, "SQLFetch");
    std::vector<TFieldValue> row;
    row.reserve(static_cast<size_t>(columnCount));
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columnCount); ++column) {
      const size_t index = column - 1u;
      TFieldValue value = statement.Value(column, binary[index]);
      if (!value.IsNull()) {
        if (money[index]) value.Bytes = PlainMoney(value.Bytes);
        // A date column (PostgreSQL's date) reads as a datetime at midnight.
        if (datetime[index] && value.Bytes.size() == 10) value.Bytes += " 00:00:00";
      }
      row.push_back(std::move(value));
    }
    result.Rows.push_back(row);
  }
  return schemas;
}

const TOdbcSession::TTableColumns& TOdbcSession::ColumnsOf(const std::string& schema, const std::string& table) {
  const std::string key = schema + "." + table;
  if (auto cached = TableColumnsCache.find(key); cached != TableColumnsCache.end()) return cached->second;
  // A table the catalog functions cannot describe (no right to, a driver
  // without them) leaves ordinals and keys unknown; the rows still count.
  try {
    return TableColumnsCache.emplace(key, ReadTableColumns(schema, table)).first->second;
  } catch (const EDatabaseError&) {
    static const TTableColumns kUnknown;
    return kUnknown;
  }
}

TOdbcSession::TTableColumns TOdbcSession::ReadTableColumns(const std::string& schema, const std::string& table) {
  TTableColumns columns;
  // SQLColumns takes patterns, in which "_" matches any character: the rows
  // are filtered for the exact names.
  auto sameTable = [&](TStatement& statement) {
    return statement.TextColumn(3) == table && (schema.empty() || statement.TextColumn(2) == schema);
  };
  {
    TStatement statement(*this);
    statement.Check(SQLColumns(statement.Get(), nullptr, 0, schema.empty() ? nullptr : SqlText(schema),
                               schema.empty() ? 0 : SQL_NTS, SqlText(table), SQL_NTS, nullptr, 0),
                    "SQLColumns");
    for (;;) {
      SQLRETURN rc = SQLFetch(statement.Get());
      if (rc == SQL_NO_DATA) break;
      statement.Check(rc, "SQLFetch");
      if (!sameTable(statement)) continue;
      std::string column = statement.TextColumn(4);
      columns.Ordinals.emplace(column, std::atoi(statement.TextColumn(17).c_str()));
    }
  }
  {
    TStatement statement(*this);
    statement.Check(SQLPrimaryKeys(statement.Get(), nullptr, 0, schema.empty() ? nullptr : SqlText(schema),
                                   schema.empty() ? 0 : SQL_NTS, SqlText(table), SQL_NTS),
                    "SQLPrimaryKeys");
    for (;;) {
      SQLRETURN rc = SQLFetch(statement.Get());
      if (rc == SQL_NO_DATA) break;
      statement.Check(rc, "SQLFetch");
      if (sameTable(statement)) columns.PrimaryKey.insert(statement.TextColumn(4));
    }
  }
  return columns;
}

void TOdbcSession::BeginTransaction() {
  if (TransactionOpen) throw EDatabaseError("A transaction is already open on this connection");
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(Connection, SQL_ATTR_AUTOCOMMIT, IntegerAttribute(SQL_AUTOCOMMIT_OFF), 0))) {
    Fail(SQL_HANDLE_DBC, Connection, "SQLSetConnectAttr");
  }
  TransactionOpen = true;
}

void TOdbcSession::Commit() { EndTransaction(SQL_COMMIT); }

void TOdbcSession::Rollback() { EndTransaction(SQL_ROLLBACK); }

void TOdbcSession::EndTransaction(short completion) {
  if (!TransactionOpen) throw EDatabaseError("No transaction is active");
  // The transaction ends either way: a failed commit leaves nothing open on
  // the server (PostgreSQL rolls it back), and the session goes back to
  // committing each statement.
  TransactionOpen = false;
  SQLRETURN ended = SQLEndTran(SQL_HANDLE_DBC, Connection, completion);
  // A time-out set inside the transaction went with its rollback.
  if (completion == SQL_ROLLBACK || !SQL_SUCCEEDED(ended)) TimeoutInEffect = kTimeoutUnknown;
  std::string endError;
  if (!SQL_SUCCEEDED(ended)) {
    try {
      Fail(SQL_HANDLE_DBC, Connection, "SQLEndTran");
    } catch (const EDatabaseError& error) {
      endError = error.what();
    }
  }
  if (!SQL_SUCCEEDED(SQLSetConnectAttr(Connection, SQL_ATTR_AUTOCOMMIT, IntegerAttribute(SQL_AUTOCOMMIT_ON), 0)) &&
      endError.empty()) {
    Fail(SQL_HANDLE_DBC, Connection, "SQLSetConnectAttr");
  }
  if (!endError.empty()) throw EDatabaseError(endError);
}

bool TOdbcSession::Reset() {
  // psqlODBC follows the server's transaction status: its rollback also
  // ends a transaction that a borrower began with a statement ("BEGIN")
  // while each statement commits, and sends nothing when none is open.
  const bool manualCommit = TransactionOpen;
  TransactionOpen = false;
  if (manualCommit) TimeoutInEffect = kTimeoutUnknown;  // a time-out set inside goes with the rollback
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, Connection, SQL_ROLLBACK))) return false;
  if (manualCommit &&
      !SQL_SUCCEEDED(SQLSetConnectAttr(Connection, SQL_ATTR_AUTOCOMMIT, IntegerAttribute(SQL_AUTOCOMMIT_ON), 0))) {
    return false;
  }
  // A borrower that only read left nothing else to undo: its session goes
  // back without a word to the server. (On SQL Server a setting of an
  // earlier borrower, IMPLICIT_TRANSACTIONS, can make a read open a
  // transaction: the reset there always runs.)
  if (Postgres && !StateTouched) return true;
  // The reset drops the server's prepared statements (DISCARD ALL,
  // DEALLOCATE ALL): the kept ones go first, while the server has them,
  // and none are kept from now on.
  KeptStatements.Clear();
  KeepsStatements = false;
  try {
    Run(ResetStatement, {}, nullptr);
  } catch (const EDatabaseError&) {
    return false;
  }
  StateTouched = false;
  TimeoutInEffect = kTimeoutUnknown;  // RESET ALL put the server's default back
  // The temporary tables described went with the reset.
  std::erase_if(TableColumnsCache, [](const auto& entry) { return entry.first.starts_with("pg_temp"); });
  return true;
}

std::vector<std::string> TOdbcSession::TableNames() {
  TStatement statement(*this);
  statement.Check(SQLTables(statement.Get(), nullptr, 0, nullptr, 0, nullptr, 0,
                            reinterpret_cast<SQLCHAR*>(const_cast<char*>("TABLE")), SQL_NTS),
                  "SQLTables");
  std::vector<std::string> names;
  for (;;) {
    SQLRETURN rc = SQLFetch(statement.Get());
    if (rc == SQL_NO_DATA) break;
    statement.Check(rc, "SQLFetch");
    names.push_back(statement.TextColumn(3));
  }
  return names;
}

void TOdbcSession::Interrupt() {
  TMutexLock lock(RunningLock);
  if (Running != nullptr) SQLCancel(Running);
}
