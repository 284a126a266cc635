// The lines of a batch packet's text: a line ends at CR, LF or CR LF, and a
// final line break adds no empty last line. A view over the text, walked in
// order without a copy of each line, so that a packet of millions of short
// lines costs no more memory than its text. The text must outlive the view.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

class TBatchLines {
 public:
  explicit TBatchLines(std::string_view text);

  class TIterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    TIterator() = default;
    TIterator(std::string_view text, size_t start);
    std::string_view operator*() const { return Text.substr(Start, End - Start); }
    TIterator& operator++();
    bool operator==(const TIterator& other) const { return Start == other.Start; }

   private:
    void FindEnd();
    std::string_view Text;
    size_t Start = 0;
    size_t End = 0;
  };

  TIterator begin() const { return TIterator(Text, 0); }
  TIterator end() const { return TIterator(Text, Text.size()); }
  size_t size() const { return Count; }
  bool empty() const { return Count == 0; }

 private:
  std::string_view Text;
  size_t Count = 0;
};
