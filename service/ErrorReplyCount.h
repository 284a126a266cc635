// How many error replies (-1 and a message) the current thread has sent:
// the session server counts each one it sends, and the dispatcher compares
// the count before and after a request to know whether that request was
// answered with an error. Each worker thread reads and writes its own.
#pragma once

#include <cstdint>

inline thread_local uint64_t ErrorRepliesSent = 0;
