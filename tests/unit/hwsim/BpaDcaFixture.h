// A small cluster served by a real hwsim process, and raw BPC and DCA
// request frames, for the power-side tests: frame 1 (BPA ports 0x101 and
// 0x102) with switch boards in cages 1 (risers 0 and 2 plugged) and 2
// (powered off), frame 7 with one CEC.
//
// One fixture per test; every test has its own root and ports.
#pragma once

#include "OrvEndian.h"
#include "HwFrame.h"
#include "HwsimControl.h"
#include "RawConsole.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hwsimtest {

inline constexpr std::uint32_t kBpaPort = 0x101;
inline constexpr std::uint32_t kIp = 0x7f000001;

inline const char* kPowerCluster = R"(frame 1 bpa 0x101 0x102 level 0x00020001
fru 1 1 0x91 type 0x46 level 0x00020003 eeprom 5650440a0b0c
fru 1 0x10 0x88 type 0x12 level 7
switch 1 1 nsb risers 0x0005
switch 1 2 nsb off
frame 7 bpa 0x107
cec 7 1 csp 0x201 mtms "QX40-M16*0000001" model "QX40-M16" loc "U1" name "cec1" present 0x01
cable sw:1:1:0:0 sw:1:2:0:0
cable sw:1:1:0:1 sma:7:1:0:0
cable sw:1:1:0:2 wrap
)";

class PowerSide : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("/cluster.txt", kPowerCluster);
    hw_ = std::make_unique<orvtest::HwsimProcess>(root_, root_.path("/cluster.txt"));
    console_ = std::make_unique<RawConsole>(hw_->address(), hw_->port());
  }
  orvtest::HwsimControl& control() { return hw_->control(); }
  RawConsole& console() { return *console_; }

  // A BPC command through port `vport`: the frame the daemon's builders
  // send (location of frame 1 and `cage`, BPA cage id 0xff).
  static hwsim::HwFrame bpc(std::uint8_t type, std::vector<std::uint8_t> payload, unsigned cage = 0,
                            std::uint32_t vport = kBpaPort) {
    hwsim::HwFrame f = request(hwsim::kMajorBpa, hwsim::kMinorBpaCommand, type, nextSeq(), vport, std::move(payload));
    f.hdr.cageid = 0xff;
    f.hdr.loc = hwsim::makeLoc(1, cage);
    f.hdr.ip = kIp;
    f.hdr.id = 1;
    return f;
  }
  // A DCA command passed through the BPC: 0x71, 0, the record, the data.
  static hwsim::HwFrame dca(std::uint8_t type, unsigned cage, std::uint8_t major, std::uint8_t minor,
                            std::uint8_t chipmask = 0, std::uint8_t regcnt = 0,
                            const std::vector<std::uint8_t>& data = {}, std::uint8_t ring = 0) {
    std::vector<std::uint8_t> p{0x71, 0, static_cast<std::uint8_t>(cage), 0, 0, major, minor, ring, chipmask,
                                static_cast<std::uint8_t>(data.size() / 2), regcnt, 0, 0, 0, 0};
    p.insert(p.end(), data.begin(), data.end());
    hwsim::HwFrame f = bpc(type, std::move(p), cage);
    f.hdr.cageid = static_cast<std::uint8_t>(cage);
    return f;
  }

  // The answer's payload; fails the test when none comes.
  std::vector<std::uint8_t> ask(const hwsim::HwFrame& r) {
    auto a = console().ask(r);
    if (!a) {
      ADD_FAILURE() << "no answer to type " << int(r.hdr.msgtype);
      return {};
    }
    EXPECT_EQ(a->hdr.seqnum, r.hdr.seqnum);
    return a->payload;
  }

  // Registers, so that asyncs reach this console, and drops the list async.
  void registerConsole() {
    console().registerAs(kIp, 1);
    nextAsync(hwsim::kAsyncRegList);
  }
  std::optional<hwsim::HwFrame> nextAsync(std::uint8_t minor) {
    for (;;) {
      auto f = console().receive(std::chrono::seconds(10));
      if (!f || (f->hdr.major == hwsim::kMajorAsync && f->hdr.minor == minor)) return f;
    }
  }

  static std::vector<std::uint8_t> be32(std::uint32_t v) {
    std::vector<std::uint8_t> out;
    orv::appendBe32(out, v);
    return out;
  }
  static std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  orvtest::TempRoot root_;
  std::unique_ptr<orvtest::HwsimProcess> hw_;
  std::unique_ptr<RawConsole> console_;

 private:
  static std::uint32_t nextSeq() {
    static std::uint32_t seq = 100;
    return ++seq;
  }
};

}  // namespace hwsimtest
