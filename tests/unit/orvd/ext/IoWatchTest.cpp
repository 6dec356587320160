// The poll set: descriptors 0-511 can be watched, others are refused; the
// poll covers entries up to the highest watched descriptor; the time-out;
// what the last poll found on a descriptor.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "ExtTrace.h"
#include "IoWatch.h"

namespace {

// Both adding and removing answer with the descriptor itself, or with -1 when it lies outside the
// set, so one expected value serves for both calls.
struct Bound {
  int fd;
  int result;
};

class IoWatchBounds : public ::testing::TestWithParam<Bound> {};

TEST_P(IoWatchBounds, OnlyDescriptorsOfThePollSetAreTaken) {
  ExtTrace tr;
  IoWatch w(tr);
  EXPECT_EQ(w.addReadFd(GetParam().fd), GetParam().result);
  EXPECT_EQ(w.removeReadFd(GetParam().fd), GetParam().result);
  // Asked for refused descriptors as well: -1, 512 and 100000 must give false rather than reach
  // outside the set.
  EXPECT_FALSE(w.isReadFdSet(GetParam().fd));
  EXPECT_FALSE(w.isErrorSet(GetParam().fd));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, IoWatchBounds,
                         ::testing::Values(Bound{0, 0}, Bound{511, 511}, Bound{512, -1}, Bound{-1, -1},
                                           Bound{100000, -1}));

TEST(IoWatch, ThePollCoversEntriesUpToTheHighestWatchedDescriptor) {
  ExtTrace tr;
  IoWatch w(tr);
  EXPECT_EQ(w.maxFd(), 0);
  for (int fd : {3, 7, 5}) w.addReadFd(fd);
  EXPECT_EQ(w.maxFd(), 7);
  w.removeReadFd(7);
  EXPECT_EQ(w.maxFd(), 5);
  w.removeReadFd(5);
  EXPECT_EQ(w.maxFd(), 3);
  w.removeReadFd(3);  // nothing watched below: the bound stays
  EXPECT_EQ(w.maxFd(), 3);
  // The bound is an upper limit, not the exact highest descriptor: with only 1 watched it still
  // reads 3.
  w.addReadFd(1);
  EXPECT_EQ(w.maxFd(), 3);
}

TEST(IoWatch, ANegativeTimeOutIsIgnoredAndZeroPollsAtOnce) {
  ExtTrace tr;
  IoWatch w(tr);
  EXPECT_EQ(w.timeout(), 1000);
  w.setTimeout(-5);
  EXPECT_EQ(w.timeout(), 1000);
  // Nothing is written to the pair, so the poll waits out its whole time-out. Were zero ignored
  // like -5, it would last the default 1000 ms and miss the 100 ms limit below.
  w.setTimeout(0);
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  w.addReadFd(sv[0]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(w.doSelect(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(IoWatch, TheLastPollTellsInputRoomAndHangUpApart) {
  ExtTrace tr;
  IoWatch w(tr);
  w.setTimeout(0);
  int a[2], b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  w.addReadFd(a[0]);
  w.addReadFd(b[0]);
  ASSERT_EQ(::write(a[1], "x", 1), 1);
  EXPECT_EQ(w.doSelect(), 1);
  EXPECT_TRUE(w.isReadFdSet(a[0]));
  EXPECT_FALSE(w.isErrorSet(a[0]));
  EXPECT_FALSE(w.isReadFdSet(b[0]));
  EXPECT_FALSE(w.isWriteFdSet(b[0])) << "output is not watched yet";

  EXPECT_EQ(w.watchOutput(b[0], true), b[0]);
  ::close(b[1]);
  // Two descriptors count: a[0], whose byte was never read and so is found again, and b[0], whose
  // peer has closed.
  EXPECT_EQ(w.doSelect(), 2);
  EXPECT_TRUE(w.isErrorSet(b[0]));
  w.clearReadFd(a[0]);
  EXPECT_FALSE(w.isReadFdSet(a[0]));
  // a[1] is open, but it was never added with addReadFd, which has to come first.
  EXPECT_EQ(w.watchOutput(a[1], true), -1) << "not watched";
  for (int fd : {a[0], a[1], b[0]}) ::close(fd);
}

TEST(IoWatch, OutputIsWatchedOnlyWhileAsked) {
  ExtTrace tr;
  IoWatch w(tr);
  w.setTimeout(0);
  int s[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  w.addReadFd(s[0]);
  w.watchOutput(s[0], true);
  // An idle socket has room to write, so it is reported at once. Left on with nothing to send, the
  // output watch would end every poll immediately; once it is off, the same poll finds nothing.
  EXPECT_EQ(w.doSelect(), 1);
  EXPECT_TRUE(w.isWriteFdSet(s[0]));
  EXPECT_FALSE(w.isReadFdSet(s[0]));
  w.watchOutput(s[0], false);
  EXPECT_EQ(w.doSelect(), 0);
  ::close(s[0]);
  ::close(s[1]);
}

}  // namespace
