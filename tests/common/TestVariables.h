// Environment variables set and removed by tests, for the code under test
// to read with getenv (TestVariables_posix.cpp: setenv and unsetenv;
// TestVariables_win32.cpp: _putenv_s, which Windows' C runtime reads).
// Tests that set variables run one at a time in their program.
#pragma once

#include <string>

void SetVariable(const char* name, const std::string& value);
void UnsetVariable(const char* name);
