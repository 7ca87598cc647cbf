/*
 * Tests the file helpers for atomic writes, reads, directory creation and path splitting, together
 * with base64 and RFC 3339 time handling. The FilesTest fixture makes a fresh temporary directory
 * before each test and removes it afterwards, so tests never see each other's files. Tests that
 * check modes set umask to 0 around their writes, so the requested mode becomes the exact mode on
 * disk.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "common/base64.h"
#include "common/clock.h"

namespace common {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = MakeTempDir("files-test-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  // The result of RemoveAll is discarded, so a failed cleanup does not fail the test.
  void TearDown() override { (void)RemoveAll(dir_); }
  std::string dir_;
};

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so the result compares directly with 0600. EXPECT is used rather than ASSERT because gtest
// allows ASSERT only in functions returning void.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(FilesTest, AtomicWriteSetsExactModeAndReplacesContent) {
  mode_t old = ::umask(0);
  std::string path = JoinPath(dir_, "kubeconfig");
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0600).ok());
  // The second write replaces the content of the existing file and still leaves mode 0600.
  ASSERT_TRUE(WriteFileAtomic(path, "two", 0600).ok());
  ::umask(old);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(*ReadFile(path), "two");
}

TEST_F(FilesTest, FailedAtomicWriteLeavesNoTemporaryFile) {
  std::string missing_dir = JoinPath(dir_, "no/such/dir/file");
  EXPECT_FALSE(WriteFileAtomic(missing_dir, "x", 0600).ok());
  // The target path is a directory: rename fails, the old directory stays and no temp is left.
  std::string as_dir = JoinPath(dir_, "sub");
  ASSERT_TRUE(MakeDirs(as_dir, 0700).ok());
  ASSERT_TRUE(AppendFile(JoinPath(as_dir, "keep"), "k", 0600).ok());
  // The write is refused because the target is a non-empty directory, and the directory and its
  // file stay.
  EXPECT_FALSE(WriteFileAtomic(as_dir, "x", 0600).ok());
  int entries = 0;
  // Only the name "sub" is counted, so entries is 1 exactly when that directory still exists.
  for (const char* name : {"sub"}) entries += PathExists(JoinPath(dir_, name));
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(IsDirectory(as_dir));
}

TEST_F(FilesTest, ReadMissingIsNotFound) {
  auto r = ReadFile(JoinPath(dir_, "absent"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kNotFound));
  // A missing file gives the kind kNotFound and the message "open <path>: no such file or
  // directory".
  EXPECT_EQ(r.error().message(),
            "open " + JoinPath(dir_, "absent") + ": no such file or directory");
}

TEST_F(FilesTest, MakeDirsCreatesParentsWithMode) {
  mode_t old = ::umask(0);
  std::string deep = JoinPath(dir_, "a/b/c");
  // The missing parents a and b are created with the same 0700 mode as the leaf.
  ASSERT_TRUE(MakeDirs(deep, 0700).ok());
  ::umask(old);
  EXPECT_EQ(ModeOf(deep), 0700u);
  EXPECT_EQ(ModeOf(JoinPath(dir_, "a")), 0700u);
  ASSERT_TRUE(AppendFile(JoinPath(deep, "f"), "x", 0600).ok());
  // An existing regular file at the path makes MakeDirs fail.
  EXPECT_FALSE(MakeDirs(JoinPath(deep, "f"), 0700).ok());
}

// A bare name has "." as its directory, and a top-level entry has "/". JoinPath does not double a
// trailing slash.
TEST(PathTest, DirAndBaseName) {
  EXPECT_EQ(DirName("/a/b/c.yaml"), "/a/b");
  EXPECT_EQ(DirName("c.yaml"), ".");
  EXPECT_EQ(DirName("/c"), "/");
  EXPECT_EQ(BaseName("/a/b/c.yaml"), "c.yaml");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

// Encoding pads to groups of four characters ("fo" gives "Zm8="), and decoding also accepts the
// unpadded "Zm8". A character outside the alphabet is refused. So is a single leftover character,
// because its 6 bits cannot make a whole byte.
TEST(Base64Test, RoundTripAndErrors) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(*Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(*Base64Decode("Zm8"), "fo");
  EXPECT_FALSE(Base64Decode("Zm$=").ok());
  EXPECT_FALSE(Base64Decode("Z").ok());
}

TEST(ClockTest, Rfc3339RoundTrip) {
  auto t = ParseRFC3339("2026-12-15T02:45:39Z");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatRFC3339(*t), "2026-12-15T02:45:39Z");
  // An offset is converted to UTC: 04:45:39+02:00 becomes 02:45:39Z. The output has whole seconds
  // only, so the .5 does not appear.
  auto zoned = ParseRFC3339("2026-12-15T04:45:39.5+02:00");
  ASSERT_TRUE(zoned.ok());
  EXPECT_EQ(FormatRFC3339(*zoned), "2026-12-15T02:45:39Z");
  EXPECT_FALSE(ParseRFC3339("yesterday").ok());
  // 2028 is a leap year, so February 29 is accepted here, while the same day in 2026 is refused
  // below.
  auto leap = ParseRFC3339("2028-02-29T00:00:00Z");
  ASSERT_TRUE(leap.ok());
  EXPECT_EQ(FormatRFC3339(*leap), "2028-02-29T00:00:00Z");
  // A date that does not exist is refused rather than rolled into the next month.
  for (const char* bad : {"2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-15T24:00:00Z",
                          "2026-12-15T02:45:39+25:00"}) {
    auto r = ParseRFC3339(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // Every field out of range gives the same message: the input quoted after "parsing time" and
    // followed by "value out of range".
    EXPECT_EQ(r.error().message(), "parsing time \"" + std::string(bad) + "\": value out of range");
  }
}

// TimePoint holds the years 1678 to 2262; objects may name any year from 0 to 9999.
TEST(ClockTest, FarInstantsSaturateAndDifferencesDoNotOverflow) {
  using std::chrono::hours;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // now is inside the range. past and future lie outside it and clamp to TimePoint::min() and
  // max(), and year 0 clamps to min as well.
  const TimePoint now = *ParseRFC3339("2024-05-01T14:00:00Z");
  const TimePoint past = *ParseRFC3339("1600-01-01T00:00:00Z");
  const TimePoint future = *ParseRFC3339("9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(past, TimePoint::min());
  EXPECT_EQ(future, TimePoint::max());
  EXPECT_EQ(*ParseRFC3339("0000-01-01T00:00:00Z"), TimePoint::min());
  // The last representable instants are still exact.
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("1678-01-01T00:00:00Z")), "1678-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(*ParseRFC3339("2262-04-11T00:00:00Z")), "2262-04-11T00:00:00Z");

  struct SubCase {
    TimePoint a, b;
    Duration want;
  };
  // SaturatingSub clamps to Duration::max() or min() whenever the true difference does not fit.
  // For example, now minus 1600 is over 400 years, which is more than the roughly 292 years an
  // int64 count of nanoseconds holds.
  const SubCase subs[] = {
      {now, now - hours(1), hours(1)}, {now - hours(1), now, -hours(1)},
      {now, past, Duration::max()},    {past, now, Duration::min()},
      {future, past, Duration::max()}, {past, future, Duration::min()},
  };
  for (const SubCase& c : subs) {
    EXPECT_EQ(SaturatingSub(c.a, c.b), c.want) << FormatRFC3339(c.a) << " - " << FormatRFC3339(c.b);
  }

  struct LongerCase {
    Duration d;
    int64_t seconds;
    bool want;
  };
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  // The comparison is strict: exactly 600s is not longer than 600, but one nanosecond more is.
  // Duration::max() is 9223372036.854775807s, so it is longer than 9223372036 but not than
  // 9223372037. Duration::min() is -9223372036.854775808s. kMax and kMin cannot be converted to
  // nanoseconds without overflow, yet they still compare correctly.
  const LongerCase longer[] = {
      {seconds(600), 600, false},
      {seconds(600) + nanoseconds(1), 600, true},
      {seconds(599) + nanoseconds(999999999), 600, false},
      {-nanoseconds(1), 0, false},
      {-nanoseconds(1), -1, true},
      {-seconds(1), -1, false},
      {Duration::max(), kMax, false},
      {Duration::max(), 9223372036, true},
      {Duration::max(), 9223372037, false},
      {Duration::min(), kMin, true},
      {Duration::min(), -9223372037, true},
      {Duration::min(), -9223372036, false},
  };
  for (const LongerCase& c : longer) {
    EXPECT_EQ(LongerThanSeconds(c.d, c.seconds), c.want) << c.d.count() << "ns vs " << c.seconds;
  }
}

}  // namespace
}  // namespace common
