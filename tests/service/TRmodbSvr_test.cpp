#include "service/TRmodbSvr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "net/IntegerFrame.h"
#include "net/ProtocolCodes.h"
#include "net/ProtocolFrames.h"
#include "net/StreamPacking.h"
#include "net/XorHex.h"
#include "adtg/AdtgReader.h"
#include "db/TSessionPool.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"
#include "EmbeddedServiceInfo.h"

namespace {

const char kBatchCancelled[] = "数据包异常数据包执行失败(批量数据取消,客户端异常断开!)";
// A statement that keeps the engine busy for a few milliseconds.
const char kSlowStatement[] =
    "select count(*) from (with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) "
    "select x from c)";
constexpr int kSmallReceiveBuffer = 4096;

// The remote data service on a loopback port over an embedded database,
// with its activity log, and clients that speak the frames by hand.
class ServiceTest : public ::testing::Test {
 protected:
  void Start(const std::string& loginUser = "", const std::string& kind = "Hubsvc",
             int socketTimeoutMs = TStreamSock::kTimeoutMs) {
    Server = std::make_unique<TRmodbSvr>(0, &Log, false);
    Server->Core().SocketTimeoutMs = socketTimeoutMs;
    Server->Core().Start();
    ASSERT_TRUE(Server->WaitUntilListening());
    TSvrInfo& info = Server->SvrInfo;
    info = EmbeddedServiceInfo(DatabaseFile(), kind);
    info.LoginUser = loginUser;
    info.LoginPassword = "Secret";
    ASSERT_EQ(Server->StartService(), "OK");
  }
  void TearDown() override {
    Server.reset();
    TSessionPool::Instance().Clear();
  }

  std::unique_ptr<TProtocolPeer> Client() {
    auto client = std::make_unique<TProtocolPeer>(Server->ListeningPort());
    EXPECT_EQ(client->Greet(), 1001);
    return client;
  }

  // Stores size bytes of a pattern as the file named name in tb_myFile
  // through client (command 888, which answers nothing), and answers them
  // once stored.
  static std::string SaveBlob(TProtocolPeer& client, const std::string& name, size_t size) {
    std::string blob(size, '\0');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 13 + i / 4096);
    client.SendInteger(protocol::kCmdSaveBlob);
    client.SendText("insert into tb_myFile(flName, flContent) values('" + name + "', :flContent)");
    client.SendInteger(static_cast<int32_t>(blob.size()));
    client.Send(blob);
    EXPECT_EQ(client.Exec("select 1"), "OK");
    return blob;
  }

  bool Logged(const std::string& text) {
    for (const auto& entry : Log.LogViewSnapshot()) {
      if (entry.Text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Waits until the activity log holds text (the server logs on its own
  // threads).
  bool WaitLogged(const std::string& text, int timeoutMs = 2000) {
    for (int i = 0; i < timeoutMs / 10 && !Logged(text); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Logged(text);
  }

  std::string DatabaseFile() const { return (Folder.Path() / "hq.mdb").string(); }

  // The one value of a query's one row, asked by client.
  static std::optional<std::string> Value(TProtocolPeer& client, const std::string& query) {
    client.SendInteger(protocol::kCmdOpenSql);
    client.SendText(query);
    if (client.ReceiveInteger() != protocol::kSuccess) return client.ReceiveText();
    std::string stream = client.ReceiveStream();
    UnpackStream(stream);
    return ReadAdtg(stream).Rows.at(0).Values.at(0);
  }

  TTempDir Folder;
  TIOer Log{true, "", true};
  std::unique_ptr<TRmodbSvr> Server;
};

std::string Lines(int count, const std::string& statement) {
  std::string text;
  for (int i = 0; i < count; ++i) text += statement + "\r\n";
  return text;
}

}  // namespace

TEST(BatchLines, SplitAtEveryKindOfLineBreak) {
  struct {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\r\n\nc", {"a", "b", "", "c"}},
      {"\n", {""}},
      {"a\n\n", {"a", ""}},
  };
  for (const auto& c : cases) {
    const TBatchLines lines(c.text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines) << c.text;
    EXPECT_EQ(lines.size(), c.lines.size()) << c.text;
  }
}

TEST_F(ServiceTest, GreetingAcceptedOrRefused) {
  Start();
  EXPECT_TRUE(WaitLogged("远程服务成功启动,端口:0"));
  EXPECT_TRUE(Logged("数据服务启动成功,系统类型【餐饮服务】"));
  {
    auto accepted = Client();
    EXPECT_EQ(accepted->Exec("create table t(a int)"), "OK");
  }
  struct {
    int32_t first;
    int32_t second;
  } refused[] = {{2, 8290}, {1, 8291}};
  for (const auto& c : refused) {
    TProtocolPeer client(Server->ListeningPort());
    client.SendInteger(c.first);
    client.SendInteger(c.second);
    EXPECT_EQ(client.ReceiveInteger(), protocol::kRefused);
    EXPECT_EQ(client.Receive(1, 2000), "");  // then disconnected
  }
  EXPECT_TRUE(WaitLogged(")断开连接"));
  for (int i = 0; i < 200 && Log.StatusValue("ConCount") != "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Log.StatusValue("ConCount"), "0");
}

TEST_F(ServiceTest, LoginRules) {
  Start("HqUser");
  auto client = Client();
  // Not logged in: refused, and the statement's frame is read as the next
  // command: its length 4 is the login check (refused again), its bytes an
  // unknown code.
  client->SendInteger(protocol::kCmdExecSql);
  client->SendText("abcd");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
    EXPECT_EQ(client->ReceiveText(), "错误,无效的用户登陆信息!");
  }
  EXPECT_EQ(client->Login("hquser", "secret"), 1002);  // the password's case counts
  EXPECT_EQ(client->Login("hquser", "Secret"), 1001);  // the user's does not
  EXPECT_EQ(client->Exec("create table t(a int)"), "OK");

  // Credentials without a TAB: a conversion error, and the login stays.
  client->SendInteger(protocol::kCmdLogin);
  client->SendText(XorHexEncode("HqUser", kXorHexKey));
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText().rfind("过程出错:", 0), 0u);
  EXPECT_EQ(client->Exec("insert into t values(1)"), "OK");
  EXPECT_TRUE(WaitLogged("登录出错,用户无效"));
}

TEST_F(ServiceTest, WithoutLoginUserEveryCommandPasses) {
  Start();
  auto client = Client();
  EXPECT_EQ(client->Exec("create table t(a int)"), "OK");
  client->SendInteger(protocol::kCmdLoginCheck);  // login check: nothing comes back
  client->SendInteger(5);  // ignored codes
  client->SendInteger(9);
  EXPECT_EQ(client->Exec("insert into t values(1)"), "OK");
}

TEST_F(ServiceTest, QueriesAndErrors) {
  Start();
  auto client = Client();
  EXPECT_EQ(client->Exec("create table tbl_goods(code varchar(10) primary key, name varchar(20))"), "OK");
  EXPECT_EQ(client->Exec("insert into tbl_goods values('P1','米饭')"), "OK");
  const std::string failure = client->Exec("insert into nowhere values(1)");
  EXPECT_EQ(failure.rfind("执行SQL异常执行SQL出错(", 0), 0u) << failure;
  EXPECT_NE(failure.find(")insert into nowhere values(1)"), std::string::npos);

  for (const char* sql : {"select code, name from tbl_goods", "select code from tbl_goods where 1=0"}) {
    client->SendInteger(protocol::kCmdOpenSql);
    client->SendText(sql);
    ASSERT_EQ(client->ReceiveInteger(), protocol::kSuccess);
    std::string stream = client->ReceiveStream();
    UnpackStream(stream);
    TAdtgImage image = ReadAdtg(stream);
    if (std::string(sql).find("1=0") != std::string::npos) {
      EXPECT_TRUE(image.Rows.empty());
    } else {
      ASSERT_EQ(image.Rows.size(), 1u);
      EXPECT_EQ(image.Rows[0].Values[1], std::optional<std::string>("米饭"));
    }
  }
  client->SendInteger(protocol::kCmdOpenSql);
  client->SendText("update tbl_goods set name='x'");
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText().rfind("查询异常打开数据失败(", 0), 0u);

  // A value the result set's format refuses: the client hears the designed
  // reply, the error log says which column and row.
  EXPECT_EQ(client->Exec("create table tbl_price(code varchar(10), price money)"), "OK");
  EXPECT_EQ(client->Exec("insert into tbl_price values('P1', 2.5), ('P2', 'not a price')"), "OK");
  client->SendInteger(protocol::kCmdOpenSql);
  client->SendText("select code, price from tbl_price");
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText(), "查询异常写入流数据失败!");
  EXPECT_TRUE(WaitLogged("column price (money), row 2"));
}

TEST_F(ServiceTest, BlobSavedSilentlyAndReadBack) {
  Start();
  auto client = Client();
  // tb_myFile is made with the Access database's registry tables.
  std::string blob;
  for (int i = 0; i < 200000; ++i) blob += static_cast<char>(i * 7);
  client->SendInteger(protocol::kCmdSaveBlob);
  client->SendText("insert into tb_myFile(flName, flContent) values('a', :flContent)");
  client->SendInteger(static_cast<int32_t>(blob.size()));
  client->Send(blob);
  // Nothing comes back: the next bytes belong to the next command.
  client->SendInteger(protocol::kCmdReadBlob);
  client->SendText("select flContent from tb_myFile where flName='a'");
  EXPECT_TRUE(client->ReceiveStream() == blob);
  EXPECT_EQ(client->ReceiveInteger(), protocol::kSuccess);

  client->SendInteger(protocol::kCmdReadBlob);
  client->SendText("select flContent from missing");
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText().rfind("读取Blob字段出错:", 0), 0u);
}

// A reply prepared under the command lock is written once the lock is
// released: a client that asked for a large blob and reads nothing delays
// no other client's login or server-information request, and still gets
// its whole reply when it reads on.
TEST_F(ServiceTest, ClientSlowToReadABlobHoldsNoCommandBack) {
  Start("HqUser");
  auto setup = Client();
  ASSERT_EQ(setup->Login("HqUser", "Secret"), 1001);
  const std::string blob = SaveBlob(*setup, "big", 8 << 20);

  TProtocolPeer slow(Server->ListeningPort(), kSmallReceiveBuffer);
  ASSERT_EQ(slow.Greet(), 1001);
  ASSERT_EQ(slow.Login("HqUser", "Secret"), 1001);
  slow.SendInteger(protocol::kCmdReadBlob);
  slow.SendText("select flContent from tb_myFile where flName='big'");
  ASSERT_TRUE(slow.WaitReadable(20000));  // its reply is being written

  // Well within the send time-out (50 s) that a reply written under the
  // lock would hold everyone for.
  auto other = Client();
  EXPECT_EQ(other->Login("HqUser", "Secret", 20000), 1001);
  EXPECT_EQ(other->ServerInfo("SysType"), "DINE");
  EXPECT_TRUE(slow.ReceiveStream(20000) == blob);
  EXPECT_EQ(slow.ReceiveInteger(), protocol::kSuccess);
}

// A client that ends its sending once its request is out still gets its
// whole answer: the server's close at the client's end lets what it wrote
// go out first instead of throwing it away with a reset.
TEST_F(ServiceTest, AClientThatEndedItsSendingGetsItsWholeAnswer) {
  Start();
  auto setup = Client();
  const std::string blob = SaveBlob(*setup, "ended", 1 << 20);

  TProtocolPeer client(Server->ListeningPort(), kSmallReceiveBuffer);
  ASSERT_EQ(client.Greet(), 1001);
  client.SendInteger(protocol::kCmdReadBlob);
  client.SendText("select flContent from tb_myFile where flName='ended'");
  client.CloseSending();
  EXPECT_TRUE(client.ReceiveStream(20000) == blob);
  EXPECT_EQ(client.ReceiveInteger(), protocol::kSuccess);
}

// A packed request claiming more than the service's limit is refused with
// the error reply before anything is unpacked, and the session goes on.
TEST_F(ServiceTest, PacketBeyondTheLimitIsRefusedBeforeItIsUnpacked) {
  Start();
  Server->SetMaxPacketBytes(1 << 20);
  auto client = Client();
  EXPECT_EQ(client->Exec("create table t(a int)"), "OK");
  // A claim of 4 GiB less one byte, over a few bytes of data.
  std::string bomb = std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8) + "\x78\x01\x03\x00\x00\x00\x00\x01";
  client->SendInteger(protocol::kCmdBatch);
  client->SendInteger(static_cast<int32_t>(bomb.size()));
  client->Send(bomb);
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText().rfind("过程出错:", 0), 0u);
  // Over the limit by one byte, and at the limit.
  const std::vector<std::string> over = client->Batch(std::string((1 << 20) + 1, '\n'));
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].rfind("过程出错:", 0), 0u) << over[0];
  const std::vector<std::string> atLimit =
      client->Batch("insert into t values(1)\n" + std::string((1 << 20) - 24, ' '));
  EXPECT_EQ(atLimit.back(), "OK");
  EXPECT_EQ(Value(*client, "select count(*) as c from t"), std::optional<std::string>("1"));
}

// Starting the service again (a reload that changed what it depends on)
// switches every client at once: once the start has returned, no request is
// answered from the old database or with the old login, however many
// clients were running requests meanwhile.
TEST_F(ServiceTest, StartingAgainSwitchesEveryClientToTheNewDatabase) {
  Start("HqUser");
  const std::string second = (Folder.Path() / "mart.mdb").string();
  for (const auto& [file, name] : {std::pair{DatabaseFile(), "DINE"}, std::pair{second, "MART"}}) {
    Server->SvrInfo.DbInfo.DbName = file;
    ASSERT_EQ(Server->StartService(), "OK");
    auto client = Client();
    ASSERT_EQ(client->Login("HqUser", "Secret"), 1001);
    EXPECT_EQ(client->Exec("create table which(db varchar(10))"), "OK");
    EXPECT_EQ(client->Exec(std::string("insert into which values('") + name + "')"), "OK");
  }
  Server->SvrInfo.DbInfo.DbName = DatabaseFile();
  ASSERT_EQ(Server->StartService(), "OK");

  std::atomic<bool> switched{false};
  std::atomic<bool> done{false};
  std::atomic<int> staleAnswers{0};
  std::atomic<int> freshAnswers{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&, i] {
      TProtocolPeer client(Server->ListeningPort());
      if (client.Greet() != 1001 || client.Login("HqUser", "Secret") != 1001) return;
      while (!done) {
        const bool after = switched;
        // Half the clients log in anew each time, under the password in
        // force when the request was sent.
        if (i % 2 == 0) client.Login("HqUser", after ? "Changed" : "Secret");
        const std::optional<std::string> db = Value(client, "select db from which");
        if (after && db != std::optional<std::string>("MART")) ++staleAnswers;
        if (after && db == std::optional<std::string>("MART")) ++freshAnswers;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Server->SvrInfo.DbInfo.DbName = second;
  Server->SvrInfo.LoginPassword = "Changed";
  ASSERT_EQ(Server->StartService(), "OK");
  switched = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(staleAnswers, 0);
  EXPECT_GT(freshAnswers, 0);
  auto late = Client();
  EXPECT_EQ(late->Login("HqUser", "Secret"), 1002);
  EXPECT_EQ(late->Login("HqUser", "Changed"), 1001);
}

TEST_F(ServiceTest, BatchProgressAndOutcomes) {
  Start();
  auto client = Client();
  EXPECT_EQ(client->Exec("create table t(a int)"), "OK");

  EXPECT_EQ(client->Batch(""), std::vector<std::string>{"OK"});
  EXPECT_TRUE(WaitLogged("收到数据包(0)"));
  EXPECT_TRUE(WaitLogged("数据包为空!"));  // logged after 9999 was sent

  EXPECT_EQ(client->Batch(Lines(450, "insert into t values(1)")),
            (std::vector<std::string>{"↑1/450", "↑201/450", "↑401/450", "处理完成!", "OK"}));

  // The 300th line fails: everything of the batch is undone.
  std::string text = Lines(299, "insert into t values(2)") + "insert into nowhere values(1)\n" +
                     Lines(10, "insert into t values(2)");
  auto replies = client->Batch(text);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], "↑1/310");
  EXPECT_EQ(replies[1], "↑201/310");
  EXPECT_EQ(replies[2].rfind("数据包异常数据包执行失败(", 0), 0u) << replies[2];
  client->SendInteger(protocol::kCmdOpenSql);
  client->SendText("select count(*) as c from t where a = 2");
  ASSERT_EQ(client->ReceiveInteger(), protocol::kSuccess);
  std::string stream = client->ReceiveStream();
  UnpackStream(stream);
  EXPECT_EQ(ReadAdtg(stream).Rows[0].Values[0], std::optional<std::string>("0"));
}

TEST_F(ServiceTest, BatchOfAClientThatLeavesIsRolledBack) {
  Start();
  auto setup = Client();
  EXPECT_EQ(setup->Exec("create table t(a int)"), "OK");
  {
    // Slow lines keep the batch running well past the client's close; its
    // close, with progress texts unread, resets.
    TProtocolPeer leaving(Server->ListeningPort(), kSmallReceiveBuffer);
    ASSERT_EQ(leaving.Greet(), protocol::kAccepted);
    leaving.SendInteger(protocol::kCmdBatch);
    leaving.SendPacked(Lines(300, "insert into t values(3)") + Lines(2000, kSlowStatement));
    EXPECT_TRUE(WaitLogged("收到数据包(2300)"));
    ASSERT_EQ(leaving.ReceiveInteger(), protocol::kProgress);
    leaving.Close();
  }
  // The batch ends at its next progress message at the latest.
  EXPECT_TRUE(WaitLogged(kBatchCancelled, 20000));
  EXPECT_EQ(Value(*setup, "select count(*) as c from t"), std::optional<std::string>("0"));
}

// A client that closes after reading its progress still takes the last
// progress text where its reset comes a round trip later. The half-close
// shows the server just that round trip: the end of stream, and writes that
// still succeed. Its batch is rolled back and logged, and this client, still
// reading, is told so.
TEST_F(ServiceTest, BatchOfAClientThatClosedAfterItsProgressIsRolledBack) {
  Start();
  auto setup = Client();
  EXPECT_EQ(setup->Exec("create table t(a int)"), "OK");

  TProtocolPeer leaving(Server->ListeningPort(), kSmallReceiveBuffer);
  ASSERT_EQ(leaving.Greet(), 1001);
  leaving.SendInteger(protocol::kCmdBatch);
  leaving.SendPacked("insert into t values(13)\n" + Lines(1000, kSlowStatement));
  ASSERT_EQ(leaving.ReceiveInteger(20000), protocol::kProgress);
  EXPECT_EQ(leaving.ReceiveText(), "↑1/1001");
  // The slow lines keep the batch from its end until well after this
  // client closes.
  leaving.CloseSending();
  // The server answers, then ends the connection abortively on seeing the
  // client's end of stream; the reset may overtake what this client has not
  // read yet, so the answer is checked when it arrives.
  try {
    std::string last;
    int32_t status;
    while ((status = leaving.ReceiveInteger(20000)) == protocol::kProgress) last = leaving.ReceiveText();
    EXPECT_EQ(last, "处理完成!");
    ASSERT_EQ(status, protocol::kFailure);
    EXPECT_EQ(leaving.ReceiveText(), kBatchCancelled);
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(WaitLogged(kBatchCancelled));
  EXPECT_EQ(Value(*setup, "select count(*) as c from t"), std::optional<std::string>("0"));
}

// A batch client that stops reading holds nobody back: its progress waits
// in memory while the batch runs to its end and commits, so that the
// database's write turn is not held on a client. Others write meanwhile,
// and a compaction and logins, which take the command lock, go on.
TEST_F(ServiceTest, BatchClientThatStopsReadingHoldsNobodyBack) {
  Start("HqUser");
  auto setup = Client();
  ASSERT_EQ(setup->Login("HqUser", "Secret"), 1001);
  EXPECT_EQ(setup->Exec("create table t(a int)"), "OK");

  TProtocolPeer stalled(Server->ListeningPort(), kSmallReceiveBuffer);
  ASSERT_EQ(stalled.Greet(), 1001);
  ASSERT_EQ(stalled.Login("HqUser", "Secret"), 1001);
  stalled.SendInteger(protocol::kCmdBatch);
  stalled.SendPacked("insert into t values(14)\n" + std::string(2000000, '\n'));
  ASSERT_TRUE(stalled.WaitReadable(20000));  // the batch runs

  auto writer = Client();
  ASSERT_EQ(writer->Login("HqUser", "Secret"), 1001);
  EXPECT_EQ(writer->Exec("insert into t values(15)"), "OK");
  auto compacting = Client();
  compacting->SendInteger(protocol::kCmdServerInfo);
  compacting->SendText(XorHexEncode("CompactDB", kXorHexKey));
  auto other = Client();
  EXPECT_EQ(other->Login("HqUser", "Secret", 20000), 1001);
  EXPECT_FALSE(compacting->ReceiveText(20000).empty());
  for (int i = 0; i < 200 && Value(*setup, "select count(*) as c from t") != "2"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Value(*setup, "select count(*) as c from t"), std::optional<std::string>("2"));
  EXPECT_FALSE(Logged(kBatchCancelled));
}

// More progress than may wait for a client that does not read ends the
// batch at once, rolled back, instead of holding the database until a send
// times out.
TEST_F(ServiceTest, BatchWhoseProgressOutgrowsItsSilentClientIsRolledBack) {
  Start();
  auto setup = Client();
  EXPECT_EQ(setup->Exec("create table t(a int)"), "OK");
  TProtocolPeer stalled(Server->ListeningPort(), kSmallReceiveBuffer);
  ASSERT_EQ(stalled.Greet(), 1001);
  stalled.SendInteger(protocol::kCmdBatch);
  // Each 200 lines bring a progress frame of about 25 bytes: 20 million
  // blank lines bring some 2.5 MB.
  stalled.SendPacked("insert into t values(16)\n" + std::string(20000000, '\n'));
  EXPECT_TRUE(WaitLogged(kBatchCancelled, 60000));
  EXPECT_EQ(Value(*setup, "select count(*) as c from t"), std::optional<std::string>("0"));
  // The client reads its progress as far as it went, in order.
  EXPECT_EQ(stalled.ReceiveInteger(), protocol::kProgress);
  EXPECT_EQ(stalled.ReceiveText(), "↑1/20000001");
  EXPECT_EQ(stalled.ReceiveInteger(), protocol::kProgress);
  EXPECT_EQ(stalled.ReceiveText(), "↑201/20000001");
}

// A segment boundary inside a command code (a client's burst of requests
// cut anywhere) leaves the session in step.
TEST_F(ServiceTest, CommandCodeInTwoSegmentsIsRead) {
  Start();
  auto client = Client();
  const std::string code = PutInteger(protocol::kCmdExecSql);
  for (size_t split : {1, 2, 3}) {
    client->Send(code.substr(0, split));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client->Send(code.substr(split) + PutText("create table split" + std::to_string(split) + "(a int)"));
    EXPECT_EQ(client->ReceiveInteger(), protocol::kSuccess) << split;
  }
  EXPECT_EQ(client->Exec("insert into split3 values(1)"), "OK");
}

TEST_F(ServiceTest, ServerInformationRequests) {
  Start();
  auto client = Client();
  auto ask = [&](int32_t code, const std::string& request) {
    client->SendInteger(code);
    client->SendText(XorHexEncode(request, kXorHexKey));
    return client->ReceiveText();
  };
  EXPECT_EQ(ask(887, "SYSTYPE"), "DINE");
  EXPECT_EQ(ask(887, "SysVersion"), "V301");
  EXPECT_EQ(ask(887, "sysversion"), "V305");
  EXPECT_EQ(ask(887, "SvrInfoEx"), "SvrInfoEx\tDINE\tAccess\tV305\t");

  client->SendInteger(protocol::kCmdServerInfo);
  client->SendText(XorHexEncode("NoSuchKey", kXorHexKey));
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText(), "命令无效!");
  EXPECT_EQ(ask(887, "DbType"), "Access");  // 887 leaves the connection open

  client->SendInteger(protocol::kCmdServerInfoClosing);
  client->SendText(XorHexEncode("NoSuchKey", kXorHexKey));
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText(), "命令无效!");
  EXPECT_EQ(client->Receive(1, 2000), "");  // 886 closes it
}

TEST_F(ServiceTest, FailedStatementOfTheLogServiceIsNotLogged) {
  Start("", "ZIRuvuvo");
  auto client = Client();
  EXPECT_EQ(client->Exec("create table ts_SqlLog(tranData text, warehouseID varchar(10))"), "OK");
  EXPECT_EQ(client->Exec("create table t(a varchar(10))"), "OK");
  EXPECT_EQ(client->Exec("insert into t values('it''s')"), "OK");
  EXPECT_EQ(client->Exec("insert into nowhere values(1)").rfind("执行SQL异常", 0), 0u);
  client->SendInteger(protocol::kCmdOpenSql);
  client->SendText("select tranData from ts_SqlLog");
  ASSERT_EQ(client->ReceiveInteger(), protocol::kSuccess);
  std::string stream = client->ReceiveStream();
  UnpackStream(stream);
  TAdtgImage image = ReadAdtg(stream);
  ASSERT_EQ(image.Rows.size(), 3u);  // the two creates and the insert
  EXPECT_EQ(image.Rows[2].Values[0], std::optional<std::string>("insert into t values('it''s')"));
}

// A client that stalls inside its request text must not hold the command
// lock: another client's server-information request is answered meanwhile.
TEST_F(ServiceTest, StalledRequestDoesNotHoldTheCommandLock) {
  Start("HqUser");
  auto stalled = Client();
  stalled->SendInteger(protocol::kCmdLogin);
  stalled->SendInteger(100);
  stalled->Send("0102");
  auto other = Client();
  other->SendInteger(protocol::kCmdServerInfo);
  other->SendText(XorHexEncode("SysType", kXorHexKey));
  EXPECT_EQ(other->ReceiveText(3000), "DINE");
  EXPECT_EQ(other->Login("HqUser", "Secret"), 1001);
}

TEST_F(ServiceTest, MalformedRequestsGetRepliesAndTheServerGoesOn) {
  Start();
  auto client = Client();
  // A packed stream that is not zlib data.
  client->SendInteger(protocol::kCmdBatch);
  client->SendInteger(12);
  client->Send(std::string("\x05\0\0\0\0\0\0\0garb", 12));
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText().rfind("过程出错:", 0), 0u);
  // A negative stream length.
  client->SendInteger(protocol::kCmdSaveBlob);
  client->SendText("insert into x values(:p)");
  client->SendInteger(-8);
  EXPECT_EQ(client->ReceiveInteger(), protocol::kFailure);
  EXPECT_EQ(client->ReceiveText().rfind("过程出错:", 0), 0u);
  EXPECT_EQ(client->Exec("create table ok(a int)"), "OK");

  // Garbage from another client, then it vanishes mid-frame.
  {
    TProtocolPeer vandal(Server->ListeningPort());
    vandal.Greet();
    std::string junk;
    for (int i = 0; i < 4000; ++i) junk += static_cast<char>((i * 131) ^ (i >> 3));
    vandal.Send(junk);
    vandal.SendInteger(protocol::kCmdOpenSql);
    vandal.SendInteger(1000);
    vandal.Send("select");
    vandal.Reset();
  }
  EXPECT_EQ(client->Exec("insert into ok values(1)"), "OK");
}

TEST_F(ServiceTest, RequestCutShortIsNotRunAndEndsTheSessionQuietly) {
  Start();
  auto client = Client();
  ASSERT_EQ(client->Exec("create table kept(a int)"), "OK");
  const std::string insert = "insert into kept values(1)";
  std::string packedBatch = insert + "\r\n";
  PackStream(packedBatch);
  struct {
    const char* name;
    int32_t code;
    std::string bytes;  // what arrives after the code before the client hangs up
  } cases[] = {
      {"no count", protocol::kCmdExecSql, ""},
      {"half a count", protocol::kCmdExecSql, std::string("\0\0", 2)},
      {"statement short of its count", protocol::kCmdExecSql, PutInteger(insert.size() + 5) + insert},
      {"query short of its count", protocol::kCmdOpenSql, PutInteger(100) + "select"},
      {"blob without its stream", protocol::kCmdSaveBlob, PutText("update kept set a=:p")},
      {"blob stream short", protocol::kCmdSaveBlob, PutText("update kept set a=:p") + PutInteger(50) + "xy"},
      {"batch short of its count", protocol::kCmdBatch, PutInteger(packedBatch.size() + 1) + packedBatch},
  };
  for (const auto& c : cases) {
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reset ? ", reset" : ", closed"));
      TProtocolPeer leaving(Server->ListeningPort());
      ASSERT_EQ(leaving.Greet(), protocol::kAccepted);
      const std::string name = "127.0.0.1:" + std::to_string(leaving.LocalPort());
      leaving.Send(PutInteger(c.code) + c.bytes);
      if (reset) {
        leaving.Reset();
      } else {
        leaving.Close();
      }
      EXPECT_TRUE(WaitLogged("用户(" + name + ")断开连接"));
    }
  }
  EXPECT_EQ(Value(*client, "select count(*) from kept"), "0");
  for (const auto& entry : Log.LogViewSnapshot()) {
    EXPECT_NE(entry.IconIndex, lkError) << entry.Text;
  }
}

TEST_F(ServiceTest, FiveHundredthClientIsGreetedWhenOneOf499Leaves) {
  if (!RaiseOpenFileLimit(2048)) GTEST_SKIP() << "this machine allows fewer than 2048 open descriptors";
  Start();
  std::vector<std::unique_ptr<TProtocolPeer>> clients;
  for (int i = 0; i < 499; ++i) clients.push_back(Client());
  TProtocolPeer waiting(Server->ListeningPort());
  waiting.SendInteger(protocol::kGreetingFirst);
  waiting.SendInteger(protocol::kGreetingSecond);
  EXPECT_FALSE(waiting.WaitReadable(300));
  EXPECT_EQ(Server->ClientList().size(), 499u);
  clients[250]->Close();
  EXPECT_EQ(waiting.ReceiveInteger(), protocol::kAccepted);
  EXPECT_EQ(waiting.Exec("create table t(a int)"), "OK");
}

TEST_F(ServiceTest, ReleaseEndsLiveSessions) {
  Start();
  auto idle = Client();
  EXPECT_EQ(idle->Exec("create table t(a int)"), "OK");
  const auto started = std::chrono::steady_clock::now();
  Server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(idle->Receive(1, 2000), "");
  EXPECT_TRUE(Logged("服务释放成功..."));
}

namespace {

// The service on the SQL Server path routed through ODBC to the test
// script's PostgreSQL server (HUBSVC_TEST_PG_PORT), shared with other tests:
// every table here is this test's own.
class OdbcServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    const char* portVariable = std::getenv("HUBSVC_TEST_PG_PORT");
    if (!portVariable) GTEST_SKIP() << "no PostgreSQL server for this run";
    // A copy: setting a variable may move the environment that getenv's
    // answer points into (Windows' C library does).
    const std::string port = portVariable;
    SetVariable("HUBSVC_ODBC_DRIVER", "PostgreSQL ANSI");
    Server = std::make_unique<TRmodbSvr>(0, &Log, true);
    ASSERT_TRUE(Server->WaitUntilListening());
    Server->SvrInfo.DbInfo = {"MsSql", "127.0.0.1", port, "DINE", "eComm", "hubsvc-test"};
    Server->SvrInfo.SvrKind = "Hubsvc";
    ASSERT_EQ(Server->StartService(), "OK");
  }
  void TearDown() override {
    ServiceTest::TearDown();
    UnsetVariable("HUBSVC_ODBC_DRIVER");
  }
};

}  // namespace

TEST_F(OdbcServiceTest, CommandsReachTheServerDatabase) {
  auto client = Client();
  client->Exec("drop table if exists svc_goods");
  client->Exec("drop table if exists svc_blob");
  ASSERT_EQ(client->Exec("create table svc_goods(code varchar(10) primary key, name varchar(20), price numeric(10,2))"),
            "OK");
  ASSERT_EQ(client->Exec("insert into svc_goods values('P1','红烧牛肉面',28.5)"), "OK");
  EXPECT_EQ(client->Batch(Lines(250, "insert into svc_goods select 'B' || (count(*)+1), '批量', 1 from svc_goods")),
            (std::vector<std::string>{"↑1/250", "↑201/250", "处理完成!", "OK"}));
  auto failed = client->Batch("insert into svc_goods values('X1','x',1)\ninsert into svc_goods values('P1','dup',1)\n");
  EXPECT_EQ(failed.back().rfind("数据包异常数据包执行失败(", 0), 0u) << failed.back();

  client->SendInteger(protocol::kCmdOpenSql);
  client->SendText("select code, name, price from svc_goods where code in ('P1','X1') order by code");
  ASSERT_EQ(client->ReceiveInteger(), protocol::kSuccess);
  std::string stream = client->ReceiveStream();
  UnpackStream(stream);
  TAdtgImage image = ReadAdtg(stream);
  ASSERT_EQ(image.Rows.size(), 1u);  // X1 went with its failed batch
  EXPECT_EQ(image.Rows[0].Values[1], std::optional<std::string>("红烧牛肉面"));
  EXPECT_EQ(image.Rows[0].Values[2], std::optional<std::string>("28.50"));

  ASSERT_EQ(client->Exec("create table svc_blob(name varchar(20) primary key, content bytea)"), "OK");
  std::string blob;
  for (int i = 0; i < 100000; ++i) blob += static_cast<char>(i * 13);
  client->SendInteger(protocol::kCmdSaveBlob);
  client->SendText("insert into svc_blob(name, content) values('a', :content)");
  client->SendInteger(static_cast<int32_t>(blob.size()));
  client->Send(blob);
  client->SendInteger(protocol::kCmdReadBlob);
  client->SendText("select content from svc_blob where name='a'");
  EXPECT_TRUE(client->ReceiveStream() == blob);
  EXPECT_EQ(client->ReceiveInteger(), protocol::kSuccess);
  client->Exec("drop table svc_goods");
  client->Exec("drop table svc_blob");
}
