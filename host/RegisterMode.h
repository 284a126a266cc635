// `hubsvc register`: one registration of the HQ address with the directory,
// as the console's timer would run it, for operators checking that the HQ
// is reachable. Main thread.
#pragma once

// argv[0] is the first option after "register"; answers the exit code.
int RunRegisterMode(int argc, char** argv);
