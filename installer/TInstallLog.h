// The install log: "File" + counter + "=" + full path + flag ("Y" or "N"),
// one line per file the install touched, saved as "install.dl" for the
// suite's uninstaller. Owned by the install sequence; one thread.
#pragma once

#include <string>
#include <vector>

class TInstallLog {
 public:
  // Empties the list and sets InstallLogCounter back to 0.
  void Clear();
  // Adds "File<counter>=<path><Y|N>" and counts it.
  void Add(const std::string& path, bool existedOutsideInstallFolder);
  // Saves the lines as GBK text with CRLF ends, replacing the file; false
  // when it cannot be written.
  bool SaveToFile(const std::string& path) const;

  const std::vector<std::string>& Lines() const { return Entries; }
  int InstallLogCounter() const { return Counter; }

 private:
  std::vector<std::string> Entries;
  int Counter = 0;
};
