// A message-box back end for tests: records every box and answers with a
// scripted button (the default button unless told otherwise). Installed for
// the life of the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/TMutex.h"

struct TShownBox {
  std::string Text;
  unsigned Flags;
  std::string Caption;
};

class TRecordingMessageBox {
 public:
  TRecordingMessageBox();
  ~TRecordingMessageBox();
  TRecordingMessageBox(const TRecordingMessageBox&) = delete;
  TRecordingMessageBox& operator=(const TRecordingMessageBox&) = delete;

  std::vector<TShownBox> Shown() const;
  // Every later box is answered with button (an mb::kId... value); 0 goes
  // back to the default button.
  void AnswerWith(int button);
  // Waits up to timeoutMs for at least count boxes; answers whether they came.
  bool WaitFor(size_t count, int timeoutMs) const;

 private:
  class TBackend;
  std::shared_ptr<TBackend> Backend;
  std::shared_ptr<TMessageBoxBackend> Previous;
};
