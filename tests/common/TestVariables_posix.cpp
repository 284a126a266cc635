#include <cstdlib>

#include "tests/common/TestVariables.h"

void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void UnsetVariable(const char* name) { unsetenv(name); }
