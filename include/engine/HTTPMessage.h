// An HTTP/1.x request as read from a connection and the response written back.
#pragma once

#include "platform/Socket.h"
#include "platform/Strings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tools {

namespace HTTPStatus {
inline constexpr int Continue = 100;
inline constexpr int OK = 200;
inline constexpr int BadRequest = 400;
inline constexpr int NotFound = 404;
inline constexpr int MethodNotAllowed = 405;
inline constexpr int RequestTimeout = 408;
inline constexpr int LengthRequired = 411;
inline constexpr int PayloadTooLarge = 413;
inline constexpr int URITooLong = 414;
inline constexpr int ExpectationFailed = 417;
inline constexpr int HeaderFieldsTooLarge = 431;
inline constexpr int NotImplemented = 501;
inline constexpr int ServiceUnavailable = 503;
inline constexpr int VersionNotSupported = 505;
}  // namespace HTTPStatus

namespace HTTPHeader {
inline constexpr std::string_view Allow = "Allow";
inline constexpr std::string_view Connection = "Connection";
inline constexpr std::string_view ContentLength = "Content-Length";
inline constexpr std::string_view ContentType = "Content-Type";
inline constexpr std::string_view Expect = "Expect";
inline constexpr std::string_view TransferEncoding = "Transfer-Encoding";
}  // namespace HTTPHeader

namespace HTTPMethod {
inline constexpr std::string_view Get = "GET";
inline constexpr std::string_view Head = "HEAD";
inline constexpr std::string_view Post = "POST";
}  // namespace HTTPMethod

// The reason phrase of a status code ("Unknown" for codes not listed).
const char *HTTPReasonPhrase(int code);

struct HTTPRequest {
  std::string method;
  std::string target;   // as sent
  std::string path;     // target without the query, origin form
  int versionMinor = 1; // HTTP/1.x
  plat::NoCaseMap<std::string> headers;
  std::string body;
  plat::Address peer;
  std::uint16_t peerPort = 0;

  // The header's value, or empty when it is absent.
  std::string GetHeader(std::string_view name) const;
};

struct HTTPResponse {
  int code = HTTPStatus::OK;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the type, length and connection

  // A plain-text answer with the code's reason phrase as its body.
  static HTTPResponse Error(int code);
};

// The response in wire form; "Connection: close" when the connection ends
// after it, and without the body when answering HEAD.
std::string FormatHTTPResponse(const HTTPResponse &response, bool keepAlive, bool withBody);

}  // namespace Tools
