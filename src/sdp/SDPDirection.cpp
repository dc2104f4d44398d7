/*
 * Maps SDP direction attributes between enum values and their names, reads the direction that a
 * list of attribute lines states, and gives the direction an answer takes for an offered one.
 */
#include "sdp/SDPDirection.h"

#include "platform/Strings.h"
#include "sdp/SDPHeader.h"

namespace SDP {

namespace {

// Only these four are searched by DirectionOf, so Undefined never matches a name.
constexpr SDPDirection Directions[] = {SDPDirection::Inactive, SDPDirection::RecvOnly, SDPDirection::SendOnly,
                                       SDPDirection::SendRecv};

}  // namespace

const char *DirectionName(SDPDirection direction) {
  switch (direction) {
    case SDPDirection::Inactive: return "inactive";
    case SDPDirection::RecvOnly: return "recvonly";
    case SDPDirection::SendOnly: return "sendonly";
    case SDPDirection::SendRecv: return "sendrecv";
    default: return "";
  }
}

SDPDirection DirectionOf(const std::string &attribute) {
  const std::string name = plat::Trim(attribute);
  // Matching ignores case and surrounding blanks, so " SendOnly " gives SendOnly.
  for (SDPDirection d : Directions)
    if (plat::EqualNoCase(name, DirectionName(d))) return d;
  return SDPDirection::Undefined;
}

SDPDirection DirectionOf(const std::vector<std::unique_ptr<SDPHeader>> &lines) {
  SDPDirection direction = SDPDirection::Undefined;
  for (const auto &line : lines) {
    const SDPDirection named = DirectionOf(line->GetValue());
    // The last line that names a direction wins, and lines naming none leave the result unchanged,
    // so "sendonly" followed by "inactive" gives Inactive.
    if (named != SDPDirection::Undefined) direction = named;
  }
  return direction;
}

// Send and receive swap. Inactive, sendrecv and Undefined pass through unchanged.
SDPDirection AnswerDirection(SDPDirection offered) {
  switch (offered) {
    case SDPDirection::SendOnly: return SDPDirection::RecvOnly;
    case SDPDirection::RecvOnly: return SDPDirection::SendOnly;
    default: return offered;
  }
}

}  // namespace SDP
