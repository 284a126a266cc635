// The database helpers every database user shares: the two connection
// strings, creating and compacting an Access database, persisting a result
// set as an ADTG image, and reading a field as normalised text. Free
// functions; any thread.
#pragma once

#include <string>

#include "db/TDbConnection.h"
#include "db/TDbQuery.h"

std::string BuildSqlConnStr(const std::string& dataSource, const std::string& user, const std::string& password,
                            const std::string& database);
std::string BuildJetConnStr(const std::string& file, const std::string& password, bool shared);

// True when the file was made; never throws (callers meet problems when they
// open it).
bool CreateAccessDb(const std::string& file, const std::string& password);

// Closes connection, writes a compacted copy "tmp.mdb" beside file and puts
// it in the file's place. reply becomes "OK", or "收缩数据库失败(" + message
// + ")"; it stays as passed when the file is in use and cannot be replaced
// (the copy then stays as "tmp.mdb").
std::string CompactAccessDb(TDbConnection& connection, const std::string& file, const std::string& password,
                            std::string reply);

// Writes the open result set of query into stream as an ADTG image; false
// when there is none or it cannot be written. The writer's reason for a
// refusal (the column and row of the value it could not write) goes to
// refusal when given.
bool SaveRecordsetToStream(const TDbQuery* query, std::string& stream, std::string* refusal = nullptr);

// The field of the current row as text of the kind letter: "D" date-time,
// "F" number "0.0000", "I" integer, "S" non-blank string, "T" time of day,
// anything else the text as stored; def when the field is missing or (for
// I, S, T) its text does not qualify. "D" throws EDatabaseError for a value
// that is no date-time.
std::string GetFieldText(const TDbQuery& query, const std::string& fieldName, const std::string& def,
                         const std::string& kind);
