// Downloads one node's archive over SSH into a tar.gz output archive with the Linux collector,
// and prints the pieces written and the process's peak resident memory before and after
// (bench/node_download.sh). Usage: node_download_bench IP PASSWORD HOST OUTPUT
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "bundle/collector.h"
#include "bundle/collector_archive.h"
#include "bundle/communicator_ssh.h"

namespace {

long PeakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: node_download_bench IP PASSWORD HOST OUTPUT\n");
    return 2;
  }
  auto comm = bundle::NewLinuxSSHCommunicator(argv[1], argv[3], "vm-bench", 0, "", "", argv[2]);
  if (!comm.ok()) {
    std::fprintf(stderr, "%s\n", comm.error().message().c_str());
    return 1;
  }
  auto archive = bundle::TarGzFileWriter::Create(argv[4]);
  if (!archive.ok()) {
    std::fprintf(stderr, "%s\n", archive.error().message().c_str());
    return 1;
  }
  bundle::BufferPool pool(bundle::kNodePieceSize);
  bundle::LinuxCollector collector(std::shared_ptr<bundle::NodeCommunicator>(std::move(*comm)),
                                   "vm-bench", false, argv[3], archive->get(), &pool, {}, nullptr);
  const long before = PeakKiB();
  const auto start = std::chrono::steady_clock::now();
  auto st = collector.DownloadSupportBundle(bundle::Context(), collector.GetSupportBundlePath());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    return 1;
  }
  if (auto c = (*archive)->Close(); !c.ok()) {
    std::fprintf(stderr, "%s\n", c.error().message().c_str());
    return 1;
  }
  std::printf("%.3f %ld %ld\n", seconds, before, PeakKiB());
  return 0;
}
