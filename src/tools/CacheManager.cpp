#include "tools/CacheManager.h"

#include <limits>
#include <vector>

namespace Cache {

namespace {
const char *const ThreadName = "Cache Manager";
}

bool CacheObject::CountDown() {
  // An entry stored without time (0 or less) only counts further down and
  // never reaches 0; it stops at the bottom of the range.
  std::int32_t left = timeToLive_.load();
  if (left == std::numeric_limits<std::int32_t>::min()) return false;
  timeToLive_.store(--left);
  return left == 0;
}

CacheManager::CacheManager(std::int32_t maximum, std::size_t stackSize, std::chrono::milliseconds tick)
    : maximum_(maximum), tick_(tick) {
  thread_ = plat::Thread::Create([this] { Run(); }, ThreadName, stackSize);
}

CacheManager::~CacheManager() {
  wakeUp_.Signal();
  if (thread_) thread_->WaitForTermination();
  // The entries go with the map; one a reader still holds goes when it lets go.
}

bool CacheManager::AddObject(CacheEntry entry) {
  if (!entry) return false;
  CacheEntry replaced;
  {
    plat::Lock lock(lock_);
    if (entries_.size() >= static_cast<std::size_t>(maximum_ < 0 ? 0 : maximum_)) return false;
    CacheEntry &slot = entries_[entry->GetKey()];
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  // The entry taken out is released outside the lock: its payload may take
  // locks of its own.
  return true;
}

CacheEntry CacheManager::FindObject(const std::string &key) const {
  plat::Lock lock(lock_);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

CacheEntry CacheManager::RemoveObject(const std::string &key, bool deleteIt) {
  CacheEntry taken;
  {
    plat::Lock lock(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    taken = std::move(it->second);
    entries_.erase(it);
  }
  if (deleteIt) return nullptr;
  return taken;
}

std::size_t CacheManager::GetSize() const {
  plat::Lock lock(lock_);
  return entries_.size();
}

void CacheManager::CountDown() {
  std::vector<CacheEntry> expired;
  {
    plat::Lock lock(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second->CountDown()) {
        expired.push_back(std::move(it->second));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Dropped outside the lock; a reader holding one keeps it until it lets go.
}

void CacheManager::Run() {
  while (!wakeUp_.Wait(tick_)) CountDown();
}

}  // namespace Cache
