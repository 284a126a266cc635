// How a command-line program meets the system it runs on: its arguments and
// environment as UTF-8, its standard streams as bytes, and the checks of a
// file that holds a secret. ProgramEnvironment_posix.cpp passes the bytes
// through; ProgramEnvironment_win32.cpp reads the wide forms (the narrow ones
// are in the ANSI code page there) and keeps the C library from translating
// line ends. Main thread, before any other starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line, argv[0] included, as UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The environment variable name (ASCII) as UTF-8; nothing when it is unset.
std::optional<std::string> Utf8Variable(const char* name);

// Standard input and output carry bytes as they are (no line ends added or
// taken, no end at a Ctrl-Z), and a console shows the UTF-8 written to it.
void UseBinaryStandardStreams();

// Whether standard error is a terminal that takes the escape sequences that
// redraw a line in place (a Windows console is asked to take them).
bool ErrorsGoToTerminal();

// Why the file at path (UTF-8) may not hold a password, as a message that
// calls it name: "" when it may. It must be a regular file (a named pipe or a device would hold the program
// until someone writes). On POSIX systems only its owner may have any
// access to it by its mode; on Windows its access list is not checked.
std::string SecretFileRefusal(const std::string& name, const std::string& path);
