// The Integer values of the remote data service's protocol: the greeting,
// the command codes a client sends, the status codes of replies. Named here
// once for the server, its clients, the directory client and the test peers.
#pragma once

#include <cstdint>

namespace protocol {
// The greeting a client sends first, and the answer.
constexpr int32_t kGreetingFirst = 1;
constexpr int32_t kGreetingSecond = 8290;
constexpr int32_t kAccepted = 1001;  // greeting or login accepted
constexpr int32_t kRefused = 1002;   // greeting or login refused

// Command codes.
constexpr int32_t kCmdClose = 0;
constexpr int32_t kCmdExecSql = 1;
constexpr int32_t kCmdOpenSql = 2;
constexpr int32_t kCmdLoginCheck = 3;
constexpr int32_t kCmdLoginCheckAlso = 4;  // answered as 3
constexpr int32_t kCmdSaveBlob = 6;
constexpr int32_t kCmdReadBlob = 7;
constexpr int32_t kCmdBatch = 110;
constexpr int32_t kCmdLogin = 666;
constexpr int32_t kCmdDealerTransfer = 885;
constexpr int32_t kCmdServerInfoClosing = 886;  // the connection ends after the answer
constexpr int32_t kCmdServerInfo = 887;

// Reply status codes.
constexpr int32_t kSuccess = 9999;
constexpr int32_t kFailure = -1;   // followed by a Text with the message
constexpr int32_t kProgress = 9;   // followed by a Text; more frames follow
}  // namespace protocol
