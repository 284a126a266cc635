#include "installer/TConsoleInstallView.h"

#include "platform/GbkText.h"
#include "platform/MessageBox.h"

void TConsoleInstallView::Line(std::FILE* stream, const std::string& gbk) {
  const std::string text = GbkToUtf8(gbk) + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void TConsoleInstallView::SetStatus(const std::string& text) { Line(Out, text); }

// Every file's path would flood a log; the status lines and the overall
// progress say enough.
void TConsoleInstallView::SetPathText(const std::string& /*text*/) {}

void TConsoleInstallView::SetOverallMaximum(int maximum) {
  Maximum = maximum;
  LastPosition = -1;
}

void TConsoleInstallView::SetOverallPosition(int position) {
  if (position == LastPosition) return;
  LastPosition = position;
  Line(Out, "[" + std::to_string(position) + "/" + std::to_string(Maximum) + "]");
}

void TConsoleInstallView::SetItemPosition(int /*percent*/) {}

void TConsoleInstallView::ShowProcessStatus(const std::string& text) { Line(Out, text); }

void TConsoleInstallView::ReportFailure(const std::string& cause) { Line(Err, "kitsetup: " + cause); }

int TConsoleInstallView::ShowMessage(const std::string& text, unsigned flags, const std::string& caption) {
  std::string oneLine = text;
  for (auto& c : oneLine)
    if (c == '\r' || c == '\n') c = ' ';
  Line(Err, caption.empty() ? oneLine : caption + ": " + oneLine);
  return DefaultButton(flags);
}
