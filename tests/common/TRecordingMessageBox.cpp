#include "tests/common/TRecordingMessageBox.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class TRecordingMessageBox::TBackend : public TMessageBoxBackend {
 public:
  int Show(const std::string& text, unsigned flags, const std::string& caption) override {
    int answer = DefaultButton(flags);
    {
      std::lock_guard<std::mutex> guard(Lock);
      Boxes.push_back({text, flags, caption});
      if (Answer != 0) answer = Answer;
    }
    Changed.notify_all();
    return answer;
  }

  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  std::vector<TShownBox> Boxes;
  int Answer = 0;
};

TRecordingMessageBox::TRecordingMessageBox()
    : Backend(std::make_shared<TBackend>()), Previous(SetMessageBoxBackend(Backend)) {}

TRecordingMessageBox::~TRecordingMessageBox() { SetMessageBoxBackend(Previous); }

std::vector<TShownBox> TRecordingMessageBox::Shown() const {
  std::lock_guard<std::mutex> guard(Backend->Lock);
  return Backend->Boxes;
}

void TRecordingMessageBox::AnswerWith(int button) {
  std::lock_guard<std::mutex> guard(Backend->Lock);
  Backend->Answer = button;
}

bool TRecordingMessageBox::WaitFor(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(Backend->Lock);
  return Backend->Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return Backend->Boxes.size() >= count; });
}
