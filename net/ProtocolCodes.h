// The Integer values of the remote data service's protocol that both sides
// write: the greeting, the status codes of replies. One place for the server,
// its clients and the directory client.
#pragma once

#include <cstdint>

namespace protocol {
// The greeting a client sends first, and the answer.
constexpr int32_t kGreetingFirst = 1;
constexpr int32_t kGreetingSecond = 8290;
constexpr int32_t kAccepted = 1001;  // greeting or login accepted
constexpr int32_t kRefused = 1002;   // greeting or login refused
// Reply status codes.
constexpr int32_t kSuccess = 9999;
constexpr int32_t kFailure = -1;   // followed by a Text with the message
constexpr int32_t kProgress = 9;   // followed by a Text; more frames follow
}  // namespace protocol
