/*
 * Builds SDP offer text from the held session id, version, media address, audio and video ports
 * and formats, and fails when a required value is unset.
 */
#include "profiles/ProfileMedia.h"

#include "sdp/SDPOffer.h"

namespace Profiles {

bool ProfileMedia::CreateSDPOffer(std::string &text) const {
  // A zero id, version or audio port, or an invalid address, returns false and leaves text
  // unchanged.
  if (sessionId_ == 0 || version_ == 0 || !mediaAddress_.IsValid() || audioPort_ == 0) return false;
  // The addresses held here are IPv4 only.
  SDP::SDPOffer offer(sessionId_, version_, mediaAddress_.AsString(), audioPort_, videoPort_, false);
  for (const SDP::SDPMediaFmt &format : formats_) offer.AddFormat(format);
  text = offer.AsString();
  return true;
}

}  // namespace Profiles
