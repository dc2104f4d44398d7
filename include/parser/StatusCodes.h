// The SIP status codes that the stack, its sessions and the engine send or
// act on, named once for every layer (RFC 3261 21, RFC 3265, RFC 3515,
// RFC 4028). Their reason phrases are in SIPText.h.
#pragma once

#include <cstdint>

namespace SIPParser::Status {

// Provisional responses (1xx). Every code here lies between 100 and 699, so a code's class is code
// / 100; for 183 that gives 1.
inline constexpr std::uint16_t Trying = 100;
inline constexpr std::uint16_t Ringing = 180;
inline constexpr std::uint16_t Queued = 182;
inline constexpr std::uint16_t SessionProgress = 183;

// Final success responses (2xx). Accepted is the answer to a REFER (RFC 3515) and to a SUBSCRIBE
// (RFC 3265).
inline constexpr std::uint16_t Ok = 200;
inline constexpr std::uint16_t Accepted = 202;

// Use Proxy is the only redirection code (3xx) named here.
inline constexpr std::uint16_t UseProxy = 305;

// Client errors (4xx). 422 answers a session interval below the receiver's minimum (RFC 4028), 423
// a registration expiry that is too short, and 489 an event package the notifier does not support
// (RFC 3265).
inline constexpr std::uint16_t BadRequest = 400;
inline constexpr std::uint16_t Unauthorized = 401;
inline constexpr std::uint16_t PaymentRequired = 402;
inline constexpr std::uint16_t Forbidden = 403;
inline constexpr std::uint16_t NotFound = 404;
inline constexpr std::uint16_t MethodNotAllowed = 405;
inline constexpr std::uint16_t NotAcceptable = 406;
inline constexpr std::uint16_t ProxyAuthenticationRequired = 407;
inline constexpr std::uint16_t RequestTimeout = 408;
inline constexpr std::uint16_t UnsupportedMediaType = 415;
inline constexpr std::uint16_t UnsupportedURIScheme = 416;
inline constexpr std::uint16_t SessionIntervalTooSmall = 422;
inline constexpr std::uint16_t IntervalTooBrief = 423;
inline constexpr std::uint16_t TemporarilyUnavailable = 480;
inline constexpr std::uint16_t CallDoesNotExist = 481;
inline constexpr std::uint16_t BusyHere = 486;
inline constexpr std::uint16_t RequestTerminated = 487;
inline constexpr std::uint16_t NotAcceptableHere = 488;
inline constexpr std::uint16_t BadEvent = 489;

// Server errors (5xx).
inline constexpr std::uint16_t ServerInternalError = 500;
inline constexpr std::uint16_t BadGateway = 502;
inline constexpr std::uint16_t ServiceUnavailable = 503;
inline constexpr std::uint16_t VersionNotSupported = 505;

}  // namespace SIPParser::Status
