/*
 * Accepts XML-RPC calls on a given set of method names and turns each one into a transaction that
 * is queued for later processing, with replies sent to a URL the caller supplies. XMLRPCEndpoint
 * registers a notifier for each name on the XMLRPCServer, converts the call's params into string
 * maps and hands them to OnIncomingRequest. A method whose name contains ".ack" is matched by
 * SessionId and Tag against pending transactions and hands its maps to them. Any other call is
 * checked for Tag, reply address and port, then queued for a worker that takes it with
 * DequeueTransaction. The settings, the queue and the pending table each have their own mutex.
 */
#include "engine/XMLRPCTransactionServer.h"

#include "LogText.h"
#include "platform/Trace.h"

#include <algorithm>

namespace Tools {

namespace {

// Keys of the request and response maps.
constexpr const char *kResponseCode = "ResponseCode";
constexpr const char *kResponseMessage = "ResponseMessage";
constexpr const char *kSessionId = "SessionId";
constexpr const char *kTag = "Tag";
constexpr const char *kReplyAddress = "ReplyAddress";
constexpr const char *kReplyPort = "ReplyPort";
constexpr const char *kAckMethod = ".ack";

constexpr const char *kCodeOk = "0";
constexpr const char *kCodeInvalid = "500";
constexpr const char *kCodeRefused = "999";

constexpr std::size_t kMaxHostName = 253;

XMLRPCStringMap Answer(const char *code, const char *message) {
  return {{kResponseCode, code}, {kResponseMessage, message}};
}

// The marker may sit anywhere in the name, so "job.ack" and "x.acknowledge" both count as
// acknowledgements.
bool IsAckMethod(const std::string &method) { return method.find(kAckMethod) != std::string::npos; }

const std::string *Find(const XMLRPCStringMap &map, const char *key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Letters, digits, '-' and '.' only, at most 253 bytes, and not starting with '-' or '.'; the
// length of each label and empty labels are not checked.
bool IsHostName(const std::string &host) {
  return !host.empty() && host.size() <= kMaxHostName && host.front() != '-' && host.front() != '.' &&
         std::all_of(host.begin(), host.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
         });
}

}  // namespace

// ---------------------------------------------------------------- XMLRPCExchange

XMLRPCExchange::~XMLRPCExchange() = default;

void XMLRPCExchange::OnXMLRPCRequest(XMLRPCCallParams &params) { ProcessRequest(params); }

// ---------------------------------------------------------------- XMLRPCEndpoint

XMLRPCEndpoint::XMLRPCEndpoint(XMLRPCServer &server, XMLRPCTransactionServer &owner) : server_(server), owner_(owner) {}

void XMLRPCEndpoint::AddMethod(const std::string &name) {
  // The lambda captures this, so the endpoint must stay alive for as long as the server can
  // dispatch calls to it.
  server_.SetMethod(name, [this](XMLRPCCallParams &params) { OnXMLRPCRequest(params); });
}

void XMLRPCEndpoint::ProcessRequest(XMLRPCCallParams &params) {
  XMLRPCRequest request(params.request);
  const std::string method = request.GetMethodName();
  XMLRPCStringMaps requests;
  for (std::size_t i = 0; i < request.GetParamCount(); ++i) {
    XMLRPCStringMap map;
    // A param that cannot be parsed is dropped and traced, so the later maps move up one position;
    // requests[0] is the first param that parsed.
    if (ParseXMLRPCParam(request.GetParam(i), request, map))
      requests.push_back(std::move(map));
    else
      PLAT_TRACE(2, "Cannot parse XMLRPC argument " + std::to_string(i));
  }
  XMLRPCStringMaps responses;
  // Only the maps placed in responses reach the reply, each as one struct.
  OnRequest(method, requests, responses);
  for (const auto &response : responses) params.response.AddStruct(response);
}

void XMLRPCEndpoint::OnRequest(const std::string &method, const XMLRPCStringMaps &requests,
                               XMLRPCStringMaps &responses) {
  if (requests.empty()) {
    PLAT_TRACE(1, "XML RPC Request has no parameters. method = " + LogText(method));
    // The endpoint answers this case itself with code 500, so the owner's own empty check (code
    // 999) is never reached through this path.
    responses.assign(1, Answer(kCodeInvalid, "Invalid Request Parameter"));
    return;
  }
  owner_.OnIncomingRequest(method, requests, responses);
}

// ---------------------------------------------------------------- XMLRPCTransaction

XMLRPCTransaction::XMLRPCTransaction(bool noWaiter, std::string tag, std::string sessionId, std::string method,
                                     std::string replyURL, XMLRPCStringMaps requests)
    : noWaiter_(noWaiter),
      tag_(std::move(tag)),
      sessionId_(std::move(sessionId)),
      method_(std::move(method)),
      replyURL_(std::move(replyURL)),
      requests_(std::move(requests)) {}

XMLRPCStringMaps XMLRPCTransaction::GetResponses() const {
  plat::Lock lock(mutex_);
  return responses_;
}

void XMLRPCTransaction::SetResponses(const XMLRPCStringMaps &responses) {
  {
    plat::Lock lock(mutex_);
    responses_ = responses;
  }
  // Queued transactions are built with noWaiter true, so for them the responses are only stored
  // and nothing is signalled.
  if (!noWaiter_) responseReady_.Signal();
}

// ---------------------------------------------------------------- XMLRPCTransactionServer

XMLRPCTransactionServer::XMLRPCTransactionServer() = default;

// The server is destroyed first, and its destructor closes it. Its connection threads reach
// endpoint_ through the captured this, so they end before endpoint_ and the queues are destroyed.
XMLRPCTransactionServer::~XMLRPCTransactionServer() { server_.reset(); }

void XMLRPCTransactionServer::SetListenAddress(const plat::Address &address) {
  plat::Lock lock(settingsMutex_);
  listenAddress_ = address;
}

void XMLRPCTransactionServer::SetRemoteRepliesAllowed(bool allowed) {
  plat::Lock lock(settingsMutex_);
  remoteReplies_ = allowed;
}

std::string XMLRPCTransactionServer::GetStartError() const {
  plat::Lock lock(settingsMutex_);
  return startError_;
}

bool XMLRPCTransactionServer::StartServer(const std::vector<std::string> &methodNames, std::uint16_t port,
                                          int stackSize) {
  // A second start returns false and leaves the running server and its methodNames_ untouched.
  if (server_) return false;
  methodNames_ = methodNames;
  server_ = std::make_unique<XMLRPCServer>();
  server_->SetPort(port);
  server_->SetStackSize(stackSize);
  {
    plat::Lock lock(settingsMutex_);
    // The listen address is copied once here, so a later SetListenAddress does not affect a server
    // that is already running.
    server_->SetListenAddress(listenAddress_);
  }
  if (!server_->Open()) {
    // A port that cannot be opened leaves no server, so that a later start may try again.
    {
      plat::Lock lock(settingsMutex_);
      startError_ = server_->GetErrorText();
    }
    server_.reset();
    return false;
  }
  // Methods are registered only after the port opens. A call that arrives in between finds no
  // notifier and gets the UnknownMethod fault.
  endpoint_ = std::make_unique<XMLRPCEndpoint>(*server_, *this);
  for (const auto &name : methodNames_) endpoint_->AddMethod(name);
  return true;
}

std::string XMLRPCTransactionServer::CheckReplyTarget(const std::string &address, const std::string &port) const {
  // The port must be 1 to 5 digits with a value from 1 to 65535: "08080" passes as 8080, while "0"
  // and "65536" are refused. The size check comes before stoul so the conversion cannot go out of
  // range.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(port) == 0 || std::stoul(port) > 65535)
    return "Invalid ResponsePort Parameter";
  plat::Address literal;
  const bool isLiteral = plat::Address::Parse(address, literal);
  if (!isLiteral && !IsHostName(address)) return "Invalid ResponseAddress Parameter";
  plat::Lock lock(settingsMutex_);
  // Without remote replies, a literal address must be loopback and a name must be "localhost" in
  // any case; "LOCALHOST" passes, but "localhost." is refused.
  if (!remoteReplies_ && !(isLiteral ? literal.IsLoopback() : plat::EqualNoCase(address, "localhost")))
    return "ResponseAddress Not Allowed";
  return {};
}

void XMLRPCTransactionServer::OnIncomingRequest(const std::string &method, const XMLRPCStringMaps &requests,
                                                XMLRPCStringMaps &responses) {
  // The answer is always exactly one map, whatever the outcome.
  responses.resize(1);
  XMLRPCStringMap &response = responses[0];
  if (requests.empty()) {
    response = Answer(kCodeRefused, "Missing Request Parameter");
    return;
  }
  const XMLRPCStringMap &first = requests[0];
  if (const std::string *tag = Find(first, kTag))
    PLAT_TRACE(2, "XMLRPC Incoming Request - " + LogText(method) + " Tag=" + LogText(*tag));

  // An ack is answered Ok even when no pending transaction matches it, and it is never queued.
  if (FindTransaction(method, requests) || IsAckMethod(method)) {
    response = Answer(kCodeOk, "Ok");
    return;
  }

  const std::string *sessionId = Find(first, kSessionId);
  const std::string *tag = Find(first, kTag);
  const std::string *address = Find(first, kReplyAddress);
  const std::string *port = Find(first, kReplyPort);
  if (tag == nullptr) {
    response = Answer(kCodeRefused, "Missing Tag Parameter");
  } else if (address == nullptr) {
    response = Answer(kCodeRefused, "Missing ResponseAddress Parameter");
  } else if (port == nullptr) {
    response = Answer(kCodeRefused, "Missing ResponsePort Parameter");
  } else if (const std::string refusal = CheckReplyTarget(*address, *port); !refusal.empty()) {
    PLAT_TRACE(2, "XMLRPC request refused: " + refusal);
    response = {{kResponseCode, kCodeRefused}, {kResponseMessage, refusal}};
  } else if (!QueueTransaction("http://" + *address + ":" + *port, method, sessionId ? *sessionId : std::string(),
                               *tag, requests)) {
    response = Answer(kCodeRefused, "Transaction Queue Full");
  } else {
    response = Answer(kCodeOk, "Queued");
  }
}

bool XMLRPCTransactionServer::QueueTransaction(const std::string &replyURL, const std::string &method,
                                               const std::string &sessionId, const std::string &tag,
                                               const XMLRPCStringMaps &requests) {
  // Built with noWaiter true because nobody blocks on a queued transaction; the caller has already
  // been answered "Queued".
  auto transaction = std::make_unique<XMLRPCTransaction>(true, tag, sessionId, method, replyURL, requests);
  plat::Lock lock(queueMutex_);
  // The size is checked under the same lock as the push, so the queue never holds more than
  // kMaxQueuedTransactions; a refused transaction is simply freed.
  if (queue_.size() >= kMaxQueuedTransactions) {
    PLAT_TRACE(1, "XMLRPC transaction queue full, request refused");
    return false;
  }
  queue_.push_back(std::move(transaction));
  queueSemaphore_.Signal();
  return true;
}

std::unique_ptr<XMLRPCTransaction> XMLRPCTransactionServer::DequeueTransaction(std::chrono::milliseconds limit) {
  // The semaphore counts queued items, and a timeout returns nullptr. Emptiness is checked again
  // under the lock before the front is taken.
  if (!queueSemaphore_.Wait(limit)) return nullptr;
  plat::Lock lock(queueMutex_);
  if (queue_.empty()) return nullptr;
  std::unique_ptr<XMLRPCTransaction> transaction = std::move(queue_.front());
  queue_.pop_front();
  return transaction;
}

bool XMLRPCTransactionServer::FindTransaction(const std::string &method, const XMLRPCStringMaps &requests) {
  if (!IsAckMethod(method) || requests.empty()) return false;
  const std::string *sessionId = Find(requests[0], kSessionId);
  const std::string *tag = Find(requests[0], kTag);
  if (sessionId == nullptr || tag == nullptr) return false;
  // SessionId "s1" and Tag "7" give the key "s1-7", which must match the key a pending transaction
  // is stored under.
  const std::string key = *sessionId + "-" + *tag;
  PLAT_TRACE(2, "Finding XML RPC Transaction " + LogText(key));
  plat::Lock lock(pendingMutex_);
  const auto it = pending_.find(key);
  if (it == pending_.end()) return false;
  PLAT_TRACE(2, "XML RPC Transaction " + LogText(key) + " FOUND");
  // All of the ack's request maps become the transaction's responses. This happens while
  // pendingMutex_ is held, so the entry cannot be removed during delivery.
  it->second->SetResponses(requests);
  return true;
}

}  // namespace Tools
