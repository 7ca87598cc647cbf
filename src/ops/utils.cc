/*
 * Thin wrappers over the model and common libraries, plus a temporary-file helper that reserves a
 * unique name through mkostemp, closes the descriptor at once and returns only the path.
 */
#include "ops/utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/version.h"

namespace ops {

std::string ReleaseNameFromVersion(std::string_view version) {
  return model::ReleaseNameFromVersion(version);
}

common::Result<std::string> CreateTempFile(const std::string& dir, const std::string& prefix) {
  // A prefix holding a separator would place the file outside `dir`, so it is refused before
  // anything is created.
  if (common::Contains(prefix, "/")) {
    return common::Error(fmt::format("invalid temporary file prefix {}: it holds a path separator",
                                     common::Quote(prefix)));
  }
  std::string base = dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = common::JoinPath(base, prefix + "XXXXXX");
  // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
  // than the string's own data.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkstemp creates the file exclusively with mode 0600.
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  // On failure the error names the pattern that was tried, with its XXXXXX still in it.
  if (fd < 0) return common::PathError("open", pattern, errno);
  ::close(fd);
  // The descriptor is closed before returning, so the caller reopens the file by path; the file
  // stays on disk until DeleteFile removes it.
  return std::string(buf.data());
}

common::Status DeleteFile(const std::string& path) { return common::RemoveFile(path); }

}  // namespace ops
