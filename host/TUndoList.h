// The steps an operation took on the system, each with the step that takes
// it back: run newest first when the list ends before Keep(), so that an
// operation that fails half-way leaves the system as it found it. Owned by
// the operation; one thread.
#pragma once

#include <functional>
#include <utility>
#include <vector>

class TUndoList {
 public:
  TUndoList() = default;
  ~TUndoList() {
    for (auto step = Steps.rbegin(); step != Steps.rend(); ++step) (*step)();
  }
  TUndoList(const TUndoList&) = delete;
  TUndoList& operator=(const TUndoList&) = delete;

  // Records how to take back a step that was just taken. The step must not
  // throw.
  void Add(std::function<void()> undo) { Steps.push_back(std::move(undo)); }
  // The operation succeeded: its steps stay.
  void Keep() { Steps.clear(); }

 private:
  std::vector<std::function<void()>> Steps;
};
