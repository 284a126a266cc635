// The version of the suite's programs (hubsvc, rmo, kitsetup, kitpack), one
// for all of them, from the build. Any thread.
#pragma once

// "3.0.6", say.
extern const char* const kProgramVersion;

// When the only argument is --version or -V, prints "program VERSION" on
// standard output and answers true: the caller then ends with 0.
bool PrintVersionWhenAsked(int argc, char** argv, const char* program);
