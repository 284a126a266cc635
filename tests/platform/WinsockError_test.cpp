#include "platform/WinsockError.h"

#include <gtest/gtest.h>

#include <set>

TEST(SocketErrorText, TellingRowsAndUnknownCodes) {
  struct {
    int code;
    const char* text;
  } cases[] = {
      {10048, "Address already in use"},
      {10053, "Software caused connection abort"},
      {10054, "Connection reset by peer"},
      {10060, "Connection timed out"},
      {10061, "Connection refused"},
      {10093, "WSOCK32.DLL not initialized"},
      {11001, "Host not found"},
      {10099, "Unknown Socket Error (10,099)"},
      {10100, "Unknown Socket Error (10,100)"},
      {0, "Unknown Socket Error (0)"},
      {999, "Unknown Socket Error (999)"},
      {1234567, "Unknown Socket Error (1,234,567)"},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketErrorText(c.code), c.text) << c.code;
}

TEST(SocketErrorText, TableHoldsTheFiftyCodes) {
  std::set<int> codes = {10004, 10009, 10013, 10014, 10022, 10024, 10091, 10092, 10093, 11001, 11002, 11003, 11004};
  for (int code = 10035; code <= 10071; ++code) codes.insert(code);
  ASSERT_EQ(codes.size(), 50u);
  for (int code : codes) EXPECT_EQ(SocketErrorText(code).find("Unknown"), std::string::npos) << code;
  EXPECT_NE(SocketErrorText(10072).find("Unknown"), std::string::npos);
}
