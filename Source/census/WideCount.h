#ifndef TESSARWICK_WIDECOUNT_H
#define TESSARWICK_WIDECOUNT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A count of any size: an unsigned whole number in 64-bit words, least
// significant first, as a census by rows gives them (a 12 x 12 board has
// 2^144 contents).
class WideCount {
 public:
  WideCount() = default;
  explicit WideCount(std::uint64_t value);
  // The number held in `count` words at `words`.
  WideCount(const std::uint64_t* words, std::size_t count);
  static WideCount power_of_two(unsigned exponent);

  WideCount& operator+=(const WideCount& other);
  bool operator==(const WideCount& other) const;
  bool operator!=(const WideCount& other) const { return !(*this == other); }
  bool operator<(const WideCount& other) const;

  // Whether it fits 64 bits, and its value there (the low word otherwise).
  bool fits_word() const { return words_.size() <= 1; }
  std::uint64_t low_word() const { return words_.empty() ? 0 : words_[0]; }
  // Its value as a double, for shares.
  double approximate() const;
  // In decimal.
  std::string text() const;

 private:
  void trim();
  std::vector<std::uint64_t> words_;  // no leading zero words
};

#endif  // TESSARWICK_WIDECOUNT_H
