// Test helpers for the SIP binding: a phone made of an OPAL manager with a
// PC-sound endpoint on WAV files and the SIP endpoint on a free loopback
// port, which records what OPAL tells it about calls and user input.
#pragma once

#include "engine/OpalKVXConnection.h"
#include "engine/OpalKVXEndPoint.h"
#include "media/MediaTestSupport.h"
#include "media/ToneAnalysis.h"
#include "media/OpalManager.h"
#include "support/Ports.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"
#include "transaction/SIPTransaction.h"
#include "uacore/SIPSession.h"
#include "uacore/RegisterSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bindingtest {

using namespace std::chrono_literals;

inline bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The loudest half second of what was heard holds the tone, at its level
// within what G.711 and GSM keep (a decibel or so).
inline void ExpectTone(const std::vector<std::int16_t> &heard, unsigned rate, double hz, double amplitude) {
  ASSERT_GT(rate, 0u);
  ASSERT_GT(heard.size(), std::size_t(rate));
  const std::size_t window = rate / 2;
  const std::size_t from = mediatest::LoudestStart(heard, window, rate);
  EXPECT_NEAR(hz, ToneAnalysis::DominantFrequency(heard.data() + from, window, rate), 25);
  EXPECT_NEAR(amplitude / std::sqrt(2.0), mediatest::Rms(heard, from, window), amplitude * 0.15);
}

// Waits, while the call runs, until the speaker WAV file holds half a
// second of sound at about the level of a tone of the amplitude (the far
// end's audio may come late on a loaded machine); false at the limit. A
// test talks for a while first, so that the recording is long enough to
// analyse.
inline bool WaitForHeardSound(const std::string &speaker, double amplitude, std::chrono::milliseconds limit = 30000ms) {
  return WaitFor([&] { return mediatest::HoldsSound(speaker, amplitude / 2); }, limit);
}

// What a speaker WAV file heard holds the tone (above). Removes the file.
inline void ExpectHeardTone(const std::string &speaker, double hz, double amplitude, unsigned expectedRate) {
  unsigned rate = 0;
  const std::vector<std::int16_t> heard = mediatest::ReadWav(speaker, &rate);
  std::remove(speaker.c_str());
  ASSERT_EQ(expectedRate, rate);
  ExpectTone(heard, rate, hz, amplitude);
}

// Waits at the end for the collectors, so that no session or transaction
// is left when the program ends.
class CollectorEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    auto &sessions = GC::Collector<UACORE::SIPSession>::GetInstance();
    WaitFor([&] { return sessions.GetStaleCount() == 0; }, 12000ms);
    auto &transactions = GC::Collector<SIPTransactions::SIPTransaction>::GetInstance();
    WaitFor([&] { return transactions.GetStaleCount() == 0; }, 12000ms);
  }
};

// The SIP endpoint with its registration outcomes recorded.
class RecordingSIPEndPoint : public OPAL::OpalKVXEndPoint {
 public:
  using OpalKVXEndPoint::OpalKVXEndPoint;
  ~RecordingSIPEndPoint() override { CloseHandlers(); }

  void OnRegistrationAccepted(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response) override {
    Add("accepted " + std::to_string(response.GetStatusCode()));
    OpalKVXEndPoint::OnRegistrationAccepted(session, response);
  }
  void OnRegistrationRejected(UACORE::RegisterSession &session, const SIPParser::SIPMessage &response) override {
    Add("rejected " + std::to_string(response.GetStatusCode()));
    OpalKVXEndPoint::OnRegistrationRejected(session, response);
  }
  // Calls placed from now on mark their SIP messages for scrambling.
  std::atomic<bool> scramble{false};
  OPAL::OpalKVXConnection *CreateConnection(OpalCall &call, const std::string &remoteParty, const std::string &token,
                                            void *userData) override {
    OPAL::OpalKVXConnection *connection = OpalKVXEndPoint::CreateConnection(call, remoteParty, token, userData);
    connection->SetScrambled(scramble);
    return connection;
  }
  std::vector<std::string> Outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  void Add(const std::string &outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome);
  }
  std::mutex mutex_;
  std::vector<std::string> outcomes_;
};

class SipPhone : public OpalManager {
 public:
  SipPhone(const std::string &microphone = plat::PSoundChannel::NullAudioDevice,
           const std::string &speaker = plat::PSoundChannel::NullAudioDevice) {
    Tools::Logger::SetDefaultLevel(std::getenv("TALLIX_BINDING_LOG") ? 5 : 1);
    mediatest::InstallScrambler();
    pcss = new mediatest::TestPCSSEndPoint(*this);
    sip = new RecordingSIPEndPoint(*this);
    pcss->SetSoundChannelRecordDevice(microphone);
    pcss->SetSoundChannelPlayDevice(speaker);
    pcss->SetSoundChannelBufferDepth(5);
    SetRtpIpPorts(0, 0);
    SetAudioJitterDelay(100, 1000);
    SetMediaFormatOrder({OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K});
    AddRouteEntry("pc:.* = sip:<da>");
    AddRouteEntry("sip:.* = pc:<da>");
  }
  ~SipPhone() override {
    sip->CloseHandlers();
    ClearAllCalls(OpalConnection::EndedByLocalUser, true);
  }

  bool Start() {
    Profiles::ProfileUA &profile = sip->GetUserAgentProfile();
    profile.SetUser("alice");
    profile.SetDisplayName("Alice");
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = testsupport::FreeUdpPort();
      profile.GetTransport().SetUDPListener(plat::Address::Loopback(), port);
      if (sip->Start()) return true;
    }
    return false;
  }
  std::string URI(const std::string &user = "bob") const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(port);
  }

  // Refuses every call while one is under way, as the softphone does.
  bool OnIncomingConnection(OpalConnection &connection) override {
    if (refuseWhileBusy && GetCallCount() > 1 && connection.GetEndPoint().GetPrefixName() == "sip") return false;
    return OpalManager::OnIncomingConnection(connection);
  }
  void OnEstablishedCall(OpalCall &) override { ++established; }
  void OnClearedCall(OpalCall &call) override {
    std::lock_guard lock(mutex);
    cleared.push_back(call.GetCallEndReason());
  }
  void OnUserInputTone(OpalConnection &connection, char tone, unsigned duration) override {
    // Only what came over SIP, not what the PC side sends.
    if (connection.GetEndPoint().GetPrefixName() == OPAL::OpalKVXEndPoint::Prefix) {
      std::lock_guard lock(mutex);
      tones.push_back(tone);
      durations.push_back(duration);
    }
    OpalManager::OnUserInputTone(connection, tone, duration);
  }

  std::vector<char> Tones() {
    std::lock_guard lock(mutex);
    return tones;
  }
  std::vector<unsigned> Durations() {
    std::lock_guard lock(mutex);
    return durations;
  }
  std::vector<OpalConnection::CallEndReason> Cleared() {
    std::lock_guard lock(mutex);
    return cleared;
  }
  // The SIP connection of the call with the token (of any call when none
  // is given), or null.
  std::shared_ptr<OPAL::OpalKVXConnection> SipConnection(const std::string &callToken = std::string()) const {
    for (const std::string &token : sip->GetAllConnections())
      if (auto c = std::dynamic_pointer_cast<OPAL::OpalKVXConnection>(sip->GetConnectionWithLock(token)))
        if (callToken.empty() || c->GetCall().GetToken() == callToken) return c;
    return nullptr;
  }
  // The token of the call the PC side answered, or empty.
  std::string AnsweredCallToken() {
    std::string token;
    {
      std::lock_guard lock(pcss->mutex);
      token = pcss->incomingToken;
    }
    auto pc = pcss->GetConnectionWithLock(token);
    return pc ? pc->GetCall().GetToken() : std::string();
  }
  std::shared_ptr<OpalConnection> PcConnection() const {
    for (const std::string &token : pcss->GetAllConnections())
      if (auto c = pcss->GetConnectionWithLock(token)) return c;
    return nullptr;
  }
  // Sends a digit from the PC side, as RFC 2833 events or in an INFO.
  void SendDigit(char tone, bool rfc2833, unsigned duration = 120) {
    auto pc = PcConnection();
    ASSERT_TRUE(pc);
    pc->SetSendUserInputMode(rfc2833 ? OpalConnection::SendUserInputAsInlineRFC2833
                                     : OpalConnection::SendUserInputAsString);
    pc->OnUserInputTone(tone, duration);
  }
  // Answers the call the PC side rings for.
  bool Answer() {
    if (!WaitFor([&] { return pcss->incomingCount.load() > 0; })) return false;
    std::string token;
    {
      std::lock_guard lock(pcss->mutex);
      token = pcss->incomingToken;
    }
    return pcss->AcceptIncomingConnection(token);
  }

  mediatest::TestPCSSEndPoint *pcss;
  RecordingSIPEndPoint *sip;
  std::uint16_t port = 0;
  std::atomic<bool> refuseWhileBusy{true};
  std::atomic<int> established{0};
  std::mutex mutex;
  std::vector<char> tones;
  std::vector<unsigned> durations;
  std::vector<OpalConnection::CallEndReason> cleared;
};

}  // namespace bindingtest
