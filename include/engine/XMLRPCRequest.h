// Reading the parameters of an XML-RPC call into text maps: each parameter a
// struct, each member one entry name -> text, whatever the member's type.
#pragma once

#include "engine/XMLDocument.h"
#include "engine/XMLRPCServerResource.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Tools {

using XMLRPCStringMaps = std::vector<XMLRPCStringMap>;

// Faults recorded while reading a parameter.
namespace XMLRPCReadFault {
inline constexpr int ScalarWithoutValue = 108;
inline constexpr int ParamNotStruct = 110;
inline constexpr int MemberIncomplete = 111;
inline constexpr int MemberUnnamed = 112;
}  // namespace XMLRPCReadFault

// A call being read: its "params" element and the last fault met.
class XMLRPCRequest {
 public:
  explicit XMLRPCRequest(const XMLElement &call);

  std::string GetMethodName() const;
  std::size_t GetParamCount() const;
  // The first element of the index-th "param", or null.
  const XMLElement *GetParam(std::size_t index) const;

  void SetFault(int code, const std::string &text);
  int GetFaultCode() const { return faultCode_; }
  const std::string &GetFaultText() const { return faultText_; }

 private:
  const XMLElement &call_;
  const XMLElement *params_;
  int faultCode_ = 0;
  std::string faultText_;
};

// Reads one parameter's struct into out; false (the fault recorded) when it is not one.
bool ParseXMLRPCParam(const XMLElement *param, XMLRPCRequest &request, XMLRPCStringMap &out);
// The struct of a parameter: the element itself, or the struct inside a value.
const XMLElement *ParseXMLRPCStruct(const XMLElement *element, XMLRPCRequest &request);
// The value element of the struct's index-th member, its name in name.
const XMLElement *ParseXMLRPCMember(const XMLElement &structElement, XMLRPCRequest &request, std::size_t index,
                                    std::string &name);
// The type and text of a value element; false when the element is not a value.
bool ParseXMLRPCScalar(const XMLElement &value, std::string &type, std::string &text);

}  // namespace Tools
