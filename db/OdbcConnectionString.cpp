#include "db/OdbcConnectionString.h"
#include "platform/TextHelpers.h"

#include <cctype>

namespace {

// One value of a connection string, braced when it holds what would end or
// split it; "}" inside braces is doubled, so a password cannot add items.
std::string ConnectionValue(const std::string& value) {
  bool plain = value.find_first_of(";{}") == std::string::npos &&
               (value.empty() || (!std::isspace(static_cast<unsigned char>(value.front())) &&
                                  !std::isspace(static_cast<unsigned char>(value.back()))));
  if (plain) return value;
  std::string braced = "{";
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return braced + "}";
}

}  // namespace

std::string OdbcConnectionStringFor(const std::string& driver, const std::string& server, const std::string& port,
                                    const std::string& database, const std::string& user,
                                    const std::string& password) {
  std::string text = "Driver={";
  for (char c : driver) {
    text += c;
    if (c == '}') text += '}';
  }
  text += "};";
  if (LowerCase(driver).find("postgresql") != std::string::npos) {
    text += "Servername=" + ConnectionValue(server) + ";Port=" + ConnectionValue(port.empty() ? "5432" : port) +
            ";Database=" + ConnectionValue(database) + ";Username=" + ConnectionValue(user) +
            ";Password=" + ConnectionValue(password) +
            // Text travels as GBK, converted by the server; psqlODBC runs
            // ConnSettings before it looks the client encoding up, so its own
            // parsing of statements knows GBK too. MaxVarcharSize=0 makes an
            // unconstrained varchar report size 0 instead of a made-up 255.
            // The session starts with the settings the driver makes after
            // connecting (pqopt: options of the server's start-up message), so
            // that resetting a pooled session (RESET ALL) keeps them.
            // Statements a session keeps prepared are prepared on the server
            // whatever the machine's driver settings say.
            ";ConnSettings={SET client_encoding TO 'GBK'};MaxVarcharSize=0;UseServerSidePrepare=1;"
            "pqopt={options='-c client_encoding=GBK -c DateStyle=ISO,MDY -c extra_float_digits=2'};";
  } else {
    text += "Server=" + ConnectionValue(server) + ";Port=" + ConnectionValue(port.empty() ? "1433" : port) +
            ";Database=" + ConnectionValue(database) + ";UID=" + ConnectionValue(user) +
            ";PWD=" + ConnectionValue(password) + ";ClientCharset=GBK;TDS_Version=7.3;";
  }
  return text;
}
