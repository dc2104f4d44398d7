/*
 * Serves HTTP/1.x requests on one TCP socket, one request per ProcessCommand call. Every read
 * lands in buffer_. NextLine cuts lines from it and ReadBody takes the body from it, so bytes past
 * one request stay there for the next. ReadRequest, ReadHeaders and ReadBody return 0 to go on, an
 * HTTP status to refuse, or -1 when the peer is gone. A refusal is answered by Refuse and ends the
 * connection. An accepted request goes to the resource that HTTPSpace finds for its path, or gets
 * a 404.
 */
#include "engine/HTTPConnection.h"

#include "platform/Trace.h"

#include <algorithm>
#include <cctype>

namespace Tools {

namespace {

// Each Fill reads at most this many bytes.
constexpr std::size_t kReadChunk = 4096;
// Empty lines tolerated before a request line.
constexpr int kMaxLeadingEmptyLines = 4;
// After refusing a request, what the client still sends is read and dropped
// for this long at most, so that it reads the answer instead of a reset.
constexpr int kLingerMs = 2000;
// Refuse stops draining after 1 MiB, even with time left.
constexpr std::size_t kLingerBytes = 1024 * 1024;
// Eighteen digits keep the value below 10^18, well inside unsigned long long, so stoull cannot
// overflow.
constexpr std::size_t kMaxContentLengthDigits = 18;

// The tchar set of HTTP: letters, digits and these symbols.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

// True for any C0 control or DEL; tab passes only where tabAllowed, which is the case for header
// values.
bool HasControl(std::string_view s, bool tabAllowed) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(tabAllowed && c == '\t')) || c == 0x7f) return true;
  }
  return false;
}

// A string of blanks only gives an empty string.
std::string TrimBlanks(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// For example, a Connection value of "keep-alive, Close" contains "close".
bool HasToken(std::string_view list, std::string_view token) {
  for (const auto &piece : plat::Tokenise(list, ","))
    if (plat::EqualNoCase(TrimBlanks(piece), token)) return true;
  return false;
}

// The path of a request target in origin or absolute form, without query or fragment.
bool PathOf(std::string_view target, std::string &path) {
  if (plat::StartsWithNoCase(target, "http://") || plat::StartsWithNoCase(target, "https://")) {
    const auto authority = target.find("//") + 2;
    const auto slash = target.find('/', authority);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // The asterisk and authority forms are refused here.
  if (target.empty() || target[0] != '/') return false;
  path = std::string(target.substr(0, target.find_first_of("?#")));
  return true;
}

}  // namespace

HTTPConnection::HTTPConnection(HTTPSpace &space, const HTTPLimits &limits) : space_(space), limits_(limits) {}

HTTPConnection::~HTTPConnection() {
  if (socket_) socket_->Close();
}

bool HTTPConnection::Open(std::shared_ptr<plat::TcpSocket> socket) {
  if (!socket || !socket->IsOpen()) return false;
  socket_ = std::move(socket);
  socket_->GetPeerAddress(peer_, peerPort_);
  return true;
}

// Clamps at 0 once the deadline has passed.
int HTTPConnection::MsLeft(Clock::time_point deadline) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Got::Line here only means that bytes arrived. A read of 0 bytes is the peer's orderly close.
HTTPConnection::Got HTTPConnection::Fill(Clock::time_point deadline) {
  char chunk[kReadChunk];
  std::size_t got = 0;
  if (!socket_->Read(chunk, sizeof chunk, got, MsLeft(deadline)))
    return socket_->GetErrorNumber() == ETIMEDOUT ? Got::TimedOut : Got::Closed;
  if (got == 0) return Got::Closed;
  buffer_.append(chunk, got);
  return Got::Line;
}

// The limit excludes the CR LF. For example, with limit 8, "GET /abc\r" without its LF counts as 8
// and waits; when "\n" arrives the line ends at 8 and is taken.
HTTPConnection::Got HTTPConnection::NextLine(std::string &line, std::size_t limit, Clock::time_point deadline) {
  std::size_t scanned = 0;
  for (;;) {
    const auto nl = buffer_.find('\n', scanned);
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > 0 && buffer_[end - 1] == '\r') --end;
      if (end > limit) return Got::TooLong;
      line.assign(buffer_, 0, end);
      buffer_.erase(0, nl + 1);
      return Got::Line;
    }
    // Without its end the line is at least as long as what has arrived
    // (a trailing CR may still belong to the line end).
    const std::size_t soFar = buffer_.size() - (!buffer_.empty() && buffer_.back() == '\r' ? 1 : 0);
    if (soFar > limit) return Got::TooLong;
    // The next search starts at the new bytes only.
    scanned = buffer_.size();
    const Got got = Fill(deadline);
    if (got != Got::Line) return got;
  }
}

// Returns true only when the connection should serve another request.
bool HTTPConnection::ProcessCommand() {
  if (!socket_) return false;
  // Leftover pipelined bytes skip the idle wait. The request deadline then covers the whole read
  // of the request.
  if (buffer_.empty()) {
    // Idle between requests: a client that sends nothing is let go quietly.
    if (Fill(Clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs)) != Got::Line) return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);

  HTTPRequest request;
  request.peer = peer_;
  request.peerPort = peerPort_;
  const int refusal = ReadRequest(request, deadline);
  if (refusal < 0) return false;
  if (refusal > 0) return Refuse(request, refusal);

  // HTTP/1.0 requests always close here; HTTP/1.1 requests stay open unless Connection lists
  // close.
  const bool keepAlive = request.versionMinor >= 1 && !HasToken(request.GetHeader(HTTPHeader::Connection), "close");
  HTTPResponse response;
  if (HTTPResource *resource = space_.FindResource(request.path))
    resource->OnRequest(request, response);
  else
    response = HTTPResponse::Error(HTTPStatus::NotFound);
  // The response is written even when the connection is ending; the false return then ends it.
  return WriteResponse(request, response, keepAlive) && keepAlive;
}

int HTTPConnection::ReadRequest(HTTPRequest &request, Clock::time_point deadline) {
  std::string line;
  // Trace: with the limit at 4, the first four empty lines are skipped and the fifth empty line is
  // refused.
  for (int empty = 0;; ++empty) {
    switch (NextLine(line, limits_.maxRequestLine, deadline)) {
      case Got::Line: break;
      case Got::TooLong: return HTTPStatus::URITooLong;
      case Got::TimedOut: return HTTPStatus::RequestTimeout;
      case Got::Closed: return -1;
    }
    if (!line.empty()) break;
    if (empty >= kMaxLeadingEmptyLines) return HTTPStatus::BadRequest;
  }

  // method SP request-target SP HTTP-version
  const auto sp1 = line.find(' ');
  // Exactly two spaces are required, as in "GET / HTTP/1.1".
  const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return HTTPStatus::BadRequest;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (!IsToken(request.method) || request.target.empty() || HasControl(request.target, false))
    return HTTPStatus::BadRequest;
  // Takes only the exact shape "HTTP/d.d". "HTTP/2.0" gets 505, and any minor digit after "1." is
  // accepted.
  if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.' ||
      !std::isdigit(static_cast<unsigned char>(version[5])) || !std::isdigit(static_cast<unsigned char>(version[7])))
    return HTTPStatus::BadRequest;
  if (version[5] != '1') return HTTPStatus::VersionNotSupported;
  request.versionMinor = version[7] - '0';
  if (!PathOf(request.target, request.path)) return HTTPStatus::BadRequest;

  if (const int refusal = ReadHeaders(request, deadline)) return refusal;
  return ReadBody(request, deadline);
}

// Counts each line plus 2 for its CR LF and passes the budget left as NextLine's limit, so the
// whole block stays bounded. For example, with a maximum of 100, lines of 40 and 50 leave 6.
int HTTPConnection::ReadHeaders(HTTPRequest &request, Clock::time_point deadline) {
  std::size_t used = 0;
  std::string line;
  for (;;) {
    const std::size_t left = limits_.maxHeaderBlock > used ? limits_.maxHeaderBlock - used : 0;
    switch (NextLine(line, left, deadline)) {
      case Got::Line: break;
      case Got::TooLong: return HTTPStatus::HeaderFieldsTooLarge;
      case Got::TimedOut: return HTTPStatus::RequestTimeout;
      case Got::Closed: return -1;
    }
    // The empty line still fits a budget of 0, because its length is 0.
    if (line.empty()) return 0;
    used += line.size() + 2;
    // The count is checked before the field is added.
    if (request.headers.size() >= limits_.maxHeaderCount) return HTTPStatus::HeaderFieldsTooLarge;
    // A continuation line (obsolete folding) or a line without a name is refused.
    const auto colon = line.find(':');
    if (colon == std::string::npos || !IsToken(std::string_view(line).substr(0, colon)))
      return HTTPStatus::BadRequest;
    const std::string name = line.substr(0, colon);
    const std::string value = TrimBlanks(std::string_view(line).substr(colon + 1));
    if (HasControl(value, true)) return HTTPStatus::BadRequest;
    // Repeated fields are joined with ", ". Two Content-Length fields must match as text, so "5"
    // and "05" are refused.
    const auto [it, added] = request.headers.emplace(name, value);
    if (!added) {
      // Repeated fields join into one list; a repeated length must agree.
      if (plat::EqualNoCase(name, HTTPHeader::ContentLength)) {
        if (it->second != value) return HTTPStatus::BadRequest;
      } else {
        it->second += ", " + value;
      }
    }
  }
}

// Any Transfer-Encoding gets 501, because only Content-Length bodies are read. Without a length
// the body is empty, except for POST, which gets 411.
int HTTPConnection::ReadBody(HTTPRequest &request, Clock::time_point deadline) {
  if (request.headers.count(HTTPHeader::TransferEncoding) != 0) return HTTPStatus::NotImplemented;
  std::size_t length = 0;
  const auto cl = request.headers.find(HTTPHeader::ContentLength);
  if (cl != request.headers.end()) {
    const std::string &text = cl->second;
    if (text.empty() || text.size() > kMaxContentLengthDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return HTTPStatus::BadRequest;
    const unsigned long long n = std::stoull(text);
    if (n > limits_.maxBody) return HTTPStatus::PayloadTooLarge;
    length = std::size_t(n);
  } else if (request.method == HTTPMethod::Post) {
    return HTTPStatus::LengthRequired;
  }

  const auto expect = request.headers.find(HTTPHeader::Expect);
  if (expect != request.headers.end()) {
    // Only 100-continue is accepted, in any letter case. The interim answer goes only to HTTP/1.1
    // clients whose body has not already arrived.
    if (!plat::EqualNoCase(expect->second, "100-continue")) return HTTPStatus::ExpectationFailed;
    if (request.versionMinor >= 1 && length > buffer_.size()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!socket_->Write(kContinue.data(), kContinue.size(), MsLeft(deadline))) return -1;
    }
  }

  // Bytes beyond the body stay in buffer_ for the next request.
  while (buffer_.size() < length) {
    switch (Fill(deadline)) {
      case Got::TimedOut: return HTTPStatus::RequestTimeout;
      case Got::Closed: return -1;
      default: break;
    }
  }
  request.body.assign(buffer_, 0, length);
  buffer_.erase(0, length);
  return 0;
}

bool HTTPConnection::WriteResponse(const HTTPRequest &request, const HTTPResponse &response, bool keepAlive) {
  // HEAD gets the headers, with the body's Content-Length, but no body.
  const std::string text = FormatHTTPResponse(response, keepAlive, request.method != HTTPMethod::Head);
  return socket_->Write(text.data(), text.size(), limits_.requestTimeoutMs);
}

// Always returns false, so the connection ends after the refusal.
bool HTTPConnection::Refuse(const HTTPRequest &request, int code) {
  PLAT_TRACE(3, "HTTP request from " + peer_.AsString() + ":" + std::to_string(peerPort_) + " refused: " +
                    std::to_string(code) + " " + HTTPReasonPhrase(code));
  // The rest of the refused request is not parsed.
  buffer_.clear();
  if (!WriteResponse(request, HTTPResponse::Error(code), false)) return false;
  // Let the client finish sending, then close: closing with its bytes still
  // unread would reset the connection under the answer.
  socket_->ShutdownWrite();
  const auto until = Clock::now() + std::chrono::milliseconds(kLingerMs);
  char chunk[kReadChunk];
  std::size_t drained = 0, got = 0;
  while (drained < kLingerBytes && socket_->Read(chunk, sizeof chunk, got, MsLeft(until)) && got > 0) drained += got;
  return false;
}

}  // namespace Tools
