/*
 * Tests the piece-wise download into an archive, and the in-memory pipe between a writer thread
 * and a reader. SyntheticStream yields byte p % 251 at each absolute offset p, in uneven chunks,
 * and can fail at a chosen offset. RecordingArchive checks each byte against the same pattern and
 * records the entry headers. The download tests compare entry names and sizes, error text and
 * close counts, with and without an announced size. The pipe tests check that a writer's close
 * error reaches the reader only after the buffered data, and that closing the read side unblocks a
 * waiting writer.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bundle/collector.h"
#include "bundle/ssh_pipe.h"

namespace bundle {
namespace {

// A stream of `size` bytes of a known pattern, read in uneven chunks; it may fail after
// `fail_after` bytes.
class SyntheticStream : public ReadStream {
 public:
  explicit SyntheticStream(uint64_t size, uint64_t fail_after = UINT64_MAX)
      : size_(size), fail_after_(fail_after) {}
  common::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ >= fail_after_) return common::Error("SCP download failed: connection lost");
    // Each read is the smallest of the caller's room, the bytes left, 7 MiB + 13 and the bytes
    // before fail_after. Chunks therefore do not line up with the 4 MiB or piece boundaries the
    // download cuts at.
    n = std::min<uint64_t>({n, size_ - pos_, 7 * 1024 * 1024 + 13, fail_after_ - pos_});
    // The pattern runs from the absolute position, so a chunk that lands at the wrong offset no
    // longer matches what RecordingArchive expects.
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((pos_ + i) % 251);
    pos_ += n;
    return n;
  }
  common::Status Close() override {
    ++closes;
    return common::Ok();
  }
  // Left unset, this is nullopt, which makes DownloadInPieces take the buffered path.
  std::optional<uint64_t> Size() override { return announced; }
  int closes = 0;
  std::optional<uint64_t> announced;  // the size the channel announces, if any

 private:
  uint64_t size_, fail_after_, pos_ = 0;
};

// Records entry names and sizes, and checks that the bytes arrive in stream order.
class RecordingArchive : public ArchiveWriter {
 public:
  common::Status WriteHeader(const std::string& name, uint32_t mode, int64_t size,
                             std::time_t) override {
    // Every entry must be written with mode 0640.
    EXPECT_EQ(mode, 0640u);
    entries.push_back({name, size});
    return common::Ok();
  }
  common::Status WriteData(const char* data, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      // offset carries over between calls and entries, so a dropped, repeated or reordered chunk
      // shows as a mismatch.
      if (data[i] != static_cast<char>((offset + i) % 251)) {
        ADD_FAILURE() << "byte " << offset + i << " out of order";
        // Only the first bad byte of a call is reported, which keeps one bad chunk from flooding
        // the output.
        break;
      }
    }
    // After a run, offset equals the total number of bytes stored across all entries.
    offset += n;
    return common::Ok();
  }
  std::vector<std::pair<std::string, int64_t>> entries;
  uint64_t offset = 0;
};

constexpr int64_t kMiB = 1024 * 1024;

TEST(DownloadInPiecesTest, NamesPiecesBySize) {
  struct Case {
    int64_t size;
    std::vector<std::pair<std::string, int64_t>> want;
  };
  // The expectations imply 100 MiB pieces with this pool. 10 MiB fits in one piece and keeps the
  // plain name. Exactly 100 MiB already gets the FRAG suffix, because a full buffer may have more
  // behind it. 250 MiB splits into 100 + 100 + 50.
  const Case cases[] = {
      {10 * kMiB, {{"node-1.tar.gz", 10 * kMiB}}},
      {100 * kMiB, {{"node-1.tar.gz.FRAG-0000001", 100 * kMiB}}},
      {250 * kMiB,
       {{"node-1.tar.gz.FRAG-0000001", 100 * kMiB},
        {"node-1.tar.gz.FRAG-0000002", 100 * kMiB},
        {"node-1.tar.gz.FRAG-0000003", 50 * kMiB}}},
  };
  BufferPool pool(kNodePieceSize);
  for (const auto& c : cases) {
    SyntheticStream stream(c.size);
    RecordingArchive archive;
    std::vector<std::string> logs;
    auto st = DownloadInPieces(
        stream, archive, pool, "node-1", ".tar.gz", "/out", [] { return common::Error("empty"); },
        "tarName", [&](LogLevel, const std::string& t) { logs.push_back(t); });
    EXPECT_TRUE(st.ok()) << c.size;
    EXPECT_EQ(archive.entries, c.want) << c.size;
    EXPECT_EQ(stream.closes, 1);
    ASSERT_FALSE(logs.empty());
    // The first log line names the first entry under the output directory.
    EXPECT_EQ(logs.front(), "Extracting tar file: /out/" + c.want.front().first);
  }
}

TEST(DownloadInPiecesTest, EmptyAndFailingStreams) {
  // A 4 MiB pool makes 4 MiB pieces in the cases below.
  BufferPool pool(4 * kMiB);
  {
    SyntheticStream stream(0);
    RecordingArchive archive;
    // A zero-byte stream returns the callback's error unchanged, writes no entry and still closes
    // the stream once.
    auto st = DownloadInPieces(
        stream, archive, pool, "n", ".zip", "/out",
        [] { return common::Error("downloaded file C:\\x.zip has size 0 on node vm-1"); },
        "zipName", nullptr);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "downloaded file C:\\x.zip has size 0 on node vm-1");
    EXPECT_TRUE(archive.entries.empty());
    EXPECT_EQ(stream.closes, 1);
  }
  {
    // The bytes before the failure are stored; the error is returned.
    SyntheticStream stream(10 * kMiB, 5 * kMiB);
    RecordingArchive archive;
    auto st = DownloadInPieces(
        stream, archive, pool, "n", ".zip", "/out", [] { return common::Error("empty"); },
        "zipName", nullptr);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "SCP download failed: connection lost");
    // Failing at 5 MiB leaves one full 4 MiB piece plus a 1 MiB partial piece; the partial one is
    // still written before the error comes back.
    EXPECT_EQ(archive.entries,
              (std::vector<std::pair<std::string, int64_t>>{{"n.zip.FRAG-0000001", 4 * kMiB},
                                                            {"n.zip.FRAG-0000002", 1 * kMiB}}));
    EXPECT_EQ(stream.closes, 1);
  }
}

// A stream that announces its size is written straight into its entries: the same entries,
// sizes and bytes as through the piece buffer, in both piece namings.
TEST(DownloadInPiecesTest, AnnouncedSizeGivesTheSameEntries) {
  BufferPool pool(4 * kMiB);
  for (bool padded : {true, false}) {
    // The sizes probe a single byte, one below, exactly at, and past the 4 MiB piece size,
    // including an exact multiple (12 MiB = 3 pieces).
    for (int64_t size : {int64_t{1}, 4 * kMiB - 1, 4 * kMiB, 10 * kMiB, 12 * kMiB}) {
      std::vector<std::pair<std::string, int64_t>> got[2];
      std::vector<std::string> logs[2];
      // sized 0 goes through the piece buffer; sized 1 announces the size so the bytes go straight
      // into the entries.
      for (int sized = 0; sized < 2; ++sized) {
        SyntheticStream stream(size);
        if (sized) stream.announced = size;
        RecordingArchive archive;
        auto st = DownloadInPieces(
            stream, archive, pool, "k", ".tar.gz", "/out", [] { return common::Error("empty"); },
            "tarName", [&](LogLevel, const std::string& t) { logs[sized].push_back(t); }, padded);
        EXPECT_TRUE(st.ok()) << size;
        EXPECT_EQ(archive.offset, static_cast<uint64_t>(size));
        EXPECT_EQ(stream.closes, 1);
        got[sized] = archive.entries;
      }
      // Both paths must produce identical entries and identical log lines.
      EXPECT_EQ(got[0], got[1]) << size;
      EXPECT_EQ(logs[0], logs[1]) << size;
    }
  }
  // An announced size the stream does not keep to fails the download.
  for (auto [size, announced, want] : std::vector<std::tuple<int64_t, uint64_t, std::string>>{
           {3 * kMiB, 5 * kMiB, "the download ended before its announced size"},
           {5 * kMiB, 3 * kMiB, "the download is longer than its announced size"}}) {
    SyntheticStream stream(size);
    stream.announced = announced;
    RecordingArchive archive;
    auto st = DownloadInPieces(
        stream, archive, pool, "k", ".tar.gz", "/out", [] { return common::Error("empty"); },
        "tarName", nullptr);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), want);
    // The stream is closed once on both mismatch errors as well.
    EXPECT_EQ(stream.closes, 1);
  }
}

TEST(PipeTest, WriterErrorReachesReaderAfterTheData) {
  // A capacity of 16 is smaller than the 36-byte write, so the writer blocks until the reader
  // drains and the data crosses in several rounds.
  Pipe pipe(16);
  std::thread writer([&] {
    EXPECT_TRUE(pipe.Write("0123456789abcdefghijklmnopqrstuvwxyz").ok());
    // The error given at close must surface only after every buffered byte has been read.
    pipe.CloseWrite(common::Error("SCP download failed: scp: /x: No such file or directory"));
  });
  std::string got;
  char buf[5];
  for (;;) {
    auto n = pipe.Read(buf, sizeof buf);
    if (!n.ok()) {
      EXPECT_EQ(n.error().message(), "SCP download failed: scp: /x: No such file or directory");
      break;
    }
    // A successful read here never returns zero bytes; the end shows only as the writer's error.
    ASSERT_GT(*n, 0u);
    got.append(buf, *n);
  }
  writer.join();
  EXPECT_EQ(got, "0123456789abcdefghijklmnopqrstuvwxyz");
}

TEST(PipeTest, ClosedReaderStopsTheWriter) {
  // A capacity of 4 is smaller than the 20-byte write, so the writer blocks. CloseRead must make
  // that Write fail rather than block forever, or join would hang.
  Pipe pipe(4);
  std::thread writer([&] { EXPECT_FALSE(pipe.Write("more than four bytes").ok()); });
  char c;
  ASSERT_TRUE(pipe.Read(&c, 1).ok());
  pipe.CloseRead();
  writer.join();
}

}  // namespace
}  // namespace bundle
