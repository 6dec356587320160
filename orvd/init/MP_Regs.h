// `MP_Regs`: builds a CEC's adapter init table (CSP table 4), the SCOM
// commands the service processor replays into its adapters when they start,
// so that each adapter comes up with its endpoint id, its location and its
// broadcast registers cleared.
//
// A builder is made for one CEC (or one adapter), gets its storage once and
// has entries appended from the start of it; each entry is kept as the CSP
// takes it (32 bytes, its words big-endian), so tableBytes() is what is
// written. Owned
// through the adapter or CEC object that built it (shared by that object's
// copies); init thread only, no lock.
//
// Table layout: entries from byte 0x20; adapter chip c's seven entries at
// 0x20 + c x 0xe0; a whole CEC is 0x1fe0 bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "LocId.h"
#include "MP_Regs_Cmd_t.h"
#include "MSS_list.h"

class MP_Regs : public MP_Regs_Cmd_t {
 public:
  static constexpr std::uint32_t kFirstEntryOffset = 0x20;
  static constexpr unsigned kEntriesPerAdapter = 7;
  static constexpr std::uint32_t kAdapterBytes = kEntriesPerAdapter * kWireSize;  // 0xe0
  // The endpoint id argument that asks the endpoint map for the adapter's id.
  static constexpr std::uint16_t kEpidFromMap = 0xfffe;

  // No storage yet.
  MP_Regs(loc_id_t loc, tod_type personality, unsigned char id, unsigned int entries);
  MP_Regs(const MP_Regs&) = delete;
  MP_Regs& operator=(const MP_Regs&) = delete;

  // Allocates the entries (fresh records); their size in bytes, 0 when the
  // storage cannot be had.
  int getTblStorage();
  // Appends the seven entries of adapter `chip` (the endpoint id from the
  // endpoint map when `epid` is kEpidFromMap; the partner's id is not
  // used): 7, or 0 when no room is left (nothing appended).
  int createAdapterConfigEntries(unsigned int chip, std::uint16_t epid, std::uint16_t partnerEpid);
  // The first `count` entries to the init log, labelled by register.
  void printAdapterInitEntries(unsigned int count) const;

  // The table as written, from its first entry.
  const std::uint8_t* tableBytes() const { return adap_init_tbl.get(); }
  unsigned int usedEntries() const {
    return adap_init_tbl ? static_cast<unsigned int>((cur_ent - adap_init_tbl.get()) / kWireSize) : 0;
  }
  // Used entry i back in host order.
  MP_Regs_Cmd_t entry(unsigned int i) const;

  loc_id_t locid;
  std::unique_ptr<std::uint8_t[]> adap_init_tbl;  // the entries' wire bytes
  std::uint8_t* cur_ent = nullptr;                // where the next entry goes
  std::int32_t adap_init_entries = 0;
  std::uint32_t primarySmaChip = 0;
  std::uint16_t sma_present_mask = 0;  // bit 0x8000 >> chip: that adapter's entries are valid
  tod_type TOD_personality;
  std::uint8_t TOD_id = 0;
};
