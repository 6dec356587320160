// The file helper on real files: what stands at a name decides whether it
// is opened at all, the readers stop at their limits, a link or a FIFO is
// never written through, and a replacement keeps the old file's mode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "QelFile.h"

namespace {

class QelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qelfile." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const char* name) const { return (dir / name).string(); }
  void write(const char* name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read(const char* name) const {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path dir;
};

TEST_F(QelFileTest, OnlyARegularFileIsOpenedAndNothingWaits) {
  write("plain", "x\n");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
  ASSERT_EQ(::symlink(path("plain").c_str(), path("link").c_str()), 0);
  std::filesystem::create_directory(path("dir"));
  struct Case {
    const char* name;
    bool follow;
    int err;  // 0: opened
  };
  for (const Case& c : {Case{"plain", true, 0}, Case{"fifo", true, qel::kNotRegular},
                        Case{"zero", true, qel::kNotRegular}, Case{"dir", true, qel::kNotRegular},
                        Case{"link", true, 0}, Case{"link", false, ELOOP}, Case{"none", true, ENOENT}}) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? "" : " not followed"));
    qel::RegularFile f;
    EXPECT_EQ(f.openRead(path(c.name), c.follow), c.err == 0 ? 0 : -1);
    if (c.err != 0) {
      EXPECT_EQ(errno, c.err);
    }
    EXPECT_EQ(f.isOpen(), c.err == 0);
  }
  // For writing: a FIFO without a reader, a link and a directory are
  // refused, and what they name is not emptied.
  for (const char* name : {"fifo", "link", "dir"}) {
    SCOPED_TRACE(name);
    qel::RegularFile f;
    EXPECT_EQ(f.openWrite(path(name), 0664), -1);
  }
  EXPECT_EQ(read("plain"), "x\n");
}

TEST_F(QelFileTest, ReadersStopAtTheirLimits) {
  write("text", "one\ntwo\n" + std::string(100, 'z'));
  qel::RegularFile f;
  ASSERT_EQ(f.openRead(path("text")), 0);
  std::string line;
  EXPECT_EQ(f.readLine(line, 10), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(f.readLine(line, 10), 1);
  EXPECT_EQ(line, "two");
  EXPECT_EQ(f.readLine(line, 10), -1);
  EXPECT_EQ(errno, EFBIG) << "a line longer than the limit";

  std::string all;
  EXPECT_EQ(qel::readRegularFile(path("text"), 107, all), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(qel::readRegularFile(path("text"), 108, all), 0);
  EXPECT_EQ(all.size(), 108u);

  // A huge sparse file costs nothing to refuse.
  const int fd = ::open(path("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
  ::close(fd);
  EXPECT_EQ(qel::readRegularFile(path("sparse"), 4096, all), -1);
  EXPECT_EQ(errno, EFBIG);
  ASSERT_EQ(f.openRead(path("sparse")), 0);
  EXPECT_EQ(f.readLine(line, 4096), -1);
  EXPECT_EQ(errno, EFBIG);
}

// A new file gets its mode less the umask; a file written anew or replaced
// keeps the bits it had, whatever the umask.
TEST_F(QelFileTest, NewFilesTakeTheUmaskAndRewrittenOnesKeepTheirBits) {
  const mode_t before = ::umask(027);
  write("kept.out", "old\n");
  write("kept.records", "old\n");
  ::chmod(path("kept.out").c_str(), 0606);
  ::chmod(path("kept.records").c_str(), 0606);
  struct Case {
    const char* name;
    bool replace;  // replaceFile, else openWrite
    mode_t mode;
  };
  for (const Case& c : {Case{"new.out", false, 0640}, Case{"new.records", true, 0640},
                        Case{"kept.out", false, 0606}, Case{"kept.records", true, 0606}}) {
    SCOPED_TRACE(c.name);
    if (c.replace) {
      EXPECT_EQ(qel::replaceFile(path(c.name), "new\n", 0664), 0);
    } else {
      qel::RegularFile f;
      ASSERT_EQ(f.openWrite(path(c.name), 0664), 0);
      ASSERT_EQ(f.writeAll("new\n", 4), 0);
    }
    EXPECT_EQ(read(c.name), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(path(c.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  ::umask(before);
}

TEST_F(QelFileTest, AReplacementKeepsTheModeAndLeavesNothingBeside) {
  write("records", "old\n");
  ::chmod(path("records").c_str(), 0640);
  EXPECT_EQ(qel::replaceFile(path("records"), "new\n", 0664), 0);
  EXPECT_EQ(read("records"), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("records").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Over a directory the rename fails: -1, and nothing is left beside it.
  std::filesystem::create_directory(path("dir"));
  EXPECT_EQ(qel::replaceFile(path("dir"), "x", 0664), -1);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2);
}

// The refusal of what is no regular file has a code of its own: an EINVAL
// of a read (here the page map's, which takes only whole entries) is named
// as what it is, not as a refusal.
TEST_F(QelFileTest, EachErrorIsNamedByItsOwnCause) {
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  std::string text;
  EXPECT_EQ(qel::readRegularFile(path("fifo"), 100, text), -1);
  EXPECT_EQ(errno, qel::kNotRegular);
  EXPECT_EQ(qel::fileError(errno), "not a regular file");

  EXPECT_EQ(qel::readRegularFile("/proc/self/pagemap", 100, text), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(qel::fileError(errno), std::strerror(EINVAL));
}

}  // namespace
