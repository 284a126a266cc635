// The install log: "File" + counter + "=" + full path + flag ("Y" or "N"),
// one line per file the install touched, saved as "install.dl" for the
// suite's uninstaller. Beside it "install.sums" keeps, for each logged file
// that was a regular file when the log was saved, its size and CRC-32, so
// that an uninstall can tell an installed file from one changed since; the
// designed lines stay exactly as they are. Owned by the install sequence;
// one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The names the log and its sums are saved under in the install folder.
extern const char* const kInstallLogName;
extern const char* const kInstallSumsName;

// What a file held when the log was saved.
struct TFileSum {
  uint64_t Size = 0;
  uint32_t Crc32 = 0;
  bool operator==(const TFileSum&) const = default;
};

// One line of a saved log, with its sum when one was recorded for the same
// number and the same path.
struct TLoggedFile {
  int Number = 0;
  std::string Path;  // GBK, as logged
  bool ExistedOutsideInstallFolder = false;
  std::optional<TFileSum> Sum;
};

class TInstallLog {
 public:
  // Empties the list and sets InstallLogCounter back to 0.
  void Clear();
  // Adds "File<counter>=<path><Y|N>" and counts it.
  void Add(const std::string& path, bool existedOutsideInstallFolder);
  // A folder outside the install folder the install made (a shell folder
  // a fresh account lacked), recorded beside the sums as "Folder=<path>".
  void AddCreatedFolder(const std::string& path);
  // Saves the lines as GBK text with CRLF ends, then the sums of the files
  // as they are now into kInstallSumsName in the same folder; false when
  // either cannot be written. Each file is replaced as a whole: whatever
  // held its name (a link, a pipe, a hard link) is never written through.
  bool SaveToFile(const std::string& path) const;

  const std::vector<std::string>& Lines() const { return Entries; }
  int InstallLogCounter() const { return Counter; }

  // The lines of the log saved at path (GBK) with the sums saved beside it;
  // lines that are not "File<n>=<path><Y|N>" are left out. Empty when the
  // file cannot be read or is no regular file (a link is not followed, a
  // pipe not waited on); sums that are no regular file are not read.
  static std::vector<TLoggedFile> ReadSavedLog(const std::string& path);
  // The folders recorded by AddCreatedFolder beside the log saved at path,
  // parents before their children.
  static std::vector<std::string> ReadCreatedFolders(const std::string& path);
  // The size and CRC-32 of the regular file at path (GBK); a link is not
  // followed. Nothing when it is no regular file or cannot be read.
  static std::optional<TFileSum> SumOf(const std::string& path);
  // The same for a file open for reading (read from its current offset).
  static std::optional<TFileSum> SumOfOpenFile(int fd);

 private:
  // SumOf for the files of the log being saved, kept for the process's
  // later saves of the same files while they stay unchanged.
  static std::optional<TFileSum> SumOfInstalled(const std::string& path);
  std::vector<std::string> Entries;
  std::vector<std::string> Paths;
  std::vector<std::string> CreatedFolders;
  int Counter = 0;
};
