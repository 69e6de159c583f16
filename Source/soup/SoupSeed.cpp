// Soups made from seeds by SHA-256 (SoupSeed.h), with libcrypto's digest.

#include "soup/SoupSeed.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

namespace soup {

std::string fresh_seed() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string seed = "t_";
  for (int i = 0; i < 12; ++i) seed += letters[device() % 36];
  return seed;
}

std::string soup_name(const std::string& seed, std::uint64_t k) { return seed + std::to_string(k); }

namespace {

void digest_of(const unsigned char* data, std::size_t size, unsigned char out[32]) {
  unsigned int length = 0;
  if (EVP_Digest(data, size, out, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 failed");
  }
}

}  // namespace

std::vector<std::uint8_t> sha256(const std::string& text) {
  std::vector<std::uint8_t> out(32);
  digest_of(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

std::vector<step::PlaneCell> soup_cells(const std::string& name, int w, int h, double density) {
  const auto places = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const bool halves = density == 0.5;
  const std::size_t bytes = halves ? (places + 7) / 8 : places * 2;
  std::vector<unsigned char> stream((bytes + 31) / 32 * 32);
  digest_of(reinterpret_cast<const unsigned char*>(name.data()), name.size(), stream.data());
  for (std::size_t block = 32; block < stream.size(); block += 32) {
    digest_of(stream.data() + block - 32, 32, stream.data() + block);
  }
  const auto below = static_cast<unsigned>(std::lround(std::clamp(density, 0.0, 1.0) * 65536.0));
  std::vector<step::PlaneCell> cells;
  for (std::size_t i = 0; i < places; ++i) {
    bool live = false;
    if (halves) {
      live = ((stream[i / 8] >> (7U - i % 8)) & 1U) != 0;
    } else {
      live = (static_cast<unsigned>(stream[2 * i]) << 8U | stream[2 * i + 1]) < below;
    }
    if (live) {
      cells.push_back({static_cast<std::int64_t>(i % static_cast<std::size_t>(w)),
                       static_cast<std::int64_t>(i / static_cast<std::size_t>(w))});
    }
  }
  return cells;
}

}  // namespace soup
