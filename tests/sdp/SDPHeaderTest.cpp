/*
 * Exercises the SDP line classes: the generic name=value header, time, origin, connection data,
 * attribute, media announcement and protocol version. Each is built from text, read back through
 * its getters and rendered with Printed. Several cases parse bad input again to show that the
 * object keeps its earlier fields.
 */
#include <gtest/gtest.h>

#include "SdpTestSupport.h"
#include "sdp/SDPHeader.h"

using namespace SDP;
using sdptest::Printed;

TEST(SDPHeaderTest, LinesSplitAtTheFirstEqualsSign) {
  // Name and value are trimmed, and only the first '=' splits them, so "a=b" stays whole in the
  // value.
  SDPHeader h(" x = a=b ");
  EXPECT_EQ(h.GetName(), "x");
  EXPECT_EQ(h.GetValue(), "a=b");
  // A line with no '=' keeps the old name and takes the whole trimmed text as its value.
  h.Parse("  no equals  ");
  EXPECT_EQ(h.GetName(), "x");
  EXPECT_EQ(h.GetValue(), "no equals");
  SDPHeader other(" k ", " v ");
  EXPECT_EQ(Printed(other), "k=v");
  h.Assign(other);
  EXPECT_EQ(Printed(h), "k=v");
  // The clone must print the same as the header it was taken from after Assign.
  EXPECT_EQ(Printed(*h.Clone()), "k=v");
}

TEST(SDPHeaderTest, TimeReadsTwoNumbersOrBecomesZero) {
  // Only a value with exactly two numeric fields is kept. One field, three fields, non-numbers or
  // an empty value all reset start and stop to zero and print "0 0". The first case needs values
  // above the signed 32-bit range.
  const struct {
    const char *line;
    std::int64_t start, stop;
    const char *value;
  } cases[] = {
      {"t=3034423619 3042462419", 3034423619, 3042462419, "3034423619 3042462419"},
      {"t=0 0", 0, 0, "0 0"},
      {"t=5", 0, 0, "0 0"},
      {"t=1 2 3", 0, 0, "0 0"},
      {"t=a b", 0, 0, "0 0"},
      {"t=", 0, 0, "0 0"},
  };
  for (const auto &c : cases) {
    SDPTime t(c.line);
    EXPECT_EQ(t.GetStart(), c.start) << c.line;
    EXPECT_EQ(t.GetStop(), c.stop) << c.line;
    EXPECT_EQ(t.GetValue(), c.value) << c.line;
    EXPECT_EQ(t.GetName(), "t");
  }
}

TEST(SDPHeaderTest, OriginAndConnectionReadExactlyTheirFields) {
  SDPOrigin o("o=alice 2890844526 2890842807 IN IP4 10.47.16.5");
  EXPECT_EQ(o.GetUser(), "alice");
  EXPECT_EQ(o.GetSessionId(), "2890844526");
  EXPECT_EQ(o.GetAddress(), "10.47.16.5");
  o.Parse("o=too few parts");  // fields stay
  EXPECT_EQ(Printed(o), "o=alice 2890844526 2890842807 IN IP4 10.47.16.5");
  // Single setters change single fields, and the printed line keeps the order user, session id,
  // version, network type, address type, address.
  o.SetAddressType("IP6");
  o.SetAddress("::1");
  o.SetVersion("3");
  EXPECT_EQ(Printed(o), "o=alice 2890844526 3 IN IP6 ::1");
  EXPECT_EQ(Printed(SDPOrigin()), "o=phone 0 0 IN IP4 0.0.0.0");

  SDPConnectionData c("c=IN IP4 224.2.17.12");
  EXPECT_EQ(c.GetAddress(), "224.2.17.12");
  // A line without an address leaves the previous one in place; a default connection prints with
  // an empty address.
  c.Parse("c=IN IP4");
  EXPECT_EQ(Printed(c), "c=IN IP4 224.2.17.12");
  EXPECT_EQ(Printed(SDPConnectionData()), "c=IN IP4 ");
}

TEST(SDPHeaderTest, AttributesAndMediaLinesReadBack) {
  // An attribute value splits at the first ':' into attribute and field, then at the first space
  // into field and rest. With no ':' the attribute is empty and the whole value is the field.
  const struct {
    const char *line;
    const char *attribute, *field, *rest, *printed;
  } cases[] = {
      {"a=rtpmap:0 PCMU/8000", "rtpmap", "0", "PCMU/8000", "a=rtpmap:0 PCMU/8000"},
      {"a=fmtp:18 annexb=yes", "fmtp", "18", "annexb=yes", "a=fmtp:18 annexb=yes"},
      {"a=sendrecv", "", "sendrecv", "", "a=sendrecv"},
      {"a=ptime:20", "ptime", "20", "", "a=ptime:20"},
      {"a=fmtp:97 mode=3 x=1", "fmtp", "97", "mode=3 x=1", "a=fmtp:97 mode=3 x=1"},
  };
  for (const auto &c : cases) {
    SDPAttribute a(std::string(c.line));
    EXPECT_EQ(a.GetAttribute(), c.attribute) << c.line;
    EXPECT_EQ(a.GetField(), c.field) << c.line;
    EXPECT_EQ(a.GetRest(), c.rest) << c.line;
    EXPECT_EQ(Printed(a), c.printed);
    EXPECT_EQ(Printed(*a.Clone()), c.printed);
  }
  // The three-part constructor rebuilds "name:field rest", while the two-part one takes the header
  // name and the raw value.
  EXPECT_EQ(Printed(SDPAttribute("rtpmap", "8", "PCMA/8000")), "a=rtpmap:8 PCMA/8000");
  EXPECT_EQ(Printed(SDPAttribute("a", "fmtp:18 annexb=no")), "a=fmtp:18 annexb=no");

  SDPMediaAnnouncement m("m=audio 49170 RTP/AVP 0 8 97");
  EXPECT_EQ(m.GetMedia(), "audio");
  EXPECT_EQ(m.GetPort(), 49170);
  // Formats are held as bytes, and AddFormat appends after the parsed ones.
  EXPECT_EQ(m.GetFormats(), (std::vector<std::uint8_t>{0, 8, 97}));
  m.SetPort(5004);
  m.AddFormat(101);
  EXPECT_EQ(Printed(m), "m=audio 5004 RTP/AVP 0 8 97 101");
  m.Parse("m=video 0");  // too few parts: fields stay
  EXPECT_EQ(Printed(m), "m=audio 5004 RTP/AVP 0 8 97 101");

  SDPProtocolVersion v(std::string("v=2"));
  EXPECT_EQ(v.GetVersion(), 2);
  EXPECT_EQ(Printed(SDPProtocolVersion()), "v=0");
}
