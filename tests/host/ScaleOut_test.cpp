// Two built hubsvc serving one PostgreSQL database through ODBC, as an HQ
// that outgrew one machine runs them, alone and behind HAProxy with the
// configuration of docs/scale-out.md. The database is a server of this
// program's own (the test script's port + 3), so that it can be stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adtg/AdtgReader.h"
#include "db/DbHelpers.h"
#include "db/TDbConnection.h"
#include "net/ProtocolCodes.h"
#include "net/StreamPacking.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TProgramRun.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TServedHq.h"
#include "tests/common/TTempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char kBranchUser[] = "branch";
const char kBranchPassword[] = "branch-pw";
const char kHttpToken[] = "balancer-token";

// The test's own PostgreSQL server, and psql on it as the suite's role.
class TDatabaseServer {
 public:
  bool Available() const { return !Port.empty(); }
  void Init() {
    const char* port = std::getenv("HUBSVC_TEST_PG_PORT");
    const char* dir = std::getenv("HUBSVC_TEST_PG_DIR");
    if (!port || !dir) return;
    Port = std::to_string(std::stoi(port) + 3);
    Dir = std::string(dir) + "-scaleout";
  }
  void Run(const char* action) {
    const std::string command =
        std::string(HUBSVC_SOURCE_DIR) + "/scripts/postgres.sh " + action + " " + Dir + " " + Port;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Runs the statements in DINE; their output, unaligned.
  std::string Sql(const std::string& statements, const fs::path& base) {
    const TProgramRun run = RunProgram({"/usr/bin/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                                        "127.0.0.1", "-p", Port, "-U", "eComm", "-d", "DINE", "-c", statements},
                                       base, "", {"PGPASSWORD=hubsvc-test", "PGCLIENTENCODING=UTF8"});
    EXPECT_EQ(run.Code, 0) << statements << "\n" << run.Err;
    return run.Out;
  }

  std::string Port;
  std::string Dir;
};

TDatabaseServer Database;

// A logged-in branch connection to port (an instance or the balancer).
std::unique_ptr<TProtocolPeer> Branch(uint16_t port) {
  auto peer = std::make_unique<TProtocolPeer>(port);
  EXPECT_EQ(peer->Greet(), protocol::kAccepted);
  EXPECT_EQ(peer->Login(kBranchUser, kBranchPassword), protocol::kAccepted);
  return peer;
}

// Command 2's rows as "a|b;c|d;" (NULL as "null"), or the error text.
std::string Rows(TProtocolPeer& peer, const std::string& sql) {
  peer.SendInteger(protocol::kCmdOpenSql);
  peer.SendText(sql);
  if (peer.ReceiveInteger() != protocol::kSuccess) return "error: " + peer.ReceiveText();
  std::string stream = peer.ReceiveStream();
  UnpackStream(stream);
  std::string rows;
  for (const TAdtgRow& row : ReadAdtg(stream).Rows) {
    for (size_t i = 0; i < row.Values.size(); ++i) rows += (i ? "|" : "") + row.Values[i].value_or("null");
    rows += ";";
  }
  return rows;
}

class ScaleOutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Database.Init();
    if (!Database.Available()) return;
    Database.Run("start");
  }
  static void TearDownTestSuite() {
    if (Database.Available()) Database.Run("stop");
  }

  void SetUp() override {
    if (!Database.Available()) GTEST_SKIP() << "no PostgreSQL server for this run";
    Database.Sql(
        "drop table if exists tbl_posInfo, ts_SqlLog, so_goods, so_blob, tbl_payFlow, tbl_jxsInfo, tbl_crmUser;"
        "create table tbl_posInfo(name varchar(50), value varchar(200));"
        "insert into tbl_posInfo values('SysType','HQ');"
        "create table ts_SqlLog(tranData text, warehouseID varchar(20));"
        "create table so_goods(code varchar(10) primary key, qty int);",
        Folder.Path() / "setup");
  }

  // An instance of kind kind on the database, with its HTTP side on.
  std::unique_ptr<TServedHq> Instance(const std::string& name, const std::string& kind = "ZIRuvuvo") {
    const fs::path folder = Folder.Path() / name;
    fs::create_directories(folder);
    const uint16_t http = FreeLoopbackPort();
    auto instance = std::make_unique<TServedHq>(
        HUBSVC_PROGRAM, folder,
        std::vector<std::string>{"--db-type", "MsSql", "--db-server", "127.0.0.1", "--db-port", Database.Port,
                                 "--db-name", "DINE", "--db-user", "eComm", "--db-password", "hubsvc-test", "--kind",
                                 kind, "--login-user", kBranchUser, "--login-password", kBranchPassword, "--http",
                                 "127.0.0.1:" + std::to_string(http), "--http-token", kHttpToken},
        false, std::vector<std::string>{"HUBSVC_ODBC_DRIVER=PostgreSQL ANSI"});
    HttpPorts[instance.get()] = http;
    EXPECT_TRUE(instance->WaitUntilReady()) << instance->Log();
    return instance;
  }

  TTempDir Folder;
  std::map<const TServedHq*, uint16_t> HttpPorts;
};

}  // namespace

TEST_F(ScaleOutTest, WhatOneInstanceWritesTheOtherReads) {
  auto first = Instance("hq1");
  auto second = Instance("hq2");
  auto one = Branch(first->Port);
  auto two = Branch(second->Port);

  // A batch committed through one instance is there through the other; one
  // that failed through the other left nothing anywhere.
  EXPECT_EQ(one->Batch("insert into so_goods values('A1',1)\ninsert into so_goods values('A2',2)\n"),
            (std::vector<std::string>{"↑1/2", "处理完成!", "OK"}));
  EXPECT_EQ(Rows(*two, "select code, qty from so_goods order by code"), "A1|1;A2|2;");
  const auto failed = two->Batch("insert into so_goods values('B1',1)\ninsert into so_goods values('A1',9)\n");
  EXPECT_EQ(failed.back().rfind("数据包异常数据包执行失败(", 0), 0u) << failed.back();
  EXPECT_EQ(Rows(*one, "select code, qty from so_goods order by code"), "A1|1;A2|2;");
  EXPECT_EQ(two->Exec("update so_goods set qty = qty + 10 where code = 'A2'"), "OK");
  EXPECT_EQ(Rows(*one, "select qty from so_goods where code = 'A2'"), "12;");

  // A blob saved through one is read whole through the other.
  ASSERT_EQ(one->Exec("create table so_blob(name varchar(20) primary key, content bytea)"), "OK");
  std::string blob;
  for (int i = 0; i < 200000; ++i) blob += static_cast<char>(i * 7 + i / 251);
  one->SendInteger(protocol::kCmdSaveBlob);
  one->SendText("insert into so_blob(name, content) values('menu', :content)");
  one->SendInteger(static_cast<int32_t>(blob.size()));
  one->Send(blob);
  // A saved blob is not answered: the next request's answer says it is done.
  ASSERT_EQ(Rows(*one, "select count(*) from so_blob"), "1;");
  two->SendInteger(protocol::kCmdReadBlob);
  two->SendText("select content from so_blob where name = 'menu'");
  EXPECT_TRUE(two->ReceiveStream() == blob);
  EXPECT_EQ(two->ReceiveInteger(), protocol::kSuccess);

  // Both keep the one SQL log: statements and batch lines through either
  // instance, each once.
  EXPECT_EQ(Rows(*one, "select tranData from ts_SqlLog order by tranData"),
            "create table so_blob(name varchar(20) primary key, content bytea);"
            "insert into so_goods values('A1',1);insert into so_goods values('A2',2);"
            "update so_goods set qty = qty + 10 where code = 'A2';");
  EXPECT_EQ(Rows(*one, "select count(*) from ts_SqlLog"), Rows(*two, "select count(*) from ts_SqlLog"));
}
