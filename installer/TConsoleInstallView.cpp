/*
 * Signal handlers only note the first signal; ProcessMessages, reached directly or through
 * SetItemPosition, turns that note into TInstallInterrupted, and every output method writes one
 * converted line.
 */
#include "installer/TConsoleInstallView.h"

#include <signal.h>

#include <csignal>

#include "platform/GbkText.h"
#include "platform/MessageBox.h"

namespace {

// Zero means no signal yet; it is the only state the handler and the run's thread share.
volatile std::sig_atomic_t interruptSignal = 0;

void NoteInterrupt(int signal) {
  // A later signal never replaces the first, so the reported signal is the one that ended the run.
  if (interruptSignal == 0) interruptSignal = signal;
}

}  // namespace

void TConsoleInstallView::CatchInterrupts() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A signal set to SIG_IGN keeps that; a failed query still installs the handler.
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction noting {};
    noting.sa_handler = NoteInterrupt;
    sigemptyset(&noting.sa_mask);
    // Reads and writes go on after the handler; the run stops at its next
    // progress step instead.
    noting.sa_flags = SA_RESTART;
    sigaction(signal, &noting, nullptr);
  }
}

void TConsoleInstallView::ProcessMessages() {
  if (interruptSignal != 0) throw TInstallInterrupted{interruptSignal};
}

void TConsoleInstallView::Line(std::FILE* stream, const std::string& gbk) {
  const std::string text = GbkToUtf8(gbk) + "\n";
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushed per line so progress appears at once through a pipe.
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
  // SetOverallMaximum resets LastPosition to -1, so after it even an unchanged position prints.
  if (position == LastPosition) return;
  LastPosition = position;
  Line(Out, "[" + std::to_string(position) + "/" + std::to_string(Maximum) + "]");
}

void TConsoleInstallView::SetItemPosition(int /*percent*/) { ProcessMessages(); }

void TConsoleInstallView::ShowProcessStatus(const std::string& text) { Line(Out, text); }

void TConsoleInstallView::ReportFailure(const std::string& cause) { Line(Err, "kitsetup: " + cause); }

int TConsoleInstallView::ShowMessage(const std::string& text, unsigned flags, const std::string& caption) {
  std::string oneLine = text;
  for (auto& c : oneLine)
    if (c == '\r' || c == '\n') c = ' ';
  Line(Err, caption.empty() ? oneLine : caption + ": " + oneLine);
  return DefaultButton(flags);
}
