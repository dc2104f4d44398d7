/*
 * Exercises StartLine, which holds a request line or a status line. StartLine hands out whichever
 * one it parsed through a pointer that is null for the other kind. StatusLine and RequestLine are
 * also used alone, for defaults and setters. Field text is kept with its original case.
 */
#include <gtest/gtest.h>

#include "parser/StartLine.h"

using namespace SIPParser;

// A missing reason phrase reads as empty, but printing still writes a blank after the code. A
// doubled blank after the version leaves the code empty and puts "200 OK" into the reason phrase.
// A code that is not a 16-bit number reads as 0. The multibyte phrase is only checked on read,
// since its printed form is not asserted.
TEST(StartLine, StatusLines) {
  struct Case {
    const char *text;
    const char *version;
    int code;
    const char *reason;
    const char *printed;
  } cases[] = {
      {"SIP/2.0 200 OK", "SIP/2.0", 200, "OK", "SIP/2.0 200 OK"},
      {"sip/2.0 180 Ringing", "sip/2.0", 180, "Ringing", "sip/2.0 180 Ringing"},
      {"SIP/2.0 486 Busy Here", "SIP/2.0", 486, "Busy Here", "SIP/2.0 486 Busy Here"},
      // An empty reason phrase, with or without the blank after the code.
      {"SIP/2.0 100 ", "SIP/2.0", 100, "", "SIP/2.0 100 "},
      {"SIP/2.0 200", "SIP/2.0", 200, "", "SIP/2.0 200 "},
      {"SIP/2.0  200 OK", "SIP/2.0", 0, "200 OK", "SIP/2.0 0 200 OK"},
      // Codes that are no 16-bit number read as 0, never as a wrapped value.
      {"SIP/2.0 4294967301 Bogus", "SIP/2.0", 0, "Bogus", "SIP/2.0 0 Bogus"},
      {"SIP/2.0 65536 Big", "SIP/2.0", 0, "Big", "SIP/2.0 0 Big"},
      {"SIP/2.0 2x0 Odd", "SIP/2.0", 0, "Odd", "SIP/2.0 0 Odd"},
      {"SIP/2.0 200 \xd0\x9f\xd1\x80\xd0\xb8 ok", "SIP/2.0", 200, "\xd0\x9f\xd1\x80\xd0\xb8 ok", nullptr},
  };
  for (const auto &c : cases) {
    StartLine line(c.text);
    ASSERT_TRUE(line.IsStatus()) << c.text;
    const StatusLine *s = line.GetStatusLine();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetVersion(), c.version) << c.text;
    EXPECT_EQ(s->GetStatusCode(), c.code) << c.text;
    EXPECT_EQ(s->GetReasonPhrase(), c.reason) << c.text;
    if (c.printed) {
      EXPECT_EQ(line.AsString(), c.printed) << c.text;
    }
  }
  // Version alone gives neither a version nor a code. The code constructor and SetStatusCode fill
  // in the reason phrase, and 499 gets "Reason Unknown".
  StatusLine lone("SIP/2.0");
  EXPECT_EQ(lone.GetVersion(), "");
  EXPECT_EQ(lone.GetStatusCode(), 0);
  EXPECT_EQ(StatusLine(486).AsString(), "SIP/2.0 486 Busy Here");
  StatusLine set;
  set.SetStatusCode(499);
  EXPECT_EQ(set.AsString(), "SIP/2.0 499 Reason Unknown");
}

// Runs of blanks between the three parts are skipped. Any other number of parts leaves every field
// empty, yet the line still counts as a request.
TEST(StartLine, RequestLines) {
  struct Case {
    const char *text;
    const char *method, *uri, *version;
  } cases[] = {
      {"INVITE sip:bob@pbx SIP/2.0", "INVITE", "sip:bob@pbx", "SIP/2.0"},
      {"INVITE  sip:bob@pbx   SIP/2.0", "INVITE", "sip:bob@pbx", "SIP/2.0"},
      {"invite sip:bob@pbx;transport=udp SIP/2.0", "invite", "sip:bob@pbx;transport=udp", "SIP/2.0"},
      {"INVITE sip:bob@pbx", "", "", ""},
      {"INVITE sip:bob@pbx SIP/2.0 extra", "", "", ""},
      {"garbage", "", "", ""},
  };
  for (const auto &c : cases) {
    StartLine line(c.text);
    ASSERT_TRUE(line.IsRequest()) << c.text;
    const RequestLine *r = line.GetRequestLine();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetMethod(), c.method) << c.text;
    EXPECT_EQ(r->GetRequestURI().AsString(), c.uri) << c.text;
    EXPECT_EQ(r->GetVersion(), c.version) << c.text;
  }
  // With no method or URI set, printing gives two blanks and the default version.
  EXPECT_EQ(RequestLine().AsString(), "  SIP/2.0");
  RequestLine r;
  r.SetMethod("OPTIONS");
  r.SetRequestURI("sip:alice@pbx:5070");
  EXPECT_EQ(r.AsString(), "OPTIONS sip:alice@pbx:5070 SIP/2.0");
}

// Copies are deep. Renaming b's method to CANCEL changes neither a nor c. Assigning a request over
// a status line switches the kind, and the status pointer becomes null.
TEST(StartLine, KindsAndCopies) {
  StartLine none;
  EXPECT_EQ(none.GetKind(), StartLine::None);
  EXPECT_EQ(none.AsString(), "");

  StartLine a("BYE sip:x@y SIP/2.0");
  StartLine b(a);
  StartLine c;
  c = StartLine(StatusLine(200));
  EXPECT_EQ(b.AsString(), "BYE sip:x@y SIP/2.0");
  EXPECT_EQ(c.GetKind(), StartLine::Status);
  c = b;
  EXPECT_TRUE(c.IsRequest());
  EXPECT_EQ(c.GetStatusLine(), nullptr);
  b.GetRequestLine()->SetMethod("CANCEL");
  EXPECT_EQ(a.GetRequestLine()->GetMethod(), "BYE");
  EXPECT_EQ(c.GetRequestLine()->GetMethod(), "BYE");
}
