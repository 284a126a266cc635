// The error the protocol client raises: what went wrong and on which side, so
// that the command line can answer with a message and the fitting exit code.
// The message is GBK, like every text on the wire; the terminal converts it.
#pragma once

#include <stdexcept>
#include <string>

enum class TRmoFailure {
  Connection,  // no connection, refused greeting, lost connection, damaged reply
  Login,       // refused credentials, or a command refused for want of a login
  Server,      // the server ran the command and answered -1 with its message
};

class ERmoError : public std::runtime_error {
 public:
  ERmoError(TRmoFailure failure, const std::string& message) : std::runtime_error(message), Failure(failure) {}

  TRmoFailure Failure;
};
