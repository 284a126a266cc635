// The client tool end to end: the built rmo run as a process against the
// built hubsvc on a loopback port, checked by its output and exit code; peers
// that break the protocol on purpose are plain loopback sockets.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adtg/AdtgWriter.h"
#include "adtg/TResultSet.h"
#include "platform/ProgramVersion.h"
#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/SocketCalls.h"
#include "net/StreamPacking.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TRawPeer.h"
#include "tests/common/TServedHq.h"
#include "tests/common/TTempDir.h"
#include "TSilentListener.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Narrow literals compile to GBK; arguments and output of rmo are UTF-8.
std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Opens in binary mode with truncation, so the bytes land exactly as given (\r\n, \0 and non-UTF-8
// bytes included) and any earlier content is replaced; the GBK batch test relies on this when it
// rewrites one file for each case.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using TRun = TProgramRun;

// A listener that answers the greeting's 8 bytes with scripted bytes, then
// ends its side or keeps it open, and reads until the client goes.
class TScriptedPeer {
 public:
  // Listens on loopback with a backlog of one, for the single connection that one rmo run makes.
  // If any step fails it closes whatever socket it opened and throws, so no peer exists without a
  // port.
  TScriptedPeer(std::string reply, bool closeAfterReply) {
    Listener = sockets::OpenSocket(false);
    sockets::TAddress local;
    if (Listener == kNoSocket || !sockets::ParseDottedQuad("127.0.0.1", local.Host) ||
        !sockets::BindAndListen(Listener, local, 1)) {
      if (Listener != kNoSocket) sockets::CloseSocket(Listener);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Read after binding, so the test can point rmo at whatever port the system picked.
    Port = sockets::LocalPort(Listener);
    // The reply is moved into the lambda, so the thread owns its bytes after the constructor
    // returns. The thread serves exactly one client, in this order: accept, read the greeting,
    // send the reply, then drain until the client leaves.
    Worker = std::thread([this, reply = std::move(reply), closeAfterReply] {
      std::array<sockets::TWaitEntry, 1> waiting{{{Listener, false, false}}};
      // If no client connects within 20 s, the thread ends without accepting. The destructor's
      // join then returns instead of hanging.
      if (sockets::WaitForSockets(waiting, 20s) != 1) return;
      sockets::TAddress from;
      const TSocketHandle peer = sockets::Accept(Listener, from);
      if (peer == kNoSocket) return;
      char greeting[8];
      size_t have = 0;
      // Receive may deliver fewer bytes than asked for, so the loop collects up to 8. If the
      // client closes early, the loop stops and the reply is sent anyway.
      while (have < sizeof greeting) {
        const int got = sockets::Receive(peer, greeting + have, sizeof greeting - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
      }
      const std::string_view pieces[] = {reply};
      sockets::SendNow(peer, pieces, true);
      // Closing only the sending side: the client sees the end of the reply
      // while its own request can still arrive, whatever the timing.
      if (closeAfterReply) sockets::ShutdownSocket(peer, sockets::TShutdownSide::Sending);
      // Reads and discards until the client closes, fails or stays silent for 20 s. With
      // closeAfterReply false the connection stays open, so cases such as the one with only a
      // greeting reach rmo's own --timeout and not an early end of stream.
      char sink[4096];
      std::array<sockets::TWaitEntry, 1> open{{{peer, false, false}}};
      while (sockets::WaitForSockets(open, 20s) == 1 && sockets::Receive(peer, sink, sizeof sink) > 0) {
      }
      sockets::CloseSocket(peer);
    });
  }

  // Joins before closing the listener, because the worker uses Listener and this. A client that
  // never comes or never leaves can hold the join for up to 20 s at each wait.
  ~TScriptedPeer() {
    Worker.join();
    sockets::CloseSocket(Listener);
  }

  // Copying is forbidden because the worker thread holds this; a copy would leave it pointing at
  // the wrong object.
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  uint16_t Port = 0;

 private:
  TSocketHandle Listener = kNoSocket;
  std::thread Worker;
};

// Each test owns a fresh temporary folder. The folder holds the served hubsvc's files and one
// subfolder for each rmo run.
class RmoTest : public ::testing::Test {
 protected:
  // Serve must come before Rmo, which dereferences Server. Options go to hubsvc as given, such as
  // the login pair in the login tests.
  void Serve(const std::vector<std::string>& options = {}) {
    Server = std::make_unique<TServedHq>(HUBSVC_PROGRAM, Dir.Path(), options);
    ASSERT_TRUE(Server->WaitUntilReady()) << Server->Log();
  }

  // rmo against the served port (or port), with input as its standard input.
  TRun RmoAt(uint16_t port, const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& environment = {}) {
    // The port comes first and the test's arguments follow. Options may therefore sit before or
    // after the command word, as the JSON run with --format first shows.
    std::vector<std::string> line = {RMO_PROGRAM, "--port", std::to_string(port)};
    line.insert(line.end(), args.begin(), args.end());
    // ++Runs gives each run its own folder (run1, run2, ...), so the output of one run is never
    // read as another's.
    return RunProgram(line, Dir.Path() / ("run" + std::to_string(++Runs)), input, environment);
  }

  TRun Rmo(const std::vector<std::string>& args, const std::string& input = "",
           const std::vector<std::string>& environment = {}) {
    return RmoAt(Server->Port, args, input, environment);
  }

  // A command that must succeed silently.
  void Exec(const std::string& sql) {
    // Success here means exit 0 and nothing at all on stdout or stderr; a warning alone would fail
    // the test.
    const TRun run = Rmo({"exec", sql});
    ASSERT_EQ(run.Code, 0) << sql << "\n" << run.Err;
    EXPECT_EQ(run.Out + run.Err, "");
  }

  std::string QueryCsv(const std::string& sql) {
    // EXPECT and not ASSERT, so a failed run still hands back its stdout, and the caller's
    // comparison shows what came out.
    const TRun run = Rmo({"query", sql, "--format", "csv"});
    EXPECT_EQ(run.Code, 0) << run.Err;
    return run.Out;
  }

  TTempDir Dir;
  std::unique_ptr<TServedHq> Server;
  int Runs = 0;
};

// One line on stderr, nothing on stdout.
void ExpectOneLineError(const TRun& run, int code, const std::string& part, const std::string& label) {
  // The label names the case in every failure message, since these checks run inside loops over
  // many cases.
  EXPECT_EQ(run.Code, code) << label << "\n" << run.Err;
  EXPECT_EQ(run.Out, "") << label;
  EXPECT_NE(run.Err.find(part), std::string::npos) << label << "\n" << run.Err;
  // The first newline must be the last byte, so stderr is exactly one line. An empty stderr wraps
  // size()-1 to npos and passes this check, but the search for part above catches it whenever part
  // is not empty.
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << label << "\n" << run.Err;
}

}  // namespace

TEST_F(RmoTest, QueryPrintsChineseTextAndNullsInEveryFormat) {
  Serve();
  // The rows cover a NULL, an empty string, a quote with a comma, and a line break, each of which
  // every format must tell apart.
  Exec("create table t(id int primary key, name varchar(20), note varchar(20), amt float)");
  Exec(U8(u8"insert into t values(1,'张三',NULL,1.5)"));
  Exec(U8(u8"insert into t values(2,'李四 \"q\", x','',-2.25)"));
  Exec("insert into t values(3,'ab\ncd','x',0)");
  const std::string query = "select id, name, note, amt from t order by id";

  const TRun table = Rmo({"query", query});
  EXPECT_EQ(table.Code, 0) << table.Err;
  // In the table, numbers are right-aligned and text is left-aligned. NULL is written out, an
  // empty string stays blank, and the line break inside a value is shown as \n, so each row keeps
  // to one line.
  EXPECT_EQ(table.Out, U8(u8"id | name        | note | amt\n"
                          u8"---+-------------+------+------\n"
                          u8" 1 | 张三        | NULL |   1.5\n"
                          u8" 2 | 李四 \"q\", x |      | -2.25\n"
                          u8" 3 | ab\\ncd      | x    |     0\n"
                          u8"(3 rows)\n"));
  // In CSV a NULL is an empty field and an empty string is "". Quotes are doubled, and the real
  // line break stays inside a quoted field.
  EXPECT_EQ(QueryCsv(query), U8(u8"id,name,note,amt\r\n"
                                u8"1,张三,,1.5\r\n"
                                u8"2,\"李四 \"\"q\"\", x\",\"\",-2.25\r\n"
                                u8"3,\"ab\ncd\",x,0\r\n"));
  // --format given before the command works the same as after it.
  const TRun json = Rmo({"--format", "json", "query", query});
  EXPECT_EQ(json.Out, U8(u8"[\n"
                         u8"{\"id\":1,\"name\":\"张三\",\"note\":null,\"amt\":1.5},\n"
                         u8"{\"id\":2,\"name\":\"李四 \\\"q\\\", x\",\"note\":\"\",\"amt\":-2.25},\n"
                         u8"{\"id\":3,\"name\":\"ab\\ncd\",\"note\":\"x\",\"amt\":0}\n"
                         u8"]\n"));
  // Chinese in the statement itself reaches the server as GBK.
  EXPECT_EQ(QueryCsv(U8(u8"select id from t where name = '张三'")), "id\r\n1\r\n");
  // The statement from standard input.
  EXPECT_EQ(Rmo({"query", "-", "--format", "csv"}, "select count(*) as n from t").Out, "n\r\n3\r\n");
}

TEST_F(RmoTest, ServerFailuresExitOneWithTheServersMessage) {
  Serve();
  Exec("create table b(id int, img image)");
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"exec", "insert into nowhere values(1)"}, U8(u8"rmo: server error: 执行SQL异常执行SQL出错(")},
      {{"exec", "selec 1"}, U8(u8"rmo: server error: 执行SQL异常执行SQL出错(")},
      {{"query", "select * from nowhere"}, U8(u8"rmo: server error: 查询异常打开数据失败(")},
      {{"query", "update b set id = 2"}, U8(u8"rmo: server error: 查询异常打开数据失败(")},
      {{"put-blob", "update nowhere set img = :img", "/dev/null"}, U8(u8"rmo: server error: 保存Blob字段出错:保存Blob字段(")},
      {{"get-blob", "select img from nowhere", (Dir.Path() / "never.bin").string()},
       U8(u8"rmo: server error: 读取Blob字段出错:读取Blob字段(")},
      {{"info", "NoSuchKey"}, U8(u8"rmo: server error: 命令无效!")},
      {{"info", "--closing", "NoSuchKey"}, U8(u8"rmo: server error: 命令无效!")},
  };
  // Args[1] is the SQL text or information key, which identifies the case. Every one of these must
  // exit 1 with the server's message on one line.
  for (const auto& c : cases) ExpectOneLineError(Rmo(c.Args), 1, c.Message, c.Args[1]);
  // A get-blob that the server refuses leaves no file behind.
  EXPECT_FALSE(fs::exists(Dir.Path() / "never.bin"));
  // The server survived all of it.
  EXPECT_EQ(Rmo({"info", "SysType"}).Out, "DINE\n");
}

TEST_F(RmoTest, BatchShowsProgressAndRunsAsOneTransaction) {
  Serve();
  Exec("create table t(id int primary key, name varchar(20))");
  std::string lines;
  // The lines end in \r\n and carry UTF-8 Chinese text, which the default encoding converts before
  // sending.
  for (int i = 0; i < 450; ++i) lines += "insert into t values(" + std::to_string(i) + U8(u8",'批量") + std::to_string(i) + "')\r\n";
  WriteFile(Dir.Path() / "ok.sql", lines);
  const TRun run = Rmo({"batch", (Dir.Path() / "ok.sql").string()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  // Progress appears after statements 1, 201 and 401, then at completion. For example, after 400
  // of 450 statements, 88.9% shows as 89 while the 30-cell bar holds 26 cells.
  EXPECT_EQ(run.Err, U8(u8"batch [..............................] 0%  ↑1/450\n"
                        u8"batch [#############.................] 44%  ↑201/450\n"
                        u8"batch [##########################....] 89%  ↑401/450\n"
                        u8"batch [##############################] 100%  处理完成!\n"));
  EXPECT_EQ(QueryCsv("select count(*) as n from t"), "n\r\n450\r\n");
  EXPECT_EQ(QueryCsv("select name from t where id = 449"), U8(u8"name\r\n批量449\r\n"));

  // Line 300 fails: the two progress texts before it were shown, the error
  // follows, and nothing of the batch stays.
  std::string failing;
  // The case i == 299 makes the 300th line fail. The third progress line (at statement 401)
  // therefore never appears.
  for (int i = 0; i < 450; ++i) failing += i == 299 ? "insert into nowhere values(1)\n" : "insert into t values(" + std::to_string(1000 + i) + ",'x')\n";
  const TRun failed = Rmo({"batch", "-"}, failing);
  EXPECT_EQ(failed.Code, 1);
  const std::string shown = U8(u8"batch [..............................] 0%  ↑1/450\n"
                               u8"batch [#############.................] 44%  ↑201/450\n"
                               u8"rmo: server error: 数据包异常数据包执行失败(");
  EXPECT_EQ(failed.Err.rfind(shown, 0), 0u) << failed.Err;
  // The count is still 450, so the 299 inserts made before the failing line were undone with the
  // rest of the batch.
  EXPECT_EQ(QueryCsv("select count(*) as n from t"), "n\r\n450\r\n");

  // A file already in GBK goes as it is.
  WriteFile(Dir.Path() / "gbk.sql", "insert into t values(-1,'国标')\n");
  // With --encoding gbk the narrow literal's GBK bytes are sent unconverted, and reading them back
  // yields the same characters in UTF-8.
  EXPECT_EQ(Rmo({"batch", (Dir.Path() / "gbk.sql").string(), "--encoding", "gbk"}).Code, 0);
  EXPECT_EQ(QueryCsv("select name from t where id = -1"), U8(u8"name\r\n国标\r\n"));
}

TEST_F(RmoTest, BatchInGbkSendsOnlyGbkText) {
  Serve();
  Exec("create table t(id int primary key, name varchar(20))");
  const fs::path file = Dir.Path() / "lines.sql";
  const struct {
    std::string Bytes;
    int Code;
    std::string Err;  // a part of stderr; empty: no warning
    std::string Stored;
  } cases[] = {
      // UTF-8: E4 B8 pair as GBK, AD before the quote starts nothing.
      {"insert into t values(1,'x')\n" + U8(u8"insert into t values(2,'中')\n"), 2,
       "rmo: " + file.string() + " is not GBK text: line 2, byte 27 (file offset 54: AD 27) starts no GBK character",
       "n\r\n0\r\n"},
      {"insert into t values(3,'\xFF')\r\n", 2, "is not GBK text: line 1, byte 25 (file offset 24: FF 27)", "n\r\n0\r\n"},
      {"insert into t values(4,'\xB9')", 2, "is not GBK text: line 1, byte 25 (file offset 24: B9 27)", "n\r\n0\r\n"},
      // UTF-8 that happens to be GBK as well goes as the user said, with a
      // warning.
      {U8(u8"insert into t values(5,'张三')\n"), 0,
       "rmo: warning: " + file.string() + " also reads as UTF-8 text with non-ASCII characters", "n\r\n1\r\n"},
      {"insert into t values(6,'国标')\n", 0, "", "n\r\n2\r\n"},
  };
  // One table serves all cases in turn. Stored is the running count, which grows only in the cases
  // that exit 0.
  for (const auto& c : cases) {
    WriteFile(file, c.Bytes);
    const TRun run = Rmo({"batch", file.string(), "--encoding", "gbk"});
    if (c.Code != 0) {
      ExpectOneLineError(run, c.Code, c.Err, c.Bytes);
    } else {
      EXPECT_EQ(run.Code, 0) << c.Bytes << "\n" << run.Err;
      EXPECT_EQ(run.Err.find("warning") != std::string::npos, !c.Err.empty()) << run.Err;
      EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
    }
    EXPECT_EQ(QueryCsv("select count(*) as n from t"), c.Stored) << c.Bytes;
  }
  // The second case sent the UTF-8 bytes of the name as if they were GBK. Reading them back
  // decodes those bytes as GBK pairs, which gives different characters from the ones typed.
  EXPECT_EQ(QueryCsv("select name from t where id = 5"), U8(u8"name\r\n寮犱笁\r\n"));
  EXPECT_EQ(QueryCsv("select name from t where id = 6"), U8(u8"name\r\n国标\r\n"));
}

TEST_F(RmoTest, JsonKeysAreUniqueWhenColumnNamesRepeat) {
  Serve();
  const TRun run = Rmo({"query", "select 1 as a, 2 as a, 3 as a_2, 4 as b", "--format", "json"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  // Both later names are resolved against each other: the second "a" skips "a_2", because a later
  // column already holds that name, and takes "a_3".
  EXPECT_EQ(run.Out, "[\n{\"a\":1,\"a_3\":2,\"a_2\":3,\"b\":4}\n]\n");
}

// A result set damaged among its rows: the rows before the damage are
// written in every format, without the closing part that would make the set
// look whole, and then the one error line of a damaged reply.
TEST_F(RmoTest, QueryWritesTheRowsBeforeTheDamageThenFails) {
  // The result set is built by hand and sent by a scripted peer rather than hubsvc, so the test
  // controls the damaged bytes exactly.
  TResultSet set;
  for (const char* column : {"id int", "name varchar(10)"}) {
    const std::string words = column;
    TColumnInfo info;
    info.Name = words.substr(0, words.find(' '));
    info.DeclaredType = words.substr(words.find(' ') + 1);
    set.Columns.push_back(info);
  }
  set.Rows = {{TFieldValue::MakeInteger(1), TFieldValue::MakeText("张三")},
              {TFieldValue::MakeInteger(2), TFieldValue::MakeNull()}};
  std::string image = WriteAdtg(set);
  // Only the final byte changes, so both rows still decode before the reader reaches the bad
  // token.
  image.back() = '\x42';  // a byte where the end token belongs
  // PackStream changes image in place, so the length field below is taken from the packed bytes
  // that are actually sent.
  PackStream(image);
  const std::string reply = PutInteger(protocol::kAccepted) + PutInteger(protocol::kSuccess) +
                            PutInteger(static_cast<int32_t>(image.size())) + image;
  const struct {
    std::string Format;
    std::string Out;
  } cases[] = {
      {"table", U8(u8"id | name\n---+-----\n 1 | 张三\n 2 | NULL\n")},
      {"csv", U8(u8"id,name\r\n1,张三\r\n2,\r\n")},
      {"json", U8(u8"[\n{\"id\":1,\"name\":\"张三\"},\n{\"id\":2,\"name\":null}\n")},
  };
  for (const auto& c : cases) {
    // A fresh peer for each format, because each peer accepts only one connection.
    TScriptedPeer peer(reply, true);
    const TRun run = RmoAt(peer.Port, {"query", "select id, name from t", "--format", c.Format});
    EXPECT_EQ(run.Code, 3) << c.Format << "\n" << run.Err;
    EXPECT_EQ(run.Out, c.Out) << c.Format;
    // rfind at position 0 tests that stderr starts with the text. The damage is reported with exit
    // 3, after the two rows have already gone to stdout.
    EXPECT_EQ(run.Err.rfind("rmo: damaged result set: ", 0), 0u) << c.Format << "\n" << run.Err;
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << c.Format << "\n" << run.Err;
  }
}

TEST_F(RmoTest, GetBlobOfNullWritesNothing) {
  Serve();
  Exec("create table b(id int primary key, img image)");
  Exec("insert into b values(1, NULL)");
  Exec("insert into b values(2, NULL)");
  // Row 2 gets an empty blob from the empty standard input, so it holds a value of zero length and
  // not a NULL.
  ASSERT_EQ(Rmo({"put-blob", "update b set img = :img where id = 2", "-"}).Code, 0);
  const fs::path kept = Dir.Path() / "kept.bin";
  WriteFile(kept, "earlier bytes");
  const fs::path fresh = Dir.Path() / "fresh.bin";
  const struct {
    std::string File;
    std::string Shown;
  } cases[] = {
      {kept.string(), kept.string()},
      {fresh.string(), fresh.string()},
      {"-", "standard output"},
  };
  // For a NULL value an existing file keeps its content, a new file is never created, and "-" is
  // named as standard output in the message.
  for (const auto& c : cases) {
    ExpectOneLineError(Rmo({"get-blob", "select img from b where id = 1", c.File}), 1,
                       "rmo: the value is NULL: nothing was written to " + c.Shown, c.File);
  }
  EXPECT_EQ(ReadFile(kept), "earlier bytes");
  EXPECT_FALSE(fs::exists(fresh));
  // An empty value is no NULL: it gives an empty file.
  const TRun empty = Rmo({"get-blob", "select img from b where id = 2", fresh.string()});
  EXPECT_EQ(empty.Code, 0) << empty.Err;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_EQ(ReadFile(fresh), "");
}

TEST_F(RmoTest, BlobRoundTripsEveryByte) {
  Serve();
  Exec("create table b(id int primary key, img image)");
  Exec("insert into b values(1, NULL)");
  std::mt19937 random(20240611);
  std::string blob(300000, '\0');
  // The first 256 bytes are then set to 0 through 255, so every byte value appears at least once
  // alongside the random bytes.
  for (char& byte : blob) byte = static_cast<char>(random() % 256);
  for (int b = 0; b < 256; ++b) blob[static_cast<size_t>(b)] = static_cast<char>(b);
  WriteFile(Dir.Path() / "in.bin", blob);

  const TRun put = Rmo({"put-blob", "update b set img = :img where id = 1", (Dir.Path() / "in.bin").string()});
  EXPECT_EQ(put.Code, 0) << put.Err;
  EXPECT_EQ(put.Out + put.Err, "");
  const TRun get = Rmo({"get-blob", "select img from b where id = 1", (Dir.Path() / "out.bin").string()});
  EXPECT_EQ(get.Code, 0) << get.Err;
  // EXPECT_TRUE with == keeps a failure from printing both 300000-byte values.
  EXPECT_TRUE(ReadFile(Dir.Path() / "out.bin") == blob);
  const TRun toStdout = Rmo({"get-blob", "select img from b where id = 1", "-"});
  EXPECT_TRUE(toStdout.Out == blob);

  // An empty blob from standard input.
  EXPECT_EQ(Rmo({"put-blob", "update b set img = :img where id = 1", "-"}).Code, 0);
  // An empty standard input stores a blob of length 0, not a NULL.
  EXPECT_EQ(QueryCsv("select length(img) as n from b"), "n\r\n0\r\n");
}

TEST_F(RmoTest, ServerInformationRequests) {
  Serve();
  const struct {
    std::vector<std::string> Args;
    std::string Answer;
  } cases[] = {
      {{"info", "SysType"}, "DINE\n"},
      {{"info", "systype"}, "DINE\n"},
      {{"info", "SysVersion"}, "V301\n"},
      {{"info", "--closing", "SysVersion"}, "V305\n"},
      {{"info", "SysVersion"}, "V301\n"},
      {{"info", "DbType"}, "Access\n"},
      {{"info", "SvrInfoEx"}, "SvrInfoEx\tDINE\tAccess\tV305\t\n"},
      {{"info", "GetHqIp", U8(u8"门店一")}, "\n"},
      {{"info", "UpHqIp", U8(u8"门店一")}, "127.0.0.1\n"},
      {{"info", "GetHqIp", U8(u8"门店一")}, "127.0.0.1\n"},
  };
  for (const auto& c : cases) {
    const TRun run = Rmo(c.Args);
    EXPECT_EQ(run.Code, 0) << c.Args.back() << "\n" << run.Err;
    EXPECT_EQ(run.Out, c.Answer) << c.Args.back();
  }
}

TEST_F(RmoTest, LoginRules) {
  Serve({"--login-user", "Admin", "--login-password", "Secret1"});
  const struct {
    std::vector<std::string> Args;
    std::vector<std::string> Environment;
    int Code;
    // The cases run in order against one server. The ADMIN case creates table t and the next case
    // queries it. The user name matches regardless of case, while "secret1" is refused, so the
    // password comparison is case-sensitive. An information request needs no login.
    std::string Output;  // stdout when it succeeds, a part of stderr otherwise
  } cases[] = {
      {{"exec", "create table t(a int)"}, {}, 3, U8(u8"rmo: login failed: 错误,无效的用户登陆信息!")},
      {{"batch", "-"}, {}, 3, U8(u8"rmo: login failed: 错误,无效的用户登陆信息!")},
      {{"--user", "Admin", "--password", "secret1", "ping"}, {}, 3, "refused the login of user Admin"},
      {{"--user", "Nobody", "--password", "Secret1", "ping"}, {}, 3, "refused the login of user Nobody"},
      {{"--user", "Admin", "ping"}, {}, 3, "refused the login of user Admin"},
      {{"--user", "ADMIN", "--password", "Secret1", "exec", "create table t(a int)"}, {}, 0, ""},
      {{"--user", "admin", "query", "select a from t"}, {"RMO_PASSWORD=Secret1"}, 0, "a\n-\n(0 rows)\n"},
      {{"--user", "admin", "--password", "Secret1", "ping"}, {}, 0, "greeting accepted by 127.0.0.1:"},
      {{"info", "SysType"}, {}, 0, "DINE\n"},
  };
  for (const auto& c : cases) {
    const TRun run = Rmo(c.Args, "", c.Environment);
    // The last argument labels the case, which is the command word or the SQL.
    const std::string label = c.Args[c.Args.size() - 1];
    if (c.Code != 0) {
      ExpectOneLineError(run, c.Code, c.Output, label);
    } else {
      EXPECT_EQ(run.Code, 0) << label << "\n" << run.Err;
      // Only the start of stdout is compared; an empty Output matches any stdout.
      EXPECT_EQ(run.Out.rfind(c.Output, 0), 0u) << label << "\n" << run.Out;
    }
  }
}

#ifndef _WIN32
// The password from a file only its owner may read, so that it is on no
// command line; a file others may read is refused before anything is sent.
TEST_F(RmoTest, PasswordFileServesWhenOnlyItsOwnerMayReadIt) {
  Serve({"--login-user", "Admin", "--login-password", "Secret1"});
  const fs::path file = Dir.Path() / "rmo.password";
  {
    // The scope closes the stream, so the password is written out before the permissions change
    // and before rmo reads it.
    std::ofstream(file) << "Secret1\n";
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::string> login = {"--user", "Admin", "ping"};
  TRun run = Rmo(login, "", {"RMO_PASSWORD_FILE=" + file.string()});
  EXPECT_EQ(run.Code, 0) << run.Err;
  // Adds read permission for group and others, which must make rmo refuse the file with exit 2.
  fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  run = Rmo(login, "", {"RMO_PASSWORD_FILE=" + file.string()});
  ExpectOneLineError(run, 2, "may be read by other accounts", "a file others may read");
  run = Rmo(login, "", {"RMO_PASSWORD_FILE=" + (Dir.Path() / "missing").string()});
  ExpectOneLineError(run, 2, "cannot read RMO_PASSWORD_FILE", "a missing file");
  const fs::path pipe = Dir.Path() / "rmo.pipe";
  // The pipe is created with owner-only permissions, so the refusal must come from its not being a
  // regular file and not from who may read it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  run = Rmo(login, "", {"RMO_PASSWORD_FILE=" + pipe.string()});
  ExpectOneLineError(run, 2, "is no regular file", "a named pipe");
}
#endif

// The programs say their version, the build's, and do nothing else.
TEST_F(RmoTest, ProgramsSayTheirVersion) {
  const struct {
    const char* program;
    const char* name;
  } programs[] = {{RMO_PROGRAM, "rmo"}, {HUBSVC_PROGRAM, "hubsvc"}};
  for (const auto& p : programs) {
    for (const char* option : {"--version", "-V"}) {
      // Each program runs in its own folder. The expected text uses kProgramVersion, so the check
      // follows the build's version.
      const TRun run = RunProgram({p.program, option}, Dir.Path() / ("version" + std::to_string(++Runs)), "", {});
      EXPECT_EQ(run.Code, 0) << p.name << " " << option;
      EXPECT_EQ(run.Out, std::string(p.name) + " " + kProgramVersion + "\n") << option;
      EXPECT_EQ(run.Err, "") << p.name << " " << option;
    }
  }
}

TEST_F(RmoTest, UsageErrorsSendNothing) {
  // Nobody listens there: a connection attempt would exit 3, not 2.
  const uint16_t port = FreeLoopbackPort();
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{}, "no command given"},
      {{"frob"}, "unknown command frob"},
      {{"exec"}, "usage: rmo exec SQL"},
      {{"--bogus", "ping"}, "--bogus is not an option"},
      {{"ping", "--host"}, "--host needs a value"},
      {{"--port", "0", "ping"}, "--port must be a number from 1 to 65535"},
      {{"--timeout", "soon", "ping"}, "--timeout must be a number"},
      {{"query", "select 1", "--format", "xml"}, "--format must be table, csv or json"},
      {{"exec", "select 1", "--format", "csv"}, "--format belongs to rmo query"},
      {{"--closing", "exec", "select 1"}, "--closing belongs to rmo info"},
      {{"--password", "x", "ping"}, "--password needs --user"},
      {{"batch", "/nonexistent/file.sql"}, "cannot read /nonexistent/file.sql"},
#ifndef _WIN32
      // Windows refuses to open a folder as "Permission denied".
      {{"batch", "/"}, "cannot read /: Is a directory"},
#endif
      {{"batch", "/dev/null", "--encoding", "latin1"}, "--encoding must be utf-8 or gbk"},
      {{"put-blob", "update b set img = :img", "/nonexistent/blob"}, "cannot read /nonexistent/blob"},
      {{"exec", U8(u8"insert into t values('😀')")}, "the statement holds characters that GBK cannot encode"},
#ifndef _WIN32
      // A Windows command line is UTF-16: bytes that are no UTF-8 cannot
      // reach the program as they are.
      {{"exec", "insert into t values('\xB9\xFA')"}, "the statement is not UTF-8 text"},
#endif
      {{"--tls", "ping"}, "TLS needs --ca FILE"},
      {{"--ca", "/nonexistent/ca.pem", "ping"}, "--ca needs --tls"},
      {{"--server-name", "hq", "ping"}, "--server-name needs --tls"},
      {{"--tls", "--ca", "/nonexistent/ca.pem", "ping"}, "TLS CA /nonexistent/ca.pem: "},
      {{"--tls", "--ca", "/dev/null", "--cert", "/dev/null", "ping"}, "--cert and --key go together"},
      {{"--to", "127.0.0.1:5483", "ping"}, "--to belongs to rmo relay"},
  };
  for (const auto& c : cases) {
    // Every case must exit 2. Since nobody listens on the port, an exit 3 would show that rmo
    // tried to connect. An empty argument list is labelled "(none)".
    ExpectOneLineError(RmoAt(port, c.Args), 2, "rmo: " + c.Message, c.Args.empty() ? "(none)" : c.Args[0]);
  }
  const TRun help = RmoAt(port, {"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_EQ(help.Out.rfind("usage: rmo [options] COMMAND", 0), 0u);
}

TEST_F(RmoTest, ConnectionFailuresExitThree) {
  ExpectOneLineError(RmoAt(FreeLoopbackPort(), {"ping"}), 3, "rmo: cannot connect to 127.0.0.1:", "unreachable");
  // The host name cannot be resolved, so the port given is never used.
  ExpectOneLineError(RmoAt(5482, {"--host", "nosuch.invalid", "ping"}), 3, "host name not found", "unknown host");
  // A host that drops the connection request: given up after --timeout,
  // not after the system's retries.
  {
    TSilentListener silent;
    const auto start = std::chrono::steady_clock::now();
    ExpectOneLineError(RmoAt(silent.Port(), {"--timeout", "2", "info", "SysType"}), 3,
                       "rmo: cannot connect to 127.0.0.1:" + std::to_string(silent.Port()) + ": Connection timed out",
                       "silent host");
    // With --timeout 2 the run must end well under 6 s, which shows the limit and not the system's
    // connect retries ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  }

  std::string packedJunk = "not an ADTG image";
  // The junk is packed so its framing is well formed; only its content is no ADTG image, which
  // must be reported as a damaged result set.
  PackStream(packedJunk);
  const std::string greeted = PutInteger(protocol::kAccepted);
  const struct {
    std::string Reply;
    bool Close;
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {PutInteger(protocol::kRefused), true, {"ping"}, "refused the greeting"},
      {PutInteger(7), true, {"ping"}, "is not a remote data service: it answered the greeting with 7"},
      {"", true, {"ping"}, "lost while waiting for the reply: the server closed the connection"},
      {greeted + PutInteger(4711), false, {"exec", "select 1"}, "answered 4711 to the statement"},
      {greeted + PutInteger(protocol::kSuccess) + PutInteger(12) + "12345678junk", true, {"query", "select 1"},
       "damaged result set"},
      {greeted + PutInteger(protocol::kSuccess) + PutInteger(static_cast<int32_t>(packedJunk.size())) + packedJunk, true,
       {"query", "select 1"}, "damaged result set"},
      {greeted + PutInteger(protocol::kSuccess) + PutInteger(1000) + "only ten..", true, {"query", "select 1"},
       "the server closed the connection"},
      {greeted + PutInteger(protocol::kProgress) + PutInteger(-5), false, {"batch", "-"},
       "sent a negative length (-5) for a text"},
      {greeted + PutInteger(protocol::kSuccess) + PutInteger(-5), true, {"query", "select 1"},
       "sent a negative length (-5) for the result set"},
      {greeted + PutInteger(-5), true, {"get-blob", "select img from b", "-"}, "sent a negative length (-5) for the blob"},
      {greeted + PutInteger(-7), true, {"info", "SysType"},
       "sent a negative length (-7) for the answer to the server-information request"},
      {greeted, false, {"--timeout", "1", "exec", "select 1"}, "no answer within 1 s"},
      {greeted + PutInteger(protocol::kFailure) + PutInteger(2) + "OK" + PutInteger(protocol::kSuccess), false, {"--user", "u", "--password", "p", "ping"},
       "rmo: server error: OK"},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer(c.Reply, c.Close);
    const TRun run = RmoAt(peer.Port, c.Args);
    // The exit code follows the message: text starting "rmo: server" expects 1, and any other
    // expects 3.
    ExpectOneLineError(run, c.Message.rfind("rmo: server", 0) == 0 ? 1 : 3, c.Message, c.Message);
  }
}
