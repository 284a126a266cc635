// Text helpers shared across the server program: splitting delimited texts,
// the validity tests used when normalising field values and settings, and
// text replacement. Texts are GBK byte strings and positions count bytes; a
// second byte of a double-byte character is never taken for an ASCII
// character it happens to equal. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text without blanks and control characters (bytes up to 0x20) at
// either end. No GBK byte of a double-byte character is among them.
std::string Trim(const std::string& text);
// The text without any of the trimmed bytes at either end.
std::string Trim(const std::string& text, std::string_view trimmed);

// Equal texts when the letters A to Z are compared without regard to case;
// other bytes (GBK ones included) must match exactly.
bool SameText(std::string_view a, std::string_view b);
// Whether the text starts with prefix, compared as SameText does.
bool StartsText(std::string_view text, std::string_view prefix);
// Whether part occurs in the text, compared as SameText does, starting at a
// character (never at the second byte of a double-byte one). An empty part
// occurs in every text.
bool ContainsText(std::string_view text, std::string_view part);
// The text with the letters A to Z in lower case; other bytes unchanged.
std::string LowerCase(std::string text);

// Field number index (from 0) of a text split at delimiter; empty when the
// text has fewer fields. One leading delimiter is ignored, consecutive
// delimiters give empty fields.
std::string ExtractField(const std::string& text, char delimiter, int index);

// Length in bytes of the GBK character starting at position: 2 for a lead
// byte (0x81 to 0xFE) with a byte after it, else 1.
size_t GbkCharLength(std::string_view text, size_t position);

// Kind of the byte at position, by the GBK lead-byte rules read from the start
// of the text: 'L' first byte of a double-byte character, 'T' its second byte,
// 'S' any other byte (also for a position past the end).
char ByteKind(const std::string& text, size_t position);

// Text before the first occurrence of character; empty when it does not occur.
std::string TextBefore(const std::string& text, char character);
// Text after the first occurrence of character; the whole text when it does not occur.
std::string TextAfter(const std::string& text, char character);

// Replaces every occurrence of oldText in text by newText, comparing the
// letters A to Z without regard to case. Searching goes on after each
// inserted text, so it is never searched again; an empty oldText replaces nothing.
std::string ReplaceText(const std::string& oldText, const std::string& newText, const std::string& text);

// A decimal 32-bit integer: leading blanks and a sign allowed, nothing after
// the digits, no ".".
bool IsInteger(const std::string& text);
// A decimal floating-point number with optional fraction and exponent,
// surrounding blanks allowed; no infinities, NaNs or hexadecimal forms.
bool IsFloat(const std::string& text);
// A time of day h:mm, h:mm:ss or h:mm:ss.zzz, optionally with AM or PM,
// surrounding blanks allowed.
bool IsTime(const std::string& text);

// The text trimmed of blanks and control characters at both ends, with a
// trailing "/" added when it is not empty and lacks one.
std::string AddSlash(const std::string& text);
