// The remote data service over an embedded database, asked by a client on a
// loopback socket to reach files beyond that database.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "net/ProtocolCodes.h"
#include "net/StreamPacking.h"
#include "adtg/AdtgReader.h"
#include "db/TSessionPool.h"
#include "service/TRmodbSvr.h"
#include "tests/common/TProtocolPeer.h"
#include "tests/common/TTempDir.h"
#include "EmbeddedServiceInfo.h"

namespace {

class ContainedEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TRmodbSvr>(0, &Log, false);
    Server->Core().Start();
    ASSERT_TRUE(Server->WaitUntilListening());
    Server->SvrInfo = EmbeddedServiceInfo((Folder.Path() / "hq.mdb").string());
    ASSERT_EQ(Server->StartService(), "OK");
  }
  void TearDown() override {
    Server.reset();
    TSessionPool::Instance().Clear();
  }

  // The one value of a query's one row, or the error text.
  static std::optional<std::string> Value(TProtocolPeer& client, const std::string& query) {
    client.SendInteger(protocol::kCmdOpenSql);
    client.SendText(query);
    if (client.ReceiveInteger() != protocol::kSuccess) return client.ReceiveText();
    std::string stream = client.ReceiveStream();
    UnpackStream(stream);
    return ReadAdtg(stream).Rows.at(0).Values.at(0);
  }

  TTempDir Folder;
  TTempDir Elsewhere;
  TIOer Log{true, "", true};
  std::unique_ptr<TRmodbSvr> Server;
};

}  // namespace

TEST_F(ContainedEngineTest, FileBeyondTheDatabaseIsRefusedAndTheClientServedOn) {
  TProtocolPeer client(Server->ListeningPort());
  ASSERT_EQ(client.Greet(), 1001);
  ASSERT_EQ(client.Exec("create table t(a int)"), "OK");
  const std::string attached = (Elsewhere.Path() / "x.db").string();
  const std::string copy = (Elsewhere.Path() / "copy.db").string();
  const struct {
    std::string statement;
    std::string reply;  // the designed error reply with the engine's text
  } cases[] = {
      {"ATTACH DATABASE '" + attached + "' AS x",
       "执行SQL异常执行SQL出错(not authorized)ATTACH DATABASE '" + attached + "' AS x"},
      {"VACUUM INTO '" + copy + "'", "执行SQL异常执行SQL出错(authorization denied)VACUUM INTO '" + copy + "'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client.Exec(c.statement), c.reply);
    EXPECT_TRUE(std::filesystem::is_empty(Elsewhere.Path())) << c.statement;
    // The same connection goes on with the next request.
    EXPECT_EQ(client.Exec("insert into t values(1)"), "OK") << c.statement;
  }
  EXPECT_EQ(Value(client, "select count(*) from t"), "2");
}
