#include "parser/CSeq.h"

#include "parser/MimeHeader.h"
#include "TextView.h"
#include "platform/Strings.h"

namespace SIPParser {

namespace {

std::vector<std::string> Words(const std::string& value) { return plat::Tokenise(plat::Trim(value), " \t"); }

// 0 for a word that is not a plain decimal number in 32 bits.
std::uint32_t SequenceOf(const std::string& word) {
  if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos) return 0;
  std::uint64_t n = std::stoull(word);
  return n > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(n);
}

}  // namespace

CSeq::CSeq(const MimeHeader& line) : CSeq(line.View()) {}

std::uint32_t CSeq::GetSequence() const {
  std::string_view words[2];
  if (detail::FirstTokens(detail::TrimView(m_value), " \t", words, 2) != 2) return 0;
  std::string_view word = words[0];
  if (word.empty() || word.size() > 10 || !detail::AllDigits(word)) return 0;
  std::uint64_t n = 0;
  for (char c : word) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(n);
}

std::string CSeq::GetMethod() const {
  std::string_view words[2];
  if (detail::FirstTokens(detail::TrimView(m_value), " \t", words, 2) != 2) return std::string();
  return plat::ToUpper(words[1]);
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
  if (words.size() == 2) m_value = std::to_string(static_cast<std::uint32_t>(SequenceOf(words[0]) + 1)) + " " + words[1];
}

}  // namespace SIPParser
