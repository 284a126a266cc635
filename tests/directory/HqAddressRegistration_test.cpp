/*
 * Tests for choosing directory endpoints and for RegisterHqAddress, run against real loopback
 * endpoints. Each test puts our own service in directory mode, or a scripted endpoint, on the
 * three loopback addresses. It then calls RegisterHqAddress with a user name and a DnsIndex text
 * that the call may rewrite. It checks the status the log shows, the address the answering
 * directory recorded, the index texts handed to the save sink, and what each scripted endpoint
 * received. SetUp points the hosts variable at the three addresses, and every case ends by
 * stopping all endpoints so the next case can bind them again.
 */
#include "directory/HqAddressRegistration.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "service/TRmodbSvr.h"
#include "log/TIOer.h"
#include "db/TSessionPool.h"
#include "tests/common/TTempDir.h"
#include "tests/common/TestVariables.h"
#include "net/ProtocolCodes.h"
#include "TScriptedEndpoint.h"

namespace {

// Slot i of Directories and Scripted binds to kEndpointAddresses[i], in the same order as the
// hosts variable, so an endpoint's slot is the DnsIndex a registration reports for it.
const char* const kEndpointAddresses[kDirectoryEndpointCount] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
// The address a directory on 127.0.0.x sees a local client come from: the
// loopback route's source address.
const char kClientAddress[] = "127.0.0.1";

// Down leaves the address without a listener, Directory starts a TRmodbSvr there, and Refusing
// starts a scripted endpoint that answers the greeting with protocol::kRefused.
enum class TEndpoint { Down, Directory, Refusing };

// Directory endpoints on 127.0.0.1, .2 and .3, port 9528: our own service
// in directory mode, or a scripted endpoint for answers it never gives.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { SetVariable(kDirectoryHostsVariable, "127.0.0.1,127.0.0.2,127.0.0.3"); }
  void TearDown() override {
    StopEndpoints();
    UnsetVariable(kDirectoryHostsVariable);
  }

  // Each directory gets its own database file in Folder, and callers make the name unique per
  // case, so no case finds a user recorded by an earlier one. The ASSERTs here return only from
  // this helper, which is why callers check HasFatalFailure.
  void StartDirectory(int index, const std::string& dbName) {
    auto server = std::make_unique<TRmodbSvr>(kDirectoryPort, &ServerLog, false);
    server->Core().BindTo = kEndpointAddresses[index];
    server->Core().ThreadCacheSize = 4;
    server->Core().Start();
    ASSERT_TRUE(server->WaitUntilListening()) << kEndpointAddresses[index] << ":9528 is taken";
    TSvrInfo& info = server->SvrInfo;
    info.DbInfo.DbType = "Access";
    info.DbInfo.DbName = (Folder.Path() / dbName).string();
    info.SvrKind = "KitAndDns";
    info.SysType = "DINE";
    info.SvrVersion = "V305";
    info.ShowClients = "N";
    ASSERT_EQ(server->StartService(), "OK");
    Directories[index] = std::move(server);
  }

  void StartScripted(int index, int32_t greetingReply, const std::string& answer) {
    Scripted[index] = std::make_unique<TScriptedEndpoint>(kEndpointAddresses[index], kDirectoryPort, greetingReply,
                                                          answer);
  }

  // Resetting the pointers stops the servers and frees the addresses, and the session pool is
  // emptied of whatever the directories' connections left idle.
  void StopEndpoints() {
    for (auto& directory : Directories) directory.reset();
    for (auto& scripted : Scripted) scripted.reset();
    TSessionPool::Instance().Clear();
  }

  TTempDir Folder;
  TIOer ServerLog{false, "", false};
  std::unique_ptr<TRmodbSvr> Directories[kDirectoryEndpointCount];
  std::unique_ptr<TScriptedEndpoint> Scripted[kDirectoryEndpointCount];
};

// Records what RegisterHqAddress hands to the configuration file.
struct TSavedIndexes {
  std::vector<std::string> Texts;
  // The lambda captures this, so the TSavedIndexes must outlive every call of the returned
  // function; each call appends one saved text.
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& text) { Texts.push_back(text); };
  }
};

}  // namespace

// A configured value is used only when it splits on commas into exactly three entries that are
// nonempty after trimming spaces and tabs. So "a.test,b.test" (two entries) and "a.test,,c.test"
// (empty middle) both fall back to the built-in list.
TEST(DirectoryEndpoints, ConfiguredListOrBuiltIn) {
  UnsetVariable(kDirectoryHostsVariable);
  const std::vector<std::string> builtIn = DirectoryHosts();
  ASSERT_EQ(builtIn.size(), 3u);
  for (const auto& host : builtIn) EXPECT_TRUE(host.ends_with(".example")) << host;

  struct {
    const char* value;
    std::vector<std::string> hosts;  // empty: the built-in list
  } cases[] = {
      {"a.test,10.1.2.3,c.test", {"a.test", "10.1.2.3", "c.test"}},
      {" a.test , b.test,\tc.test ", {"a.test", "b.test", "c.test"}},
      {"", {}},
      {"a.test,b.test", {}},
      {"a.test,b.test,c.test,d.test", {}},
      {"a.test,,c.test", {}},
      {"a.test,b.test, ", {}},
  };
  for (const auto& c : cases) {
    SetVariable(kDirectoryHostsVariable, c.value);
    EXPECT_EQ(DirectoryHosts(), c.hosts.empty() ? builtIn : c.hosts) << c.value;
  }

  SetVariable(kDirectoryHostsVariable, "h0,h1,h2");
  struct {
    int index;
    int pickedIndex;
    const char* host;
  } picks[] = {{0, 0, "h0"}, {1, 1, "h1"}, {2, 2, "h2"}, {3, 0, "h0"}, {-1, 0, "h0"}, {1000, 0, "h0"}};
  // PickDirectoryEndpoint takes the index by reference; an index outside 0..2, such as 3, -1 or
  // 1000, is set to 0 and host h0 is returned.
  for (const auto& c : picks) {
    int index = c.index;
    EXPECT_EQ(PickDirectoryEndpoint(index), c.host) << c.index;
    EXPECT_EQ(index, c.pickedIndex);
  }
  UnsetVariable(kDirectoryHostsVariable);
}

// Registration starts at the endpoint named by the DnsIndex text and tries the following ones,
// wrapping around. For example, with "2" and endpoint 2 down, it goes on to 0, the index becomes
// "0" and is saved. When nothing answers, the text stays as it was, nothing is saved, and the
// status shows the not-connected text.
TEST_F(RegistrationTest, EndpointOrderAndDnsIndex) {
  using enum TEndpoint;
  struct {
    const char* dnsIndex;
    TEndpoint endpoints[kDirectoryEndpointCount];
    int answeredBy;  // -1: none
    const char* dnsIndexAfter;
    bool saved;
  } cases[] = {
      {"1", {Directory, Directory, Directory}, 1, "1", false},
      {"1", {Directory, Down, Directory}, 2, "2", true},
      {"1", {Directory, Refusing, Directory}, 2, "2", true},
      {"2", {Directory, Directory, Down}, 0, "0", true},
      {"2", {Down, Refusing, Down}, -1, "2", false},
      {"1", {Down, Down, Down}, -1, "1", false},
      {"0", {Refusing, Refusing, Refusing}, -1, "0", false},
      {"abc", {Directory, Directory, Directory}, 0, "0", false},
      {"1.5", {Down, Directory, Directory}, 1, "1", true},
      {"", {Down, Down, Directory}, 2, "2", true},
      {"3", {Directory, Directory, Directory}, 0, "0", true},
      {"-1", {Down, Directory, Down}, 1, "1", true},
      {"7", {Down, Down, Down}, -1, "7", false},
      {" 2", {Directory, Directory, Directory}, 2, " 2", false},
  };
  int caseNumber = 0;
  for (const auto& c : cases) {
    ++caseNumber;
    SCOPED_TRACE("case " + std::to_string(caseNumber) + " DnsIndex \"" + c.dnsIndex + "\"");
    for (int i = 0; i < kDirectoryEndpointCount; ++i) {
      const std::string dbName = "dir" + std::to_string(caseNumber) + "_" + std::to_string(i) + ".mdb";
      if (c.endpoints[i] == Directory) StartDirectory(i, dbName);
      if (c.endpoints[i] == Refusing) StartScripted(i, protocol::kRefused, "");
    }
    // Stops the test when StartDirectory hit a fatal failure, such as a taken port or a failed
    // StartService.
    if (HasFatalFailure()) return;

    const std::string user = "HQ" + std::to_string(caseNumber);
    std::string dnsIndex = c.dnsIndex;
    TSavedIndexes saved;
    TIOer log(true, "", true);
    EXPECT_FALSE(RegisterHqAddress(user, dnsIndex, &log, saved.Sink()));

    const std::string expectedAnswer = c.answeredBy < 0 ? "***未连接***" : kClientAddress;
    EXPECT_EQ(log.StatusValue("SysIpAddr"), expectedAnswer);
    EXPECT_EQ(log.StatusViewSnapshot().front(), "外网Ip:" + expectedAnswer);
    EXPECT_EQ(dnsIndex, c.dnsIndexAfter);
    EXPECT_EQ(saved.Texts, c.saved ? std::vector<std::string>{c.dnsIndexAfter} : std::vector<std::string>{});
    // The answering directory recorded the address it answered; the others
    // never heard of the user.
    for (int i = 0; i < kDirectoryEndpointCount; ++i) {
      if (!Directories[i]) continue;
      EXPECT_EQ(Directories[i]->Data()->GetHqIp(user), i == c.answeredBy ? expectedAnswer : "") << "endpoint " << i;
    }
    // A refusing endpoint was greeted and sent nothing more.
    for (int i = 0; i < kDirectoryEndpointCount; ++i) {
      if (!Scripted[i]) continue;
      const auto visits = Scripted[i]->Visits(1);
      ASSERT_EQ(visits.size(), 1u) << "endpoint " << i;
      EXPECT_FALSE(visits[0].Requested);
    }
    StopEndpoints();
  }
}

// After endpoint 2 answers, "2" is saved once. The next call starts at 2, so the revived endpoint
// 1 never hears of HQ02, and since the index did not change nothing more is saved.
TEST_F(RegistrationTest, NextRegistrationStartsWhereTheLastAnswered) {
  StartDirectory(2, "dir2.mdb");
  std::string dnsIndex = "1";
  TSavedIndexes saved;
  TIOer log(true, "", true);
  EXPECT_FALSE(RegisterHqAddress("HQ01", dnsIndex, &log, saved.Sink()));
  EXPECT_EQ(dnsIndex, "2");
  StartDirectory(1, "dir1.mdb");  // endpoint 1 is back, but 2 stays first
  EXPECT_FALSE(RegisterHqAddress("HQ02", dnsIndex, &log, saved.Sink()));
  EXPECT_EQ(dnsIndex, "2");
  EXPECT_EQ(saved.Texts, std::vector<std::string>{"2"});
  EXPECT_EQ(Directories[1]->Data()->GetHqIp("HQ02"), "");
  EXPECT_EQ(Directories[2]->Data()->GetHqIp("HQ02"), kClientAddress);
}

// An answer that begins with "errmsg" in any letter case returns true and shows the failure text,
// and the rest of the answer is logged as one error entry. "ErrMs" is too short, so it is shown as
// if it were the address. In every case the index stays "1" and nothing is saved.
TEST_F(RegistrationTest, ErrorReportStopsRegistering) {
  struct {
    const char* answer;
    bool stop;
    const char* shown;
    const char* errorEntry;  // nullptr: none
  } cases[] = {
      {"errmsg账号已停用", true, "获取外网IP失败", "账号已停用"},
      {"ERRMSG", true, "获取外网IP失败", ""},
      {"ErrMsg:x", true, "获取外网IP失败", ":x"},
      {"ErrMs", false, "ErrMs", nullptr},
      {"DNS服务器断开!", false, "DNS服务器断开!", nullptr},
      {"", false, "", nullptr},  // as when the answer is lost
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    StartScripted(1, protocol::kAccepted, c.answer);
    std::string dnsIndex = "1";
    TSavedIndexes saved;
    TIOer log(true, "", true);
    EXPECT_EQ(RegisterHqAddress("HQ01", dnsIndex, &log, saved.Sink()), c.stop);
    EXPECT_EQ(log.StatusViewSnapshot().front(), std::string("外网Ip:") + c.shown);
    const auto entries = log.LogViewSnapshot();
    if (c.errorEntry == nullptr) {
      EXPECT_TRUE(entries.empty());
    } else {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].Text, c.errorEntry);
      EXPECT_EQ(entries[0].IconIndex, lkError);
    }
    EXPECT_EQ(dnsIndex, "1");
    EXPECT_TRUE(saved.Texts.empty());
    // Without a log the answer still decides.
    EXPECT_EQ(RegisterHqAddress("HQ01", dnsIndex, nullptr, saved.Sink()), c.stop);

    // Two visits are expected: the call with a log and the one without. The first was greeted with
    // both greeting codes and sent kCmdServerInfoClosing with the user's UpHqIp request.
    const auto visits = Scripted[1]->Visits(2);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].Greeting, (std::vector<int32_t>{protocol::kGreetingFirst, protocol::kGreetingSecond}));
    EXPECT_EQ(visits[0].Code, protocol::kCmdServerInfoClosing);
    EXPECT_EQ(visits[0].Request, "UpHqIp\tHQ01\t");
    StopEndpoints();
  }
}

// With an empty user name the endpoint is still greeted, but no request follows; the SysIpAddr
// status is cleared, and the index is neither changed nor saved.
TEST_F(RegistrationTest, EmptyUserNameConnectsButSendsNothing) {
  StartScripted(1, protocol::kAccepted, "127.0.0.1");
  std::string dnsIndex = "1";
  TSavedIndexes saved;
  TIOer log(true, "", true);
  // A value is set beforehand so the check below can show that it is cleared, not left in place.
  log.Log("SysIpAddr\t10.0.0.9", lkStatus);  // a previous registration's answer
  EXPECT_FALSE(RegisterHqAddress("", dnsIndex, &log, saved.Sink()));
  EXPECT_EQ(log.StatusViewSnapshot().front(), "外网Ip:");
  EXPECT_EQ(log.StatusValue("SysIpAddr"), "");
  EXPECT_EQ(dnsIndex, "1");
  EXPECT_TRUE(saved.Texts.empty());
  const auto visits = Scripted[1]->Visits(1);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].Greeting, (std::vector<int32_t>{protocol::kGreetingFirst, protocol::kGreetingSecond}));
  EXPECT_FALSE(visits[0].Requested);
}
