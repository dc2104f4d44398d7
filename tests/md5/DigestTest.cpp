/*
 * Tests the MD5 digest pieces: A1Hash from user name, realm and password, A2Hash from method and
 * URI, Nonce, and MD5Authorization, which combines an A1 string, a nonce and an A2Hash into a
 * response equal to DigestHex of the three. The tests check known answers, quote stripping and
 * method upper-casing, the failures of default-built objects with their exact trace lines, nonce
 * freshness and format, copying, and that neither a password nor its A1 hash appears in any trace
 * line.
 */
#include "md5/MD5.h"

#include "platform/Md5.h"
#include "platform/Trace.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace MD5;

namespace {

const std::string kA1 = "939e7578ed9e3c518a452acee763bce9";
const std::string kA2 = "39aff3a2bab6126f332b942af96d3366";
const std::string kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const std::string kResponse = "670fd8c2df070c60b045671b8b24ff02";

using TestSupport::TraceCapture;

// Expected values come through the platform MD5 directly, so the hash classes are checked against
// a separate path and not against themselves.
std::string Md5Hex(const std::string &s) { return plat::Md5::ToHex(plat::Md5::Encode(s)); }

TEST(Digest, Rfc2617KnownAnswers) {
  A1Hash a1("Mufasa", "testrealm@host.com", "Circle Of Life");
  A2Hash a2("GET", "/dir/index.html");
  EXPECT_EQ(a1.AsString(), kA1);
  EXPECT_EQ(a2.AsString(), kA2);
  EXPECT_EQ(DigestHex(a1.AsString(), kNonce, a2.AsString()), kResponse);
  EXPECT_EQ(a1.AsQuotedString(), "\"" + kA1 + "\"");
  // 34 is the 32 hex digits plus the two enclosing quotes.
  EXPECT_EQ(a1.AsQuotedString().size(), 34u);
}

TEST(Digest, QuotesAndCase) {
  // Enclosing quotes of a quoted user name and realm go; the password is
  // taken as given, quotes and all.
  EXPECT_EQ(A1Hash("\"Mufasa\"", "\"testrealm@host.com\"", "Circle Of Life").AsString(), kA1);
  EXPECT_EQ(A1Hash("Mufasa", "testrealm@host.com", "\"Circle Of Life\"").AsString(),
            Md5Hex("Mufasa:testrealm@host.com:\"Circle Of Life\""));
  EXPECT_EQ(A1Hash("Mu\"fasa", "testrealm@host.com", "pw").AsString(), Md5Hex("Mu\"fasa:testrealm@host.com:pw"));
  // Unlike a default-built hash, one built from parts hashes even an empty user name and password,
  // giving the hash of ":realm:".
  EXPECT_EQ(A1Hash("", "realm", "").AsString(), Md5Hex(":realm:"));  // built from parts: always computed

  A2Hash a2("get", "/dir/index.html");
  EXPECT_EQ(a2.GetMethod(), "GET");
  EXPECT_EQ(a2.AsString(), kA2);
  // The URI loses its enclosing quotes and the method is upper-cased, so this hashes exactly
  // "REGISTER:sip:example.com".
  EXPECT_EQ(A2Hash("register", "\"sip:example.com\"").AsString(), Md5Hex("REGISTER:sip:example.com"));
}

TEST(Digest, DefaultBuiltHashesFailWithTheirTraceLines) {
  TraceCapture trace;
  A1Hash a1;
  EXPECT_FALSE(a1.Compute());
  EXPECT_EQ(a1.AsString(), "");
  A2Hash a2;
  EXPECT_FALSE(a2.Compute());
  EXPECT_EQ(a2.AsQuotedString(), "\"\"");
  MD5Authorization auth;
  EXPECT_FALSE(auth.Compute());
  EXPECT_FALSE(auth.IsValid());
  EXPECT_EQ(auth.AsString(), "");
  // Even a default-built authorization holds a 16-byte nonce, which prints as 32 hex characters.
  EXPECT_EQ(auth.GetNonce().GetDigest().size(), 16u);
  MD5::Nonce copy = auth.GetNonce();
  EXPECT_EQ(copy.AsString().size(), 32u);
  // The order is checked exactly: each MD5Authorization line comes right after the A1Hash error
  // behind it.
  const std::vector<std::string> want = {
      "A1Hash Error - Empty UserName or Realm",  "A1Hash Error - Empty UserName or Realm",
      "A2Hash Error - Empty Method or URI",      "A2Hash Error - Empty Method or URI",
      "A1Hash Error - Empty UserName or Realm",  "MD5Authorization Error - Unable to construct A1 hash",
      "A1Hash Error - Empty UserName or Realm",  "MD5Authorization Error - Unable to construct A1 hash",
  };
  EXPECT_EQ(trace.lines, want);
}

TEST(Digest, NoncesAreFreshAndHex) {
  Nonce a, b;
  // Two nonces made in a row differ, so each one is generated on construction.
  EXPECT_NE(a.AsString(), b.AsString());
  EXPECT_EQ(a.AsString().size(), 32u);
  EXPECT_EQ(a.AsString().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a.AsQuotedString().size(), 34u);
}

TEST(Digest, AuthorizationGivesTheExpectedResponse) {
  Nonce nonce;
  A2Hash a2("REGISTER", "sip:example.com");
  MD5Authorization auth(kA1, nonce, a2);
  EXPECT_TRUE(auth.IsValid());
  EXPECT_EQ(auth.AsString(), DigestHex(kA1, nonce.AsString(), a2.AsString()));
  MD5::Nonce kept = auth.GetNonce();
  EXPECT_EQ(kept.AsString(), nonce.AsString());

  MD5Authorization copy;
  // Copy assignment carries over validity and the computed response.
  copy = auth;
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.AsString(), auth.AsString());
}

TEST(Digest, AuthorizationWithAMissingPartIsNotValid) {
  TraceCapture trace;
  Nonce nonce;
  MD5Authorization noA2(kA1, nonce, A2Hash());
  EXPECT_FALSE(noA2.IsValid());
  EXPECT_EQ(noA2.AsString(), "");
  MD5Authorization noA1("", nonce, A2Hash("INVITE", "sip:bob@example.com"));
  EXPECT_FALSE(noA1.IsValid());
  EXPECT_EQ(noA1.AsString(), "");
  // The trace is searched rather than compared whole, since the failing hashes add lines of their
  // own.
  ASSERT_GE(trace.lines.size(), 2u);
  EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "MD5Authorization Error - Unable to construct A2 hash"),
            trace.lines.end());
  EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "MD5Authorization Error - Unable to construct A1 hash"),
            trace.lines.end());
}

TEST(Digest, NoSecretEverReachesTheTrace) {
  TraceCapture trace;
  const std::string password = "s3cr3t-Pa55";
  A1Hash a1("alice", "example.com", password);
  A1Hash bad("", "", password);
  bad.Compute();
  Nonce nonce;
  MD5Authorization auth(a1.AsString(), nonce, A2Hash());
  auth.Compute();
  MD5Authorization empty;
  empty.Compute();
  // Every line is checked for both the raw password and the A1 hash derived from it, across
  // failing hashes and failing authorizations.
  for (const auto &line : trace.lines) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    EXPECT_EQ(line.find(a1.AsString()), std::string::npos) << line;
  }
}

}  // namespace
