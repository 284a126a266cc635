#include "host/THeadlessView.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "log/TIOer.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"

namespace {

void WriteLine(const std::string& timeText, const char* kind, const std::string& gbkText) {
  std::printf("%s %s %s\n", timeText.c_str(), kind, GbkToUtf8(gbkText).c_str());
  std::fflush(stdout);
}

std::string NowText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

const char* THeadlessView::KindName(int kind) {
  switch (kind) {
    case lkInfo: return "info";
    case lkError: return "error";
    case lkStatus: return "status";
    default: return "log";
  }
}

void THeadlessView::WriteStartState(const std::string& state) { WriteLine(NowText(), "state", state); }

THeadlessView::THeadlessView(std::function<void(const std::string&)> onStatusLine)
    : OnStatusLine(std::move(onStatusLine)) {}

void THeadlessView::SetCaption(const std::string& caption) { WriteWindowLine("caption " + caption); }

void THeadlessView::SetSize(int width, int height) {
  WriteWindowLine("size " + std::to_string(width) + "x" + std::to_string(height));
}

void THeadlessView::SetVisible(bool visible) { WriteWindowLine(visible ? "shown" : "hidden"); }

void THeadlessView::SetSwitch(const std::string& value) {
  WriteWindowLine(std::string("switch ") + (value == "Y" ? "启用" : value == "N" ? "未启用" : value));
}

// The log view's columns do not exist on a terminal.
void THeadlessView::SetContentColumnWidth(int) {}

void THeadlessView::AttachLog(TIOer& log) {
  log.SetMirror([onStatusLine = OnStatusLine](const std::string& timeText, int kind, const std::string& text) {
    WriteLine(timeText, KindName(kind), text);
    if (kind == lkStatus && onStatusLine) onStatusLine(GbkToUtf8(text));
  });
}

int THeadlessView::MessageBox(const std::string& text, unsigned flags, const std::string& caption) {
  return PlatformMessageBox(text, flags, caption);
}

// Without a display the operator edits the settings file and sends SIGHUP.
bool THeadlessView::ShowSetForm(TfHubsvc&) { return false; }

void THeadlessView::WriteWindowLine(const std::string& gbkText) { WriteLine(NowText(), "window", gbkText); }
