// The daily error file of the activity log: one file per day of creation in
// the log directory, appended to across runs. Owned by TIOer, which
// serialises the calls; the file stays open for the object's lifetime.
#pragma once

#include <cstdint>
#include <string>

class TGameLogFile {
 public:
  // Creates directory (a GBK text ending in "/") with its missing parents and
  // opens directory + "yyyymmdd.log" of today for appending, creating it when
  // missing. Throws std::runtime_error("错误的路径，日志类对象不能被创建") when the
  // directory or the file cannot be made.
  explicit TGameLogFile(const std::string& directory);
  ~TGameLogFile();  // closes the file; a failure to close is ignored
  TGameLogFile(const TGameLogFile&) = delete;
  TGameLogFile& operator=(const TGameLogFile&) = delete;

  // Appends text and the record terminator 0x0D in one write, so the record
  // is on disk before the call returns; a record that cannot be written is lost.
  void WriteLine(const std::string& text);

  // The file's name as a GBK text: directory + "yyyymmdd" + ".log".
  const std::string& FileName() const { return LogFileName; }

 private:
  // The system's half opens the file named by fileName (UTF-8) so that
  // every write lands at its current end, also when another run or process
  // writes the same day's file; -1 when it cannot.
  static std::intptr_t OpenForAppending(const std::string& fileName);

  std::string LogDir;
  std::string LogFileName;
  std::intptr_t FileHandle = -1;  // a descriptor, or a Windows handle
};
