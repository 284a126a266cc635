/*
 * Tests TIOer, which routes each logged message by kind: info and error entries go to an in-memory
 * log view shown newest first with icons 1 and 2, errors alone also go to the day's file as time
 * text, message and one CR, and status messages set TAB-separated key and value pairs that rebuild
 * a seven-line status view. The first constructor flag turns the log view on, the last the status
 * view. Snapshots copy the views, so the tests and a reader thread can inspect them while workers
 * write. Locale, shutdown, the view's line limit, the cap on unshown status keys and concurrent
 * use are each exercised.
 */
#include "log/TIOer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The only file in folder: the day's log file.
std::filesystem::path OnlyFile(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  EXPECT_EQ(files.size(), 1u);
  return files.empty() ? std::filesystem::path() : files.front();
}

// Local time in a fixed-width format, so texts taken before and after a call bracket its time by
// plain string comparison.
std::string Now(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// The status view's fixed lines in order; only the system type, port and connection count carry
// values here.
std::vector<std::string> StatusLines(const std::string& sysPort, const std::string& sysType, const std::string& conCount) {
  return {"外网Ip:", "[系统版本]:", "[系统类型]:" + sysType, "数据流端口:" + sysPort,
          "数据连接池:", "查询连接池:", "当前连接数:" + conCount};
}

// The environment's LC_TIME for one test.
class TScopedLocale {
 public:
  // The locale is set through LC_ALL; the destructor restores the earlier value or unsets it when
  // there was none.
  explicit TScopedLocale(const char* name) {
    if (const char* old = std::getenv("LC_ALL")) Previous = old, HadPrevious = true;
    SetVariable("LC_ALL", name);
  }
  ~TScopedLocale() { HadPrevious ? SetVariable("LC_ALL", Previous.c_str()) : UnsetVariable("LC_ALL"); }

 private:
  std::string Previous;
  bool HadPrevious = false;
};

}  // namespace

TEST(TIOerTest, KindsReachTheirOutputs) {
  TScopedLocale locale("C");
  TTempDir temp;
  const std::string logDir = temp.Path().string() + "/log/";
  TIOer ioer(true, logDir, true);
  std::string before = Now("%Y-%m-%d %H:%M:%S");
  ioer.Log("客户端已连接", lkInfo);
  ioer.Log("数据库连接失败", lkError);
  // The quiet kind and kinds outside the known ones, here 7 and -1, reach neither the view nor the
  // file.
  ioer.Log("quiet", lkQuiet);
  ioer.Log("unknown kind", 7);
  ioer.Log("negative kind", -1);
  std::string after = Now("%Y-%m-%d %H:%M:%S");

  std::vector<TLogEntry> view = ioer.LogViewSnapshot();
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].Text, "数据库连接失败");
  EXPECT_EQ(view[0].IconIndex, 2);
  EXPECT_EQ(view[1].Text, "客户端已连接");
  EXPECT_EQ(view[1].IconIndex, 1);
  for (const TLogEntry& entry : view) {
    EXPECT_TRUE(std::regex_match(entry.TimeText, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << entry.TimeText;
    EXPECT_TRUE(before <= entry.TimeText && entry.TimeText <= after) << entry.TimeText;
  }

  // One record: the locale's date and time, the message, a single 0x0D.
  std::string content = ReadFile(OnlyFile(logDir));
  // Only the error reaches the file, so everything before its message is the record's time text.
  const std::string message = "数据库连接失败\r";
  ASSERT_GT(content.size(), message.size());
  EXPECT_EQ(content.substr(content.size() - message.size()), message);
  std::string timeText = content.substr(0, content.size() - message.size());
#ifdef _WIN32
  // Windows: the user's short date, with the century, and time format.
  EXPECT_NE(timeText.find(Now("%Y")), std::string::npos) << timeText;
#else
  EXPECT_TRUE(std::regex_match(timeText, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << timeText;
#endif
  // Records are separated by CR alone; no LF is written.
  EXPECT_EQ(content.find('\n'), std::string::npos);
}

TEST(TIOerTest, ErrorRecordsKeepTheCenturyUnderLocalesWithoutAFormOfTheirOwn) {
  for (const char* name : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
    TScopedLocale locale(name);
    TTempDir temp;
    const std::string logDir = temp.Path().string() + "/log/";
    TIOer ioer(false, logDir, false);
    const std::string before = Now("%Y-%m-%d %H:%M:%S");
    ioer.Log("x", lkError);
    const std::string after = Now("%Y-%m-%d %H:%M:%S");
    const std::string content = ReadFile(OnlyFile(logDir));
    // Under these locales the time text keeps the 19-byte ISO form with the century, so the file
    // holds 19 bytes plus "x" and CR.
    ASSERT_EQ(content.size(), before.size() + 2) << name << ": " << content;
    const std::string timeText = content.substr(0, before.size());
    EXPECT_TRUE(before <= timeText && timeText <= after) << name << ": " << timeText;
    EXPECT_EQ(content.substr(before.size()), "x\r") << name;
  }
}

TEST(TIOerTest, ErrorsStillReachTheFileWhileShuttingDown) {
  TTempDir temp;
  TIOer ioer(true, temp.Path().string() + "/", true);
  ioer.Log("before", lkInfo);
  // After BeginShutdown, view entries are dropped but errors are still written to the file.
  ioer.BeginShutdown();
  ioer.ShowLine("shown late", 1);
  ioer.Log("error late", lkError);
  ASSERT_EQ(ioer.LogViewSnapshot().size(), 1u);
  EXPECT_EQ(ioer.LogViewSnapshot()[0].Text, "before");
  std::string content = ReadFile(OnlyFile(temp.Path()));
  EXPECT_EQ(content.substr(content.size() - 11), "error late\r");
}

TEST(TIOerTest, TheEntryThatReachesMaxLinesEmptiesTheView) {
  TIOer ioer(true, "", false);
  // 999 entries stay in the view; the thousandth empties it and the next starts it again with one
  // entry.
  for (int i = 0; i < 999; ++i) ioer.ShowLine("entry " + std::to_string(i), 1);
  std::vector<TLogEntry> view = ioer.LogViewSnapshot();
  ASSERT_EQ(view.size(), 999u);
  EXPECT_EQ(view.front().Text, "entry 998");  // newest first
  EXPECT_EQ(view.back().Text, "entry 0");

  ioer.ShowLine("entry 999", 1);
  EXPECT_TRUE(ioer.LogViewSnapshot().empty());
  ioer.ShowLine("after", 2);
  ASSERT_EQ(ioer.LogViewSnapshot().size(), 1u);

  ioer.ClearLogView();
  EXPECT_TRUE(ioer.LogViewSnapshot().empty());
}

TEST(TIOerTest, StatusViewFollowsStatusValuesAndClientLines) {
  TIOer ioer(false, "", true);
  ioer.Log("SysPort\t5482", lkStatus);
  // ConCount shows 0 before anything sets it.
  EXPECT_EQ(ioer.StatusViewSnapshot(), StatusLines("5482", "", "0"));

  // The session server's refresh with its client lines.
  ioer.SetClientLines({"127.0.0.1:4001 u1", "127.0.0.1:4002 u2"});
  ioer.SetStatusValue("ConCount", "2");
  // Only RefreshStatus with "Y" appends the client lines after the seven fixed lines; lowercase
  // "y" does not.
  ioer.RefreshStatus("Y");
  std::vector<std::string> expected = StatusLines("5482", "", "2");
  expected.push_back("127.0.0.1:4001 u1");
  expected.push_back("127.0.0.1:4002 u2");
  EXPECT_EQ(ioer.StatusViewSnapshot(), expected);

  // A status message rebuilds without the client lines; only "Y" shows them.
  ioer.Log("SysType\t餐饮服务", lkStatus);
  EXPECT_EQ(ioer.StatusViewSnapshot(), StatusLines("5482", "餐饮服务", "2"));
  ioer.RefreshStatus("y");
  EXPECT_EQ(ioer.StatusViewSnapshot(), StatusLines("5482", "餐饮服务", "2"));

  // An empty value removes the key; a text without TAB lands under an empty
  // key that no line shows; a value may hold further TABs.
  ioer.Log("SysPort\t", lkStatus);
  ioer.Log("no tab here", lkStatus);
  // Only the first TAB splits key from value.
  ioer.Log("SysType\ta\tb", lkStatus);
  EXPECT_EQ(ioer.StatusValue(""), "no tab here");
  EXPECT_EQ(ioer.StatusViewSnapshot(), StatusLines("", "a\tb", "2"));

  // Keys no line shows, one per client as server-information answers bring
  // them, do not pile up over the service's life: the latest 64 are kept,
  // and the shown keys stay whatever comes.
  for (int port = 1; port <= 5000; ++port) {
    // 5000 unshown keys arrive; ports 4937 to 5000 are the latest 64 and stay, while port 4936 and
    // the older empty key are dropped.
    ioer.Log("用户(10.0.0.9:" + std::to_string(port) + ")SysType\tDINE", lkStatus);
  }
  EXPECT_EQ(ioer.StatusValue("用户(10.0.0.9:5000)SysType"), "DINE");
  EXPECT_EQ(ioer.StatusValue("用户(10.0.0.9:4937)SysType"), "DINE");
  EXPECT_EQ(ioer.StatusValue("用户(10.0.0.9:4936)SysType"), "");
  EXPECT_EQ(ioer.StatusValue(""), "");
  EXPECT_EQ(ioer.StatusViewSnapshot(), StatusLines("", "a\tb", "2"));
}

TEST(TIOerTest, ViewsNotPassedAtCreationStayEmpty) {
  // With both flags false, messages still set status values but neither view fills.
  TIOer ioer(false, "", false);
  ioer.Log("hello", lkInfo);
  ioer.Log("SysPort\t5482", lkStatus);
  ioer.RefreshStatus("Y");
  EXPECT_TRUE(ioer.LogViewSnapshot().empty());
  EXPECT_TRUE(ioer.StatusViewSnapshot().empty());
  EXPECT_EQ(ioer.StatusValue("SysPort"), "5482");
}

TEST(TIOerTest, LogDirectoryThatCannotBeMadeEscapesCreation) {
  TTempDir temp;
  std::ofstream(temp.Path() / "plain") << "a regular file";
  try {
    // The file writer's error escapes TIOer's constructor with the same message.
    TIOer ioer(true, temp.Path().string() + "/plain/log/", true);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "错误的路径，日志类对象不能被创建");
  }
}

TEST(TIOerTest, ManyThreadsLoseNothing) {
  TTempDir temp;
  TIOer ioer(true, temp.Path().string() + "/", true);
  constexpr int kThreads = 8;
  constexpr int kInfos = 110;
  constexpr int kErrors = 10;  // 8 * (110 + 10) = 960 entries, below MaxLines
  constexpr int kClients = 5;
  std::atomic<bool> done{false};
  std::atomic<int> tornViews{0};

  // The console reads while the workers write: every status view it sees is
  // whole, the seven lines and either no client list or one thread's full list.
  std::thread reader([&] {
    while (!done) {
      std::vector<std::string> view = ioer.StatusViewSnapshot();
      if (view.empty()) continue;
      // A whole view has the seven fixed lines, or those plus five client lines all carrying one
      // thread's "tN-" prefix.
      bool whole = view.size() == 7 || view.size() == 7 + kClients;
      for (size_t i = 8; whole && i < view.size(); ++i) whole = view[i].substr(0, 3) == view[7].substr(0, 3);
      if (!whole) ++tornViews;
      ioer.LogViewSnapshot();
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      std::string prefix = "t" + std::to_string(t) + "-";
      std::vector<std::string> clients;
      for (int c = 0; c < kClients; ++c) clients.push_back(prefix + "client" + std::to_string(c));
      for (int i = 0; i < kInfos; ++i) {
        ioer.Log(prefix + "info" + std::to_string(i), lkInfo);
        if (i < kErrors) ioer.Log(prefix + "error" + std::to_string(i), lkError);
        ioer.SetClientLines(clients);
        ioer.SetStatusValue("ConCount", std::to_string(kClients));
        // Alternating "Y" and "N" makes views with and without client lines follow each other.
        ioer.RefreshStatus(i % 2 == 0 ? "Y" : "N");
        ioer.Log("SysPort\t" + std::to_string(t), lkStatus);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  done = true;
  reader.join();

  EXPECT_EQ(tornViews, 0);
  std::set<std::string> expectedEntries;
  std::set<std::string> expectedRecords;
  for (int t = 0; t < kThreads; ++t) {
    std::string prefix = "t" + std::to_string(t) + "-";
    for (int i = 0; i < kInfos; ++i) expectedEntries.insert(prefix + "info" + std::to_string(i));
    for (int i = 0; i < kErrors; ++i) {
      expectedEntries.insert(prefix + "error" + std::to_string(i));
      expectedRecords.insert(prefix + "error" + std::to_string(i));
    }
  }
  std::set<std::string> entries;
  // 960 entries stay below the line limit, so nothing is cleared and every info and error must be
  // in the view.
  for (const TLogEntry& entry : ioer.LogViewSnapshot()) entries.insert(entry.Text);
  EXPECT_EQ(entries, expectedEntries);

  // Every record is whole: split at 0x0D, each ends in one thread's message.
  std::string content = ReadFile(OnlyFile(temp.Path()));
  std::set<std::string> records;
  size_t start = 0;
  // Each CR-ended record keeps only its trailing thread message; anything else stays whole, so a
  // torn record shows in the set.
  for (size_t end; (end = content.find('\r', start)) != std::string::npos; start = end + 1) {
    std::string record = content.substr(start, end - start);
    std::smatch message;
    records.insert(std::regex_search(record, message, std::regex(R"(t\d-error\d+$)")) ? message.str() : record);
  }
  // The content ends on a CR, leaving no partial record behind.
  EXPECT_EQ(start, content.size());
  EXPECT_EQ(records, expectedRecords);
}
