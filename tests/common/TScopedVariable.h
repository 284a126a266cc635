// An environment variable set for one test (removed with nullopt); what was
// there is put back at the end. Tests that set variables run one at a time
// in their program.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/common/TestVariables.h"

class TScopedVariable {
 public:
  TScopedVariable(const char* name, std::optional<std::string> value) : Name(name) {
    if (const char* old = std::getenv(name)) Old = old;
    Set(value);
  }
  ~TScopedVariable() { Set(Old); }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      SetVariable(Name, *value);
    } else {
      UnsetVariable(Name);
    }
  }
  const char* Name;
  std::optional<std::string> Old;
};
