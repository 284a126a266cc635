#include "adtg/TResultSet.h"

#include <charconv>

std::string TFieldValue::AsText() const {
  switch (Kind) {
    case Integer:
      return std::to_string(IntegerValue);
    case Real: {
      char text[32];
      auto result = std::to_chars(text, text + sizeof text, RealValue);
      return std::string(text, result.ptr);
    }
    case Text:
    case Blob:
      return Bytes;
    case Null:
      break;
  }
  return std::string();
}
