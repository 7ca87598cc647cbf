/*
 * Moves a file read from a node into the output archive as one or more entries. DownloadInPieces
 * closes the stream on every way out and picks a path. When the stream announces a positive size,
 * StreamKnownSize writes each piece's header first and copies its bytes through a 1 MiB buffer.
 * Otherwise each piece is first filled into a pool buffer, because its header needs the piece's
 * size. Both paths name entries through PieceName. DownloadTarGz opens the node's file and adds a
 * warning when the download was empty.
 */
#include <chrono>

#include "bundle/collector.h"
#include "common/files.h"
#include "fmt/format.h"

namespace bundle {

// Reuses a returned buffer when one is free; otherwise a new one of size_ bytes is allocated after
// the lock is released.
std::unique_ptr<char[]> BufferPool::Get() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!free_.empty()) {
      auto b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  // Not zeroed: the pages are taken as the piece fills them.
  return std::unique_ptr<char[]>(new char[size_]);
}

void BufferPool::Put(std::unique_ptr<char[]> buffer) {
  std::lock_guard<std::mutex> lock(mu_);
  free_.push_back(std::move(buffer));
}

namespace {

// Fills the buffer from the stream: the bytes copied, whether the stream ended, and a read
// error.
struct Fill {
  size_t bytes = 0;
  bool ended = false;
  std::optional<common::Error> error;
};

// Short reads do not end the loop; only a read of 0 marks the end. On a read error the bytes
// already copied stay counted in f.bytes, so the caller can still write them.
Fill FillBuffer(ReadStream& stream, char* buf, size_t size) {
  Fill f;
  while (f.bytes < size) {
    auto n = stream.Read(buf + f.bytes, size - f.bytes);
    if (!n.ok()) {
      f.error = n.error();
      return f;
    }
    if (*n == 0) {
      f.ended = true;
      return f;
    }
    f.bytes += *n;
  }
  return f;
}

// An entry's header or a run of its bytes; a failure is logged with the entry's name.
common::Status WriteHeaderLogged(ArchiveWriter& archive, const std::string& name, size_t size,
                                 const std::string& name_label, const LogSink& log) {
  // Every entry gets mode 0640 and the time of writing, not the node file's own mode or time.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  auto st = archive.WriteHeader(name, 0640, static_cast<int64_t>(size), now);
  if (!st.ok() && log) {
    log(LogLevel::kError, fmt::format("Error writing file header.{}  {} :{}", st.error().message(),
                                      name_label, name));
  }
  return st;
}

common::Status WriteDataLogged(ArchiveWriter& archive, const std::string& name, const char* data,
                               size_t size, const std::string& name_label, const LogSink& log) {
  auto st = archive.WriteData(data, size);
  if (!st.ok() && log) {
    log(LogLevel::kError,
        fmt::format("Error writing file data.{}  {} :{}", st.error().message(), name_label, name));
  }
  return st;
}

common::Status WritePiece(ArchiveWriter& archive, const std::string& name, const char* data,
                          size_t size, const std::string& name_label, const LogSink& log) {
  if (auto st = WriteHeaderLogged(archive, name, size, name_label, log); !st.ok()) return st;
  return WriteDataLogged(archive, name, data, size, name_label, log);
}

// With base "n1" and ext ".tar.gz": whole gives "n1.tar.gz"; piece 3 gives
// "n1.tar.gz.FRAG-0000003" padded or "n1.tar.gz.FRAG-3" unpadded.
std::string PieceName(const std::string& base, const std::string& ext, int n, bool whole,
                      bool padded) {
  if (whole) return base + ext;
  return padded ? fmt::format("{}{}.FRAG-{:07d}", base, ext, n)
                : fmt::format("{}{}.FRAG-{}", base, ext, n);
}

void LogEntryName(const std::string& ext, const std::string& output_dir, const std::string& name,
                  const LogSink& log) {
  if (!log) return;
  log(LogLevel::kInfo, (ext == ".zip" ? "Extracting zip file: " : "Extracting tar file: ") +
                           common::JoinPath(output_dir, name));
}

// A stream whose size is announced: each piece's header is written first and its bytes follow
// straight from the stream through a small buffer, so no piece is held in memory. The entries
// are those of the buffered path: same names, sizes and bytes.
common::Status StreamKnownSize(ReadStream& stream, uint64_t total, ArchiveWriter& archive,
                               size_t piece, const std::string& base, const std::string& ext,
                               const std::string& output_dir, const std::string& name_label,
                               const LogSink& log, bool padded) {
  std::vector<char> buf(1 << 20);
  uint64_t left = total;
  for (int n = 1; left > 0; ++n) {
    const uint64_t len = std::min<uint64_t>(left, piece);
    // Only a first piece shorter than the piece size is whole. For example, 250 MiB with 100 MiB
    // pieces gives pieces 1 to 3 of 100, 100 and 50 MiB, and exactly 100 MiB gives a single
    // "FRAG-0000001".
    const std::string name = PieceName(base, ext, n, n == 1 && total < piece, padded);
    LogEntryName(ext, output_dir, name, log);
    if (auto st = WriteHeaderLogged(archive, name, len, name_label, log); !st.ok()) return st;
    for (uint64_t rest = len; rest > 0;) {
      auto got = stream.Read(buf.data(), std::min<uint64_t>(rest, buf.size()));
      if (!got.ok()) return got.error();
      // Returns without writing the remaining bytes of the piece whose header is already written.
      if (*got == 0) return common::Error("the download ended before its announced size");
      if (auto st = WriteDataLogged(archive, name, buf.data(), *got, name_label, log); !st.ok()) {
        return st;
      }
      rest -= *got;
    }
    left -= len;
  }
  // The stream must end here; reading on surfaces a failure of the transfer's last step.
  auto tail = stream.Read(buf.data(), buf.size());
  if (!tail.ok()) return tail.error();
  if (*tail != 0) return common::Error("the download is longer than its announced size");
  return common::Ok();
}

}  // namespace

common::Status DownloadInPieces(ReadStream& stream, ArchiveWriter& archive, BufferPool& pool,
                                const std::string& base, const std::string& ext,
                                const std::string& output_dir,
                                const std::function<common::Error()>& on_empty,
                                const std::string& name_label, const LogSink& log,
                                bool padded_pieces) {
  // Runs on every return, including the early ones; the stream's close status is dropped.
  struct Closer {
    ReadStream& s;
    ~Closer() { (void)s.Close(); }
  } closer{stream};
  // An unknown size, or an announced size of 0, takes the buffered path, so on_empty is reached
  // only there.
  if (auto size = stream.Size(); size && *size > 0) {
    return StreamKnownSize(stream, *size, archive, pool.size(), base, ext, output_dir, name_label,
                           log, padded_pieces);
  }
  for (int n = 1;; ++n) {
    auto buffer = pool.Get();
    const Fill fill = FillBuffer(stream, buffer.get(), pool.size());
    // Ending with no bytes on the first piece means the file was empty. On a later piece it means
    // the previous piece ended exactly at a piece boundary: a 100 MiB file fills piece 1
    // completely and ends here on n == 2.
    if (fill.bytes == 0 && fill.ended) {
      pool.Put(std::move(buffer));
      if (n == 1) return on_empty();
      return common::Ok();
    }
    // Bytes read before a read error are still written as a piece before the error is returned.
    if (fill.bytes > 0) {
      const std::string name =
          PieceName(base, ext, n, n == 1 && fill.bytes < pool.size(), padded_pieces);
      LogEntryName(ext, output_dir, name, log);
      auto st = WritePiece(archive, name, buffer.get(), fill.bytes, name_label, log);
      pool.Put(std::move(buffer));
      if (!st.ok()) return st;
    } else {
      pool.Put(std::move(buffer));
    }
    if (fill.error) return *fill.error;
    if (fill.ended) return common::Ok();
  }
}

common::Status DownloadTarGz(const Context& ctx, NodeCommunicator& communicator,
                             const std::string& path, ArchiveWriter& archive, BufferPool& pool,
                             const std::string& base, const std::string& output_dir,
                             const LogSink& log, const std::string& open_error,
                             bool padded_pieces) {
  auto stream = communicator.DownloadFile(ctx, path);
  if (!stream.ok()) {
    return common::Error::Wrap(open_error, stream.error());
  }
  // The exact text is compared below to tell an empty download from other failures. The callback
  // captures it by reference, which holds because DownloadInPieces returns before it goes out of
  // scope.
  const std::string empty = fmt::format("downloaded file {} has size 0", path);
  auto st = DownloadInPieces(
      **stream, archive, pool, base, ".tar.gz", output_dir, [&] { return common::Error(empty); },
      "tarName", log, padded_pieces);
  if (!st.ok() && st.error().message() == empty && log) {
    log(LogLevel::kWarn,
        fmt::format("Downloaded file {} has size 0, file may be empty or download failed", path));
  }
  return st;
}

}  // namespace bundle
