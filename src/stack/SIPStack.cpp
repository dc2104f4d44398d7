#include "stack/SIPStack.h"

#include "tools/HandOffQueue.h"
#include "platform/Dns.h"
#include "platform/Strings.h"
#include "platform/Trace.h"
#include "transaction/SIPTransaction.h"
#include "transaction/SIPTransactionStage.h"
#include "transport/SIPTransport.h"
#include "../transaction/DebugLog.h"
#include "../transaction/TransactionKey.h"

#include <sstream>

namespace SIP {

namespace {

// The lines that name a message in the stack's transmit and receive logs: a
// request's CSeq (with its From when asked) and To, or a response's start
// line, To and CSeq; then whether it is scrambled.
void WriteMessageLines(std::ostream &os, const char *direction, SIPParser::SIPMessage &message, bool withFrom) {
  os << direction;
  if (message.IsRequest()) {
    os << " REQ: " << message.GetCSeqMethod() << " (" << message.GetCSeqNumber() << ")\n";
    if (withFrom) os << " FROM: " << message.GetFromURI().AsString() << "\n";
    os << " TO: " << message.GetToURI().AsString() << "\n";
  } else {
    os << "RESPONSE: " << message.GetStartLineText() << "\n"
       << " TO: " << message.GetToURI().AsString() << "\n"
       << " REQ: " << message.GetCSeqMethod() << " (" << message.GetCSeqNumber() << ")\n";
  }
  os << " XOR: " << (message.HasXORHash() ? "TRUE" : "FALSE") << "\n";
}

}  // namespace

SIPStack::SIPStack()
    : transportManager_(std::make_unique<SIPTransports::SIPTransportManager>(
          [this](SIPTransports::SIPTransportManager &, std::unique_ptr<SIPTransports::SIPTransportEvent> event) {
            if (event) OnTransportEvent(std::move(event));
          })) {}

SIPStack::~SIPStack() {
  // Transports first (their threads feed the receive path), then the timer
  // thread and the transaction workers, while every part of the stack still
  // stands; only then do the stack's own members go.
  transportManager_->Terminate();
  StopTransactionLayer();
}

std::int32_t SIPStack::SelectorFor(const SIPParser::SIPMessage &message) {
  SIPParser::SIPHeader header;
  if (!message.GetInternalHeaderExact("SENDPROTO", header, 0)) return SelectAny;
  const std::string value = header.GetValue();
  if (plat::EqualNoCase(value, "UDP")) return SelectUDP;
  if (plat::EqualNoCase(value, "TCP")) return SelectTCP;
  if (plat::EqualNoCase(value, "TLS")) return SelectTLS;
  return SelectAny;
}

bool SIPStack::WillLog() { return SIPTransactions::WritesDebug3(*this); }

void SIPStack::SendToTransport(const SIPParser::SIPMessage &message, SIPTransactions::SIPTransaction &transaction) {
  std::unique_ptr<SIPParser::SIPMessage> copy;
  std::int32_t selector = SelectAny;
  {
    // One hold of the message lock for the whole stamping.
    std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
    copy = std::make_unique<SIPParser::SIPMessage>(message);
    selector = SelectorFor(*copy);
    copy->SetInterfaceAddress(transaction.GetInterfaceAddress());
    copy->SetInterfacePort(transaction.GetInterfacePort());
  }

  if (WillLog()) {
    plat::Address destination;
    std::uint16_t port = 0;
    {
      // The log shows what is known; a name is looked up where it is sent.
      plat::DnsCacheOnly cacheOnly;
      SIPTransports::SIPTransport::ResolveMessageTarget(*copy, destination, port);
    }
    std::ostringstream os;
    WriteMessageLines(os, "TRANSMIT: ", *copy, false);
    os << " DST: " << destination.AsString() << " PORT: " << port;
    Debug3->LogAs(__FILE__, __LINE__, copy->GetCallIdText(), os.str());
  }

  copy->SetInternalHeader("TRN-ID", transaction.GetIdentifier().AsString());
  transportManager_->EnqueueWrite(std::make_unique<SIPTransports::SIPTransportEvent>(selector, std::move(copy), 0));
}

bool SIPStack::TransportWrite(const SIPParser::SIPMessage &message, std::int32_t selector) {
  auto copy = std::make_unique<SIPParser::SIPMessage>(message);
  copy->SetInternalHeader("TRN-ID", SIPTransactions::TransactionIdOf(*copy).AsString());
  return transportManager_->EnqueueWrite(
      std::make_unique<SIPTransports::SIPTransportEvent>(selector, std::move(copy), 0));
}

void SIPStack::OnTransportEvent(std::unique_ptr<SIPTransports::SIPTransportEvent> event) {
  // No stack-wide lock: the transaction table's lock orders what reaches the
  // transactions, the event queue its own events, so the reader and the
  // writer thread do not wait for each other here. The threads given work
  // wake once the event has been dealt with.
  {
    const Tools::DeferredWakes wakes;
    using Type = SIPTransports::SIPTransportEvent::Type;
    SIPParser::SIPMessage *message = event->GetMessage();
    const auto type = static_cast<Type>(event->GetType());
    if (message == nullptr) {
      // nothing to report
    } else if (type == Type::UDPWriteError || type == Type::TCPWriteError || type == Type::TLSWriteError) {
      const SIPParser::TransactionId id(message->GetInternalHeader("TRN-ID"));
      PLAT_ASSERT(!id.AsString().empty(), "Written message without a transaction id");
      PostEvent(std::make_unique<SIPTransportWriteError>(*message, id, event->GetExtra()));
      // The transaction that sent it ends with the transport error.
      ProcessWriteError(*message, id);
    } else if (type == Type::UDPWritten || type == Type::TCPWritten || type == Type::TLSWritten) {
      std::unique_ptr<SIPTransportWrite> written;
      {
        // One hold of the message lock for the report and the echo mark.
        std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
        const SIPParser::TransactionId id(message->GetInternalHeader("TRN-ID"));
        PLAT_ASSERT(!id.AsString().empty(), "Written message without a transaction id");
        // A timer's resend is not reported: it was when first sent.
        if (message->GetInternalHeader(SIPTransactions::SIPTransaction::ResentHeader).empty())
          written = std::make_unique<SIPTransportWrite>(*message, id);
        // The event owns the written message: it becomes the echo itself.
        message->SetInternalHeader("RETRANSMISSION", "TRUE");
      }
      if (written) PostEvent(std::move(written));
      SIPParser::TransactionId ignored;
      ProcessMessage(*message, ignored, false, nullptr);
    } else if (type == Type::UDPReceived || type == Type::TCPReceived || type == Type::TLSReceived) {
      SIPMessageCheck check;
      {
        std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
        message->ParseAllHeaders();
        if (message->IsRequest()) message->SetViaReceivedFromSource();
        check = SIPMessageCheck::Received(*message);
      }
      if (check.action != SIPMessageCheck::Pass) {
        Refuse(*message, check);
      } else if (WillLog()) {
        std::ostringstream os;
        WriteMessageLines(os, "RECEIVE: ", *message, true);
        os << "SRC: " << message->GetInternalHeader("RCVADDR") << " PORT: " << message->GetInternalHeader("RCVPORT");
        Debug3->LogAs(__FILE__, __LINE__, message->GetCallIdText(), os.str());
      }
      if (check.action == SIPMessageCheck::Pass) {
        SIPParser::TransactionId ignored;
        ProcessMessage(*message, ignored, true, nullptr);
      }
    }
  }
  // Only the events posted above wake a worker: a received message alone
  // gives none of them work.
}

std::int32_t SIPStack::SelectorOfSource(const SIPParser::SIPMessage &message) {
  const std::string transport = message.GetInternalHeader("RCVTRAN");
  if (plat::EqualNoCase(transport, "udp")) return SelectUDP;
  if (plat::EqualNoCase(transport, "tcp")) return SelectTCP;
  if (plat::EqualNoCase(transport, "tls")) return SelectTLS;
  return SelectAny;
}

void SIPStack::Refuse(SIPParser::SIPMessage &message, const SIPMessageCheck &check) {
  SIPParser::SIPMessage response;
  const bool answer = check.action == SIPMessageCheck::Answer && message.CreateResponse(response, check.code);
  if (WillLog()) {
    std::ostringstream os;
    os << "REFUSED: " << check.reason << (answer ? ", answered " + std::to_string(check.code) : ", dropped") << "\n"
       << "SRC: " << message.GetInternalHeader("RCVADDR") << " PORT: " << message.GetInternalHeader("RCVPORT");
    Debug3->LogAs(__FILE__, __LINE__, message.GetInternalHeader("RCVADDR"), os.str());
  }
  if (!answer) return;
  // Answered outside any transaction: nothing stays behind for it.
  response.SetInterfaceAddress(message.GetInterfaceAddress());
  response.SetInterfacePort(message.GetInterfacePort());
  TransportWrite(response, SelectorOfSource(message));
}

void SIPStack::PostEvent(std::unique_ptr<SIPStackEvent> event) { eventQueue_.Push(std::move(event)); }

void SIPStack::OnMessageArrival(const SIPParser::SIPMessage &message, SIPTransactions::SIPTransaction &transaction) {
  const std::string name = transaction.GetUACoreName();
  std::unique_ptr<SIPMessageArrival> event;
  {
    std::lock_guard messageLock(SIPParser::SIPMessage::GetMessageLock());
    SIPParser::SIPMessage copy(message);
    copy.SetUACoreName(name);
    event = std::make_unique<SIPMessageArrival>(copy, transaction.GetIdentifier());
  }
  PostEvent(std::move(event));
}

void SIPStack::OnTimerExpire(const SIPTransactions::SIPTimerEvent &timer,
                             SIPTransactions::SIPTransaction &transaction) {
  PostEvent(std::make_unique<SIPTimerExpire>(transaction.GetIdentifier(), transaction.GetUACoreName(),
                                             timer.GetKind()));
}

void SIPStack::OnUnknownTransaction(const SIPParser::SIPMessage &message, std::int32_t direction) {
  PostEvent(std::make_unique<SIPUnknownTransaction>(message, direction));
}

std::unique_ptr<SIPStackEvent> SIPStack::DequeueStackEvent() {
  auto event = eventQueue_.Take();
  return event ? std::move(*event) : nullptr;
}

std::unique_ptr<SIPStackEvent> SIPStack::DequeueStackEvent(std::chrono::milliseconds limit) {
  auto event = eventQueue_.Take(std::chrono::steady_clock::now() + limit);
  return event ? std::move(*event) : nullptr;
}

std::size_t SIPStack::GetQueuedStackEventCount() { return eventQueue_.Size(); }

void SIPStack::Terminate(std::int32_t workerCount) {
  // What the transactions were handed before (the BYE or final answer of a
  // call just cleared, an un-REGISTER) reaches the transports, which send
  // what they hold before they close.
  if (!GetStage().WaitForQueuedWork(QueuedWorkLimit))
    PLAT_TRACE(2, "SIPStack\tTransaction work still queued when the transports close");
  {
    plat::Lock lock(stackMutex_);
    for (std::int32_t i = 0; i < workerCount; ++i) PostEvent(std::make_unique<SIPStackExit>());
  }
  // Closing waits for the transport threads, which take the stack mutex to
  // report: it must not be held here.
  transportManager_->Terminate();
}

}  // namespace SIP
