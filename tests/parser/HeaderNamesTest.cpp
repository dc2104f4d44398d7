/*
 * Tests the free functions for header names. SplitHeaderLine cuts a line into name and value.
 * IsKnownHeaderName, ExpandCompactHeaderName and CanonicalHeaderName look names up in tables, and
 * UnquoteString strips quotes. MimeHeader builds on the split and the compact expansion. One test
 * reads the tables from eight threads at once, so their first use must give the same answers
 * whichever thread comes first.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "parser/HeaderNames.h"
#include "parser/MimeHeader.h"

using namespace SIPParser;

TEST(SplitHeaderLine, Table) {
  struct Case {
    const char *line;
    const char *name;
    const char *value;
  } cases[] = {
      {"To: <sip:bob@pbx>", "To", "<sip:bob@pbx>"},
      {"To:<sip:bob@pbx>", "To", "<sip:bob@pbx>"},
      {"X-Foo:bar", "", "X-Foo:bar"},
      {"X-Foo: bar", "X-Foo", "bar"},
      {"Timestamp:54", "Timestamp", "54"},
      {"Via: SIP/2.0/UDP 10.0.0.5:5060", "Via", "SIP/2.0/UDP 10.0.0.5:5060"},
      {"Call-ID:abc", "Call-ID", "abc"},
      {"Subject: Re: hello", "Subject", "Re: hello"},
      {"Re: hello", "Re", "hello"},
      {"sip:bob@pbx", "", "sip:bob@pbx"},
      // Compact names without a blank and blanks before the colon.
      {"i:abc", "i", "abc"},
      {"v:SIP/2.0/UDP h", "v", "SIP/2.0/UDP h"},
      {"Via  : SIP/2.0/UDP h", "Via", "SIP/2.0/UDP h"},
      {"Content-Length   : 150", "Content-Length", "150"},
      {"s :", "s", ""},
      // Only a token can be a name: a quoted ": " inside a value is no cut.
      {"Digest realm=\"Hi: there\"", "", "Digest realm=\"Hi: there\""},
      {"\"Smith: Bob\" <sip:b@p>", "", "\"Smith: Bob\" <sip:b@p>"},
  };
  for (const auto &c : cases) {
    std::string name, value;
    SplitHeaderLine(c.line, name, value);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
  // With no colon the name keeps its old value rather than being cleared, and the whole line
  // becomes the value.
  std::string name = "untouched", value;
  SplitHeaderLine("no colon here", name, value);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(value, "no colon here");
}

TEST(HeaderNameTables, KnownCompactCanonical) {
  EXPECT_TRUE(IsKnownHeaderName("CONTENT-LENGTH"));
  EXPECT_TRUE(IsKnownHeaderName("min-se"));
  // A trailing blank, the name path, and the compact v are not known names.
  EXPECT_FALSE(IsKnownHeaderName("content-length "));
  EXPECT_FALSE(IsKnownHeaderName("path"));
  EXPECT_FALSE(IsKnownHeaderName("v"));

  struct Case {
    const char *in;
    const char *out;
  } compact[] = {{"v", "Via"}, {"V", "Via"}, {"i", "Call-ID"}, {"m", "Contact"}, {"l", "Content-Length"},
                 {"k", "Supported"}, {"u", "Allow-Events"}, {"x", "x"}, {"via", "via"}, {"", ""}};
  for (const auto &c : compact) EXPECT_EQ(ExpandCompactHeaderName(c.in), c.out) << c.in;

  EXPECT_EQ(CanonicalHeaderName("call-id"), "Call-ID");
  EXPECT_EQ(CanonicalHeaderName("WWW-AUTHENTICATE"), "WWW-Authenticate");
  EXPECT_EQ(CanonicalHeaderName("cseq"), "CSeq");
  EXPECT_EQ(CanonicalHeaderName("X-Custom"), "X-Custom");

  EXPECT_EQ(UnquoteString("\"Bob\""), "Bob");
  // Every quote is removed, not only an outer pair.
  EXPECT_EQ(UnquoteString("a\"b\"c"), "abc");
  EXPECT_EQ(UnquoteString(""), "");
}

TEST(HeaderNameTables, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<int> found(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &found] { found[t] = IsKnownHeaderName("Session-Expires") + IsKnownHeaderName("route"); });
  for (auto &th : threads) th.join();
  for (int f : found) EXPECT_EQ(f, 2);
}

TEST(MimeHeader, ExpandsCompactNamesAndPrints) {
  MimeHeader h("i:abc@host");
  EXPECT_EQ(h.GetName(), "Call-ID");
  EXPECT_EQ(h.GetValue(), "abc@host");
  EXPECT_EQ(h.AsString(), "Call-ID: abc@host");
  MimeHeader copy;
  copy.Assign(MimeHeader("m: <sip:a@b>"));
  EXPECT_EQ(copy.GetName(), "Contact");
  // Without a name, AsString still prints the colon and blank.
  EXPECT_EQ(MimeHeader("no name").AsString(), ": no name");
}

