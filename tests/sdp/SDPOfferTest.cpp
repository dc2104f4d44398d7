/*
 * Checks the text that SDPOffer builds from its session numbers, address, ports and added formats.
 * An offer has one audio section, an optional video section, an rtpmap line per payload type and
 * any extra attributes. Entry picks formats from the known table by name, and Session is the fixed
 * header of an IPv4 offer with ids 1 and 1. Further tests cover refused formats, IPv6, duplicates,
 * the largest numbers, attribute appends from several threads, and printing and copying a session
 * description.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SdpTestSupport.h"
#include "sdp/SDPHeader.h"
#include "sdp/SDPOffer.h"

using SDP::SDPMediaFmt;
using SDP::SDPOffer;
using sdptest::Printed;

namespace {

// The first table entry with that encoding name (and clock rate, when given).
SDPMediaFmt Entry(const std::string &name, int clockRate = 0) {
  // Returns the first match, so a name found on several rows, such as SPEEX, needs the clock rate
  // to pick one; zero accepts any rate.
  for (const auto &f : SDP::KnownMediaFormats())
    if (f.GetEncodingName() == name && (clockRate == 0 || f.GetClockRate() == clockRate)) return f;
  // ADD_FAILURE records the error but lets the test go on with a default format.
  ADD_FAILURE() << "no entry " << name;
  return {};
}

const std::string Session =
    "v=0\r\n"
    "o=phone 1 1 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n";

}  // namespace

TEST(SDPOfferTest, OfferTextForFormatLists) {
  // Each case gives formats and the media lines expected after Session. A payload type is written
  // once: a later format with a type already present adds nothing. For example, G729 then G729b
  // prints only G729's lines, while G729b first brings annexb=yes. The G729 variants all print
  // rtpmap G729 and differ only in the fmtp line. Video formats get no section without a video
  // port, and the empty entry adds nothing.
  const struct {
    const char *what;
    std::vector<SDPMediaFmt> formats;
    std::string media;
  } cases[] = {
      {"no formats", {}, "m=audio 4000 RTP/AVP\r\n"},
      {"PCMU then PCMA",
       {Entry("PCMU"), Entry("PCMA")},
       "m=audio 4000 RTP/AVP 0 8\r\n"
       "a=rtpmap:0 PCMU/8000\r\n"
       "a=rtpmap:8 PCMA/8000\r\n"},
      {"G729a", {Entry("G729a")}, "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\n"},
      {"G729ab", {Entry("G729ab")}, "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=yes\r\n"},
      {"G729b", {Entry("G729b")}, "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=yes\r\n"},
      {"G729", {Entry("G729")}, "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n"},
      // One payload type, one meaning: the first entry wins.
      {"G729 then G729b", {Entry("G729"), Entry("G729b")}, "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n"},
      {"G729b then G729",
       {Entry("G729b"), Entry("G729")},
       "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=yes\r\n"},
      {"both Speex entries",
       {Entry("SPEEX", 8000), Entry("SPEEX", 16000)},
       "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n"},
      {"Speex wide then narrow",
       {Entry("SPEEX", 16000), Entry("SPEEX", 8000), Entry("SpeexNarrow-11k")},
       "m=audio 4000 RTP/AVP 97\r\na=rtpmap:97 SPEEX/16000\r\n"},
      {"GSM then MS-GSM", {Entry("GSM"), Entry("MS-GSM")}, "m=audio 4000 RTP/AVP 3\r\na=rtpmap:3 GSM/8000\r\n"},
      {"MS-GSM then GSM", {Entry("MS-GSM"), Entry("GSM")}, "m=audio 4000 RTP/AVP 3\r\na=rtpmap:3 MS-GSM/8000\r\n"},
      {"the two G7231 entries", {Entry("G7231"), Entry("G7231")}, "m=audio 4000 RTP/AVP 4\r\na=rtpmap:4 G7231/8000\r\n"},
      {"PCMU twice", {Entry("PCMU"), Entry("PCMU")}, "m=audio 4000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"},
      {"softphone order",
       {Entry("PCMA"), Entry("GSM"), Entry("iLBC"), Entry("G726-32"), Entry("MS-IMA-ADPCM"), Entry("telephone-event")},
       "m=audio 4000 RTP/AVP 8 3 98 2 114 101\r\n"
       "a=rtpmap:8 PCMA/8000\r\n"
       "a=rtpmap:3 GSM/8000\r\n"
       "a=rtpmap:98 iLBC/8000\r\n"
       "a=rtpmap:2 G726-32/8000\r\n"
       "a=rtpmap:114 MS-IMA-ADPCM/8000\r\n"
       "a=rtpmap:101 telephone-event/8000\r\n"},
      {"no video section for a video format", {Entry("H261"), Entry("L16")}, "m=audio 4000 RTP/AVP 10\r\na=rtpmap:10 L16/8000\r\n"},
      {"the empty entry", {SDPMediaFmt()}, "m=audio 4000 RTP/AVP\r\n"},
  };
  for (const auto &c : cases) {
    // Only an audio port is given here, so no m=video line is expected.
    SDPOffer offer(1, 1, "10.0.0.1", 4000);
    for (const auto &f : c.formats) offer.AddFormat(f);
    EXPECT_EQ(offer.AsString(), Session + c.media) << c.what;
  }
}

TEST(SDPOfferTest, AddFormatSaysWhatItRefused) {
  SDPOffer offer(1, 1, "10.0.0.1", 4000);
  // AddFormat returns false for each format it leaves out. Here those are a payload type already
  // used, video with no video section, the empty entry, kind 2, and payload types -1 and 300.
  EXPECT_TRUE(offer.AddFormat(Entry("G729")));
  EXPECT_FALSE(offer.AddFormat(Entry("G729b")));
  EXPECT_FALSE(offer.AddFormat(Entry("H261")));  // no video section
  EXPECT_FALSE(offer.AddFormat(SDPMediaFmt()));  // payload type 128
  EXPECT_FALSE(offer.AddFormat(SDPMediaFmt(2, 96, "T140", 1000, 0)));
  EXPECT_FALSE(offer.AddFormat(SDPMediaFmt(SDPMediaFmt::Audio, -1, "X", 8000, 0)));
  EXPECT_FALSE(offer.AddFormat(SDPMediaFmt(SDPMediaFmt::Audio, 300, "X", 8000, 0)));
  // Only the first G729 reaches the text.
  EXPECT_EQ(offer.AsString(), Session + "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n");
}

TEST(SDPOfferTest, VideoSectionIPv6AndExtraAttributes) {
  // With a video port set, video formats go to their own m=video section, and this IPv6 address is
  // written with type IP6 in both o= and c=.
  SDPOffer offer(42, 7, "2001:db8::5", 4000, 5002, true);
  SDPMediaFmt speex = Entry("SPEEX", 8000);
  speex.AddExtraAttribute("fmtp:97 mode=3");
  speex.AddExtraAttribute("ptime:20");
  // Formats are split by kind in the order added: audio 97 then 0, video 31 then 32. Extra
  // attributes print after their format's rtpmap, with "a=" prefixed to the text given.
  EXPECT_TRUE(offer.AddFormat(Entry("H261")));
  EXPECT_TRUE(offer.AddFormat(speex));
  EXPECT_TRUE(offer.AddFormat(Entry("MPV")));
  EXPECT_TRUE(offer.AddFormat(Entry("PCMU")));
  // A second H261 is refused because type 31 is already in the video section.
  EXPECT_FALSE(offer.AddFormat(Entry("H261")));
  EXPECT_EQ(offer.AsString(),
            "v=0\r\n"
            "o=phone 42 7 IN IP6 2001:db8::5\r\n"
            "s=-\r\n"
            "c=IN IP6 2001:db8::5\r\n"
            "t=0 0\r\n"
            "m=audio 4000 RTP/AVP 97 0\r\n"
            "a=rtpmap:97 SPEEX/8000\r\n"
            "a=fmtp:97 mode=3\r\n"
            "a=ptime:20\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "m=video 5002 RTP/AVP 31 32\r\n"
            "a=rtpmap:31 H261/90000\r\n"
            "a=rtpmap:32 MPV/90000\r\n");
  // A duplicate prints the same and stands alone.
  auto copy = offer.Duplicate();
  // The duplicate prints the same text, and adding PCMA afterwards changes only the original, so
  // the two share no format list.
  EXPECT_EQ(copy->AsString(), offer.AsString());
  offer.AddFormat(Entry("PCMA"));
  EXPECT_NE(copy->AsString(), offer.AsString());
}

TEST(SDPOfferTest, LargestNumbers) {
  // Session id and version are the largest unsigned 32-bit value and both ports are 65535; all of
  // them print in full.
  SDPOffer offer(4294967295u, 4294967295u, "192.0.2.1", 65535, 65535);
  EXPECT_EQ(offer.AsString(),
            "v=0\r\n"
            "o=phone 4294967295 4294967295 IN IP4 192.0.2.1\r\n"
            "s=-\r\n"
            "c=IN IP4 192.0.2.1\r\n"
            "t=0 0\r\n"
            "m=audio 65535 RTP/AVP\r\n"
            "m=video 65535 RTP/AVP\r\n");
}

TEST(SDPOfferTest, AttributesAppendedFromSeveralThreads) {
  // Four threads each add 100 attributes to one media description, and finding 400 "a=x:1" lines
  // means no append was lost.
  SDP::SDPMediaDesc media("audio", 4000, "RTP/AVP");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&media] {
      for (int i = 0; i < 100; ++i) media.AddAttribute(SDP::SDPAttribute("x", "1", ""));
    });
  for (auto &t : threads) t.join();
  const std::string text = Printed(media);
  std::size_t lines = 0;
  for (std::size_t p = 0; (p = text.find("a=x:1\r\n", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 400u);
}

TEST(SDPSessionDescTest, PrintsItsLinesInOrderAndCopies) {
  SDP::SDPSessionDesc session;
  // An empty session description prints only "s=-".
  EXPECT_EQ(Printed(session), "s=-\r\n");
  session.SetPhone("+1 555 0100");
  session.SetEmail("a@example.com");
  // The setters run in a different order from the output, which always comes as v, s, i, e, p, t;
  // the session info is trimmed.
  session.SetSessionInfo("  call  ");
  session.SetSessionName("Talk");
  session.SetTime(SDP::SDPTime(10, 20));
  session.SetProtocolVersion("0");
  const std::string text = "v=0\r\ns=Talk\r\ni=call\r\ne=a@example.com\r\np=+1 555 0100\r\nt=10 20\r\n";
  EXPECT_EQ(Printed(session), text);
  SDP::SDPSessionDesc copy(session);
  // Clear empties only the original, while the copy keeps every line, and Assign brings them back.
  session.Clear();
  EXPECT_EQ(Printed(session), "s=-\r\n");
  EXPECT_EQ(Printed(copy), text);
  session.Assign(copy);
  EXPECT_EQ(Printed(session), text);
}
