/*
 * Subscribes under the EventPackage name and shuts the manager down when destroyed.
 */
#include "uacore/RFC3680Client.h"

namespace RFC3680 {

RFC3680Client::RFC3680Client(SIP::SIPUserAgent &userAgent, unsigned processorCount, std::size_t stackSize)
    : RFC3265::RFC3265ClientManager(userAgent, EventPackage, processorCount, stackSize) {}

RFC3680Client::~RFC3680Client() { Shutdown(); }

}  // namespace RFC3680
