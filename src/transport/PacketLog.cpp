/*
 * Holds two independent packet-log hooks, one for reads and one for writes. Each is a Channel
 * whose notifier can be set, cleared with an empty notifier, tested and called from any thread.
 */
#include "transport/PacketLog.h"

#include <memory>
#include <mutex>

namespace SIPTransports {

namespace {

class Channel {
 public:
  void Set(PacketLogNotifier n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty notifier clears the channel, so Enabled then reports false and Notify does nothing.
    notifier_ = n ? std::make_shared<PacketLogNotifier>(std::move(n)) : nullptr;
  }
  bool Enabled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifier_ != nullptr;
  }
  void Notify(const std::string &entry) {
    std::shared_ptr<PacketLogNotifier> n;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The shared_ptr copy keeps the notifier alive through the call even if Set replaces or
      // clears it at the same time.
      n = notifier_;
    }
    // Called outside the lock: the notifier may take its own locks or log.
    if (n) (*n)(entry);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<PacketLogNotifier> notifier_;
};

Channel &ReadChannel() {
  static Channel c;
  return c;
}
Channel &WriteChannel() {
  static Channel c;
  return c;
}

}  // namespace

void SetReadPacketLog(PacketLogNotifier notifier) { ReadChannel().Set(std::move(notifier)); }
void SetWritePacketLog(PacketLogNotifier notifier) { WriteChannel().Set(std::move(notifier)); }
bool IsReadPacketLogEnabled() { return ReadChannel().Enabled(); }
bool IsWritePacketLogEnabled() { return WriteChannel().Enabled(); }
void NotifyReadPacketLog(const std::string &entry) { ReadChannel().Notify(entry); }
void NotifyWritePacketLog(const std::string &entry) { WriteChannel().Notify(entry); }

}  // namespace SIPTransports
