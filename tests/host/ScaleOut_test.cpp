// Two built hubsvc serving one PostgreSQL database through ODBC, as an HQ
// that outgrew one machine runs them, alone and behind HAProxy with the
// configuration of docs/scale-out.md. The database is a server of this
// program's own (the test script's port + 3), so that it can be stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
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
#include "db/TDbQuery.h"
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

// HAProxy in the foreground with the configuration of docs/scale-out.md
// moved onto loopback, in front of two instances; its stats socket tells
// what it thinks of them.
class TBalancer {
 public:
  TBalancer(const fs::path& folder, uint16_t hq1, uint16_t hq1Http, uint16_t hq2, uint16_t hq2Http)
      : Port(FreeLoopbackPort()), Socket(folder / "haproxy.sock") {
    const fs::path global = folder / "global.cfg";
    std::ofstream(global) << "global\n    log stdout format raw local0\n    stats socket " << Socket.string()
                          << " level admin\n";
    const fs::path config = folder / "scale-out.cfg";
    const TProgramRun made = RunProgram({std::string(HUBSVC_SOURCE_DIR) + "/scripts/scale-out-haproxy.sh",
                                         std::to_string(Port), std::to_string(hq1), std::to_string(hq1Http),
                                         std::to_string(hq2), std::to_string(hq2Http), kHttpToken},
                                        folder / "config");
    EXPECT_EQ(made.Code, 0) << made.Err;
    std::ofstream(config) << made.Out;
    Pid = Spawn({"/usr/sbin/haproxy", "-db", "-f", global.string(), "-f", config.string()}, "/dev/null",
                folder / "haproxy.out", folder / "haproxy.err");
  }
  ~TBalancer() {
    kill(Pid, SIGTERM);
    int status = 0;
    waitpid(Pid, &status, 0);
  }
  TBalancer(const TBalancer&) = delete;
  TBalancer& operator=(const TBalancer&) = delete;

  // The server's status in the backend as HAProxy reports it ("UP",
  // "DOWN", ...; empty when it cannot be asked yet).
  std::string Status(const std::string& backend, const std::string& server) const {
    const int handle = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    Socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    std::string answer;
    if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "show stat\n";
      if (write(handle, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t got; (got = read(handle, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(got));
      }
    }
    close(handle);
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line);
      for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
      // pxname, svname, ... status is the 18th field.
      if (fields.size() > 17 && fields[0] == backend && fields[1] == server) return fields[17];
    }
    return {};
  }
  // Waits up to 20 s for the status; whether it came.
  bool WaitStatus(const std::string& backend, const std::string& server, const std::string& status) const {
    for (int i = 0; i < 200; ++i) {
      if (Status(backend, server) == status) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  const uint16_t Port;

 private:
  const fs::path Socket;
  pid_t Pid = -1;
};

class ScaleOutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Database.Init(); }
  static void TearDownTestSuite() {
    if (Database.Available()) Database.Run("stop");
  }

  void SetUp() override {
    if (!Database.Available()) GTEST_SKIP() << "no PostgreSQL server for this run";
    // Started here, not once: a test stops it.
    Database.Run("start");
    Database.Sql(
        "drop table if exists tbl_posInfo, ts_SqlLog, tb_myDns, so_goods, so_blob, tbl_payFlow, tbl_jxsInfo,"
        " tbl_crmUser;"
        "create table tbl_posInfo(name varchar(50), value varchar(200));"
        "insert into tbl_posInfo values('SysType','HQ');"
        "create table ts_SqlLog(tranData text, warehouseID varchar(20));"
        "create table tb_myDns(UserName varchar(10) primary key, IpAddr varchar(50));"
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

TEST_F(ScaleOutTest, WhatEachInstanceKeepsForItself) {
  auto first = Instance("hq1");
  auto second = Instance("hq2");
  auto one = Branch(first->Port);
  auto two = Branch(second->Port);

  // Each instance answers "SysVersion" in turn for its own clients.
  EXPECT_EQ(one->ServerInfo("SysVersion"), "V301");
  EXPECT_EQ(two->ServerInfo("SysVersion"), "V301");
  EXPECT_EQ(one->ServerInfo("SysVersion"), "V305");

  // A registration through one instance is in the shared table, but only
  // that instance answers lookups with it: the other answers from its own
  // cache, loaded at its start.
  EXPECT_EQ(one->ServerInfo("UpHqIp\tshop1"), "127.0.0.1");
  EXPECT_EQ(Rows(*two, "select UserName, IpAddr from tb_myDns"), "shop1|127.0.0.1;");
  EXPECT_EQ(one->ServerInfo("GetHqIp\tshop1"), "127.0.0.1");
  EXPECT_EQ(two->ServerInfo("GetHqIp\tshop1"), "");
}

namespace {

// How many branch connections the instance has logged.
size_t Connections(const TServedHq& instance) {
  const std::string log = instance.Log();
  const std::string line = reinterpret_cast<const char*>(u8"建立连接");
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

}  // namespace

TEST_F(ScaleOutTest, BehindTheBalancerBranchesOutliveAnInstanceAndTheDatabase) {
  auto first = Instance("hq1");
  auto second = Instance("hq2");
  const fs::path folder = Folder.Path() / "balancer";
  fs::create_directories(folder);
  TBalancer balancer(folder, first->Port, HttpPorts[first.get()], second->Port, HttpPorts[second.get()]);
  ASSERT_TRUE(balancer.WaitStatus("hubsvc", "hq1", "UP")) << ReadFile(folder / "haproxy.err");
  ASSERT_TRUE(balancer.WaitStatus("hubsvc", "hq2", "UP"));

  // Branches that stay connected are spread over both instances.
  const size_t firstBefore = Connections(*first);
  const size_t secondBefore = Connections(*second);
  std::vector<std::unique_ptr<TProtocolPeer>> branches;
  for (int i = 0; i < 4; ++i) {
    branches.push_back(Branch(balancer.Port));
    EXPECT_EQ(branches.back()->Exec("insert into so_goods values('S" + std::to_string(i) + "', 1)"), "OK");
  }
  EXPECT_EQ(Connections(*first) - firstBefore, 2u);
  EXPECT_EQ(Connections(*second) - secondBefore, 2u);

  // One instance is killed: its branches lose their connection, branches
  // that connect again are served by the other at once, and the balancer
  // marks it down.
  second->Kill();
  for (int i = 0; i < 6; ++i) {
    auto branch = Branch(balancer.Port);
    EXPECT_EQ(Rows(*branch, "select count(*) from so_goods"), "4;");
  }
  EXPECT_TRUE(balancer.WaitStatus("hubsvc", "hq2", "DOWN"));

  // The database goes away: the instance left still takes branches and
  // answers them with its error reply, also once the balancer saw its
  // health check fail...
  Database.Run("stop");
  const std::string lost = "执行SQL异常连接数据库失败,本地连接丢失!";
  auto during = Branch(balancer.Port);
  EXPECT_EQ(during->Exec("update so_goods set qty = 2"), lost);
  EXPECT_TRUE(balancer.WaitStatus("hubsvc", "hq1", "DOWN"));
  auto late = Branch(balancer.Port);
  EXPECT_EQ(late->Exec("update so_goods set qty = 2"), lost);

  // ...and serves them again when it is back, nothing restarted.
  Database.Run("start");
  std::string reply;
  for (int i = 0; i < 100 && (reply = late->Exec("update so_goods set qty = 3")) != "OK"; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(reply, "OK");
  EXPECT_EQ(Rows(*during, "select distinct qty from so_goods"), "3;");
  EXPECT_TRUE(balancer.WaitStatus("hubsvc", "hq1", "UP"));
  EXPECT_EQ(Rows(*Branch(balancer.Port), "select count(*) from so_goods"), "4;");
}

namespace {

// A CRM file (the embedded engine's Access file) with two dealers and one
// CRM user.
std::string MakeCrmFile(const fs::path& folder) {
  const std::string file = (folder / "crm.mdb").string();
  EXPECT_TRUE(CreateAccessDb(file, ""));
  TDbConnection crm;
  crm.ConnectionString = BuildJetConnStr(file, "", true);
  crm.Execute(
      "create table tbl_jxsInfo(userId varchar(20), userName varchar(40), userIcat int, userXCat varchar(10),"
      " userYCat varchar(10));"
      "insert into tbl_jxsInfo values('D001','张三饭店',1,'X1','Y1'),('D002','Bob',1,'X2','Y2');"
      "create table tbl_jxsBuy(UserID varchar(20), AccDate varchar(7), CreateDate varchar(10), DineCnt varchar(20),"
      " MartCnt varchar(20), DineAmt varchar(20), MartAmt varchar(20));"
      "create table fk_admin(fk_admin_loginName varchar(20), fk_admin_name varchar(20), fk_admin_Type varchar(5),"
      " UserTel varchar(20), UserQQ varchar(20));"
      "insert into fk_admin values('admin','管理员','1','123','456');");
  return file;
}

std::string CrmRows(const std::string& file, const std::string& sql) {
  TDbConnection crm;
  crm.ConnectionString = BuildJetConnStr(file, "", true);
  TDbQuery query;
  query.Connection = &crm;
  query.SQL = sql;
  query.Open();
  std::string rows;
  for (query.First(); !query.Eof(); query.Next()) {
    for (size_t i = 0; i < query.ResultSet().Columns.size(); ++i) {
      rows += (i ? "|" : "") + query.FieldByName(query.ResultSet().Columns[i].Name);
    }
    rows += ";";
  }
  return rows;
}

// Command 885: "OK" or the error text.
std::string TransferDealers(TProtocolPeer& peer, const std::string& crmFile) {
  peer.SendInteger(protocol::kCmdDealerTransfer);
  peer.SendText(crmFile);
  return peer.ReceiveInteger(20000) == protocol::kSuccess ? "OK" : peer.ReceiveText();
}

}  // namespace

TEST_F(ScaleOutTest, TheDealerTransferRunsThroughEitherInstance) {
  // This month's sales of a dealer the HQ lists.
  const std::string month = Database.Sql(
      "create table tbl_payFlow(OperDate timestamp, CustID varchar(20), productno varchar(4), unitQty int,"
      " sheetAmt decimal(12,2));"
      "insert into tbl_payFlow values(date_trunc('month', now()) + interval '1 day','D001','DINE',1,10.5),"
      "(date_trunc('month', now()) + interval '2 days','D001','MART',2,20);"
      "create table tbl_jxsInfo(userID varchar(20), CreateDate timestamp, UserXCat varchar(10), userYCat varchar(10));"
      "insert into tbl_jxsInfo values('D001','2015-06-01 09:30:00','','');"
      "create table tbl_crmUser(userID varchar(20), userName varchar(20), userType varchar(5), remark varchar(20),"
      " UserTel varchar(20), UserQQ varchar(20));"
      "select to_char(now(), 'YYYY-MM')",
      Folder.Path() / "dealers");
  const std::string crmFile = MakeCrmFile(Folder.Path());
  auto first = Instance("hq1");
  auto second = Instance("hq2");
  auto one = Branch(first->Port);
  auto two = Branch(second->Port);

  EXPECT_EQ(TransferDealers(*one, crmFile), "OK");
  EXPECT_EQ(CrmRows(crmFile, "select UserID, AccDate, CreateDate, DineCnt, MartCnt, DineAmt, MartAmt from tbl_jxsBuy"),
            "D001|" + month.substr(0, 7) + "|2015-06-01|1|2|10.50|20.00;");
  EXPECT_EQ(CrmRows(crmFile, "select userId, userIcat from tbl_jxsInfo order by userId"), "D001|4;D002|1;");

  // The next transfer, through the other instance, starts from what the
  // first left and brings a new CRM user over.
  TDbConnection crm;
  crm.ConnectionString = BuildJetConnStr(crmFile, "", true);
  crm.Execute("insert into fk_admin values('clerk','店员','2','','')");
  crm.Close();
  EXPECT_EQ(TransferDealers(*two, crmFile), "OK");
  EXPECT_EQ(Rows(*one, "select c.userID, c.userName, c.remark, j.UserXCat from tbl_crmUser c, tbl_jxsInfo j order by c.userID"),
            "admin|管理员|CRM导入|X1;clerk|店员|CRM导入|X1;");
  EXPECT_EQ(CrmRows(crmFile, "select count(*) from tbl_jxsBuy"), "1;");
}
