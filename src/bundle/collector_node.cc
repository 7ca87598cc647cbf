/*
 * Shared base of the node collectors. It holds the node's communicator and identity, the per-OS
 * Kind (script folder, bundle path, extension, name label), and the archive writer and buffer
 * pool. On top of these it builds the upload, memory-check, download and clean-up steps that the
 * Linux and Windows subclasses call. Most steps both log through the optional sink and return the
 * communicator's result.
 */
#include "bundle/collector.h"
#include "bundle/communicator_ssh.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {

// supportBundlePath reads kind_ after kind is moved into it. This works only while kind_ is
// declared before supportBundlePath, since members initialise in declaration order.
NodeCollector::NodeCollector(Kind kind, std::shared_ptr<NodeCommunicator> c, std::string vm_id,
                             std::string host_name, ArchiveWriter* tar_writer, BufferPool* pool,
                             const CollectorSettings& cfg, LogSink log)
    : kind_(std::move(kind)),
      communicator(std::move(c)),
      vmId(std::move(vm_id)),
      supportBundlePath(kind_.bundle_path),
      tarWriter(tar_writer),
      pool_(pool),
      vmHostName(std::move(host_name)),
      outputDir(cfg.OutputDir),
      log_(std::move(log)) {}

void NodeCollector::Log(LogLevel level, const std::string& text) const {
  // An empty sink turns every log call into a no-op.
  if (log_) log_(level, text);
}

common::Status NodeCollector::UploadScript(const Context& ctx, const std::string& name,
                                           const std::string& content, const std::string& where) {
  Log(LogLevel::kInfo, "Upload extracted file " + name + where + vmId);
  auto st = communicator->UploadFile(ctx, content, kind_.script_dir + name, 0644);
  if (st.ok()) return st;
  // Matched by message text: a failure saying "already exists" is logged as a warning and treated
  // as success, so a rerun over old scripts goes on.
  if (common::Contains(st.error().message(), "already exists")) {
    Log(LogLevel::kWarn,
        fmt::format("File already exists on the node. Skipping upload. {}", st.error().message()));
    return common::Ok();
  }
  Log(LogLevel::kError, fmt::format("upload to guest failed: script={} vm_id={}: {}",
                                    common::Quote(name), vmId, st.error().message()));
  return st;
}

bool NodeCollector::GoesOnAfterMemoryCheck(const common::Result<bool>& enough) const {
  if (!enough.ok()) {
    Log(LogLevel::kError, "Error while running the memory check " + enough.error().message());
  }
  // Any error counts as not enough memory. The error is logged first, then the minimal-bundle
  // notice, and false stops the caller's script loop.
  if (enough.ok() && *enough) return true;
  Log(LogLevel::kInfo,
      "The node " + vmId + " doesn't have enough space, hence collecting minimal support bundle");
  return false;
}

NodeCommunicator::ExitResult NodeCollector::CleanScript(const Context& ctx) {
  std::vector<std::string> paths;
  // Removes only the scripts in fileList, each under kind_.script_dir.
  for (const auto& name : fileList) paths.push_back(kind_.script_dir + name);
  return communicator->RemoveFiles(ctx, paths);
}

common::Status NodeCollector::DownloadSupportBundle(const Context& ctx, const std::string& path) {
  Log(LogLevel::kInfo, fmt::format("Downloading support bundle from node {} using {} protocol",
                                   vmId, communicator->GetProtocolName()));
  auto stream = communicator->DownloadFile(ctx, path);
  if (!stream.ok()) {
    return common::Error::Wrap("Error while downloading the tar in bytes ", stream.error());
  }
  // EmptyDownload is wrapped in a callback, so the subclass's message is built only if
  // DownloadInPieces invokes it.
  return DownloadInPieces(
      **stream, *tarWriter, *pool_, vmHostName, kind_.ext, outputDir,
      [&] { return EmptyDownload(path); }, kind_.name_label, log_);
}

NodeCommunicator::ExitResult NodeCollector::CleanSupportBundleFile(const Context& ctx) {
  return communicator->RemoveFiles(ctx, {supportBundlePath});
}

void NodeCollector::Close() {
  // Only SSH communicators are closed; for any other communicator this does nothing. The close
  // status is dropped.
  if (auto* ssh = dynamic_cast<SSHCommunicatorBase*>(communicator.get())) (void)ssh->Close();
}

NodeCommunicator::ExitResult NodeCollector::RemoveFile(const Context& ctx,
                                                       const std::vector<std::string>& paths) {
  return communicator->RemoveFiles(ctx, paths);
}

}  // namespace bundle
