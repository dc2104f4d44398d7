#include "transport/Scrambler.h"

#include "parser/Scramble.h"
#include "parser/SIPMessage.h"

#include <gtest/gtest.h>

using namespace SIPTransports;

namespace {

struct KeysReset {
  ~KeysReset() { ResetScrambleKeys(); }
};

TEST(Scrambler, DefaultKeysKeepStunAndRtpApart) {
  EXPECT_EQ(GetScrambleKey(), kDefaultScrambleKey);
  EXPECT_EQ(GetScrambleTailKey(), kDefaultScrambleTailKey);
  // The first byte of a packet is XORed with the key's high byte. A STUN
  // packet (top bits 00) scrambled must not look like RTP version 2 (10), and
  // a scrambled RTP packet must not still look like plain RTP.
  const std::uint8_t high = std::uint8_t(GetScrambleKey() >> 8);
  for (unsigned first : {0x00u, 0x01u, 0x3Fu}) EXPECT_NE((first ^ high) & 0xC0u, 0x80u) << first;
  for (unsigned first : {0x80u, 0x90u, 0xBFu}) EXPECT_NE((first ^ high) & 0xC0u, 0x80u) << first;
}

TEST(Scrambler, KeysAreSettingsSharedWithTheMessageEncoder) {
  KeysReset reset;
  // Keys that would confuse STUN and RTP are refused.
  EXPECT_FALSE(SetScrambleKeys(0x8123, 0x11));
  EXPECT_FALSE(SetScrambleKeys(0x2123, 0x11));
  EXPECT_EQ(GetScrambleKey(), kDefaultScrambleKey);

  ASSERT_TRUE(SetScrambleKeys(0x4C1D, 0x5E));
  EXPECT_EQ(GetScrambleKey(), 0x4C1D);
  EXPECT_EQ(GetScrambleTailKey(), 0x5E);

  // A message encodes itself with the keys now set, and the same routine with
  // the same keys gives its text back.
  SIPParser::SIPMessage m("OPTIONS sip:bob@192.0.2.1 SIP/2.0\r\nCall-ID: k1\r\nCSeq: 1 OPTIONS\r\n\r\n");
  std::vector<std::uint8_t> scrambled, plain;
  m.EncodeScrambled(scrambled);
  ASSERT_FALSE(scrambled.empty());
  EXPECT_EQ(scrambled[0], std::uint8_t('O' ^ 0x4C));
  SIPParser::ScrambleBytes(scrambled, plain, GetScrambleKey(), GetScrambleTailKey(), true);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), m.AsString());

  ResetScrambleKeys();
  EXPECT_EQ(GetScrambleKey(), kDefaultScrambleKey);
  EXPECT_EQ(GetScrambleTailKey(), kDefaultScrambleTailKey);
}

}  // namespace
