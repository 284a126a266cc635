// The packed body of the protocol: an 8-byte little-endian unpacked length,
// then one zlib stream (RFC 1950, header 78 01) made at the fastest level,
// by libdeflate; peers inflate it with zlib. Streams are byte strings
// rewritten in place; an empty stream stays empty both ways.
#pragma once

#include <cstdint>
#include <string>

void PackStream(std::string& stream);
// Throws EStreamError for a body shorter than 8 bytes, a body that claims
// more than maxUnpacked bytes (refused before anything is unpacked), damaged
// zlib data, or data that yields fewer bytes than announced. The output
// grows as inflate produces it, so a false length costs nothing.
void UnpackStream(std::string& stream, uint32_t maxUnpacked = UINT32_MAX);
