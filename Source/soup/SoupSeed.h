#ifndef TESSARWICK_SOUPSEED_H
#define TESSARWICK_SOUPSEED_H

// Soups made from seeds, as the field makes them, so that a soup is named by
// a string and made again anywhere: soup k of a run seeded S is the string S
// followed by k in decimal, and its cells come from that string's SHA-256
// digest. At density 0.5 each bit is a cell: the digest's 32 bytes, each from
// its highest bit, fill the soup's places row by row (a 16 x 16 soup is one
// digest, two bytes a row); a larger soup takes further blocks, each the
// SHA-256 digest of the block before. At any other density D each place takes
// 16 bits of the same stream (high byte first) and is live when they are
// below D x 65536.

#include <cstdint>
#include <string>
#include <vector>

#include "step/Plane.h"

namespace soup {

// A seed for a search not given one: "t_" and twelve letters and digits
// from the system's randomness.
std::string fresh_seed();
// The name of soup k of a run seeded `seed`.
std::string soup_name(const std::string& seed, std::uint64_t k);
// The SHA-256 digest of `text` (libcrypto's).
std::vector<std::uint8_t> sha256(const std::string& text);
// The live cells of the soup named `name`: w x h places from (0, 0).
std::vector<step::PlaneCell> soup_cells(const std::string& name, int w, int h, double density);

}  // namespace soup

#endif  // TESSARWICK_SOUPSEED_H
