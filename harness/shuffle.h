// --shuffle's order: the same seed gives the same order on every machine and
// with every standard library, so nothing here uses std::shuffle or the
// std distributions, whose outputs the standard leaves to each library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace harness::detail {

// SplitMix64: a tiny generator whose every step is fixed 64-bit arithmetic.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  // Uniform in [0, bound), bound > 0; rejection sampling keeps it unbiased.
  std::uint64_t below(std::uint64_t bound);

 private:
  std::uint64_t state_;
};

// A permutation of 0..count-1 (Fisher-Yates), taking its numbers from
// `random`; successive calls continue the same stream.
std::vector<std::size_t> shuffled_order(std::size_t count, SplitMix64& random);

}  // namespace harness::detail
