// Running the built programs from tests: start one with its standard
// streams on files, wait for it with a limit, read what it wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Starts args[0] with args, the test's environment plus extraEnvironment
// ("NAME=value"), and its standard streams on the given files. Throws when
// it cannot be started.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& input,
            const std::filesystem::path& output, const std::filesystem::path& errors,
            const std::vector<std::string>& extraEnvironment = {});

// Waits for the child and answers its exit code; a child still running
// after the limit is killed and reported, one that died of a signal (a
// crash) answers 128 + the signal.
int WaitFor(pid_t pid, std::chrono::seconds limit);

// Asks the child to stop as an operator of the system does: SIGTERM on
// Linux; on Windows Ctrl+C on the child's console (Spawn gives every child a
// hidden console of its own), which a console program takes as its stop
// (one whose console cannot be reached is ended at once, exit code 1).
// WaitFor collects it.
void StopChild(pid_t pid);
// Ends the child at once, nothing released (SIGKILL, TerminateProcess), as a
// crash would, and collects it: no WaitFor follows.
void KillChild(pid_t pid);
// Whether the child has ended, leaving it for WaitFor to collect.
bool HasEnded(pid_t pid);

std::string ReadFile(const std::filesystem::path& path);
