// The name of one SIP dialog: its Call-ID and the two tags.
#pragma once

#include <ostream>
#include <string>

namespace UACORE {

class DialogId {
 public:
  DialogId() = default;
  DialogId(std::string callId, std::string localTag, std::string remoteTag)
      : localTag_(std::move(localTag)), remoteTag_(std::move(remoteTag)), callId_(std::move(callId)) {}

  const std::string &GetLocalTag() const { return localTag_; }
  const std::string &GetRemoteTag() const { return remoteTag_; }
  const std::string &GetCallId() const { return callId_; }

  // "call-id|local-tag|remote-tag".
  void PrintOn(std::ostream &os) const;
  std::string AsString() const;

 private:
  std::string localTag_;
  std::string remoteTag_;
  std::string callId_;
};

std::ostream &operator<<(std::ostream &os, const DialogId &id);

}  // namespace UACORE
