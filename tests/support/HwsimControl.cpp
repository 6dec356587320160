/*
 * Drives a running hwsim over a line-based text connection and analyses the traffic it recorded.
 * Nearly every member function that talks to hwsim formats one line and hands it to `command()`,
 * which blocks until the closing "OK"; the callers then parse the data lines by position. Answers
 * carry no tag, so they are matched to commands purely by order, and leftover input stays in
 * `buf_` between calls. The static functions work on a record already fetched and need no
 * connection. `HwsimProcess` launches the program, learns the ports from its ready line and only
 * then opens the control connection.
 */
#include "HwsimControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <queue>
#include <tuple>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"

namespace orvtest {

namespace {

// As long as the harness waits for a daemon: a sanitizer hwsim on a loaded
// machine answers a long record slowly.
constexpr int kAnswerTimeoutMs = 90000;

// Two lower-case digits per byte, high half first and no separators, so the bytes 0x0a 0xff become
// "0aff"; `unhex()` reads the same form back.
std::string hex(const std::vector<std::uint8_t>& v) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : v) {
    s.push_back(d[b >> 4]);
    s.push_back(d[b & 0xf]);
  }
  return s;
}

// Digits are taken in pairs from the start and an odd last one is dropped: "a1b" gives the single
// byte 0xa1. An empty string gives no bytes; a pair that does not start like a number makes
// `std::stoul` throw.
std::vector<std::uint8_t> unhex(const std::string& s) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::string addr(std::uint32_t a) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", a);
  return b;
}

}  // namespace

HwsimControl::HwsimControl(int port) {
  // When this throws, the destructor does not run, which leaks nothing because there is no
  // descriptor yet.
  fd_ = connectLoopback(port);
  if (fd_ < 0) {
    throw std::runtime_error("cannot connect to hwsim's control port " + std::to_string(port));
  }
}

HwsimControl::~HwsimControl() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> HwsimControl::command(const std::string& line) {
  std::string out = line + "\n";
  for (std::size_t sent = 0; sent < out.size();) {
    // `send` may take only part of the line, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return; without it SIGPIPE would end the test program.
    ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("hwsim control port closed");
    sent += static_cast<std::size_t>(n);
  }
  std::vector<std::string> lines;
  for (;;) {
    std::size_t nl;
    // Lines already buffered are used up before polling, since waiting first could block on data
    // that is already here. A line cut between two reads stays in `buf_` until its newline
    // arrives.
    while ((nl = buf_.find('\n')) != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (l == "OK") return lines;
      // The data lines collected so far are dropped with the exception. The ERR line itself has
      // already left `buf_`, so the next command starts with its own answer.
      if (l.rfind("ERR", 0) == 0) throw std::runtime_error("hwsim: " + line + ": " + l);
      lines.push_back(l);
    }
    pollfd p{fd_, POLLIN, 0};
    // The limit applies to each wait for more data, not to the whole answer: every chunk that
    // arrives starts it anew.
    if (::poll(&p, 1, kAnswerTimeoutMs) <= 0) throw std::runtime_error("hwsim did not answer: " + line);
    char b[65536];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) throw std::runtime_error("hwsim control port closed");
    buf_.append(b, static_cast<std::size_t>(n));
  }
}

void HwsimControl::injectAsync(std::uint32_t vport, std::uint8_t minor, const std::vector<std::uint8_t>& payload) {
  // With an empty payload the last word is left out altogether, without a trailing blank. Vport
  // 0x10, minor 2 and payload 0a ff give "async 0x10 0x2 0aff".
  command("async " + addr(vport) + " " + addr(minor) + (payload.empty() ? "" : " " + hex(payload)));
}

void HwsimControl::setPort(std::uint32_t vport, bool up) { command("port " + addr(vport) + (up ? " up" : " down")); }

void HwsimControl::power(unsigned frame, unsigned cage, bool on) {
  command("power " + std::to_string(frame) + " " + std::to_string(cage) + (on ? " on" : " off"));
}

void HwsimControl::injectRaw(const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kPiece = 16 * 1024;  // well inside hwsim's line limit
  // Each piece is acknowledged before the next is sent, which keeps the bytes in order. 40000
  // bytes go out as 16384, 16384 and 7232, each doubling in size as hex; an empty vector sends no
  // command.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + kPiece));
    command("raw " + hex(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), end)));
  }
}

std::vector<std::uint8_t> HwsimControl::RawFrame::bytes() const {
  // The header is 30 bytes, at the offsets the accessors of `Frame` read. Bytes 12, 13, 28 and 29
  // are not set below and stay zero.
  std::vector<std::uint8_t> out(30, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  // A `length` of zero or more is written even if it disagrees with the payload, so a test can
  // build inconsistent frames. Only the low 16 bits are kept; 300 (0x012c) is stored as 2c 01.
  const std::uint16_t len = static_cast<std::uint16_t>(length < 0 ? payload.size() : static_cast<std::size_t>(length));
  put32(0, start);
  out[4] = major;
  out[5] = minor;
  out[6] = static_cast<std::uint8_t>(len);
  out[7] = static_cast<std::uint8_t>(len >> 8);
  put32(8, vport);
  put32(14, seqnum);
  put32(18, loc);
  put32(22, ip);
  out[26] = msgtype;
  out[27] = id;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<HwsimControl::RegEntry> HwsimControl::registrationList() {
  std::vector<RegEntry> out;
  for (const std::string& l : command("reglist")) {
    std::istringstream s(l);
    std::string word;
    RegEntry e;
    // The leading word is read only to step over it. If the line ends after `usec`, `console`
    // keeps its -1.
    s >> word >> e.ip >> e.sec >> e.usec >> e.console;
    out.push_back(e);
  }
  return out;
}

void HwsimControl::reorderRegistrations(const std::vector<int>& order) {
  std::string line = "reglist order";
  for (int i : order) line += " " + std::to_string(i);
  command(line);
}

void HwsimControl::setRegistrations(const std::vector<RegEntry>& list) {
  std::string line = "reglist set";
  // An entry is sent as ip/sec/usec; its `console` is not part of the command and has no effect
  // here.
  for (const RegEntry& e : list) line += " " + e.ip + "/" + std::to_string(e.sec) + "/" + std::to_string(e.usec);
  command(line);
}

void HwsimControl::fault(const std::string& plan) { command("fault " + plan); }
void HwsimControl::clearFaults() { command("fault clear"); }

std::uint32_t HwsimControl::chipRegister(unsigned frame, unsigned cage, unsigned chip, std::uint32_t a) {
  auto l = command("reg " + std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(chip) + " " + addr(a));
  // The value starts after a six-character prefix, and base 16 accepts it with or without "0x". An
  // answer without data lines makes `at(0)` throw `std::out_of_range`.
  return static_cast<std::uint32_t>(std::stoul(l.at(0).substr(6), nullptr, 16));
}

void HwsimControl::setChipRegister(unsigned frame, unsigned cage, unsigned chip, std::uint32_t a, std::uint32_t v) {
  command("reg " + std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(chip) + " " + addr(a) + " " +
          addr(v));
}

std::uint64_t HwsimControl::scom(unsigned frame, unsigned cage, unsigned adapter, std::uint32_t a) {
  auto l = command("scom " + std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(adapter) + " " +
                   addr(a));
  return std::stoull(l.at(0).substr(6), nullptr, 16);
}

void HwsimControl::setScom(unsigned frame, unsigned cage, unsigned adapter, std::uint32_t a, std::uint64_t v) {
  std::ostringstream value;
  // `addr()` takes only 32 bits and would cut the value, so the 64-bit number is formatted here.
  value << "0x" << std::hex << v;
  command("scom " + std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(adapter) + " " +
          addr(a) + " " + value.str());
}

std::vector<std::uint8_t> HwsimControl::cspTable(unsigned frame, unsigned cage, unsigned table, std::size_t offset,
                                                 std::size_t length) {
  auto l = command("table " + std::to_string(frame) + " " + std::to_string(cage) + " " + std::to_string(table) + " " +
                   std::to_string(offset) + " " + std::to_string(length));
  // The digits must begin right after the first five characters, because `unhex()` counts its
  // pairs from there.
  return unhex(l.at(0).substr(5));
}

std::size_t HwsimControl::validAdapters() {
  const std::vector<std::string> a = command("mpvalid");
  // The number follows the first blank. Without a blank, `find` returns `npos`, adding 1 wraps to
  // 0, and the whole line is parsed.
  return a.empty() ? 0 : static_cast<std::size_t>(std::stoul(a.front().substr(a.front().find(' ') + 1)));
}

std::vector<std::uint8_t> HwsimControl::Frame::payload() const {
  // Goes by the bytes actually recorded, not by the header's length field; a frame of 30 bytes or
  // fewer has an empty payload.
  return bytes.size() > 30 ? std::vector<std::uint8_t>(bytes.begin() + 30, bytes.end()) : std::vector<std::uint8_t>{};
}

std::uint32_t HwsimControl::Frame::at32(std::size_t i) const {
  std::uint32_t v = 0;
  // Little-endian. `at8()` yields 0 past the end, so a truncated frame reads as zeros there: with
  // only 01 02 left the result is 0x0201.
  for (std::size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(at8(i + k)) << (8 * k);
  return v;
}

std::vector<HwsimControl::Frame> HwsimControl::record(std::uint64_t from, std::uint64_t count) {
  std::vector<Frame> out;
  std::string ask = "record " + std::to_string(from);
  // The default count means no limit and is expressed by leaving the word out.
  if (count != ~0ull) ask += " " + std::to_string(count);
  for (const std::string& l : command(ask)) {
    std::istringstream s(l);
    std::string word, answered, bytes;
    Frame f;
    // `answered` is read as text because "-" stands for no answer; extracting it as a number would
    // fail the stream and lose the bytes after it.
    s >> word >> f.index >> f.console >> f.received >> answered >> bytes;
    f.answered = answered == "-" ? -1 : std::stoll(answered);
    f.bytes = unhex(bytes);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<HwsimControl::Frame> HwsimControl::select(const std::vector<Frame>& record, const Match& m) {
  std::vector<Frame> out;
  for (const Frame& f : record) {
    // All the fields that are set must match, and a field set to 0 is still a condition. With
    // `asyncs` false, asking for major 0xA0 selects nothing.
    if ((m.major && f.major() != *m.major) || (m.msgtype && f.msgtype() != *m.msgtype) || (m.id && f.id() != *m.id) ||
        (m.ip && f.ip() != *m.ip) || (m.vport && f.vport() != *m.vport) || (m.frame && f.frame() != *m.frame) ||
        (m.cage && f.cage() != *m.cage) || (!m.asyncs && f.major() == 0xA0))
      continue;
    out.push_back(f);
  }
  return out;
}

void HwsimControl::clearRecord() { command("record clear"); }

std::map<std::pair<unsigned, unsigned>, std::uint64_t> HwsimControl::requestsPerTarget() {
  std::map<std::pair<unsigned, unsigned>, std::uint64_t> out;
  for (const std::string& l : command("record targets")) {
    std::istringstream s(l);
    std::string word;
    unsigned frame = 0, cage = 0;
    std::uint64_t n = 0;
    // A line that does not parse is skipped. A target hwsim does not list is absent from the map,
    // not present with 0.
    if (s >> word >> frame >> cage >> n) out[{frame, cage}] = n;
  }
  return out;
}

std::vector<std::uint32_t> HwsimControl::deregisteredPorts(const std::vector<Frame>& record) {
  constexpr std::uint8_t kOrvSetEvent = 116;
  std::vector<std::uint32_t> ports;
  for (const Frame& f : record) {
    if (f.msgtype() != kOrvSetEvent) continue;
    std::vector<std::uint8_t> p = f.payload();
    // The size is tested first because `begin() + 8` is valid only in a payload that long. The
    // first eight bytes are not looked at, and a port that occurs twice is listed twice.
    if (p.size() == 16 && std::all_of(p.begin() + 8, p.end(), [](std::uint8_t b) { return b == 0; }))
      ports.push_back(f.vport());
  }
  return ports;
}

int HwsimControl::maxInFlightPerTarget(const std::vector<Frame>& record) {
  // Per console and target, in arrival order, the answer times of the
  // requests still open; O(n log n), records may be long.
  std::map<std::tuple<int, unsigned, unsigned>, std::vector<const Frame*>> byTarget;
  // The lists hold pointers into `record`, which saves copying the frames. The console is part of
  // the key, so two consoles talking to one target are counted apart.
  for (const Frame& f : record)
    if (f.major() == 0x40 || f.major() == 0x80) byTarget[{f.console, f.frame(), f.cage()}].push_back(&f);
  int most = 0;
  for (auto& [target, frames] : byTarget) {
    std::stable_sort(frames.begin(), frames.end(), [](const Frame* a, const Frame* b) { return a->received < b->received; });
    // `std::greater` puts the earliest answer time on top, so finished requests can be popped
    // without searching the rest.
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> open;
    // An answer at the very time of an arrival counts as finished. For (arrival, answer) pairs
    // (0,10), (5,20), (10,15) the counts are 1, 2 and 2: the first request is popped before the
    // third is counted.
    for (const Frame* f : frames) {
      while (!open.empty() && open.top() <= f->received) open.pop();
      most = std::max(most, static_cast<int>(open.size()) + 1);
      if (f->answered >= 0) open.push(f->answered);
    }
  }
  return most;
}

std::vector<std::string> HwsimControl::overtakenResends(const std::vector<Frame>& record) {
  // Per console and target, the requests in arrival order and where each
  // sequence number was last seen.
  std::map<std::tuple<int, unsigned, unsigned>, std::vector<const Frame*>> byTarget;
  for (const Frame& f : record)
    if (f.major() == 0x40 || f.major() == 0x80) byTarget[{f.console, f.frame(), f.cage()}].push_back(&f);
  std::vector<std::string> out;
  for (auto& [target, frames] : byTarget) {
    std::stable_sort(frames.begin(), frames.end(), [](const Frame* a, const Frame* b) { return a->received < b->received; });
    std::map<std::uint32_t, std::size_t> last;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::uint32_t seq = frames[i]->seqnum();
      auto was = last.find(seq);
      // Positions count within one target, so a resend directly after its predecessor is accepted.
      // Sequence 5, 6, 5 is reported with one request between; 5, 5, 6 is not.
      if (was != last.end() && was->second + 1 != i) {
        std::ostringstream o;
        o << "frame " << std::get<1>(target) << " cage " << std::get<2>(target) << ": seq# " << std::hex << seq
          << " sent again after " << std::dec << (i - was->second - 1) << " other requests";
        out.push_back(o.str());
      }
      // Updated on each arrival, so a third sending is measured from the second, not from the
      // first.
      last[seq] = i;
    }
  }
  return out;
}

std::vector<ClusterCec> clusterCecs(const std::string& description) {
  std::vector<ClusterCec> out;
  std::istringstream in(description);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string kind, csp, vport;
    ClusterCec c;
    // Blank lines and other kinds fail the chain and are skipped; words after the first port are
    // ignored. Base 0 below takes the port in hex or decimal: "cec 1 3 csp 0x20" gives frame 1,
    // cage 3, vport 32.
    if (w >> kind && kind == "cec" && w >> c.frame >> c.cage >> csp >> vport && csp == "csp") {
      c.vport = static_cast<std::uint32_t>(std::stoul(vport, nullptr, 0));
      out.push_back(c);
    }
  }
  return out;
}

HwsimProcess::HwsimProcess(const TempRoot& root, const std::string& clusterFile, const std::vector<std::string>& extraArgs,
                           const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{binPath("hwsim"), "--port", "0", "--control", "0"};
  if (!clusterFile.empty()) {
    argv.push_back("--cluster");
    argv.push_back(clusterFile);
  }
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  std::map<std::string, std::string> e = env;
  // `emplace` does not replace an existing key, so a QEL_ROOT given by the caller wins.
  e.emplace("QEL_ROOT", root.dir());
  child_ = std::make_unique<Child>(argv, e);
  static const std::regex ready("hwsim listening on ([0-9.]+):([0-9]+) control ([0-9]+)");
  std::smatch m;
  std::string out;
  // As long as the harness waits for a daemon: a sanitizer build on a
  // loaded machine reads a large cluster slowly.
  bool up = waitUntil([&] {
    // `m` holds iterators into `out`, so `out` lives outside the lambda and must not change
    // between the last search and the reads of `m` below. A child that has ended stops the wait
    // early.
    out = child_->out();
    return std::regex_search(out, m, ready) || !child_->running();
  }, std::chrono::seconds(90));
  // The wait also succeeds when the child merely ended, so the search is repeated to tell the two
  // cases apart.
  if (!up || !std::regex_search(out, m, ready))
    throw std::runtime_error(std::string("hwsim did not start (") + (up ? "it ended" : "no ready line in 90 s") +
                             "): " + child_->err());
  address_ = m[1];
  port_ = std::stoi(m[2]);
  controlPort_ = std::stoi(m[3]);
  // Comes last because the port is known only now. If connecting throws, the already constructed
  // `child_` is still destroyed. In normal teardown `control_`, declared after `child_`, goes
  // first.
  control_ = std::make_unique<HwsimControl>(controlPort_);
}

}  // namespace orvtest
