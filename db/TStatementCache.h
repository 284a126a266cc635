// The prepared statements of one embedded-database session, kept by their
// text so that a statement run again (the liveness check, a branch's
// recurring query, the transaction statements) is not parsed again. Bounded:
// the statement unused longest is finalized when a new one would exceed the
// capacity. A statement lent out is not in the cache, so no two users share
// one. The engine prepares a kept statement again by itself when the schema
// changes. Owned by its session and used by that session's thread.
#pragma once

#include <sqlite3.h>

#include <list>
#include <string>
#include <unordered_map>

class TStatementCache {
 public:
  static constexpr size_t kCapacity = 8;

  TStatementCache() = default;
  ~TStatementCache() { Clear(); }
  TStatementCache(const TStatementCache&) = delete;
  TStatementCache& operator=(const TStatementCache&) = delete;

  // The kept statement of text, now the caller's; nullptr when none is kept.
  sqlite3_stmt* Take(const std::string& text);
  // Resets statement, clears its bindings and keeps it under text.
  void Give(const std::string& text, sqlite3_stmt* statement);
  // Finalizes every kept statement (before the database closes).
  void Clear();

  size_t Size() const { return ByText.size(); }

 private:
  struct TEntry {
    std::string Text;
    sqlite3_stmt* Statement;
  };
  // Most recently given first.
  std::list<TEntry> Entries;
  std::unordered_map<std::string, std::list<TEntry>::iterator> ByText;
};
