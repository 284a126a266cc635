// The relay's account of what it does: one line per event on standard
// output, UTF-8, after the local time, written whole and flushed at once so
// that lines from many connections never mix and reach a journal as they
// happen. Any thread may write.
#pragma once

#include <cstdio>
#include <string>

#include "platform/TMutex.h"

class TRelayLog {
 public:
  explicit TRelayLog(std::FILE* output = stdout) : Output(output) {}
  TRelayLog(const TRelayLog&) = delete;
  TRelayLog& operator=(const TRelayLog&) = delete;

  // utf8 is one line without its line break.
  void Line(const std::string& utf8);

 private:
  TMutex OutputLock;
  std::FILE* const Output PT_GUARDED_BY(OutputLock);
};
