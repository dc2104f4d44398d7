// The XML-RPC resource of an HTTP server: reads each POSTed call, hands it to
// the notifier registered for its method name, and writes the answer, or a
// fault for a call that cannot be read or names no registered method.
#pragma once

#include "engine/HTTPSpace.h"
#include "engine/XMLDocument.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Tools {

// Fault codes of the XML-RPC fault-code interoperability convention.
namespace XMLRPCFault {
inline constexpr int NotWellFormed = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int UnknownMethod = -32601;
}  // namespace XMLRPCFault

using XMLRPCStringMap = std::map<std::string, std::string>;

// The answer to one call: struct parameters of string members, or a fault.
class XMLRPCResponse {
 public:
  void AddStruct(const XMLRPCStringMap &members);
  void SetFault(int code, const std::string &text);
  bool IsFault() const { return isFault_; }
  int GetFaultCode() const { return faultCode_; }
  // The methodResponse document.
  std::string AsXML() const;

 private:
  std::vector<XMLRPCStringMap> params_;
  bool isFault_ = false;
  int faultCode_ = 0;
  std::string faultText_;
};

// What a method's notifier gets: the methodCall element and the answer to fill.
struct XMLRPCCallParams {
  const XMLElement &request;
  XMLRPCResponse &response;
};

using XMLRPCNotifier = std::function<void(XMLRPCCallParams &)>;

class XMLRPCServerResource : public HTTPResource {
 public:
  // Calls of the method name go to the notifier from now on.
  void SetMethod(const std::string &name, XMLRPCNotifier notifier);
  void OnRequest(const HTTPRequest &request, HTTPResponse &response) override;

 private:
  void OnCall(const std::string &body, XMLRPCResponse &response);

  std::mutex mutex_;
  std::map<std::string, XMLRPCNotifier> methods_;
};

}  // namespace Tools
