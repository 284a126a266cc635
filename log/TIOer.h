// The activity log: the one sink through which the service and the console
// report. It keeps the log view, the status view and the daily error file.
// Owned by the console; any thread may call it, one lock serialises all of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/TMutex.h"
#include "log/TGameLogFile.h"

// Kind of a message passed to TIOer::Log; any other value is dropped.
enum TLogKind : int {
  lkQuiet = 0,   // dropped
  lkInfo = 1,    // shown with icon 1
  lkError = 2,   // shown with icon 2 and written to the daily file
  lkStatus = 3,  // a status key, a TAB, a value
};

struct TLogEntry {
  std::string TimeText;  // "yyyy-mm-dd hh:nn:ss", local time
  int IconIndex = 0;
  std::string Text;
};

class TIOer {
 public:
  static constexpr uint16_t MaxLines = 1000;

  // A view left out (false) is not kept at all. A non-empty logDir (GBK,
  // ending in "/") creates the daily file there; when that directory cannot
  // be made the constructor throws std::runtime_error("错误的路径，日志类对象不能被创建").
  TIOer(bool hasLogView, const std::string& logDir, bool hasStatusView);
  ~TIOer();
  TIOer(const TIOer&) = delete;
  TIOer& operator=(const TIOer&) = delete;

  // The one entry point for messages; kind is a TLogKind.
  void Log(const std::string& text, int kind) EXCLUDES(Lock);
  // Puts one entry at the top of the log view; the entry that brings the view
  // to MaxLines empties it instead.
  void ShowLine(const std::string& text, int iconIndex) EXCLUDES(Lock);
  // Rebuilds the status view; the client lines follow when showClients is "Y".
  void RefreshStatus(const std::string& showClients) EXCLUDES(Lock);

  // The session server's direct writes. An empty value removes the key.
  void SetStatusValue(const std::string& key, const std::string& value) EXCLUDES(Lock);
  std::string StatusValue(const std::string& key) const EXCLUDES(Lock);
  void SetClientLines(std::vector<std::string> lines) EXCLUDES(Lock);

  // The console's reads and its "清空日志" button.
  std::vector<TLogEntry> LogViewSnapshot() const EXCLUDES(Lock);
  std::vector<std::string> StatusViewSnapshot() const EXCLUDES(Lock);
  void ClearLogView() EXCLUDES(Lock);

  // Called by the console when the program starts to shut down; from then on
  // ShowLine adds nothing.
  void BeginShutdown() EXCLUDES(Lock);

  // A copy of everything shown, for headless runs: called with each entry
  // that reaches the log view (kind lkInfo or lkError) and with each labelled
  // status line whose text changed (kind lkStatus), under the sink's lock and
  // in order. The mirror must not call back into the sink.
  using TMirror = std::function<void(const std::string& timeText, int kind, const std::string& text)>;
  void SetMirror(TMirror mirror) EXCLUDES(Lock);

  // For a window that shows the views: called whenever the log view or the
  // status view changed (also by ClearLogView), under the sink's lock, on the
  // thread that changed it. It must not call back into the sink; a window
  // posts a refresh to its own thread and reads the snapshots there.
  void SetOnChanged(std::function<void()> onChanged) EXCLUDES(Lock);

 private:
  void ShowLineLocked(const std::string& text, int iconIndex) REQUIRES(Lock);
  void RefreshStatusLocked(const std::string& showClients) REQUIRES(Lock);
  void SetStatusValueLocked(const std::string& key, const std::string& value) REQUIRES(Lock);
  void DropOldestUnshownKey() REQUIRES(Lock);
  static constexpr size_t kUnshownKeysKept = 64;
  std::string StatusValueLocked(const std::string& key) const REQUIRES(Lock);

  const bool HasLogView;
  const bool HasStatusView;
  mutable TMutex Lock;
  std::unique_ptr<TGameLogFile> LogFile GUARDED_BY(Lock);
  std::deque<TLogEntry> LogView GUARDED_BY(Lock);  // newest first
  std::vector<std::string> StatusView GUARDED_BY(Lock);
  std::vector<std::pair<std::string, std::string>> StatusValues GUARDED_BY(Lock);  // in order of first store
  std::vector<std::string> ClientLines GUARDED_BY(Lock);
  bool ShuttingDown GUARDED_BY(Lock) = false;
  TMirror Mirror GUARDED_BY(Lock);
  std::function<void()> OnChanged GUARDED_BY(Lock);
  std::vector<std::string> MirroredStatus GUARDED_BY(Lock);  // labelled lines as last mirrored
};
