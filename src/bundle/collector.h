// Node log collectors: upload the node scripts compiled into the program, run them in order,
// check the node's memory marker, stream the archive the scripts leave on the node into the
// output archive in 100 MiB pieces, and remove their traces.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bundle/communicator.h"

namespace bundle {

// The output archive, as a collector writes into it: one entry's header, then its bytes.
class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  virtual common::Status WriteHeader(const std::string& name, uint32_t mode, int64_t size,
                                     std::time_t mtime) = 0;
  virtual common::Status WriteData(const char* data, size_t n) = 0;
};

inline constexpr size_t kNodePieceSize = 104857600;  // 100 MiB

// Buffers of one piece size, shared by the downloading workers; a buffer goes back to the pool
// when its piece is written, so memory grows with the workers, not with the archives.
class BufferPool {
 public:
  explicit BufferPool(size_t size) : size_(size) {}
  std::unique_ptr<char[]> Get();
  void Put(std::unique_ptr<char[]> buffer);
  size_t size() const { return size_; }

 private:
  const size_t size_;
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// What a collector takes from the run's configuration.
struct CollectorSettings {
  bool CollectNodeStats = false;
  std::string KubectlCommands;   // comma-separated resource types for the control-plane script
  std::string AdditionalNsList;  // comma-separated namespaces for the control-plane script
  std::string OutputDir;
  int WindowsEventHoursAgo = 100000;
};

class Collector {
 public:
  virtual ~Collector() = default;
  virtual common::Status UploadFileToNode(const Context& ctx) = 0;
  virtual void CollectLogs(const Context& ctx) = 0;
  virtual NodeCommunicator::ExitResult CleanScript(const Context& ctx) = 0;
  virtual std::string GetSupportBundlePath() const = 0;
  // The caller holds the archive lock for the whole download.
  virtual common::Status DownloadSupportBundle(const Context& ctx, const std::string& path) = 0;
  virtual NodeCommunicator::ExitResult CleanSupportBundleFile(const Context& ctx) = 0;
  virtual void Close() = 0;
  virtual NodeCommunicator::ExitResult RemoveFile(const Context& ctx,
                                                  const std::vector<std::string>& paths) = 0;
};

// What both collectors share: their node, scripts, archive and clean-up.
class NodeCollector : public Collector {
 public:
  NodeCommunicator::ExitResult CleanScript(const Context& ctx) override;
  std::string GetSupportBundlePath() const override { return supportBundlePath; }
  common::Status DownloadSupportBundle(const Context& ctx, const std::string& path) override;
  NodeCommunicator::ExitResult CleanSupportBundleFile(const Context& ctx) override;
  // An SSH communicator is closed; the others keep nothing open.
  void Close() override;
  NodeCommunicator::ExitResult RemoveFile(const Context& ctx,
                                          const std::vector<std::string>& paths) override;

  const std::vector<std::string>& scripts() const { return fileList; }

 protected:
  struct Kind {
    std::string script_dir;   // where the scripts go on the node
    std::string bundle_path;  // the archive the scripts leave
    std::string ext;          // of the archive's entries: ".tar.gz" or ".zip"
    std::string name_label;   // "tarName" or "zipName" in write errors
  };
  NodeCollector(Kind kind, std::shared_ptr<NodeCommunicator> communicator, std::string vm_id,
                std::string host_name, ArchiveWriter* tar_writer, BufferPool* pool,
                const CollectorSettings& cfg, LogSink log);
  void Log(LogLevel level, const std::string& text) const;
  // Uploads one script to the script folder: "already exists" is only a warning.
  common::Status UploadScript(const Context& ctx, const std::string& name,
                              const std::string& content, const std::string& where);
  // After the operating-system script: whether the node had memory enough to go on (an error
  // counts as not enough).
  bool GoesOnAfterMemoryCheck(const common::Result<bool>& enough) const;
  // The error of a download without a byte.
  virtual common::Error EmptyDownload(const std::string& path) const = 0;

  Kind kind_;
  std::shared_ptr<NodeCommunicator> communicator;
  std::string vmId;
  std::vector<std::string> fileList;
  std::string supportBundlePath;
  ArchiveWriter* tarWriter;
  BufferPool* pool_;
  std::string vmHostName;
  std::string outputDir;
  LogSink log_;
};

class LinuxCollector : public NodeCollector {
 public:
  LinuxCollector(std::shared_ptr<NodeCommunicator> communicator, std::string vm_id, bool is_cp,
                 std::string host_name, ArchiveWriter* tar_writer, BufferPool* pool,
                 const CollectorSettings& cfg, LogSink log);

  common::Status UploadFileToNode(const Context& ctx) override;
  void CollectLogs(const Context& ctx) override;

 private:
  // Whether the node wrote its memory marker.
  common::Result<bool> isMemoryAvailable(const Context& ctx);
  common::Error EmptyDownload(const std::string& path) const override;

  bool isCpVm;
  std::string kubectlCommands;
  std::string additionalNsList;
};

class WindowCollector : public NodeCollector {
 public:
  WindowCollector(std::shared_ptr<NodeCommunicator> communicator, std::string vm_id,
                  ArchiveWriter* tar_writer, BufferPool* pool, std::string host_name,
                  const CollectorSettings& cfg, LogSink log);

  common::Status UploadFileToNode(const Context& ctx) override;
  void CollectLogs(const Context& ctx) override;

  // The script's name with its switches (the operating-system script's hours and event
  // switch); other names as they are.
  std::string generateScriptPathWithFlags(const std::string& name) const;
  // The arguments of an SSH run: "-File", the script's full path, then its switches.
  std::vector<std::string> buildScriptInvocation(const std::string& name) const;

 private:
  common::Result<bool> isMemoryAvailable(const Context& ctx);
  common::Error EmptyDownload(const std::string& path) const override;

  int windowsEventHoursAgo;
};

bool checkIfOsCommandScript(const std::string& name);

// Streams `stream` into the archive in pieces of the pool's buffer size: a file shorter than
// one piece is `base + ext`, a longer one (or one of exactly one piece) `base + ext +
// ".FRAG-"` and the piece number in seven digits. The stream is closed on every way out.
// `on_empty` gives the error of a download without a byte. With `padded_pieces` off, piece
// numbers are written without leading zeros (the Kubernetes state's pieces).
common::Status DownloadInPieces(ReadStream& stream, ArchiveWriter& archive, BufferPool& pool,
                                const std::string& base, const std::string& ext,
                                const std::string& output_dir,
                                const std::function<common::Error()>& on_empty,
                                const std::string& name_label, const LogSink& log,
                                bool padded_pieces = true);
// A gzip-compressed tar file of a Linux node into the archive under `base` (DownloadInPieces
// with ".tar.gz"): "<open_error>: <cause>" when the stream cannot be opened; an empty file is
// logged as a warning and fails.
common::Status DownloadTarGz(const Context& ctx, NodeCommunicator& communicator,
                             const std::string& path, ArchiveWriter& archive, BufferPool& pool,
                             const std::string& base, const std::string& output_dir,
                             const LogSink& log, const std::string& open_error,
                             bool padded_pieces = true);

// The Linux node scripts compiled into the program, in name order.
struct EmbeddedFile {
  const char* name;
  const char* content;
};
const std::vector<EmbeddedFile>& LinuxScripts();
// The Windows node scripts, in name order.
const std::vector<EmbeddedFile>& WindowsScripts();

}  // namespace bundle
