/*
 * Writes the input to base.in, runs the program with its streams on the three files, and reads
 * both outputs back after it ends.
 */
#include "tests/common/TProgramRun.h"

#include <chrono>
#include <fstream>

#include "tests/common/ChildProcess.h"

TProgramRun RunProgram(const std::vector<std::string>& args, const std::filesystem::path& base,
                       const std::string& input, const std::vector<std::string>& extraEnvironment) {
  const std::string in = base.string() + ".in";
  const std::string out = base.string() + ".out";
  const std::string err = base.string() + ".err";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child opens it.
  std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
  TProgramRun run;
  run.Code = WaitFor(Spawn(args, in, out, err, extraEnvironment), std::chrono::seconds(120));
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}
