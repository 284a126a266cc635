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

// The ODBC driver that SQL Server catalogs are reached through when the
// settings file names one, in place of $HUBSVC_ODBC_DRIVER; empty: the
// environment decides again. Any thread.
void SetOdbcDriver(const std::string& driver);

// Resolves a SQL Server (SQLOLEDB) or Access (Jet) connection string. SQL
// Server catalogs are files "<catalog>.db" in the data folder
// ($HUBSVC_DATA_DIR, else the program folder's "data/", or /var/lib/hubsvc
// for a program installed under /usr), unless SetOdbcDriver or
// $HUBSVC_ODBC_DRIVER names an ODBC driver to reach the server through.
// Throws EDatabaseError for an unknown provider, and for a data folder that
// $HUBSVC_DATA_DIR names but that does not exist: the operator's folder is
// never made, so that a mistyped name is not taken for an empty database.
TConnectionTarget ResolveConnectionString(const std::string& connectionString);
