// Collected references. Objects shared by several threads are never deleted
// directly: holders keep named, counted references to a wrapper that owns the
// object, and when the owner decides the object is finished it hands it to
// the collector of its class, which deletes it as soon as no reference is
// left (at once, or at a later sweep).
#pragma once

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "tools/Logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace GC {

template <class T>
class Collector;

template <class T>
class GCObject {
 public:
  GCObject(T *object, const std::string &className) : object_(object), className_(className) {}
  ~GCObject() { delete object_; }

  GCObject(const GCObject &) = delete;
  GCObject &operator=(const GCObject &) = delete;

  // Counts a new reference and numbers its name: name + " (" + serial + ")".
  void AddReference(std::string &name) {
    std::lock_guard lock(lock_);
    if (!object_) return;
    ++count_;
    ++serial_;
    name += " (" + std::to_string(serial_) + ")";
    names_.insert(name);
  }

  void RemoveReference(const std::string &name) {
    std::lock_guard lock(lock_);
    if (!object_) return;
    if (--count_ > 0) names_.erase(name);
    // Nothing here touches the wrapper after the lock is released: the
    // collector reads the count under this lock before it deletes.
  }

  std::string GetName() const { return className_.empty() ? std::string("GCObject<T>") : className_; }
  T *GetObject() const { return object_; }

  // The count as seen under the wrapper's lock, so that a reference being
  // released on another thread has finished with the wrapper.
  std::int32_t GetCount() const {
    std::lock_guard lock(lock_);
    return count_;
  }
  std::int32_t GetSerial() const {
    std::lock_guard lock(lock_);
    return serial_;
  }
  std::set<std::string> GetReferenceNames() const {
    std::lock_guard lock(lock_);
    return names_;
  }

 private:
  T *object_;
  mutable plat::AdaptiveMutex lock_;
  std::atomic<std::int32_t> count_{0};
  std::int32_t serial_ = 0;
  std::string className_;
  std::set<std::string> names_;
};

template <class T>
class GCReference {
 public:
  explicit GCReference(const std::string &name = std::string()) : name_(name) {}

  GCReference(GCObject<T> *object, const std::string &name) : object_(object), name_(name) {
    if (object_) object_->AddReference(name_);
  }

  // A copy carries the other's (numbered) name and is numbered again.
  GCReference(const GCReference &other) : object_(other.object_), name_(other.name_) {
    if (object_) object_->AddReference(name_);
  }

  GCReference(GCReference &&other) noexcept : object_(other.object_), name_(std::move(other.name_)) {
    other.object_ = nullptr;
  }

  GCReference &operator=(const GCReference &other) {
    if (this == &other) return *this;
    GCReference copy(other);  // counted before the old one is released
    Swap(copy);
    return *this;
  }

  GCReference &operator=(GCReference &&other) noexcept {
    if (this == &other) return *this;
    GCReference taken(std::move(other));
    Swap(taken);
    return *this;
  }

  ~GCReference() {
    if (object_) object_->RemoveReference(name_);
  }

  T *GetObject() const { return object_ ? object_->GetObject() : nullptr; }
  T *operator->() const { return GetObject(); }
  T &operator*() const { return *GetObject(); }
  explicit operator bool() const { return GetObject() != nullptr; }
  bool IsNull() const { return GetObject() == nullptr; }

  const std::string &GetName() const { return name_; }
  GCObject<T> *GetGCObject() const { return object_; }

 private:
  void Swap(GCReference &other) noexcept {
    std::swap(object_, other.object_);
    std::swap(name_, other.name_);
  }

  GCObject<T> *object_ = nullptr;
  std::string name_;
};

// Final: the thread starts in the constructor, so a derived class would
// still be under construction while Main already runs.
template <class T>
class Collector final : public plat::Thread, public Tools::Logger {
 public:
  static constexpr std::chrono::milliseconds DefaultInterval{5000};

  // The collector of T, built on first use and kept until the process ends.
  static Collector &GetInstance() {
    static Collector instance(DefaultInterval);
    return instance;
  }

  // A collector of its own (the process uses GetInstance); starts at once.
  explicit Collector(std::chrono::milliseconds interval) : Thread("Garbage Collector", 10240), interval_(interval) {
    Start();
  }

  // Ends the thread; wrappers still live or stale are left alone.
  ~Collector() override {
    {
      std::lock_guard lock(lock_);
      terminating_ = true;
    }
    wakeUp_.Signal();
    WaitForTermination();
  }

  GCReference<T> CreateReference(T *object, const std::string &referenceName,
                                 const std::string &className = std::string()) {
    std::lock_guard lock(lock_);
    if (!object) {
      Tools::SendSyslog(0, "GC: Attempt to CreateReference() a NULL Pointer or none descendant of PObject!!!");
      return GCReference<T>(referenceName);
    }
    auto it = objects_.find(object);
    if (it != objects_.end()) return GCReference<T>(it->second, referenceName);
    // An object already handed to DestroyObject keeps its one wrapper: a
    // second one would own the object too and delete it twice.
    if (GCObject<T> *stale = FindStale(object)) {
      Log("GC: CreateReference() of a destroyed object " + stale->GetName());
      return GCReference<T>(stale, referenceName);
    }
    auto *wrapper = new GCObject<T>(object, className);
    objects_.emplace(object, wrapper);
    return GCReference<T>(wrapper, referenceName);
  }

  void DestroyObject(T *object) {
    std::lock_guard lock(lock_);
    if (!object) {
      Tools::SendSyslog(0, "GC: Attempt to DestroyObject() a NULL Pointer or none descendant of PObject!!!");
      return;
    }
    auto it = objects_.find(object);
    if (it != objects_.end()) {
      GCObject<T> *wrapper = it->second;
      objects_.erase(it);
      if (wrapper->GetCount() != 0) {
        Log("GC:  First Stale Object " + wrapper->GetName());
        stale_.push_back(wrapper);
        wakeUp_.Signal();
      } else {
        Log("GC: First DELETE  ---> " + wrapper->GetName());
        delete wrapper;
      }
      return;
    }
    if (FindStale(object)) {
      Log("GC: DestroyObject() of an object already destroyed");
      return;
    }
    stale_.push_back(new GCObject<T>(object, std::string()));
    wakeUp_.Signal();
  }

  std::size_t GetObjectCount() const {
    std::lock_guard lock(lock_);
    return objects_.size();
  }
  std::size_t GetStaleCount() const {
    std::lock_guard lock(lock_);
    return stale_.size();
  }

 protected:
  void Main() override {
    for (;;) {
      wakeUp_.Wait(interval_);
      std::lock_guard lock(lock_);
      if (terminating_) return;
      Sweep();
    }
  }

 private:
  void Log(const std::string &text) {
    if (Debug3) Debug3->Log(__FILE__, __LINE__, text);
  }

  GCObject<T> *FindStale(T *object) const {
    for (GCObject<T> *w : stale_)
      if (w->GetObject() == object) return w;
    return nullptr;
  }

  // Runs under the collector's lock. Deleting an object may hand further
  // objects to this collector; they join the queue for the next sweep.
  void Sweep() {
    std::deque<GCObject<T> *> taken;
    taken.swap(stale_);
    std::vector<GCObject<T> *> kept;
    for (GCObject<T> *wrapper : taken) {
      if (wrapper->GetCount() > 0) {
        kept.push_back(wrapper);
        continue;
      }
      Log("GC: DELETE (Stale) ---> " + wrapper->GetName());
      delete wrapper;
    }
    if (kept.empty()) {
      Log("GC: Garbage Collector empty - Object Count: " + std::to_string(objects_.size()));
      return;
    }
    for (GCObject<T> *wrapper : kept) {
      stale_.push_back(wrapper);
      Log("GC:  Late Still Stale Object " + wrapper->GetName());
    }
  }

  mutable plat::AdaptiveMutex lock_;
  std::map<T *, GCObject<T> *> objects_;
  std::deque<GCObject<T> *> stale_;
  plat::SyncPoint wakeUp_;
  std::chrono::milliseconds interval_;
  bool terminating_ = false;
};

}  // namespace GC
