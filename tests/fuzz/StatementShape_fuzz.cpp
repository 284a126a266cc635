// Any statement answers the same whether the embedded session runs it as
// its shape (values taken out and bound, the prepared shape kept for the
// next statement of that shape) or as written: the same ADTG image, or the
// same error. Two copies of one database take every input, so that writes
// keep them alike; a difference stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adtg/AdtgWriter.h"
#include "db/SqliteSession.h"
#include "TScratchFolder.h"

namespace {

constexpr size_t kLongestStatement = 4096;

struct TCopies {
  TScratchFolder Folder{"StatementShape_fuzz"};
  std::unique_ptr<TSqliteSession> Shaped;
  std::unique_ptr<TSqliteSession> Plain;  // always given a parameter list, which keeps it from shaping

  TCopies() {
    Shaped = Open("shaped.mdb");
    Plain = Open("plain.mdb");
    for (const char* sql : {
             "create table goods (id int primary key, code varchar(20), name varchar(40), price decimal(12,2), "
             "qty int, d datetime, note text, raw)",
             "create index goods_code on goods(code)",
             "insert into goods values (1, 'A001', '\xC6\xBB\xB9\xFB', 3.5, 2, '2024-01-05 10:00:00', '12', 5)",
             "insert into goods values (2, '5', 'pear', 12.5, 0, '2024-02-01 00:00:00', 'x', '5')",
             "insert into goods values (3, 'a002', 'it''s', 100, 7, '2023-12-31 23:59:59', null, 2.5)",
             "insert into goods values (4, 'B7', null, null, null, null, '7', null)",
         }) {
      Shaped->Execute(sql, {}, nullptr);
      Plain->Execute(sql, {}, nullptr);
    }
  }

  std::unique_ptr<TSqliteSession> Open(const char* name) {
    TConnectionTarget target;
    target.FilePath = (Folder.Path() / name).string();
    target.CreateIfMissing = true;
    target.Catalog = "hq";
    auto session = std::make_unique<TSqliteSession>(target);
    session->SetCommandTimeout(2);
    return session;
  }
};

std::string Answer(TSqliteSession& session, const std::string& sql, bool shapes) {
  const std::vector<TDbParameter> parameters =
      shapes ? std::vector<TDbParameter>{} : std::vector<TDbParameter>{{"unused", {}}};
  try {
    TResultSet result;
    session.Execute(sql, parameters, &result);
    return result.Columns.empty() ? std::string("no rows") : WriteAdtg(result);
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

bool Mentions(const std::string& sql, const char* word) { return strcasestr(sql.c_str(), word) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TCopies copies;
  if (size > kLongestStatement) return 0;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  // Answers that differ from run to run whatever the statement's form, time
  // limits that could strike one copy and not the other, and the end of the
  // table every input is to read.
  for (const char* word : {"random", "now", "recursive", "zeroblob", "printf", "format", "drop", "alter"}) {
    if (Mentions(sql, word)) return 0;
  }
  const std::string shaped = Answer(*copies.Shaped, sql, true);
  const std::string plain = Answer(*copies.Plain, sql, false);
  if (shaped != plain) {
    std::fprintf(stderr, "the shaped statement answered otherwise: %s\n", sql.c_str());
    std::abort();
  }
  return 0;
}
