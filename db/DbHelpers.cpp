#include "db/DbHelpers.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/GbkText.h"
#include "adtg/AdtgWriter.h"
#include "db/EDatabaseError.h"
#include "db/SqliteSession.h"
#include "db/TConnectionTarget.h"
#include "db/TFileShareLock.h"
#include "db/TSessionPool.h"
#include "platform/FileSystemPath.h"
#include "platform/ProgramFolders.h"
#include "platform/TextHelpers.h"

namespace {

// Removes a file; false when it was there and stays.
bool RemoveFile(const std::string& path) {
  std::error_code failed;
  std::filesystem::remove(FileSystemPath(path), failed);
  return !failed;
}

// "2024-02-29 13:45:30.123", with "T" or without the fraction, or a date
// alone; false for anything else.
bool ParseDateTime(const std::string& text, std::tm& value) {
  value = std::tm{};
  int year, month, day, hour = 0, minute = 0, second = 0, consumed = 0;
  const std::string trimmed = Trim(text, " ");
  if (std::sscanf(trimmed.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3) return false;
  std::string rest = trimmed.substr(static_cast<size_t>(consumed));
  if (!rest.empty()) {
    if (rest[0] != ' ' && rest[0] != 'T') return false;
    int timeConsumed = 0;
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &hour, &minute, &timeConsumed) != 2) return false;
    rest = rest.substr(1 + static_cast<size_t>(timeConsumed));
    if (!rest.empty() && rest[0] == ':') {
      int secondConsumed = 0;
      if (std::sscanf(rest.c_str() + 1, "%2d%n", &second, &secondConsumed) != 1) return false;
      rest = rest.substr(1 + static_cast<size_t>(secondConsumed));
    }
    if (!rest.empty() && rest[0] == '.') {
      size_t digits = rest.find_first_not_of("0123456789", 1);
      rest = digits == std::string::npos ? std::string() : rest.substr(digits);
    }
    if (!rest.empty()) return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return false;
  value.tm_year = year - 1900;
  value.tm_mon = month - 1;
  value.tm_mday = day;
  value.tm_hour = hour;
  value.tm_min = minute;
  value.tm_sec = second;
  return true;
}

// An OLE date (days since 1899-12-30, the fraction the time of day), as a
// number stored in a date-time column reads.
// Counted with the calendar of <chrono>, which reaches before 1970 on every
// system (Windows' gmtime refuses a time before 1970).
std::tm FromOleDate(double days) {
  using namespace std::chrono;
  const sys_seconds time{seconds{std::llround(days * 86400.0) - 25569LL * 86400}};  // 1899-12-30 to 1970-01-01
  const sys_days date = floor<std::chrono::days>(time);
  const year_month_day calendar{date};
  const hh_mm_ss<seconds> clock{time - date};
  std::tm value{};
  value.tm_year = static_cast<int>(calendar.year()) - 1900;
  value.tm_mon = static_cast<int>(static_cast<unsigned>(calendar.month())) - 1;
  value.tm_mday = static_cast<int>(static_cast<unsigned>(calendar.day()));
  value.tm_hour = static_cast<int>(clock.hours().count());
  value.tm_min = static_cast<int>(clock.minutes().count());
  value.tm_sec = static_cast<int>(clock.seconds().count());
  return value;
}

std::string FormatDateTime(const std::tm& value) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", value.tm_year + 1900, value.tm_mon + 1,
                value.tm_mday, value.tm_hour, value.tm_min, value.tm_sec);
  return text;
}

std::string DateTimeText(const TFieldValue& value) {
  switch (value.Kind) {
    case TFieldValue::Null: return FormatDateTime(FromOleDate(0));
    case TFieldValue::Integer: return FormatDateTime(FromOleDate(static_cast<double>(value.IntegerValue)));
    case TFieldValue::Real: return FormatDateTime(FromOleDate(value.RealValue));
    default: break;
  }
  std::tm parsed{};
  if (!ParseDateTime(value.Bytes, parsed)) throw EDatabaseError("'" + value.Bytes + "' is not a valid date and time");
  return FormatDateTime(parsed);
}

std::string FloatText(const std::string& text) {
  const double number = IsFloat(text) ? std::strtod(text.c_str(), nullptr) : 0.0;
  char formatted[64];
  std::snprintf(formatted, sizeof formatted, "%.4f", number);
  std::string result = formatted;
  return result == "-0.0000" ? "0.0000" : result;
}

}  // namespace

std::string BuildSqlConnStr(const std::string& dataSource, const std::string& user, const std::string& password,
                            const std::string& database) {
  if (!password.empty()) {
    return "Provider=SQLOLEDB.1;Password=" + password + ";Persist Security Info= True;User ID=" + user +
           ";Initial Catalog=" + database + ";Data Source=" + dataSource;
  }
  return "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=" + user + ";Initial Catalog=" + database +
         ";Data Source=" + dataSource;
}

std::string BuildJetConnStr(const std::string& file, const std::string& password, bool shared) {
  const std::string mode = shared ? "Mode=Share Deny None;" : "Mode=Share Deny Read|Share Deny Write;";
  if (!password.empty()) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + ";" + mode +
           "Jet OLEDB:Database Password=" + password + ";";
  }
  return "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";Data Source=" + file + ";" + mode +
         "Extended Properties = \"\"";
}

bool CreateAccessDb(const std::string& file, const std::string& password) {
  try {
    CreateEmbeddedDatabase(GbkToUtf8(file), password);
    return true;
  } catch (...) {
    return false;
  }
}

std::string CompactAccessDb(TDbConnection& connection, const std::string& file, const std::string& password,
                            std::string reply) {
  try {
    connection.Close();
    // The file's folder as the system separates it ("\" too on Windows).
    const std::string directory = file.substr(0, file.find_last_of(kFolderSeparators) + 1);
    const std::string temporary = directory + "tmp.mdb";
    const TConnectionTarget source = ResolveConnectionString(BuildJetConnStr(file, password, true));
    const TConnectionTarget destination = ResolveConnectionString(BuildJetConnStr(temporary, password, true));
    if (!RemoveFile(destination.FilePath)) {
      throw EDatabaseError("cannot delete '" + destination.FilePath + "'");
    }
    // No new session may open the file until the copy is in place: its
    // writes would land in the replaced file. Idle pooled sessions still have
    // the file open, so they are closed. A session open while the copy is
    // made could write after the copy's snapshot and close before a check
    // that came only afterwards: the file is checked before and after.
    const TSessionPool::TFileHold hold(TSessionPool::Instance(), source.FilePath);
    TSessionPool::Instance().DropFileSessions(source.FilePath);
    const bool usedDuringCopy = TFileShareLock::InUse(source.FilePath);
    CompactEmbeddedDatabase(source.FilePath, password, destination.FilePath);
    if (usedDuringCopy || TFileShareLock::InUse(source.FilePath)) {
      return reply;  // the file cannot be replaced; the copy stays as tmp.mdb
    }
    // The copy holds everything, also what the write-ahead log held; a log
    // left beside the file would be replayed onto the new file.
    for (const char* suffix : {"-wal", "-shm"}) RemoveFile(source.FilePath + suffix);
    // The copy replaces the file in one step, so the data is never only in
    // tmp.mdb (on Windows MoveFileExW replacing the file); a failure leaves
    // both files and says so.
    std::error_code failed;
    std::filesystem::rename(FileSystemPath(destination.FilePath), FileSystemPath(source.FilePath), failed);
    if (failed) {
      throw EDatabaseError("the compacted copy stays as '" + temporary + "': cannot put it in place of '" + file +
                           "'");
    }
    return "OK";
  } catch (const std::exception& error) {
    return std::string("收缩数据库失败(") + error.what() + ")";
  }
}

bool SaveRecordsetToStream(const TDbQuery* query, std::string& stream, std::string* refusal) {
  if (query == nullptr || !query->Active()) return false;
  try {
    stream = WriteAdtg(query->ResultSet());
    return true;
  } catch (const std::exception& error) {
    if (refusal != nullptr) *refusal = error.what();
    return false;
  }
}

std::string GetFieldText(const TDbQuery& query, const std::string& fieldName, const std::string& def,
                         const std::string& kind) {
  if (!query.HasField(fieldName)) return def;
  const TFieldValue value = query.FieldValue(fieldName);
  const std::string text = value.AsText();
  const char letter = kind.empty() ? '\0' : kind[0];
  switch (letter) {
    case 'D': return DateTimeText(value);
    case 'F': return FloatText(text);
    case 'I': return IsInteger(text) ? text : def;
    case 'S': return Trim(text, " ").empty() ? def : text;
    case 'T': return IsTime(text) ? text : def;
    default: return text;
  }
}
