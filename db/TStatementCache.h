// The prepared statements of one database session, kept by their text so
// that a statement run again (the liveness check, a branch's recurring
// query, the transaction statements) is not parsed again. Bounded: the
// statement unused longest is freed when a new one would exceed the
// capacity; a statement of a text longer than kLongestText is not kept (a
// text that long is a load or a batch, not a recurring query, and the
// cache would hold it and its compiled form for as long as the session
// lives). A statement lent out is not in the cache, so no two users share
// one. THandle is the driver's statement handle (null when none); TTraits
// readies a handle for its next run (Rewind) and frees it (Free). Owned by
// its session and used by that session's thread.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

template <typename THandle, typename TTraits>
class TBasicStatementCache {
 public:
  static constexpr size_t kCapacity = 8;
  static constexpr size_t kLongestText = 64 * 1024;

  TBasicStatementCache() = default;
  ~TBasicStatementCache() { Clear(); }
  TBasicStatementCache(const TBasicStatementCache&) = delete;
  TBasicStatementCache& operator=(const TBasicStatementCache&) = delete;

  // The kept statement of text, now the caller's; null when none is kept.
  THandle Take(const std::string& text) {
    auto found = ByText.find(text);
    if (found == ByText.end()) return THandle{};
    THandle statement = found->second->Statement;
    Entries.erase(found->second);
    ByText.erase(found);
    return statement;
  }

  // Readies statement for its next run and keeps it under text.
  void Give(const std::string& text, THandle statement) {
    TTraits::Rewind(statement);
    if (text.size() > kLongestText || ByText.count(text) != 0) {
      // Two runs of the same text overlapped: the one given back first stays.
      TTraits::Free(statement);
      return;
    }
    Entries.push_front({text, statement});
    ByText.emplace(text, Entries.begin());
    if (Entries.size() > kCapacity) {
      ByText.erase(Entries.back().Text);
      TTraits::Free(Entries.back().Statement);
      Entries.pop_back();
    }
  }

  // Frees every kept statement (before the connection closes, or when the
  // server may have dropped what they stand for).
  void Clear() {
    for (auto& entry : Entries) TTraits::Free(entry.Statement);
    Entries.clear();
    ByText.clear();
  }

  size_t Size() const { return ByText.size(); }

 private:
  struct TEntry {
    std::string Text;
    THandle Statement;
  };
  // Most recently given first.
  std::list<TEntry> Entries;
  std::unordered_map<std::string, typename std::list<TEntry>::iterator> ByText;
};

// The embedded engine's statements: reset, their bindings cleared, when
// given back; finalized when dropped. The engine prepares a kept statement
// again by itself when the schema changes.
struct sqlite3_stmt;
struct TSqliteStatementTraits {
  static void Rewind(sqlite3_stmt* statement);
  static void Free(sqlite3_stmt* statement);
};
using TStatementCache = TBasicStatementCache<sqlite3_stmt*, TSqliteStatementTraits>;
