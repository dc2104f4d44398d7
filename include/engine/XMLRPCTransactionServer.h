// The XML-RPC control server's request handling: calls of registered methods
// are read into text maps and answered at once with a response code;
// asynchronous requests are queued as transactions whose results are meant
// for an HTTP address the request names, and a later ".ack" request completes
// a pending one.
#pragma once

#include "engine/XMLRPCRequest.h"
#include "engine/XMLRPCServer.h"
#include "platform/Socket.h"
#include "platform/Strings.h"
#include "platform/Sync.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace Tools {

class XMLRPCTransactionServer;

// The receiver of XML-RPC calls.
class XMLRPCExchange {
 public:
  virtual ~XMLRPCExchange();
  // The notifier target of a registered method.
  virtual void OnXMLRPCRequest(XMLRPCCallParams &params);
  virtual void OnRequest(const std::string &method, const XMLRPCStringMaps &requests, XMLRPCStringMaps &responses) = 0;
  virtual void ProcessRequest(XMLRPCCallParams &params) = 0;
};

class XMLRPCEndpoint : public XMLRPCExchange {
 public:
  XMLRPCEndpoint(XMLRPCServer &server, XMLRPCTransactionServer &owner);

  // Sends calls of the method name to this endpoint.
  void AddMethod(const std::string &name);
  void ProcessRequest(XMLRPCCallParams &params) override;
  void OnRequest(const std::string &method, const XMLRPCStringMaps &requests, XMLRPCStringMaps &responses) override;

 private:
  XMLRPCServer &server_;
  XMLRPCTransactionServer &owner_;
};

class XMLRPCTransaction {
 public:
  XMLRPCTransaction(bool noWaiter, std::string tag, std::string sessionId, std::string method, std::string replyURL,
                    XMLRPCStringMaps requests);

  bool IsNoWaiter() const { return noWaiter_; }
  const std::string &GetTag() const { return tag_; }
  const std::string &GetSessionId() const { return sessionId_; }
  const std::string &GetMethodName() const { return method_; }
  const std::string &GetReplyURL() const { return replyURL_; }
  const XMLRPCStringMaps &GetRequests() const { return requests_; }
  XMLRPCStringMaps GetResponses() const;

  // Takes the responses; signals a waiter unless there is none.
  void SetResponses(const XMLRPCStringMaps &responses);
  bool WaitForResponse(std::chrono::milliseconds limit) { return responseReady_.Wait(limit); }

 private:
  bool noWaiter_;
  std::string tag_;
  std::string sessionId_;
  std::string method_;
  std::string replyURL_;
  mutable plat::Mutex mutex_;
  plat::SyncPoint responseReady_;
  XMLRPCStringMaps responses_;
  XMLRPCStringMaps requests_;
};

class XMLRPCTransactionServer {
 public:
  // Transactions waiting for a consumer, at most.
  static constexpr std::size_t kMaxQueuedTransactions = 256;

  XMLRPCTransactionServer();
  virtual ~XMLRPCTransactionServer();
  XMLRPCTransactionServer(const XMLRPCTransactionServer &) = delete;
  XMLRPCTransactionServer &operator=(const XMLRPCTransactionServer &) = delete;

  // Starts the server once: false when it exists already or when its port
  // cannot be opened (then no server is left and a later start may retry).
  bool StartServer(const std::vector<std::string> &methodNames, std::uint16_t port, int stackSize);

  virtual void OnIncomingRequest(const std::string &method, const XMLRPCStringMaps &requests,
                                 XMLRPCStringMaps &responses);
  // Queues a transaction for a consumer; false when the queue is full.
  virtual bool QueueTransaction(const std::string &replyURL, const std::string &method, const std::string &sessionId,
                                const std::string &tag, const XMLRPCStringMaps &requests);
  bool FindTransaction(const std::string &method, const XMLRPCStringMaps &requests);

  // The consumer's side: the oldest queued transaction, waiting up to limit; null when none came.
  std::unique_ptr<XMLRPCTransaction> DequeueTransaction(std::chrono::milliseconds limit);

  // Settings, read when the server starts or a request arrives: the address
  // the server listens on (loopback unless set), and whether replies may go
  // to addresses other than loopback (not unless set).
  void SetListenAddress(const plat::Address &address);
  void SetRemoteRepliesAllowed(bool allowed);

  XMLRPCServer *GetServer() const { return server_.get(); }
  // Why the last start that could not open its port failed.
  std::string GetStartError() const;

 private:
  // "999" and the message when the reply address or port may not be used; empty when they may.
  std::string CheckReplyTarget(const std::string &address, const std::string &port) const;

  mutable plat::Mutex settingsMutex_;
  plat::Address listenAddress_ = plat::Address::Loopback();
  bool remoteReplies_ = false;
  std::string startError_;

  std::vector<std::string> methodNames_;
  plat::Mutex pendingMutex_;
  plat::NoCaseMap<std::shared_ptr<XMLRPCTransaction>> pending_;
  plat::Mutex queueMutex_;
  std::deque<std::unique_ptr<XMLRPCTransaction>> queue_;
  plat::Semaphore queueSemaphore_{0, 0x7fffffff};

  // Last, so they go first: the server's threads reach the endpoint and the tables.
  std::unique_ptr<XMLRPCEndpoint> endpoint_;
  std::unique_ptr<XMLRPCServer> server_;
};

}  // namespace Tools
