#include "md5/MD5.h"

#include "platform/Trace.h"

namespace MD5 {

MD5Authorization::MD5Authorization(const std::string &a1Hex, const Nonce &nonce, const A2Hash &a2)
    : a2_(a2), nonce_(nonce) {
  bool ok = !a1Hex.empty();
  if (!ok) PLAT_TRACE(2, "MD5Authorization Error - Unable to construct A1 hash");
  if (!a2_.Compute()) {
    PLAT_TRACE(2, "MD5Authorization Error - Unable to construct A2 hash");
    ok = false;
  }
  if (!nonce_.Compute()) {
    PLAT_TRACE(2, "MD5Authorization Error - Unable to construct NONCE hash");
    ok = false;
  }
  // An answer built from a missing part would match any client that sends
  // the same missing part: such an authorization is not valid.
  if (ok)
    Set({a1Hex, nonce_.AsString(), a2_.AsString()});
  else
    Invalidate();
}

bool MD5Authorization::Compute() {
  if (IsValid()) return true;
  if (!a1_.Compute()) {
    PLAT_TRACE(2, "MD5Authorization Error - Unable to construct A1 hash");
    return false;
  }
  if (!a2_.Compute()) {
    PLAT_TRACE(2, "MD5Authorization Error - Unable to construct A2 hash");
    return false;
  }
  if (!nonce_.Compute()) {
    PLAT_TRACE(2, "MD5Authorization Error - Unable to construct NONCE hash");
    return false;
  }
  Set({a1_.AsString(), nonce_.AsString(), a2_.AsString()});
  return true;
}

}  // namespace MD5
