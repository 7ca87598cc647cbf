// Files with explicit permissions. Writes are atomic (temporary file, then rename), so a reader
// never sees half a file and a failure leaves the old content in place.
#pragma once

#include <string>
#include <sys/types.h>

#include "common/error.h"

namespace common {

// Reads the whole file. A missing file gives an error of kind kNotFound.
Result<std::string> ReadFile(const std::string& path);

// Reads a file named by outside input (a configuration naming a token, a certificate, a
// kubeconfig): at most `max_bytes`, never blocking on a FIFO without a writer. Regular files
// are read; pipes and FIFOs only when `allow_streams` (a kubeconfig given as `<(...)`); devices
// and directories are refused, so /dev/zero cannot take the memory and a FIFO cannot hang.
Result<std::string> ReadFileLimited(const std::string& path, size_t max_bytes, bool allow_streams);

// Writes `data` to `path` through a temporary file in the same directory, created with `mode`
// (the final file has exactly `mode`, whatever the umask), synced, then renamed over the path.
Status WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);

// Appends `data` to `path`, creating the file with `mode` when missing.
Status AppendFile(const std::string& path, const std::string& data, mode_t mode);

// Creates `path` and any missing parents with `mode`. An existing directory is fine.
Status MakeDirs(const std::string& path, mode_t mode);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
Status RemoveFile(const std::string& path);
// Removes a directory tree; a missing path is not an error.
Status RemoveAll(const std::string& path);

// The directory part of a path ("." when there is none) and the last element.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);
std::string JoinPath(const std::string& a, const std::string& b);

// The user's home directory: $HOME, else the password database.
Result<std::string> HomeDir();

// Creates a fresh directory (mode 0700) under $TMPDIR (or /tmp) whose name starts with prefix.
Result<std::string> MakeTempDir(const std::string& prefix);

// The operating system's text for errno, as Go prints path errors: "open /x: no such file...".
Error PathError(const std::string& op, const std::string& path, int err);

}  // namespace common
