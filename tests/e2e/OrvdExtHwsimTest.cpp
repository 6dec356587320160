// The daemon's external interface against hwsim, as console programs meet
// it on its port: the console list is the hardware server's registration
// list, the master first; a host that is not registered is closed without
// data until a new registration list names it, and is then served what
// tools send to other consoles and refused the rest; the RPM name; empty
// tables; a bad or abandoned request, an unknown kind and 600 connections
// at once leave it serving, and SIGINT still ends the daemon cleanly; a
// port that stays taken ends the interface's thread while the daemon runs.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ExtWire.h"
#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "SennadProcess.h"
#include "TestSupport.h"

namespace {

using orvtest::Child;
using orvtest::HwsimControl;
using orvtest::HwsimProcess;
using orvtest::TempRoot;
using ::testing::HasSubstr;
using ::testing::Not;
using orvtest::countOf;
using orvtest::kCommLog;
using orvtest::OrvdProcess;
using Bytes = std::vector<std::uint8_t>;
namespace wire = orvtest::extwire;

constexpr std::uint8_t kDeviceTable = 224, kLinkTable = 225, kNetworkTable = 226, kListZov = 231,
                       kPowerOn = 228, kHwInfo = 240, kRpmVersion = 241;

std::uint32_t ipNumber(const std::string& dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

class OrvdExt : public ::testing::Test {
 protected:
  // How long the daemon may take to serve once started, and to answer a
  // request it has read, on a loaded machine (a ThreadSanitizer daemon at
  // full time, beside other suites).
  static constexpr std::chrono::seconds kServing{90};
  static constexpr std::chrono::seconds kAnswer{10};

  // The daemon's time scale.
  explicit OrvdExt(std::string scale = "100") : scale_(std::move(scale)) {}

  void SetUp() override {
    // A cluster without switch boards: the bring-up records nothing, so the
    // daemon's tables stay empty.
    root.write("/noboards.cluster", "frame 1 bpa 0x101 level 0x00020001\n");
    hw = std::make_unique<HwsimProcess>(root, root.path("/noboards.cluster"));
    orvd = std::make_unique<OrvdProcess>(root, hw->port(), orvtest::OrvdOptions{.scale = scale_, .extPort = extPort});
    ASSERT_TRUE(orvtest::waitUntil([&] { return consoles().size() == 1; }, kServing)) << orvd->log(kCommLog);
  }

  // One request on a connection of its own; what came back within the
  // wait, at most `replyBytes` bytes and one more.
  Bytes ask(const Bytes& request, std::size_t replyBytes, const char* from = nullptr,
            std::chrono::milliseconds wait = kAnswer) {
    int fd = orvtest::connectLoopback(extPort, from);
    if (fd < 0) return {};
    wire::sendAll(fd, request);
    Bytes got = wire::readUpTo(fd, replyBytes, wait);
    if (got.size() == replyBytes) {
      Bytes more = wire::readUpTo(fd, 1, std::chrono::milliseconds(200));
      got.insert(got.end(), more.begin(), more.end());
    }
    ::close(fd);
    return got;
  }

  // The daemon's console list: (address, seconds, microseconds) per entry.
  std::vector<std::array<std::uint32_t, 3>> consoles(const char* from = nullptr) {
    int fd = orvtest::connectLoopback(extPort, from);
    if (fd < 0) return {};
    wire::sendAll(fd, wire::request(kListZov));
    Bytes head = wire::readUpTo(fd, 70, kAnswer);
    std::vector<std::array<std::uint32_t, 3>> out;
    if (head.size() == 70) {
      Bytes body = wire::readUpTo(fd, wire::get16(head, wire::kLength), kAnswer);
      for (std::size_t i = 0; i + 12 <= body.size(); i += 12)
        out.push_back({wire::get32(body, i), wire::get32(body, i + 4), wire::get32(body, i + 8)});
    }
    ::close(fd);
    return out;
  }

  TempRoot root;
  int extPort = orvtest::freePort();
  std::unique_ptr<HwsimProcess> hw;
  std::unique_ptr<OrvdProcess> orvd;

 private:
  std::string scale_;
};

TEST_F(OrvdExt, TheConsoleListIsTheHardwareServersRegistrationListMasterFirst) {
  std::vector<HwsimControl::RegEntry> list = hw->control().registrationList();
  ASSERT_EQ(list.size(), 1u);
  list.push_back({"10.1.2.3", 1700000000, 42});
  hw->control().setRegistrations(list);
  ASSERT_TRUE(orvtest::waitUntil([&] { return consoles().size() == 2; }, kServing)) << orvd->log(kCommLog);
  std::vector<HwsimControl::RegEntry> now = hw->control().registrationList();
  auto got = consoles();
  ASSERT_EQ(got.size(), now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    EXPECT_EQ(got[i][0], ipNumber(now[i].ip)) << i;
    EXPECT_EQ(got[i][1], now[i].sec) << i;
    EXPECT_EQ(got[i][2], now[i].usec) << i;
  }
  EXPECT_EQ(got[0][0], ipNumber(hw->address())) << "this console, the master, stands first";
}

TEST_F(OrvdExt, AnUnregisteredHostIsClosedWithoutDataUntilTheListNamesIt) {
  int fd = orvtest::connectLoopback(extPort, "127.0.0.2");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(wire::closedWithoutData(fd));
  ::close(fd);

  std::vector<HwsimControl::RegEntry> list = hw->control().registrationList();
  list.push_back({"127.0.0.2", 1700000000, 7});
  hw->control().setRegistrations(list);
  ASSERT_TRUE(orvtest::waitUntil([&] { return consoles("127.0.0.2").size() == 2; }, kServing))
      << orvd->log(kCommLog);

  Bytes refused = ask(wire::request(kPowerOn, 0, 0x00001030), 74, "127.0.0.2");
  ASSERT_EQ(refused.size(), 74u);
  EXPECT_EQ(wire::get32(refused, wire::kReturnCode), 5u);
  EXPECT_EQ(wire::get32(refused, 70), 5u);
  EXPECT_EQ(ask(wire::request(kRpmVersion), 100, "127.0.0.2").size(), 100u);
}

TEST_F(OrvdExt, TheRpmNameIsTheFirstLineCutTo29CharactersAndANul) {
  Bytes absent = ask(wire::request(kRpmVersion), 100);
  ASSERT_EQ(absent.size(), 100u);
  EXPECT_EQ(wire::get16(absent, wire::kLength), 30);
  EXPECT_EQ(absent[70], 0);

  const std::string line = "orvd-rpm-1.2.3-45.qel.x86.extra.long";  // 36 characters
  root.write("/opt/qel/data/SNM_RPM", line + "\nsecond line\n");
  Bytes got = ask(wire::request(kRpmVersion), 100);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(std::string(got.begin() + 70, got.begin() + 99), line.substr(0, 29));
  EXPECT_EQ(got[99], 0);
}

TEST_F(OrvdExt, AnRpmNameFileThatIsAFifoAnswersAsAMissingFileAndServingGoesOn) {
  const std::string fifo = root.path("/opt/qel/data/SNM_RPM");
  root.write("/opt/qel/data/placeholder", "");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes got = ask(wire::request(kRpmVersion), 100, nullptr, std::chrono::seconds(30));
  ASSERT_EQ(got.size(), 100u) << orvd->log(kCommLog);
  EXPECT_EQ(Bytes(got.begin() + 70, got.end()), Bytes(30, 0));
  EXPECT_EQ(consoles().size(), 1u) << "later clients are served";
}

// Out of descriptors the interface neither spins on the connections that
// wait nor drops the ones it has: they are served, and the waiting ones
// are taken once descriptors are free again.
TEST_F(OrvdExt, AtTheDescriptorLimitItServesItsConnectionsWithoutSpinningAndTakesTheRestLater) {
  // The limit is set once the daemon's start-up is over: every task runs
  // and the count of its open descriptors holds still.
  const std::string fds = "/proc/" + std::to_string(orvd->pid()) + "/fd";
  auto openFds = [&] {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fds)) ++n;
    return n;
  };
  for (const char* task : {"Init_Task::svc ()", "Recov_Task::svc ()", "Route_Task::svc ()"})
    ASSERT_TRUE(orvd->waitForLog(kCommLog, task, 1, std::chrono::seconds(30))) << orvd->log(kCommLog);
  long open = openFds();
  ASSERT_TRUE(orvtest::waitUntil(
      [&] {
        const long before = open;
        orvtest::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        open = openFds();
        return open == before;
      },
      std::chrono::seconds(30)));
  ASSERT_GT(open, 0);
  constexpr int kRoom = 6, kClients = 20;
  const rlimit lim{static_cast<rlim_t>(open + kRoom), static_cast<rlim_t>(open + kRoom)};
  ASSERT_EQ(::prlimit(orvd->pid(), RLIMIT_NOFILE, &lim, nullptr), 0);

  const Bytes list = wire::request(kListZov);
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    int fd = orvtest::connectLoopback(extPort);
    ASSERT_GE(fd, 0) << i;
    wire::sendAll(fd, list);
    clients.push_back(fd);
  }
  // Those it could accept are answered (the console list: 70 + 12 bytes);
  // the others wait in the listen queue.
  auto answered = [&](int fd, std::chrono::milliseconds wait) { return wire::readUpTo(fd, 82, wait).size() == 82; };
  std::vector<int> served, waiting;
  ASSERT_TRUE(orvd->waitForLog(kCommLog, "out of file descriptors", 1, std::chrono::seconds(30))) << orvd->log(kCommLog);
  ASSERT_EQ(countOf(orvd->log(kCommLog), "out of file descriptors"), 1) << orvd->log(kCommLog);
  for (int fd : clients) (answered(fd, served.empty() ? std::chrono::seconds(10) : std::chrono::milliseconds(200))
                              ? served : waiting).push_back(fd);
  EXPECT_GE(served.size(), 1u);
  ASSERT_FALSE(waiting.empty());

  const long before = orvtest::cpuTicks(orvd->pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long after = orvtest::cpuTicks(orvd->pid());
  EXPECT_LT(after - before, ::sysconf(_SC_CLK_TCK) / 4) << "the interface spins on the waiting connections";
  EXPECT_EQ(countOf(orvd->log(kCommLog), "out of file descriptors"), 1) << "logged once";

  // Freed descriptors let the waiting connections in, one after another.
  for (int fd : served) ::close(fd);
  for (int fd : waiting) {
    EXPECT_TRUE(answered(fd, std::chrono::seconds(30))) << orvd->log(kCommLog);
    ::close(fd);
  }
  EXPECT_EQ(consoles().size(), 1u);
}

TEST_F(OrvdExt, EmptyTablesAreTheRequestHeaderAlone) {
  for (std::uint8_t type : {kDeviceTable, kLinkTable, kNetworkTable}) {
    Bytes request = wire::request(type, 0, 0x01234567, 9, 8);
    Bytes got = ask(request, 70);
    EXPECT_EQ(got, request) << int{type};
  }
}

// At full time: the shutdown's 5 s for the tasks to end is then long enough
// on a loaded machine (it ends as soon as they have).
class OrvdExtAtFullTime : public OrvdExt {
 protected:
  OrvdExtAtFullTime() : OrvdExt("1") {}
};

TEST_F(OrvdExtAtFullTime, BadAndAbandonedRequestsAndAFloodOfConnectionsLeaveItServing) {
  // A peer that closes in the middle of a header.
  const Bytes list = wire::request(kListZov);
  int half = orvtest::connectLoopback(extPort);
  wire::sendAll(half, Bytes(list.begin(), list.begin() + 30));
  ::close(half);

  // A length beyond the request buffer, with its payload, then a request.
  Bytes big = wire::request(kListZov, 5000);
  big.insert(big.end(), 5000, 0xaa);
  big.insert(big.end(), list.begin(), list.end());
  Bytes got = ask(big, 74 + 82);
  ASSERT_EQ(got.size(), 74u + 82u);
  EXPECT_EQ(wire::get32(got, wire::kReturnCode), 10u);
  EXPECT_EQ(wire::get32(got, 70), 10u);
  EXPECT_EQ(wire::get16(got, 74 + wire::kLength), 12);

  // A kind without a handler gets nothing; the next request is served.
  Bytes unknown = wire::request(kHwInfo);
  unknown.insert(unknown.end(), list.begin(), list.end());
  got = ask(unknown, 82);
  ASSERT_EQ(got.size(), 82u);
  EXPECT_EQ(got[wire::kMsgType], kListZov);

  // 600 connections held open together: those past the poll set's 512
  // descriptors are closed at once, the others stay. They come 1 ms apart:
  // the server accepts one connection per pass, and a burst that overflows
  // the listen backlog only makes the kernel retry the connects a second
  // later.
  std::vector<int> flood;
  for (int i = 0; i < 600; ++i) {
    int fd = orvtest::connectLoopback(extPort);
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Every connection the daemon closed, found by one poll over all of them.
  int closed = 0;
  std::vector<bool> seen(flood.size(), false);
  const bool overflowClosed = orvtest::waitUntil([&] {
    std::vector<pollfd> set;
    for (int fd : flood) set.push_back({fd, POLLIN, 0});
    ::poll(set.data(), set.size(), 100);
    for (std::size_t i = 0; i < set.size(); ++i) {
      std::uint8_t b;
      if (!seen[i] && (set[i].revents & (POLLIN | POLLHUP)) != 0 && ::recv(flood[i], &b, 1, 0) <= 0) {
        seen[i] = true;
        ++closed;
      }
    }
    return closed >= 600 - 512;
  }, kServing);
  EXPECT_TRUE(overflowClosed) << closed << " closed";
  orvtest::waitUntil([] { return false; }, std::chrono::milliseconds(300));  // no more closes come
  for (std::size_t i = 0; i < flood.size(); ++i) {
    pollfd p{flood[i], POLLIN, 0};
    std::uint8_t b;
    if (!seen[i] && ::poll(&p, 1, 0) == 1 && ::recv(flood[i], &b, 1, 0) <= 0) ++closed;
  }
  EXPECT_GE(closed, 600 - 512);
  EXPECT_LT(closed, 600);
  for (int fd : flood) ::close(fd);
  // A connection made before the daemon has taken in the flood's closes is
  // still over its limit and closed at once: it serves again once it has.
  EXPECT_TRUE(orvtest::waitUntil([&] { return consoles().size() == 1u; }, kServing)) << orvd->log(kCommLog);

  EXPECT_EQ(orvd->stop(std::chrono::seconds(30)), 0);
  EXPECT_THAT(orvd->log(kCommLog), HasSubstr("main thread exit with good status"));
  EXPECT_THAT(orvd->log(kCommLog), Not(HasSubstr("task threads have not ended")));
  EXPECT_THAT(orvd->log(kCommLog), HasSubstr("int Ext_Task::svc ()"));
}

// The port held by another listener through all the bind retries: the
// interface's thread ends, traced, and the daemon runs on.
TEST(OrvdExtPort, APortThatStaysTakenEndsTheInterfaceThreadWhileTheDaemonRuns) {
  TempRoot root;
  orvtest::SennadProcess sennad(root);
  const std::string traceFile = root.path(orvtest::SennadProcess::kTracePath);

  const int extPort = orvtest::freePort();
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<std::uint16_t>(extPort));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);

  HwsimProcess hw(root);
  OrvdProcess orvd(root, hw.port(), {.scale = "100", .tracePort = sennad.port(), .extPort = extPort});
  ASSERT_TRUE(orvtest::waitForLog(root, orvtest::SennadProcess::kTraceFile, "ORV_EXT thread Ended"))
      << orvtest::readFile(traceFile);
  const std::string trace = orvtest::readFile(traceFile);
  EXPECT_EQ(orvtest::countOf(trace, "Failed during bind() errno = 98, retry 5 times"), 5);
  EXPECT_THAT(trace, HasSubstr("Failed to openSocket() errno"));
  EXPECT_TRUE(orvd.running());

  // The daemon still follows the hardware server: another console first
  // in the list makes it a backup.
  std::vector<HwsimControl::RegEntry> list = hw.control().registrationList();
  list.insert(list.begin(), HwsimControl::RegEntry{"10.9.9.9", 1, 2});
  hw.control().setRegistrations(list);
  EXPECT_TRUE(orvd.waitForLog(kCommLog, "ORV change to backup"));
  EXPECT_EQ(orvd.stop(std::chrono::seconds(30)), 0);
  ::close(holder);
}

}  // namespace
