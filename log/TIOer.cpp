#include "log/TIOer.h"

#include <algorithm>
#include <ctime>

#include "log/RecordTimeText.h"
#include "platform/TextHelpers.h"

namespace {

const char kYes[] = "Y";

// The status view's lines in order: the key in StatusValues and its label.
const struct {
  const char* Key;
  const char* Label;
} kStatusLines[] = {
    {"SysIpAddr", "外网Ip:"},
    {"SvrVersion", "[系统版本]:"},
    {"SysType", "[系统类型]:"},
    {"SysPort", "数据流端口:"},
    {"ConPoolCount", "数据连接池:"},
    {"QryPoolCount", "查询连接池:"},
    {"ConCount", "当前连接数:"},
};
const char kConCountKey[] = "ConCount";

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Time text of a log view entry: "yyyy-mm-dd hh:nn:ss".
std::string EntryTimeText() {
  std::tm local = LocalNow();
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

TIOer::TIOer(bool hasLogView, const std::string& logDir, bool hasStatusView)
    : HasLogView(hasLogView), HasStatusView(hasStatusView) {
  if (!logDir.empty()) LogFile = std::make_unique<TGameLogFile>(logDir);
}

TIOer::~TIOer() = default;

void TIOer::Log(const std::string& text, int kind) {
  TMutexLock guard(Lock);
  switch (kind) {
    case lkInfo:
      ShowLineLocked(text, kind);
      break;
    case lkError:
      ShowLineLocked(text, kind);
      if (LogFile) LogFile->WriteLine(RecordTimeText() + text);
      break;
    case lkStatus:
      SetStatusValueLocked(TextBefore(text, '\t'), TextAfter(text, '\t'));
      // A status update rebuilds the view without the client lines until the
      // session server next refreshes with "Y".
      RefreshStatusLocked("N");
      break;
    default:
      break;  // lkQuiet and unknown kinds are dropped
  }
}

void TIOer::ShowLine(const std::string& text, int iconIndex) {
  TMutexLock guard(Lock);
  ShowLineLocked(text, iconIndex);
}

void TIOer::RefreshStatus(const std::string& showClients) {
  TMutexLock guard(Lock);
  RefreshStatusLocked(showClients);
}

void TIOer::SetStatusValue(const std::string& key, const std::string& value) {
  TMutexLock guard(Lock);
  SetStatusValueLocked(key, value);
}

std::string TIOer::StatusValue(const std::string& key) const {
  TMutexLock guard(Lock);
  return StatusValueLocked(key);
}

void TIOer::SetClientLines(std::vector<std::string> lines) {
  TMutexLock guard(Lock);
  ClientLines = std::move(lines);
}

std::vector<TLogEntry> TIOer::LogViewSnapshot() const {
  TMutexLock guard(Lock);
  return std::vector<TLogEntry>(LogView.begin(), LogView.end());
}

std::vector<std::string> TIOer::StatusViewSnapshot() const {
  TMutexLock guard(Lock);
  return StatusView;
}

void TIOer::ClearLogView() {
  TMutexLock guard(Lock);
  LogView.clear();
  if (OnChanged) OnChanged();
}

void TIOer::BeginShutdown() {
  TMutexLock guard(Lock);
  ShuttingDown = true;
}

void TIOer::SetMirror(TMirror mirror) {
  TMutexLock guard(Lock);
  Mirror = std::move(mirror);
}

void TIOer::SetOnChanged(std::function<void()> onChanged) {
  TMutexLock guard(Lock);
  OnChanged = std::move(onChanged);
}

void TIOer::ShowLineLocked(const std::string& text, int iconIndex) {
  if (ShuttingDown || !HasLogView) return;
  LogView.push_front(TLogEntry{EntryTimeText(), iconIndex, text});
  if (Mirror) Mirror(LogView.front().TimeText, iconIndex, text);
  // The view is not trimmed entry by entry: reaching the limit empties it.
  if (LogView.size() >= MaxLines) LogView.clear();
  if (OnChanged) OnChanged();
}

void TIOer::RefreshStatusLocked(const std::string& showClients) {
  if (!HasStatusView) return;
  StatusView.clear();
  for (const auto& line : kStatusLines) {
    std::string value = StatusValueLocked(line.Key);
    bool noClients = value.empty() && line.Key == std::string(kConCountKey);
    StatusView.push_back(std::string(line.Label).append(noClients ? "0" : value));
  }
  if (Mirror) {
    const size_t labelled = std::size(kStatusLines);
    MirroredStatus.resize(labelled);
    for (size_t i = 0; i < labelled; ++i) {
      if (MirroredStatus[i] == StatusView[i]) continue;
      MirroredStatus[i] = StatusView[i];
      Mirror(EntryTimeText(), lkStatus, StatusView[i]);
    }
  }
  if (showClients == kYes) StatusView.insert(StatusView.end(), ClientLines.begin(), ClientLines.end());
  if (OnChanged) OnChanged();
}

void TIOer::SetStatusValueLocked(const std::string& key, const std::string& value) {
  auto found = std::find_if(StatusValues.begin(), StatusValues.end(), [&](const auto& pair) { return pair.first == key; });
  if (value.empty()) {
    if (found != StatusValues.end()) StatusValues.erase(found);
  } else if (found != StatusValues.end()) {
    found->second = value;
  } else {
    StatusValues.emplace_back(key, value);
    DropOldestUnshownKey();
  }
}

// Keys that no status line shows come with texts such as the answers of
// server-information requests, which carry their client's address and port:
// one more key for every such connection, for as long as the service runs.
// The latest of them are kept; the oldest goes.
void TIOer::DropOldestUnshownKey() {
  const auto unshown = [](const auto& pair) {
    return std::none_of(std::begin(kStatusLines), std::end(kStatusLines),
                        [&](const auto& line) { return pair.first == line.Key; });
  };
  if (static_cast<size_t>(std::count_if(StatusValues.begin(), StatusValues.end(), unshown)) > kUnshownKeysKept) {
    StatusValues.erase(std::find_if(StatusValues.begin(), StatusValues.end(), unshown));
  }
}

std::string TIOer::StatusValueLocked(const std::string& key) const {
  for (const auto& [name, value] : StatusValues) {
    if (name == key) return value;
  }
  return std::string();
}
