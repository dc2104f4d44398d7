/*
 * Pins down the known media format table, the mapping from media library format names to table
 * entries, and the equality, copying and defaults of SDPMediaFmt. Printed renders a format as
 * kind, payload type and encoding/clock rate, so each row compares as one string. The table is
 * checked by index, which makes its order part of what is tested.
 */
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "sdp/SDPMediaFmt.h"

using SDP::SDPMediaFmt;
using sdptest::Printed;

TEST(SDPMediaFmtTest, KnownFormatsTableInOrder) {
  // Several rows share a payload type (18, 97, 2, 4, 3), so any lookup that takes the first match
  // by name or type depends on this order. The last row is the empty entry with payload type 128.
  const char *expected[] = {
      "audio 0 PCMU/8000",          "audio 8 PCMA/8000",           "audio 7 LPC-10/8000",
      "audio 15 G728/8000",         "audio 18 G729/8000",          "audio 18 G729a/8000",
      "audio 18 G729b/8000",        "audio 18 G729ab/8000",        "audio 4 G7231/8000",
      "audio 4 G7231/8000",         "audio 3 GSM/8000",            "audio 3 MS-GSM/8000",
      "audio 101 telephone-event/8000", "audio 114 MS-IMA-ADPCM/8000", "audio 97 SPEEX/8000",
      "audio 97 SPEEX/16000",       "audio 97 SpeexNarrow-5.95k/16000", "audio 97 SpeexNarrow-11k/16000",
      "audio 97 SpeexNarrow-15k/16000", "audio 97 SpeexNarrow-18.2k/16000", "audio 98 iLBC/8000",
      "audio 98 iLBC-15k2/8000",    "audio 2 G726-16/8000",        "audio 2 G726-24/8000",
      "audio 2 G726-32/8000",       "audio 2 G726-40/8000",        "video 31 H261/90000",
      "video 34 H263/90000",        "video 32 MPV/90000",          "audio 10 L16/8000",
      "audio 128 /0",
  };
  const auto &table = SDP::KnownMediaFormats();
  // The sizes are asserted first so the index loops below cannot run past either array.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(Printed(table[i]), expected[i]) << i;
    EXPECT_TRUE(table[i].GetExtraAttributes().empty());
  }
  // Frame times follow the same row order. Telephone-event, MS-IMA-ADPCM, the three video rows,
  // L16 and the empty entry all have zero.
  const int frameTimes[] = {20, 20, 20, 10, 10, 10, 10, 10, 30, 30, 10, 10, 0, 0, 20, 20,
                            20, 20, 20, 20, 20, 20, 10, 10, 10, 10, 0,  0,  0, 0, 0};
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].GetFrameTime(), frameTimes[i]) << i;
}

// Matching ignores letter case but not a trailing space. Several library names fold onto one row,
// such as G.729A onto G729 and both H.261 sizes onto H261. Names with no mapping give the empty
// entry.
TEST(SDPMediaFmtTest, FromFormatNameMapsTheMediaLibrarysNames) {
  const struct {
    const char *name;
    const char *printed;
  } cases[] = {
      {"G.711-ALaw-64k", "audio 8 PCMA/8000"},
      {"G.711-uLaw-64k", "audio 0 PCMU/8000"},
      {"g.711-ULAW-64K", "audio 0 PCMU/8000"},
      {"G.726-16k", "audio 2 G726-16/8000"},
      {"G.726-24k", "audio 2 G726-24/8000"},
      {"G.726-32k", "audio 2 G726-32/8000"},
      {"G.726-40k", "audio 2 G726-40/8000"},
      {"G.729", "audio 18 G729/8000"},
      {"G.729A", "audio 18 G729/8000"},
      {"GSM-06.10", "audio 3 GSM/8000"},
      {"H.261(CIF)", "video 31 H261/90000"},
      {"H.261(QCIF)", "video 31 H261/90000"},
      {"iLBC-13k3", "audio 98 iLBC/8000"},
      {"iLBC-15k2", "audio 98 iLBC-15k2/8000"},
      {"LPC-10", "audio 7 LPC-10/8000"},
      {"MS-GSM", "audio 3 MS-GSM/8000"},
      {"MS-IMA-ADPCM", "audio 114 MS-IMA-ADPCM/8000"},
      {"SpeexNarrow-8k", "audio 97 SPEEX/8000"},
      {"SpeexNarrow-11k", "audio 97 SpeexNarrow-11k/16000"},
      {"SpeexNarrow-15k", "audio 97 SpeexNarrow-15k/16000"},
      {"SpeexNarrow-18.2k", "audio 97 SpeexNarrow-18.2k/16000"},
      {"SpeexNarrow-5.95k", "audio 97 SpeexNarrow-5.95k/16000"},
      {"SpeexWide-20.6k", "audio 97 SPEEX/16000"},
      // Not in the mapping: the empty entry.
      {"telephone-event", "audio 128 /0"},
      {"UserInput/RFC2833", "audio 128 /0"},
      {"G.723.1", "audio 128 /0"},
      {"", "audio 128 /0"},
      {"G.711-uLaw-64k ", "audio 128 /0"},
  };
  for (const auto &c : cases) EXPECT_EQ(Printed(SDPMediaFmt::FromFormatName(c.name)), c.printed) << c.name;
  // G.729A maps to the row printing G729, whose frame time is 10.
  EXPECT_EQ(SDPMediaFmt::FromFormatName("G.729A").GetFrameTime(), 10);
}

// Equality compares kind, payload type and encoding name with case. It ignores clock rate and
// frame time, as the 16000/0 case shows.
TEST(SDPMediaFmtTest, EqualityCopiesAndDefaults) {
  const SDPMediaFmt pcmu = SDPMediaFmt::FromFormatName("G.711-uLaw-64k");
  const SDPMediaFmt copy(pcmu);
  EXPECT_TRUE(pcmu.IsEqual(copy));
  EXPECT_TRUE(pcmu.IsEqual(*pcmu.Clone()));
  EXPECT_FALSE(pcmu.IsEqual(SDPMediaFmt(SDPMediaFmt::Audio, 0, "pcmu", 8000, 20)));
  EXPECT_FALSE(pcmu.IsEqual(SDPMediaFmt(SDPMediaFmt::Video, 0, "PCMU", 8000, 20)));
  // The clock rate is not part of equality.
  EXPECT_TRUE(pcmu.IsEqual(SDPMediaFmt(SDPMediaFmt::Audio, 0, "PCMU", 16000, 0)));

  SDPMediaFmt speex(SDPMediaFmt::Audio, 97, "SPEEX", 8000, 20);
  speex.AddExtraAttribute("fmtp:97 mode=3");
  SDPMediaFmt assigned;
  // Both assignment and Clone carry the extra attribute list along.
  assigned = speex;
  EXPECT_EQ(assigned.GetExtraAttributes(), std::vector<std::string>{"fmtp:97 mode=3"});
  EXPECT_EQ(speex.Clone()->GetExtraAttributes().size(), 1u);

  // A default format is audio with NoPayloadType and prints the same as the table's empty entry.
  const SDPMediaFmt none;
  EXPECT_EQ(none.GetMediaKind(), SDPMediaFmt::Audio);
  EXPECT_EQ(none.GetPayloadType(), SDPMediaFmt::NoPayloadType);
  EXPECT_EQ(Printed(none), "audio 128 /0");
}
