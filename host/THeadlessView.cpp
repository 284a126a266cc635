#include "host/THeadlessView.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "log/TIOer.h"
#include "platform/GbkText.h"
#include "platform/MessageBox.h"

namespace {

const char kLogFormatVariable[] = "HUBSVC_LOG_FORMAT";

// One line to standard output in one write, so that lines the log's
// threads write at once never mix, and at once, for a pipe or the journal.
void WriteLine(TLogFormat format, const char* kind, const char* source, const std::string& gbkText) {
  const std::string line =
      FormatConsoleLine(format, TConsoleLine{std::chrono::system_clock::now(), kind, source, gbkText});
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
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

TLogFormat THeadlessView::FormatFromEnvironment() {
  const char* name = std::getenv(kLogFormatVariable);
  if (name == nullptr || *name == '\0') return TLogFormat::Text;
  if (const std::optional<TLogFormat> format = ParseLogFormat(name)) return *format;
  std::fprintf(stderr, "hubsvc: %s=%s is neither text nor json; the console writes text\n", kLogFormatVariable,
               name);
  return TLogFormat::Text;
}

THeadlessView::THeadlessView(const TConsoleOptions& options)
    : Format(options.LogFormat ? *options.LogFormat : FormatFromEnvironment()), OnStatusLine(options.OnStatusLine) {}

void THeadlessView::AttachLog(TIOer& log) {
  log.SetMirror([format = Format, onStatusLine = OnStatusLine](const std::string&, int kind, const std::string& text) {
    WriteLine(format, KindName(kind), kind == lkStatus ? "status" : "log", text);
    if (kind == lkStatus && onStatusLine) onStatusLine(GbkToUtf8(text));
  });
}

int THeadlessView::MessageBox(const std::string& text, unsigned flags, const std::string& caption) {
  return PlatformMessageBox(text, flags, caption);
}

// Without a display the operator edits the settings file and sends SIGHUP.
bool THeadlessView::ShowSetForm(TfHubsvc&) { return false; }

void THeadlessView::ShowStartState(const std::string& state) { WriteLine(Format, "state", "start", state); }
