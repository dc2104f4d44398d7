// The manager: route table, synchronous set-up, an incoming call that waits
// for the user, clearing and look-up by token.
#include "MediaTestSupport.h"

#include <gtest/gtest.h>

using namespace mediatest;

namespace {

TEST(Manager, RouteTable) {
  OpalManager manager;
  EXPECT_TRUE(manager.AddRouteEntry("pc:.*  = sip:<da>"));
  EXPECT_TRUE(manager.AddRouteEntry("sip:.*  = pc:<da>"));
  EXPECT_FALSE(manager.AddRouteEntry("no equals sign"));
  EXPECT_FALSE(manager.AddRouteEntry("pc:(  = sip:<da>"));  // bad expression
  EXPECT_EQ(2u, manager.GetRouteTable().size());

  struct Case {
    const char *proto, *address, *expected;
  } cases[] = {
      {"pc", "bob@example.com", "sip:bob@example.com"},
      {"pc", "*", "sip:*"},
      {"sip", "alice@10.0.0.1", "pc:alice@10.0.0.1"},
      {"h323", "x", ""},
  };
  for (auto &c : cases) EXPECT_EQ(c.expected, manager.ApplyRouteTable(c.proto, c.address)) << c.proto;
}

TEST(Manager, FormatOrderAndMaskAdjustLists) {
  OpalManager manager;
  manager.SetMediaFormatOrder({OPAL_GSM0610, OPAL_G711_ALAW_64K});
  manager.SetMediaFormatMask({"iLBC*"});
  OpalMediaFormatList list{OpalMediaFormat(OPAL_G711_ULAW_64K), OpalMediaFormat(OPAL_ILBC_13K3),
                           OpalMediaFormat(OPAL_G711_ALAW_64K), OpalMediaFormat(OPAL_GSM0610)};
  Phone phone(OpalMediaFormat(OPAL_GSM0610), plat::PSoundChannel::NullAudioDevice, plat::PSoundChannel::NullAudioDevice);
  manager.AdjustMediaFormats(*phone.net->Incoming(), list);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(OPAL_GSM0610, list[0].GetName());
  EXPECT_EQ(OPAL_G711_ALAW_64K, list[1].GetName());
  EXPECT_EQ(OPAL_G711_ULAW_64K, list[2].GetName());

  manager.SetAudioJitterDelay(100, 1000);
  EXPECT_EQ(100u, manager.GetMinAudioJitterDelay());
  EXPECT_EQ(1000u, manager.GetMaxAudioJitterDelay());
  manager.SetAudioJitterDelay(500, 20);  // a maximum below the minimum is raised
  EXPECT_EQ(500u, manager.GetMaxAudioJitterDelay());
}

TEST(Manager, OutgoingCallIsSetUpOnCallersThreadAndClears) {
  Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  std::string token;
  ASSERT_TRUE(phone.SetUpCall("pc:*", "net:B", token));
  // By the time SetUpCall returns both parties exist and are set up.
  auto call = phone.FindCallWithLock(token);
  ASSERT_TRUE(call);
  ASSERT_EQ(2u, call->GetConnectionCount());
  EXPECT_EQ("pc", call->GetConnection(0)->GetEndPoint().GetPrefixName());
  EXPECT_TRUE(call->GetConnection(0)->IsOriginating());
  EXPECT_EQ(OpalConnection::SetUpPhase, call->GetConnection(1)->GetPhase());

  // The far end rings: the PC side shows it.
  call->GetConnection(1)->SetAlerting("bob", false);
  call->OnAlerting(*call->GetConnection(1));
  EXPECT_EQ(1, phone.pcss->outgoingCount.load());

  call.reset();
  EXPECT_TRUE(phone.ClearCallSynchronous(token, OpalConnection::EndedByLocalUser));
  EXPECT_FALSE(phone.HasCall(token));
  ASSERT_EQ(1u, phone.clearedReasons.size());
  EXPECT_EQ(OpalConnection::EndedByLocalUser, phone.clearedReasons[0]);
  EXPECT_EQ("net:B", phone.clearedParties[0]);  // the PC side's name of the far end
  EXPECT_EQ(0u, phone.pcss->GetConnectionCount());
  EXPECT_FALSE(phone.ClearCall(token));
}

TEST(Manager, IncomingCallWaitsForTheUser) {
  Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  auto net = phone.net->Incoming();
  ASSERT_TRUE(net);
  EXPECT_EQ(1, phone.pcss->incomingCount.load());
  // The call is shown (above) and the manager's part of the set-up is done
  // when Incoming returns: nothing answers it on its own.
  EXPECT_EQ(OpalConnection::AlertingPhase, net->GetPhase());  // ringing, nobody answered
  EXPECT_EQ(0, phone.established.load());

  std::string token;
  {
    std::lock_guard<std::mutex> lock(phone.pcss->mutex);
    token = phone.pcss->incomingToken;
  }
  EXPECT_FALSE(phone.pcss->AcceptIncomingConnection("no-such-token"));
  ASSERT_TRUE(phone.pcss->AcceptIncomingConnection(token));
  EXPECT_EQ(OpalConnection::EstablishedPhase, net->GetPhase());
  EXPECT_EQ(1, phone.established.load());

  // The far end hangs up.
  const std::string callToken = net->GetCall().GetToken();
  net->Release(OpalConnection::EndedByRemoteUser);
  net.reset();
  phone.ClearAllCalls();
  EXPECT_FALSE(phone.HasCall(callToken));
  ASSERT_EQ(1u, phone.clearedReasons.size());
  EXPECT_EQ(OpalConnection::EndedByRemoteUser, phone.clearedReasons[0]);
}

TEST(Manager, RejectedIncomingCallEndsWithAnswerDenied) {
  Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  auto net = phone.net->Incoming();
  ASSERT_TRUE(net);
  ASSERT_TRUE(phone.pcss->RejectIncomingConnection(phone.pcss->incomingToken));
  net.reset();
  phone.ClearAllCalls();
  ASSERT_EQ(1u, phone.clearedReasons.size());
  EXPECT_EQ(OpalConnection::EndedByAnswerDenied, phone.clearedReasons[0]);
}

TEST(Manager, UserInputFromThePCSideTakesItsSendMode) {
  Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  std::string token;
  ASSERT_TRUE(phone.SetUpCall("pc:*", "net:B", token));
  auto call = phone.FindCallWithLock(token);
  ASSERT_TRUE(call);
  auto pc = call->GetConnection(0);
  auto net = phone.net->Last();

  // As a string: the net side gets the mode and sends the tone as text.
  pc->SetSendUserInputMode(OpalConnection::SendUserInputAsString);
  pc->OnUserInputTone('5', 100);
  EXPECT_EQ(OpalConnection::SendUserInputAsString, net->GetSendUserInputMode());
  // A string from the PC side goes out as it is.
  pc->OnUserInputString("12#");
  {
    std::lock_guard<std::mutex> lock(net->sentMutex);
    EXPECT_EQ((std::vector<std::string>{"5", "12#"}), net->sentStrings);
  }

  // Inline RFC 2833: the net side's handler takes the tone (and is busy with it).
  pc->SetSendUserInputMode(OpalConnection::SendUserInputAsInlineRFC2833);
  pc->OnUserInputTone('7', 0);
  EXPECT_TRUE(net->GetRFC2833Handler()->IsSending());
  EXPECT_EQ(2u, net->sentStrings.size());
  call.reset();
  net.reset();
  pc.reset();
  phone.ClearCallSynchronous(token);
}

TEST(Manager, DeletingManagerMidCallClearsItWithMediaRunning) {
  auto phone = std::make_unique<Phone>(OpalMediaFormat(OPAL_GSM0610), plat::PSoundChannel::NullAudioDevice,
                                       plat::PSoundChannel::NullAudioDevice);
  auto net = phone->net->Incoming();
  ASSERT_TRUE(net);
  // Media to itself, so both patches carry packets.
  net->Rtp().SetRemoteSocketInfo(plat::Address::Loopback(), net->Rtp().GetLocalDataPort(), true);
  ASSERT_TRUE(phone->pcss->AcceptIncomingConnection(phone->pcss->incomingToken));
  for (int i = 0; i < 500 && net->Rtp().GetPacketsReceived() <= 3u; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(2u, net->GetMediaStreams().size());
  EXPECT_GT(net->Rtp().GetPacketsReceived(), 3u);
  net.reset();
  phone.reset();  // clears the call, joins its threads
}

TEST(Manager, FormatsForTheFarEndIncludeThoseTheTranscodersReach) {
  // What an offer to the far end may list: the PC side has only raw PCM, but
  // every codec a transcoder links to it can go on the wire.
  Phone phone(OpalMediaFormat(OPAL_GSM0610), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  std::string token;
  ASSERT_TRUE(phone.SetUpCall("pc:*", "net:B", token));
  auto call = phone.FindCallWithLock(token);
  ASSERT_TRUE(call);
  auto net = phone.net->Last();
  const OpalMediaFormatList forNet = call->GetMediaFormats(*net);
  for (const char *name : {OPAL_PCM16, OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K, OPAL_GSM0610, OPAL_SPEEX_WB_20K6})
    EXPECT_TRUE(forNet.HasFormat(name)) << name;
  EXPECT_FALSE(forNet.HasFormat("iLBC*"));  // no codec: never offered
  // The other way round the net side's own formats come first.
  const OpalMediaFormatList forPC = call->GetMediaFormats(*call->GetConnection(0));
  ASSERT_FALSE(forPC.empty());
  EXPECT_EQ(OPAL_GSM0610, forPC[0].GetName());
  EXPECT_TRUE(forPC.HasFormat(OPAL_PCM16));
  call.reset();
  net.reset();
  phone.ClearCallSynchronous(token);
}

// Counts the statistics reports and its own deletion.
struct CountingUserData : RTP_UserData {
  explicit CountingUserData(std::atomic<int> &deleted) : deleted_(deleted) {}
  ~CountingUserData() override { ++deleted_; }
  std::atomic<int> &deleted_;
};

TEST(Manager, ConnectionRtpSessionUserDataAndMediaInformation) {
  std::atomic<int> deleted{0};
  {
    Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
                plat::PSoundChannel::NullAudioDevice);
    auto net = phone.net->Incoming();
    ASSERT_TRUE(net);
    OpalTransportUDP transport(*phone.net, plat::Address::Loopback(), 0);
    const unsigned audio = OpalMediaFormat::DefaultAudioSessionID;

    // The session exists without user data: the first user data given is attached...
    auto *first = new CountingUserData(deleted);
    RTP_Session *session = net->UseSession(transport, audio, first);
    ASSERT_EQ(&net->Rtp(), session);
    EXPECT_EQ(first, session->GetUserData());
    // ...and a later one is not wanted, so it is deleted at once.
    EXPECT_EQ(session, net->UseSession(transport, audio, new CountingUserData(deleted)));
    EXPECT_EQ(first, session->GetUserData());
    EXPECT_EQ(1, deleted.load());

    OpalConnection::MediaInformation info;
    ASSERT_TRUE(net->GetMediaInformation(audio, info));
    const std::string port = std::to_string(net->Rtp().GetLocalDataPort());
    EXPECT_EQ("udp$127.0.0.1:" + port, info.data.AsString());
    EXPECT_EQ("udp$127.0.0.1:" + std::to_string(net->Rtp().GetLocalControlPort()), info.control.AsString());
    EXPECT_EQ(OpalRFC2833Proto::DefaultPayloadType, info.rfc2833);
    EXPECT_FALSE(net->GetMediaInformation(OpalMediaFormat::DefaultVideoSessionID, info));
    net.reset();
  }
  // The attached one goes with the session.
  EXPECT_EQ(2, deleted.load());
}

TEST(Manager, CallToUnknownPrefixFails) {
  Phone phone(OpalMediaFormat(OPAL_G711_ULAW_64K), plat::PSoundChannel::NullAudioDevice,
              plat::PSoundChannel::NullAudioDevice);
  std::string token;
  EXPECT_FALSE(phone.SetUpCall("h323:*", "net:B", token));
  // A party B that no endpoint or route reaches.
  phone.SetRouteTable({});
  EXPECT_FALSE(phone.SetUpCall("pc:*", "nowhere", token));
  phone.ClearAllCalls();
  EXPECT_EQ(0u, phone.GetCallCount());
  ASSERT_EQ(2u, phone.clearedReasons.size());
  EXPECT_EQ(OpalConnection::EndedByNoAccept, phone.clearedReasons[1]);
}

}  // namespace
