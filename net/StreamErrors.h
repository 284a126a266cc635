// Errors raised by the framing and the codecs. They reach the command being
// served, whose handler answers the client with the message.
#pragma once

#include <stdexcept>

// A stream frame or packed body that cannot be read: a lost connection, a
// negative length, damaged or short zlib data.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A frame whose bytes did not all arrive because the connection failed (or
// the peer went silent past the time-out) first: the request it belongs to
// was cut short.
class EStreamCutShort : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A text that does not convert, such as a keyed text without its seed digits.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
