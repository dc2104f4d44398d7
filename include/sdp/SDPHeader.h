// The lines of an SDP body (RFC 4566): name "=" value, one class per line
// type. Each line class keeps its value text current whenever a field
// changes, and can read its fields back from a line text.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace SDP {

class SDPHeader {
 public:
  SDPHeader() = default;
  // Both trimmed of surrounding white space.
  SDPHeader(const std::string &name, const std::string &value);
  // Reads a line text (through Parse).
  explicit SDPHeader(const std::string &line);
  SDPHeader(const SDPHeader &) = default;
  SDPHeader &operator=(const SDPHeader &) = default;
  virtual ~SDPHeader() = default;

  // Splits at the first "=": the trimmed text before it is the name, the
  // trimmed text after it the value. A text without "=" is the whole value
  // and leaves the name as it was.
  virtual void Parse(const std::string &line);
  // Copies name and value.
  virtual void Assign(const SDPHeader &other);
  // name "=" value
  virtual void PrintOn(std::ostream &out) const;
  virtual std::unique_ptr<SDPHeader> Clone() const;

  const std::string &GetName() const { return name_; }
  const std::string &GetValue() const { return value_; }

 protected:
  // The value split at each blank.
  std::vector<std::string> ValueParts() const;

  std::string name_;
  std::string value_;
};

std::ostream &operator<<(std::ostream &out, const SDPHeader &line);

// "v=": the protocol version.
class SDPProtocolVersion : public SDPHeader {
 public:
  explicit SDPProtocolVersion(std::uint16_t version = 0);
  // A line or a bare value text ("0").
  explicit SDPProtocolVersion(const std::string &text);
  void Parse(const std::string &line) override;
  std::unique_ptr<SDPHeader> Clone() const override;
  std::uint16_t GetVersion() const { return version_; }

 private:
  std::uint16_t version_ = 0;
};

// "o=": user, session id, version, network type, address type, address.
class SDPOrigin : public SDPHeader {
 public:
  SDPOrigin();
  explicit SDPOrigin(const std::string &line);
  void Parse(const std::string &line) override;
  std::unique_ptr<SDPHeader> Clone() const override;

  void SetUser(const std::string &user);
  void SetSessionId(const std::string &sessionId);
  void SetVersion(const std::string &version);
  void SetAddressType(const std::string &addressType);
  void SetAddress(const std::string &address);

  const std::string &GetUser() const { return user_; }
  const std::string &GetSessionId() const { return sessionId_; }
  const std::string &GetVersion() const { return version_; }
  const std::string &GetNetworkType() const { return networkType_; }
  const std::string &GetAddressType() const { return addressType_; }
  const std::string &GetAddress() const { return address_; }

 private:
  void Update();

  std::string user_ = "phone";
  std::string sessionId_ = "0";
  std::string version_ = "0";
  std::string networkType_ = "IN";
  std::string addressType_ = "IP4";
  std::string address_ = "0.0.0.0";
};

// "s=": the session name.
class SDPSessionName : public SDPHeader {
 public:
  explicit SDPSessionName(const std::string &name);
  std::unique_ptr<SDPHeader> Clone() const override;
};

// "c=": network type, address type, address.
class SDPConnectionData : public SDPHeader {
 public:
  SDPConnectionData();
  explicit SDPConnectionData(const std::string &line);
  void Parse(const std::string &line) override;
  std::unique_ptr<SDPHeader> Clone() const override;

  void SetAddressType(const std::string &addressType);
  void SetAddress(const std::string &address);

  const std::string &GetNetworkType() const { return networkType_; }
  const std::string &GetAddressType() const { return addressType_; }
  const std::string &GetAddress() const { return address_; }

 private:
  void Update();

  std::string networkType_ = "IN";
  std::string addressType_ = "IP4";
  std::string address_;
};

// "t=": start and stop time.
class SDPTime : public SDPHeader {
 public:
  SDPTime(std::int64_t start, std::int64_t stop);
  explicit SDPTime(const std::string &line);
  // Two decimal parts give start and stop; anything else gives 0 0.
  void Parse(const std::string &line) override;
  std::unique_ptr<SDPHeader> Clone() const override;

  std::int64_t GetStart() const { return start_; }
  std::int64_t GetStop() const { return stop_; }

 private:
  void Update();

  std::int64_t start_ = 0;
  std::int64_t stop_ = 0;
};

// "a=": attribute ":" field [" " rest], or the field alone.
class SDPAttribute : public SDPHeader {
 public:
  SDPAttribute(const std::string &attribute, const std::string &field, const std::string &rest);
  // name "a" with that value, or a line text.
  SDPAttribute(const std::string &name, const std::string &value);
  explicit SDPAttribute(const std::string &line);
  void Parse(const std::string &line) override;
  std::unique_ptr<SDPHeader> Clone() const override;

  const std::string &GetAttribute() const { return attribute_; }
  const std::string &GetField() const { return field_; }
  const std::string &GetRest() const { return rest_; }

 private:
  void ReadValue();
  void Update();

  std::string attribute_;
  std::string field_;
  std::string rest_;
};

// "m=": media, port, transport and the payload types.
class SDPMediaAnnouncement : public SDPHeader {
 public:
  SDPMediaAnnouncement(const std::string &media, std::uint16_t port, const std::string &transport);
  explicit SDPMediaAnnouncement(const std::string &line);
  void Parse(const std::string &line) override;
  std::unique_ptr<SDPHeader> Clone() const override;

  void SetMedia(const std::string &media);
  void SetPort(std::uint16_t port);
  void SetTransport(const std::string &transport);
  // Appends one payload type.
  void AddFormat(std::uint8_t payloadType);
  bool HasFormat(std::uint8_t payloadType) const;
  // Appends a format that is no RTP payload type (the "t38" of an image
  // stream); these print after the payload types.
  void AddOtherFormat(const std::string &format);

  // Reads a value received from a far end ("audio 49170 RTP/AVP 0 8 97"),
  // replacing the fields: false, leaving them as they were, unless it has
  // media, a port (decimal up to 65535, "/count" aside) and a transport.
  // Formats that are decimal up to 127 are payload types, the first
  // MaxFormats of them; others are kept apart as they came.
  bool ReadValue(const std::string &value);
  static constexpr std::size_t MaxFormats = 64;

  const std::string &GetMedia() const { return media_; }
  std::uint16_t GetPort() const { return port_; }
  const std::string &GetTransport() const { return transport_; }
  const std::vector<std::uint8_t> &GetFormats() const { return formats_; }
  const std::vector<std::string> &GetOtherFormats() const { return otherFormats_; }

 private:
  void Update();

  std::string media_;
  std::uint16_t port_ = 0;
  std::string transport_ = "RTP/AVP";
  std::vector<std::uint8_t> formats_;
  std::vector<std::string> otherFormats_;
};

}  // namespace SDP
