#include "db/TStatementCache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

sqlite3_stmt* Prepare(sqlite3* database, const std::string& text) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(database, text.c_str(), -1, &statement, nullptr), SQLITE_OK) << text;
  return statement;
}

}  // namespace

// The cache holds at most kCapacity statements, the one unused longest going
// first, and never one whose text is longer than kLongestText: a client's
// long statements cannot grow a pooled session's memory.
TEST(TStatementCache, KeepsFewShortTexts) {
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &database), SQLITE_OK);
  {
    TStatementCache cache;
    std::string longText = "select 1 where 1 in (1";
    while (longText.size() <= TStatementCache::kLongestText) longText += ",1";
    longText += ")";
    cache.Give(longText, Prepare(database, longText));
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Take(longText), nullptr);

    for (size_t i = 0; i <= TStatementCache::kCapacity; ++i) {
      const std::string text = "select " + std::to_string(i);
      cache.Give(text, Prepare(database, text));
    }
    EXPECT_EQ(cache.Size(), TStatementCache::kCapacity);
    EXPECT_EQ(cache.Take("select 0"), nullptr);  // the oldest went
    sqlite3_stmt* newest = cache.Take("select " + std::to_string(TStatementCache::kCapacity));
    ASSERT_NE(newest, nullptr);
    sqlite3_finalize(newest);
  }
  EXPECT_EQ(sqlite3_close(database), SQLITE_OK);  // every statement was finalized
}
