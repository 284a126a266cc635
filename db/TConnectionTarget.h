// What a connection string names, once resolved on this machine: an embedded
// database file, or a server reached through an ODBC driver. Made by
// ResolveConnectionString; a plain record.
#pragma once

#include <map>
#include <string>

struct TConnectionTarget {
  enum TKind { Embedded, Odbc };

  TKind Kind = Embedded;
  // Embedded: the database file (a UTF-8 path for the operating system),
  // whether it may be created when missing, the database password (empty:
  // none), whether other processes are kept out while it is in use, and
  // whether it is only read (the connection string's "Mode=Read"; such a
  // file is never created nor written).
  std::string FilePath;
  bool CreateIfMissing = false;
  std::string Password;
  bool Exclusive = false;
  bool ReadOnly = false;
  // Odbc: the driver's connection string.
  std::string OdbcConnectionString;
  // The database name result sets report as their catalog.
  std::string Catalog;
};

// The items of an ADO connection string, keys in lower case, values without
// surrounding blanks and quotes: "Password="";Data Source=a.mdb" gives
// {"password": "", "data source": "a.mdb"}.
std::map<std::string, std::string> ParseConnectionString(const std::string& text);

// A value as it stands in an ADO connection string so that it is read back
// as this one value and can add no item: unchanged when it holds no ";",
// no quote and no blanks at its ends, otherwise between double quotes, each
// double quote inside doubled.
std::string ConnectionStringValue(const std::string& value);

// Resolves a SQL Server (SQLOLEDB) or Access (Jet) connection string. SQL
// Server catalogs are files "<catalog>.db" in the data folder
// ($HUBSVC_DATA_DIR, else the program folder's "data/", or /var/lib/hubsvc
// for a program installed under /usr), unless
// $HUBSVC_ODBC_DRIVER names an ODBC driver to reach the server through.
// Throws EDatabaseError for an unknown provider.
TConnectionTarget ResolveConnectionString(const std::string& connectionString);
