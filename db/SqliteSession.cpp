#include "db/SqliteSession.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "db/DatabaseFileCalls.h"
#include "db/EDatabaseError.h"
#include "db/SqlServerText.h"
#include "db/SqliteDialect.h"
#include "db/StatementShape.h"
#include "platform/FileSystemPath.h"
#include "platform/TextHelpers.h"

namespace {

// Jet keeps its password in the file masked, not hashed; the embedded
// database keeps its access check the same way, in a system table that the
// list of user tables leaves out.
constexpr char kPasswordTable[] = "MSysAccessCheck";
constexpr unsigned char kPasswordMask[] = {0x86, 0xFB, 0xEC, 0x37, 0x5D, 0x44, 0x9C, 0xFA, 0xC6, 0x5E,
                                           0x28, 0xE6, 0x13, 0xB6, 0x8A, 0x60, 0x54, 0x94, 0x7B, 0x36};

std::string Masked(const std::string& password) {
  std::string masked = password;
  for (size_t i = 0; i < masked.size(); ++i) masked[i] = static_cast<char>(masked[i] ^ kPasswordMask[i % sizeof kPasswordMask]);
  return masked;
}

bool IsJetFile(const std::string& filePath) {
  const std::string header = dbfiles::ReadFileHead(filePath, 20);
  return header.size() >= 19 && header.compare(4, 15, "Standard Jet DB") == 0;
}

// The engine counts every allocation under one process-wide lock unless told
// not to; hundreds of workers allocate at once and nothing here reads the
// counts. Set before the engine starts, as the engine requires.
[[maybe_unused]] const bool kAllocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// The pragmas that, given an argument, only read or act on the file and
// leave the session as it was.
constexpr const char* kReadingPragmas[] = {"table_info",         "table_xinfo",       "table_list",
                                           "index_info",         "index_xinfo",       "index_list",
                                           "foreign_key_list",   "foreign_key_check", "integrity_check",
                                           "quick_check",        "wal_checkpoint",    "incremental_vacuum",
                                           "optimize"};
// The pragmas a session may not set.
constexpr const char* kRefusedPragmas[] = {
    // What every session of the process shares; a session closed afterwards
    // would not undo it.
    "soft_heap_limit", "hard_heap_limit", "threads",
    // Folders where the engine would make files.
    "temp_store_directory", "data_store_directory",
    // The engine's guards over the file's schema (see ContainEngine).
    "writable_schema", "schema_version", "trusted_schema",
    // A mapped file's read error would end the whole process, not one
    // statement.
    "mmap_size"};
// The values of the journal and of syncing that keep the file whole after a
// crash or a power loss; the others give that up for every session of the
// file. Only these names are taken: the engine reads some other texts and
// numbers as "off".
constexpr const char* kSafeJournalModes[] = {"wal", "delete", "truncate", "persist"};
constexpr const char* kSafeSynchronousLevels[] = {"normal", "full", "extra", "1", "2", "3"};
// Functions that load code into the process or take a pointer from SQL.
constexpr const char* kRefusedFunctions[] = {"load_extension", "fts3_tokenizer"};

bool IsOneOf(const char* name, const auto& names) {
  return std::any_of(std::begin(names), std::end(names),
                     [name](const char* known) { return strcasecmp(name, known) == 0; });
}

// Whether a session may give the pragma the value.
bool IsSafeSetting(const char* pragma, const char* value) {
  if (strcasecmp(pragma, "journal_mode") == 0) return IsOneOf(value, kSafeJournalModes);
  if (strcasecmp(pragma, "synchronous") == 0) return IsOneOf(value, kSafeSynchronousLevels);
  return !IsOneOf(pragma, kRefusedPragmas);
}

// Sets the engine's own guards of a newly opened database: no extension
// loaded, no pointer given to full-text search through SQL, no write that
// corrupts the file on purpose (its schema, the tables behind virtual
// tables), only functions free of side effects run from the schema (views,
// triggers, defaults), and no database attached beside the file. Clients'
// statements pass the authorizer as well; these hold whatever it misses.
// Throws EDatabaseError when the engine does not take one of them.
void ContainEngine(sqlite3* database) {
  const struct {
    int Option;
    int Value;
  } switches[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_WRITABLE_SCHEMA, 0},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
  };
  for (const auto& s : switches) {
    int now = -1;
    if (sqlite3_db_config(database, s.Option, s.Value, &now) != SQLITE_OK || now != s.Value) {
      throw EDatabaseError("The embedded engine refused a safety setting (" + std::to_string(s.Option) + ").");
    }
  }
  sqlite3_limit(database, SQLITE_LIMIT_ATTACHED, 0);
}

// name as a quoted identifier.
std::string Quoted(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A statement that finalizes itself.
struct TStatement {
  sqlite3_stmt* Handle = nullptr;
  ~TStatement() { sqlite3_finalize(Handle); }
};

// A statement of a session's cache, or a new one: given back to the cache
// under Key when it has one, finalized otherwise, however its run ends.
struct TLentStatement {
  explicit TLentStatement(TStatementCache& cache) : Cache(cache) {}
  ~TLentStatement() {
    if (Handle == nullptr) return;
    if (Key != nullptr) {
      Cache.Give(*Key, Handle);
    } else {
      sqlite3_finalize(Handle);
    }
  }
  TLentStatement(const TLentStatement&) = delete;
  TLentStatement& operator=(const TLentStatement&) = delete;

  TStatementCache& Cache;
  const std::string* Key = nullptr;
  sqlite3_stmt* Handle = nullptr;
};

void BindValue(sqlite3_stmt* statement, int index, const TFieldValue& value) {
  switch (value.Kind) {
    case TFieldValue::Null: sqlite3_bind_null(statement, index); break;
    case TFieldValue::Integer: sqlite3_bind_int64(statement, index, value.IntegerValue); break;
    case TFieldValue::Real: sqlite3_bind_double(statement, index, value.RealValue); break;
    case TFieldValue::Text:
      sqlite3_bind_text64(statement, index, value.Bytes.data(), value.Bytes.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    case TFieldValue::Blob:
      sqlite3_bind_blob64(statement, index, value.Bytes.data(), value.Bytes.size(), SQLITE_TRANSIENT);
      break;
  }
}

void BindParameters(sqlite3_stmt* statement, const std::vector<TDbParameter>& parameters) {
  const int count = sqlite3_bind_parameter_count(statement);
  for (int index = 1; index <= count; ++index) {
    const char* name = sqlite3_bind_parameter_name(statement, index);
    const TFieldValue* value = nullptr;
    if (name != nullptr) {
      for (const auto& parameter : parameters) {
        if (SameText(parameter.Name, name + 1)) value = &parameter.Value;
      }
    }
    if (value == nullptr) {
      sqlite3_bind_null(statement, index);
    } else {
      BindValue(statement, index, *value);
    }
  }
}

// The values of a statement's shape, in the order of its "?"s.
void BindValues(sqlite3_stmt* statement, const std::vector<TFieldValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) BindValue(statement, static_cast<int>(i) + 1, values[i]);
}

TFieldValue ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return TFieldValue::MakeInteger(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: return TFieldValue::MakeReal(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      return TFieldValue::MakeText(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      size_t size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
      return TFieldValue::MakeBlob(bytes ? std::string(bytes, size) : std::string());
    }
    default: return TFieldValue::MakeNull();
  }
}

}  // namespace

TSqliteSession::TSqliteSession(const TConnectionTarget& target) : Catalog(target.Catalog) {
  const std::string& path = target.FilePath;
  std::error_code unknown;
  const std::filesystem::file_type type = std::filesystem::status(FileSystemPath(path), unknown).type();
  const bool exists = type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
  // A database is a plain file; opening a device or a pipe could wait
  // forever for a writer that never comes.
  if (exists && type != std::filesystem::file_type::regular) throw EDatabaseError("Unrecognized database format '" + path + "'.");
  if (IsJetFile(path)) {
    throw EDatabaseError("Unrecognized database format '" + path +
                         "': an Access (Jet) file cannot be opened here; convert it to the embedded format first.");
  }
  if (!exists && (!target.CreateIfMissing || target.ReadOnly)) {
    throw EDatabaseError("Could not find file '" + path + "'.");
  }
  if (!exists) {
    std::error_code ignored;
    std::filesystem::create_directories(FileSystemPath(path).parent_path(), ignored);
    CreateEmbeddedDatabase(path, target.Password);
  }
  ShareLock = std::make_unique<TFileShareLock>(path, target.Exclusive);

  const int mode = target.ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  int code = sqlite3_open_v2(path.c_str(), &Database, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code != SQLITE_OK) {
    std::string message = Database ? sqlite3_errmsg(Database) : sqlite3_errstr(code);
    sqlite3_close_v2(Database);
    Database = nullptr;
    throw EDatabaseError(message + " ('" + path + "')");
  }
  sqlite3_extended_result_codes(Database, 1);
  RegisterSqlServerFunctions(Database);
  SetCommandTimeout(30);
  try {
    ContainEngine(Database);
    // Reading the schema is the first access to the file: a file that is no
    // database fails here rather than at the first statement. WAL lets
    // readers go on while a writer commits; FULL keeps every commit on disk.
    // A file opened only for reading keeps the journal it has.
    if (!target.ReadOnly) {
      Execute("PRAGMA journal_mode=WAL", {}, nullptr);
      Execute("PRAGMA synchronous=FULL", {}, nullptr);
    }
    // Every pooled session keeps its own page cache, and a pool may hold
    // hundreds of sessions after a busy hour; the file's pages stay in the
    // system's cache anyway. 128 KiB holds the inner pages of the tables in
    // use, which is what repeated lookups need.
    Execute("PRAGMA cache_size=-" + std::to_string(kPageCacheKiB), {}, nullptr);
    // From here on, what a borrower changes of the session is noted.
    sqlite3_set_authorizer(Database, Authorize, this);
    CheckPassword(target.Password);
    Writers = TWriterQueue::ForFile(ShareLock->Identity());
  } catch (...) {
    Statements.Clear();
    sqlite3_close_v2(Database);
    Database = nullptr;
    throw;
  }
}

TSqliteSession::~TSqliteSession() {
  Statements.Clear();
  if (Database) {
    if (!sqlite3_get_autocommit(Database)) sqlite3_exec(Database, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(Database);
  }
  if (HoldsWriterTurn) Writers->Release();
}

int TSqliteSession::Authorize(void* session, int action, const char* first, const char* second,
                              const char* database, const char*) {
  TSqliteSession& self = *static_cast<TSqliteSession*>(session);
  switch (action) {
    case SQLITE_PRAGMA:
      if (first == nullptr || second == nullptr) break;  // read, not set
      if (!IsSafeSetting(first, second)) return SQLITE_DENY;
      if (!IsOneOf(first, kReadingPragmas)) self.StateChanged = true;
      break;
    // A VACUUM attaches the database it copies through while it runs; no
    // other is let in beside the file, and so none is detached either.
    case SQLITE_ATTACH:
      if (self.OwnAttachment == nullptr || first == nullptr || *self.OwnAttachment != first) return SQLITE_DENY;
      break;
    case SQLITE_DETACH: return SQLITE_DENY;
    case SQLITE_FUNCTION:
      if (second != nullptr && IsOneOf(second, kRefusedFunctions)) return SQLITE_DENY;
      break;
    // Every temporary object, however named ("create trigger temp.tr" is
    // reported as a trigger of main), is an entry written in the database
    // temp; so is every row of a temporary table.
    case SQLITE_INSERT:
      if (database != nullptr && strcasecmp(database, "temp") == 0) self.StateChanged = true;
      break;
    default: break;
  }
  return SQLITE_OK;
}

class TSqliteSession::TOwnVacuum {
 public:
  TOwnVacuum(TSqliteSession& session, const std::string& attachedFile) : Session(session) {
    Session.OwnAttachment = &attachedFile;
    sqlite3_limit(Session.Database, SQLITE_LIMIT_ATTACHED, 1);
  }
  ~TOwnVacuum() {
    sqlite3_limit(Session.Database, SQLITE_LIMIT_ATTACHED, 0);
    Session.OwnAttachment = nullptr;
  }
  TOwnVacuum(const TOwnVacuum&) = delete;
  TOwnVacuum& operator=(const TOwnVacuum&) = delete;

 private:
  TSqliteSession& Session;
};

void TSqliteSession::TakeWriterTurn() {
  if (HoldsWriterTurn || !Writers) return;
  if (!Writers->Acquire(std::chrono::milliseconds(BusyTimeoutMs))) throw EDatabaseError("database is locked");
  HoldsWriterTurn = true;
}

void TSqliteSession::EndWriterTurnOutsideTransactions() {
  if (!HoldsWriterTurn || !sqlite3_get_autocommit(Database)) return;
  HoldsWriterTurn = false;
  Writers->Release();
}

void TSqliteSession::CheckPassword(const std::string& password) {
  TResultSet stored;
  Execute(std::string("SELECT name FROM sqlite_master WHERE type='table' AND name='") + kPasswordTable + "'", {},
          &stored);
  if (stored.Rows.empty()) return;  // a database without a password
  TResultSet secret;
  Execute(std::string("SELECT Secret FROM ") + kPasswordTable, {}, &secret);
  const std::string expected = secret.Rows.empty() ? std::string() : Masked(secret.Rows[0][0].Bytes);
  if (expected != password) throw EDatabaseError("Not a valid password.");
}

void TSqliteSession::Fail(int code) {
  const int primary = code & 0xFF;
  if (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_CANTOPEN) {
    IsBroken = true;
  }
  throw EDatabaseError(sqlite3_errmsg(Database));
}

void TSqliteSession::Execute(const std::string& statementText, const std::vector<TDbParameter>& parameters,
                             TResultSet* result) {
  std::string shrinkName;
  if (ParseShrinkDatabase(statementText, shrinkName)) {
    ShrinkDatabase(shrinkName);
    return;
  }
  // Most statements have no CONVERT or CAST and are run as they are, uncopied.
  const bool hasConvert = ContainsText(statementText, "convert") || ContainsText(statementText, "cast");
  const std::string rewritten = hasConvert ? QuoteConvertTypes(statementText) : std::string();
  const std::string& sql = hasConvert ? rewritten : statementText;
  // A statement with values in its text runs as its shape, prepared once for
  // every statement of that shape; values of a caller's own come bound.
  TStatementShape shape;
  const bool shaped =
      parameters.empty() && !hasConvert && ShapeStatement(sql, EShapeEngine::Embedded, shape);
  const char* next = sql.c_str();
  const char* end = next + sql.size();
  bool filled = false;
  struct TTurnEnd {
    TSqliteSession& Session;
    ~TTurnEnd() { Session.EndWriterTurnOutsideTransactions(); }
  } turnEnd{*this};
  while (next < end) {
    TLentStatement statement(Statements);
    const char* tail = nullptr;
    // A text of one statement is kept prepared for its next run.
    if (next == sql.c_str()) {
      statement.Handle = shaped ? PrepareShape(shape) : Statements.Take(sql);
    }
    if (statement.Handle != nullptr) {
      statement.Key = shaped ? &shape.Text : &sql;
      tail = end;
    } else {
      const int code = sqlite3_prepare_v2(Database, next, static_cast<int>(end - next), &statement.Handle, &tail);
      if (code != SQLITE_OK) Fail(code);
      // A NUL byte ends the statement text, as it does for the engine;
      // without this the loop would stand still on it.
      if (tail == next) break;
      // Statements that read are what comes again (the liveness check, a
      // branch's recurring queries, COMMIT); the lines of a batch write,
      // each with its own values, and would only churn the cache.
      if (next == sql.c_str() && tail == end && statement.Handle != nullptr && sqlite3_stmt_readonly(statement.Handle)) {
        statement.Key = &sql;
      }
    }
    next = tail;
    if (statement.Handle == nullptr) continue;  // blanks or a comment
    if (statement.Key == &shape.Text) {
      BindValues(statement.Handle, shape.Values);
    } else {
      BindParameters(statement.Handle, parameters);
    }
    if (!sqlite3_stmt_readonly(statement.Handle)) TakeWriterTurn();
    // The columns are read after the first step: a kept statement that the
    // engine prepared again for a changed schema has its new columns only
    // then.
    int code = sqlite3_step(statement.Handle);
    if (code != SQLITE_ROW && code != SQLITE_DONE) Fail(code);
    const int columns = sqlite3_column_count(statement.Handle);
    const bool collect = result != nullptr && !filled && columns > 0;
    if (collect) {
      *result = TResultSet{};
      result->Catalog = Catalog;
      ReadColumns(statement.Handle, *result);
      filled = true;
    }
    // SQL Server's avg of whole numbers is a whole number: the engine's
    // fraction is dropped where the column is typed so.
    std::vector<bool> wholeNumbers(static_cast<size_t>(columns), false);
    if (collect) {
      for (size_t column = 0; column < wholeNumbers.size(); ++column) {
        const TColumnInfo& info = result->Columns[column];
        wholeNumbers[column] = info.BaseTable.empty() && (info.DeclaredType == "int" || info.DeclaredType == "bigint");
      }
    }
    for (; code == SQLITE_ROW; code = sqlite3_step(statement.Handle)) {
      if (!collect) continue;
      std::vector<TFieldValue> row;
      row.reserve(static_cast<size_t>(columns));
      for (int column = 0; column < columns; ++column) {
        TFieldValue value = ColumnValue(statement.Handle, column);
        if (wholeNumbers[static_cast<size_t>(column)] && value.Kind == TFieldValue::Real &&
            std::isfinite(value.RealValue) && std::fabs(value.RealValue) < 9.2e18) {
          value = TFieldValue::MakeInteger(static_cast<int64_t>(std::trunc(value.RealValue)));
        }
        row.push_back(std::move(value));
      }
      result->Rows.push_back(std::move(row));
    }
    if (code != SQLITE_DONE) Fail(code);
  }
}

sqlite3_stmt* TSqliteSession::PrepareShape(const TStatementShape& shape) {
  const std::string& text = shape.Text;
  if (sqlite3_stmt* kept = Statements.Take(text)) return kept;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  // A shape the engine does not take (a text where only a name may stand,
  // as in "insert into t ('a') values (1)", or more values than it binds)
  // runs as the statement it came from; so does one the engine reads
  // otherwise than its shape was taken: as more than one statement, or with
  // parameters beside the values.
  const int code = sqlite3_prepare_v2(Database, text.c_str(), static_cast<int>(text.size()), &statement, &tail);
  if (code != SQLITE_OK || statement == nullptr ||
      SkipBlanks(text, static_cast<size_t>(tail - text.c_str())) != text.size() ||
      static_cast<size_t>(sqlite3_bind_parameter_count(statement)) != shape.Values.size()) {
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement;
}

void TSqliteSession::ShrinkDatabase(const std::string& name) {
  // The session's file is its catalog; 0 names the current database.
  if (name != "0" && !SameText(name, Catalog)) {
    throw EDatabaseError("Could not locate entry in sysdatabases for database '" + name +
                         "'. No entry found with that name. Make sure that the name is entered correctly.");
  }
  {
    const std::string scratchFile;  // the engine's own, in its temporary folder
    TOwnVacuum vacuum(*this, scratchFile);
    Execute("VACUUM", {}, nullptr);
  }
  // The rewritten pages are in the write-ahead log until a checkpoint: only
  // then does the file itself shrink.
  Execute("PRAGMA wal_checkpoint(TRUNCATE)", {}, nullptr);
}

int64_t TSqliteSession::SchemaVersion(const std::string& database) {
  const std::string query = "PRAGMA " + Quoted(database) + ".schema_version";
  TLentStatement statement(Statements);
  statement.Handle = Statements.Take(query);
  if (statement.Handle == nullptr &&
      sqlite3_prepare_v2(Database, query.c_str(), -1, &statement.Handle, nullptr) != SQLITE_OK) {
    return -1;
  }
  statement.Key = &query;
  return sqlite3_step(statement.Handle) == SQLITE_ROW ? sqlite3_column_int64(statement.Handle, 0) : -1;
}

const TSqliteSession::TBaseColumns& TSqliteSession::BaseColumnsOf(const std::string& database,
                                                                  const std::string& table, int64_t version) {
  // What the file says of a table's columns changes only with its schema,
  // whichever session changes that: a kept description serves while the
  // schema's version stays the one it was read under.
  const std::string key = database + '.' + table;
  auto found = BaseTables.find(key);
  if (found != BaseTables.end() && found->second.Version == version && version >= 0) return found->second;
  if (found == BaseTables.end() && BaseTables.size() >= kBaseTablesKept) BaseTables.clear();
  TBaseColumns& columns = BaseTables[key];
  columns = TBaseColumns{};
  columns.Version = version;
  TStatement info;
  const std::string pragma = "PRAGMA " + Quoted(database) + ".table_info(" + Quoted(table) + ")";
  if (sqlite3_prepare_v2(Database, pragma.c_str(), -1, &info.Handle, nullptr) == SQLITE_OK) {
    while (sqlite3_step(info.Handle) == SQLITE_ROW) {
      const char* name = reinterpret_cast<const char*>(sqlite3_column_text(info.Handle, 1));
      if (name == nullptr) continue;
      TBaseColumn& column = columns.ByName[name];
      column.Ordinal = sqlite3_column_int(info.Handle, 0) + 1;
      int notNull = 0, primaryKey = 0, autoIncrement = 0;
      if (sqlite3_table_column_metadata(Database, database.c_str(), table.c_str(), name, nullptr, nullptr, &notNull,
                                        &primaryKey, &autoIncrement) == SQLITE_OK) {
        column.NotNull = notNull != 0;
        column.PrimaryKey = primaryKey != 0;
        column.AutoIncrement = autoIncrement != 0;
      }
    }
  }
  return columns;
}

void TSqliteSession::ReadColumns(sqlite3_stmt* statement, TResultSet& result) {
  std::map<std::string, int64_t> versions;  // by database, read once per result set
  const int columns = sqlite3_column_count(statement);
  for (int i = 0; i < columns; ++i) {
    TColumnInfo column;
    column.Name = sqlite3_column_name(statement, i);
    const char* declared = sqlite3_column_decltype(statement, i);
    const char* table = sqlite3_column_table_name(statement, i);
    const char* origin = sqlite3_column_origin_name(statement, i);
    const char* database = sqlite3_column_database_name(statement, i);
    if (table && origin) {
      column.DeclaredType = declared ? declared : "";
      column.BaseTable = table;
      column.BaseColumn = origin;
      const std::string databaseName = database ? database : "main";
      auto version = versions.find(databaseName);
      if (version == versions.end()) version = versions.emplace(databaseName, SchemaVersion(databaseName)).first;
      const TBaseColumns& base = BaseColumnsOf(databaseName, table, version->second);
      if (auto found = base.ByName.find(origin); found != base.ByName.end()) {
        column.NotNull = found->second.NotNull;
        column.PrimaryKey = found->second.PrimaryKey;
        column.AutoIncrement = found->second.AutoIncrement;
        column.BaseColumnOrdinal = found->second.Ordinal;
      }
    }
    result.Columns.push_back(std::move(column));
  }
  TypeComputedColumns(statement, result);
}

void TSqliteSession::TypeComputedColumns(sqlite3_stmt* statement, TResultSet& result) {
  const bool anyComputed = std::any_of(result.Columns.begin(), result.Columns.end(),
                                       [](const TColumnInfo& column) { return column.BaseTable.empty(); });
  if (!anyComputed) return;
  const std::string sql = sqlite3_sql(statement);
  TSelectList list;
  // A "*" in the list stands for several columns: items and columns would
  // not line up.
  if (!SplitSelectList(sql, list) || list.Items.size() != result.Columns.size()) return;
  // The declared type of an expression of the statement's select list: the
  // statement is prepared, never run, with the expression put first.
  auto columnType = [&](const std::string& expression) {
    const std::string probe = "SELECT " + expression + "," + sql.substr(list.Start);
    TStatement prepared;
    if (sqlite3_prepare_v2(Database, probe.c_str(), static_cast<int>(probe.size()), &prepared.Handle, nullptr) !=
            SQLITE_OK ||
        prepared.Handle == nullptr) {
      return std::string();
    }
    const char* declared = sqlite3_column_decltype(prepared.Handle, 0);
    return declared ? std::string(declared) : std::string();
  };
  for (size_t i = 0; i < result.Columns.size(); ++i) {
    if (result.Columns[i].BaseTable.empty()) result.Columns[i].DeclaredType = ComputedItemType(list.Items[i], columnType);
  }
}

void TSqliteSession::BeginTransaction() {
  // Taking the write lock at the start avoids the deadlock of two readers
  // that both want to become the writer.
  Execute("BEGIN IMMEDIATE", {}, nullptr);
}

void TSqliteSession::Commit() { Execute("COMMIT", {}, nullptr); }

void TSqliteSession::Rollback() {
  if (!sqlite3_get_autocommit(Database)) Execute("ROLLBACK", {}, nullptr);
}

bool TSqliteSession::InTransaction() const { return Database && !sqlite3_get_autocommit(Database); }

bool TSqliteSession::Reset() {
  // Settings and temporary objects are rare in what borrowers run; a
  // session that has them is closed, so that the common return costs no
  // statement.
  if (StateChanged) return false;
  try {
    Rollback();
  } catch (...) {
    return false;
  }
  sqlite3_set_last_insert_rowid(Database, 0);  // as a new session reports
  return true;
}

std::vector<std::string> TSqliteSession::TableNames() {
  TResultSet tables;
  Execute("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
          "AND name NOT LIKE 'MSys%' ORDER BY name",
          {}, &tables);
  std::vector<std::string> names;
  for (const auto& row : tables.Rows) names.push_back(row[0].Bytes);
  return names;
}

void TSqliteSession::SetCommandTimeout(int seconds) {
  // A writer waits for the file as long as a statement may run.
  BusyTimeoutMs = seconds <= 0 || seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
  sqlite3_busy_timeout(Database, BusyTimeoutMs);
}

void TSqliteSession::Interrupt() {
  if (Database) sqlite3_interrupt(Database);
}

void CreateEmbeddedDatabase(const std::string& filePath, const std::string& password) {
  std::error_code unknown;
  if (std::filesystem::exists(FileSystemPath(filePath), unknown)) {
    throw EDatabaseError("Database already exists: '" + filePath + "'.");
  }
  sqlite3* database = nullptr;
  int code = sqlite3_open_v2(filePath.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string error;
  if (code == SQLITE_OK) {
    std::string statements = "PRAGMA journal_mode=WAL;";
    if (!password.empty()) {
      statements += std::string("CREATE TABLE ") + kPasswordTable + "(Secret BLOB);";
    }
    char* message = nullptr;
    if (sqlite3_exec(database, statements.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = message ? message : "cannot create the database";
      sqlite3_free(message);
    } else if (!password.empty()) {
      sqlite3_stmt* insert = nullptr;
      std::string sql = std::string("INSERT INTO ") + kPasswordTable + "(Secret) VALUES (?)";
      sqlite3_prepare_v2(database, sql.c_str(), -1, &insert, nullptr);
      const std::string masked = Masked(password);
      sqlite3_bind_blob(insert, 1, masked.data(), static_cast<int>(masked.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) error = sqlite3_errmsg(database);
      sqlite3_finalize(insert);
    }
  } else {
    error = database ? sqlite3_errmsg(database) : sqlite3_errstr(code);
  }
  sqlite3_close_v2(database);
  if (!error.empty()) {
    unlink(filePath.c_str());
    throw EDatabaseError(error + " ('" + filePath + "')");
  }
}

void TSqliteSession::CompactInto(const std::string& destinationPath) {
  TOwnVacuum vacuum(*this, destinationPath);
  TStatement statement;
  if (sqlite3_prepare_v2(Database, "VACUUM INTO ?", -1, &statement.Handle, nullptr) != SQLITE_OK) {
    throw EDatabaseError(sqlite3_errmsg(Database));
  }
  sqlite3_bind_text(statement.Handle, 1, destinationPath.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(statement.Handle) != SQLITE_DONE) throw EDatabaseError(sqlite3_errmsg(Database));
}

void CompactEmbeddedDatabase(const std::string& sourcePath, const std::string& password,
                             const std::string& destinationPath) {
  TConnectionTarget source;
  source.FilePath = sourcePath;
  source.Password = password;
  TSqliteSession session(source);
  session.CompactInto(destinationPath);
}
