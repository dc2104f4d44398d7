/*
 * Checks the defaults of a user agent profile and of its transport, registration, proxy and media
 * parts. It also checks that copies and assignments hold separate lists and values, and that
 * setting a UDP listener turns UDP back on. Finally, it checks that printing a registration
 * profile shows user and description but not the password.
 */
#include "profiles/ProfileUA.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Profiles;

namespace {

TEST(Profiles, Defaults) {
  ProfileUA ua;
  EXPECT_EQ(ua.GetUserAgent(), "Korvex 1.1.4");
  EXPECT_EQ(ua.GetMaxForwards(), 70);

  const ProfileTransport &t = ua.GetTransport();
  EXPECT_TRUE(t.IsUDPEnabled());
  EXPECT_FALSE(t.IsTCPEnabled());
  EXPECT_FALSE(t.IsTLSEnabled());
  EXPECT_EQ(t.GetUDPPort(), 5060);
  EXPECT_TRUE(t.GetUDPAddress().IsAny());
  EXPECT_EQ(t.GetTCPPort(), 0);
  EXPECT_EQ(t.GetSTUNServer(), "");

  // Registration and proxy share the ProfileRegister type, so one loop checks both. NoTransport is
  // expected to equal 3.
  for (const ProfileRegister *r : {&ua.GetRegistration(), &ua.GetProxy()}) {
    EXPECT_EQ(r->GetTransport(), ProfileRegister::NoTransport);
    EXPECT_EQ(r->GetTransport(), 3);
    EXPECT_EQ(r->GetExpires(), 0);
    EXPECT_TRUE(r->GetContacts().empty());
  }
  // The default media profile has port zero and an invalid address, the same states that make
  // CreateSDPOffer refuse in the media tests.
  EXPECT_EQ(ua.GetMedia().GetAudioPort(), 0);
  EXPECT_FALSE(ua.GetMedia().GetMediaAddress().IsValid());
}

TEST(Profiles, CopiesAreIndependent) {
  ProfileUA ua;
  ua.SetUser("alice");
  ua.GetRegistration().SetExpires(3600);
  ua.GetRegistration().GetContacts().push_back("192.0.2.1:5060");
  ua.GetProxy().SetPassword("pw");
  ua.GetTransport().SetUDPListener(plat::Address(127, 0, 0, 1), 5070);
  ua.GetTexts().push_back("x");

  // The copy is changed after copying, and the checks on ua then show that expires, contacts and
  // texts are not shared.
  ProfileUA copy = ua;
  copy.GetRegistration().SetExpires(60);
  copy.GetRegistration().GetContacts().push_back("192.0.2.2:5060");
  copy.GetTexts().clear();
  EXPECT_EQ(ua.GetRegistration().GetExpires(), 3600);
  EXPECT_EQ(ua.GetRegistration().GetContacts().size(), 1u);
  EXPECT_EQ(ua.GetTexts().size(), 1u);
  EXPECT_EQ(copy.GetUser(), "alice");
  EXPECT_EQ(copy.GetProxy().GetPassword(), "pw");
  EXPECT_EQ(copy.GetTransport().GetUDPPort(), 5070);

  ProfileUA assigned;
  assigned = ua;
  EXPECT_EQ(assigned.GetRegistration().GetContacts(), ua.GetRegistration().GetContacts());
  EXPECT_EQ(assigned.GetTransport().GetUDPAddress(), plat::Address(127, 0, 0, 1));
}

TEST(Profiles, UDPListenerTurnsUDPOn) {
  ProfileTransport t;
  // UDP is switched off first, so the check shows that SetUDPListener re-enables it as well as
  // storing address and port.
  t.EnableUDP(false);
  t.SetUDPListener(plat::Address(10, 0, 0, 5), 5062);
  EXPECT_TRUE(t.IsUDPEnabled());
  EXPECT_EQ(t.GetUDPAddress().AsString(), "10.0.0.5");
  EXPECT_EQ(t.GetUDPPort(), 5062);
}

TEST(Profiles, PrintShowsUserAndDescriptionButNoPassword) {
  ProfileRegister r;
  r.SetUser("bob");
  r.SetDescription("office");
  r.SetPassword("secret");
  std::ostringstream os;
  os << r;
  // The output is user, " - ", then description; the password set above must not appear.
  EXPECT_EQ(os.str(), "bob - office");
}

}  // namespace
