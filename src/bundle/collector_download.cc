#include <chrono>

#include "bundle/collector.h"
#include "common/files.h"
#include "fmt/format.h"

namespace bundle {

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

common::Status WritePiece(ArchiveWriter& archive, const std::string& name, const char* data,
                          size_t size, const std::string& name_label, const LogSink& log) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (auto st = archive.WriteHeader(name, 0640, static_cast<int64_t>(size), now); !st.ok()) {
    if (log) {
      log(LogLevel::kError, fmt::format("Error writing file header.{}  {} :{}",
                                        st.error().message(), name_label, name));
    }
    return st;
  }
  if (auto st = archive.WriteData(data, size); !st.ok()) {
    if (log) {
      log(LogLevel::kError, fmt::format("Error writing file data.{}  {} :{}", st.error().message(),
                                        name_label, name));
    }
    return st;
  }
  return common::Ok();
}

}  // namespace

common::Status DownloadInPieces(ReadStream& stream, ArchiveWriter& archive, BufferPool& pool,
                                const std::string& base, const std::string& ext,
                                const std::string& output_dir, const std::string& empty_error,
                                const std::string& name_label, const LogSink& log,
                                bool padded_pieces) {
  struct Closer {
    ReadStream& s;
    ~Closer() { (void)s.Close(); }
  } closer{stream};
  for (int n = 1;; ++n) {
    auto buffer = pool.Get();
    const Fill fill = FillBuffer(stream, buffer.get(), pool.size());
    if (fill.bytes == 0 && fill.ended) {
      pool.Put(std::move(buffer));
      if (n == 1) return common::Error(empty_error);
      return common::Ok();
    }
    if (fill.bytes > 0) {
      const std::string name = n == 1 && fill.bytes < pool.size() ? base + ext
                               : padded_pieces ? fmt::format("{}{}.FRAG-{:07d}", base, ext, n)
                                               : fmt::format("{}{}.FRAG-{}", base, ext, n);
      if (log) {
        log(LogLevel::kInfo, (ext == ".zip" ? "Extracting zip file: " : "Extracting tar file: ") +
                                 common::JoinPath(output_dir, name));
      }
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
  const std::string empty = fmt::format("downloaded file {} has size 0", path);
  auto st = DownloadInPieces(**stream, archive, pool, base, ".tar.gz", output_dir, empty, "tarName",
                             log, padded_pieces);
  if (!st.ok() && st.error().message() == empty && log) {
    log(LogLevel::kWarn,
        fmt::format("Downloaded file {} has size 0, file may be empty or download failed", path));
  }
  return st;
}

}  // namespace bundle
