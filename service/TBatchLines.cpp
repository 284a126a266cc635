#include "service/TBatchLines.h"

TBatchLines::TBatchLines(std::string_view text) : Text(text) {
  for (auto line = begin(); line != end(); ++line) ++Count;
}

TBatchLines::TIterator::TIterator(std::string_view text, size_t start) : Text(text), Start(start) { FindEnd(); }

void TBatchLines::TIterator::FindEnd() {
  End = Text.find_first_of("\r\n", Start);
  if (End == std::string_view::npos) End = Text.size();
}

TBatchLines::TIterator& TBatchLines::TIterator::operator++() {
  size_t next = End;
  if (next < Text.size()) next += Text[next] == '\r' && next + 1 < Text.size() && Text[next + 1] == '\n' ? 2 : 1;
  Start = next;
  FindEnd();
  return *this;
}
