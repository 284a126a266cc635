// Recognising dotted IPv4 addresses and looking host names up, for the
// directory client's connect. Free functions, safe on any thread.
#pragma once

#include <string>

// How a host text reads as a dotted IPv4 address.
enum class TIPv4Form {
  Dotted,     // three dots, four decimal parts of 0 to 255 (leading zeros allowed)
  NotDotted,  // anything else that is well formed: a name, wrong dot count, a part above 255
  Malformed,  // only digits and dots, three dots, but a part is empty ("1..2.3", ".1.2.3")
};

TIPv4Form ClassifyIPv4(const std::string& text);

// True exactly for TIPv4Form::Dotted.
bool IsIPv4(const std::string& text);

// The first IPv4 address of hostName as "a.b.c.d" in address; false when the
// lookup fails or gives no IPv4 address (address is then left as it was).
bool ResolveHostAddress(const std::string& hostName, std::string& address);
