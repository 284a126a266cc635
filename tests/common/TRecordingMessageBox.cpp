#include "tests/common/TRecordingMessageBox.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class TRecordingMessageBox::TBackend : public TMessageBoxBackend {
 public:
  int Show(const std::string& text, unsigned flags, const std::string& caption) override {
    {
      std::lock_guard<std::mutex> guard(Lock);
      Boxes.push_back({text, flags, caption});
    }
    Changed.notify_all();
    return DefaultButton(flags);
  }

  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  std::vector<TShownBox> Boxes;
};

TRecordingMessageBox::TRecordingMessageBox()
    : Backend(std::make_shared<TBackend>()), Previous(SetMessageBoxBackend(Backend)) {}

TRecordingMessageBox::~TRecordingMessageBox() { SetMessageBoxBackend(Previous); }

std::vector<TShownBox> TRecordingMessageBox::Shown() const {
  std::lock_guard<std::mutex> guard(Backend->Lock);
  return Backend->Boxes;
}

bool TRecordingMessageBox::WaitFor(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(Backend->Lock);
  return Backend->Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                   [&] { return Backend->Boxes.size() >= count; });
}
