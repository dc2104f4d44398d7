// Authentication headers: a scheme and a comma-separated list of parameters
// (Authorization, Proxy-Authorization, WWW-Authenticate, Proxy-Authenticate,
// Authentication-Info).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "parser/MimeParam.h"
#include "parser/SIPHeader.h"

namespace SIPParser {

class SIPHeaderD : public SIPHeader {
  SIPPARSER_HEADER_CLASS(SIPHeaderD)
 public:
  explicit SIPHeaderD(std::string name = std::string());
  SIPHeaderD(std::string name, const MimeHeader& line);
  SIPHeaderD(std::string name, const HeaderLine& line);
  // Copies share the parameter list with their source.
  SIPHeaderD(const SIPHeaderD&) = default;
  SIPHeaderD& operator=(const SIPHeaderD&) = default;
  SIPHeaderD(SIPHeaderD&&) noexcept = default;
  SIPHeaderD& operator=(SIPHeaderD&&) noexcept = default;

  // Reads the line's value: 'Digest realm="x", nonce="y"' gives the scheme
  // "Digest" and the parameters realm and nonce, values with their quotes.
  // Only the header name is cut from the line: a ": " inside a value stays.
  void Parse(const MimeHeader& line);
  void ParseValue(std::string_view value);
  // Copies name, value and scheme and comes to share the other's parameters.
  void Assign(const SIPHeaderD& other);

  // Appends name=value and rebuilds the value text.
  void AddParameter(std::string_view name, std::string_view value);
  // The value (quotes included) of the n-th parameter (from 0) of that name,
  // compared without letter case; false when there is none.
  bool GetParameter(std::string_view name, std::string& value, std::size_t n = 0) const;
  const MimeParamList& GetParameters() const { return *m_params; }
  MimeParamList& GetParameters() { return *m_params; }
  // Gives this header a parameter list of its own, equal to the shared one.
  void Detach() override {
    if (m_params.use_count() != 1) m_params = std::make_shared<MimeParamList>(*m_params);
  }

  const std::string& GetScheme() const { return m_scheme; }
  void SetScheme(std::string scheme) { m_scheme = std::move(scheme); }

  std::string BuildValue() const override;

 protected:
  void AppendValue(std::string& out) const override;
  std::shared_ptr<MimeParamList> m_params;
  std::string m_scheme;
};

}  // namespace SIPParser
