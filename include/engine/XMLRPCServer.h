// The XML-RPC control server: an HTTP server with the XML-RPC resource at
// "/RPC2".
#pragma once

#include "engine/HTTPServer.h"
#include "engine/XMLRPCServerResource.h"

#include <cstdint>
#include <string>

namespace Tools {

class XMLRPCServer : public HTTPServer {
 public:
  static constexpr std::uint16_t kDefaultPort = 8090;
  static constexpr int kDefaultStackSize = 16384;
  static constexpr const char *kResourcePath = "/RPC2";

  XMLRPCServer();
  ~XMLRPCServer() override;

  // Puts the resource into the URL space and listens on the port.
  bool Open() override;
  void SetMethod(const std::string &name, XMLRPCNotifier notifier);

  void SetPort(std::uint16_t port) { port_ = port; }
  void SetStackSize(int stackSize) { stackSize_ = stackSize; }

 private:
  XMLRPCServerResource resource_;
  std::uint16_t port_ = kDefaultPort;
  int stackSize_ = kDefaultStackSize;
};

}  // namespace Tools
