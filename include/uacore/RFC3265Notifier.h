// The notifier side of SIP event notification (RFC 3265): a state agent
// holds the event packages by name, each package the resources that can be
// subscribed to, and each resource the subscriptions made to it. Resources
// and subscriptions are collected objects: the containers hold counted
// references, and the owner of a container hands what it holds to the
// collector when it goes.
#pragma once

#include "parser/SIPURI.h"
#include "platform/Strings.h"
#include "platform/Sync.h"
#include "tools/GCObject.h"
#include "tools/Logger.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace SIP {
class SIPUserAgent;
}

namespace RFC3265 {

class RFC3265EventPackage;
class RFC3265Resource;
class RFC3265Subscription;

using ResourceRef = GC::GCReference<RFC3265Resource>;
using SubscriptionRef = GC::GCReference<RFC3265Subscription>;

class RFC3265StateAgent {
 public:
  explicit RFC3265StateAgent(SIP::SIPUserAgent *userAgent) : userAgent_(userAgent) {}
  RFC3265StateAgent(const RFC3265StateAgent &) = delete;
  RFC3265StateAgent &operator=(const RFC3265StateAgent &) = delete;

  // False when a package is already filed under the name (it stays).
  bool AddEventPackage(const std::string &name, RFC3265EventPackage *package);
  RFC3265EventPackage *FindEventPackage(const std::string &name);
  SIP::SIPUserAgent *GetUserAgent() const { return userAgent_; }

 private:
  plat::Mutex mutex_;
  plat::NoCaseMap<RFC3265EventPackage *> packages_;  // not owned
  SIP::SIPUserAgent *userAgent_;
};

class RFC3265EventPackage : public Tools::Logger {
 public:
  static constexpr const char *ResourceClassName = "RFC3265Resource";
  static constexpr const char *CreateReferenceName = "RFC3265EventPackage::CreateResource";
  static constexpr const char *FindReferenceName = "RFC3265EventPackage::FindResource";

  explicit RFC3265EventPackage(RFC3265StateAgent &stateAgent) : stateAgent_(&stateAgent) {}
  // Hands every resource it holds to the collector.
  ~RFC3265EventPackage() override;

  virtual std::string GetName() const = 0;
  virtual std::int32_t GetNumber() const = 0;
  // Hooks a resource passes its requests to; the base agrees.
  virtual bool OnResourceSubscribe(RFC3265Resource &resource, const std::string &value);
  virtual bool OnResourceUnsubscribe(RFC3265Resource &resource, const std::string &value);
  virtual bool OnResourceUpdate(RFC3265Resource &resource, const std::string &value);
  // A new resource of this package for the URI, or none.
  virtual RFC3265Resource *OnCreateResource(const SIPParser::SIPURI &uri) = 0;

  // Files a new resource for the URI (replacing one of the same key).
  ResourceRef CreateResource(const SIPParser::SIPURI &uri);
  // The resource filed for the URI, or an empty reference.
  ResourceRef FindResource(const SIPParser::SIPURI &uri);
  std::size_t GetResourceCount();

  RFC3265StateAgent &GetStateAgent() const { return *stateAgent_; }
  // The key of a resource: package name "::" URI.
  std::string MakeResourceKey(const SIPParser::SIPURI &uri) const;

 private:
  RFC3265StateAgent *stateAgent_;
  plat::Mutex resourceMutex_;
  plat::NoCaseMap<ResourceRef> resources_;
};

class RFC3265Resource : public Tools::Logger {
 public:
  static constexpr const char *SubscriptionClassName = "RFC3265Subscription";

  RFC3265Resource(const SIPParser::SIPURI &uri, RFC3265EventPackage &package);
  // Hands every subscription it holds to the collector.
  ~RFC3265Resource() override;

  // Passed to the package's first and second hooks.
  virtual bool Subscribe(const std::string &value);
  virtual bool Unsubscribe(const std::string &value);
  virtual bool Update(const std::string &value);
  virtual bool Notify(const std::string &value) = 0;

  // Files the subscription under its printed form; one of the same key is
  // replaced. True.
  bool AddSubscription(RFC3265Subscription *subscription);
  SubscriptionRef FindSubscription(const std::string &key);
  std::size_t GetSubscriptionCount();

  RFC3265EventPackage &GetPackage() const { return *package_; }
  const SIPParser::SIPURI &GetURI() const { return uri_; }
  // package name "::" URI
  virtual void PrintOn(std::ostream &os) const;
  std::string AsString() const;

 private:
  plat::Mutex mutex_;
  plat::NoCaseMap<SubscriptionRef> subscriptions_;
  RFC3265EventPackage *package_;
  SIPParser::SIPURI uri_;
};

// What a subscription calls to have a notification sent for it.
class RFC3265Notifier {
 public:
  using Notifier = std::function<void(RFC3265Subscription *subscription)>;

  explicit RFC3265Notifier(Notifier notifier) : notifier_(std::move(notifier)) {}
  virtual ~RFC3265Notifier() = default;
  const Notifier &GetNotifier() const { return notifier_; }

 private:
  Notifier notifier_;
};

class RFC3265Subscription : public RFC3265Notifier {
 public:
  RFC3265Subscription(const std::string &callId, const SIPParser::SIPURI &subscriber,
                      const SIPParser::SIPURI &resource, Notifier notifier, RFC3265EventPackage &package);

  virtual void OnNotify();

  const std::string &GetCallId() const { return callId_; }
  const SIPParser::SIPURI &GetSubscriberURI() const { return subscriber_; }
  const SIPParser::SIPURI &GetResourceURI() const { return resource_; }
  RFC3265EventPackage &GetPackage() const { return *package_; }
  // Call-ID "::" package name "::" resource URI
  void PrintOn(std::ostream &os) const;
  std::string AsString() const;

 private:
  std::string callId_;
  SIPParser::SIPURI subscriber_;
  SIPParser::SIPURI resource_;
  RFC3265EventPackage *package_;
};

}  // namespace RFC3265
