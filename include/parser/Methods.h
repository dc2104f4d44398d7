// The SIP request method names as they stand on the wire, named once for
// every layer (RFC 3261 and its extensions).
#pragma once

namespace SIPParser::Method {

inline constexpr const char *Ack = "ACK";
inline constexpr const char *Bye = "BYE";
inline constexpr const char *Cancel = "CANCEL";
inline constexpr const char *Info = "INFO";
inline constexpr const char *Invite = "INVITE";
inline constexpr const char *Message = "MESSAGE";
inline constexpr const char *Notify = "NOTIFY";
inline constexpr const char *Options = "OPTIONS";
inline constexpr const char *Prack = "PRACK";
inline constexpr const char *Publish = "PUBLISH";
inline constexpr const char *Refer = "REFER";
inline constexpr const char *Register = "REGISTER";
inline constexpr const char *Subscribe = "SUBSCRIBE";
inline constexpr const char *Update = "UPDATE";
// Not a request of any RFC: the stack's own NAT keep-alive.
inline constexpr const char *KeepAlive = "KEEP-ALIVE";

}  // namespace SIPParser::Method
