// Where worker threads hand their results: a task posted here runs later on
// the console's thread, in the order posted. Implemented by the console's
// loop.
#pragma once

#include <functional>

class TConsolePoster {
 public:
  virtual ~TConsolePoster() = default;
  // Any thread.
  virtual void Post(std::function<void()> task) = 0;
};
