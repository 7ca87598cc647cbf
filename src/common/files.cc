/*
 * File and path helpers over POSIX calls, reporting failures in PathError's text form. Reads loop
 * on read() until end of file, retrying on EINTR. ReadFileLimited checks the type of the opened
 * descriptor before reading and stops once a byte limit would be passed. WriteFileAtomic writes a
 * uniquely named sibling file, sets its mode, syncs, closes and renames it, and removes the
 * temporary on any failure. DirName, BaseName and JoinPath only split and join strings on '/'.
 */
#include "common/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "fmt/format.h"

namespace common {

Error PathError(const std::string& op, const std::string& path, int err) {
  // Only ENOENT maps to kNotFound; every other errno gives kGeneric.
  ErrorKind kind = err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric;
  std::string text = std::strerror(err);
  // The first letter of the system's text is lowercased, giving forms such as "open /x: no such
  // file or directory".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(fmt::format("{} {}: {}", op, path, text), kind);
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  // An fstat failure is ignored here; any real problem then surfaces from read().
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return PathError("read", path, EISDIR);
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<std::string> ReadFileLimited(const std::string& path, size_t max_bytes, bool allow_streams) {
  // O_NONBLOCK lets opening a FIFO with no writer return at once instead of blocking. O_NOCTTY
  // keeps a terminal from becoming the controlling terminal.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return PathError("stat", path, err);
  }
  // fstat on the descriptor checks the file actually opened, not whatever the path names
  // afterwards.
  const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !(stream && allow_streams))) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return PathError("read", path, EISDIR);
    return Error(fmt::format("read {}: not a regular file", path));
  }
  // A pipe is read to its end; one whose writer is gone (or never came) reads as empty.
  if (stream) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return PathError("read", path, err);
    }
    if (n == 0) break;
    // The limit is checked before appending, so data never exceeds max_bytes; a file of exactly
    // max_bytes is accepted.
    if (data.size() + static_cast<size_t>(n) > max_bytes) {
      ::close(fd);
      return Error(fmt::format("read {}: the file is larger than {} bytes", path, max_bytes));
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

namespace {

// write() may accept fewer bytes than asked, so this loops from the offset until everything is
// written.
Status WriteAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return Ok();
}

std::string RandomSuffix() {
  // Each thread has its own generator, seeded once; every suffix is 16 hex digits.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

Status WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  // The temporary sits in the target's directory because rename() works only within one file
  // system. The leading dot hides it from plain listings.
  std::string tmp = JoinPath(DirName(path), "." + BaseName(path) + ".tmp-" + RandomSuffix());
  // O_EXCL fails instead of reusing a file that already has this name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", tmp, errno);
  Status st = WriteAll(fd, data, tmp);
  // The mode given to open() is reduced by the umask, so fchmod sets it exactly.
  if (st.ok() && ::fchmod(fd, mode) != 0) st = PathError("chmod", tmp, errno);
  if (st.ok() && ::fsync(fd) != 0) st = PathError("sync", tmp, errno);
  // close() runs even after an earlier failure, but its error is kept only when nothing failed
  // before.
  if (::close(fd) != 0 && st.ok()) st = PathError("close", tmp, errno);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = PathError("rename", path, errno);
  // On any failure, the temporary is removed; that includes a failed rename.
  if (!st.ok()) ::unlink(tmp.c_str());
  return st;
}

Status AppendFile(const std::string& path, const std::string& data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  Status st = WriteAll(fd, data, path);
  if (::close(fd) != 0 && st.ok()) st = PathError("close", path, errno);
  return st;
}

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Ok();
  if (IsDirectory(path)) return Ok();
  std::string parent = DirName(path);
  // Recursion stops at ".", at "/" or when DirName no longer shortens the path. For "a/b/c", it
  // creates "a", then "a/b", then "a/b/c".
  if (parent != path && parent != "." && parent != "/") {
    Status st = MakeDirs(parent, mode);
    if (!st.ok()) return st;
  }
  // EEXIST is tolerated, covering another creator winning the race. The IsDirectory check then
  // catches an existing non-directory and reports ENOTDIR.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return PathError("mkdir", path, errno);
  if (!IsDirectory(path)) return PathError("mkdir", path, ENOTDIR);
  return Ok();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PathError("remove", path, errno);
  return Ok();
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error(fmt::format("remove {}: {}", path, ec.message()));
  return Ok();
}

// Examples: "/x" gives "/", "a/b" gives "a", and "a/b/" gives "a/b".
std::string DirName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  // No slash is doubled after a trailing one in a; a leading slash in b is kept as it is.
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

Result<std::string> HomeDir() {
  // An empty HOME is treated as unset.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return std::string(home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // If 16 KiB is too small for the entry, getpwuid_r fails and the code falls through to the
  // error.
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return Error("$HOME is not defined");
}

Result<std::string> MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      JoinPath(base != nullptr && *base != '\0' ? base : "/tmp", prefix + "XXXXXX");
  // mkdtemp rewrites the trailing six X's in its argument, so it needs a mutable, NUL-terminated
  // copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return PathError("mkdtemp", pattern, errno);
  return std::string(buf.data());
}

}  // namespace common
