// The frames of the remote data service's protocol on a connection, each
// written and read here alone, for the server, its clients and the
// directory client:
//   Text:          an Integer byte count, then the bytes;
//   Raw stream:    an Integer byte count, then the bytes;
//   Packed stream: a raw stream of the PackStream bytes.
// The caller owns the socket and calls from the thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/TStreamSock.h"

// The bytes of a Text (or raw stream) frame, for peers that build requests.
std::string PutText(const std::string& text);

// Writes a Text frame; false when the count, or the bytes of a non-empty
// text, were not written at all. Never throws.
bool WriteTextFrame(TStreamSock& socket, const std::string& text);
// An Integer frame and a Text frame written together (a status and its
// text); false as for WriteTextFrame. Never throws.
bool WriteCodeAndTextFrame(TStreamSock& socket, int32_t code, const std::string& text);
// The same two frames written without waiting for the peer (TStreamSock::
// QueueParts): false when the connection failed or more than backlogLimit
// bytes wait to be sent.
bool QueueCodeAndTextFrame(TStreamSock& socket, int32_t code, const std::string& text, size_t backlogLimit);

// What a Text frame's reader does with a negative count (-1 is also what a
// failed count read gives).
enum class TNegativeCount {
  Drain,   // the counted read's rule: the waiting bytes are consumed
  Ignore,  // nothing more is read
};
// Reads a Text frame with the socket's counted read: the text, or the empty
// text when the count is negative or the bytes do not all arrive.
std::string ReadTextFrame(TStreamSock& socket, TNegativeCount negative = TNegativeCount::Drain);
// The same read for a request: false when the frame was cut short (the
// count or the bytes did not all arrive), text then undefined.
bool ReadWholeTextFrame(TStreamSock& socket, std::string& text);

// Writes a raw stream frame; answers the stream's size whether or not it
// reached the peer. Never throws.
int WriteRawStreamFrame(TStreamSock& socket, const std::string& stream);
// Packs stream in place, then writes it as a raw stream; answers the packed
// size. Never throws.
int WritePackedStreamFrame(TStreamSock& socket, std::string& stream);
// An Integer frame, then a packed stream frame, written together.
int WriteCodeAndPackedStreamFrame(TStreamSock& socket, int32_t code, std::string& stream);
// A raw stream frame, then an Integer frame, written together.
int WriteRawStreamAndCodeFrame(TStreamSock& socket, const std::string& stream, int32_t code);

// Read a stream frame. Throw EStreamError for a negative count or (packed)
// a damaged body, EStreamCutShort when the connection was lost before all
// bytes arrived.
std::string ReadRawStreamFrame(TStreamSock& socket);
// A packed body that claims more than maxUnpacked bytes is refused with
// EStreamError before it is unpacked.
std::string ReadPackedStreamFrame(TStreamSock& socket, uint32_t maxUnpacked = UINT32_MAX);

// The body of a stream frame whose count was read already. The count is
// the peer's claim: memory grows with the bytes that arrive. Throws
// EStreamError for a negative count, EStreamCutShort for a connection lost
// first.
std::string ReadStreamBody(TStreamSock& socket, int32_t count);
