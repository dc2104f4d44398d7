// The process-wide packet log: one notifier for received and one for sent
// packets. The front end installs them once; the transport threads, the
// listeners and the STUN query pass each entry as text.
#pragma once

#include <functional>
#include <string>

namespace SIPTransports {

using PacketLogNotifier = std::function<void(const std::string &entry)>;

// Installing a notifier enables that log; an empty notifier disables it again.
void SetReadPacketLog(PacketLogNotifier notifier);
void SetWritePacketLog(PacketLogNotifier notifier);

bool IsReadPacketLogEnabled();
bool IsWritePacketLogEnabled();

// Pass one entry to the notifier when that log is enabled. Safe from any thread.
void NotifyReadPacketLog(const std::string &entry);
void NotifyWritePacketLog(const std::string &entry);

}  // namespace SIPTransports
