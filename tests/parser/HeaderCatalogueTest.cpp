/*
 * Checks the typed header classes as a catalogue: how each is built from numbers, durations and
 * texts, when a given text is cut at a name, and which name a class takes from a parsed line. It
 * also checks that CreateHeader maps long and compact names to their classes, and that the printed
 * form and a Clone keep both class and text. The tests go through the public constructors,
 * GetValue, GetName and AsString, and through SIPMessage for the Call-ID round trip. No state is
 * shared between tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "parser/Headers.h"
#include "parser/SIPMessage.h"

using namespace SIPParser;

TEST(HeaderCatalogue, BuiltFromNumbersAndTexts) {
  EXPECT_EQ(Expires(3600).GetValue(), "3600");
  EXPECT_EQ(Expires(3600).GetName(), "Expires");
  EXPECT_EQ(MaxForwards(70).GetValue(), "70");
  // A duration is printed in whole seconds, so 90500 ms gives 90 and the 500 ms part does not
  // show.
  EXPECT_EQ(MinSE(std::chrono::milliseconds(90500)).GetValue(), "90");
  EXPECT_EQ(MinSE(std::chrono::milliseconds(90500)).AsString(), "Min-SE: 90");
  // A text that starts with the header's own name and colon is read as a whole line, so only the
  // value after it remains.
  EXPECT_EQ(MaxForwards("Max-Forwards: 69").GetValue(), "69");
  EXPECT_EQ(CallId("abc@host").AsString(), "Call-ID: abc@host");
  EXPECT_EQ(ContentType("Content-Type: application/sdp").GetValue(), "application/sdp");
  // A default-built Expires has an empty value yet still reports a default of 3600, so the default
  // is held apart from the value.
  EXPECT_EQ(Expires().GetValue(), "");
  EXPECT_EQ(Expires().GetDefault(), 3600);
}

TEST(HeaderCatalogue, TextsAreCutOnlyAtTheirOwnName) {
  // A text is a value unless it is a whole line of the header's own name.
  struct Case {
    std::string value;
    std::string expected;
  } callIds[] = {
      {"t:4711@host", "t:4711@host"},
      {"i:4711@host", "i:4711@host"},
      {"v:1", "v:1"},
      {"X-Foo: bar", "X-Foo: bar"},
      {"abc@host", "abc@host"},
      {"Call-ID: abc", "abc"},
      {"call-id:abc", "abc"},
  };
  // Each case is tried through CallId, through a generic SIPHeader of the same name, and through a
  // message. Compact names (even Call-ID's own i) and foreign names stay in the value. Only the
  // long name, in any case and with or without a blank, is cut.
  for (const auto& c : callIds) {
    EXPECT_EQ(CallId(c.value).GetValue(), c.expected) << c.value;
    EXPECT_EQ(SIPHeader("Call-ID", c.value).GetValue(), c.expected) << c.value;
    SIPMessage m;
    m.SetCallId(c.value);
    EXPECT_EQ(m.GetCallIdText(), c.value) << "a Call-ID set on a message is taken as it is";
  }
  EXPECT_EQ(ContentType("m:text/plain").GetValue(), "m:text/plain");
  EXPECT_EQ(Event("f:x").GetValue(), "f:x");
  // CSeq treats "t:" as part of the value, while its own name on the next line is cut, leaving "1
  // INVITE".
  EXPECT_EQ(CSeq("t: 1 INVITE").GetValue(), "t: 1 INVITE");
  EXPECT_EQ(CSeq("CSeq: 1 INVITE").GetValue(), "1 INVITE");
  EXPECT_EQ(MaxForwards("l: 69").GetValue(), "l: 69");
  EXPECT_EQ(To("t: <sip:a@b>").GetValue(), "t: <sip:a@b>");
  // GetURI reads the address only after the name is cut, and returns it without angle brackets.
  EXPECT_EQ(To("To: <sip:a@b>").GetURI().AsString(), "sip:a@b");

  // A received Call-ID of that shape survives a copy through its text.
  SIPMessage received("BYE sip:b@h SIP/2.0\r\nCall-ID: t:4711@host\r\nCSeq: 2 BYE\r\n\r\n");
  // ASSERT, because the copy below depends on the received text being intact.
  ASSERT_EQ(received.GetCallIdText(), "t:4711@host");
  SIPMessage copy;
  copy.SetCallId(received.GetCallIdText());
  EXPECT_EQ(copy.GetCallIdText(), "t:4711@host");
  // The printed message must carry the whole text as the value, not a form cut at "t:".
  EXPECT_NE(copy.AsString().find("Call-ID: t:4711@host\r\n"), std::string::npos);
}

TEST(HeaderCatalogue, NamesFromLines) {
  // The compact s is expanded by MimeHeader, so the class reports its full name and the bare
  // value.
  Subject subject{MimeHeader("s: hello")};
  EXPECT_EQ(subject.GetName(), "Subject");
  EXPECT_EQ(subject.GetValue(), "hello");
  // Classes named by the table take their own name; the others keep the line's.
  EXPECT_EQ(CallId{MimeHeader("call-id: x")}.GetName(), "Call-ID");
  EXPECT_EQ(UserAgent{MimeHeader("user-agent: Korvex 1.1.4")}.GetName(), "user-agent");
  EXPECT_EQ(To{MimeHeader("t: <sip:a@b>")}.GetName(), "To");
  // MinExpires keeps the line's lower-case name when printing, as the comment above describes for
  // classes not in the table.
  EXPECT_EQ(MinExpires{MimeHeader("min-expires: 60")}.AsString(), "min-expires: 60");
  // The value is kept as read, leading zero included, while the name is replaced by its canonical
  // spelling.
  EXPECT_EQ(MaxForwards{MimeHeader("max-forwards: 0068")}.AsString(), "Max-Forwards: 0068");
}

TEST(HeaderCatalogue, RoutesFromOtherRoutes) {
  RecordRoute rr{MimeHeader("Record-Route: <sip:p1;lr>")};
  // Built from a Record-Route, a Route keeps the source's name, so it prints as Record-Route.
  Route route(rr);
  EXPECT_EQ(route.GetName(), "Record-Route");
  Route twoEntries("<sip:p1;lr>, <sip:p2;lr>");
  EXPECT_EQ(twoEntries.GetName(), "Route");
  // Two comma-separated addresses give two entries, and they print back joined by a comma and a
  // blank.
  EXPECT_EQ(twoEntries.GetSize(), 2u);
  EXPECT_EQ(twoEntries.AsString(), "Route: <sip:p1;lr>, <sip:p2;lr>");
}

TEST(HeaderCatalogue, FactoryGivesEachNameItsClass) {
  struct Case {
    const char* line;
    const char* cls;
    const char* printed;
  };
  // A bracketed address with no display name prints two blanks after the colon (From, Refer-To),
  // while a bare address (To) prints one. "k: timer,100rel" gains a blank after the comma. The
  // compact b expands to Referred-By even though it has no class of its own.
  const Case cases[] = {
      {"i: a@b", "CallId", "Call-ID: a@b"},
      {"CALL-ID: a@b", "CallId", "Call-ID: a@b"},
      {"f: <sip:a@b>;tag=1", "From", "From:  <sip:a@b>;tag=1"},
      {"t: sip:a@b", "To", "To: sip:a@b"},
      {"r: <sip:c@d>", "ReferTo", "Refer-To:  <sip:c@d>"},
      {"Reply-To: Bob <sip:bob@b>", "ReplyTo", "Reply-To: Bob <sip:bob@b>"},
      {"v: SIP/2.0/UDP h:5060;branch=z9hG4bKa", "Via", "Via: SIP/2.0/UDP h:5060;branch=z9hG4bKa"},
      {"cseq: 1 INVITE", "CSeq", "CSeq: 1 INVITE"},
      {"m: <sip:a@h>, <sip:b@h>", "Contact", "Contact: <sip:a@h>, <sip:b@h>"},
      {"k: timer,100rel", "Supported", "Supported: timer, 100rel"},
      {"u: presence", "AllowEvents", "Allow-Events: presence"},
      {"e: gzip", "ContentEncoding", "Content-Encoding: gzip"},
      {"Accept: application/sdp", "Accept", "Accept: application/sdp"},
      {"Route: <sip:p;lr>", "Route", "Route: <sip:p;lr>"},
      {"record-route: <sip:p;lr>", "RecordRoute", "Record-Route: <sip:p;lr>"},
      {"Path: <sip:p;lr>", "Path", "Path: <sip:p;lr>"},
      {"Authorization: Digest username=\"u\"", "Authorization", "Authorization: Digest username=\"u\""},
      {"WWW-Authenticate: Digest realm=\"r\"", "WWWAuthenticate", "WWW-Authenticate: Digest realm=\"r\""},
      {"Proxy-Authenticate: Digest realm=\"r\"", "ProxyAuthenticate", "Proxy-Authenticate: Digest realm=\"r\""},
      {"Expires: 60", "Expires", "Expires: 60"},
      {"Session-Expires: 1800;refresher=uac", "SessionExpires", "Session-Expires: 1800;refresher=uac"},
      {"Min-SE: 90", "MinSE", "Min-SE: 90"},
      {"Timestamp: 54", "TimeStamp", "Timestamp: 54"},
      {"o: reg", "Event", "Event: reg"},
      {"l: 0", "ContentLength", "Content-Length: 0"},
      {"c: application/sdp", "ContentType", "Content-Type: application/sdp"},
      {"Subscription-State: active;expires=60", "SubscriptionState", "Subscription-State: active;expires=60"},
      {"Replaces: a;to-tag=b;from-tag=c", "Replaces", "Replaces: a;to-tag=b;from-tag=c"},
      {"X-Custom: anything, at all", "SIPHeader", "X-Custom: anything, at all"},
      {"b: <sip:x@y>", "SIPHeader", "Referred-By: <sip:x@y>"},
  };
  // Each line is checked three ways: straight from the factory, read back from its own printed
  // form, and cloned.
  for (const auto& c : cases) {
    auto header = CreateHeader(c.line);
    ASSERT_NE(header, nullptr) << c.line;
    EXPECT_STREQ(header->GetClass(), c.cls) << c.line;
    EXPECT_EQ(header->AsString(), c.printed) << c.line;
    // The printed form reads back into the same class and text.
    auto again = CreateHeader(header->AsString());
    // Reading the printed line must give the same class, so every printed name must itself lead
    // the factory to that class.
    EXPECT_STREQ(again->GetClass(), c.cls) << c.line;
    EXPECT_EQ(again->AsString(), c.printed) << c.line;
    // A clone keeps the class and the text.
    auto clone = header->Clone();
    EXPECT_STREQ(clone->GetClass(), c.cls) << c.line;
    EXPECT_EQ(clone->AsString(), c.printed) << c.line;
  }
  // HasHeaderClass accepts compact and lower-case names; a name with no class gives false.
  EXPECT_TRUE(HasHeaderClass("v"));
  EXPECT_TRUE(HasHeaderClass("www-authenticate"));
  EXPECT_FALSE(HasHeaderClass("X-Custom"));
}
