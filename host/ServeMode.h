// `hubsvc serve`: the remote data service without windows, for operators,
// containers, directory hosts and tests. Runs on the main thread until
// SIGINT or SIGTERM.
#pragma once

// argv[0] is "serve"'s first option; answers the process's exit code.
int RunServeMode(int argc, char** argv);
