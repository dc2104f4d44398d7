/*
 * Supplies reason phrases, header lookup and plain-text error responses, and writes a response out
 * as HTTP/1.1 text with a Content-Length taken from the body.
 */
#include "engine/HTTPMessage.h"

#include <sstream>

namespace Tools {

// Codes not listed give "Unknown", both in the status line and in error bodies.
const char *HTTPReasonPhrase(int code) {
  switch (code) {
    case HTTPStatus::Continue: return "Continue";
    case HTTPStatus::OK: return "OK";
    case HTTPStatus::BadRequest: return "Bad Request";
    case HTTPStatus::NotFound: return "Not Found";
    case HTTPStatus::MethodNotAllowed: return "Method Not Allowed";
    case HTTPStatus::RequestTimeout: return "Request Timeout";
    case HTTPStatus::LengthRequired: return "Length Required";
    case HTTPStatus::PayloadTooLarge: return "Payload Too Large";
    case HTTPStatus::URITooLong: return "URI Too Long";
    case HTTPStatus::ExpectationFailed: return "Expectation Failed";
    case HTTPStatus::HeaderFieldsTooLarge: return "Request Header Fields Too Large";
    case HTTPStatus::NotImplemented: return "Not Implemented";
    case HTTPStatus::ServiceUnavailable: return "Service Unavailable";
    case HTTPStatus::VersionNotSupported: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// A missing header and an empty one both give an empty string.
std::string HTTPRequest::GetHeader(std::string_view name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// For example, 404 gets the body "Not Found\r\n", so its Content-Length is 11.
HTTPResponse HTTPResponse::Error(int code) {
  HTTPResponse r;
  r.code = code;
  r.contentType = "text/plain";
  r.body = std::string(HTTPReasonPhrase(code)) + "\r\n";
  return r;
}

// Content-Length always reflects the body, even when withBody is false for HEAD.
std::string FormatHTTPResponse(const HTTPResponse &response, bool keepAlive, bool withBody) {
  std::ostringstream out;
  out << "HTTP/1.1 " << response.code << ' ' << HTTPReasonPhrase(response.code) << "\r\n";
  if (!response.contentType.empty()) out << HTTPHeader::ContentType << ": " << response.contentType << "\r\n";
  out << HTTPHeader::ContentLength << ": " << response.body.size() << "\r\n";
  for (const auto &[name, value] : response.headers) out << name << ": " << value << "\r\n";
  // Added only when the connection ends after this response.
  if (!keepAlive) out << HTTPHeader::Connection << ": close\r\n";
  out << "\r\n";
  if (withBody) out << response.body;
  return out.str();
}

}  // namespace Tools
