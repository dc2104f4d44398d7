#include "engine/XMLRPCServer.h"

#include "platform/Trace.h"

namespace Tools {

XMLRPCServer::XMLRPCServer() = default;

// The connection threads reach the resource: they end before it goes.
XMLRPCServer::~XMLRPCServer() { Close(); }

bool XMLRPCServer::Open() {
  GetSpace().AddResource(kResourcePath, resource_);
  // With address reuse, so that a restart right after a connection (the old
  // port still in TIME_WAIT) listens again; a port another program listens
  // on stays refused.
  if (!Listen(port_, true, stackSize_)) {
    PLAT_TRACE(1, "Cannot run without HTTP port: " + GetErrorText());
    return false;
  }
  PLAT_TRACE(1, "Opened master socket for HTTP: " + std::to_string(GetPort()));
  return true;
}

void XMLRPCServer::SetMethod(const std::string &name, XMLRPCNotifier notifier) {
  resource_.SetMethod(name, std::move(notifier));
}

}  // namespace Tools
