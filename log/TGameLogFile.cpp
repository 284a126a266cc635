#include "log/TGameLogFile.h"

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/FileSystemPath.h"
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
  const std::filesystem::path osDir = FileSystemPath(GbkToUtf8(LogDir));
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
  FileHandle = OpenForAppending(GbkToUtf8(LogFileName));
  if (FileHandle < 0) throw std::runtime_error(kBadPathMessage);
}
