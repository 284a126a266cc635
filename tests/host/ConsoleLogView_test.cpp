// The console window's log and status views while many threads log at once,
// as the service's workers do: the widgets change on the window's thread
// only and end up showing exactly what the log holds. Run under
// ThreadSanitizer.
#include <stdlib.h>

#include <QApplication>
#include <QListWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/TConsoleWindow.h"
#include "log/TIOer.h"
#include "qtplatform/QtGbkText.h"

namespace {

std::vector<QString> Rows(const QTableWidget& view, int column) {
  std::vector<QString> rows;
  for (int row = 0; row < view.rowCount(); ++row) rows.push_back(view.item(row, column)->text());
  return rows;
}

std::vector<QString> Lines(const QListWidget& view) {
  std::vector<QString> lines;
  for (int row = 0; row < view.count(); ++row) lines.push_back(view.item(row)->text());
  return lines;
}

TEST(ConsoleLogView, LinesFromManyThreadsReachTheWidgetsOnTheWindowsThread) {
  TIOer log(true, "", true);
  TConsoleWindow window(false, nullptr);
  window.AttachLog(log);
  auto& listView = *window.findChild<QTableWidget*>("ListView1");
  auto& listBox = *window.findChild<QListWidget*>("ListBox1");

  constexpr int kThreads = 8, kLines = 150;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, &finished, t] {
      for (int i = 0; i < kLines; ++i) {
        log.Log("worker " + std::to_string(t) + " line " + std::to_string(i), i % 5 == 0 ? lkError : lkInfo);
        if (i % 10 == 0) log.Log("ConCount\t" + std::to_string(t * 1000 + i), lkStatus);
      }
      ++finished;
    });
  }
  // The window's thread keeps drawing while they log.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished == kThreads; }, 120000));
  for (auto& thread : threads) thread.join();

  const auto matches = [&] {
    const std::vector<TLogEntry> entries = log.LogViewSnapshot();
    std::vector<QString> texts, times;
    for (const TLogEntry& entry : entries) {
      texts.push_back(GbkToQString(entry.Text));
      times.push_back(QString::fromStdString(entry.TimeText));
    }
    std::vector<QString> status;
    for (const std::string& line : log.StatusViewSnapshot()) status.push_back(GbkToQString(line));
    return Rows(listView, 1) == texts && Rows(listView, 0) == times && Lines(listBox) == status;
  };
  ASSERT_TRUE(QTest::qWaitFor(matches, 30000));
  // 1200 lines: the 1000th emptied the view, 200 remain, newest first.
  EXPECT_EQ(listView.rowCount(), kThreads * kLines - TIOer::MaxLines);
  EXPECT_EQ(listBox.count(), 7);
  for (int row = 0; row < listView.rowCount(); ++row) EXPECT_FALSE(listView.item(row, 0)->icon().isNull());

  log.ClearLogView();
  EXPECT_TRUE(QTest::qWaitFor([&] { return listView.rowCount() == 0; }, 30000));
  EXPECT_EQ(listBox.count(), 7);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
