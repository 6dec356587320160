// A CEC's service processor as the console meets it over the wire: raw CSP
// packets to the real hwsim process, checked byte for byte (big-endian data
// behind the 8-byte CSP header), and the control port's view of the same
// state.

#include "OrvEndian.h"
#include "HwsimControl.h"
#include "RawConsole.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

using namespace hwsim;
using hwsimtest::RawConsole;
using hwsimtest::request;
using orvtest::HwsimControl;
using orvtest::HwsimProcess;

namespace {

constexpr std::uint32_t kIpA = 0x7f000001;
constexpr std::uint32_t kIpB = 0x7f000002;
constexpr std::uint32_t kCsp = 0x201;   // CEC 7-3
constexpr std::uint32_t kCsp2 = 0x203;  // CEC 7-4

// CEC 7-3: adapters 0, 1 and 3 present, 0 and 1 working. Adapter 0 faces an
// NSB that is on, adapter 1 an ISB that is off; their port 1 are partners.
const char* kCluster = R"(frame 1 bpa 0x101
switch 1 1 nsb
switch 1 2 isb off
frame 7 bpa 0x107
cec 7 3 csp 0x201 0x202 mtms "ZX00-A02*00ABCDE" loc "U7.5-P1" name "csp7-3 2024-05-01" ucode "LVL00042" present 0x0b functional 0x03
cec 7 4 csp 0x203 mtms "QX40-M16*0000002" name "cec2" present 0x01
cable sw:1:1:4:2 sma:7:3:0:0
cable sma:7:3:0:1 sma:7:3:1:1
cable sw:1:2:5:3 sma:7:3:1:0
)";

using Bytes = std::vector<std::uint8_t>;

Bytes be32(std::uint32_t v) {
  Bytes b(4);
  orv::putBe32(b.data(), v);
  return b;
}
Bytes be64(std::uint64_t v) {
  Bytes b(8);
  orv::putBe64(b.data(), v);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes selector(unsigned device) { return cat({{1, 0, 0, 0}, be32(device)}); }

// One 32-byte SCOM record: valid, access, reserved, mode 1, device, address.
Bytes scomRecord(std::uint8_t access, std::uint32_t device, std::uint32_t addr, std::uint64_t data = 0,
                 std::uint64_t mask = 0) {
  return cat({{1, access, 0, 1}, be32(device), be32(addr), be32(0), be64(data), be64(mask)});
}
Bytes scomRequest(std::initializer_list<Bytes> records) {
  Bytes b = {0, static_cast<std::uint8_t>(records.size()), 0, 0};
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  return b;
}

struct CspAnswer {
  HwFrame frame;
  std::uint8_t status() const { return frame.payload.at(4); }
  // Data byte k (payload byte 8 + k).
  const std::uint8_t* b(std::size_t k) const { return frame.payload.data() + 8 + k; }
  std::size_t dataSize() const { return frame.payload.size() - 8; }
  std::uint32_t be32At(std::size_t k) const { return orv::getBe32(b(k)); }
  std::uint64_t be64At(std::size_t k) const { return orv::getBe64(b(k)); }
  std::string text(std::size_t k) const { return reinterpret_cast<const char*>(b(k)); }
};

class CspWire : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("/cluster.txt", kCluster);
    hw_ = std::make_unique<HwsimProcess>(root_, root_.path("/cluster.txt"));
    a_ = std::make_unique<RawConsole>(hw_->address(), hw_->port());
  }
  HwsimControl& control() { return hw_->control(); }

  // Sends one CSP packet (funcid 0x80, command, resource, opcode, data) and
  // returns the answer, checked to be a CSP answer with the request's
  // correlator and first eight bytes.
  CspAnswer ask(std::uint8_t type, std::uint8_t cmd, std::uint8_t res, std::uint8_t op, const Bytes& data = {},
                std::uint32_t vport = kCsp, std::uint32_t ip = kIpA, RawConsole* via = nullptr) {
    Bytes p = cat({{0x80, 0, 0, 0, 0, cmd, res, op}, data});
    HwFrame r = request(kMajorCsp, kMinorCspCommand, type, ++seq_, vport, p);
    r.hdr.ip = ip;
    r.hdr.user1 = 0x21;
    r.hdr.user2 = 0x42;
    auto f = (via ? via : a_.get())->ask(r);
    EXPECT_TRUE(f);
    if (!f) return {};
    EXPECT_EQ(f->hdr.major, kMajorCsp);
    EXPECT_EQ(f->hdr.minor, 0x58);
    EXPECT_EQ(f->hdr.seqnum, seq_);
    EXPECT_EQ(f->hdr.msgtype, type);
    EXPECT_EQ(f->hdr.user1, 0x21);
    EXPECT_EQ(f->hdr.user2, 0x42);
    EXPECT_GE(f->payload.size(), 8u);
    if (f->payload.size() < 8) return {};
    EXPECT_EQ(f->payload[0], 0x80);
    EXPECT_EQ((Bytes{f->payload[5], f->payload[6], f->payload[7]}), (Bytes{cmd, res, op}));
    return CspAnswer{*f};
  }

  // Table requests, offsets as sent.
  CspAnswer openWrite(std::uint32_t table, std::uint32_t off, std::uint32_t size, std::uint8_t mode,
                      std::uint32_t ip = kIpA) {
    return ask(86, 1, 8, 0x1c, cat({be32(table), be32(off), be32(size), {mode}}), kCsp, ip);
  }
  CspAnswer write(std::uint32_t table, std::uint32_t off, const Bytes& data, std::uint32_t ip = kIpA) {
    return ask(90, 6, 8, 0x19, cat({be32(table), be32(off), be32(static_cast<std::uint32_t>(data.size())), data}),
               kCsp, ip);
  }
  CspAnswer close(std::uint32_t table, std::uint8_t mode, std::uint32_t ip = kIpA) {
    return ask(91, 6, 8, 0x1b, cat({be32(table), {mode}}), kCsp, ip);
  }
  CspAnswer openRead(std::uint32_t table, std::uint32_t ip = kIpA, RawConsole* via = nullptr) {
    return ask(85, 1, 8, 0x1b, be32(table), kCsp, ip, via);
  }
  CspAnswer read(std::uint32_t table, std::uint32_t off, std::uint32_t count, std::uint32_t ip = kIpA,
                 RawConsole* via = nullptr) {
    return ask(89, 1, 8, 0x19, cat({be32(table), be32(off), be32(count)}), kCsp, ip, via);
  }
  // Opens, reads and closes; the data read.
  Bytes readBack(std::uint32_t table, std::uint32_t off, std::uint32_t count) {
    EXPECT_EQ(openRead(table).status(), 0);
    CspAnswer r = read(table, off, count);
    EXPECT_EQ(close(table, 0x80).status(), 0);
    if (r.status() != 0) return {};
    return Bytes(r.b(12), r.b(12) + r.be32At(8));
  }
  CspAnswer begin(std::uint16_t seconds) { return ask(111, 1, 7, 0x51, {0, 0, static_cast<std::uint8_t>(seconds >> 8), static_cast<std::uint8_t>(seconds)}); }
  std::uint8_t stateInfo() { return *ask(113, 1, 1, 0x50, {0, 1, 0, 0, 0xa0, 0, 0, 0}).b(8); }

  orvtest::TempRoot root_;
  std::unique_ptr<HwsimProcess> hw_;
  std::unique_ptr<RawConsole> a_;
  std::uint32_t seq_ = 0;
};

TEST_F(CspWire, IdentityTextsFrameNumberAndSettings) {
  EXPECT_EQ(orv::getBe16(ask(101, 1, 9, 2).b(0)), 7u);
  CspAnswer mtms = ask(93, 1, 1, 3);
  EXPECT_EQ(mtms.text(0), "ZX00-A02");  // type-model from byte 0, serial from byte 9
  EXPECT_EQ(mtms.text(9), "00ABCDE");
  EXPECT_EQ(ask(94, 1, 1, 4).text(0), "U7.5-P1");
  EXPECT_EQ(ask(4, 1, 1, 2).text(0), "csp7-3 2024-05-01");  // raw request: name and date
  // A CEC described without a location code gets one whose number gives its cage (4 -> 6).
  EXPECT_EQ(ask(94, 1, 1, 4, {}, kCsp2).text(0), "U7.6-P1");

  // Settings read back what was set; a frame number 0 is refused.
  EXPECT_EQ(ask(102, 2, 9, 2, {0x00, 0x09}).status(), 0);
  EXPECT_EQ(orv::getBe16(ask(101, 1, 9, 2).b(0)), 9u);
  EXPECT_EQ(ask(102, 2, 9, 2, {0x00, 0x00}).status(), 3);
  EXPECT_EQ(ask(116, 2, 1, 0x46, cat({be32(0x100), be32(0)})).status(), 0);
  CspAnswer orv = ask(115, 1, 1, 0x46);
  EXPECT_EQ(orv.be32At(0), 0x100u);
  EXPECT_EQ(orv.be32At(4), 0u);
  ask(104, 2, 1, 0x16, cat({be32(0x11223344), be32(0x55)}));
  CspAnswer note = ask(95, 1, 1, 0x16);
  EXPECT_EQ(note.be32At(0), 0x11223344u);
  EXPECT_EQ(note.be32At(4), 0x55u);
  CspAnswer poll = ask(118, 1, 1, 0x23);
  EXPECT_EQ(poll.text(4), "127.0.0.1");
  EXPECT_EQ(ask(120, 2, 1, 0x47, {7}).status(), 0);
  EXPECT_NE(control().command("csp 7 3").at(0).find("frame 9 ipldelay 7"), std::string::npos);
}

TEST_F(CspWire, LinkInformationFollowsTheCablingAndTheAdaptersRegisters) {
  CspAnswer li = ask(80, 1, 7, 0x18);
  ASSERT_EQ(li.status(), 0);
  EXPECT_EQ(li.be32At(0), 0x31000000u);  // present: devices 2, 3, 7
  EXPECT_EQ(li.be32At(4), 0x30000000u);  // functional: devices 2, 3
  ASSERT_EQ(li.dataSize(), 8u + 2 * 72);
  // Adapter 0: on the powered NSB at chip 4 port 2; port 1 to adapter 1's port 1.
  EXPECT_EQ(li.be32At(8), 2u);
  EXPECT_EQ(li.be32At(12), 0u);
  std::uint64_t ownLoc = 0x01007300;  // adapter, frame 7, cage 3 in bits 8-11, chip 0
  EXPECT_EQ(li.be64At(16), (ownLoc << 20) | (1ull << 57) | (1ull << 58));
  EXPECT_EQ(li.be64At(32), (2ull << 33) | 0x00001014u);  // NSB, frame 1, cage 1, chip 4; port 2
  EXPECT_EQ(li.be64At(56), (1ull << 33) | 0x01007301u);  // partner adapter 1, port 1
  EXPECT_EQ(li.be32At(64) >> 24, 0u);                    // port 0 times
  EXPECT_EQ(li.be32At(68) >> 24, 0u);                    // partner link times
  EXPECT_EQ(li.be32At(72), 0x0fff0000u);                 // no physical id written yet
  // Adapter 1: its switch is off, so its port 0 does not time.
  EXPECT_EQ(li.be32At(80), 3u);
  EXPECT_EQ(li.be64At(80 + 24), (3ull << 33) | 0x02001025u);  // ISB, frame 1, cage 2, chip 5; port 3
  EXPECT_NE(li.be32At(80 + 56) >> 24, 0u);

  // The physical id written by SCOM (network 1, endpoint 5) is what the adapter reports.
  CspAnswer w = ask(92, 1, 1, 0x28, scomRequest({scomRecord(2, 2, 0x2b000, 0x1005000000000000ull, 0xffff000000000000ull)}));
  ASSERT_EQ(w.status(), 0);
  EXPECT_EQ(ask(80, 1, 7, 0x18).be32At(72), 0x10050000u);

  // Powering the ISB on makes adapter 1's link time.
  control().power(1, 2, true);
  EXPECT_EQ(ask(80, 1, 7, 0x18).be32At(80 + 56) >> 24, 0u);
}

// Adapters pulled, fitted and broken through the control port show in the
// link information's masks and records; a pulled adapter loses its registers.
TEST_F(CspWire, AdaptersArePulledFittedAndBrokenFromTheControlPort) {
  ASSERT_EQ(ask(92, 1, 1, 0x28, scomRequest({scomRecord(1, 3, 0x2b000, 0x1007000000000000ull)})).status(), 0);
  EXPECT_EQ(control().command("adapter 7 3 1 present=0").at(0), "adapter present 0 functional 0");
  CspAnswer li = ask(80, 1, 7, 0x18);
  EXPECT_EQ(li.be32At(0), 0x21000000u);  // present: devices 2, 7
  EXPECT_EQ(li.be32At(4), 0x20000000u);  // functional: device 2
  EXPECT_EQ(li.dataSize(), 8u + 72);
  EXPECT_EQ(li.be64At(56) >> 33 & 7, 1u) << "adapter 0 still sees the cable to the empty slot";
  EXPECT_NE(li.be32At(68) >> 24, 0u) << "but the partner link no longer times";

  EXPECT_EQ(control().command("adapter 7 3 1 present=1").at(0), "adapter present 1 functional 1");
  EXPECT_EQ(control().scom(7, 3, 1, 0x2b000), 0u) << "a card fitted again starts at power-on values";
  EXPECT_EQ(control().command("adapter 7 3 3 functional=1").at(0), "adapter present 1 functional 1");
  EXPECT_EQ(control().command("adapter 7 3 0 functional=0").at(0), "adapter present 1 functional 0");
  li = ask(80, 1, 7, 0x18);
  EXPECT_EQ(li.be32At(0), 0x31000000u);
  EXPECT_EQ(li.be32At(4), 0x11000000u);  // functional: devices 3, 7
  EXPECT_EQ(control().command("adapter 7 3 5").at(0), "adapter present 0 functional 0");
  EXPECT_THROW(control().command("adapter 7 3 8"), std::runtime_error);
  EXPECT_THROW(control().command("adapter 7 3 1 sideways=1"), std::runtime_error);
}

TEST_F(CspWire, ScomRegistersReadBackWhatWasWrittenBigEndian) {
  CspAnswer w = ask(92, 1, 1, 0x28, scomRequest({scomRecord(1, 3, 0x1234, 0x0102030405060708ull)}));
  ASSERT_EQ(w.status(), 0);
  ASSERT_EQ(w.dataSize(), 4u + 2 * 32);
  EXPECT_EQ(orv::getBe16(w.b(0)), 1u);
  // The request's record, then the result: the value's most significant byte first.
  EXPECT_EQ(Bytes(w.b(4), w.b(36)), scomRecord(1, 3, 0x1234, 0x0102030405060708ull));
  EXPECT_EQ(Bytes(w.b(36 + 16), w.b(36 + 24)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  // A read and a write under mask in one request: results at b[68] and b[100].
  CspAnswer two = ask(92, 1, 1, 0x28,
                      scomRequest({scomRecord(0, 3, 0x1234),
                                   scomRecord(2, 3, 0x1234, 0xaaaaaaaabbbbbbbbull, 0x00000000ffffffffull)}));
  ASSERT_EQ(two.status(), 0);
  EXPECT_EQ(two.be64At(68 + 16), 0x0102030405060708ull);
  EXPECT_EQ(two.be64At(100 + 16), 0x01020304bbbbbbbbull);
  EXPECT_EQ(control().scom(7, 3, 1, 0x1234), 0x01020304bbbbbbbbull);

  // Refusals: no adapter at device 9; adapter 3 present but not working; an
  // access that is none of read, write, masked write; more records than fit.
  struct Case {
    Bytes data;
    std::uint8_t status;
  };
  Bytes tooMany = {0, 22, 0, 0};
  for (int i = 0; i < 22; ++i) {
    Bytes r = scomRecord(0, 2, 0x10);
    tooMany.insert(tooMany.end(), r.begin(), r.end());
  }
  for (const Case& c : {Case{scomRequest({scomRecord(0, 9, 0x10)}), 2}, Case{scomRequest({scomRecord(0, 7, 0x10)}), 4},
                        Case{scomRequest({scomRecord(3, 2, 0x10)}), 3}, Case{tooMany, 3}, Case{{0, 2, 0, 0}, 3}}) {
    CspAnswer r = ask(92, 1, 1, 0x28, c.data);
    EXPECT_EQ(r.status(), c.status);
    EXPECT_EQ(Bytes(r.b(0), r.b(r.dataSize())), c.data);  // refused: the request's data comes back
  }
  // A refused request changed nothing.
  EXPECT_EQ(control().scom(7, 3, 0, 0x10), 0u);
}

// The adapters' time-of-day ring: the adapter last made master holds it
// once its time is loaded; the others follow it, keep their time and its id
// when it goes, and follow the next master loaded.
TEST_F(CspWire, TheTimeOfDayRingFollowsTheMasterLoadedLast) {
  constexpr std::uint64_t kB63 = 1ull << 63;
  constexpr std::uint64_t kTime = (1700000000ull << 27) | kB63;
  // Value of one register read of adapter `dev` of the CEC on `vport`.
  auto readReg = [&](std::uint32_t dev, std::uint32_t addr, std::uint32_t vport = kCsp) {
    CspAnswer r = ask(92, 1, 1, 0x28, scomRequest({scomRecord(0, dev, addr)}), vport);
    EXPECT_EQ(r.status(), 0);
    return r.dataSize() >= 68 ? r.be64At(36 + 16) : ~0ull;
  };
  auto master = [&](std::uint32_t dev, std::uint64_t id, std::uint32_t vport) {
    CspAnswer r = ask(92, 1, 1, 0x28,
                      scomRequest({scomRecord(2, dev, 0x21030, id << 60 | 0x0070E08000000000ull, 0xF0F8F88000000000ull),
                                   scomRecord(2, dev, 0x21000, kB63, kB63),
                                   scomRecord(1, dev, 0x20000, kTime, ~0ull)}),
                      vport);
    ASSERT_EQ(r.status(), 0);
  };
  // Before any master the time is invalid; status and master id read 0.
  EXPECT_EQ(readReg(3, 0x20000), 0u);
  EXPECT_EQ(control().command("tod").at(0), "ring master none");
  // Status and master id ignore writes.
  ASSERT_EQ(ask(92, 1, 1, 0x28,
                scomRequest({scomRecord(1, 3, 0x24030, 0xff00000000000000ull), scomRecord(1, 3, 0x21040, 5ull << 60)}))
                .status(),
            0);
  EXPECT_EQ(readReg(3, 0x24030), 0u);
  EXPECT_EQ(readReg(3, 0x21040), 0u);

  master(2, 1, kCsp);  // 7-3 adapter 0, id 1
  EXPECT_EQ(readReg(3, 0x20000), kTime);
  EXPECT_EQ(readReg(3, 0x21040), 1ull << 60);
  EXPECT_EQ(readReg(2, 0x20000, kCsp2), kTime) << "every CEC's adapters follow";
  std::vector<std::string> tod = control().command("tod");
  ASSERT_EQ(tod.size(), 5u);  // the ring, adapters 0, 1, 3 of 7-3, adapter 0 of 7-4
  EXPECT_EQ(tod[0], "ring master 7 3 0 id 1");
  EXPECT_EQ(tod[1], "tod 7 3 0 role master id 1 time valid follows 1 osc 1 status 0x0");
  EXPECT_EQ(tod[2], "tod 7 3 1 role slave id 0 time valid follows 1 osc 0 status 0x0");
  EXPECT_EQ(tod[4], "tod 7 4 0 role slave id 0 time valid follows 1 osc 0 status 0x0");

  // One adapter given a bad time and status from the control port.
  EXPECT_EQ(control().command("tod 7 4 0 time=invalid status=0x100").at(0),
            "tod 7 4 0 role slave id 0 time invalid follows 1 osc 0 status 0x100");
  EXPECT_EQ(readReg(2, 0x20000, kCsp2), kTime & ~kB63);
  EXPECT_EQ(readReg(2, 0x24030, kCsp2), 0x100u);
  EXPECT_THROW(control().command("tod 7 4 0 time=late"), std::runtime_error);
  EXPECT_THROW(control().command("tod 7 4 5"), std::runtime_error) << "not present";

  // The master's select bit cleared: the others keep their time and its id.
  ASSERT_EQ(ask(92, 1, 1, 0x28, scomRequest({scomRecord(2, 2, 0x21000, 0, kB63)})).status(), 0);
  EXPECT_EQ(control().command("tod").at(0), "ring master none lost 1");
  EXPECT_EQ(readReg(3, 0x20000), kTime);
  EXPECT_EQ(readReg(3, 0x21040), 1ull << 60);

  // The next master loaded: everyone, the bad time too, follows it.
  master(2, 3, kCsp2);
  EXPECT_EQ(control().command("tod").at(0), "ring master 7 4 0 id 3");
  EXPECT_EQ(readReg(3, 0x21040), 3ull << 60);
  EXPECT_EQ(readReg(2, 0x20000), kTime);
  // A master whose adapter is pulled goes too.
  control().command("adapter 7 4 0 present=0");
  EXPECT_EQ(control().command("tod").at(0), "ring master none lost 3");
}

TEST_F(CspWire, TableOpenedWrittenClosedReadsBackAcrossConsoles) {
  Bytes data = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Adapter 1's slice of the route table starts at 0x8000.
  CspAnswer open = openWrite(5, 0x8000 + 0x40, 32, 0x81);
  ASSERT_EQ(open.status(), 0);
  EXPECT_EQ(open.be32At(0), 5u);
  CspAnswer wr = write(5, 8, data);  // counted from the opened range
  ASSERT_EQ(wr.status(), 0);
  EXPECT_EQ(wr.be32At(0), 5u);
  CspAnswer cl = close(5, 1);
  ASSERT_EQ(cl.status(), 0);
  EXPECT_EQ(cl.dataSize(), 6u);  // file id, disposition, extended error
  EXPECT_EQ(cl.be32At(0), 5u);

  CspAnswer o = openRead(5);
  EXPECT_EQ(o.be32At(0), 5u);
  EXPECT_EQ(o.be32At(4), 8u * 0x8000);  // the table's size
  CspAnswer r = read(5, 0x8048, 16);
  ASSERT_EQ(r.status(), 0);
  EXPECT_EQ(r.be32At(0), 5u);
  EXPECT_EQ(r.be32At(4), 0x8048u);
  EXPECT_EQ(r.be32At(8), 16u);
  EXPECT_EQ(Bytes(r.b(12), r.b(28)), data);
  // What was never written reads as zero, beside the written bytes and in
  // another adapter's slice.
  for (std::uint32_t at : {0x8038u, 0x8058u, 0x3ff0u}) {
    CspAnswer z = read(5, at, 16);
    ASSERT_EQ(z.status(), 0);
    EXPECT_EQ(Bytes(z.b(12), z.b(28)), Bytes(16, 0)) << std::hex << at;
  }
  EXPECT_EQ(close(5, 0x80).status(), 0);
  EXPECT_EQ(control().cspTable(7, 3, 5, 0x8048, 16), data);

  // A daemon that restarts (a new connection, same address) finds the contents.
  a_.reset();
  RawConsole again(hw_->address(), hw_->port());
  ASSERT_EQ(openRead(5, kIpA, &again).status(), 0);
  CspAnswer later = read(5, 0x8048, 16, kIpA, &again);
  EXPECT_EQ(Bytes(later.b(12), later.b(28)), data);
}

TEST_F(CspWire, MpValidCountsThePresentAdaptersWithBothValidWordsSet) {
  // CEC 7-3 has adapters 0, 1 and 3; the route-valid words start at 0x30,
  // the path-valid words at 0x70, one word per chip.
  auto setWord = [&](std::uint32_t off, std::uint32_t value) {
    ASSERT_EQ(openWrite(3, off, 4, 0x81).status(), 0);
    ASSERT_EQ(write(3, 0, be32(value)).status(), 0);
    ASSERT_EQ(close(3, 1).status(), 0);
  };
  auto valid = [&] { return control().command("mpvalid").at(0); };
  EXPECT_EQ(valid(), "mpvalid 0");
  struct Step {
    std::uint32_t off, value;
    const char* after;
  } steps[] = {
      {0x30 + 4 * 0, 2, "mpvalid 0"},  // adapter 0: routes only
      {0x70 + 4 * 0, 2, "mpvalid 1"},  // and its paths
      {0x30 + 4 * 2, 2, "mpvalid 1"},  // chip 2 is not present
      {0x70 + 4 * 2, 2, "mpvalid 1"},
      {0x70 + 4 * 3, 2, "mpvalid 1"},  // adapter 3: paths only
      {0x30 + 4 * 3, 2, "mpvalid 2"},
      {0x30 + 4 * 0, 0, "mpvalid 1"},  // adapter 0's routes cleared again
  };
  for (const Step& st : steps) {
    setWord(st.off, st.value);
    EXPECT_EQ(valid(), st.after) << std::hex << st.off << " = " << st.value;
  }
  EXPECT_THROW(control().command("mpvalid 7"), std::runtime_error);
}

TEST_F(CspWire, TableRequestsOutOfOrderOrOutOfRangeAreRefused) {
  // Not opened: write, read and close get the sequence status, and the table
  // id still comes back in the first data bytes.
  CspAnswer w = write(7, 0, {1, 2, 3, 4});
  EXPECT_EQ(w.status(), 4);
  EXPECT_EQ(w.be32At(0), 7u);
  EXPECT_EQ(read(7, 0, 8).status(), 4);
  EXPECT_EQ(close(7, 1).status(), 4);
  EXPECT_THROW(control().cspTable(7, 3, 7, 0, 4), std::runtime_error);  // nothing was ever written

  struct Case {
    const char* what;
    std::uint32_t table, offset, size;
    std::uint8_t status;
  };
  for (const Case& c : {Case{"unknown table", 0x77, 0, 8, 2}, Case{"across two slices", 5, 0x7ff8, 16, 3},
                        Case{"slice of an absent adapter", 6, 2 * 0x2000, 8, 2},
                        Case{"adapter's own table of a broken adapter", 0x8005, 3 * 0x8000, 8, 4},
                        Case{"beyond the table", 7, 60, 8, 3}, Case{"empty range", 3, 0, 0, 3}}) {
    EXPECT_EQ(openWrite(c.table, c.offset, c.size, 0x81).status(), c.status) << c.what;
  }

  ASSERT_EQ(openWrite(7, 8, 8, 0x81).status(), 0);
  EXPECT_EQ(write(7, 4, {1, 2, 3, 4, 5}).status(), 3);                  // past the opened range
  EXPECT_EQ(ask(90, 6, 8, 0x19, cat({be32(7), be32(0), be32(8), {1, 2}})).status(), 3);  // count without its data
  EXPECT_EQ(openWrite(7, 0, 8, 0x81, kIpB).status(), 15);              // another console
  EXPECT_EQ(write(7, 0, {9}, kIpB).status(), 4);
  EXPECT_EQ(openWrite(7, 16, 8, 0x81).status(), 0);                    // the same console opens again
  EXPECT_EQ(write(7, 0, {9, 9}).status(), 0);
  EXPECT_EQ(close(7, 1).status(), 0);
  EXPECT_EQ(openWrite(7, 0, 8, 0x81, kIpB).status(), 0);               // released
  EXPECT_EQ(control().cspTable(7, 3, 7, 8, 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 9}));
}

// A registered console that goes away leaves no table open behind it.
TEST_F(CspWire, AConsoleThatGoesAwayFreesTheTablesItHadOpen) {
  auto b = std::make_unique<RawConsole>(hw_->address(), hw_->port());
  ASSERT_TRUE(b->registerAs(kIpB, 5));
  ASSERT_EQ(ask(86, 1, 8, 0x1c, cat({be32(4), be32(0x20), be32(32), {0x81}}), kCsp, kIpB, b.get()).status(), 0);
  EXPECT_EQ(openWrite(4, 0x20, 32, 0x81).status(), 15) << "open by the other console";
  b.reset();
  EXPECT_TRUE(orvtest::waitUntil([&] { return openWrite(4, 0x20, 32, 0x81).status() == 0; },
                                 std::chrono::seconds(5)));
}

TEST_F(CspWire, OpenModesClearARangeAndUpdateTheAdapterFromFlash) {
  Bytes ones(16, 0x11);
  ASSERT_EQ(openWrite(4, 0x20, 16, 0x81).status(), 0);
  write(4, 0, ones);
  close(4, 1);
  // 0xc1 zeroes the whole opened range before the writes.
  ASSERT_EQ(openWrite(4, 0x20, 16, 0xc1).status(), 0);
  write(4, 0, {7, 7});
  close(4, 1);
  EXPECT_EQ(readBack(4, 0x20, 4), (Bytes{7, 7, 0, 0}));

  // 0x82 on the path table's flash copy: at the close, the opened range goes
  // into the adapter's own path table, and nothing beyond it.
  Bytes path = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};
  ASSERT_EQ(openWrite(6, 0x2000, 16, 0x81).status(), 0);
  write(6, 0, cat({path, path}));
  close(6, 1);
  EXPECT_EQ(readBack(0x8006, 0x2000, 8), Bytes(8, 0));  // flash only, so far
  ASSERT_EQ(openWrite(6, 0x2000, 8, 0x82).status(), 0);
  ASSERT_EQ(close(6, 1).status(), 0);
  EXPECT_EQ(readBack(0x8006, 0x2000, 16), cat({path, Bytes(8, 0)}));
}

// The microcode table holds the adapters' level from the description at
// bytes 8-15 until an image is written over it in 1024-byte pieces.
TEST_F(CspWire, TheMicrocodeTableHoldsTheLevelUntilAnImageReplacesIt) {
  EXPECT_EQ(readBack(8, 8, 8), (Bytes{'L', 'V', 'L', '0', '0', '0', '4', '2'}));
  EXPECT_EQ(readBack(8, 0, 8), Bytes(8, 0));
  ASSERT_EQ(openWrite(8, 0, 0x20000, 0xc1).status(), 0);
  Bytes piece(1024);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i);
  for (std::uint32_t k = 0; k < 128; ++k) ASSERT_EQ(write(8, k * 1024, piece).status(), 0) << k;
  EXPECT_NE(write(8, 0x20000 - 512, piece).status(), 0) << "past the opened range";
  ASSERT_EQ(close(8, 1).status(), 0);
  EXPECT_EQ(readBack(8, 8, 8), (Bytes{8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(control().command("table 7 3 8 0x1ff00 4").at(0), "data 00010203");
}

TEST_F(CspWire, StrictWindowsGuardTheTablesAndTheAdaptersTakeWhatWasWritten) {
  control().command("csp 7 3 strict=1");
  // Outside a window the MP flags, route, path and microcode tables refuse
  // writers; other tables do not.
  for (std::uint32_t table : {3u, 5u, 6u, 8u}) EXPECT_EQ(openWrite(table, 0, 8, 0x81).status(), 17) << table;
  ASSERT_EQ(openWrite(4, 0x20, 8, 0x81).status(), 0);
  close(4, 1);
  // Written before the window: not taken at its end.
  control().command("csp 7 3 strict=0");
  Bytes early(8, 0x55);
  ASSERT_EQ(openWrite(6, 0x2000, 8, 0x81).status(), 0);
  write(6, 0, early);
  close(6, 1);
  control().command("csp 7 3 strict=1");

  // Inside: adapter 0's route slice and adapter 1's path slice are written.
  ASSERT_EQ(begin(1800).status(), 0);
  Bytes route = {1, 2, 3, 4, 5, 6, 7, 8}, path = {9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(openWrite(5, 0x2000, 8, 0x81).status(), 0);  // adapter 0, route set 1
  write(5, 0, route);
  close(5, 1);
  ASSERT_EQ(openWrite(6, 0x2000 + 8, 8, 0x81).status(), 0);  // adapter 1, destination 1
  write(6, 0, path);
  close(6, 1);
  EXPECT_EQ(readBack(0x8005, 0x2000, 8), Bytes(8, 0)) << "taken only when the window ends";
  ASSERT_EQ(ask(112, 1, 7, 0x52).status(), 0);

  EXPECT_EQ(readBack(0x8005, 0x2000, 8), route);
  EXPECT_EQ(readBack(0x8006, 0x2000, 16), cat({early, path})) << "the whole slice of the adapter";
  EXPECT_EQ(readBack(0x8005, 0x8000, 8), Bytes(8, 0)) << "adapter 1's route slice was not written";
  EXPECT_EQ(openWrite(5, 0, 8, 0x81).status(), 17) << "closed again";

  // A window closed from the control port (as if run out) ends the same way.
  ASSERT_EQ(begin(1800).status(), 0);
  ASSERT_EQ(openWrite(5, 0x10, 8, 0x81).status(), 0);
  write(5, 0, route);
  close(5, 1);
  control().command("csp 7 3 window=closed");
  EXPECT_EQ(readBack(0x8005, 0x10, 8), route);
}

TEST_F(CspWire, DownloadWindowsAreGrantedRefusedAndEnded) {
  EXPECT_EQ(stateInfo(), 0xa0);  // adapters ready, tables writable, inside the window
  CspAnswer sys = ask(113, 1, 1, 0x50, {0, 1, 0, 0, 0xa0, 0, 0, 0});
  EXPECT_EQ(Bytes(sys.b(0), sys.b(8)), (Bytes{0, 1, 0, 0, 0xa0, 0, 0, 0}));
  EXPECT_EQ(sys.be32At(12), 0x30000000u);  // the working adapters are ready

  EXPECT_EQ(begin(1800).status(), 0);
  EXPECT_EQ(begin(1800).status(), 18);  // already open: the console counts it as granted
  EXPECT_NE(control().command("csp 7 3").at(0).find("window open"), std::string::npos);
  EXPECT_EQ(ask(112, 1, 7, 0x52).status(), 0);
  EXPECT_EQ(ask(112, 1, 7, 0x52).status(), 0);  // ending twice is harmless
  EXPECT_EQ(begin(0).status(), 3);

  // Injected refusals, then the grant again; locked tables refuse windows.
  control().command("csp 7 3 refuse=2 status=4");
  EXPECT_EQ(begin(300).status(), 4);
  EXPECT_EQ(begin(300).status(), 4);
  EXPECT_EQ(begin(300).status(), 0);
  ask(112, 1, 7, 0x52);
  control().command("csp 7 3 access=0 past=1");
  EXPECT_EQ(stateInfo(), 0xc0);
  EXPECT_EQ(begin(300).status(), 17);
  EXPECT_THROW(control().command("csp 7 3 refuse=1 status=0"), std::runtime_error);
}

TEST_F(CspWire, AlertsCarryTheCecStateAndAreAcknowledged) {
  RawConsole reg(hw_->address(), hw_->port());
  reg.registerAs(kIpB, 5);
  // The init table holds one masked write for adapter 0; the IPL-ready alert loads it.
  ASSERT_EQ(openWrite(4, 0x20, 32, 0xc1).status(), 0);
  write(4, 0, scomRecord(2, 2, 0x23000, 0x00000abcdef00000ull, 0x000ffffffff00000ull));
  close(4, 1);

  EXPECT_EQ(control().command("cspasync 7 3 6 adapter=1 fileid=0x44").at(0), "seq 1");
  std::optional<HwFrame> f;
  while ((f = reg.receive()) && !(f->hdr.major == kMajorAsync && f->hdr.minor == kAsyncCspAlert)) {
  }
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hdr.vport, kCsp);
  EXPECT_EQ(f->hdr.locFrame(), 7u);
  EXPECT_EQ(f->hdr.locCage(), 3u);
  ASSERT_EQ(f->payload.size(), 44u);
  const Bytes& p = f->payload;
  EXPECT_EQ((Bytes{p[0], p[4], p[5], p[8], p[9], p[10], p[11], p[12]}), (Bytes{0x80, 8, 5, 0, 1, 8, 6, 1}));
  EXPECT_EQ(orv::getBe32(&p[16]), 0x73u);  // adapter 1: 0x70 + its device number 3
  EXPECT_EQ(orv::getBe32(&p[28]), 0x44u);  // error file id
  EXPECT_NE(orv::getBe64(&p[32]), 0u);     // time of day
  // Download end locks the tables: no window now.
  EXPECT_EQ(stateInfo(), 0x80);
  EXPECT_EQ(begin(300).status(), 17);

  EXPECT_EQ(control().command("cspasync 7 3 7").at(0), "seq 2");
  EXPECT_EQ(stateInfo(), 0xe0);
  EXPECT_EQ(control().scom(7, 3, 0, 0x23000), 0x00000abcdef00000ull);
  EXPECT_NE(control().command("csp 7 3").at(0).find("unacked 1,2"), std::string::npos);
  CspAnswer note = ask(96, 1, 1, 0x17);
  EXPECT_EQ((Bytes{note.b(0)[0], note.b(0)[1], *note.b(2), *note.b(3)}), (Bytes{0, 1, 8, 2}));
  CspAnswer ack = ask(105, 2, 1, 0x17, {0, 1, 8});
  EXPECT_EQ((Bytes{*ack.b(0), *ack.b(1), *ack.b(2)}), (Bytes{0, 1, 8}));
  ask(105, 2, 1, 0x17, {0, 2, 8});
  EXPECT_NE(control().command("csp 7 3").at(0).find("unacked -"), std::string::npos);

  EXPECT_THROW(control().command("cspasync 7 3 6 adapter=2"), std::runtime_error);  // no adapter 2
  EXPECT_THROW(control().command("cspasync 7 9 6"), std::runtime_error);
}

// A chosen number, a repeat of the last alert as it was sent, and the count
// of acknowledgements per number in the CSP's state line.
TEST_F(CspWire, AlertsTakeAChosenNumberRepeatAndCountAcknowledgements) {
  RawConsole reg(hw_->address(), hw_->port());
  reg.registerAs(kIpB, 5);
  auto alert = [&] {
    std::optional<HwFrame> f;
    while ((f = reg.receive()) && !(f->hdr.major == kMajorAsync && f->hdr.minor == kAsyncCspAlert)) {
    }
    return f;
  };
  EXPECT_EQ(control().command("cspasync 7 3 8 seq=0x200").at(0), "seq 512");
  auto pre = alert();
  ASSERT_TRUE(pre);
  EXPECT_EQ(orv::getBe16(&pre->payload[8]), 0x200);
  EXPECT_EQ(control().command("cspasync 7 3 7 seq=0x1ff").at(0), "seq 511");
  auto old = alert();
  ASSERT_TRUE(old);
  EXPECT_EQ(control().command("cspasync 7 3 repeat").at(0), "seq 511");
  auto again = alert();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->payload, old->payload);
  EXPECT_EQ(control().command("cspasync 7 3 7").at(0), "seq 512");  // the counter follows the choice
  alert();
  ask(105, 2, 1, 0x17, {0x01, 0xff, 8});
  ask(105, 2, 1, 0x17, {0x01, 0xff, 8});
  ask(105, 2, 1, 0x17, {0x02, 0x00, 8});
  std::string line = control().command("csp 7 3").at(0);
  EXPECT_NE(line.find("unacked - "), std::string::npos) << line;  // both alerts numbered 512 go at once
  EXPECT_NE(line.find("acks 511:2,512:1"), std::string::npos) << line;
  EXPECT_THROW(control().command("cspasync 7 3 7 seq=0x10000"), std::runtime_error);
  EXPECT_THROW(control().command("cspasync 7 3 repeat now"), std::runtime_error);
}

// count=N sends N alerts with consecutive numbers, the first at once, the
// others `gap` apart from the timer loop; the answer names the last.
TEST_F(CspWire, AStormOfAlertsGoesOutNumberedInOrder) {
  RawConsole reg(hw_->address(), hw_->port());
  reg.registerAs(kIpB, 5);
  EXPECT_EQ(control().command("cspasync 7 3 2 adapter=1 prdsig=0xD00004 seq=0x10 count=3 gap=5").at(0), "seq 18");
  std::vector<unsigned> numbers;
  while (numbers.size() < 3) {
    std::optional<HwFrame> f = reg.receive();
    ASSERT_TRUE(f) << numbers.size() << " alerts arrived";
    if (f->hdr.major != kMajorAsync || f->hdr.minor != kAsyncCspAlert) continue;
    EXPECT_EQ(orv::getBe32(&f->payload[24]), 0xD00004u);
    numbers.push_back(orv::getBe16(&f->payload[8]));
  }
  EXPECT_EQ(numbers, (std::vector<unsigned>{0x10, 0x11, 0x12}));
  EXPECT_EQ(control().command("cspasync 7 3 7").at(0), "seq 19");  // the counter follows
  EXPECT_THROW(control().command("cspasync 7 3 2 gap=5"), std::runtime_error);     // gap without count
  EXPECT_THROW(control().command("cspasync 7 3 2 count=0"), std::runtime_error);
  EXPECT_THROW(control().command("cspasync 7 3 2 count=2 gap=5 all"), std::runtime_error);
}

// The next CSP alert a console receives: (alert number, sequence number);
// (0, 0) when none comes in time.
std::pair<unsigned, std::uint16_t> nextAlert(RawConsole& c, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  for (;;) {
    std::optional<HwFrame> f = c.receive(wait);
    if (!f) return {0, 0};
    if (f->hdr.major == kMajorAsync && f->hdr.minor == kAsyncCspAlert && f->payload.size() >= 12)
      return {f->payload[11], orv::getBe16(&f->payload[8])};
  }
}

// A boot plays its alerts one after the other, each once the one before is
// acknowledged; the download ends after the window a console opened, and
// the pre-download puts the adapters back to power-on values but keeps the
// tables.
TEST_F(CspWire, ACecBootWaitsForEachAcknowledgementAndForTheWindow) {
  RawConsole reg(hw_->address(), hw_->port());
  reg.registerAs(kIpB, 5);
  ASSERT_EQ(openWrite(7, 0, 8, 0x81).status(), 0);
  write(7, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  close(7, 1);
  ask(92, 1, 1, 0x28, scomRequest({scomRecord(1, 2, 0x2b000, 0x1005000000000000ull)}));
  auto ackOf = [&](std::uint16_t seq) {
    ask(105, 2, 1, 0x17, {static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 8});
  };
  const auto quiet = std::chrono::milliseconds(300);

  EXPECT_EQ(control().command("cecboot 7 3 gap=600000").at(0), "cec 7 3 boot PREDOWNLOAD");
  auto [alert, seq] = nextAlert(reg);
  EXPECT_EQ(alert, 8u);
  EXPECT_EQ(stateInfo(), 0x00) << "not ready, inside no window, no table access";
  EXPECT_EQ(control().scom(7, 3, 0, 0x2b000), 0u);
  EXPECT_EQ(control().cspTable(7, 3, 7, 0, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(nextAlert(reg, quiet).first, 0u) << "the next alert waits for the acknowledgement";
  EXPECT_EQ(control().command("cecboot 7 3 status").at(0), "boot PREDOWNLOAD");

  ackOf(seq);
  std::tie(alert, seq) = nextAlert(reg);
  EXPECT_EQ(alert, 1u);
  EXPECT_EQ(stateInfo(), 0x80);
  ackOf(seq);
  std::tie(alert, seq) = nextAlert(reg);
  EXPECT_EQ(alert, 5u);
  EXPECT_EQ(stateInfo(), 0xa0);
  ackOf(seq);
  EXPECT_EQ(begin(300).status(), 0);
  EXPECT_EQ(nextAlert(reg, quiet).first, 0u) << "the download ends only after the window";
  ask(112, 1, 7, 0x52);
  std::tie(alert, seq) = nextAlert(reg);
  EXPECT_EQ(alert, 6u);
  EXPECT_EQ(stateInfo(), 0x80);
  ackOf(seq);
  std::tie(alert, seq) = nextAlert(reg);
  EXPECT_EQ(alert, 7u);
  EXPECT_EQ(stateInfo(), 0xe0);
  EXPECT_EQ(control().command("cecboot 7 3 status").at(0), "boot IPLREADY");
  EXPECT_THROW(control().command("cecboot 7 3 pace=1"), std::runtime_error);
  EXPECT_THROW(control().command("cecboot 7 9"), std::runtime_error);
}

// Without acknowledgements and without a window each step waits only its
// gap; a CEC with autoboot goes on after its first window.
TEST_F(CspWire, ABootWithoutAnswersGoesOnAfterEachGapAndAutobootAfterTheWindow) {
  RawConsole reg(hw_->address(), hw_->port());
  reg.registerAs(kIpB, 5);
  control().command("cecboot 7 3 gap=20");
  for (unsigned want : {8u, 1u, 5u, 6u, 7u}) EXPECT_EQ(nextAlert(reg).first, want);
  EXPECT_EQ(control().command("cecboot 7 3 status").at(0), "boot IPLREADY");

  control().command("csp 7 4 autoboot=1");
  EXPECT_NE(control().command("csp 7 4").at(0).find("autoboot 1 boot none"), std::string::npos);
  EXPECT_EQ(ask(111, 1, 7, 0x51, {0, 0, 0, 60}, kCsp2).status(), 0);
  EXPECT_EQ(nextAlert(reg, std::chrono::milliseconds(300)).first, 0u);
  ask(112, 1, 7, 0x52, {}, kCsp2);
  EXPECT_EQ(nextAlert(reg).first, 6u);
  EXPECT_EQ(nextAlert(reg).first, 7u);
  EXPECT_EQ(control().command("cecboot 7 all").size(), 2u) << "one line per CEC of the frame";
}

TEST_F(CspWire, ErrorFilesAreListedByKindReadAndDiscardedAtTheirClose) {
  EXPECT_EQ(*ask(88, 1, 8, 0x28, {1}).b(1), 0);
  control().command("cspfile 7 3 0x1001 0a0b0c kind=1");
  control().command("cspfile 7 3 0x1002 ff kind=1");
  control().command("cspfile 7 3 0x1003 aa");  // non-fatal by default
  CspAnswer list = ask(88, 1, 8, 0x28, {1});
  ASSERT_EQ(*list.b(1), 2);
  EXPECT_EQ(list.be32At(4), 0x1001u);
  EXPECT_EQ(list.be32At(8), 0x1002u);
  CspAnswer nonFatal = ask(88, 1, 8, 0x28, {2});
  ASSERT_EQ(*nonFatal.b(1), 1);
  EXPECT_EQ(nonFatal.be32At(4), 0x1003u);
  EXPECT_EQ(openWrite(0x1001, 0, 1, 0x81).status(), 2);  // error files are read only
  CspAnswer size = ask(87, 1, 8, 0x1d, be32(0x1002));
  EXPECT_EQ(size.be32At(4), 1u);

  // Read and closed with 0x80: gone from its list and from the CSP.
  EXPECT_EQ(readBack(0x1001, 0, 100), (Bytes{0x0a, 0x0b, 0x0c}));
  CspAnswer after = ask(88, 1, 8, 0x28, {1});
  ASSERT_EQ(*after.b(1), 1);
  EXPECT_EQ(after.be32At(4), 0x1002u);
  EXPECT_EQ(openRead(0x1001).status(), 2);
  EXPECT_EQ(control().command("cspfile 7 3"),
            (std::vector<std::string>{"file 0x1002 kind 1 size 1", "file 0x1003 kind 2 size 1"}));
  EXPECT_THROW(control().command("cspfile 7 3 0x1004 aa kind=3"), std::runtime_error);
}

// What the CSP keeps for the network manager: its notification settings,
// the frame number, the IPL delay, the state flags and the adapter masks.
TEST_F(CspWire, NetworkManagerInformationIsWhatTheCspKeeps) {
  ASSERT_EQ(ask(116, 2, 1, 0x46, cat({be32(0x100), be32(5)})).status(), 0);
  ASSERT_EQ(ask(120, 2, 1, 0x47, {3}).status(), 0);
  CspAnswer info = ask(81, 1, 7, 0x28);
  ASSERT_EQ(info.status(), 0);
  ASSERT_EQ(info.dataSize(), 16u);
  EXPECT_EQ(info.be32At(0), 0x100u);
  EXPECT_EQ(info.be32At(4), 5u);
  EXPECT_EQ(orv::getBe16(info.b(8)), 7u);
  EXPECT_EQ(*info.b(10), 3);
  EXPECT_EQ(*info.b(11), 0xa0);  // adapters ready, tables open to writes
  EXPECT_EQ(*info.b(12), 0xd0);  // present: chips 0, 1, 3
  EXPECT_EQ(*info.b(13), 0xc0);  // working: chips 0, 1
}

// A service packet whose route brings it back waits in the adapter's
// receive buffer until it is read; the link verification reports whether
// a packet on its route comes back.
TEST_F(CspWire, ServicePacketsAndLinkVerificationFollowTheRoute) {
  Bytes data(24);
  for (std::size_t i = 0; i < 24; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  auto packet = [&](unsigned device, const Bytes& route) {
    return cat({selector(device), {0, 0, 8, 0}, route, data});
  };
  const Bytes loopback = {0xF0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes toSwitch = {2, 0xF0, 0, 0, 0, 0, 0, 0};  // out of port 0 to NSB port 2 and back
  const Bytes wrongPort = {5, 0xF0, 0, 0, 0, 0, 0, 0};
  auto received = [&](unsigned device) {
    CspAnswer a = ask(108, 1, 7, 0x1a, selector(device));
    EXPECT_EQ(a.status(), 0);
    EXPECT_EQ(a.dataSize(), 44u);
    if (a.frame.payload.size() < 8 + 44) return Bytes{};
    return Bytes(a.b(8), a.b(8) + 36);
  };
  const Bytes none(36, 0);
  EXPECT_EQ(received(2), none);
  ASSERT_EQ(ask(109, 6, 7, 0x1a, packet(2, loopback)).status(), 0);
  const Bytes sent = packet(2, loopback);
  EXPECT_EQ(received(2), Bytes(sent.begin() + 8, sent.end()));
  EXPECT_EQ(received(2), none);  // reading empties the buffer
  ASSERT_EQ(ask(109, 6, 7, 0x1a, packet(2, wrongPort)).status(), 0);
  EXPECT_EQ(received(2), none);
  ASSERT_EQ(ask(109, 6, 7, 0x1a, packet(2, toSwitch)).status(), 0);
  EXPECT_EQ(received(2)[4], 2);
  EXPECT_EQ(ask(109, 6, 7, 0x1a, packet(7, loopback)).status(), 4);  // adapter 3 does not work
  EXPECT_EQ(ask(108, 1, 7, 0x1a, selector(6)).status(), 2);       // no adapter 2

  // Link verification: test 0, count 0, mask 3 (route and data carried).
  auto verify = [&](unsigned device, const Bytes& route, std::uint8_t mask = 3) {
    Bytes rq = cat({selector(device), {0, 0, 0, 0, 0, 4, mask, 0}, route, data});
    CspAnswer a = ask(110, 2, 7, 0x25, rq);
    EXPECT_EQ(a.status(), 0);
    EXPECT_EQ(a.dataSize(), 56u);
    if (a.frame.payload.size() < 8 + 56) return 0xffffffffu;
    EXPECT_EQ(Bytes(a.b(0), a.b(48)), rq);
    EXPECT_EQ(a.be32At(48), (mask & 8) ? 4u : 1u);  // times executed
    return a.be32At(52);
  };
  EXPECT_EQ(verify(2, loopback), 0u);
  EXPECT_EQ(verify(2, toSwitch), 0u);
  EXPECT_EQ(verify(2, wrongPort), 0x100u);
  EXPECT_EQ(verify(2, wrongPort, 0x0b), 0x100u);
  EXPECT_EQ(verify(7, loopback), 0x100u);  // present, not working
  EXPECT_EQ(verify(2, wrongPort, 0), 0u);  // no route: the adapter tests itself
}

TEST_F(CspWire, UnknownCommandsAndShortPacketsAreRefused) {
  CspAnswer r = ask(81, 9, 9, 9, {1, 2, 3});
  EXPECT_EQ(r.status(), 1);
  EXPECT_EQ(Bytes(r.b(0), r.b(3)), (Bytes{1, 2, 3}));
  EXPECT_EQ(ask(82, 1, 7, 0x24, selector(9)).status(), 2);  // VPD of no adapter
  EXPECT_EQ(ask(82, 1, 7, 0x24, selector(2)).dataSize(), 256u);
  EXPECT_EQ(ask(107, 6, 7, 0x16, cat({selector(13), {1}})).status(), 2);

  // Fewer than the CSP header's eight bytes: the hardware server refuses the frame.
  auto f = a_->ask(request(kMajorCsp, kMinorCspCommand, 80, 99, kCsp, {0x80, 0, 0}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hdr.major, kMajorError);
  EXPECT_EQ(orv::getLe32(f->payload.data()), 2u);
  // And the CSP still answers afterwards.
  EXPECT_EQ(ask(101, 1, 9, 2).status(), 0);
}

}  // namespace
