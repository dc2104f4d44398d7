// The direction of a media stream (RFC 3264 5.1, 6.1), as the attributes
// "sendrecv", "sendonly", "recvonly" and "inactive" give it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace SDP {

class SDPHeader;

enum class SDPDirection { Undefined, Inactive, RecvOnly, SendOnly, SendRecv };

// The attribute naming the direction; empty for Undefined.
const char *DirectionName(SDPDirection direction);
// The direction an attribute value names (letter case aside), else Undefined.
SDPDirection DirectionOf(const std::string &attribute);
// The direction the lines name, the last of them, else Undefined.
SDPDirection DirectionOf(const std::vector<std::unique_ptr<SDPHeader>> &lines);
// The direction an answer gives a stream offered with the direction: each
// side's sending mirrored (sendonly is answered recvonly, recvonly
// sendonly, inactive and sendrecv as they are); an offer without one gets
// an answer without one.
SDPDirection AnswerDirection(SDPDirection offered);

}  // namespace SDP
