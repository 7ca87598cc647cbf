/*
 * Draws random identifiers from one mt19937_64 shared by the whole process. The generator lives in
 * a function-local static built on the first call, which C++ initializes exactly once even across
 * threads, and each call holds its mutex for the whole string, so concurrent callers never
 * interleave their draws.
 */
#include "common/random.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string_view>

namespace common {
namespace {

constexpr std::string_view kIdAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kLowerIdAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// One generator for the process, seeded once from the time in nanoseconds.
struct IdRandomSource {
  std::mutex mu;
  std::mt19937_64 gen{static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                            std::chrono::nanoseconds(1))};
};

IdRandomSource& IdSource() {
  static IdRandomSource source;
  return source;
}

}  // namespace

std::string GenerateRandomID(size_t length, bool lowercase_only) {
  std::string_view alphabet = lowercase_only ? kLowerIdAlphabet : kIdAlphabet;
  // Created on each call; its range covers the alphabet's indices, 0 to 61 for the mixed-case
  // alphabet or 0 to 35 for the lowercase one.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  IdRandomSource& source = IdSource();
  std::lock_guard<std::mutex> lock(source.mu);
  std::string id;
  id.reserve(length);
  for (size_t i = 0; i < length; ++i) id.push_back(alphabet[pick(source.gen)]);
  return id;
}

}  // namespace common
