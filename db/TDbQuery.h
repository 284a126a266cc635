// A query as the programs use it: a statement text with ":name" parameters,
// run on the connection it is attached to, whose rows are read whole (a
// client-side cursor) and walked with First/Next/Eof. Owned by its pool or
// its user; the connection is borrowed. One thread at a time. Failures throw
// EDatabaseError.
#pragma once

#include <string>
#include <vector>

#include "db/TDbConnection.h"
#include "adtg/TResultSet.h"

class TDbQuery {
 public:
  TDbQuery() = default;
  TDbQuery(const TDbQuery&) = delete;
  TDbQuery& operator=(const TDbQuery&) = delete;

  TDbConnection* Connection = nullptr;  // borrowed
  std::string SQL;
  int Tag = 0;
  std::string Name;

  // The parameter of that name (without the colon), made when missing.
  TDbParameter& ParamByName(const std::string& name);
  void ClearParameters() { Parameters.clear(); }

  // Runs SQL and keeps every row it returns; positioned on the first row.
  // A statement that returns no result set runs, then fails the open.
  void Open();
  // Runs SQL, discarding any rows.
  void ExecSQL();
  // Discards the result set.
  void Close();
  bool Active() const { return IsActive; }

  void First() { Position = 0; }
  void Next() {
    if (Position < Rows.Rows.size()) ++Position;
  }
  bool Eof() const { return Position >= Rows.Rows.size(); }
  size_t RecordCount() const { return Rows.Rows.size(); }

  // Fields of the current row, found by name without regard to case.
  bool HasField(const std::string& name) const;
  // The field as text (NULL reads as the empty text); throws EDatabaseError
  // for a name the result set lacks or when there is no current row.
  std::string FieldByName(const std::string& name) const;
  TFieldValue FieldValue(const std::string& name) const;
  // The first field of the current row as raw bytes.
  std::string FirstFieldBytes() const;

  const TResultSet& ResultSet() const { return Rows; }

 private:
  TDbConnection& AttachedConnection() const;
  int FieldIndex(const std::string& name) const;

  std::vector<TDbParameter> Parameters;
  TResultSet Rows;
  size_t Position = 0;
  bool IsActive = false;
};
