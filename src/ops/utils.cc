#include "ops/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/version.h"

namespace ops {
namespace {

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kLowerAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// One generator for the process, seeded once from the time in nanoseconds.
struct RandomSource {
  std::mutex mu;
  std::mt19937_64 gen{static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch() /
                                            std::chrono::nanoseconds(1))};
};

RandomSource& Source() {
  static RandomSource source;
  return source;
}

}  // namespace

std::string GenerateRandomID(size_t length, bool lowercase_only) {
  std::string_view alphabet = lowercase_only ? kLowerAlphabet : kAlphabet;
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  RandomSource& source = Source();
  std::lock_guard<std::mutex> lock(source.mu);
  std::string id;
  id.reserve(length);
  for (size_t i = 0; i < length; ++i) id.push_back(alphabet[pick(source.gen)]);
  return id;
}

std::string ReleaseNameFromVersion(std::string_view version) {
  return model::ReleaseNameFromVersion(version);
}

common::Result<std::string> CreateTempFile(const std::string& dir, const std::string& prefix) {
  if (common::Contains(prefix, "/")) {
    return common::Error(fmt::format("invalid temporary file prefix {}: it holds a path separator",
                                     common::Quote(prefix)));
  }
  std::string base = dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = common::JoinPath(base, prefix + "XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkstemp creates the file exclusively with mode 0600.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return common::PathError("open", pattern, errno);
  ::close(fd);
  return std::string(buf.data());
}

common::Status DeleteFile(const std::string& path) { return common::RemoveFile(path); }

}  // namespace ops
