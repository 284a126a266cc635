#include "platform/ReadRegularFile.h"

#include "platform/GbkText.h"

TIniFile ReadRegularIniFile(const std::string& gbkPath) {
  // The text read from the file just checked, not the file read again by
  // its name, which another account could meanwhile point at a pipe.
  return TIniFile::FromText(ReadRegularFile(GbkToUtf8(gbkPath)).value_or(std::string()));
}
