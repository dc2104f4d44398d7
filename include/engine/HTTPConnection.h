// One HTTP/1.x connection on the server side: reads requests within fixed
// limits of size and time, hands each to the resource of the URL space that
// serves its path, and writes the answers back.
#pragma once

#include "engine/HTTPMessage.h"
#include "engine/HTTPSpace.h"
#include "platform/TcpSocket.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace Tools {

struct HTTPLimits {
  std::size_t maxRequestLine = 8192;    // bytes, without the line end
  std::size_t maxHeaderBlock = 16384;   // every header line together
  std::size_t maxHeaderCount = 100;
  std::size_t maxBody = 1024 * 1024;
  int idleTimeoutMs = 15000;            // waiting for the first byte of a request
  int requestTimeoutMs = 15000;         // reading the rest of it, and writing the answer
};

class HTTPConnection {
 public:
  HTTPConnection(HTTPSpace &space, const HTTPLimits &limits);
  virtual ~HTTPConnection();
  HTTPConnection(const HTTPConnection &) = delete;
  HTTPConnection &operator=(const HTTPConnection &) = delete;

  // Takes the connected socket; false when it is not open.
  bool Open(std::shared_ptr<plat::TcpSocket> socket);

  // Reads one request and answers it. False when the connection is to end:
  // the client closed it or stayed idle too long, the request broke a limit
  // or the rules (then it was answered with a 4xx or 5xx first), or the
  // answer asked to close.
  bool ProcessCommand();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Got { Line, TooLong, TimedOut, Closed };

  Got Fill(Clock::time_point deadline);
  Got NextLine(std::string &line, std::size_t limit, Clock::time_point deadline);
  // Reads the request after its first byte; 0 when it was read, else the
  // status code to refuse it with (-1: the client went away).
  int ReadRequest(HTTPRequest &request, Clock::time_point deadline);
  int ReadHeaders(HTTPRequest &request, Clock::time_point deadline);
  int ReadBody(HTTPRequest &request, Clock::time_point deadline);
  bool WriteResponse(const HTTPRequest &request, const HTTPResponse &response, bool keepAlive);
  // Answers with the code and closes after the client has had the answer.
  bool Refuse(const HTTPRequest &request, int code);
  int MsLeft(Clock::time_point deadline) const;

  HTTPSpace &space_;
  HTTPLimits limits_;
  std::shared_ptr<plat::TcpSocket> socket_;
  std::string buffer_;
  plat::Address peer_;
  std::uint16_t peerPort_ = 0;
};

}  // namespace Tools
