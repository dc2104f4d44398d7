// Line letters and fixed texts of SDP bodies.
#pragma once

#include "sdp/SDPMediaDesc.h"

namespace SDP::lines {

inline constexpr const char *Version = "v";
inline constexpr const char *Origin = "o";
inline constexpr const char *SessionName = "s";
inline constexpr const char *Information = "i";
inline constexpr const char *Email = "e";
inline constexpr const char *Phone = "p";
inline constexpr const char *Connection = "c";
inline constexpr const char *Time = "t";
inline constexpr const char *Attribute = "a";
inline constexpr const char *Media = "m";

inline constexpr const char *End = "\r\n";
// Printed when a session has no name line.
inline constexpr const char *NoSessionName = "s=-";

// The protocol version of the "v" line this side writes.
inline constexpr const char *ProtocolVersion = "0";
// Address types of the "o" and "c" lines.
inline constexpr const char *IPv4 = "IP4";
inline constexpr const char *IPv6 = "IP6";

inline constexpr const char *RtpTransport = SDPMediaDesc::RtpTransport;
inline constexpr const char *Audio = "audio";
inline constexpr const char *Video = "video";

}  // namespace SDP::lines
