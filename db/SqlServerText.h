// Reading SQL Server's statement text: its words, quoted texts and names,
// comments, and the data type of a CONVERT call. Shared by the drivers that
// make the server's own statements run on other engines. Pure functions,
// any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool IsSpace(char c);

// Letters, digits and what SQL Server allows in a name; bytes of double-byte
// characters too, so that a Chinese name ending in "convert" is one word.
bool IsWordByte(char c);

// The end of the quoted text, quoted name or comment that starts at at, or at
// itself when none starts there. An unclosed one runs to the end. Statement
// texts are GBK: a double-byte character is read whole, here and in
// SkipWord.
size_t SkipLiteral(std::string_view sql, size_t at);

// Blanks and comments between two tokens.
size_t SkipBlanks(std::string_view sql, size_t at);

size_t SkipWord(std::string_view sql, size_t at);

// After the word "convert" at at: "(" type [ "(" n | max [, n] ")" ] ","
// gives the type without blanks and the position after the comma.
bool MatchConvertType(std::string_view sql, size_t at, std::string& type, size_t& end);
