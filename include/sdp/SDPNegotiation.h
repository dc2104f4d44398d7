// Offer and answer (RFC 3264) for a call's audio: which stream of an offer
// this side takes, in which of the offered formats, with which telephone
// events, and where its media go; or the status that refuses the offer and
// why. Every offer a call receives is negotiated here, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "sdp/SDPDirection.h"
#include "sdp/SDPMediaFmt.h"
#include "sdp/SDPPacket.h"

namespace SDP {

// The status that refuses an offer this side cannot use (RFC 3261 21.4.26).
inline constexpr std::uint16_t NotAcceptableHere = 488;
inline constexpr const char *TelephoneEventName = "telephone-event";

// One format of the offer that this side takes.
struct SDPTakenFormat {
  // As the offer gives it: its payload type, encoding name and clock rate.
  SDPMediaFmt offered;
  // The indices of this side's formats that take it, in their order.
  std::vector<std::size_t> ours;
};

struct SDPNegotiation {
  // 0 when this side can take part in the offer; otherwise the status that
  // refuses it, and reason says why in a few words of this side's own.
  std::uint16_t refusal = NotAcceptableHere;
  std::string reason;
  bool IsUsable() const { return refusal == 0; }

  // The index of the stream taken among the offer's media sections.
  std::size_t stream = 0;
  // The formats both sides have, in the offer's order; telephone events are
  // not among them.
  std::vector<SDPTakenFormat> formats;
  // The offer's payload type for telephone events at the rate this side
  // serves, when the first format taken runs at that rate; else -1.
  int telephoneEvent = -1;
  // The far end's direction: the stream's own, else the session's.
  SDPDirection direction = SDPDirection::Undefined;
  // Whether this side sends (the far end receives, at an address media can
  // go to; 0.0.0.0 is the old form of holding a call) and whether the far
  // end sends to this side.
  bool send = false;
  bool receive = false;
  // Where this side's media go.
  plat::Address address;
  std::uint16_t port = 0;
};

// Negotiates one media section of the offer. ours holds the formats this
// side can take: a format of the offer is taken by each of ours of the same
// encoding name (letter case aside) and clock rate, of the same payload
// type too where the offer's is static; one without a name by each of ours
// of its payload type and clock rate. Telephone events run at
// eventClockRate.
SDPNegotiation NegotiateMedia(const SDPPacket &offer, std::size_t stream, const std::vector<SDPMediaFmt> &ours,
                              int eventClockRate);

// Negotiates the offer's audio: the first audio stream this side can take
// part in, else the refusal of the first audio stream (or of an offer with
// none).
SDPNegotiation Negotiate(const SDPPacket &offer, const std::vector<SDPMediaFmt> &ours, int eventClockRate);

// The same for an offer's text, which is read into offer first; text that
// cannot be read is refused as "not a session description".
SDPNegotiation Negotiate(const std::string &text, const std::vector<SDPMediaFmt> &ours, int eventClockRate,
                         SDPPacket &offer);

}  // namespace SDP
