// Internal headers, responses built from requests, and the scrambled
// encoding of a message.
#include <algorithm>

#include "MessageContent.h"
#include "parser/Identifiers.h"
#include "parser/ProtocolDefaults.h"
#include "parser/SIPMessage.h"
#include "parser/SIPText.h"
#include "parser/Scramble.h"
#include "platform/Strings.h"
#include "platform/Trace.h"

namespace SIPParser {

namespace {

// The n-th internal header whose name matches, or nullptr.
template <class Headers>
auto FindInternal(Headers &headers, const std::string &name, std::size_t n, bool exact) -> decltype(&headers[0]) {
  // Counts matches down from n, so n is zero-based: with n = 1, the first match turns n into 0 and
  // is passed over, and the second match is returned.
  for (auto &h : headers) {
    bool match = exact ? h.GetName() == name : plat::EqualNoCase(h.GetName(), name);
    if (match && n-- == 0) return &h;
  }
  return nullptr;
}

SIPHeader MakeInternal(const std::string &name, const std::string &value) {
  SIPHeader h(name, std::string_view());
  h.SetValue(value);
  return h;
}

}  // namespace

const std::vector<SIPHeader> &SIPMessage::InternalHeaders() const {
  // One empty vector, created on first use and never deleted, stands in when internal_ is null, so
  // every reader can return a reference whether or not the message holds its own internal headers.
  static const auto *none = new std::vector<SIPHeader>;
  return internal_ ? *internal_ : *none;
}

// Matches names case-insensitively and copies the n-th match into out; out is left untouched when
// false is returned.
bool SIPMessage::GetInternalHeaderAt(const std::string &name, SIPHeader &out, std::size_t n) const {
  KVX_MESSAGE_LOCK;
  const SIPHeader *h = FindInternal(InternalHeaders(), name, n, false);
  if (h == nullptr) return false;
  out = *h;
  return true;
}

bool SIPMessage::GetInternalHeaderExact(const std::string &name, SIPHeader &out, std::size_t n) const {
  KVX_MESSAGE_LOCK;
  const SIPHeader *h = FindInternal(InternalHeaders(), name, n, true);
  if (h == nullptr) return false;
  out = *h;
  return true;
}

// A missing header and one with an empty value both give an empty string here.
std::string SIPMessage::GetInternalHeader(const std::string &name, std::size_t n) const {
  KVX_MESSAGE_LOCK;
  const SIPHeader *h = FindInternal(InternalHeaders(), name, n, false);
  return h ? h->GetValue() : std::string();
}

// Only the first match is tested, and a header that is present with an empty value reports false.
bool SIPMessage::HasInternalHeader(const std::string &name) const {
  KVX_MESSAGE_LOCK;
  return !GetInternalHeader(name).empty();
}

// Unlike the getters, removal needs an exact-case name.
bool SIPMessage::RemoveInternalHeader(const std::string &name, SIPHeader &out, std::size_t n) {
  KVX_MESSAGE_LOCK;
  // The lookup on the read-only view comes first, so OwnInternalHeaders is reached only when there
  // is something to remove.
  if (FindInternal(InternalHeaders(), name, n, true) == nullptr) return false;
  auto &headers = OwnInternalHeaders();
  // The match is found again in the vector that OwnInternalHeaders returns, because that is the
  // vector the erase works on.
  SIPHeader *h = FindInternal(headers, name, n, true);
  out = *h;
  headers.erase(headers.begin() + (h - headers.data()));
  return true;
}

void SIPMessage::AppendInternalHeader(const SIPHeader &header) {
  KVX_MESSAGE_LOCK;
  OwnInternalHeaders().push_back(header);
}

void SIPMessage::AddInternalHeader(const std::string &name, const std::string &value) {
  KVX_MESSAGE_LOCK;
  AppendInternalHeader(SIPHeader(name, value));
}

// On a case-insensitive hit, the stored name is overwritten too, so its case may change. On a
// miss, a header with the given name is appended whatever n was: asking for n = 2 when only one
// match exists adds a new header.
void SIPMessage::ReplaceInternalHeader(const std::string &name, const SIPHeader &header, std::size_t n) {
  KVX_MESSAGE_LOCK;
  auto &headers = OwnInternalHeaders();
  if (SIPHeader *h = FindInternal(headers, name, n, false)) {
    h->SetName(header.GetName());
    h->SetValue(header.GetValue());
  } else {
    headers.push_back(MakeInternal(name, header.GetValue()));
  }
}

void SIPMessage::SetInternalHeader(const std::string &name, const std::string &value, std::size_t n) {
  KVX_MESSAGE_LOCK;
  ReplaceInternalHeader(name, MakeInternal(name, value), n);
}

// The check keeps storage from being created only to be emptied.
void SIPMessage::ClearInternalHeaders() {
  KVX_MESSAGE_LOCK;
  if (internal_) OwnInternalHeaders().clear();
}

std::vector<SIPHeader> SIPMessage::GetInternalHeaders() const {
  KVX_MESSAGE_LOCK;
  return InternalHeaders();
}

// With no port in target, DefaultPort is stored, and with no transport parameter "udp" is stored.
// Each of the three values replaces the first existing entry of its name.
bool SIPMessage::SetSendAddress(const SIPURI &target) {
  KVX_MESSAGE_LOCK;
  std::string transport;
  target.GetParameter("transport", transport);
  SetInternalHeader("SENDADDR", target.GetHost());
  SetInternalHeader("SENDPORT", target.GetPort().empty() ? std::to_string(DefaultPort) : target.GetPort());
  SetInternalHeader("SENDPROTO", transport.empty() ? std::string("udp") : transport);
  return true;
}

// Takes no lock of its own, because every caller already holds it. An empty value leaves any
// stored one in place.
void SIPMessage::SetInternalIfNotEmpty(const std::string &name, const std::string &value) {
  if (value.empty()) return;
  SetInternalHeader(name, value);
}

void SIPMessage::SetInterfaceAddress(const std::string &address) {
  KVX_MESSAGE_LOCK;
  SetInternalIfNotEmpty("IFACE-ADDR", address);
}

void SIPMessage::SetInterfacePort(std::uint16_t port) {
  KVX_MESSAGE_LOCK;
  // A port of 0 is ignored, so a port set earlier stays.
  if (port != 0) SetInternalIfNotEmpty("IFACE-PORT", std::to_string(port));
}

void SIPMessage::SetUACoreName(const std::string &name) {
  KVX_MESSAGE_LOCK;
  SetInternalIfNotEmpty("UA-CORE-NAME", name);
}

std::string SIPMessage::GetInterfaceAddress() const { return GetInternalHeader("IFACE-ADDR"); }

std::uint16_t SIPMessage::GetInterfacePort() const {
  std::string port = GetInternalHeader("IFACE-PORT");
  // An absent IFACE-PORT reads back as DefaultPort, not 0.
  return port.empty() ? DefaultPort : static_cast<std::uint16_t>(plat::AsUnsigned(port));
}

std::string SIPMessage::GetUACoreName() const { return GetInternalHeader("UA-CORE-NAME"); }

// Turning the mark off removes the first header whose stored name equals a matching XORHASH entry
// valued exactly "TRUE". Turning it on adds one only if HasXORHash is false. The result is always
// true.
bool SIPMessage::SetXORHash(bool on) {
  KVX_MESSAGE_LOCK;
  bool marked = HasXORHash();
  if (on && !marked) {
    SetInternalHeader("XORHASH", "TRUE");
  } else if (!on && marked) {
    SIPHeader removed;
    for (std::size_t n = 0;; ++n) {
      SIPHeader h;
      if (!GetInternalHeaderAt("XORHASH", h, n)) break;
      if (h.GetValue() == "TRUE") {
        RemoveInternalHeader(h.GetName(), removed, 0);
        break;
      }
    }
  }
  return true;
}

bool SIPMessage::HasXORHash() const { return GetInternalHeader("XORHASH") == "TRUE"; }

// Any false return leaves the response partly filled, for example with its start line and To
// already set. If To was read, it may also leave this request's To with a newly added tag.
bool SIPMessage::CreateResponse(SIPMessage &response, std::uint16_t code, const std::string &reason) {
  KVX_MESSAGE_LOCK;
  PLAT_ASSERT(IsRequest(), "Attempting to create a response to a response!!!");

  StatusLine status(code);
  if (!reason.empty()) status.SetReasonPhrase(reason);
  response.MakeUnique();
  response.SetStartLine(StartLine(status));

  To to;
  if (!GetTo(to)) return false;
  // A To that could not be read is sent back as it came, without a tag.
  if (code != 100 && to.IsReadable() && GetToTag().empty()) {
    to.SetParameter("tag", GenerateCompactGUID());
    // This request keeps the tag, so every later response built from it
    // carries the same one; copies of the request made before stay as they
    // were, and the response shares nothing with the request.
    SetTo(to);
  }
  response.SetTo(to);

  From from;
  if (!GetFrom(from)) return false;
  response.SetFrom(from);
  CSeq cseq;
  if (!GetCSeq(cseq)) return false;
  response.SetCSeq(cseq);
  CallId callId;
  if (!GetCallId(callId)) return false;
  response.SetCallId(callId);
  if (GetViaSize() == 0) return false;
  response.SetViaList(GetViaList());
  RecordRouteList recordRoutes;
  if (GetRecordRouteList(recordRoutes) && !recordRoutes.IsEmpty()) response.SetRecordRouteList(recordRoutes);
  // No body is copied from the request, so the length is set to 0.
  response.SetContentLength(0);
  response.SetXORHash(HasXORHash());
  response.ParseAllHeaders();
  return true;
}

TransactionId SIPMessage::GetTransactionId() const {
  KVX_MESSAGE_LOCK;
  return TransactionId(*this);
}

std::size_t SIPMessage::EncodeScrambled(std::vector<std::uint8_t> &out) const {
  // Uses the keys the message supplies for itself.
  return EncodeScrambled(out, GetMessageScrambleKey(), GetMessageScrambleTailKey());
}

std::size_t SIPMessage::EncodeScrambled(std::vector<std::uint8_t> &out, std::uint16_t key,
                                        std::uint8_t tailKey) const {
  // The full text form of the message is what gets scrambled.
  std::string text = AsString();
  return ScrambleBytes(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), out, key, tailKey, true);
}

}  // namespace SIPParser
