#include "census/WideCount.h"

#include <algorithm>
#include <cmath>

WideCount::WideCount(std::uint64_t value) {
  if (value != 0) words_.push_back(value);
}

WideCount::WideCount(const std::uint64_t* words, std::size_t count) : words_(words, words + count) {
  trim();
}

WideCount WideCount::power_of_two(unsigned exponent) {
  WideCount result;
  result.words_.assign(exponent / 64 + 1, 0);
  result.words_.back() = std::uint64_t{1} << (exponent % 64);
  return result;
}

void WideCount::trim() {
  while (!words_.empty() && words_.back() == 0) words_.pop_back();
}

WideCount& WideCount::operator+=(const WideCount& other) {
  if (words_.size() < other.words_.size()) words_.resize(other.words_.size(), 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    const std::uint64_t add = i < other.words_.size() ? other.words_[i] : 0;
    const std::uint64_t sum = words_[i] + add;
    const std::uint64_t out = sum < add ? 1 : 0;
    words_[i] = sum + carry;
    carry = out + (words_[i] < sum ? 1 : 0);
    if (carry == 0 && i >= other.words_.size()) break;
  }
  if (carry != 0) words_.push_back(carry);
  return *this;
}

bool WideCount::operator==(const WideCount& other) const { return words_ == other.words_; }

bool WideCount::operator<(const WideCount& other) const {
  if (words_.size() != other.words_.size()) return words_.size() < other.words_.size();
  return std::lexicographical_compare(words_.rbegin(), words_.rend(), other.words_.rbegin(),
                                      other.words_.rend());
}

double WideCount::approximate() const {
  double value = 0;
  for (std::size_t i = words_.size(); i-- > 0;) {
    value = value * 18446744073709551616.0 + static_cast<double>(words_[i]);
  }
  return value;
}

std::string WideCount::text() const {
  if (words_.empty()) return "0";
  // Nineteen decimal digits at a time, from the low end.
  constexpr std::uint64_t CHUNK = 10000000000000000000ULL;
  std::vector<std::uint64_t> rest = words_;
  std::vector<std::uint64_t> chunks;
  while (!rest.empty()) {
    __extension__ unsigned __int128 remainder = 0;
    for (std::size_t i = rest.size(); i-- > 0;) {
      const auto part = (remainder << 64U) | rest[i];
      rest[i] = static_cast<std::uint64_t>(part / CHUNK);
      remainder = part % CHUNK;
    }
    chunks.push_back(static_cast<std::uint64_t>(remainder));
    while (!rest.empty() && rest.back() == 0) rest.pop_back();
  }
  std::string text = std::to_string(chunks.back());
  for (std::size_t i = chunks.size() - 1; i-- > 0;) {
    const std::string digits = std::to_string(chunks[i]);
    text += std::string(19 - digits.size(), '0') + digits;
  }
  return text;
}
