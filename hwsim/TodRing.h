// The adapters' common time of day: one ring over every adapter of the
// cluster. An adapter's time-of-day registers keep what is written (0x21000
// master select, 0x21010 backup enable, 0x21030 configuration with its id
// in bits 60-63 and the oscillator select in bit 39), except 0x21040 (the
// id of the master it follows) and 0x24030 (its status, 0 = good), which
// ignore writes. The adapter last made master (0x21000 bit 63 set) holds
// the ring once its time is loaded (0x20000 written with bit 63 set): every
// other working adapter then reads 0x20000 with bit 63 set, and every one
// 0x21040 with the master's id; one that comes back from a restart syncs on
// its next read. Before any master the time is invalid. When the master
// goes (its bit cleared, its adapter pulled or broken, its CEC booted or
// off) the others keep their time and the lost master's id.
//
// The ring's state is part of the ClusterModel; the adapters' values live
// in their SCOM registers, so a restart (registers cleared) resets them.
// Simulator thread only; not thread safe.
//
// Its control-port command `tod` is in CspControl.h.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

namespace hwsim {

class ClusterModel;
struct Cec;

struct TodRing {
  bool hasMaster = false;  // an adapter was made master and has not gone
  bool loaded = false;     // its time is loaded: it holds the ring
  unsigned frame = 0, cage = 0, chip = 0;
  std::uint8_t id = 0;     // the master's id; after it went, the lost id
  bool everMaster = false;
  std::uint64_t time = 0;  // the value it loaded
};

// The time-of-day registers this file models.
bool isTodRegister(std::uint32_t addr);
// One SCOM command on adapter `chip` of `cec`, through the ring's rules for
// the time-of-day registers (plain register semantics for the rest):
// access 0 reads, 1 writes, 2 writes under mask. The value afterwards.
std::uint64_t todScomAccess(ClusterModel& model, Cec& cec, unsigned chip, std::uint8_t access, std::uint32_t addr,
                            std::uint64_t data, std::uint64_t mask);

// "ring master F C CHIP id N" ("ring master none [lost N]"), then one
// "tod F C CHIP role R id N time valid|invalid follows M osc 0|1 status V"
// per present adapter.
void listTod(ClusterModel& model, std::ostream& out);
// Sets an adapter's time (valid: the ring's time once loaded) and status,
// then writes its line.
void setTod(ClusterModel& model, Cec& cec, unsigned chip, std::optional<bool> valid, std::optional<std::uint64_t> status,
            std::ostream& out);

}  // namespace hwsim
