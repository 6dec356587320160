// MP_Regs: storage, the seven entries of one adapter, and their print.
#include "MP_Regs.h"

#include <cinttypes>
#include <new>

#include "DeviceDB.h"
#include "EP_map.h"
#include "InitGlobals.h"

namespace {

struct InitEntry {
  std::uint8_t cmd;
  std::uint32_t addr;
  const char* name;
};
// The seven entries of one adapter, in table order.
constexpr InitEntry kEntries[MP_Regs::kEntriesPerAdapter] = {
    {2, 0x2b000, "Physical ID"},          {2, 0x23000, "MAC 0 configuration A"},
    {2, 0x23030, "MAC 1 configuration A"}, {1, 0x28840, "Broadcast register 1"},
    {1, 0x28850, "Broadcast register 2"},  {1, 0x28860, "Broadcast register 3"},
    {1, 0x28870, "Broadcast register 4"},
};
constexpr std::uint64_t kMaskPhysId = 0xffff000000000000ull;
constexpr std::uint64_t kMaskLocation = 0x000ffffffff00000ull;

const char* registerName(std::uint32_t addr) {
  if (addr == 0) return "null entry";
  for (const InitEntry& e : kEntries)
    if (e.addr == addr) return e.name;
  return "unknown register";
}

}  // namespace

MP_Regs::MP_Regs(loc_id_t loc, tod_type personality, unsigned char id, unsigned int entries)
    : locid(loc),
      adap_init_entries(static_cast<std::int32_t>(entries)),
      TOD_personality(personality),
      TOD_id(id) {}

// Every slot is filled with a default record and cur_ent goes back to the start, so a second call
// drops entries appended earlier. Seven entries of 32 bytes give 224; a count of zero or less, or
// a failed allocation, gives 0.
int MP_Regs::getTblStorage() {
  if (adap_init_entries <= 0) return 0;
  const std::size_t bytes = static_cast<std::size_t>(adap_init_entries) * kWireSize;
  adap_init_tbl.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!adap_init_tbl) return 0;
  const MP_Regs_Cmd_t fresh;
  for (std::int32_t i = 0; i < adap_init_entries; ++i) fresh.toWire(adap_init_tbl.get() + i * kWireSize);
  cur_ent = adap_init_tbl.get();
  return static_cast<int>(bytes);
}

// Writes all seven records at cur_ent or none: with room for 14 entries, a third call finds 14 + 7
// above 14 and returns 0. A chip above 7 or missing storage is turned away the same way. On
// success locid is left at this chip.
int MP_Regs::createAdapterConfigEntries(unsigned int chip, std::uint16_t epid, std::uint16_t /*partnerEpid*/) {
  if (!adap_init_tbl || chip > 7 ||
      usedEntries() + kEntriesPerAdapter > static_cast<unsigned int>(adap_init_entries))
    return 0;
  locid.setChip(chip);
  devdb::loc_id_t l = locid;
  DeviceDB().getNetworkPlane(l);
  locid = l;
  if (epid == kEpidFromMap) epid = EP_map().getEPid(l);
  // Chip 0 is the top bit, so chip 2 tests 0x2000. An absent adapter still gets its seven records,
  // marked not valid, so the next chip's offset does not shift.
  const bool present = (sma_present_mask & (0x8000u >> chip)) != 0;

  for (unsigned k = 0; k < kEntriesPerAdapter; ++k) {
    MP_Regs_Cmd_t r;
    r.setChipID(locid);
    r.setCmd(kEntries[k].cmd);
    r.setAddr(kEntries[k].addr);
    r.isValid = present ? 1 : 0;
    if (k == 0) {
      r.setPhysNetwork(locid.network());
      r.setPhysEPid(epid & 0xfffu);
      r.dataMask = kMaskPhysId;
      // Without a network or an endpoint id only this entry is marked not valid; the six after it
      // still follow the presence bit.
      if (locid.network() == 0 || epid == devdb::kNoEpid) r.isValid = 0;
    } else if (k <= 2) {
      r.setLocid(locid);
      r.dataMask = kMaskLocation;
    }
    r.toWire(cur_ent);
    cur_ent += kWireSize;
  }
  return static_cast<int>(kEntriesPerAdapter);
}

// An index past the used entries, or a table without storage, yields a default record instead of a
// read outside the buffer.
MP_Regs_Cmd_t MP_Regs::entry(unsigned int i) const {
  MP_Regs_Cmd_t r;
  if (i < usedEntries()) r.fromWire(adap_init_tbl.get() + i * kWireSize);
  return r;
}

void MP_Regs::printAdapterInitEntries(unsigned int count) const {
  const unsigned int n = count < usedEntries() ? count : usedEntries();
  std::uint32_t chipId = ~0u;
  for (unsigned int i = 0; i < n; ++i) {
    const MP_Regs_Cmd_t r = entry(i);
    // Entries of one adapter lie together, so a change of chip id marks where the next heading
    // belongs.
    if (r.chipID != chipId) {
      chipId = r.chipID;
      initTrace(0, "Adapter init table entries for f%d-%d chip id %d:\n", locid.frame(), locid.uid(), chipId);
    }
    initTrace(0, "  %2u %-22s valid %d cmd %d addr 0x%06x value 0x%016" PRIx64 " mask 0x%016" PRIx64 "\n", i,
              registerName(r.SCOMaddr), r.isValid, r.cmd, r.SCOMaddr, r.regval, r.dataMask);
  }
}
