/*
 * Tests media format lookup and list handling. A name is looked up without regard to case in a
 * registered table that gives each format its payload type, encoding name, clock rate and packet
 * time; an unknown name yields an invalid format with an illegal payload type and zero clock. A
 * copied format can take another payload type without touching the registered entry. Lists add
 * each format once, skip unknown names, and are reordered, masked and searched by wildcard, by
 * payload type, or by encoding name and clock.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "media/OpalMediaFormat.h"

namespace {

TEST(MediaFormat, NamesAreFoundWithoutCaseAndUnknownNamesAreInvalid) {
  OpalMediaFormat ulaw("g.711-ULAW-64K");
  ASSERT_TRUE(ulaw.IsValid());
  EXPECT_EQ(ulaw.GetName(), OPAL_G711_ULAW_64K);
  EXPECT_TRUE(ulaw == "G.711-uLaw-64k");
  EXPECT_TRUE(ulaw == std::string("g.711-ulaw-64k"));

  // These include the empty name and near misses: telephone-event is an encoding name, not a
  // format name, so lookup fails.
  for (const char *name : {"", "G.729", "H.261(CIF)", "telephone-event", "PCM"}) {
    OpalMediaFormat f(name);
    EXPECT_FALSE(f.IsValid()) << name;
    EXPECT_EQ(f.GetPayloadType(), OpalMediaFormat::IllegalPayloadType);
    EXPECT_EQ(f.GetClockRate(), 0u);
  }
}

TEST(MediaFormat, TableValues) {
  struct Row {
    const char *name;
    unsigned pt;
    const char *encoding;
    unsigned clock;
    unsigned packetMs;
  };
  // Every row is an audio format on the default audio session; telephone-event has no packet time,
  // so its row expects 0.
  const Row rows[] = {
      {OPAL_G711_ULAW_64K, 0, "PCMU", 8000, 20},   {OPAL_G711_ALAW_64K, 8, "PCMA", 8000, 20},
      {OPAL_GSM0610, 3, "GSM", 8000, 20},          {OPAL_MSGSM, 103, "MS-GSM", 8000, 40},
      {OPAL_LPC10, 7, "LPC", 8000, 22},            {OPAL_G726_32K, 106, "G726-32", 8000, 20},
      {OPAL_SPEEX_NB_8K, 97, "SPEEX", 8000, 20},   {OPAL_SPEEX_WB_20K6, 112, "SPEEX", 16000, 20},
      {OPAL_ILBC_13K3, 98, "iLBC", 8000, 30},      {OPAL_ILBC_15K2, 99, "iLBC", 8000, 20},
      {OPAL_MSIMA_ADPCM, 114, "MS-IMA-ADPCM", 8000, 63},
      {OPAL_RFC2833, 101, "telephone-event", 8000, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    OpalMediaFormat f(r.name);
    EXPECT_EQ(f.GetPayloadType(), r.pt);
    EXPECT_EQ(f.GetEncodingName(), r.encoding);
    EXPECT_EQ(f.GetClockRate(), r.clock);
    EXPECT_EQ(f.GetPacketTimeMs(), r.packetMs);
    EXPECT_EQ(f.GetDefaultSessionID(), OpalMediaFormat::DefaultAudioSessionID);
    EXPECT_TRUE(f.IsTransportable());
  }
  OpalMediaFormat pcm(OPAL_PCM16);
  EXPECT_TRUE(pcm.IsRawPCM());
  EXPECT_FALSE(pcm.IsTransportable());
  // Raw PCM has no wire payload type and reports MaxPayloadType, so the uniqueness loop below
  // leaves it out by checking only transportable formats.
  EXPECT_EQ(pcm.GetPayloadType(), OpalMediaFormat::MaxPayloadType);
  EXPECT_EQ(OpalMediaFormat(OPAL_PCM16_16KHZ).GetClockRate(), 16000u);

  // No two transportable formats share a payload type, so a received
  // payload type names one format.
  auto all = OpalMediaFormat::GetAllRegisteredMediaFormats();
  // Compares every pair once, so its cost grows with the square of the number of registered
  // formats.
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      if (all[i].IsTransportable() && all[j].IsTransportable()) {
        EXPECT_NE(all[i].GetPayloadType(), all[j].GetPayloadType()) << all[i] << " " << all[j];
      }
}

TEST(MediaFormat, SetPayloadTypeChangesOnlyTheCopy) {
  OpalMediaFormat speex(OPAL_SPEEX_NB_8K);
  speex.SetPayloadType(96);
  EXPECT_EQ(speex.GetPayloadType(), 96u);
  EXPECT_EQ(speex.GetName(), OPAL_SPEEX_NB_8K);
  EXPECT_EQ(OpalMediaFormat(OPAL_SPEEX_NB_8K).GetPayloadType(), 97u);
  // Equality holds although the payload types now differ (96 against 97), so comparison does not
  // use the payload type.
  EXPECT_TRUE(speex == OpalMediaFormat(OPAL_SPEEX_NB_8K));
}

TEST(MediaFormatList, AddsOnceAndSkipsUnknownNames) {
  OpalMediaFormatList list;
  list += OPAL_GSM0610;
  // Same format as the line above in other case, so it is not added again; the unknown name after
  // it is skipped, and the list below appends only A-law.
  list += "gsm-06.10";
  list += "no-such-codec";
  list += OpalMediaFormatList{OPAL_G711_ALAW_64K, OPAL_GSM0610};
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.GetNames(), (std::vector<std::string>{OPAL_GSM0610, OPAL_G711_ALAW_64K}));
  list -= OPAL_GSM0610;
  EXPECT_EQ(list.GetNames(), (std::vector<std::string>{OPAL_G711_ALAW_64K}));
  std::ostringstream out;
  out << OpalMediaFormatList{OPAL_G711_ULAW_64K, OPAL_LPC10};
  EXPECT_EQ(out.str(), "G.711-uLaw-64k, LPC-10");
}

TEST(MediaFormatList, WildcardsReorderAndMask) {
  struct Case {
    const char *name;
    const char *wildcard;
    bool match;
  };
  const Case cases[] = {
      {"SpeexNarrow-8k", "Speex*", true},  {"SpeexWide-20.6k", "speex*", true}, {"G.711-uLaw-64k", "*711*", true},
      {"G.711-uLaw-64k", "G.711*64k", true}, {"G.711-uLaw-64k", "G.711", false}, {"GSM-06.10", "*", true},
      {"iLBC-13k3", "iLBC-13k3", true},     {"iLBC-13k3", "iLBC-13k", false},   {"MS-GSM", "*GSM", true},
      {"", "", true},                       {"a", "", false},                   {"abcabd", "*abd", true},
  };
  // Matching ignores case and must cover the whole name: "G.711" fails because the name goes on,
  // and "abcabd" against "*abd" needs the star to take "abc" before "abd" matches.
  for (const Case &c : cases) EXPECT_EQ(OpalMediaFormatNameMatches(c.name, c.wildcard), c.match) << c.name << " ~ " << c.wildcard;

  OpalMediaFormatList list{OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K, OPAL_GSM0610, OPAL_SPEEX_NB_8K,
                           OPAL_SPEEX_NB_11K,  OPAL_ILBC_13K3,     OPAL_LPC10};
  // Order: names as the settings give them; a name not in the list is passed over.
  list.Reorder({"iLBC-13k3", "G.723.1", "GSM-06.10", "Speex*"});
  EXPECT_EQ(list.GetNames(),
            (std::vector<std::string>{OPAL_ILBC_13K3, OPAL_GSM0610, OPAL_SPEEX_NB_8K, OPAL_SPEEX_NB_11K,
                                      OPAL_G711_ULAW_64K, OPAL_G711_ALAW_64K, OPAL_LPC10}));
  // Drops every format that a pattern matches, without regard to case; a pattern matching nothing
  // changes nothing.
  list.Remove({"G.711*", "lpc-10", "nothing"});
  EXPECT_EQ(list.GetNames(), (std::vector<std::string>{OPAL_ILBC_13K3, OPAL_GSM0610, OPAL_SPEEX_NB_8K,
                                                       OPAL_SPEEX_NB_11K}));
  EXPECT_EQ(list.FindFormat("speex*"), 2u);
  EXPECT_EQ(list.FindFormat("G.711*"), OpalMediaFormatList::npos);
}

TEST(MediaFormatList, FindByPayloadTypeAndEncodingName) {
  OpalMediaFormatList list{OPAL_G711_ULAW_64K, OPAL_GSM0610, OPAL_SPEEX_NB_8K, OPAL_SPEEX_WB_20K6, OPAL_RFC2833};
  EXPECT_EQ(list.FindFormat(0u), 0u);
  EXPECT_EQ(list.FindFormat(3u, 8000, "gsm"), 1u);
  // A dynamic payload type from the far end is matched by name and clock.
  EXPECT_EQ(list.FindFormat(96u, 16000, "speex"), 3u);
  // Type 96 is not in the list, so the encoding name, compared without case, and the clock choose
  // between the two Speex entries: 16000 gives index 3, 8000 gives index 2.
  EXPECT_EQ(list.FindFormat(96u, 8000, "SPEEX"), 2u);
  // Found by encoding name although the listed format's own type is 101.
  EXPECT_EQ(list.FindFormat(100u, 8000, "telephone-event"), 4u);
  EXPECT_EQ(list.FindFormat(96u, 8000, "opus"), OpalMediaFormatList::npos);
  // Type 18 has no entry in the list, and no encoding name is given to fall back on.
  EXPECT_EQ(list.FindFormat(18u), OpalMediaFormatList::npos);
}

}  // namespace
