/*
 * Tests TGameLogFile, which opens a file named after the local date as YYYYMMDD.log in a directory
 * given with its trailing slash, creating missing parents. WriteLine ends each record with a
 * single CR and no LF, and the record is on disk before the writer closes. A later writer on the
 * same day appends to the same file. A directory that cannot be made, including the empty one,
 * raises runtime_error with a fixed message.
 */
#include "log/TGameLogFile.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/common/TTempDir.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 16-byte buffer holds the eight-digit date and its terminator; the format matches the file's
// name.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

}  // namespace

TEST(TGameLogFileTest, RecordsReachTheDayFileAtOnceAndRunsAppend) {
  TTempDir temp;
  const std::string dir = temp.Path().string() + "/a/b/log/";  // parents missing
  std::filesystem::path file;
  {
    // Reading the date before and after construction accepts either day if midnight passes between
    // them.
    std::string before = Today();
    TGameLogFile first(dir);
    std::string after = Today();
    file = first.FileName();
    EXPECT_TRUE(first.FileName() == dir + before + ".log" || first.FileName() == dir + after + ".log")
        << first.FileName();
    first.WriteLine("first");
    // On disk while the writer is still open: nothing waits in a buffer.
    EXPECT_EQ(ReadFile(file), "first\r");
  }
  // The first writer is gone by now; the second must append to its file, not truncate it.
  TGameLogFile second(dir);
  ASSERT_EQ(second.FileName(), file.string());
  second.WriteLine("数据库连接失败");
  EXPECT_EQ(ReadFile(file), "first\r" "数据库连接失败\r");
}

TEST(TGameLogFileTest, GbkDirectoryIsCreatedUnderItsUtf8Name) {
  TTempDir temp;
  TGameLogFile writer(temp.Path().string() + "/日志/");
  writer.WriteLine("x");
  // The name is passed in the source's narrow encoding and expected on disk under its UTF-8 bytes,
  // so the writer converts it before creating the directory.
  std::filesystem::path onDisk = temp.Path() / std::filesystem::path(u8"日志");
  ASSERT_TRUE(std::filesystem::is_directory(onDisk));
  EXPECT_EQ(ReadFile(onDisk / (Today() + ".log")), "x\r");
}

TEST(TGameLogFileTest, DirectoryThatCannotBeMadeRaisesBadPathError) {
  TTempDir temp;
  std::ofstream(temp.Path() / "plain") << "a regular file";
  const std::string dirs[] = {
      temp.Path().string() + "/plain/log/",  // a parent is a regular file
      temp.Path().string() + "/plain/",      // the directory is a regular file
      "",
  };
  for (const std::string& dir : dirs) {
    try {
      TGameLogFile writer(dir);
      ADD_FAILURE() << "no error for " << dir;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "错误的路径，日志类对象不能被创建") << dir;
    }
  }
}
