/*
 * Serves XML-RPC over HTTP. OnRequest accepts only POST and passes the body to OnCall. OnCall
 * parses the body as XML, checks for a methodCall root with a non-empty methodName, and looks up
 * the notifier registered under that name. The notifier fills an XMLRPCResponse, and AsXML renders
 * it either as a fault struct or as one struct per added string map. SetMethod and the lookup
 * share methods_ under mutex_, so methods can be registered while calls are being served.
 */
#include "engine/XMLRPCServerResource.h"

#include "LogText.h"
#include "platform/Trace.h"

#include <sstream>

namespace Tools {

namespace {

constexpr const char *kContentType = "text/xml";
// Method names longer than this are not repeated in a fault text.
constexpr std::size_t kMaxEchoedName = 128;

// Only '&', '<' and '>' are replaced, and quotes pass through unchanged; the text is only ever
// written as element content here.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void WriteMember(std::ostream &out, std::string_view name, std::string_view typedValue) {
  out << "<member><name>" << Escape(name) << "</name><value>" << typedValue << "</value></member>";
}

}  // namespace

void XMLRPCResponse::AddStruct(const XMLRPCStringMap &members) { params_.push_back(members); }

void XMLRPCResponse::SetFault(int code, const std::string &text) {
  isFault_ = true;
  faultCode_ = code;
  faultText_ = text;
}

// A fault wins: once SetFault has been called, any structs added with AddStruct are not written at
// all.
std::string XMLRPCResponse::AsXML() const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n<methodResponse>";
  if (isFault_) {
    out << "<fault><value><struct>";
    WriteMember(out, "faultCode", "<int>" + std::to_string(faultCode_) + "</int>");
    WriteMember(out, "faultString", "<string>" + Escape(faultText_) + "</string>");
    out << "</struct></value></fault>";
  } else {
    out << "<params>";
    for (const auto &members : params_) {
      out << "<param><value><struct>";
      // Every value is sent typed as string; member names are escaped inside WriteMember and
      // values here.
      for (const auto &[name, value] : members) WriteMember(out, name, "<string>" + Escape(value) + "</string>");
      out << "</struct></value></param>";
    }
    out << "</params>";
  }
  out << "</methodResponse>\n";
  return out.str();
}

void XMLRPCServerResource::SetMethod(const std::string &name, XMLRPCNotifier notifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  methods_[name] = std::move(notifier);
}

void XMLRPCServerResource::OnRequest(const HTTPRequest &request, HTTPResponse &response) {
  if (request.method != HTTPMethod::Post) {
    response = HTTPResponse::Error(HTTPStatus::MethodNotAllowed);
    response.headers.emplace_back(HTTPHeader::Allow, HTTPMethod::Post);
    return;
  }
  XMLRPCResponse answer;
  OnCall(request.body, answer);
  // Faults go out with HTTP 200 as well, because XML-RPC reports call errors in the body.
  response.code = HTTPStatus::OK;
  response.contentType = kContentType;
  response.body = answer.AsXML();
}

void XMLRPCServerResource::OnCall(const std::string &body, XMLRPCResponse &response) {
  XMLDocument document;
  if (!document.Load(body)) {
    PLAT_TRACE(2, "XMLRPC request refused: " + document.GetErrorText());
    response.SetFault(XMLRPCFault::NotWellFormed, "Parse error: " + document.GetErrorText());
    return;
  }
  const XMLElement *call = document.GetRoot();
  if (call == nullptr || call->GetName() != "methodCall") {
    response.SetFault(XMLRPCFault::InvalidRequest, "Invalid request: the document is not a methodCall");
    return;
  }
  const XMLElement *nameElement = call->GetElement("methodName");
  const std::string name = nameElement ? nameElement->GetData() : std::string();
  if (name.empty()) {
    response.SetFault(XMLRPCFault::InvalidRequest, "Invalid request: no method name");
    return;
  }
  XMLRPCNotifier notifier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = methods_.find(name);
    // The notifier is copied out so that it runs after the lock is released; a slow call does not
    // hold up SetMethod or other lookups.
    if (it != methods_.end()) notifier = it->second;
  }
  if (!notifier) {
    PLAT_TRACE(3, "XMLRPC call of unknown method " + LogText(name));
    response.SetFault(XMLRPCFault::UnknownMethod,
                      name.size() <= kMaxEchoedName ? "Unknown method " + name : std::string("Unknown method"));
    return;
  }
  XMLRPCCallParams params{*call, response};
  notifier(params);
}

}  // namespace Tools
