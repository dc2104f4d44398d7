// The notifier side of event notification: packages by name, resources by
// address, subscriptions by Call-ID and resource.
#include "uacore/RFC3680Package.h"

#include <gtest/gtest.h>

namespace {

using RFC3265::RFC3265StateAgent;
using RFC3265::RFC3265Subscription;
using RFC3680::RFC3680Package;

// Package names are compared without regard to case: "REG" is refused as a duplicate of "reg", and
// "Reg" finds the first package. AsString returns the package's own label, not the name it was
// filed under.
TEST(RFC3265NotifierTest, PackagesAreFiledOnceByName) {
  // The agent is given nullptr. These tests only file and look up packages, resources and
  // subscriptions, and send nothing.
  RFC3265StateAgent agent(nullptr);
  RFC3680Package first(agent);
  RFC3680Package second(agent);
  EXPECT_TRUE(agent.AddEventPackage("reg", &first));
  EXPECT_FALSE(agent.AddEventPackage("REG", &second));
  EXPECT_EQ(agent.FindEventPackage("Reg"), &first);
  EXPECT_EQ(agent.FindEventPackage("presence"), nullptr);
  EXPECT_EQ(first.AsString(), "reg-3680");
}

TEST(RFC3265NotifierTest, ResourcesAreFoundByTheirAddress) {
  RFC3265StateAgent agent(nullptr);
  RFC3680Package package(agent);
  const SIPParser::SIPURI alice("sip:alice@example.org");
  RFC3265::ResourceRef missing = package.FindResource(alice);
  EXPECT_FALSE(missing);
  // A failed lookup still yields a reference; it converts to false and carries the name of the
  // function that made it.
  EXPECT_EQ(missing.GetName(), "RFC3265EventPackage::FindResource");

  RFC3265::ResourceRef created = package.CreateResource(alice);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->AsString(), "reg::sip:alice@example.org");
  // The user part is matched without regard to case here: "ALICE" finds the resource created for
  // "alice", and no second resource is made.
  RFC3265::ResourceRef found = package.FindResource(SIPParser::SIPURI("sip:ALICE@example.org"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found.GetObject(), created.GetObject());
  EXPECT_FALSE(package.FindResource(SIPParser::SIPURI("sip:bob@example.org")));
  EXPECT_EQ(package.GetResourceCount(), 1u);
  EXPECT_FALSE(found->Notify("x"));  // notifications are not built
}

// Subscriptions are keyed by "Call-ID::package label::resource address". A second subscription
// with the same key takes the first one's place, so the count stays at 1 and carol's is kept. A
// different Call-ID adds a second entry.
TEST(RFC3265NotifierTest, ASubscriptionOfTheSameCallIdAndResourceReplacesTheFirst) {
  RFC3265StateAgent agent(nullptr);
  RFC3680Package package(agent);
  const SIPParser::SIPURI alice("sip:alice@example.org");
  RFC3265::ResourceRef resource = package.CreateResource(alice);
  ASSERT_TRUE(resource);
  int notified = 0;
  auto notifier = [&](RFC3265Subscription *) { ++notified; };
  auto *first = new RFC3265Subscription("call-1", SIPParser::SIPURI("sip:bob@example.org"), alice, notifier, package);
  auto *second =
      new RFC3265Subscription("call-1", SIPParser::SIPURI("sip:carol@example.org"), alice, notifier, package);
  EXPECT_EQ(first->AsString(), "call-1::reg::sip:alice@example.org");
  EXPECT_TRUE(resource->AddSubscription(first));
  EXPECT_TRUE(resource->AddSubscription(second));
  EXPECT_EQ(resource->GetSubscriptionCount(), 1u);
  RFC3265::SubscriptionRef kept = resource->FindSubscription("call-1::reg::sip:alice@example.org");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetSubscriberURI().GetUser(), "carol");
  // The notifier handed to the constructor is stored as given; calling it through the kept
  // subscription reaches the test's lambda exactly once.
  kept->GetNotifier()(kept.GetObject());
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(resource->AddSubscription(
      new RFC3265Subscription("call-2", SIPParser::SIPURI("sip:bob@example.org"), alice, notifier, package)));
  EXPECT_EQ(resource->GetSubscriptionCount(), 2u);
}

}  // namespace
