/*
 * Checks that a media profile builds an SDP offer only when session id, version, address and audio
 * port are all set. It also checks that the offer carries the added formats in one audio m= line,
 * and that copying or assigning a user agent profile gives the copy its own format list.
 * WithSessionData supplies the complete profile each test starts from.
 */
#include "profiles/ProfileUA.h"
#include "sdp/SDPMediaFmt.h"

#include <gtest/gtest.h>

using namespace Profiles;

namespace {

// Every value here is non-zero and the address is valid, so clearing any single one below isolates
// that field as the cause of a refused offer.
ProfileMedia WithSessionData() {
  ProfileMedia media;
  media.SetSessionId(1234);
  media.SetVersion(1);
  media.SetMediaAddress(plat::Address(127, 0, 0, 1));
  media.SetAudioPort(5004);
  return media;
}

TEST(ProfileMedia, OfferNeedsEveryPieceOfSessionData) {
  struct Case {
    const char *missing;
    void (*clear)(ProfileMedia &);
  };
  // Each case blanks exactly one field of a complete profile that also has a format, so the
  // refusal can only come from the cleared field.
  for (const Case c : {Case{"session id", [](ProfileMedia &m) { m.SetSessionId(0); }},
                       Case{"version", [](ProfileMedia &m) { m.SetVersion(0); }},
                       Case{"address", [](ProfileMedia &m) { m.SetMediaAddress(plat::Address()); }},
                       Case{"audio port", [](ProfileMedia &m) { m.SetAudioPort(0); }}}) {
    SCOPED_TRACE(c.missing);
    ProfileMedia media = WithSessionData();
    media.AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("G.711-uLaw-64k"));
    c.clear(media);
    // Pre-filled so the check shows that a failed CreateSDPOffer leaves its output argument as it
    // was.
    std::string text = "untouched";
    EXPECT_FALSE(media.CreateSDPOffer(text));
    EXPECT_EQ(text, "untouched");
  }
}

TEST(ProfileMedia, OfferListsTheFormatsInOrderInOneAudioSection) {
  ProfileMedia media = WithSessionData();
  media.AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("G.711-uLaw-64k"));
  media.AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("GSM-06.10"));
  std::string text;
  ASSERT_TRUE(media.CreateSDPOffer(text));
  // Payload types 0 and 3 come from the two format names, in the order they were added.
  EXPECT_NE(text.find("m=audio 5004 RTP/AVP 0 3\r\n"), std::string::npos) << text;
  // find equal to rfind means there is exactly one audio section.
  EXPECT_EQ(text.find("m=audio"), text.rfind("m=audio"));
  EXPECT_EQ(text.find("m=video"), std::string::npos);
  EXPECT_NE(text.find("c=IN IP4 127.0.0.1"), std::string::npos);
  EXPECT_NE(text.find(" 1234 1 IN IP4 127.0.0.1\r\n"), std::string::npos) << text;
}

TEST(ProfileMedia, CopyKeepsItsOwnFormatList) {
  ProfileUA ua;
  ua.GetMedia().AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("G.711-uLaw-64k"));
  // Only the copy gets the second format, so the original's count staying at 1 shows the list is
  // not shared.
  ProfileUA copy(ua);
  copy.GetMedia().AddMediaFormat(SDP::SDPMediaFmt::FromFormatName("GSM-06.10"));
  EXPECT_EQ(ua.GetMedia().GetMediaFormats().size(), 1u);
  EXPECT_EQ(copy.GetMedia().GetMediaFormats().size(), 2u);
  ProfileUA assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetMedia().GetMediaFormats().size(), 2u);
}

}  // namespace
