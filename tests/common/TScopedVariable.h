// An environment variable set for one test (removed with nullopt); what was
// there is put back at the end. Tests that set variables run one at a time
// in their program.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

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
      setenv(Name, value->c_str(), 1);
    } else {
      unsetenv(Name);
    }
  }
  const char* Name;
  std::optional<std::string> Old;
};
