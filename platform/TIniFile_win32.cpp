#include "platform/TIniFile.h"

#include <windows.h>

#include <stdexcept>

#include "platform/GbkText.h"
#include "platform/ReplaceFileInFolder.h"
#include "platform/WideText.h"

void TIniFile::Save() const {
  const std::string path = GbkToUtf8(Path);
  const std::runtime_error failure("Unable to write to " + Path);
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // A read-only file stays as it is, for every account.
  if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) throw failure;
  const std::string content = Text();
  // Either separator ends the folder; "\" is never the second byte of a
  // UTF-8 character.
  const size_t separator = path.find_last_of("\\/");
  const std::string folder = separator == std::string::npos ? "." : path.substr(0, separator + 1);
  const std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  // The new content replaces the file in one step through a temporary file
  // of this save's own: a failure half-way never leaves half a settings
  // file.
  if (ReplaceFileInFolder(folder, name, content, Mode ? *Mode : 0644)) return;
  // A service account may write its settings file but not the program's
  // folder that holds it: the file itself is rewritten.
  if (!exists || !RewriteFileInPlace(path, content, Mode)) throw failure;
}
