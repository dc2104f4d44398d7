/*
 * Exercises SIPURI on single-line URI text. Parsing splits scheme, user, password, host, port,
 * parameters and headers. The tests also cover the printed form, copies, and host address lookup
 * through a process-wide resolver hook. A missing scheme becomes "sip". A display name, a header
 * name in front, or header parameters after a closing ">" are dropped.
 */
#include <gtest/gtest.h>

#include "parser/SIPURI.h"

using namespace SIPParser;

namespace {

// GetParameter leaves its output untouched on a miss, so "<absent>" tells a missing parameter
// apart from one with an empty value.
std::string Param(const SIPURI &u, const std::string &name) {
  std::string v = "<absent>";
  u.GetParameter(name, v);
  return v;
}

}  // namespace

TEST(SIPURI, ReadsFields) {
  struct Case {
    const char *text;
    const char *scheme, *user, *password, *host, *port;
    const char *printed;
  } cases[] = {
      {"sip:alice@pbx", "sip", "alice", "", "pbx", "", "sip:alice@pbx"},
      {"alice@pbx", "sip", "alice", "", "pbx", "", "sip:alice@pbx"},
      {"sip:alice@pbx:5070", "sip", "alice", "", "pbx", "5070", "sip:alice@pbx:5070"},
      {"10.0.0.5:5060", "sip", "", "", "10.0.0.5", "5060", "sip:10.0.0.5:5060"},
      {"sip:pbx:5060", "sip", "", "", "pbx", "5060", "sip:pbx:5060"},
      {"sip:5551234", "sip", "", "", "5551234", "", "sip:5551234"},
      // A scheme the list does not know keeps its scheme and text when what
      // follows cannot be a port.
      {"tel:5551234", "tel", "", "", "5551234", "", "tel:5551234"},
      {"isbn:2983792873", "isbn", "", "", "2983792873", "", "isbn:2983792873"},
      {"urn:service:sos", "urn", "", "", "service:sos", "", "urn:service:sos"},
      {"name:John_Smith", "name", "", "", "John_Smith", "", "name:John_Smith"},
      {"pbx:65535", "sip", "", "", "pbx", "65535", "sip:pbx:65535"},
      {"sip:alice:secret@pbx", "sip", "alice", "secret", "pbx", "", "sip:alice:secret@pbx"},
      {"ftp://bob@pbx", "ftp", "bob", "", "pbx", "", "ftp:bob@pbx"},
      {"sips:bob@pbx", "sips", "bob", "", "pbx", "", "sips:bob@pbx"},
      // Words that only look like a scheme or a header name are hosts.
      {"mail:5060", "sip", "", "", "mail", "5060", "sip:mail:5060"},
      {"server:5060", "sip", "", "", "server", "5060", "sip:server:5060"},
      {"to:5060", "sip", "", "", "to", "5060", "sip:to:5060"},
      {"tp:5060", "sip", "", "", "tp", "5060", "sip:tp:5060"},
      {"Bob <sip:bob@pbx:5062>", "sip", "bob", "", "pbx", "5062", "sip:bob@pbx:5062"},
      {"To: <sip:bob@pbx>", "sip", "bob", "", "pbx", "", "sip:bob@pbx"},
      {"To: sip:bob@pbx;tag=1", "sip", "bob", "", "pbx", "", "sip:bob@pbx"},
      {"sip:proxy;lr", "sip", "", "", "proxy", "", "sip:proxy;lr"},
      {"sip:user;par=u%40example.net@example.com", "sip", "user;par=u%40example.net", "", "example.com", "",
       "sip:user;par=u%40example.net@example.com"},
      {"sip:+1555123;isub=7@gw;user=phone", "sip", "+1555123;isub=7", "", "gw", "",
       "sip:+1555123;isub=7@gw;user=phone"},
      {"sip:+1555123;isub=7@gw;transport=udp", "sip", "+1555123;isub=7", "", "gw", "",
       "sip:+1555123;isub=7@gw;transport=udp"},
      {"sip:alice@[2001:db8::1]:5070", "sip", "alice", "", "[2001:db8::1]", "5070", "sip:alice@[2001:db8::1]:5070"},
      {"sip:[::1]:5060", "sip", "", "", "[::1]", "5060", "sip:[::1]:5060"},
      {"sip:[::1]", "sip", "", "", "[::1]", "", "sip:[::1]"},
  };
  for (const auto &c : cases) {
    SIPURI u(c.text);
    EXPECT_EQ(u.GetScheme(), c.scheme) << c.text;
    EXPECT_EQ(u.GetUser(), c.user) << c.text;
    EXPECT_EQ(u.GetPassword(), c.password) << c.text;
    EXPECT_EQ(u.GetHost(), c.host) << c.text;
    EXPECT_EQ(u.GetPort(), c.port) << c.text;
    EXPECT_EQ(u.AsString(), c.printed) << c.text;
  }
}

// ";tag=1928" after ">" belongs to the header, not the URI. A repeated parameter keeps one entry
// holding the last value, and lookup ignores case.
TEST(SIPURI, ParametersAndHeaders) {
  SIPURI named("Bob <sip:bob@pbx;transport=udp>;tag=1928");
  EXPECT_EQ(Param(named, "transport"), "udp");
  EXPECT_EQ(Param(named, "tag"), "<absent>");

  SIPURI twice("sip:alice@pbx;transport=udp;transport=tcp");
  EXPECT_EQ(twice.GetParameters().GetSize(), 1u);
  EXPECT_EQ(Param(twice, "TRANSPORT"), "tcp");

  // Headers after "?" are split on "&" and printed back in their order.
  SIPURI headers("sip:alice@pbx?subject=hi&priority=urgent");
  EXPECT_EQ(headers.GetHost(), "pbx");
  ASSERT_EQ(headers.GetHeaders().size(), 2u);
  EXPECT_EQ(headers.AsString(), "sip:alice@pbx?subject=hi&priority=urgent");

  SIPURI both("sip:alice@pbx;a=1;b=2?h=x");
  EXPECT_EQ(Param(both, "a"), "1");
  EXPECT_EQ(Param(both, "b"), "2");
  EXPECT_EQ(both.AsString(), "sip:alice@pbx;a=1;b=2?h=x");

  // Parameters without a value survive reading and printing.
  SIPURI flags("sip:proxy.example.com;lr;transport=udp;ob");
  EXPECT_EQ(Param(flags, "lr"), "");
  EXPECT_EQ(Param(flags, "ob"), "");
  EXPECT_EQ(flags.AsString(), "sip:proxy.example.com;lr;transport=udp;ob");

  SIPURI phone("sip:5551234@gw;user=phone");
  EXPECT_TRUE(phone.IsPhoneUser());
  EXPECT_FALSE(SIPURI("sip:a@b").IsPhoneUser());

  // The third argument decides whether an existing parameter is overwritten. With true, the entry
  // takes the new name's spelling, so it prints as "Transport=tcp".
  SIPURI u("sip:a@b");
  u.SetParameter("transport", "udp", true);
  u.SetParameter("TRANSPORT", "tcp", false);
  EXPECT_EQ(Param(u, "transport"), "udp");
  u.SetParameter("Transport", "tcp", true);
  EXPECT_EQ(u.AsString(), "sip:a@b;Transport=tcp");
  std::string kept = "before";
  EXPECT_FALSE(u.GetParameter("maddr", kept));
  EXPECT_EQ(kept, "before");
}

// An empty URI still reports scheme "sip". It prints as "" by default but as "sip:" when AsString
// is given false.
TEST(SIPURI, EmptyAndCopies) {
  SIPURI empty("");
  EXPECT_EQ(empty.GetScheme(), "sip");
  EXPECT_EQ(empty.AsString(), "");
  EXPECT_EQ(empty.AsString(false), "sip:");

  SIPURI kept("sip:alice@pbx:5070");
  // Parsing empty text leaves the earlier fields as they were.
  kept.Parse("");
  EXPECT_EQ(kept.AsString(), "sip:alice@pbx:5070");

  // Copies are independent values.
  SIPURI a("sip:alice@pbx;x=1?h=1");
  // b starts as a copy of a. Parsing new text into b and setting a parameter on b leave a's
  // parameters and headers unchanged.
  SIPURI b = a;
  b.Parse("sip:bob@other;y=2?k=2");
  b.SetParameter("x", "9");
  EXPECT_EQ(a.AsString(), "sip:alice@pbx;x=1?h=1");
  EXPECT_EQ(b.GetUser(), "bob");
}

// A literal IPv4 host comes back as is, and an IPv6 host comes back without brackets. With no
// resolver installed, a name yields "".
TEST(SIPURI, HostAddress) {
  EXPECT_EQ(SIPURI("sip:a@127.0.0.1:5060").GetHostAddress(), "127.0.0.1");
  EXPECT_EQ(SIPURI("sip:a@[::1]").GetHostAddress(), "::1");
  EXPECT_EQ(SIPURI("sip:a@pbx.invalid").GetHostAddress(), "");
  // The resolver is process-wide. Resetting it to nullptr afterwards keeps it from reaching later
  // tests.
  SIPURI::SetHostResolver([](const SIPURI &u) { return u.GetHost() == "pbx" ? std::string("127.0.0.2") : std::string(); });
  EXPECT_EQ(SIPURI("sip:a@pbx").GetHostAddress(), "127.0.0.2");
  SIPURI::SetHostResolver(nullptr);
  EXPECT_EQ(SIPURI("sip:a@pbx").GetHostAddress(), "");
}
