#include "db/TDbQuery.h"

#include <strings.h>

#include "db/EDatabaseError.h"
#include "platform/TextHelpers.h"

TDbParameter& TDbQuery::ParamByName(const std::string& name) {
  for (auto& parameter : Parameters) {
    if (SameText(parameter.Name, name)) return parameter;
  }
  Parameters.push_back(TDbParameter{name, TFieldValue::MakeNull()});
  return Parameters.back();
}

TDbConnection& TDbQuery::AttachedConnection() const {
  if (Connection == nullptr) throw EDatabaseError("Missing Connection or ConnectionString");
  return *Connection;
}

void TDbQuery::Open() {
  Close();
  TResultSet result;
  AttachedConnection().Run(SQL, Parameters, &result);
  // A statement that returns no rows has run, but there is nothing to open.
  if (result.Columns.empty()) throw EDatabaseError("CommandText does not return a result set.");
  Rows = std::move(result);
  Position = 0;
  IsActive = true;
}

void TDbQuery::ExecSQL() {
  Close();
  AttachedConnection().Run(SQL, Parameters, nullptr);
}

void TDbQuery::Close() {
  Rows = TResultSet{};
  Position = 0;
  IsActive = false;
}

int TDbQuery::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < Rows.Columns.size(); ++i) {
    if (SameText(Rows.Columns[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

bool TDbQuery::HasField(const std::string& name) const { return FieldIndex(name) >= 0; }

TFieldValue TDbQuery::FieldValue(const std::string& name) const {
  const int index = FieldIndex(name);
  if (index < 0) throw EDatabaseError("Field '" + name + "' not found");
  if (Eof()) throw EDatabaseError("Either BOF or EOF is True, or the current record has been deleted.");
  return Rows.Rows[Position][static_cast<size_t>(index)];
}

std::string TDbQuery::FieldByName(const std::string& name) const { return FieldValue(name).AsText(); }

std::string TDbQuery::FirstFieldBytes() const {
  if (Rows.Columns.empty()) throw EDatabaseError("Item cannot be found in the collection");
  if (Eof()) throw EDatabaseError("Either BOF or EOF is True, or the current record has been deleted.");
  return Rows.Rows[Position][0].AsText();
}
