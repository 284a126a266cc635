// Writes a result set as an ADTG image (what ADO's Recordset.Save writes
// with no format given), element for element in the layout of the one
// image known to load into ADO clients. Stateless; safe on any thread.
#pragma once

#include <string>

#include "adtg/AdtgTypes.h"
#include "adtg/TResultSet.h"

struct TAdtgWriteOptions {
  TTypeDialect Dialect = TTypeDialect::SqlServer;
  TNationalTypes NationalTypes = TNationalTypes::AsStr;
};

// The image of the result set. Column types come from each column's
// declared type; columns without one (or of a type we do not know) take the
// type the whole column's values call for. MaxLength is raised to fit the
// longest value and a NOT NULL column that holds a NULL is sent as nullable,
// so no value is ever cut or lost. A value that does not convert to its
// column's type (text in a numeric or date column, a number out of range, a
// decimal beyond 38 digits) throws EAdtgError naming the column and row;
// nothing is written then.
std::string WriteAdtg(const TResultSet& resultSet, const TAdtgWriteOptions& options = {});
