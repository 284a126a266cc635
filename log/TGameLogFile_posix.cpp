#include "log/TGameLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::intptr_t TGameLogFile::OpenForAppending(const std::string& fileName) {
  // O_APPEND positions every write at the current end.
  return open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

TGameLogFile::~TGameLogFile() {
  if (FileHandle >= 0) close(static_cast<int>(FileHandle));
}

void TGameLogFile::WriteLine(const std::string& text) {
  std::string record = text;
  record += '\r';
  size_t written = 0;
  while (written < record.size()) {
    ssize_t result = write(static_cast<int>(FileHandle), record.data() + written, record.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;  // a lost record is not worth failing the caller for
    written += static_cast<size_t>(result);
  }
}
