// The call's SDP in the media library's terms: what this side writes and
// under which origin, the media formats and payload map of what it
// negotiates, and the streams of an offer it refuses.
#include "engine/OpalSDP.h"
#include "media/OpalRFC2833.h"
#include "support/SdpOffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

using OPAL::NegotiateSDP;
using OPAL::OpalSDPNegotiation;
using OPAL::OpalSDPOrigin;
using OPAL::OpalSDPWriter;

namespace {

const OpalMediaFormatList &Local() {
  static const OpalMediaFormatList local{OpalMediaFormat(OPAL_G711_ULAW_64K), OpalMediaFormat(OPAL_GSM0610)};
  return local;
}

// Every codec the media library has.
OpalMediaFormatList All() { return OpalMediaFormat::GetAllRegisteredMediaFormats(); }

// The origin line of a description, without its "o=" and line end.
std::string OriginOf(const std::string &text) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("\r\no=([^\r\n]*)\r\n")) ? m[1].str() : std::string();
}

}  // namespace

TEST(OpalSDPTest, LocalDescriptionPrintsSessionNameOriginAndTelephoneEvents) {
  const OpalTransportAddress address("udp$192.168.1.20:5004");
  OpalSDPOrigin timeOfDay;
  OpalSDPWriter sdp(address, timeOfDay);
  SDP::SDPMediaDesc &audio = sdp.AddMedia("audio", address);
  OpalSDPWriter::AddFormat(audio, OpalMediaFormat(OPAL_G711_ULAW_64K), {});
  OpalSDPWriter::AddFormat(audio, OpalMediaFormat(OPAL_GSM0610), {});
  OpalSDPWriter::AddFormat(audio, OpalMediaFormat(OPAL_RFC2833), {});
  OpalSDPWriter::AddFormat(audio, OpalMediaFormat(OPAL_PCM16), {});  // no RTP format
  const std::string text = sdp.Write();

  EXPECT_EQ(0u, text.find("v=0\r\n"));
  EXPECT_NE(std::string::npos, text.find("s=KVX RTP Session\r\n"));
  const auto origin = text.find("o=- ");
  ASSERT_NE(std::string::npos, origin) << text;
  const auto id = std::stoul(text.substr(origin + 4));
  EXPECT_NEAR(double(std::time(nullptr)), double(id), 5);
  EXPECT_NE(std::string::npos, text.find(" IN IP4 192.168.1.20\r\n", origin));
  EXPECT_NE(std::string::npos, text.find("c=IN IP4 192.168.1.20\r\nt=0 0\r\n"));
  EXPECT_NE(std::string::npos, text.find("m=audio 5004 RTP/AVP 0 3 101\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("a=rtpmap:0 PCMU/8000\r\na=rtpmap:3 GSM/8000\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("a=rtpmap:101 telephone-event/8000\r\n"));
  EXPECT_NE(std::string::npos, text.find("a=fmtp:101 0-15\r\n"));
  EXPECT_EQ(text.find("c="), text.rfind("c="));  // no c= line of the stream's own

  // Read back, the description offers the three formats.
  const OpalSDPNegotiation back = NegotiateSDP(text, All());
  ASSERT_TRUE(back.IsUsable()) << back.sdp.reason;
  EXPECT_EQ((std::vector<std::string>{OPAL_G711_ULAW_64K, OPAL_GSM0610}), back.formats.GetNames());
  EXPECT_EQ(RTP_DataFrame::PayloadTypes(101), back.TelephoneEvent());
}

// Every description written under one origin keeps its session id and
// owner and takes the next version: past 32 bits without
// wrapping, none for a description built but never written, and none twice
// when threads write at once.
TEST(OpalSDPTest, DescriptionsOfOneOriginRaiseTheVersionByOne) {
  constexpr std::uint32_t SessionId = 4294967295u;
  const std::string owner = " IN IP4 10.0.0.1";
  const OpalTransportAddress address("udp$10.0.0.1:4000");
  OpalSDPOrigin origin(SessionId);
  const auto write = [&](OpalSDPOrigin &under) {
    OpalSDPWriter sdp(address, under);
    OpalSDPWriter::AddFormat(sdp.AddMedia("audio", address), OpalMediaFormat(OPAL_G711_ULAW_64K), {});
    return sdp.Write();
  };

  EXPECT_EQ("- 4294967295 4294967295" + owner, OriginOf(write(origin)));
  {
    OpalSDPWriter unsent(address, origin);
    unsent.AddMedia("audio", address);
  }
  EXPECT_EQ("- 4294967295 4294967296" + owner, OriginOf(write(origin)));

  // Another call has an origin of its own.
  OpalSDPOrigin other(7);
  EXPECT_EQ("- 7 7" + owner, OriginOf(write(other)));

  constexpr int Threads = 4;
  constexpr int EachThread = 100;
  std::mutex mutex;
  std::vector<std::uint64_t> versions;
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < EachThread; ++i) {
        const std::string line = OriginOf(write(origin));
        std::lock_guard lock(mutex);
        versions.push_back(std::stoull(line.substr(line.find(' ', 2) + 1)));
      }
    });
  for (std::thread &thread : threads) thread.join();
  std::sort(versions.begin(), versions.end());
  ASSERT_EQ(std::size_t(Threads * EachThread), versions.size());
  for (std::size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(4294967297u + i, versions[i]);
  EXPECT_EQ("- 4294967295 " + std::to_string(4294967297u + versions.size()) + owner, OriginOf(write(origin)));
}

// A stream at another host than the session's gets a c= line of its own;
// a payload map renumbers a format, and a payload type goes in once.
TEST(OpalSDPTest, StreamAddressAndPayloadMap) {
  OpalSDPOrigin origin;
  OpalSDPWriter sdp(OpalTransportAddress("udp$10.0.0.1:0"), origin);
  SDP::SDPMediaDesc &audio = sdp.AddMedia("audio", OpalTransportAddress("udp$10.0.0.2:4000"));
  const RTP_DataFrame::PayloadMapType map{{RTP_DataFrame::PayloadTypes(97), RTP_DataFrame::PayloadTypes(120)}};
  OpalSDPWriter::AddFormat(audio, OpalMediaFormat(OPAL_SPEEX_NB_8K), map);
  OpalSDPWriter::AddFormat(audio, OpalMediaFormat(OPAL_SPEEX_NB_8K), map);
  OpalSDPWriter::AddTelephoneEvent(audio, RTP_DataFrame::PayloadTypes(99));
  audio.SetDirection(SDP::SDPDirection::RecvOnly);
  const std::string text = sdp.Write();
  EXPECT_NE(std::string::npos,
            text.find("m=audio 4000 RTP/AVP 120 99\r\nc=IN IP4 10.0.0.2\r\na=rtpmap:120 SPEEX/8000\r\n"
                      "a=rtpmap:99 telephone-event/8000\r\na=fmtp:99 0-15\r\na=recvonly\r\n"))
      << text;
}

TEST(OpalSDPTest, OfferOfAnotherPhoneInMediaFormats) {
  const std::string offer = testsupport::AnotherPhoneOffer;
  const OpalSDPNegotiation result = NegotiateSDP(offer, All());
  ASSERT_TRUE(result.IsUsable()) << result.sdp.reason;
  EXPECT_EQ(SDP::SDPDirection::SendOnly, result.sdp.direction);
  EXPECT_EQ("10.0.0.7", result.sdp.address.AsString());
  EXPECT_EQ(49170, result.sdp.port);
  const OpalMediaFormatList &formats = result.formats;
  // Every narrow-band Speex mode can take the far end's stream.
  const std::size_t speex = formats.FindFormat(OPAL_SPEEX_NB_8K);
  ASSERT_NE(OpalMediaFormatList::npos, speex);
  EXPECT_EQ(97u, formats[speex].GetPayloadType());
  const std::size_t other = formats.FindFormat(OPAL_SPEEX_NB_11K);
  ASSERT_NE(OpalMediaFormatList::npos, other);
  EXPECT_EQ(97u, formats[other].GetPayloadType());
  EXPECT_FALSE(formats.HasFormat(OPAL_SPEEX_WB_20K6));
  const std::size_t alaw = formats.FindFormat(OPAL_G711_ALAW_64K);
  ASSERT_NE(OpalMediaFormatList::npos, alaw);
  EXPECT_LT(speex, alaw);  // the offer's order
  EXPECT_EQ(RTP_DataFrame::PayloadTypes(96), result.TelephoneEvent());
  EXPECT_EQ("0-16", result.remote->GetMedia()[0]->GetFormatParameters(96));
  // This side's numbers for the modes the far end calls 97, and for events.
  EXPECT_EQ(RTP_DataFrame::PayloadTypes(97), result.payloadMap.at(RTP_DataFrame::PayloadTypes(109)));
  EXPECT_EQ(0u, result.payloadMap.count(RTP_DataFrame::PayloadTypes(97)));
  EXPECT_EQ(RTP_DataFrame::PayloadTypes(96), result.payloadMap.at(RTP_DataFrame::PayloadTypes(101)));
}

// Only this side's codecs are taken (the mask applied): a codec masked
// here, or one the media library lacks, is no codec in common.
TEST(OpalSDPTest, OnlyLocalCodecsAreTaken) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.7\r\ns=-\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\n";
  const struct {
    const char *what;
    std::string media;
    bool usable;
  } cases[] = {
      {"mu-law", "m=audio 4000 RTP/AVP 0\r\n", true},
      {"a-law, masked here", "m=audio 4000 RTP/AVP 8\r\n", false},
      {"iLBC, not in this build", "m=audio 4000 RTP/AVP 98\r\na=rtpmap:98 iLBC/8000\r\n", false},
      {"telephone events alone", "m=audio 4000 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n", false},
      {"telephone events without rtpmap", "m=audio 4000 RTP/AVP 101\r\n", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const OpalSDPNegotiation result = NegotiateSDP(head + c.media, Local());
    EXPECT_EQ(c.usable, result.IsUsable());
    if (!c.usable) EXPECT_EQ(SDP::NotAcceptableHere, result.sdp.refusal);
  }
  const OpalSDPNegotiation unread = NegotiateSDP("hello", Local());
  EXPECT_FALSE(unread.IsUsable());
  EXPECT_EQ("not a session description", unread.sdp.reason);
  ASSERT_NE(nullptr, unread.remote);
}

// A refused stream keeps its media, transport and formats on port 0.
TEST(OpalSDPTest, RefusedStreams) {
  const OpalSDPNegotiation offer = NegotiateSDP(
      "v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\nm=image 4000 udptl t38\r\nm=audio 4000 RTP/AVP 96 0\r\n"
      "a=rtpmap:96 opus/48000/2\r\na=fmtp:96 useinbandfec=1\r\na=sendonly\r\n",
      Local());
  ASSERT_EQ(2u, offer.remote->GetMedia().size());
  OpalSDPOrigin origin;
  OpalSDPWriter answer(OpalTransportAddress("udp$10.0.0.9:0"), origin);
  answer.AddRefused(*offer.remote->GetMedia()[0]);
  answer.AddRefused(*offer.remote->GetMedia()[1]);
  const std::string text = answer.Write();
  EXPECT_NE(std::string::npos, text.find("\r\nm=image 0 udptl t38\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\r\nm=audio 0 RTP/AVP 96 0\r\na=rtpmap:96 opus/48000/2\r\n"
                                         "a=fmtp:96 useinbandfec=1\r\na=rtpmap:0 PCMU/8000\r\n"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("sendonly"));
}
