// The error every failure of the database layer surfaces as. Its message is
// the provider's own wording, which callers put into their reply texts.
#pragma once

#include <stdexcept>

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
