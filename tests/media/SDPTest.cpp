// SDP descriptions: what this side prints, what it reads from others, and
// text that is not SDP.
#include "media/SDP.h"
#include "media/OpalRFC2833.h"

#include <gtest/gtest.h>

namespace {

TEST(SDP, LocalDescriptionPrintsSessionNameOriginAndTelephoneEvents) {
  const OpalTransportAddress address("udp$192.168.1.20:5004");
  SDPSessionDescription sdp(address);
  // The media takes the description's address, so the port 5004 of the address is the port printed
  // on the m= line.
  auto audio = std::make_unique<SDPMediaDescription>(address, SDPMediaDescription::Audio);
  audio->AddMediaFormat(OpalMediaFormat(OPAL_G711_ULAW_64K));
  audio->AddMediaFormat(OpalMediaFormat(OPAL_GSM0610));
  // Formats go on the m= line in the order they are added: u-law 0, GSM 3, then the telephone
  // events on payload type 101, which also get an rtpmap and an fmtp line.
  audio->AddMediaFormat(OpalMediaFormat(OPAL_RFC2833));
  sdp.AddMediaDescription(std::move(audio));
  const std::string text = sdp.Encode();

  EXPECT_NE(std::string::npos, text.find("v=0\r\n"));
  EXPECT_NE(std::string::npos, text.find("s=KVX RTP Session\r\n"));
  // The expected origin is built from the description's own session id and version, so the check
  // holds whatever numbers it chose.
  const std::string origin = "o=- " + std::to_string(sdp.GetOwnerSessionId()) + " " +
                             std::to_string(sdp.GetOwnerVersion()) + " IN IP4 192.168.1.20\r\n";
  EXPECT_NE(std::string::npos, text.find(origin)) << text;
  // The session id is expected to come from the wall clock, within five seconds of now.
  EXPECT_NEAR(double(std::time(nullptr)), double(sdp.GetOwnerSessionId()), 5);
  EXPECT_NE(std::string::npos, text.find("c=IN IP4 192.168.1.20\r\n"));
  EXPECT_NE(std::string::npos, text.find("m=audio 5004 RTP/AVP 0 3 101\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("a=rtpmap:101 telephone-event/8000\r\n"));
  EXPECT_NE(std::string::npos, text.find("a=fmtp:101 0-15\r\n"));

  // The printed text is read back into a fresh description, so the printing and the reading must
  // agree.
  SDPSessionDescription back;
  ASSERT_TRUE(back.Decode(text));
  EXPECT_EQ("KVX RTP Session", back.GetSessionName());
  EXPECT_EQ("-", back.GetUserName());
  ASSERT_NE(nullptr, back.GetMediaDescription(SDPMediaDescription::Audio));
  // All three formats come back, telephone events included.
  EXPECT_EQ(3u, back.GetMediaDescription(SDPMediaDescription::Audio)->GetMediaFormats(1).size());
}

// Reads another phone's offer: dynamic Speex 97, static 8, events 96 with its own fmtp, a sendonly
// stream, and video with a media-level c= line.
TEST(SDP, ReadsOfferOfAnotherPhone) {
  const std::string offer =
      "v=0\r\n"
      "o=bob 2890844526 2890844527 IN IP4 10.0.0.7\r\n"
      "s=call\r\n"
      "c=IN IP4 10.0.0.7\r\n"
      "t=0 0\r\n"
      "m=audio 49170 RTP/AVP 97 8 96\r\n"
      "a=rtpmap:97 speex/8000\r\n"
      "a=rtpmap:96 telephone-event/8000\r\n"
      "a=fmtp:96 0-16\r\n"
      "a=sendonly\r\n"
      "m=video 51372 RTP/AVP 31\r\n"
      "c=IN IP4 10.0.0.8\r\n";
  SDPSessionDescription sdp;
  ASSERT_TRUE(sdp.Decode(offer));
  SDPMediaDescription *audio = sdp.GetMediaDescription(SDPMediaDescription::Audio);
  ASSERT_NE(nullptr, audio);
  EXPECT_EQ(49170, audio->GetPort());
  // The audio transport joins the session-level c= address with the port from the m= line.
  EXPECT_EQ("udp$10.0.0.7:49170", audio->GetTransportAddress().AsString());
  EXPECT_EQ(SDPMediaDescription::SendOnly, sdp.GetDirection(1));
  const OpalMediaFormatList formats = audio->GetMediaFormats(1);
  // Every narrow-band Speex mode can take the far end's stream.
  const std::size_t speex = formats.FindFormat(OPAL_SPEEX_NB_8K);
  ASSERT_NE(OpalMediaFormatList::npos, speex);
  EXPECT_EQ(97u, formats[speex].GetPayloadType());
  // speex/8000 matches the narrow-band mode only; a wide-band mode is not put in the list.
  EXPECT_FALSE(formats.HasFormat(OPAL_SPEEX_WB_20K6));
  const std::size_t alaw = formats.FindFormat(OPAL_G711_ALAW_64K);
  const std::size_t events = formats.FindFormat(OPAL_RFC2833);
  ASSERT_NE(OpalMediaFormatList::npos, alaw);
  ASSERT_NE(OpalMediaFormatList::npos, events);
  // The list keeps the order of the m= line: 97, then 8, then 96.
  EXPECT_LT(speex, alaw);  // the offer's order
  EXPECT_LT(alaw, events);
  EXPECT_EQ(96u, formats[events].GetPayloadType());
  // Index 2 is the third payload type on the m= line (96), and its fmtp text is kept exactly as
  // written.
  EXPECT_EQ("0-16", audio->GetSDPMediaFormats()[2].GetFMTP());

  SDPMediaDescription *video = sdp.GetMediaDescription(SDPMediaDescription::Video);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ("udp$10.0.0.8:51372", video->GetTransportAddress().AsString());
}

TEST(SDP, RejectsTextThatIsNotSDP) {
  // Each text must fail to decode: an empty one, one that is not SDP, a port that is not a number,
  // a port above 65535, and an m= line with no port.
  const char *cases[] = {
      "",
      "hello world",
      "v=0\r\nm=audio notaport RTP/AVP 0\r\n",
      "v=0\r\nm=audio 99999 RTP/AVP 0\r\n",
      "v=0\r\nm=audio\r\n",
  };
  for (const char *text : cases) {
    SDPSessionDescription sdp;
    EXPECT_FALSE(sdp.Decode(text)) << text;
  }
  // Junk attributes and payload types out of range are skipped, not fatal.
  SDPSessionDescription sdp;
  // Payload 300 is out of range and "x" is not a number, so both are dropped, as are the empty and
  // non-numeric rtpmap lines; only payload 0 is left.
  ASSERT_TRUE(sdp.Decode("v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0 300 x\r\na=rtpmap:\r\na=rtpmap:abc x\r\n"));
  EXPECT_EQ(1u, sdp.GetMediaDescription(SDPMediaDescription::Audio)->GetSDPMediaFormats().size());
}

}  // namespace

namespace {

// An offer of one audio stream at 10.0.0.7 with the lines given after the m= line.
std::string AudioOffer(const std::string &media, const std::string &lines = std::string(),
                       const std::string &connection = "c=IN IP4 10.0.0.7\r\n") {
  // The session part comes first, with the connection line given (or none when it is empty). The
  // m= line gets its own CRLF, but each extra line must bring its own.
  return "v=0\r\no=- 1 1 IN IP4 10.0.0.7\r\ns=-\r\n" + connection + "t=0 0\r\n" + media + "\r\n" + lines;
}

// Built once and shared by every negotiation: u-law and GSM only, so an offer of A-law (8) finds
// nothing in common.
const OpalMediaFormatList &Local() {
  static const OpalMediaFormatList local{OpalMediaFormat(OPAL_G711_ULAW_64K), OpalMediaFormat(OPAL_GSM0610)};
  return local;
}

// Decodes an offer and negotiates its audio against Local() at the RFC 2833 clock rate. It also
// checks that a stream is returned exactly when the result is marked usable.
SDPMediaNegotiation NegotiateAudio(const std::string &text) {
  SDPSessionDescription sdp;
  EXPECT_TRUE(sdp.Decode(text)) << text;
  SDPMediaNegotiation result;
  const SDPMediaDescription *media = SDPNegotiateAudio(sdp, Local(), OpalRFC2833Proto::ClockRate, result);
  EXPECT_EQ(media != nullptr, result.usable);
  return result;
}

// Offers with no stream this side can use: each says why.
TEST(SDPNegotiation, OffersWithoutAUsableStreamAreRefusedWithTheirReason) {
  struct Case {
    const char *what;
    std::string text;
    const char *reason;
  };
  // Each reason string is compared exactly, so changing the wording in SDPNegotiateAudio breaks
  // these cases.
  const Case cases[] = {
      {"unknown codecs only", AudioOffer("m=audio 4000 RTP/AVP 96 97", "a=rtpmap:96 opus/48000/2\r\na=rtpmap:97 AMR/8000\r\n"),
       "no codec in common"},
      {"a codec this build lacks", AudioOffer("m=audio 4000 RTP/AVP 98", "a=rtpmap:98 iLBC/8000\r\n"), "no codec in common"},
      {"a codec masked here", AudioOffer("m=audio 4000 RTP/AVP 8"), "no codec in common"},
      {"telephone events alone", AudioOffer("m=audio 4000 RTP/AVP 101", "a=rtpmap:101 telephone-event/8000\r\n"),
       "no codec in common"},
      {"port 0", AudioOffer("m=audio 0 RTP/AVP 0"), "stream refused (port 0)"},
      {"no formats on the m= line", AudioOffer("m=audio 4000 RTP/AVP"), "no formats"},
      {"IPv6", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP6 ::1\r\n"), "no IPv4 address to send to"},
      {"a host name", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP4 media.example.com\r\n"),
       "no IPv4 address to send to"},
      {"no c= line", AudioOffer("m=audio 4000 RTP/AVP 0", "", ""), "no IPv4 address to send to"},
      {"multicast", AudioOffer("m=audio 4000 RTP/AVP 0", "", "c=IN IP4 224.2.1.1/127\r\n"),
       "multicast or broadcast address"},
      {"secure RTP", AudioOffer("m=audio 4000 RTP/SAVP 0"), "transport other than RTP/AVP"},
      {"video only", "v=0\r\nc=IN IP4 10.0.0.7\r\nm=video 4000 RTP/AVP 31\r\n", "no audio stream"},
  };
  // SCOPED_TRACE puts the case's name in any failure message from the loop.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SDPMediaNegotiation result = NegotiateAudio(c.text);
    EXPECT_FALSE(result.usable);
    EXPECT_EQ(c.reason, result.reason);
  }
}

// The codecs both sides have, in the offer's order with its payload types;
// the telephone events of the offer at the rate served here, with the
// offer's payload type, or none.
TEST(SDPNegotiation, UsableOfferGivesCodecsEventsAndWhereMediaGo) {
  // Of 3, 8 and 0, only GSM (3) and u-law (0) are local, and they keep the offer's order. Events
  // 99 run at 48000, not the served rate, so events 100 at 8000 are taken.
  const SDPMediaNegotiation result = NegotiateAudio(
      AudioOffer("m=audio 4000 RTP/AVP 3 8 0 99 100",
                 "a=rtpmap:99 telephone-event/48000\r\na=rtpmap:100 telephone-event/8000\r\na=fmtp:100 0-15\r\n"));
  ASSERT_TRUE(result.usable);
  EXPECT_EQ((std::vector<std::string>{OPAL_GSM0610, OPAL_G711_ULAW_64K}), result.formats.GetNames());
  EXPECT_EQ(100, result.telephoneEvent);
  EXPECT_EQ("10.0.0.7", result.address.AsString());
  EXPECT_EQ(4000, result.port);
  EXPECT_TRUE(result.send);
  EXPECT_TRUE(result.receive);

  // When the only events run at 48000, or when there are no events at all, the payload type is
  // IllegalPayloadType.
  EXPECT_EQ(RTP_DataFrame::IllegalPayloadType,
            NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 0 99", "a=rtpmap:99 telephone-event/48000\r\n"))
                .telephoneEvent);
  EXPECT_EQ(RTP_DataFrame::IllegalPayloadType, NegotiateAudio(AudioOffer("m=audio 4000 RTP/AVP 0")).telephoneEvent);
}

// The first audio stream that can be used is taken; one refused by its
// port is passed over.
TEST(SDPNegotiation, FirstUsableAudioStreamIsTaken) {
  SDPSessionDescription sdp;
  // Video is skipped, the audio stream on port 0 is refused, and the audio stream on port 6000
  // with GSM is the one chosen.
  ASSERT_TRUE(sdp.Decode("v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\nm=video 5000 RTP/AVP 31\r\nm=audio 0 RTP/AVP 0\r\n"
                         "m=audio 6000 RTP/AVP 3\r\n"));
  SDPMediaNegotiation result;
  const SDPMediaDescription *chosen = SDPNegotiateAudio(sdp, Local(), OpalRFC2833Proto::ClockRate, result);
  ASSERT_NE(nullptr, chosen);
  EXPECT_EQ(6000, chosen->GetPort());
  EXPECT_EQ((std::vector<std::string>{OPAL_GSM0610}), result.formats.GetNames());
}

// Hold and resume (RFC 3264 6.1, 8.4): the far end's direction decides
// whether this side sends and expects media, and the answer mirrors it.
TEST(SDPNegotiation, DirectionDecidesSendingAndTheAnswersDirection) {
  using D = SDPMediaDescription;
  struct Case {
    const char *what;
    std::string text;
    D::Direction offered;
    bool send, receive;
    D::Direction answered;
  };
  // Every case shares this m= line, and only the direction attribute or the connection changes.
  const std::string m = "m=audio 4000 RTP/AVP 0";
  const Case cases[] = {
      {"none", AudioOffer(m), D::Undefined, true, true, D::Undefined},
      {"sendrecv", AudioOffer(m, "a=sendrecv\r\n"), D::SendRecv, true, true, D::SendRecv},
      {"sendonly", AudioOffer(m, "a=sendonly\r\n"), D::SendOnly, false, true, D::RecvOnly},
      {"recvonly", AudioOffer(m, "a=recvonly\r\n"), D::RecvOnly, true, false, D::SendOnly},
      {"inactive", AudioOffer(m, "a=inactive\r\n"), D::Inactive, false, false, D::Inactive},
      {"sendonly for the session",
       "v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\na=sendonly\r\nm=audio 4000 RTP/AVP 0\r\n", D::SendOnly, false, true,
       D::RecvOnly},
      {"the older hold, c=0.0.0.0", AudioOffer(m, "", "c=IN IP4 0.0.0.0\r\n"), D::Undefined, false, true,
       D::Undefined},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const SDPMediaNegotiation result = NegotiateAudio(c.text);
    ASSERT_TRUE(result.usable) << result.reason;
    EXPECT_EQ(c.offered, result.direction);
    EXPECT_EQ(c.send, result.send);
    EXPECT_EQ(c.receive, result.receive);
    // The answer swaps SendOnly and RecvOnly and echoes every other value, Undefined included.
    EXPECT_EQ(c.answered, SDPAnswerDirection(result.direction));
  }
}

// A refused stream keeps its media, transport and formats on port 0; a
// description read again keeps nothing of the text read before.
TEST(SDPNegotiation, RefusedStreamAndReadingAgain) {
  SDPSessionDescription offer;
  ASSERT_TRUE(offer.Decode("v=0\r\nc=IN IP4 10.0.0.7\r\nt=0 0\r\nm=image 4000 udptl t38\r\n"));
  SDPSessionDescription answer(OpalTransportAddress("udp$10.0.0.9:0"));
  // The refusal is built from the offered image stream and placed at the answer's default connect
  // address.
  answer.AddMediaDescription(
      SDPMediaDescription::Refused(*offer.GetMediaDescriptions()[0], answer.GetDefaultConnectAddress()));
  // The refused stream is printed with port 0 but keeps its media, its transport and its format.
  EXPECT_NE(std::string::npos, answer.Encode().find("\r\nm=image 0 udptl t38\r\n")) << answer.Encode();

  // Decoding again into the same object: this text has no c= line, so empty addresses show that
  // nothing of the first text was kept.
  ASSERT_TRUE(offer.Decode("v=0\r\nm=audio 4000 RTP/AVP 0\r\n"));
  EXPECT_TRUE(offer.GetDefaultConnectAddress().IsEmpty());
  EXPECT_TRUE(offer.GetMediaDescriptions()[0]->GetTransportAddress().IsEmpty());
}

}  // namespace
