/*
 * Reads and edits a CSeq value made of a number and a method, as in "314 INVITE". Getters require
 * exactly two blank-separated words and return 0 or an empty string otherwise. Setters first turn
 * an empty value into "0 Unknown" and rewrite the value only when it splits into two words,
 * leaving any other value as it was.
 */
#include "parser/CSeq.h"

#include <algorithm>
#include <optional>

#include "parser/MimeHeader.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

std::vector<std::string> Words(const std::string& value) { return plat::Tokenise(plat::Trim(value), " \t"); }

// A sequence number: decimal digits, leading zeros allowed, at most
// 2^32-1; nothing for any other word (a larger number is never cut).
std::optional<std::uint32_t> SequenceNumber(std::string_view word) {
  if (!detail::AllDigits(word)) return std::nullopt;
  // Leading zeros go but one digit always stays: "0007" becomes "7" and "000" becomes "0", so an
  // 11-digit "00000000001" still passes the length check.
  word.remove_prefix(std::min(word.find_first_not_of('0'), word.size() - 1));
  // Any number of more than 10 digits exceeds 2^32-1, and this check also keeps the 64-bit
  // accumulation below from overflowing.
  if (word.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : word) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// The number and the method, when the value is exactly two words.
bool TwoWords(std::string_view value, std::string_view (&words)[2]) {
  return detail::FirstTokens(detail::TrimView(value), " \t", words, 2) == 2;
}

}  // namespace

CSeq::CSeq(const MimeHeader& line) : CSeq(line.View()) {}

std::uint32_t CSeq::GetSequence() const {
  std::string_view words[2];
  if (!TwoWords(m_value, words)) return 0;
  return SequenceNumber(words[0]).value_or(0);
}

bool CSeq::IsReadable() const {
  std::string_view words[2];
  if (!TwoWords(m_value, words) || !SequenceNumber(words[0])) return false;
  for (char c : words[1])
    if (!detail::IsTokenByte(c)) return false;
  return true;
}

std::string CSeq::GetMethod() const {
  std::string_view words[2];
  if (!TwoWords(m_value, words)) return std::string();
  return std::string(words[1]);
}

void CSeq::SetSequence(std::uint32_t sequence) {
  if (m_value.empty()) m_value = "0 Unknown";
  auto words = Words(m_value);
  if (words.size() == 2) m_value = std::to_string(sequence) + " " + words[1];
}

void CSeq::SetMethod(std::string_view method) {
  if (m_value.empty()) m_value = "0 Unknown";
  auto words = Words(m_value);
  if (words.size() == 2) m_value = words[0] + " " + std::string(method);
}

void CSeq::Increment() {
  if (m_value.empty()) m_value = "0 Unknown";
  auto words = Words(m_value);
  if (words.size() == 2)
    m_value = std::to_string(static_cast<std::uint32_t>(SequenceNumber(words[0]).value_or(0) + 1)) + " " + words[1];
}

}  // namespace SIPParser
