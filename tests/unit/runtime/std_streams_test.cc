#include "runtime/std_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "runtime_test_util.h"

namespace runtime {
namespace {

// SIGPIPE ignored for the life of the object, so a test can write to a closed pipe.
class ScopedNoSigpipe {
 public:
  ScopedNoSigpipe() { old_ = ::signal(SIGPIPE, SIG_IGN); }
  ~ScopedNoSigpipe() { ::signal(SIGPIPE, old_); }

 private:
  sighandler_t old_;
};

// A pipe whose reading end is already closed.
int ClosedPipe() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  return fds[1];
}

TEST(FdOutputBufferTest, FirstFailureIsKeptAndNothingMoreIsWritten) {
  ScopedNoSigpipe no_sigpipe;
  struct Case {
    const char* name;
    int fd;
    int want;
  };
  const Case cases[] = {
      {"full disk", ::open("/dev/full", O_WRONLY | O_CLOEXEC), ENOSPC},
      {"closed pipe", ClosedPipe(), EPIPE},
  };
  for (const Case& c : cases) {
    ASSERT_GE(c.fd, 0) << c.name;
    FdOutputBuffer buffer(c.fd);
    std::ostream out(&buffer);
    out << "first line\n";
    EXPECT_TRUE(out.good()) << c.name << ": nothing is written before a flush";
    out.flush();
    EXPECT_TRUE(out.bad()) << c.name;
    EXPECT_EQ(buffer.error(), c.want) << c.name;
    // A stream cleared by its owner still writes nothing once its descriptor failed.
    out.clear();
    out << "second line" << std::flush;
    EXPECT_TRUE(out.bad()) << c.name;
    EXPECT_EQ(buffer.error(), c.want) << c.name;
    ::close(c.fd);
  }
}

TEST(FdOutputBufferTest, WritesEverythingInOrder) {
  testing::TempDir dir;
  const std::string path = dir.Join("out");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  FdOutputBuffer buffer(fd);
  std::ostream out(&buffer);
  const std::string big(100 * 1024, 'x');
  out << "head " << 42 << '\n' << big;
  // More than the buffer holds has gone out without a flush.
  EXPECT_GE(common::ReadFile(path)->size(), big.size());
  out << "\ntail" << std::flush;
  EXPECT_EQ(buffer.error(), 0);
  EXPECT_EQ(*common::ReadFile(path), "head 42\n" + big + "\ntail");
  ::close(fd);
}

}  // namespace
}  // namespace runtime
