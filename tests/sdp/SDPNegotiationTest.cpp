// Reading a far end's SDP and negotiating its offer: what is read, which
// stream and formats are taken, where media go, and why an offer is refused.
#include <gtest/gtest.h>

#include "sdp/SDPNegotiation.h"
#include "support/SdpOffers.h"

using SDP::SDPDirection;
using SDP::SDPMediaFmt;
using SDP::SDPNegotiation;
using SDP::SDPPacket;

namespace {

constexpr int EventRate = 8000;

// An offer of one audio stream at 10.0.0.7 with the lines given after the m= line.
std::string AudioOffer(const std::string &media, const std::string &lines = std::string(),
                       const std::string &connection = "c=IN IP4 10.0.0.7\r\n") {
  return "v=0\r\no=- 1 1 IN IP4 10.0.0.7\r\ns=-\r\n" + connection + "t=0 0\r\n" + media + "\r\n" + lines;
}

// This side's formats: mu-law and GSM, as the media library names them.
const std::vector<SDPMediaFmt> &Ours() {
  static const std::vector<SDPMediaFmt> ours{SDPMediaFmt(SDPMediaFmt::Audio, 0, "PCMU", 8000, 20),
                                             SDPMediaFmt(SDPMediaFmt::Audio, 3, "GSM", 8000, 20)};
  return ours;
}

SDPNegotiation NegotiateAudio(const std::string &text, const std::vector<SDPMediaFmt> &ours = Ours()) {
  SDPPacket offer;
  std::string fault;
  EXPECT_TRUE(offer.Read(text, fault)) << text << fault;
  return SDP::Negotiate(offer, ours, EventRate);
}

// The payload type and encoding name of each format taken.
std::vector<std::string> Taken(const SDPNegotiation &result) {
  std::vector<std::string> names;
  for (const auto &f : result.formats) names.push_back(std::to_string(f.offered.GetPayloadType()) + ' ' + f.offered.GetEncodingName());
  return names;
}

}  // namespace

TEST(SDPReadTest, ReadsOfferOfAnotherPhone) {
  const std::string text = testsupport::AnotherPhoneOffer;
  SDPPacket sdp;
  std::string fault;
  ASSERT_TRUE(sdp.Read(text, fault)) << fault;
  ASSERT_EQ(2u, sdp.GetMedia().size());
  const auto &audio = *sdp.GetMedia()[0];
  EXPECT_TRUE(audio.IsAudio());
  EXPECT_EQ(49170, audio.GetAnnouncement().GetPort());
  EXPECT_EQ(nullptr, audio.GetConnectionData());
  ASSERT_NE(nullptr, sdp.GetSession().GetConnectionData());
  EXPECT_EQ("10.0.0.7", sdp.GetSession().GetConnectionData()->GetAddress());
  EXPECT_EQ(SDPDirection::SendOnly, audio.GetDirection());
  const auto formats = audio.GetMediaFormats();
  ASSERT_EQ(3u, formats.size());  // the offer's order
  EXPECT_EQ("97 speex 8000", std::to_string(formats[0].GetPayloadType()) + ' ' + formats[0].GetEncodingName() + ' ' +
                                 std::to_string(formats[0].GetClockRate()));
  EXPECT_EQ("PCMA", formats[1].GetEncodingName());  // the static type's name
  EXPECT_EQ("telephone-event", formats[2].GetEncodingName());
  EXPECT_EQ("0-16", audio.GetFormatParameters(96));

  const auto &video = *sdp.GetMedia()[1];
  EXPECT_FALSE(video.IsAudio());
  ASSERT_NE(nullptr, video.GetConnectionData());
  EXPECT_EQ("10.0.0.8", video.GetConnectionData()->GetAddress());
  EXPECT_EQ(51372, video.GetAnnouncement().GetPort());
  EXPECT_EQ(SDPMediaFmt::Video, video.GetMediaFormats()[0].GetMediaKind());
}

TEST(SDPReadTest, RejectsTextThatIsNotSDP) {
  const char *cases[] = {
      "",
      "hello world",
      "v=0\r\nm=audio notaport RTP/AVP 0\r\n",
      "v=0\r\nm=audio 99999 RTP/AVP 0\r\n",
      "v=0\r\nm=audio\r\n",
  };
  for (const char *text : cases) {
    SDPPacket sdp;
    std::string fault;
    EXPECT_FALSE(sdp.Read(text, fault)) << text;
    EXPECT_FALSE(fault.empty()) << text;
  }
  // Junk attributes and payload types out of range are skipped, not fatal.
  SDPPacket sdp;
  std::string fault;
  ASSERT_TRUE(sdp.Read("v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0 300 x\r\na=rtpmap:\r\na=rtpmap:abc x\r\n", fault));
  EXPECT_EQ(1u, sdp.GetMedia()[0]->GetMediaFormats().size());

  // A description read again keeps nothing of the text read before.
  ASSERT_TRUE(sdp.Read("v=0\r\nm=audio 4000 RTP/AVP 0\r\n", fault));
  EXPECT_EQ(nullptr, sdp.GetSession().GetConnectionData());
  EXPECT_EQ(nullptr, sdp.GetMedia()[0]->GetConnectionData());
  EXPECT_EQ(1u, sdp.GetMedia().size());
}

TEST(SDPReadTest, LimitsOfLinesAndMediaSections) {
  std::string lines = "v=0\r\nc=IN IP4 1.2.3.4\r\n";
  for (std::size_t i = 0; i < SDPPacket::MaxLines; ++i) lines += "a=x\r\n";
  std::string media = "v=0\r\nc=IN IP4 1.2.3.4\r\n";
  for (std::size_t i = 0; i <= SDPPacket::MaxMedia; ++i) media += "m=audio 4000 RTP/AVP 0\r\n";
  SDPPacket sdp;
  std::string fault;
  EXPECT_FALSE(sdp.Read(lines, fault));
  EXPECT_FALSE(sdp.Read(media, fault));
  EXPECT_EQ("more than 16 media descriptions", fault);
}

// The layout a body must have before a call looks into it.
TEST(SDPReadTest, WellFormedBodies) {
  const struct {
    const char *text;
    bool wellFormed;
  } cases[] = {
      {"v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\nm=audio 4000 RTP/AVP 0\r\n", true},
      {"v=0\no=- 1 1 IN IP4 1.2.3.4\n\nc=IN IP4 1.2.3.4\nm=audio 4000 RTP/AVP 0\n", true},
      {"o=- 1 1 IN IP4 1.2.3.4\r\nv=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\n", false},
      {"v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\n", false},
      {"v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\n", false},
      {"v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4 1.2.3.4\r\n", false},
      {"v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4 1.2.3.4\r\nM=audio 4000 RTP/AVP 0\r\n", false},
      {"v=0\r\no=- 1 1 IN IP4 1.2.3.4\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0\r\nhello\r\n", false},
      {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(c.wellFormed, SDPPacket::IsWellFormed(c.text)) << c.text;
}

// Offers with no stream this side can use: each says why, and is refused 488.
TEST(SDPNegotiationTest, OffersWithoutAUsableStreamAreRefusedWithTheirReason) {
  struct Case {
    const char *what;
    std::string text;
    const char *reason;
  };
  const Case cases[] = {
      {"unknown codecs only", AudioOffer("m=audio 4000 RTP/AVP 96 97", "a=rtpmap:96 opus/48000/2\r\na=rtpmap:97 AMR/8000\r\n"),
       "no codec in common"},
      {"a codec not served here", AudioOffer("m=audio 4000 RTP/AVP 98", "a=rtpmap:98 iLBC/8000\r\n"), "no codec in common"},
      {"a static type of another name", AudioOffer("m=audio 4000 RTP/AVP 0", "a=rtpmap:0 FOO/8000\r\n"),
       "no codec in common"},
      {"a known name at another rate", AudioOffer("m=audio 4000 RTP/AVP 0", "a=rtpmap:0 PCMU/16000\r\n"),
       "no codec in common"},
      {"a codec masked here", AudioOffer("m=audio 4000 RTP/AVP 8"), "no codec in common"},
      {"telephone events alone", AudioOffer("m=audio 4000 RTP/AVP 101", "a=rtpmap:101 telephone-event/8000\r\n"),
       "no codec in common"},
      {"port 0", AudioOffer("m=audio 0 RTP/AVP 0"), "stream refused (port 0)"},
      {"no formats on the m= line", AudioOffer("m=audio 4000 RTP/AVP"), "no formats"},
      {"IPv6", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP6 ::1\r\n"), "no IPv4 address to send to"},
      {"a host name", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP4 media.example.com\r\n"),
       "no IPv4 address to send to"},
      {"no c= line", AudioOffer("m=audio 4000 RTP/AVP 0", "", ""), "no IPv4 address to send to"},
      {"a c= line without address", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP4\r\n"),
       "no IPv4 address to send to"},
      {"multicast", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP4 224.2.1.1/127\r\n"),
       "multicast or broadcast address"},
      {"broadcast", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP4 255.255.255.255\r\n"),
       "multicast or broadcast address"},
      {"secure RTP", AudioOffer("m=audio 4000 RTP/SAVP 0"), "transport other than RTP/AVP"},
      {"video only", "v=0\r\nc=IN IP4 10.0.0.7\r\nm=video 4000 RTP/AVP 31\r\n", "no audio stream"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SDPNegotiation result = NegotiateAudio(c.text);
    EXPECT_FALSE(result.IsUsable());
    EXPECT_EQ(SDP::NotAcceptableHere, result.refusal);
    EXPECT_EQ(c.reason, result.reason);
  }
  SDPPacket offer;
  const SDPNegotiation unread = SDP::Negotiate("hello", Ours(), EventRate, offer);
  EXPECT_EQ(SDP::NotAcceptableHere, unread.refusal);
  EXPECT_EQ("not a session description", unread.reason);
}

// The codecs both sides have, in the offer's order with its payload types;
// the telephone events of the offer at the rate served here, with the
// offer's payload type, or none.
TEST(SDPNegotiationTest, UsableOfferGivesCodecsEventsAndWhereMediaGo) {
  const SDPNegotiation result = NegotiateAudio(
      AudioOffer("m=audio 4000 RTP/AVP 3 8 0 99 100",
                 "a=rtpmap:99 telephone-event/48000\r\na=rtpmap:100 telephone-event/8000\r\na=fmtp:100 0-15\r\n"));
  ASSERT_TRUE(result.IsUsable()) << result.reason;
  EXPECT_EQ(0, result.refusal);
  EXPECT_EQ((std::vector<std::string>{"3 GSM", "0 PCMU"}), Taken(result));
  EXPECT_EQ(std::vector<std::size_t>{1}, result.formats[0].ours);
  EXPECT_EQ(std::vector<std::size_t>{0}, result.formats[1].ours);
  EXPECT_EQ(100, result.telephoneEvent);
  EXPECT_EQ("10.0.0.7", result.address.AsString());
  EXPECT_EQ(4000, result.port);
  EXPECT_TRUE(result.send);
  EXPECT_TRUE(result.receive);

  EXPECT_EQ(-1, NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 0 99", "a=rtpmap:99 telephone-event/48000\r\n"))
                    .telephoneEvent);
  EXPECT_EQ(-1, NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 0")).telephoneEvent);
}

// A dynamic payload type names an encoding: every format of ours of that
// name and rate takes it, whatever payload type ours has; a static one must
// be ours too, and one without a name matches by payload type and rate.
TEST(SDPNegotiationTest, DynamicTypesMatchByNameAndRate) {
  const std::vector<SDPMediaFmt> ours{
      SDPMediaFmt(SDPMediaFmt::Audio, 108, "SPEEX", 8000, 20), SDPMediaFmt(SDPMediaFmt::Audio, 97, "SPEEX", 8000, 20),
      SDPMediaFmt(SDPMediaFmt::Audio, 112, "SPEEX", 16000, 20), SDPMediaFmt(SDPMediaFmt::Audio, 103, "MS-GSM", 8000, 20),
      SDPMediaFmt(SDPMediaFmt::Video, 31, "H261", 90000, 0)};
  const SDPNegotiation speex = NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 120", "a=rtpmap:120 speex/8000\r\n"), ours);
  ASSERT_TRUE(speex.IsUsable());
  EXPECT_EQ((std::vector<std::size_t>{0, 1}), speex.formats[0].ours);
  const SDPNegotiation wide = NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 99", "a=rtpmap:99 SPEEX/16000\r\n"), ours);
  ASSERT_TRUE(wide.IsUsable());
  EXPECT_EQ(std::vector<std::size_t>{2}, wide.formats[0].ours);
  // Without rtpmap, a dynamic type is ours only where ours has that type.
  const SDPNegotiation bare = NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 103"), ours);
  ASSERT_TRUE(bare.IsUsable());
  EXPECT_EQ(std::vector<std::size_t>{3}, bare.formats[0].ours);
  EXPECT_FALSE(NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 104"), ours).IsUsable());
  // Video formats of ours never take an audio stream.
  EXPECT_FALSE(NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 31"), ours).IsUsable());
  // Events ride at the first codec's rate: none beside a wide-band codec.
  EXPECT_EQ(-1, NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 99 101",
                                          "a=rtpmap:99 SPEEX/16000\r\na=rtpmap:101 telephone-event/8000\r\n"),
                               ours)
                    .telephoneEvent);
}

// The first audio stream that can be used is taken; one refused by its
// port is passed over.
TEST(SDPNegotiationTest, FirstUsableAudioStreamIsTaken) {
  const SDPNegotiation result = NegotiateAudio(
      "v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\nm=video 5000 RTP/AVP 31\r\nm=audio 0 RTP/AVP 0\r\nm=audio 6000 RTP/AVP 3\r\n"
      "c=IN IP4 10.0.0.9\r\n");
  ASSERT_TRUE(result.IsUsable());
  EXPECT_EQ(2u, result.stream);
  EXPECT_EQ(6000, result.port);
  EXPECT_EQ("10.0.0.9", result.address.AsString());  // the stream's own c= line
  EXPECT_EQ((std::vector<std::string>{"3 GSM"}), Taken(result));
  // With none usable, the first audio stream's reason.
  const SDPNegotiation none = NegotiateAudio(
      "v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\nm=audio 0 RTP/AVP 0\r\nm=audio 6000 RTP/AVP 8\r\n");
  EXPECT_EQ("stream refused (port 0)", none.reason);
}

// Hold and resume (RFC 3264 6.1, 8.4): the far end's direction decides
// whether this side sends and expects media, and the answer mirrors it.
TEST(SDPNegotiationTest, DirectionDecidesSendingAndTheAnswersDirection) {
  using D = SDPDirection;
  struct Case {
    const char *what;
    std::string text;
    D offered;
    bool send, receive;
    D answered;
  };
  const std::string m = "m=audio 4000 RTP/AVP 0";
  const Case cases[] = {
      {"none", AudioOffer(m), D::Undefined, true, true, D::Undefined},
      {"sendrecv", AudioOffer(m, "a=sendrecv\r\n"), D::SendRecv, true, true, D::SendRecv},
      {"sendonly", AudioOffer(m, "a=sendonly\r\n"), D::SendOnly, false, true, D::RecvOnly},
      {"recvonly", AudioOffer(m, "a=recvonly\r\n"), D::RecvOnly, true, false, D::SendOnly},
      {"inactive", AudioOffer(m, "a=inactive\r\n"), D::Inactive, false, false, D::Inactive},
      {"letter case aside", AudioOffer(m, "a=SendOnly\r\n"), D::SendOnly, false, true, D::RecvOnly},
      {"sendonly for the session",
       "v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", D::SendOnly, false, true,
       D::RecvOnly},
      {"the stream's own over the session's",
       "v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n", D::SendRecv,
       true, true, D::SendRecv},
      {"the older hold, c=0.0.0.0", AudioOffer(m, "", "c=IN IP4 0.0.0.0\r\n"), D::Undefined, false, true,
       D::Undefined},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SDPNegotiation result = NegotiateAudio(c.text);
    ASSERT_TRUE(result.IsUsable()) << result.reason;
    EXPECT_EQ(c.offered, result.direction);
    EXPECT_EQ(c.send, result.send);
    EXPECT_EQ(c.receive, result.receive);
    EXPECT_EQ(c.answered, SDP::AnswerDirection(result.direction));
  }
}

// A media line read from a far end prints as it came, formats that are no
// payload type included, and keeps them when its port changes.
TEST(SDPReadTest, MediaLineKeepsFormatsThatAreNoPayloadType) {
  SDP::SDPMediaAnnouncement line("audio", 1, "RTP/AVP");
  ASSERT_TRUE(line.ReadValue("image 4000 udptl t38"));
  EXPECT_EQ("image 4000 udptl t38", line.GetValue());
  EXPECT_TRUE(line.GetFormats().empty());
  line.SetPort(0);
  EXPECT_EQ("image 0 udptl t38", line.GetValue());
  ASSERT_TRUE(line.ReadValue("audio 5000/2 RTP/AVP 0 128 8"));
  EXPECT_EQ((std::vector<std::uint8_t>{0, 8}), line.GetFormats());
  EXPECT_EQ(std::vector<std::string>{"128"}, line.GetOtherFormats());
  EXPECT_EQ(5000, line.GetPort());
  // A line that cannot be read leaves the fields as they were.
  EXPECT_FALSE(line.ReadValue("audio 65536 RTP/AVP 0"));
  EXPECT_FALSE(line.ReadValue("audio RTP/AVP"));
  EXPECT_EQ(5000, line.GetPort());
}
