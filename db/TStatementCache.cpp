#include "db/TStatementCache.h"

sqlite3_stmt* TStatementCache::Take(const std::string& text) {
  auto found = ByText.find(text);
  if (found == ByText.end()) return nullptr;
  sqlite3_stmt* statement = found->second->Statement;
  Entries.erase(found->second);
  ByText.erase(found);
  return statement;
}

void TStatementCache::Give(const std::string& text, sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (auto found = ByText.find(text); found != ByText.end()) {
    // Two runs of the same text overlapped; the one given back first stays.
    sqlite3_finalize(statement);
    return;
  }
  Entries.push_front({text, statement});
  ByText.emplace(text, Entries.begin());
  if (Entries.size() > kCapacity) {
    ByText.erase(Entries.back().Text);
    sqlite3_finalize(Entries.back().Statement);
    Entries.pop_back();
  }
}

void TStatementCache::Clear() {
  for (auto& entry : Entries) sqlite3_finalize(entry.Statement);
  Entries.clear();
  ByText.clear();
}
