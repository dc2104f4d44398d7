/*
 * Holds the notifier-side registries for event subscriptions. A state agent maps event package
 * names to packages. Each package holds its resources keyed by "package name::resource URI", and
 * each resource holds its subscriptions keyed by "Call-ID::package name::resource URI". The maps
 * hold collector references. A duplicate key replaces the held reference and destroys the earlier
 * object, and a destructor passes everything still held to the collector. Each map is guarded by
 * its own mutex.
 */
#include "uacore/RFC3265Notifier.h"

#include <sstream>
#include <vector>

namespace RFC3265 {

namespace {

// Gathers the objects first and empties the map before destroying any of them, so no destroy call
// runs while the map still references its object; empty references are skipped.
template <class T>
void HandToCollector(plat::NoCaseMap<GC::GCReference<T>> &held) {
  std::vector<T *> objects;
  for (auto &[key, reference] : held)
    if (T *object = reference.GetObject()) objects.push_back(object);
  held.clear();
  for (T *object : objects) GC::Collector<T>::GetInstance().DestroyObject(object);
}

}  // namespace

// --- state agent ---------------------------------------------------------------

bool RFC3265StateAgent::AddEventPackage(const std::string &name, RFC3265EventPackage *package) {
  plat::Lock lock(mutex_);
  // A name already present keeps the first package and makes the call return false.
  return packages_.emplace(name, package).second;
}

RFC3265EventPackage *RFC3265StateAgent::FindEventPackage(const std::string &name) {
  plat::Lock lock(mutex_);
  auto it = packages_.find(name);
  // Unknown names give null.
  return it == packages_.end() ? nullptr : it->second;
}

// --- event package --------------------------------------------------------------

RFC3265EventPackage::~RFC3265EventPackage() {
  plat::Lock lock(resourceMutex_);
  // Resources still held go to the collector under the resource lock.
  HandToCollector(resources_);
}

// These default hooks accept every subscribe, unsubscribe and update.
bool RFC3265EventPackage::OnResourceSubscribe(RFC3265Resource &, const std::string &) { return true; }
bool RFC3265EventPackage::OnResourceUnsubscribe(RFC3265Resource &, const std::string &) { return true; }
bool RFC3265EventPackage::OnResourceUpdate(RFC3265Resource &, const std::string &) { return true; }

std::string RFC3265EventPackage::MakeResourceKey(const SIPParser::SIPURI &uri) const {
  // Produces the same text as RFC3265Resource::AsString for a resource of this package, which is
  // why FindResource finds what CreateResource stored.
  return GetName() + "::" + uri.AsString();
}

ResourceRef RFC3265EventPackage::CreateResource(const SIPParser::SIPURI &uri) {
  // A null result from OnCreateResource produces an empty reference and stores nothing.
  RFC3265Resource *resource = OnCreateResource(uri);
  if (resource == nullptr) return ResourceRef(CreateReferenceName);
  auto &collector = GC::Collector<RFC3265Resource>::GetInstance();
  plat::Lock lock(resourceMutex_);
  ResourceRef held = collector.CreateReference(resource, CreateReferenceName, ResourceClassName);
  // Stored under the resource's own text; a second resource for the same URI replaces the first,
  // which is destroyed unless it is the same object.
  auto [it, inserted] = resources_.try_emplace(resource->AsString(), held);
  if (!inserted) {
    RFC3265Resource *replaced = it->second.GetObject();
    it->second = held;
    if (replaced != nullptr && replaced != resource) collector.DestroyObject(replaced);
  }
  // The caller gets its own reference, separate from the one the map keeps.
  return collector.CreateReference(resource, CreateReferenceName, ResourceClassName);
}

ResourceRef RFC3265EventPackage::FindResource(const SIPParser::SIPURI &uri) {
  plat::Lock lock(resourceMutex_);
  auto it = resources_.find(MakeResourceKey(uri));
  // An unknown URI gives an empty reference named FindReferenceName.
  if (it == resources_.end()) return ResourceRef(FindReferenceName);
  return it->second;
}

std::size_t RFC3265EventPackage::GetResourceCount() {
  plat::Lock lock(resourceMutex_);
  return resources_.size();
}

// --- resource --------------------------------------------------------------------

RFC3265Resource::RFC3265Resource(const SIPParser::SIPURI &uri, RFC3265EventPackage &package)
    : package_(&package), uri_(uri) {}

RFC3265Resource::~RFC3265Resource() {
  plat::Lock lock(mutex_);
  HandToCollector(subscriptions_);
}

// Subscribe and Unsubscribe defer to the package's hooks, so the package decides.
bool RFC3265Resource::Subscribe(const std::string &value) { return package_->OnResourceSubscribe(*this, value); }
bool RFC3265Resource::Unsubscribe(const std::string &value) {
  return package_->OnResourceUnsubscribe(*this, value);
}
bool RFC3265Resource::Update(const std::string &) { return true; }

bool RFC3265Resource::AddSubscription(RFC3265Subscription *subscription) {
  auto &collector = GC::Collector<RFC3265Subscription>::GetInstance();
  plat::Lock lock(mutex_);
  SubscriptionRef held = collector.CreateReference(subscription, "RFC3265Resource::AddSubscription",
                                                   SubscriptionClassName);
  // Keyed by the subscription's text, so a repeat with the same Call-ID for the same resource and
  // package replaces and destroys the earlier object; the result is true every time.
  auto [it, inserted] = subscriptions_.try_emplace(subscription->AsString(), held);
  if (!inserted) {
    RFC3265Subscription *replaced = it->second.GetObject();
    it->second = held;
    if (replaced != nullptr && replaced != subscription) collector.DestroyObject(replaced);
  }
  return true;
}

SubscriptionRef RFC3265Resource::FindSubscription(const std::string &key) {
  plat::Lock lock(mutex_);
  auto it = subscriptions_.find(key);
  if (it == subscriptions_.end()) return SubscriptionRef("RFC3265Resource::FindSubscription");
  return it->second;
}

std::size_t RFC3265Resource::GetSubscriptionCount() {
  plat::Lock lock(mutex_);
  return subscriptions_.size();
}

// This text doubles as the resource's key in its package's map.
void RFC3265Resource::PrintOn(std::ostream &os) const { os << package_->GetName() << "::" << uri_.AsString(); }

std::string RFC3265Resource::AsString() const {
  std::ostringstream os;
  PrintOn(os);
  return os.str();
}

// --- subscription ------------------------------------------------------------------

RFC3265Subscription::RFC3265Subscription(const std::string &callId, const SIPParser::SIPURI &subscriber,
                                         const SIPParser::SIPURI &resource, Notifier notifier,
                                         RFC3265EventPackage &package)
    : RFC3265Notifier(std::move(notifier)),
      callId_(callId),
      subscriber_(subscriber),
      resource_(resource),
      package_(&package) {}

void RFC3265Subscription::OnNotify() {}

void RFC3265Subscription::PrintOn(std::ostream &os) const {
  // This is the key under which the resource stores the subscription.
  os << callId_ << "::" << package_->GetName() << "::" << resource_.AsString();
}

std::string RFC3265Subscription::AsString() const {
  std::ostringstream os;
  PrintOn(os);
  return os.str();
}

}  // namespace RFC3265
