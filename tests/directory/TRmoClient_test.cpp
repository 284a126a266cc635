#include "directory/TRmoClient.h"

#include <gtest/gtest.h>

#include <string>

#include "directory/HostAddress.h"
#include "directory/TRmoHelper.h"
#include "net/ProtocolCodes.h"
#include "TScriptedEndpoint.h"

namespace {

// A name no lookup can answer, and one the resolver refuses before it would
// ask a name server: a label may hold at most 63 characters.
const std::string kUnresolvableName = std::string(70, 'x') + ".invalid";

}  // namespace

TEST(IsIPv4, DottedAddressesOnly) {
  struct {
    const char* text;
    TIPv4Form form;
  } cases[] = {
      {"127.0.0.1", TIPv4Form::Dotted},
      {"0.0.0.0", TIPv4Form::Dotted},
      {"255.255.255.255", TIPv4Form::Dotted},
      {"010.001.002.003", TIPv4Form::Dotted},
      {"0000000000000127.0.0.1", TIPv4Form::Dotted},
      {"256.0.0.1", TIPv4Form::NotDotted},
      {"1.2.3.2560", TIPv4Form::NotDotted},
      {"99999999999999999999.1.1.1", TIPv4Form::NotDotted},
      {"1.2.3", TIPv4Form::NotDotted},
      {"1.2.3.4.5", TIPv4Form::NotDotted},
      {"", TIPv4Form::NotDotted},
      {"localhost", TIPv4Form::NotDotted},
      {"1.2.3.4 ", TIPv4Form::NotDotted},
      {"-1.2.3.4", TIPv4Form::NotDotted},
      {"1.2.3.a", TIPv4Form::NotDotted},
      {"1..2.3", TIPv4Form::Malformed},
      {".1.2.3", TIPv4Form::Malformed},
      {"1.2.3.", TIPv4Form::Malformed},
      {"...", TIPv4Form::Malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyIPv4(c.text), c.form) << c.text;
    EXPECT_EQ(IsIPv4(c.text), c.form == TIPv4Form::Dotted) << c.text;
  }
}

TEST(ResolveHostAddress, FirstIPv4AddressOrFailure) {
  std::string address = "unchanged";
  EXPECT_TRUE(ResolveHostAddress("localhost", address));
  EXPECT_EQ(address, "127.0.0.1");
  address = "unchanged";
  EXPECT_FALSE(ResolveHostAddress(kUnresolvableName, address));
  EXPECT_FALSE(ResolveHostAddress("", address));
  EXPECT_EQ(address, "unchanged");
}

TEST(TRmoClient, GreetingDecidesTheConnection) {
  struct {
    int32_t reply;
    int expected;
  } cases[] = {{protocol::kAccepted, 0}, {protocol::kRefused, -1}, {0, -1}};
  for (const auto& c : cases) {
    TScriptedEndpoint endpoint("127.0.0.2", 0, c.reply, "");
    {
      TRmoClient client;
      EXPECT_EQ(client.Connect("127.0.0.2", endpoint.Port()), c.expected) << c.reply;
      EXPECT_EQ(client.Host, "127.0.0.2");
      EXPECT_EQ(client.Port, endpoint.Port());
    }
    const auto visits = endpoint.Visits(1);
    ASSERT_EQ(visits.size(), 1u) << c.reply;
    EXPECT_EQ(visits[0].Greeting, (std::vector<int32_t>{protocol::kGreetingFirst, protocol::kGreetingSecond}));
    EXPECT_FALSE(visits[0].Requested);
  }
  TRmoClient client;
  // A port that is surely free on 127.0.0.4: the one the system gave
  // another address.
  TScriptedEndpoint elsewhere("127.0.0.3", 0, protocol::kAccepted, "");
  EXPECT_EQ(client.Connect("127.0.0.4", elsewhere.Port()), -1);
  EXPECT_EQ(client.Connect(kUnresolvableName, elsewhere.Port()), -1);
}

TEST(TRmoClient, ReusesOnlyAGreetedConnectionToTheSameHostAndPort) {
  TScriptedEndpoint accepting("127.0.0.2", 0, protocol::kAccepted, "127.0.0.1");
  TScriptedEndpoint other("127.0.0.3", 0, protocol::kAccepted, "");
  {
    TRmoClient client;
    ASSERT_EQ(client.Connect("127.0.0.2", accepting.Port()), 0);
    ASSERT_EQ(client.Connect("127.0.0.2", accepting.Port()), 0);  // no second greeting
    EXPECT_EQ(client.UploadHqIp("HQ01"), "127.0.0.1");
    ASSERT_EQ(client.Connect("127.0.0.3", other.Port()), 0);  // another host: the first link closes
    ASSERT_EQ(client.Connect("127.0.0.2", accepting.Port()), 0);
  }
  const auto visits = accepting.Visits(2);
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_EQ(visits[0].Greeting, (std::vector<int32_t>{protocol::kGreetingFirst, protocol::kGreetingSecond}));
  EXPECT_EQ(visits[0].Code, protocol::kCmdServerInfoClosing);
  EXPECT_EQ(visits[0].Request, "UpHqIp\tHQ01\t");
  EXPECT_FALSE(visits[1].Requested);
  EXPECT_EQ(other.Visits(1).size(), 1u);

  // A refused greeting leaves its connection open, but a second Connect to
  // the same place greets again instead of reporting success.
  TScriptedEndpoint refusing("127.0.0.2", 0, protocol::kRefused, "");
  {
    TRmoClient client;
    EXPECT_EQ(client.Connect("127.0.0.2", refusing.Port()), -1);
    EXPECT_EQ(client.Connect("127.0.0.2", refusing.Port()), -1);
  }
  EXPECT_EQ(refusing.Visits(2).size(), 2u);
}

TEST(TRmoClient, AnswerFrames) {
  // An empty user name sends nothing; a lost connection gives empty text.
  TScriptedEndpoint endpoint("127.0.0.2", 0, protocol::kAccepted, "answer");
  {
    TRmoClient client;
    ASSERT_EQ(client.Connect("127.0.0.2", endpoint.Port()), 0);
    EXPECT_EQ(client.UploadHqIp(""), "");
  }
  const auto visits = endpoint.Visits(1);
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_FALSE(visits[0].Requested);

  TRmoClient unconnected;
  EXPECT_EQ(unconnected.UploadHqIp("HQ01"), "");
  EXPECT_EQ(unconnected.ReadText(), "");
}

TEST(TRmoHelper, ConnectHost) {
  TRmoHelper none(0);
  EXPECT_EQ(none.Client, nullptr);
  EXPECT_EQ(none.ConnectHost("127.0.0.1", 1), -1);

  TRmoHelper made(9528);
  ASSERT_NE(made.Client, nullptr);
  EXPECT_EQ(made.Client->Host, "127.0.0.1");
  EXPECT_EQ(made.Client->Port, 9528);

  // A dotted address goes to the socket as it is: a lookup would read the
  // leading zero of "010" as octal and connect to 127.0.0.8.
  TScriptedEndpoint ten("127.0.0.10", 0, protocol::kAccepted, "");
  {
    TRmoHelper helper(ten.Port());
    EXPECT_EQ(helper.ConnectHost("127.0.0.010", ten.Port()), 0);
    EXPECT_EQ(helper.Client->Host, "127.0.0.010");
    EXPECT_EQ(helper.Client->PeerIPAddress(), "127.0.0.10");
  }
  EXPECT_EQ(ten.Visits(1).size(), 1u);

  // A name is looked up and the client keeps its address.
  TScriptedEndpoint local("127.0.0.1", 0, protocol::kAccepted, "");
  {
    TRmoHelper helper(local.Port());
    EXPECT_EQ(helper.ConnectHost("localhost", local.Port()), 0);
    EXPECT_EQ(helper.Client->Host, "127.0.0.1");
  }
  EXPECT_EQ(local.Visits(1).size(), 1u);

  // The socket would read "127..0.2" as 127.0.0.2: refused before connecting.
  TScriptedEndpoint two("127.0.0.2", 0, protocol::kAccepted, "");
  struct {
    std::string host;
    uint16_t port;
  } failing[] = {
      {"127..0.2", two.Port()},
      {kUnresolvableName, two.Port()},
      {"127.0.0.5", two.Port()},  // nothing listens there
  };
  for (const auto& c : failing) {
    TRmoHelper helper(two.Port());
    EXPECT_EQ(helper.ConnectHost(c.host, c.port), -1) << c.host;
  }
  TScriptedEndpoint refusing("127.0.0.3", 0, protocol::kRefused, "");
  {
    TRmoHelper helper(refusing.Port());
    EXPECT_EQ(helper.ConnectHost("127.0.0.3", refusing.Port()), -1);
  }
  EXPECT_EQ(refusing.Visits(1).size(), 1u);
  EXPECT_TRUE(two.Visits(1, 200).empty());
}
