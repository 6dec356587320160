// A client of hwsim's control port, and a helper that starts hwsim, so that
// tests read like the scenario they check:
//
//   HwsimProcess hw(root);                       // default cluster
//   hw.control().fault("busy 3 type=20");
//   ... run the daemon against hw.port() ...
//   auto rec = hw.control().record();
//   EXPECT_EQ(HwsimControl::maxInFlightPerTarget(rec), 1);
//
// One object per test thread; not thread safe. Errors (no connection, an
// "ERR" answer) throw std::runtime_error with hwsim's text.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvtest {

class HwsimControl {
 public:
  explicit HwsimControl(int port);  // connects to 127.0.0.1:port
  ~HwsimControl();
  HwsimControl(const HwsimControl&) = delete;
  HwsimControl& operator=(const HwsimControl&) = delete;

  // One command line; the answer's data lines (without the final "OK").
  std::vector<std::string> command(const std::string& line);

  // Events.
  void injectAsync(std::uint32_t vport, std::uint8_t minor, const std::vector<std::uint8_t>& payload = {});
  void setPort(std::uint32_t vport, bool up);
  void power(unsigned frame, unsigned cage, bool on);

  // Bytes as they stand to every registered console: frames built here,
  // broken ones, junk (sent in pieces the control line holds).
  void injectRaw(const std::vector<std::uint8_t>& bytes);
  // A frame of the hardware server, header fields as given, little-endian;
  // `length` < 0: the payload's size.
  struct RawFrame {
    std::uint32_t start = 0xABABABABu;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    int length = -1;
    std::uint32_t vport = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t loc = 0;
    std::uint32_t ip = 0;
    std::uint8_t msgtype = 0;
    std::uint8_t id = 0;
    std::vector<std::uint8_t> payload;

    std::vector<std::uint8_t> bytes() const;
  };

  // Registration list.
  struct RegEntry {
    std::string ip;  // dotted
    std::uint32_t sec = 0;
    std::uint32_t usec = 0;
    int console = -1;
  };
  std::vector<RegEntry> registrationList();
  void reorderRegistrations(const std::vector<int>& order);  // positions in the current list
  void setRegistrations(const std::vector<RegEntry>& list);

  // Faults: "KIND COUNT [type=T] [major=M] [minor=N] [vport=P] [frame=F] [cage=C]
  // [value=V] [byte=B] [ms=MS] [after=N]", KIND one of busy error status delay
  // drop close oversize; after=N lets the first N matching requests through.
  void fault(const std::string& plan);
  void clearFaults();

  // Hardware state.
  std::uint32_t chipRegister(unsigned frame, unsigned cage, unsigned chip, std::uint32_t addr);
  void setChipRegister(unsigned frame, unsigned cage, unsigned chip, std::uint32_t addr, std::uint32_t value);
  std::uint64_t scom(unsigned frame, unsigned cage, unsigned adapter, std::uint32_t addr);
  void setScom(unsigned frame, unsigned cage, unsigned adapter, std::uint32_t addr, std::uint64_t value);
  std::vector<std::uint8_t> cspTable(unsigned frame, unsigned cage, unsigned table, std::size_t offset,
                                     std::size_t length);
  // The present adapters whose MP flags table marks routes and paths valid.
  std::size_t validAdapters();

  // The record of received frames.
  struct Frame {
    std::uint64_t index = 0;
    int console = 0;
    std::int64_t received = 0;  // microseconds since hwsim started
    std::int64_t answered = -1;  // -1: no answer (yet)
    std::vector<std::uint8_t> bytes;

    std::uint8_t major() const { return at8(4); }
    std::uint8_t minor() const { return at8(5); }
    std::uint16_t length() const { return static_cast<std::uint16_t>(at32(6) & 0xffff); }
    std::uint32_t vport() const { return at32(8); }
    std::uint32_t seqnum() const { return at32(14); }
    std::uint32_t loc() const { return at32(18); }
    std::uint32_t ip() const { return at32(22); }
    std::uint8_t msgtype() const { return at8(26); }
    std::uint8_t id() const { return at8(27); }
    unsigned frame() const { return (loc() >> 12) & 0xfff; }
    unsigned cage() const { return (loc() >> 4) & 0xff; }
    std::vector<std::uint8_t> payload() const;

   private:
    std::uint8_t at8(std::size_t i) const { return i < bytes.size() ? bytes[i] : 0; }
    std::uint32_t at32(std::size_t i) const;
  };
  // The kept entries from `from` on, at most `count` of them.
  std::vector<Frame> record(std::uint64_t from = 0, std::uint64_t count = ~0ull);
  // Which entries of the record a test looks for: a field left unset
  // matches any; `asyncs` false leaves the async frames (major 0xA0) out.
  struct Match {
    std::optional<std::uint8_t> major, msgtype, id;
    std::optional<std::uint32_t> ip, vport;
    std::optional<unsigned> frame, cage;
    bool asyncs = true;
  };
  static std::vector<Frame> select(const std::vector<Frame>& record, const Match& match);
  // The entries of the record from `from` on that `match` names.
  std::vector<Frame> requests(const Match& match, std::uint64_t from = 0) { return select(record(from), match); }
  void clearRecord();
  // The BPA, DCA and CSP requests each target (frame, cage) received since
  // the record was last cleared; counted apart from the kept entries, so
  // not bounded by them.
  std::map<std::pair<unsigned, unsigned>, std::uint64_t> requestsPerTarget();

  // The most requests (BPA, DCA and CSP classes) one console ever had in
  // flight at once to one target (frame and cage of the location). A request
  // is in flight from its arrival until its answer left; one never answered
  // counts only at its arrival.
  static int maxInFlightPerTarget(const std::vector<Frame>& record);
  // The requests (BPA, DCA and CSP classes) that reached a target again
  // with another request of the same console to that target between their
  // two arrivals (a re-send keeps its sequence number): one line each.
  static std::vector<std::string> overtakenResends(const std::vector<Frame>& record);
  // The ports of the event-registration requests whose two event words are
  // zero: a daemon's de-registrations at its shutdown (its start-up
  // registration asks for events), in record order.
  static std::vector<std::uint32_t> deregisteredPorts(const std::vector<Frame>& record);

 private:
  int fd_ = -1;
  std::string buf_;
};

// The CECs of a cluster description ("cec FRAME CAGE csp VPORT ..." lines),
// in the order the description lists them, with their first CSP port.
struct ClusterCec {
  unsigned frame = 0, cage = 0;
  std::uint32_t vport = 0;
};
std::vector<ClusterCec> clusterCecs(const std::string& description);

// hwsim started for a test, on free ports, ready when constructed.
class HwsimProcess {
 public:
  // `clusterFile` empty: the default cluster. `env` is added to the child's.
  explicit HwsimProcess(const TempRoot& root, const std::string& clusterFile = "",
                        const std::vector<std::string>& extraArgs = {},
                        const std::map<std::string, std::string>& env = {});
  // The console address (this host's name resolved) and ports.
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  int controlPort() const { return controlPort_; }
  HwsimControl& control() { return *control_; }
  Child& child() { return *child_; }

 private:
  std::unique_ptr<Child> child_;
  std::unique_ptr<HwsimControl> control_;
  std::string address_;
  int port_ = 0;
  int controlPort_ = 0;
};

}  // namespace orvtest
