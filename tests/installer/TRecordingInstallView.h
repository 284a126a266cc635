// An install view for tests: records every status, path text, progress value
// and message box, and answers boxes with scripted buttons (the default
// button once the script runs out).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "installer/TInstallView.h"
#include "platform/MessageBox.h"

// Every view call is appended to the public vector of the same kind, so tests can check order and
// count.
class TRecordingInstallView : public TInstallView {
 public:
  // One recorded message box, holding its text, flags and caption.
  struct TBox {
    std::string Text;
    unsigned Flags;
    std::string Caption;
  };

  void SetStatus(const std::string& text) override { Statuses.push_back(text); }
  void SetPathText(const std::string& text) override { PathTexts.push_back(text); }
  void SetOverallMaximum(int maximum) override { Maxima.push_back(maximum); }
  void SetOverallPosition(int position) override { Positions.push_back(position); }
  void SetItemPosition(int percent) override { ItemPositions.push_back(percent); }
  void ShowProcessStatus(const std::string& text) override { ProcessStatuses.push_back(text); }
  void ReportFailure(const std::string& cause) override { Failures.push_back(cause); }
  // Answers scripted buttons front first. Once the queue is empty, it returns DefaultButton(flags)
  // for every later box.
  int ShowMessage(const std::string& text, unsigned flags, const std::string& caption) override {
    Boxes.push_back({text, flags, caption});
    if (Answers.empty()) return DefaultButton(flags);
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }

  std::vector<std::string> Statuses;
  std::vector<std::string> PathTexts;
  std::vector<int> Maxima;
  std::vector<int> Positions;
  std::vector<int> ItemPositions;
  std::vector<std::string> ProcessStatuses;
  std::vector<TBox> Boxes;
  std::vector<std::string> Failures;
  // Button results that tests queue before the code runs. ShowMessage consumes them in order.
  std::deque<int> Answers;
};
