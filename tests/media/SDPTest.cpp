// SDP descriptions: what this side prints, what it reads from others, and
// text that is not SDP.
#include "media/SDP.h"

#include <gtest/gtest.h>

namespace {

TEST(SDP, LocalDescriptionPrintsSessionNameOriginAndTelephoneEvents) {
  const OpalTransportAddress address("udp$192.168.1.20:5004");
  SDPSessionDescription sdp(address);
  auto audio = std::make_unique<SDPMediaDescription>(address, SDPMediaDescription::Audio);
  audio->AddMediaFormat(OpalMediaFormat(OPAL_G711_ULAW_64K));
  audio->AddMediaFormat(OpalMediaFormat(OPAL_GSM0610));
  audio->AddMediaFormat(OpalMediaFormat(OPAL_RFC2833));
  sdp.AddMediaDescription(std::move(audio));
  const std::string text = sdp.Encode();

  EXPECT_NE(std::string::npos, text.find("v=0\r\n"));
  EXPECT_NE(std::string::npos, text.find("s=KVX RTP Session\r\n"));
  const std::string origin = "o=- " + std::to_string(sdp.GetOwnerSessionId()) + " " +
                             std::to_string(sdp.GetOwnerVersion()) + " IN IP4 192.168.1.20\r\n";
  EXPECT_NE(std::string::npos, text.find(origin)) << text;
  EXPECT_NEAR(double(std::time(nullptr)), double(sdp.GetOwnerSessionId()), 5);
  EXPECT_NE(std::string::npos, text.find("c=IN IP4 192.168.1.20\r\n"));
  EXPECT_NE(std::string::npos, text.find("m=audio 5004 RTP/AVP 0 3 101\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find("a=rtpmap:101 telephone-event/8000\r\n"));
  EXPECT_NE(std::string::npos, text.find("a=fmtp:101 0-15\r\n"));

  SDPSessionDescription back;
  ASSERT_TRUE(back.Decode(text));
  EXPECT_EQ("KVX RTP Session", back.GetSessionName());
  EXPECT_EQ("-", back.GetUserName());
  ASSERT_NE(nullptr, back.GetMediaDescription(SDPMediaDescription::Audio));
  EXPECT_EQ(3u, back.GetMediaDescription(SDPMediaDescription::Audio)->GetMediaFormats(1).size());
}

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
  EXPECT_EQ("udp$10.0.0.7:49170", audio->GetTransportAddress().AsString());
  EXPECT_EQ(SDPMediaDescription::SendOnly, sdp.GetDirection(1));
  const OpalMediaFormatList formats = audio->GetMediaFormats(1);
  // Every narrow-band Speex mode can take the far end's stream.
  const std::size_t speex = formats.FindFormat(OPAL_SPEEX_NB_8K);
  ASSERT_NE(OpalMediaFormatList::npos, speex);
  EXPECT_EQ(97u, formats[speex].GetPayloadType());
  EXPECT_FALSE(formats.HasFormat(OPAL_SPEEX_WB_20K6));
  const std::size_t alaw = formats.FindFormat(OPAL_G711_ALAW_64K);
  const std::size_t events = formats.FindFormat(OPAL_RFC2833);
  ASSERT_NE(OpalMediaFormatList::npos, alaw);
  ASSERT_NE(OpalMediaFormatList::npos, events);
  EXPECT_LT(speex, alaw);  // the offer's order
  EXPECT_LT(alaw, events);
  EXPECT_EQ(96u, formats[events].GetPayloadType());
  EXPECT_EQ("0-16", audio->GetSDPMediaFormats()[2].GetFMTP());

  SDPMediaDescription *video = sdp.GetMediaDescription(SDPMediaDescription::Video);
  ASSERT_NE(nullptr, video);
  EXPECT_EQ("udp$10.0.0.8:51372", video->GetTransportAddress().AsString());
}

TEST(SDP, RejectsTextThatIsNotSDP) {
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
  ASSERT_TRUE(sdp.Decode("v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP 0 300 x\r\na=rtpmap:\r\na=rtpmap:abc x\r\n"));
  EXPECT_EQ(1u, sdp.GetMediaDescription(SDPMediaDescription::Audio)->GetSDPMediaFormats().size());
}

}  // namespace
