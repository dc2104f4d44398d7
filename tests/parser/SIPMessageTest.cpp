/*
 * Tests for SIPMessage, which reads SIP text into a start line, headers and a body framed by
 * Content-Length, and prints it back with headers in a fixed writer order and full names. Most
 * tests build a message from text, then compare accessor results or AsString output with expected
 * text. The sharing tests check that copies keep one message number until a copy changes, and that
 * changes never reach the source, also across threads. The build tests set fields one by one. Two
 * tests change process-wide state: SetMessageCounter, and SetHostResolver, which is reset to
 * nullptr before its test ends.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "parser/SIPMessage.h"
#include "parser/SIPText.h"

using namespace SIPParser;

namespace {

// A complete request with CRLF line ends. Its Content-Length of 10 matches the body exactly
// ("v=0\r\n" is 5 octets and "o=x\r\n" is 5), so it parses as valid with a complete body. Several
// tests compare printouts of copies against a fresh parse of this text.
const char kInvite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds\r\n"
    "Max-Forwards: 70\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 10\r\n"
    "\r\n"
    "v=0\r\no=x\r\n";

// The preset text is what the caller gets when GetHeaderValue does not write to v, so an absent
// header can be told apart from an empty value.
std::string Value(const SIPMessage &m, const std::string &name) {
  std::string v = "<absent>";
  m.GetHeaderValue(name, v);
  return v;
}

}  // namespace

TEST(SIPMessageText, PrintsHeadersInWriterOrder) {
  // Headers arrive in an odd order, in compact form and odd case; the writer
  // puts them in its own order with their full names.
  const std::string in =
      "REGISTER sip:pbx SIP/2.0\r\n"
      "l: 0\r\n"
      "X-Custom: one\r\n"
      "User-Agent: Korvex\r\n"
      "Supported: path, outbound\r\n"
      "m: <sip:a@10.0.0.1>;expires=60\r\n"
      "i: reg-1\r\n"
      "CSEQ: 2 REGISTER\r\n"
      "v: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK1\r\n"
      "Via: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK2\r\n"
      "t: <sip:a@pbx>\r\n"
      "f: <sip:a@pbx>;tag=7\r\n"
      "Record-Route: <sip:p1;lr>\r\n"
      "Route: <sip:r1;lr>\r\n"
      "Expires: 60\r\n"
      "Allow: INVITE, ACK\r\n"
      "X-Custom: two\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n";
  SIPMessage m(in);
  // Worked trace: the compact "v:" line and the full "Via:" line become two Via lines in arrival
  // order, and "CSEQ" prints as "CSeq". From and To without a display name print two blanks after
  // the colon. Both X-Custom lines keep their relative order after the known headers.
  // Content-Length: 0 prints last, after Content-Type.
  EXPECT_EQ(m.AsString(),
            "REGISTER sip:pbx SIP/2.0\r\n"
            "From:  <sip:a@pbx>;tag=7\r\n"
            "To:  <sip:a@pbx>\r\n"
            "Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK1\r\n"
            "Via: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK2\r\n"
            "CSeq: 2 REGISTER\r\n"
            "Call-ID: reg-1\r\n"
            "Contact: <sip:a@10.0.0.1>;expires=60\r\n"
            "Route: <sip:r1;lr>\r\n"
            "Record-Route: <sip:p1;lr>\r\n"
            "User-Agent: Korvex\r\n"
            "Expires: 60\r\n"
            "Allow: INVITE, ACK\r\n"
            "Supported: path, outbound\r\n"
            "X-Custom: one\r\n"
            "X-Custom: two\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
}

TEST(SIPMessageText, ReadsStartLineHeadersAndBody) {
  SIPMessage m(kInvite);
  EXPECT_TRUE(m.IsRequest());
  EXPECT_TRUE(m.IsInvite());
  // IsMethod compares case-sensitively, so lower-case "invite" does not match the parsed method.
  EXPECT_FALSE(m.IsMethod("invite"));
  EXPECT_EQ(m.GetMethod(), "INVITE");
  EXPECT_EQ(m.GetStatusCode(), 0);
  EXPECT_EQ(m.GetStartLineText(), "INVITE sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(m.GetCallIdText(), "a84b4c76e66710@pc33.atlanta.example.com");
  EXPECT_EQ(m.GetCSeqMethod(), "INVITE");
  EXPECT_EQ(m.GetCSeqNumber(), 314159u);
  EXPECT_EQ(m.GetFromTag(), "1928301774");
  // With no tag parameter on To, the tag reads as an empty string.
  EXPECT_EQ(m.GetToTag(), "");
  EXPECT_EQ(m.GetFromURI().AsString(), "sip:alice@atlanta.example.com");
  EXPECT_EQ(m.GetBody(), "v=0\r\no=x\r\n");
  EXPECT_TRUE(m.HasSDP());
  EXPECT_TRUE(m.IsValid());

  SIPMessage reply("SIP/2.0 180 Ringing\r\nCall-ID: x\r\nCSeq: 1 INVITE\r\n\r\n");
  EXPECT_FALSE(reply.IsRequest());
  EXPECT_EQ(reply.GetStatusCode(), 180);
  EXPECT_TRUE(reply.Is1xx());
  EXPECT_FALSE(reply.Is2xx());
  EXPECT_EQ(reply.GetMethod(), "");

  // A default-constructed message has no start line, so it is neither a request nor valid.
  SIPMessage none;
  EXPECT_FALSE(none.IsRequest());
  EXPECT_EQ(none.GetStatusCode(), 0);
  EXPECT_FALSE(none.IsValid());
  // Text holding only blank lines yields an empty start line.
  none.SetText("\r\n  \r\n");
  EXPECT_EQ(none.GetStartLineText(), "");
}

TEST(SIPMessageText, BodyIsFramedByContentLength) {
  const std::string head = "MESSAGE sip:b@h SIP/2.0\r\nCall-ID: c\r\nCSeq: 1 MESSAGE\r\n";
  // Each case puts headers between the fixed head and the blank line, and rest after it. The same
  // valid flag is expected from both IsValid and IsBodyComplete. In the first case rest is 14
  // octets, and Content-Length 12 keeps everything up to and including "c", dropping only the
  // final CRLF.
  struct Case {
    std::string headers;
    std::string rest;
    std::string body;
    bool valid;
  } cases[] = {
      // Empty lines and blanks inside the body stay, byte for byte.
      {"Content-Length: 12\r\n", "a \r\n\r\n  b\r\nc\r\n", "a \r\n\r\n  b\r\nc", true},
      // Extra octets after the Content-Length are dropped.
      {"l: 3\r\n", "abcdef", "abc", true},
      {"Content-Length: 0\r\n", "\r\nINVITE sip:x SIP/2.0\r\n", "", true},
      // A Content-Length larger than the body, negative or no number: invalid.
      {"Content-Length: 9999\r\n", "short", "short", false},
      {"Content-Length: -999\r\n", "abc", "abc", false},
      {"Content-Length: 12345678901234567890\r\n", "abc", "abc", false},
      {"Content-Length: ten\r\n", "abc", "abc", false},
      // Leading zeros are allowed, however many.
      {"Content-Length: 000000000005\r\n", "hello world", "hello", true},
      {"l: 0000000000000000000000000\r\n", "", "", true},
      {"Content-Length: 000000000000000000009999\r\n", "short", "short", false},
      // Without Content-Length the body runs to the end of the text.
      {"", "v=0\r\n\r\nm=audio\r\n", "v=0\r\n\r\nm=audio\r\n", true},
      {"", "\r\n\r\n", "", true},
  };
  // The streamed headers and rest name the failing case in the test output.
  for (const auto &c : cases) {
    SIPMessage m(head + c.headers + "\r\n" + c.rest);
    EXPECT_EQ(m.GetBody(), c.body) << c.headers << c.rest;
    EXPECT_EQ(m.IsValid(), c.valid) << c.headers << c.rest;
    EXPECT_EQ(m.IsBodyComplete(), c.valid) << c.headers << c.rest;
  }
  // The explicit length 7 is needed because the bytes include a NUL, which would end a string
  // built from a bare char pointer.
  std::string binary("\x00\x01\r\n\r\x0a\xff", 7);
  SIPMessage m(head + "Content-Length: 7\r\n\r\n" + binary);
  std::string body;
  ASSERT_TRUE(m.CopyBody(body));
  EXPECT_EQ(body, binary);
  // Printing and reading again must give back the same 7 body octets, NULs and lone CR included.
  SIPMessage again(m.AsString());
  EXPECT_EQ(again.GetBody(), binary);
}

TEST(SIPMessageText, FoldedHeadersKeepEveryParameter) {
  // Continuation lines start with blanks or a tab, and line ends mix LF and CRLF, so each
  // parameter sits on a folded line.
  const std::string raw =
      "INVITE sip:b@h SIP/2.0\n"
      "Via: SIP/2.0/UDP host.example.com\n"
      "   ;branch=z9hG4bKfold\n"
      "\t;rport\n"
      "From: <sip:a@h>\n"
      "  ;tag=98asjd8\n"
      "Contact: <sip:a@10.0.0.1>\r\n"
      "   ;expires=30\n"
      "Call-ID: c\n"
      "CSeq: 9\n"
      " INVITE\n"
      "\n";
  // NormalizeMessageText runs before parsing. The test expects every folded parameter to be
  // reachable afterwards.
  SIPMessage m(NormalizeMessageText(raw));
  Via via;
  ASSERT_TRUE(m.GetViaAt(0, via));
  EXPECT_EQ(via.GetBranch(), "z9hG4bKfold");
  EXPECT_EQ(m.GetFromTag(), "98asjd8");
  EXPECT_EQ(m.GetCSeqMethod(), "INVITE");
  // The CSeq number and method sit on two folded lines, yet both parse.
  EXPECT_EQ(m.GetCSeqNumber(), 9u);
  std::string expires;
  EXPECT_TRUE(m.GetTopContactURI().GetParameter("expires", expires));
  EXPECT_EQ(expires, "30");
}

TEST(SIPMessageText, ReadingAgainReplacesWhatWasRead) {
  // A datagram that gave no CSeq is read a second time (unscrambled).
  SIPMessage m("\x12\x34 garbage\r\nX: y\r\n\r\n");
  // Text with no usable start line and no CSeq gives an empty CSeq method.
  EXPECT_EQ(m.GetCSeqMethod(), "");
  m.AsString();  // fully parsed, as when it is logged
  m.SetInternalHeader("RCVADDR", "127.0.0.1");
  m.SetText(kInvite);
  EXPECT_EQ(m.GetInternalHeader("RCVADDR"), "127.0.0.1");
  EXPECT_EQ(m.GetCSeqMethod(), "INVITE");
  EXPECT_TRUE(m.IsInvite());
  std::string text = m.AsString();
  EXPECT_NE(text.find("To: Bob <sip:bob@biloxi.example.com>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Max-Forwards: 70\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("X: y"), std::string::npos) << text;
}

TEST(SIPMessageText, TargetedParseTakesOnlyWhatItNeeds) {
  const std::string in =
      "OPTIONS sip:b@h SIP/2.0\r\n"
      "Via: SIP/2.0/UDP a.example;branch=z9hG4bKa\r\n"
      "Via: SIP/2.0/UDP b.example;branch=z9hG4bKb, SIP/2.0/UDP c.example;branch=z9hG4bKc\r\n"
      "From: <sip:a@h>;tag=1\r\n"
      "From: <sip:other@h>;tag=2\r\n"
      "To: <sip:b@h>\r\n"
      "Call-ID: c\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "X-Twice: 1\r\n"
      "X-Twice: 2\r\n"
      "\r\n";
  SIPMessage m(in);
  // The count is 3 because the second Via line holds two comma-separated values, so index 2 is the
  // third value and index 3 is out of range.
  EXPECT_EQ(m.GetViaSize(), 3u);
  Via via;
  ASSERT_TRUE(m.GetViaAt(2, via));
  EXPECT_EQ(via.GetBranch(), "z9hG4bKc");
  EXPECT_FALSE(m.GetViaAt(3, via));
  EXPECT_EQ(m.GetFromTag(), "1");  // the first From is the header; the second is kept as it came
  std::string text = m.AsString();
  // find equal to rfind means the first Via prints exactly once after the targeted reads above.
  EXPECT_EQ(text.find("Via: SIP/2.0/UDP a.example"), text.rfind("Via: SIP/2.0/UDP a.example"));
  EXPECT_NE(text.find("To:  <sip:b@h>\r\n"), std::string::npos);
  EXPECT_NE(text.find("From: <sip:other@h>;tag=2\r\n"), std::string::npos) << text;
  // Two From lines make the message invalid even though the first one still answers GetFromTag.
  EXPECT_FALSE(m.IsValid()) << "two From lines";
  // Unknown headers that repeat print next to each other in arrival order.
  EXPECT_NE(text.find("X-Twice: 1\r\nX-Twice: 2\r\n"), std::string::npos);
}

TEST(SIPMessageText, RoutesKeepTheirOrder) {
  const std::string in =
      "INVITE sip:b@h SIP/2.0\r\n"
      "Record-Route: <sip:p1;lr>\r\n"
      "Route: <sip:r1;lr>\r\n"
      "Record-Route: <sip:p2;lr>\r\n"
      "Route: <sip:r2;lr>\r\n"
      "Record-Route: <sip:p3;lr>\r\n"
      "\r\n";
  // The expected text puts all Route lines before all Record-Route lines, each kind in arrival
  // order, though the input interleaves them.
  const char *expected = "Route: <sip:r1;lr>\r\nRoute: <sip:r2;lr>\r\n"
                         "Record-Route: <sip:p1;lr>\r\nRecord-Route: <sip:p2;lr>\r\nRecord-Route: <sip:p3;lr>\r\n";
  // One message is printed with no accessor calls beforehand. The other is queried first, and both
  // must print the same order.
  SIPMessage fullOnly(in);
  EXPECT_NE(fullOnly.AsString().find(expected), std::string::npos) << fullOnly.AsString();

  SIPMessage targeted(in);
  EXPECT_EQ(targeted.GetRouteSize(), 2u);
  Route route;
  ASSERT_TRUE(targeted.GetRouteAt(1, route));
  // GetEntry returns the entry text with its angle brackets.
  EXPECT_EQ(route.GetEntry(0), "<sip:r2;lr>");
  EXPECT_FALSE(targeted.GetRouteAt(2, route));
  RecordRouteList rr;
  ASSERT_TRUE(targeted.GetRecordRouteList(rr));
  ASSERT_EQ(rr.GetSize(), 3u);
  EXPECT_EQ(rr.GetAt(0)->GetEntry(0), "<sip:p1;lr>");
  EXPECT_NE(targeted.AsString().find(expected), std::string::npos) << targeted.AsString();
}

TEST(SIPMessageText, CompactAndOddCaseNamesReachTheirSlots) {
  // The compact name and any letter case all map to Call-ID, and each prints under the full name.
  const char *names[][2] = {{"i", "Call-ID"}, {"CALL-ID", "Call-ID"}, {"call-id", "Call-ID"}, {"I", "Call-ID"}};
  for (const auto &n : names) {
    SIPMessage m(std::string("BYE sip:b@h SIP/2.0\r\n") + n[0] + ": abc\r\n\r\n");
    EXPECT_EQ(m.GetCallIdText(), "abc") << n[0];
    EXPECT_EQ(m.AsString(), std::string("BYE sip:b@h SIP/2.0\r\n") + n[1] + ": abc\r\n\r\n") << n[0];
  }
  // The parser accepts a name with no blank after the colon and one with blanks before the colon.
  SIPMessage noBlank("BYE sip:b@h SIP/2.0\r\ni:abc\r\nVia  : SIP/2.0/UDP h;branch=z9hG4bKx\r\n\r\n");
  EXPECT_EQ(noBlank.GetCallIdText(), "abc");
  EXPECT_EQ(noBlank.GetViaSize(), 1u);
}

TEST(SIPMessageText, PrintedTextReadsBackTheSame) {
  // Odd texts met by fuzzing: a valid message prints without an empty line
  // in its header section, and what it prints reads again into the same text.
  const std::string head = "Call-ID: c\r\nCSeq: 1 OPTIONS\r\n";
  // The second start line is expected to be read as no request line and printed as it came, per
  // its own comment.
  const std::string startLines[] = {
      "OPTIONS sip:b@h SIP/2.0",
      "INVITE sip:user@example.com; lr SIP/2.0",  // read as no request line: printed as it came
      "OPTIONS ;Bell, SIP/2.0",
      "SIP/2.0",
  };
  // The texts below were met by fuzzing, per the test's comment. Each must still give a valid
  // message that prints and reads back to the same text.
  const std::string lines[] = {
      "To: sip:a@b> 8;tag=1",
      "Via: SIP/2.0/nt-Length   :UDP 1 ho",
      "Via: SIP/2.0/TCP",
      "Via: SIP/2.0/UDP 192.0.2.15 :x",
      "Via: SIP/2.0/TCP h;= branch  =   z9hG4bK9ikj8  ",
      "Via: /<IP/2.0/U,DP host.example.com;branch=z9hG4bKx",
      "Via: SIP/\".0/UDP h,com;branch=x",
      "Via: SIP/2.0/TLS h:\"x, y\";a=b",
      "Via: SIP/2.0/TLS h;a=\"x, y\", SIP/2.0/UDP g",
      "Via: SIP/2.0/UDP h;a=x\"y, z;a=w, v",
      "From: : sip:user@example.com",
      "From: @example.com",
      "From: <sip:  @mple.c:",
      "From: <sip:mple.c: INVITTER sip:example.com SIP/2.0",
      "From: <ht[p://www.example.com>;tag",
      "To: &&&&&&ards: 8",
      "To: <sip:a@b?h=>",
      "To: <sip:a@b@  :6000>",
      "From: @:   @ : ",
      "From: ////// // er@example",
      "To: all-ID:  OPTIONt: a on/ si:[x[2[[",
      "To: <sip11@ft.client.example.Net://@rL]>;user=phone>",
      "From: \"Bell, A.bell@example.  REGE  M: @ com 3423",
      "Refer-To: 0 NS :  :",
      "Authorization: Digest a=",
      std::string("X-Nothing: a\r\n\x01\x00\x02", 17),
  };
  // find returns the first CRLF CRLF, so equality with size minus 4 proves the only empty line is
  // the one ending the headers. An ASSERT inside this lambda returns only from the lambda, so the
  // loops go on with the next text.
  auto check = [](const std::string &text) {
    SIPMessage m(text);
    ASSERT_TRUE(m.IsValid()) << text;
    const std::string printed = m.AsString();
    EXPECT_EQ(printed.find("\r\n\r\n"), printed.size() - 4) << printed;
    SIPMessage again(printed);
    EXPECT_EQ(again.GetStartLineText(), m.GetStartLineText()) << printed;
    EXPECT_EQ(again.AsString(), printed) << text;
  };
  for (const auto &start : startLines) check(start + "\r\n" + head + "\r\n");
  for (const auto &line : lines) check("OPTIONS sip:b@h SIP/2.0\r\n" + head + line + "\r\n\r\n");
}

TEST(SIPMessageText, EmptyListsPrintNothing) {
  // A Supported line with an empty value prints nothing, not even its name.
  SIPMessage m("OPTIONS sip:b@h SIP/2.0\r\nSupported:\r\nCall-ID: c\r\n\r\n");
  EXPECT_EQ(m.AsString(), "OPTIONS sip:b@h SIP/2.0\r\nCall-ID: c\r\n\r\n");
}

TEST(SIPMessageText, BoundsCheckedIndexAccessors) {
  // Method names are indexed from 0 to 13, and both 14 and -1 give an empty string, not a failure.
  EXPECT_EQ(SIPMessage::GetMethodName(0), "ACK");
  EXPECT_EQ(SIPMessage::GetMethodName(4), "INVITE");
  EXPECT_EQ(SIPMessage::GetMethodName(13), "UPDATE");
  EXPECT_EQ(SIPMessage::GetMethodName(14), "");
  EXPECT_EQ(SIPMessage::GetMethodName(-1), "");

  SIPMessage m("OPTIONS sip:b@h SIP/2.0\r\nSupported: timer, path\r\nk: 100rel\r\nContact: <sip:a@h>\r\n\r\n");
  EXPECT_EQ(m.GetSupportedAt(0), "timer");
  // Index 2 reaches "100rel" because the values of the full Supported line and the compact "k"
  // line are counted as one list.
  EXPECT_EQ(m.GetSupportedAt(2), "100rel");
  EXPECT_EQ(m.GetSupportedAt(3), "");
  // Option lookup ignores case, so "PATH" matches "path".
  EXPECT_TRUE(m.IsSupportedOption("PATH"));
  EXPECT_FALSE(m.IsSupportedOption("gruu"));
  Contact contact;
  EXPECT_TRUE(m.GetContactAt(0, contact));
  EXPECT_FALSE(m.GetContactAt(1, contact));
  Route route;
  EXPECT_FALSE(m.GetRouteAt(0, route));
  EXPECT_EQ(m.GetRouteSize(), 0u);
  Via via;
  EXPECT_FALSE(m.GetViaAt(0, via));
  // With no Via, setting index 0 fails, and PopTopVia returns a Via with an empty address.
  EXPECT_FALSE(m.SetViaAt(0, via));
  EXPECT_EQ(m.PopTopVia().GetAddress(), "");
}

TEST(SIPMessageSharing, CopiesShareUntilChanged) {
  SIPMessage original(kInvite);
  SIPMessage copy(original);
  // A copy first reports the source's message number. The first change gives it a number of its
  // own and leaves the source's text alone.
  EXPECT_EQ(copy.GetMessageNumber(), original.GetMessageNumber());
  copy.SetCallId("changed");
  EXPECT_NE(copy.GetMessageNumber(), original.GetMessageNumber());
  EXPECT_EQ(original.GetCallIdText(), "a84b4c76e66710@pc33.atlanta.example.com");
  EXPECT_EQ(copy.GetCallIdText(), "changed");

  SIPMessage second = original;
  const auto number = original.GetMessageNumber();
  // Setting an internal header on a copy changes neither the source's internal headers nor its
  // number.
  second.SetInternalHeader("RCVADDR", "127.0.0.1");
  EXPECT_EQ(original.GetInternalHeader("RCVADDR"), "");
  EXPECT_EQ(original.GetMessageNumber(), number);

  // A change made in place to a header of a detached copy stays there.
  SIPMessage third = original;
  // Changes made in place to a header of a detached copy must not show in the source's printout.
  third.SetFromTag("other");
  third.SetTopViaParameter("received", "192.0.2.1");
  EXPECT_EQ(original.GetFromTag(), "1928301774");
  EXPECT_EQ(original.AsString(), SIPMessage(kInvite).AsString());

  SIPMessage self(kInvite);
  const auto selfNumber = self.GetMessageNumber();
  const std::string selfText = self.AsString();
  SIPMessage &same = self;
  // Self-assignment and assigning back from a copy keep both the message number and the printed
  // text.
  self = same;
  SIPMessage alias = self;
  self = alias;
  EXPECT_EQ(self.GetMessageNumber(), selfNumber);
  EXPECT_EQ(self.AsString(), selfText);

  // The copy must stay usable after the message it was copied from is deleted.
  auto *first = new SIPMessage(kInvite);
  SIPMessage survivor(*first);
  delete first;
  EXPECT_EQ(survivor.GetCSeqMethod(), "INVITE");
  survivor.SetBody("");
  EXPECT_EQ(survivor.GetBody(), "");
  // Clone hands back a pointer that the caller owns, here held by unique_ptr.
  std::unique_ptr<SIPMessage> clone(survivor.Clone());
  EXPECT_EQ(clone->AsString(), survivor.AsString());
}

TEST(SIPMessageSharing, CopiesCrossThreadsSafely) {
  SIPMessage source(kInvite);
  std::vector<std::thread> threads;
  // Eight threads each copy the shared source 200 times with no lock, and each copy gets a
  // different IFACE-PORT.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&source, t] {
      for (int i = 0; i < 200; ++i) {
        SIPMessage copy(source);
        copy.SetInternalHeader("IFACE-PORT", std::to_string(5060 + t));
        // GetInterfacePort reads the IFACE-PORT internal header as a number, so 5060 + t comes
        // back from its text form.
        ASSERT_EQ(copy.GetInterfacePort(), 5060 + t);
        ASSERT_EQ(copy.GetCSeqMethod(), "INVITE");
        copy.AsString();
      }
    });
  }
  for (auto &th : threads) th.join();
  // No copy's internal header may reach the source.
  EXPECT_EQ(source.GetInternalHeader("IFACE-PORT"), "");
}

TEST(SIPMessageSharing, HeadersLeavingAMessageOwnTheirCollections) {
  // Three header lines are inserted before Content-Type. The body and its Content-Length of 10 are
  // unchanged, so the text stays valid.
  const std::string text = std::string(kInvite).insert(std::string(kInvite).find("Content-Type"),
                                                       "Record-Route: <sip:p1;lr>\r\n"
                                                       "Authorization: Digest username=\"a\", realm=\"r\"\r\n"
                                                       "Supported: timer\r\n");
  SIPMessage a(text);
  SIPMessage b(a);
  const std::string printed = a.AsString();

  // Name-address headers: a parameter changed on a copy taken out.
  From from;
  ASSERT_TRUE(a.GetFrom(from));
  from.SetParameter("tag", "x");
  To to;
  ASSERT_TRUE(b.GetTo(to));
  to.SetParameter("tag", "y");
  EXPECT_EQ(a.GetFromTag(), "1928301774");
  EXPECT_EQ(b.GetFromTag(), "1928301774");
  EXPECT_EQ(a.GetToTag(), "");
  From again;
  ASSERT_TRUE(a.GetFrom(again));
  std::string tag;
  again.GetParameter("tag", tag);
  // Each GetFrom hands out its own copy, so an edit to one copy is not seen in the next.
  EXPECT_EQ(tag, "1928301774") << "a second copy does not see the first one's change";

  // Comma lists, route lists and authentication headers alike.
  ContactList contacts;
  ASSERT_TRUE(a.GetContactList(contacts));
  contacts.GetAt(0)->AddEntry("<sip:intruder@x>");
  RecordRouteList routes;
  ASSERT_TRUE(a.GetRecordRouteList(routes));
  routes.GetAt(0)->AddEntry("<sip:intruder;lr>");
  Authorization auth;
  ASSERT_TRUE(a.GetAuthorization(auth));
  auth.AddParameter("nonce", "\"n\"");
  EXPECT_EQ(a.AsString(), printed);
  EXPECT_EQ(b.AsString(), printed);

  // A header handed to a message is copied in: later changes to it stay outside.
  SIPMessage c(text);
  // A header passed to a setter is copied in: the tag added later and the BYE entry added later
  // never reach the message.
  To mine(SIPURI("sip:bob@pbx"), "Bob");
  c.SetTo(mine);
  mine.SetParameter("tag", "late");
  Allow allow("INVITE");
  c.AppendAllow(allow);
  allow.AddEntry("BYE");
  EXPECT_EQ(c.GetToTag(), "");
  EXPECT_EQ(c.AsString().find("BYE"), std::string::npos) << c.AsString();
}

TEST(SIPMessageSharing, CopiesAndResponsesCrossThreads) {
  // Readers look at copies of a request (and at headers taken out of them)
  // while other threads build responses from their own copies and change them.
  SIPMessage source(kInvite);
  const std::string printed = source.AsString();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&source, t] {
      for (int i = 0; i < 200; ++i) {
        SIPMessage copy(source);
        // Even threads only read copies and headers taken from them. Odd threads build 180
        // responses from their copies and change them.
        if (t % 2 == 0) {
          From from;
          ASSERT_TRUE(copy.GetFrom(from));
          std::string tag;
          from.GetParameter("tag", tag);
          ASSERT_EQ(tag, "1928301774");
          To to;
          ASSERT_TRUE(copy.GetTo(to));
          ASSERT_FALSE(to.GetParameter("tag", tag));
          ASSERT_EQ(copy.GetToTag(), "");
          copy.AsString();
        } else {
          SIPMessage response;
          ASSERT_TRUE(copy.CreateResponse(response, 180));
          // A response made by CreateResponse carries the request's To tag, which here is empty.
          ASSERT_EQ(copy.GetToTag(), response.GetToTag());
          response.SetFromTag("r" + std::to_string(i));
          To to;
          ASSERT_TRUE(response.GetTo(to));
          to.SetParameter("x", std::to_string(t));
          response.SetTo(to);
          response.SetTopViaParameter("received", "192.0.2.1");
          response.AsString();
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(source.GetFromTag(), "1928301774");
  EXPECT_EQ(source.GetToTag(), "");
  // After all threads end, the source's tags and printout must be as before.
  EXPECT_EQ(source.AsString(), printed);
}

TEST(SIPMessageSharing, NewReadingsAndDropsUnderTheLockCrossThreads) {
  // Threads read texts anew into copies of a shared message, hand messages
  // read whole over to messages of their own, and drop the last copy of a
  // content while they hold the message lock (it is freed once they let go).
  SIPMessage shared(kInvite);
  shared.SetInternalHeader("RCVADDR", "192.0.2.9");
  const std::string printed = shared.AsString();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared, &printed, t] {
      for (int i = 0; i < 200; ++i) {
        SIPMessage copy(shared);
        if (t % 2 == 0) {
          copy.SetText(std::string(kInvite));
          ASSERT_EQ(copy.GetInternalHeader("RCVADDR"), "192.0.2.9");
          SIPMessage mine;
          // The ParseAll tag constructor reads the whole text at once. Swap then moves that
          // content into an empty message.
          SIPMessage read(std::string(kInvite), SIPMessage::ParseAll{});
          mine.Swap(read);
          ASSERT_EQ(mine.AsString(), printed);
        } else {
          // GetMessageLock returns a lock type that lock_guard can hold. Here it stays held while
          // the message built on the next line drops its last content.
          std::lock_guard hold(SIPMessage::GetMessageLock());
          SIPMessage last{std::string(kInvite)};
          last = copy;
          ASSERT_EQ(last.AsString(), printed);
          ASSERT_EQ(last.GetInternalHeader("RCVADDR"), "192.0.2.9");
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(shared.AsString(), printed);
  EXPECT_EQ(shared.GetInternalHeader("RCVADDR"), "192.0.2.9");
}

TEST(SIPMessageSharing, NumbersWrapToOne) {
  // The counter is set just below the int maximum: the next message gets 2147483647 and the one
  // after wraps to 1, skipping 0 and negatives. The counter is process-wide, so later tests start
  // from there.
  SIPMessage::SetMessageCounter(2147483646);
  SIPMessage last;
  SIPMessage next;
  EXPECT_EQ(last.GetMessageNumber(), 2147483647);
  EXPECT_EQ(next.GetMessageNumber(), 1);
}

TEST(SIPMessageBuild, FieldByField) {
  SIPMessage m;
  RequestLine line;
  line.SetMethod("INVITE");
  line.SetRequestURI("sip:bob@pbx");
  m.SetRequestLine(line);
  // The From takes a URI, an empty display name and a tag.
  m.SetFrom(From(SIPURI("sip:alice@pbx"), "", "abc"));
  m.SetTo(To(SIPURI("sip:bob@pbx"), "Bob"));
  m.SetCallId("id-1");
  m.SetCSeq(CSeq("1 INVITE"));
  Via via;
  via.SetAddress("10.0.0.1:5060");
  via.SetBranch("z9hG4bKtop");
  EXPECT_TRUE(m.PushVia(via));
  Via same;
  same.SetAddress("10.0.0.1");
  EXPECT_FALSE(m.PushVia(same));  // same sent-by, absent port counts as 5060
  SIPURI::SetHostResolver([](const SIPURI &u) {
    return u.GetHost() == "alias.example" ? std::string("10.0.0.1") : std::string();
  });
  Via alias;
  alias.SetAddress("alias.example:5060");
  EXPECT_FALSE(m.PushVia(alias));  // resolves to the top Via's address
  SIPURI::SetHostResolver(nullptr);
  m.SetMaxForwards(70);
  // SetSDP adds Content-Type application/sdp and a Content-Length of 5 for "v=0\r\n".
  m.SetSDP("v=0\r\n");
  Path path("<sip:edge;lr>");
  PathList paths;
  paths.Append(path);
  m.SetPathList(paths);
  EXPECT_EQ(m.AsString(),
            "INVITE sip:bob@pbx SIP/2.0\r\n"
            "From:  <sip:alice@pbx>;tag=abc\r\n"
            "To: Bob <sip:bob@pbx>\r\n"
            "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKtop\r\n"
            "CSeq: 1 INVITE\r\n"
            "Call-ID: id-1\r\n"
            "Path: <sip:edge;lr>\r\n"
            "Max-Forwards: 70\r\n"
            "Content-Type: application/sdp\r\n"
            "Content-Length: 5\r\n"
            "\r\n"
            "v=0\r\n");
  EXPECT_TRUE(m.HasSDP());
  // An empty body removes Content-Type, and Content-Length then reads "0".
  m.SetBody("");
  EXPECT_FALSE(m.HasContentType());
  EXPECT_EQ(Value(m, "Content-Length"), "0");

  SIPMessage onlyTag;
  // SetFromTag works on a message that has no From yet.
  onlyTag.SetFromTag("t1");
  EXPECT_EQ(onlyTag.GetFromTag(), "t1");
}

TEST(SIPMessageBuild, ViaEditing) {
  SIPMessage m("INVITE sip:b@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bK1;rport\r\n"
               "Via: SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK2\r\n\r\n");
  m.SetInternalHeader("RCVADDR", "192.0.2.7");
  m.SetInternalHeader("RCVPORT", "40000");
  // The top Via takes its received value and rport from the RCVADDR and RCVPORT internal headers.
  // After all Vias are removed, the same call and any Via parameter change fail.
  EXPECT_TRUE(m.SetViaReceivedFromSource());
  Via top;
  ASSERT_TRUE(m.GetViaAt(0, top));
  EXPECT_EQ(top.GetReceiveAddress(), "192.0.2.7");
  EXPECT_EQ(top.GetRPort(), 40000);
  Via popped = m.PopTopVia();
  EXPECT_EQ(popped.GetBranch(), "z9hG4bK1");
  EXPECT_EQ(m.GetViaSize(), 1u);
  m.RemoveAllVias();
  EXPECT_EQ(m.GetViaSize(), 0u);
  EXPECT_FALSE(m.SetViaReceivedFromSource());
  EXPECT_FALSE(m.SetTopViaParameter("x", "1"));
}

TEST(SIPMessageBuild, UnregisterAndUnsubscribe) {
  struct Case {
    const char *headers;
    bool unregister;
    bool unsubscribe;
  } cases[] = {
      {"CSeq: 1 REGISTER\r\nContact: *\r\nExpires: 0\r\n", true, false},
      {"CSeq: 1 REGISTER\r\nContact: <sip:a@h>;expires=0\r\n", true, false},
      {"CSeq: 1 REGISTER\r\nContact: <sip:a@h>\r\nExpires: 0\r\n", true, false},
      {"CSeq: 1 REGISTER\r\nContact: <sip:a@h>;expires=60\r\nExpires: 60\r\n", false, false},
      {"CSeq: 1 REGISTER\r\nContact: <sip:a@h>\r\n", false, false},
      {"CSeq: 1 SUBSCRIBE\r\nExpires: 0\r\n", false, true},
      {"CSeq: 1 SUBSCRIBE\r\nExpires: 3600\r\n", false, false},
      {"CSeq: 1 SUBSCRIBE\r\n", false, false},
  };
  for (const auto &c : cases) {
    // Each case sits in a 200 response, so the CSeq method chooses which check can be true.
    // REGISTER counts as an unregister with "Contact: *" and Expires 0, a Contact expires=0, or
    // Expires 0. SUBSCRIBE counts as an unsubscribe only with Expires 0.
    SIPMessage m(std::string("SIP/2.0 200 OK\r\n") + c.headers + "\r\n");
    EXPECT_EQ(m.IsUnregister(), c.unregister) << c.headers;
    EXPECT_EQ(m.IsUnsubscribe(), c.unsubscribe) << c.headers;
  }
}
