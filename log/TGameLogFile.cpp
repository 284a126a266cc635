#include "log/TGameLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/GbkText.h"

namespace {

const char kBadPathMessage[] = "错误的路径，日志类对象不能被创建";

std::string TodayText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

}  // namespace

TGameLogFile::TGameLogFile(const std::string& directory) : LogDir(directory) {
  // Names on disk are UTF-8 so that they read correctly in a shell.
  std::filesystem::path osDir(GbkToUtf8(LogDir));
  std::error_code error;
  bool ready = false;
  if (!LogDir.empty()) {
    std::filesystem::create_directories(osDir, error);
    ready = std::filesystem::is_directory(osDir, error);
  }
  if (!ready) throw std::runtime_error(kBadPathMessage);
  // The file is chosen once: records written after midnight still go to the
  // file of the start day.
  LogFileName = LogDir + TodayText() + ".log";
  // O_APPEND positions every write at the current end, also when another run
  // or process writes the same day's file.
  FileHandle = open(GbkToUtf8(LogFileName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (FileHandle < 0) throw std::runtime_error(kBadPathMessage);
}

TGameLogFile::~TGameLogFile() {
  if (FileHandle >= 0) close(FileHandle);
}

void TGameLogFile::WriteLine(const std::string& text) {
  std::string record = text;
  record += '\r';
  size_t written = 0;
  while (written < record.size()) {
    ssize_t result = write(FileHandle, record.data() + written, record.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return;  // a lost record is not worth failing the caller for
    written += static_cast<size_t>(result);
  }
}
