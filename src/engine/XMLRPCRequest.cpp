/*
 * Reads XML-RPC calls out of an element tree. XMLRPCRequest holds the call element and its params
 * element and hands out the method name and each param's first child element. The free functions
 * walk one param as a struct of members, each a name element followed by a value element, and
 * gather the members into a string map keyed by name. Any shape they cannot read records a fault
 * code and text on the request, traces it and ends the walk with false.
 */
#include "engine/XMLRPCRequest.h"

#include "LogText.h"
#include "platform/Trace.h"

namespace Tools {

// Keeps a reference to call, which must outlive the request; params_ is null when the call has no
// params element.
XMLRPCRequest::XMLRPCRequest(const XMLElement &call) : call_(call), params_(call.GetElement("params")) {}

// Empty when there is no methodName element.
std::string XMLRPCRequest::GetMethodName() const {
  const XMLElement *name = call_.GetElement("methodName");
  return name ? name->GetData() : std::string();
}

std::size_t XMLRPCRequest::GetParamCount() const { return params_ ? params_->CountElements("param") : 0; }

// The index-th param's first child element, normally its value. Null when params, that param or
// any child element is missing.
const XMLElement *XMLRPCRequest::GetParam(std::size_t index) const {
  const XMLElement *param = params_ ? params_->GetElement("param", index) : nullptr;
  return param ? param->GetFirstElement() : nullptr;
}

void XMLRPCRequest::SetFault(int code, const std::string &text) {
  faultCode_ = code;
  faultText_ = text;
}

namespace {

// Records the fault on the request and traces prefix plus text at level 2, then returns false so
// callers can return it directly.
bool Fail(XMLRPCRequest &request, const char *prefix, int code, const std::string &text) {
  request.SetFault(code, text);
  PLAT_TRACE(2, prefix + text);
  return false;
}

}  // namespace

// Accepts a struct element or a value element wrapping one. Anything else, null included, sets
// ParamNotStruct and gives null.
const XMLElement *ParseXMLRPCStruct(const XMLElement *element, XMLRPCRequest &request) {
  if (element != nullptr && element->GetName() == "struct") return element;
  if (element != nullptr && element->GetName() == "value") {
    if (const XMLElement *nested = element->GetElement("struct")) return nested;
    Fail(request, "XMLRPC\t", XMLRPCReadFault::ParamNotStruct, "nested structure not present");
    return nullptr;
  }
  Fail(request, "XMLRPC\t", XMLRPCReadFault::ParamNotStruct, "Param is not struct");
  return nullptr;
}

// Reads child index of the struct as a member, which must be an element named member. Its first
// element child is taken as the name and its second as the value, with text children skipped. The
// first must be named name, and its text is written to name.
const XMLElement *ParseXMLRPCMember(const XMLElement &structElement, XMLRPCRequest &request, std::size_t index,
                                    std::string &name) {
  const std::string member = "Member " + std::to_string(index);
  const XMLObject *child = structElement.GetChild(index);
  if (child == nullptr || !child->IsElement() || static_cast<const XMLElement *>(child)->GetName() != "member") {
    Fail(request, "XMLRPC\t", XMLRPCReadFault::MemberIncomplete, member + " missing");
    return nullptr;
  }
  // A member holds its name element, then its value element.
  const auto &m = static_cast<const XMLElement &>(*child);
  const XMLElement *nameElement = nullptr;
  const XMLElement *valueElement = nullptr;
  for (std::size_t i = 0; i < m.GetSize() && valueElement == nullptr; ++i) {
    const XMLObject *o = m.GetChild(i);
    if (!o->IsElement()) continue;
    (nameElement == nullptr ? nameElement : valueElement) = static_cast<const XMLElement *>(o);
  }
  if (nameElement == nullptr || valueElement == nullptr) {
    Fail(request, "XMLRPC\t", XMLRPCReadFault::MemberIncomplete, member + " incomplete");
    return nullptr;
  }
  if (nameElement->GetName() != "name") {
    Fail(request, "XMLRPC\t", XMLRPCReadFault::MemberUnnamed, member + " unnamed");
    return nullptr;
  }
  name = nameElement->GetData();
  return valueElement;
}

// Reads a value element, where the first child that is an element or non-empty text decides. An
// element gives its tag as type and its text; bare text leaves type as "string". So
// <value><int>5</int></value> yields int and "5", and <value>abc</value> yields string and "abc".
// An empty value yields string and empty text; only an element not named value returns false.
bool ParseXMLRPCScalar(const XMLElement &value, std::string &type, std::string &text) {
  if (value.GetName() != "value") return false;
  type = "string";
  text.clear();
  for (std::size_t i = 0; i < value.GetSize(); ++i) {
    const XMLObject *child = value.GetChild(i);
    if (child->IsElement()) {
      const auto &e = static_cast<const XMLElement &>(*child);
      PLAT_TRACE(3, "Parsing element " + LogText(e.GetName()));
      type = e.GetName();
      text = e.GetData();
    } else {
      PLAT_TRACE(3, "Parsing element (text)");
      const std::string &data = static_cast<const XMLData &>(*child).GetString();
      if (data.empty()) continue;
      text = data;
    }
    // The value itself stays out of the trace: it may be anything the caller sent.
    PLAT_TRACE(1, "type: " + LogText(type) + " value: (" + std::to_string(text.size()) + " bytes)");
    return true;
  }
  return true;
}

// Fills out with one entry per struct member, where a later member with the same name overwrites
// an earlier one and the type is dropped. At the first bad member it returns false, with the
// members read before it already in out.
bool ParseXMLRPCParam(const XMLElement *param, XMLRPCRequest &request, XMLRPCStringMap &out) {
  const XMLElement *structElement = ParseXMLRPCStruct(param, request);
  if (structElement == nullptr) return false;
  // Every child of the struct is read as a member, so non-whitespace text between members fails
  // the param.
  for (std::size_t i = 0; i < structElement->GetSize(); ++i) {
    std::string name;
    const XMLElement *value = ParseXMLRPCMember(*structElement, request, i, name);
    if (value == nullptr) return false;
    std::string type, text;
    if (!ParseXMLRPCScalar(*value, type, text))
      return Fail(request, "RPCXML\t", XMLRPCReadFault::ScalarWithoutValue, "Scalar value does not contain value element");
    out[name] = text;
  }
  return true;
}

}  // namespace Tools
