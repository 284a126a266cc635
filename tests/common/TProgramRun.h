// One run of a built program from a test: its exit code and everything it
// wrote, with its standard streams on files beside base.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TProgramRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Runs args[0] with input as its standard input and extraEnvironment
// ("NAME=value") added, waiting at most two minutes; the streams are kept in
// base.in, base.out and base.err.
TProgramRun RunProgram(const std::vector<std::string>& args, const std::filesystem::path& base,
                       const std::string& input = "", const std::vector<std::string>& extraEnvironment = {});
