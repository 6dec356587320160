// What the network modes need beyond the VPD database: the switch boards
// of a network from the daemon's device table (through quorrin) and the
// consoles with their MTMS and BPAs from the hardware server.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "BpcCmd.h"
#include "HwServrComm.h"
#include "Pelvane.h"
#include "QelEnv.h"

extern char** environ;

namespace pelvane {

namespace {

constexpr int kNoClient = 3548;
constexpr int kNoBpcCmd = 3549;
constexpr std::size_t kRowBuffer = 128;

// One row of the listing: kept when its network and kind match.
void takeRow(const char* row, int network, int frames[kSwitchPairs], int cages[kSwitchPairs], int& count) {
  std::istringstream in(row);
  std::vector<std::string> tokens;
  for (std::string t; in >> t && tokens.size() < 6;) tokens.push_back(t);
  // A row of fewer than six tokens is not a device row.
  if (tokens.size() < 6) return;
  if (std::atoi(tokens[5].c_str()) != network || tokens[2].compare(0, 7, "SW_CHIP") != 0) return;
  if (count >= kSwitchPairs) return;  // the tables are full: later rows are dropped
  int f = std::atoi(tokens[0].c_str());
  int c = std::atoi(tokens[1].c_str());
  // A board seen before leaves a hole where its later row would stand.
  bool seen = false;
  for (int i = 0; i < count && !seen; ++i) seen = frames[i] == f && cages[i] == c && (f != 0 || c != 0);
  frames[count] = seen ? 0 : f;
  cages[count] = seen ? 0 : c;
  ++count;
}

}  // namespace

void switchListOf(const std::string& listing, int network, int frames[kSwitchPairs], int cages[kSwitchPairs]) {
  for (int i = 0; i < kSwitchPairs; ++i) frames[i] = cages[i] = 0;
  int count = 0;
  // Rows are read in pieces of at most 127 characters, as the row buffer holds.
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t nl = listing.find('\n', at);
    std::size_t end = nl == std::string::npos ? listing.size() : nl + 1;
    std::size_t len = std::min(end - at, kRowBuffer - 1);
    std::string piece = listing.substr(at, len);
    takeRow(piece.c_str(), network, frames, cages, count);
    at += len;
  }
}

int getSwitchList(int network, int frames[kSwitchPairs], int cages[kSwitchPairs],
                  const std::vector<std::string>& command) {
  // The listing program runs without a shell: the root prefix of its path
  // is never read as shell text.
  std::vector<std::string> argv =
      command.empty() ? std::vector<std::string>{qel::qelPath("/opt/qel/bin/quorrin"), "dump", "-d"} : command;
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) throw PelvaneExit{4};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw PelvaneExit{4};
  }
  std::string listing;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    listing.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  switchListOf(listing, network, frames, cages);
  return 0;
}

int Pelvane::getzovmtms() {
  HwServrComm* hws = nullptr;
  try {
    hws = new HwServrComm;
  } catch (int) {
    throw kNoClient;
  }
  BpcCmd* bpc = nullptr;
  try {
    bpc = new BpcCmd;
  } catch (int) {
    delete hws;
    throw kNoBpcCmd;
  }
  int rc = 0;
  unsigned char* r = hws->retriveHSQuery(&rc, 0x26, 0x27, 0x28, nullptr, 0);
  if (rc == 0 && r != nullptr) {
    const unsigned n = hws->payload_length() / 4;
    for (unsigned i = 0; i < n; ++i) {
      zov_info_t z;
      std::memcpy(z.ip, r + 4 * i, 4);
      zov.push_back(z);
    }
  }
  for (zov_info_t& z : zov) {
    r = hws->retriveHSQuery(&rc, 0x2C, 0x2D, 0x2E, z.ip, 4);
    if (rc != 0 || r == nullptr) continue;
    const unsigned n = hws->payload_length() / 4;
    for (unsigned i = 0; i < n; ++i) {
      bpa_info_t b;
      std::memcpy(&b.vport, r + 4 * i, 4);
      z.bpa.push_back(b);
    }
  }
  for (zov_info_t& z : zov) {
    r = hws->retriveHSQuery(&rc, 0x2F, 0x30, 0x31, z.ip, 4);
    // A reply shorter than the 15 MTMS bytes leaves the console's MTMS empty.
    if (rc != 0 || r == nullptr || hws->payload_length() < 15) continue;
    char tm[8];
    std::memcpy(tm, r, 4);
    tm[4] = '-';
    std::memcpy(tm + 5, r + 4, 3);
    z.zovmtms.setTM(tm, 8);
    z.zovmtms.setSE(reinterpret_cast<const char*>(r + 8), 7);
  }
  for (zov_info_t& z : zov)
    for (bpa_info_t& b : z.bpa) {
      std::string text;
      if (bpc->getBpaMtms(b.vport, text) != 0 || text.size() < 16) continue;
      b.bpamtms.setTM(text.data(), 8);
      b.bpamtms.setSE(text.data() + 9, 7);
    }
  delete hws;
  delete bpc;
  return 0;
}

}  // namespace pelvane
