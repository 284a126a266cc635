// The error the ADTG writer and reader raise: a value the writer cannot put
// into its column's type, or an image the reader cannot decode. The message
// says where (column and row, or byte offset) and why.
#pragma once

#include <stdexcept>

class EAdtgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
