// The load generator of bench/service.sh and bench/scale-out.sh: drives a
// running hubsvc over loopback the way branch programs do, or the data module
// in-process, and prints one machine-readable line per run ("mode key=value
// ..."). Every mode stops by itself: loops end at a deadline or a count,
// whichever comes first.
//
//   service_load prepare --db FILE --rows N
//   service_load ceiling --db FILE --rows N --threads T --seconds S
//   service_load load       --port P --user U --password W --rows N --threads T --seconds S
//   service_load batch      --port P --user U --password W --file F [--exec SQL]
//   service_load hold       --port P --connections M --seconds S
//   service_load mixed      --port P --user U --password W --rows N --clients C --seconds S
//                           [--write-percent Q] [--think-ms T] [--allow-errors]
//                           [--timeline FILE] [--error-log FILE] [--ledger TABLE --outcomes FILE]
//   service_load handshakes --port P --threads T --seconds S
//   service_load fetch      --port P --user U --password W --sql S [--save FILE]
// The modes that connect take --tls --ca F [--cert F --key F] to speak TLS,
// verifying the server's certificate against the CA F. load and mixed take
// --table T --key-column K to use another table of the goods table's shape.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/StreamPacking.h"
#include "service/TRmSvrDm.h"
#include "adtg/AdtgReader.h"
#include "db/DbHelpers.h"
#include "db/TDbConnection.h"
#include "net/TTlsContext.h"
#include "platform/TMutex.h"
#include "tools/ERmoError.h"
#include "tools/ServiceConnect.h"
#include "tools/TRmoClientSession.h"

namespace {

using TClock = std::chrono::steady_clock;

const char kHost[] = "127.0.0.1";
const char kTable[] = "bench_goods";
// A reply that takes longer than this means the server is stuck: fail the
// run rather than hang the script.
constexpr int kReplyTimeoutMs = 60000;
// The second bound of every timed loop, far above what 2 cores reach in the
// seconds a run lasts.
constexpr long kMaxQueriesPerThread = 100000000;

const char kUsage[] =
    "usage: service_load MODE [options]\n"
    "  prepare --db FILE --rows N             embedded database file with table bench_goods\n"
    "  ceiling --db FILE --rows N --threads T --seconds S\n"
    "                                         query + ADTG + packing in-process, no network\n"
    "  load    --port P --user U --password W --rows N --threads T --seconds S\n"
    "                                         T logged-in clients looping command 2\n"
    "  batch   --port P --user U --password W --file F [--exec SQL]\n"
    "                                         F sent once as command 110, SQL run first (command 1)\n"
    "  hold    --port P --connections M --seconds S\n"
    "                                         M greeted idle connections held for S seconds\n"
    "  mixed   --port P --user U --password W --rows N --clients C --seconds S [--write-percent Q] [--think-ms T]\n"
    "                                         C clients: lookups, statements, small batches, reconnections;\n"
    "                                         Q% of the requests write (default 30), T ms pause after each\n"
    "          [--allow-errors]               exit 0 despite errors (not despite wrong answers)\n"
    "          [--timeline FILE]              one line per second: epoch answered failed connect_failures\n"
    "                                         connects error_clients wrong slowest_ms; prints\n"
    "                                         \"mixed started epoch_ms=\" once the clients are in\n"
    "          [--error-log FILE]             one line per error: epoch_ms client reply|lost|connect|wrong\n"
    "                                         took_ms text\n"
    "          [--ledger TABLE --outcomes FILE]\n"
    "                                         each batch inserts a row (client, batch, line) into TABLE per\n"
    "                                         update line, one in ten ends with a failing line; FILE gets\n"
    "                                         \"client batch lines failing committed|rolled_back|unknown epoch_ms\"\n"
    "  handshakes --port P --threads T --seconds S\n"
    "                                         T clients connecting, greeting and closing in a loop\n"
    "  fetch   --port P --user U --password W --sql S [--save FILE]\n"
    "                                         S run once as command 2; prints the rows and the image's size,\n"
    "                                         FILE gets the image\n"
    "The modes that connect speak TLS with --tls --ca F [--cert F --key F]: F is the CA that\n"
    "signed the server's certificate, --cert and --key the client's own certificate.\n"
    "load and mixed look up and update --table T (bench_goods) by its key column --key-column K (id).\n";

// Options that take no value.
const char* const kFlags[] = {"--tls", "--allow-errors"};

class TOptions {
 public:
  TOptions(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
      const std::string name = argv[i];
      if (std::find(std::begin(kFlags), std::end(kFlags), name) != std::end(kFlags)) {
        Values[name] = "";
      } else if (i + 1 < argc) {
        Values[name] = argv[++i];
      } else {
        throw std::runtime_error("option without a value: " + name);
      }
    }
  }
  bool Has(const std::string& name) const { return Values.count(name) != 0; }
  std::string Text(const std::string& name) const {
    const auto found = Values.find(name);
    if (found == Values.end()) throw std::runtime_error("missing option " + name);
    return found->second;
  }
  std::string Text(const std::string& name, const std::string& fallback) const {
    return Values.count(name) ? Values.at(name) : fallback;
  }
  // An optional count that may be 0.
  long Count(const std::string& name, long fallback) const {
    if (!Values.count(name)) return fallback;
    char* end = nullptr;
    const long value = std::strtol(Values.at(name).c_str(), &end, 10);
    if (*end != '\0' || value < 0) throw std::runtime_error(name + " must be 0 or more");
    return value;
  }
  long Number(const std::string& name) const {
    const std::string text = Text(name);
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value <= 0) throw std::runtime_error(name + " must be a positive number");
    return value;
  }

 private:
  std::map<std::string, std::string> Values;
};

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// The server the connecting modes talk to, plain or over TLS.
// The goods table the connecting modes look up and update: ours by default,
// or another of the same shape (pgbench's accounts: key, bid, abalance,
// filler) named by --table and --key-column.
struct TGoodsTable {
  std::string Name = kTable;
  std::string Key = "id";
};

struct TTarget {
  uint16_t Port = 0;
  TServiceTls Tls;
  TGoodsTable Goods;
};

TTarget TargetOf(const TOptions& options) {
  TTarget target;
  target.Port = static_cast<uint16_t>(options.Number("--port"));
  target.Goods.Name = options.Text("--table", target.Goods.Name);
  target.Goods.Key = options.Text("--key-column", target.Goods.Key);
  if (options.Has("--tls")) {
    // One client context for every connection, as a branch program has.
    target.Tls.Context = TTlsContext::ForClient(
        {options.Text("--cert", ""), options.Text("--key", ""), options.Text("--ca")});
  }
  return target;
}

std::unique_ptr<TRmoClientSession> Connect(const TTarget& target) {
  return std::make_unique<TRmoClientSession>(kHost, target.Port, kReplyTimeoutMs, target.Tls);
}

std::string LookupStatement(const TGoodsTable& goods, long id) {
  return "select * from " + goods.Name + " where " + goods.Key + " = " + std::to_string(id);
}

// The image of a one-row lookup must hold exactly one row; a run that
// measured empty answers would flatter us.
void CheckOneRow(const std::string& image, long id) {
  const TAdtgImage decoded = ReadAdtg(image);
  if (decoded.Rows.size() != 1 || decoded.Rows.front().Values.empty() ||
      decoded.Rows.front().Values.front() != std::to_string(id)) {
    throw std::runtime_error("the lookup of id " + std::to_string(id) + " did not answer its one row");
  }
}

// Runs body on each of count threads once all of them have called ready()
// and returns the seconds from the common start to the last one's end.
// body(index, deadline) returns how many operations it did; a thread that
// throws counts as an error and stops, the others go on.
struct TLoopResult {
  long Operations = 0;
  int Errors = 0;
  double Seconds = 0;
  std::string FirstError;
};

template <typename TSetup, typename TStep>
TLoopResult RunThreads(int count, double seconds, TSetup setup, TStep step) {
  std::latch ready(count);
  std::latch go(1);
  TClock::time_point deadline;
  std::vector<long> done(count, 0);
  std::vector<std::string> errors(count);
  std::vector<std::thread> threads;
  for (int index = 0; index < count; ++index) {
    threads.emplace_back([&, index] {
      std::mt19937 random(static_cast<unsigned>(index) * 7919U + 1U);
      bool prepared = false;
      try {
        auto state = setup(index);
        prepared = true;
        ready.count_down();
        go.wait();
        while (TClock::now() < deadline && done[index] < kMaxQueriesPerThread) {
          step(state, random);
          ++done[index];
        }
      } catch (const std::exception& error) {
        errors[index] = error.what();
        if (!prepared) ready.count_down();
      }
    });
  }
  ready.wait();
  const TClock::time_point start = TClock::now();
  deadline = start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
  go.count_down();
  for (auto& thread : threads) thread.join();
  TLoopResult result;
  result.Seconds = SecondsSince(start);
  for (int index = 0; index < count; ++index) {
    result.Operations += done[index];
    if (!errors[index].empty()) {
      ++result.Errors;
      if (result.FirstError.empty()) result.FirstError = errors[index];
    }
  }
  return result;
}

// count and rate name what an operation is: "queries" and "qps" unless told.
int Report(const char* mode, int threads, const TLoopResult& result, const char* count = "queries",
           const char* rate = "qps") {
  std::printf("%s threads=%d seconds=%.3f %s=%ld %s=%.1f errors=%d\n", mode, threads, result.Seconds, count,
              result.Operations, rate, result.Operations / result.Seconds, result.Errors);
  if (result.Errors) std::fprintf(stderr, "service_load %s: %s\n", mode, result.FirstError.c_str());
  return result.Errors ? 1 : 0;
}

// The benchmark table: the shape of pgbench's accounts table (an int primary
// key, two ints and an 84-character filler), so that both sides look up rows
// of the same size.
int Prepare(const TOptions& options) {
  const std::string file = options.Text("--db");
  const long rows = options.Number("--rows");
  CreateAccessDb(file, "");
  TDbConnection connection;
  connection.ConnectionString = BuildJetConnStr(file, "", false);
  connection.Open();
  connection.Execute(std::string("create table ") + kTable +
                     " (id int primary key, bid int, abalance int, filler char(84))");
  const TClock::time_point start = TClock::now();
  connection.BeginTrans();
  for (long id = 1; id <= rows; ++id) {
    connection.Execute(std::string("insert into ") + kTable + " values (" + std::to_string(id) + ", " +
                       std::to_string(1 + (id - 1) / 100000) + ", 0, 'goods " + std::to_string(id) + "')");
  }
  connection.CommitTrans();
  connection.Close();
  std::printf("prepare rows=%ld seconds=%.3f\n", rows, SecondsSince(start));
  return 0;
}

int Ceiling(const TOptions& options) {
  const long rows = options.Number("--rows");
  const int threads = static_cast<int>(options.Number("--threads"));
  TRmSvrDm dataModule;
  TSvrInfo info;
  info.DbInfo.DbType = "Access";
  info.DbInfo.DbName = options.Text("--db");
  info.SvrKind = "Hubsvc";
  const std::string opened = dataModule.OpenDatabase(info);
  if (opened != "OK") throw std::runtime_error("cannot open the database: " + opened);
  // What the command handler does for command 2 once the request is read:
  // the data module's query and persistence, then the packing of the reply.
  const auto query = [&dataModule](long id, std::string& stream) {
    const std::string reply = dataModule.OpenSql(LookupStatement(TGoodsTable(), id), stream);
    if (reply != "OK") throw std::runtime_error("OpenSql: " + reply);
  };
  std::string first;
  query(rows, first);
  CheckOneRow(first, rows);
  const auto result = RunThreads(
      threads, static_cast<double>(options.Number("--seconds")), [](int) { return 0; },
      [&](int&, std::mt19937& random) {
        std::string stream;
        query(std::uniform_int_distribution<long>(1, rows)(random), stream);
        PackStream(stream);
      });
  return Report("ceiling", threads, result);
}

int Load(const TOptions& options) {
  const TTarget target = TargetOf(options);
  const std::string user = options.Text("--user");
  const std::string password = options.Text("--password");
  const long rows = options.Number("--rows");
  const int threads = static_cast<int>(options.Number("--threads"));
  const auto result = RunThreads(
      threads, static_cast<double>(options.Number("--seconds")),
      [&](int index) {
        auto session = Connect(target);
        session->Login(user, password);
        const long id = 1 + (index * 7919L) % rows;
        CheckOneRow(session->OpenSql(LookupStatement(target.Goods, id)), id);
        return session;
      },
      [&](std::unique_ptr<TRmoClientSession>& session, std::mt19937& random) {
        session->OpenSql(LookupStatement(target.Goods, std::uniform_int_distribution<long>(1, rows)(random)));
      });
  return Report("load", threads, result);
}

int Batch(const TOptions& options) {
  std::ifstream in(options.Text("--file"), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + options.Text("--file"));
  std::ostringstream text;
  text << in.rdbuf();
  const std::string lines = text.str();
  long lineCount = 0;
  for (char c : lines) lineCount += c == '\n';
  const auto session = Connect(TargetOf(options));
  session->Login(options.Text("--user"), options.Text("--password"));
  const std::string exec = options.Text("--exec", "");
  if (!exec.empty()) session->ExecSql(exec);
  long progressFrames = 0;
  const TClock::time_point start = TClock::now();
  session->ExecBatch(lines, [&progressFrames](const std::string&) { ++progressFrames; });
  const double seconds = SecondsSince(start);
  std::printf("batch lines=%ld seconds=%.3f lines_per_second=%.1f progress_frames=%ld\n", lineCount, seconds,
              lineCount / seconds, progressFrames);
  return 0;
}

// Idle connections as branch programs leave them between requests: greeted,
// then silent. The line is printed once all are in, so that the caller can
// measure the server while they are held.
int Hold(const TOptions& options) {
  const TTarget target = TargetOf(options);
  const long count = options.Number("--connections");
  const double seconds = static_cast<double>(options.Number("--seconds"));
  const TClock::time_point start = TClock::now();
  std::vector<std::unique_ptr<TRmoClientSession>> sessions;
  for (long i = 0; i < count && SecondsSince(start) < seconds; ++i) {
    sessions.push_back(Connect(target));
  }
  std::printf("hold connections=%zu seconds_to_connect=%.3f\n", sessions.size(), SecondsSince(start));
  std::fflush(stdout);
  while (SecondsSince(start) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return sessions.size() == static_cast<size_t>(count) ? 0 : 1;
}

// Branch programs coming online: each client connects (with the TLS
// handshake when asked), passes the greeting, says goodbye and closes, over
// and over. Over TLS every connection does the whole handshake, as the
// server resumes no sessions.
int Handshakes(const TOptions& options) {
  const TTarget target = TargetOf(options);
  const int threads = static_cast<int>(options.Number("--threads"));
  const auto result = RunThreads(
      threads, static_cast<double>(options.Number("--seconds")), [](int) { return 0; },
      [&](int&, std::mt19937&) { Connect(target)->Close(); });
  return Report("handshakes", threads, result, "connections", "cps");
}

// One large query through the server, as a branch fetching a whole table
// does: the image's size (unpacked) is what the server's memory for the
// reply is measured against.
int Fetch(const TOptions& options) {
  const auto session = Connect(TargetOf(options));
  session->Login(options.Text("--user"), options.Text("--password"));
  const TClock::time_point start = TClock::now();
  const std::string image = session->OpenSql(options.Text("--sql"));
  const double seconds = SecondsSince(start);
  if (options.Has("--save")) {
    std::ofstream out(options.Text("--save"), std::ios::binary);
    if (!out.write(image.data(), static_cast<std::streamsize>(image.size()))) {
      throw std::runtime_error("cannot write " + options.Text("--save"));
    }
  }
  const size_t rows = ReadAdtg(image).Rows.size();
  std::printf("fetch rows=%zu image_bytes=%zu seconds=%.3f\n", rows, image.size(), seconds);
  return 0;
}

// How a mixed client's request ended when it did not end well. Errors are
// what branch programs meet when an instance or the database goes away: the
// server's designed error reply, a lost connection, a failed connect. A
// wrong answer is a fault: a reply that arrived but is not what was asked
// for, or a damaged one.
enum class TFailure { Reply, Lost, Connect, Wrong };

const char* FailureName(TFailure failure) {
  switch (failure) {
    case TFailure::Reply: return "reply";
    case TFailure::Lost: return "lost";
    case TFailure::Connect: return "connect";
    case TFailure::Wrong: return "wrong";
  }
  return "?";
}

// A reply that arrived whole but answers something else than was asked.
class EWrongAnswer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a failed request met. The client raises Connection failures both for
// a connection that went away and for a reply it could not read (damaged
// stream, a length or code the protocol does not allow); only the first
// names the connection as lost.
TFailure FailureOf(const std::exception& error) {
  const auto* rmo = dynamic_cast<const ERmoError*>(&error);
  if (rmo == nullptr) return TFailure::Wrong;  // the lookup's own checks, an unreadable image
  switch (rmo->Failure) {
    case TRmoFailure::Server: return TFailure::Reply;
    case TRmoFailure::Login: return TFailure::Wrong;  // a logged-in client refused for want of a login
    case TRmoFailure::Connection:
      return std::string_view(rmo->what()).starts_with("connection to ") ? TFailure::Lost : TFailure::Wrong;
  }
  return TFailure::Wrong;
}

long long EpochMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the mixed clients saw in each wall-clock second, for a script that
// lines it up with what it did to the servers meanwhile. Any thread.
class TTimeline {
 public:
  struct TSecond {
    long Answered = 0;        // requests answered as asked
    long Failed = 0;          // requests that met an error (a wrong answer is not one)
    long ConnectFailures = 0;
    long Connects = 0;        // connections made and logged in
    long ErrorClients = 0;    // clients that met at least one error or wrong answer
    long Wrong = 0;           // wrong answers
    long SlowestMs = 0;       // the longest request or connect that ended
  };

  // A request or connect that took tookMs ended at epochMs: answered
  // (failure is nullopt) or with failure; clientLastErrorSecond is the
  // client's own, so that each client counts once a second.
  void Record(long long epochMs, TClock::duration took, std::optional<TFailure> failure,
              long long& clientLastErrorSecond) {
    const long long second = epochMs / 1000;
    const long tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    TMutexLock secondsGuard(SecondsLock);
    TSecond& tally = Seconds[second];
    tally.SlowestMs = std::max(tally.SlowestMs, tookMs);
    if (!failure) {
      ++tally.Answered;
      return;
    }
    if (*failure == TFailure::Wrong) {
      ++tally.Wrong;
    } else if (*failure == TFailure::Connect) {
      ++tally.ConnectFailures;
    } else {
      ++tally.Failed;
    }
    if (clientLastErrorSecond != second) {
      clientLastErrorSecond = second;
      ++tally.ErrorClients;
    }
  }
  void RecordConnect(long long epochMs) {
    TMutexLock secondsGuard(SecondsLock);
    ++Seconds[epochMs / 1000].Connects;
  }
  // One line per second from the first to the last, quiet ones included:
  // epoch answered failed connect_failures connects error_clients wrong
  // slowest_ms.
  void Write(const std::string& file) {
    std::ofstream out(file);
    TMutexLock secondsGuard(SecondsLock);
    if (Seconds.empty()) return;
    for (long long second = Seconds.begin()->first; second <= Seconds.rbegin()->first; ++second) {
      const TSecond& tally = Seconds[second];
      out << second << ' ' << tally.Answered << ' ' << tally.Failed << ' ' << tally.ConnectFailures << ' '
          << tally.Connects << ' ' << tally.ErrorClients << ' ' << tally.Wrong << ' ' << tally.SlowestMs << '\n';
    }
    if (!out) throw std::runtime_error("cannot write " + file);
  }

 private:
  TMutex SecondsLock;
  std::map<long long, TSecond> Seconds GUARDED_BY(SecondsLock);
};

// Every error a mixed client meets, as a line "epoch_ms client kind took_ms
// text": when it ended, the kind (reply, lost, connect, wrong), how long the
// request or connect had run, the text as it came (GBK) on one line. Any
// thread.
class TErrorLog {
 public:
  explicit TErrorLog(const std::string& file) : Out(file) {
    if (!Out) throw std::runtime_error("cannot write " + file);
  }
  void Add(long long epochMs, int client, TFailure failure, TClock::duration took, std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    TMutexLock outGuard(OutLock);
    Out << epochMs << ' ' << client << ' ' << FailureName(failure) << ' '
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << ' ' << text << '\n';
  }

 private:
  TMutex OutLock;
  std::ofstream Out GUARDED_BY(OutLock);
};

// A batch's outcome as its client knows it: an OK reply means committed, an
// error reply rolled back, no reply (the connection went away) unknown.
enum class TBatchOutcome { Committed, RolledBack, Unknown };

const char* OutcomeName(TBatchOutcome outcome) {
  switch (outcome) {
    case TBatchOutcome::Committed: return "committed";
    case TBatchOutcome::RolledBack: return "rolled_back";
    case TBatchOutcome::Unknown: return "unknown";
  }
  return "?";
}

struct TBatchRecord {
  long Batch = 0;
  bool Failing = false;  // ends with a line that must fail and roll the batch back
  TBatchOutcome Outcome = TBatchOutcome::Unknown;
  long long EpochMs = 0;  // when the outcome became known
};

// The updates of a small batch, and with a ledger one ledger row per update
// line, so that what the database kept can be counted against what the
// client was told.
constexpr int kBatchLines = 5;
// With a ledger, one batch in this many ends with a line on a table that
// does not exist: the server must roll the whole batch back.
constexpr int kFailingBatchEvery = 10;
const char kMissingTable[] = "bench_missing_table";

// Latencies of one kind of request, in microseconds.
class TLatencies {
 public:
  void Add(TClock::duration taken) {
    Values.push_back(std::chrono::duration_cast<std::chrono::microseconds>(taken).count());
  }
  void Merge(const TLatencies& other) { Values.insert(Values.end(), other.Values.begin(), other.Values.end()); }
  size_t Count() const { return Values.size(); }
  // The q-quantile in milliseconds (q = 1: the worst).
  double Quantile(double q) {
    if (Values.empty()) return 0;
    std::sort(Values.begin(), Values.end());
    const size_t index = std::min(Values.size() - 1, static_cast<size_t>(q * static_cast<double>(Values.size())));
    return static_cast<double>(Values[index]) / 1000.0;
  }

 private:
  std::vector<long long> Values;
};

// Branch programs at work: each client looks goods up (command 2), updates
// them (command 1), sends small batches of updates (command 110) and now and
// then hangs up and comes back. The writes change values only, so the goods
// table does not grow however long the run. Every reply is checked. A failed
// request or connect counts as an error and the client connects again after
// a short pause, as branch programs do, so that the run carries on through
// lost connections and a missing database.
int Mixed(const TOptions& options) {
  const TTarget target = TargetOf(options);
  const std::string user = options.Text("--user");
  const std::string password = options.Text("--password");
  const long rows = options.Number("--rows");
  const int clients = static_cast<int>(options.Number("--clients"));
  const double seconds = static_cast<double>(options.Number("--seconds"));
  const long writePercent = std::min(options.Count("--write-percent", 30), 98L);
  const auto think = std::chrono::milliseconds(options.Count("--think-ms", 0));
  const bool errorsAllowed = options.Has("--allow-errors");
  const std::string ledger = options.Text("--ledger", "");
  const std::string outcomesFile = options.Text("--outcomes", "");
  if (ledger.empty() != outcomesFile.empty()) throw std::runtime_error("--ledger and --outcomes go together");
  const std::string timelineFile = options.Text("--timeline", "");
  std::unique_ptr<TErrorLog> errorLog;
  if (options.Has("--error-log")) errorLog = std::make_unique<TErrorLog>(options.Text("--error-log"));
  TTimeline timeline;
  struct TClientTally {
    TLatencies Lookups, Writes;
    long Reconnects = 0;
    long Errors = 0;
    long Wrong = 0;
    std::string FirstError;
    std::string FirstWrong;
    long long LastErrorSecond = -1;
    std::vector<TBatchRecord> Batches;
  };
  std::vector<TClientTally> tallies(static_cast<size_t>(clients));
  std::latch ready(clients);
  std::mutex connectTurn;
  std::atomic<bool> go = false;
  TClock::time_point deadline = TClock::now() + std::chrono::hours(1);
  std::vector<std::thread> threads;
  for (int index = 0; index < clients; ++index) {
    threads.emplace_back([&, index] {
      TClientTally& tally = tallies[static_cast<size_t>(index)];
      std::mt19937 random(static_cast<unsigned>(index) * 104729U + 7U);
      const auto row = [&] { return std::uniform_int_distribution<long>(1, rows)(random); };
      // When the request or connect under way began.
      TClock::time_point began = TClock::now();
      const auto answered = [&] {
        timeline.Record(EpochMilliseconds(), TClock::now() - began, std::nullopt, tally.LastErrorSecond);
      };
      const auto fail = [&](TFailure failure, const std::string& what) {
        const long long now = EpochMilliseconds();
        const TClock::duration took = TClock::now() - began;
        timeline.Record(now, took, failure, tally.LastErrorSecond);
        if (errorLog) errorLog->Add(now, index, failure, took, what);
        if (failure == TFailure::Wrong) {
          if (tally.Wrong++ == 0) tally.FirstWrong = what;
        } else if (tally.Errors++ == 0) {
          tally.FirstError = what;
        }
      };
      std::unique_ptr<TRmoClientSession> session;
      // Connects afresh; false, with the error counted, when that failed.
      const auto connect = [&](const char* doing) {
        began = TClock::now();
        try {
          session.reset();
          session = Connect(target);
          session->Login(user, password);
          timeline.RecordConnect(EpochMilliseconds());
          return true;
        } catch (const std::exception& error) {
          session.reset();
          fail(TFailure::Connect, std::string(doing) + ": " + error.what());
          return false;
        }
      };
      // A batch's lines; with a ledger, its ledger rows and now and then a
      // failing last line. The goods are updated in key order, so that two
      // batches never wait for each other's rows in turn.
      const auto batchLines = [&](long batch, bool failing) {
        std::vector<long> ids(kBatchLines);
        for (long& id : ids) id = row();
        std::sort(ids.begin(), ids.end());
        std::string lines;
        for (int line = 0; line < kBatchLines; ++line) {
          lines += "update " + target.Goods.Name + " set abalance = abalance - 1 where " + target.Goods.Key +
                   " = " + std::to_string(ids[static_cast<size_t>(line)]) + "\r\n";
          if (!ledger.empty()) {
            lines += "insert into " + ledger + " (client, batch, line) values (" + std::to_string(index) + ", " +
                     std::to_string(batch) + ", " + std::to_string(line) + ")\r\n";
          }
        }
        if (failing) lines += std::string("update ") + kMissingTable + " set abalance = 0\r\n";
        return lines;
      };
      // One batch; with a ledger its outcome is recorded as the client
      // learns it.
      long batch = 0;
      const auto sendBatch = [&] {
        ++batch;
        const bool failing = !ledger.empty() && batch % kFailingBatchEvery == 0;
        const std::string lines = batchLines(batch, failing);
        const auto outcome = [&](TBatchOutcome known) {
          if (!ledger.empty()) tally.Batches.push_back({batch, failing, known, EpochMilliseconds()});
        };
        try {
          session->ExecBatch(lines, nullptr);
        } catch (const ERmoError& error) {
          const bool replied = error.Failure == TRmoFailure::Server;
          outcome(replied ? TBatchOutcome::RolledBack : TBatchOutcome::Unknown);
          // The failing line's own error is the answer asked for.
          if (failing && replied && std::string_view(error.what()).find(kMissingTable) != std::string_view::npos) {
            return;
          }
          throw;
        } catch (...) {
          outcome(TBatchOutcome::Unknown);
          throw;
        }
        outcome(TBatchOutcome::Committed);
        if (failing) throw EWrongAnswer("a batch whose last line fails was answered OK");
      };
      // One request (dice picks which); false, with the error counted, when
      // it failed.
      const auto request = [&](int dice) {
        const char* doing = "";
        began = TClock::now();
        try {
          if (dice < 2 + writePercent * 2 / 3) {
            doing = "updating";
            session->ExecSql("update " + target.Goods.Name + " set abalance = abalance + 1 where " +
                             target.Goods.Key + " = " + std::to_string(row()));
            tally.Writes.Add(TClock::now() - began);
          } else if (dice < 2 + writePercent) {
            doing = "sending a batch";
            sendBatch();
            tally.Writes.Add(TClock::now() - began);
          } else {
            doing = "looking up";
            const long id = row();
            const std::string image = session->OpenSql(LookupStatement(target.Goods, id));
            try {
              CheckOneRow(image, id);
            } catch (const std::exception& error) {
              throw EWrongAnswer(error.what());
            }
            tally.Lookups.Add(TClock::now() - began);
          }
          answered();
          return true;
        } catch (const std::exception& error) {
          fail(FailureOf(error), std::string(doing) + ": " + error.what());
          session.reset();
          return false;
        }
      };
      // Branches come online one after the other, not in the same
      // millisecond: the set-up connects the clients in turn, so that the
      // listener's backlog (100) is not what the run measures.
      {
        std::lock_guard<std::mutex> turn(connectTurn);
        connect("connecting");
      }
      ready.count_down();
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (TClock::now() < deadline) {
        bool failed = !session && !connect("connecting");
        if (!failed) {
          const int dice = std::uniform_int_distribution<int>(0, 99)(random);
          if (dice < 2) {
            ++tally.Reconnects;
            failed = !connect("reconnecting");
          } else {
            failed = !request(dice);
          }
        }
        if (failed) {
          // A branch program pauses before it tries again; so many clients
          // must not spin against a server that cannot answer.
          std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 200)(random)));
        } else if (think.count() > 0) {
          std::this_thread::sleep_for(think);
        }
      }
    });
  }
  ready.wait();
  const TClock::time_point start = TClock::now();
  deadline = start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  // A script that acts on the servers during the run times its steps from
  // the start of the load.
  if (!timelineFile.empty()) {
    std::printf("mixed started epoch_ms=%lld\n", EpochMilliseconds());
    std::fflush(stdout);
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = SecondsSince(start);
  TClientTally total;
  long batchCounts[3] = {0, 0, 0};
  for (auto& tally : tallies) {
    total.Lookups.Merge(tally.Lookups);
    total.Writes.Merge(tally.Writes);
    total.Reconnects += tally.Reconnects;
    total.Errors += tally.Errors;
    total.Wrong += tally.Wrong;
    if (total.FirstError.empty()) total.FirstError = tally.FirstError;
    if (total.FirstWrong.empty()) total.FirstWrong = tally.FirstWrong;
    for (const TBatchRecord& record : tally.Batches) ++batchCounts[static_cast<size_t>(record.Outcome)];
  }
  if (!timelineFile.empty()) timeline.Write(timelineFile);
  if (!outcomesFile.empty()) {
    // "client batch lines failing outcome epoch_ms": lines is the number of
    // ledger rows the batch inserts when it commits.
    std::ofstream out(outcomesFile);
    for (size_t client = 0; client < tallies.size(); ++client) {
      for (const TBatchRecord& record : tallies[client].Batches) {
        out << client << ' ' << record.Batch << ' ' << kBatchLines << ' ' << (record.Failing ? 1 : 0) << ' '
            << OutcomeName(record.Outcome) << ' ' << record.EpochMs << '\n';
      }
    }
    if (!out) throw std::runtime_error("cannot write " + outcomesFile);
  }
  const size_t requests = total.Lookups.Count() + total.Writes.Count();
  std::printf(
      "mixed clients=%d seconds=%.3f requests=%zu rps=%.1f lookups=%zu writes=%zu reconnects=%ld errors=%ld "
      "wrong_answers=%ld batches_committed=%ld batches_rolled_back=%ld batches_unknown=%ld "
      "lookup_p50_ms=%.2f lookup_p99_ms=%.2f write_p50_ms=%.2f write_p99_ms=%.2f write_max_ms=%.2f\n",
      clients, elapsed, requests, static_cast<double>(requests) / elapsed, total.Lookups.Count(), total.Writes.Count(),
      total.Reconnects, total.Errors, total.Wrong, batchCounts[0], batchCounts[1], batchCounts[2],
      total.Lookups.Quantile(0.5), total.Lookups.Quantile(0.99), total.Writes.Quantile(0.5),
      total.Writes.Quantile(0.99), total.Writes.Quantile(1.0));
  if (total.Errors) std::fprintf(stderr, "service_load mixed: first error: %s\n", total.FirstError.c_str());
  if (total.Wrong) std::fprintf(stderr, "service_load mixed: first wrong answer: %s\n", total.FirstWrong.c_str());
  return total.Wrong != 0 || (total.Errors != 0 && !errorsAllowed) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string mode = argv[1];
  try {
    const TOptions options(argc, argv);
    if (mode == "prepare") return Prepare(options);
    if (mode == "ceiling") return Ceiling(options);
    if (mode == "load") return Load(options);
    if (mode == "batch") return Batch(options);
    if (mode == "hold") return Hold(options);
    if (mode == "mixed") return Mixed(options);
    if (mode == "handshakes") return Handshakes(options);
    if (mode == "fetch") return Fetch(options);
    std::fputs(kUsage, stderr);
    return 2;
  } catch (const std::exception& error) {
    // Texts from the server and the database are GBK; this is a diagnostic
    // line, printed as the bytes came.
    std::fprintf(stderr, "service_load %s: %s\n", mode.c_str(), error.what());
    return 1;
  }
}
