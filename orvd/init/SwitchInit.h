// `SwitchInit`: carries one switch board through its initialisation, one
// step per reply the init task hands it: power status, riser inventory and
// I2C registers, the reset of the chip error registers, riser BIST, the six
// connection reads and their chip checks (BIST signature, location id,
// diagnostics and wrap plugs, receiver states, neighbours, reporting and
// send-enable registers), the chip enables and the location-id write.
//
// Owner and thread: the init task keeps one object per board being
// initialised, by value in SwInitList; it runs on the init thread only. The
// board is complete (canDelete) once its location ids were sent and every
// chip is enabled or found with a wrong location id.
//
// Reply handlers return 0 go on, 3 a device database write failed (the
// init task stops the daemon), other codes as each says. Every request
// carries user bytes 0 (0x11 on the power status query).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DCA_MSG.h"
#include "Switch.h"

class SwitchPowerStat_MSG;
class RiserInventory_MSG;
class RiserI2C_MSG;
class DcaRiserBist_MSG;
class SwJtagWrite_MSG;
class SwJtagMulti_MSG;

class SwitchInit : public Switch {
 public:
  std::vector<std::uint32_t> locids;             // per chip: the location word it must carry
  std::vector<std::uint32_t> link_sync_err_rep;  // per chip: the value for register 0x24
  std::uint8_t switch_init_state = 0;            // chips enabled (bit 1 << chip)
  std::uint8_t chip_error_mask = 0;              // chips with a wrong location id
  bool mlt_is_loaded = false;
  bool loc_updates_sent = false;
  std::uint32_t rediscoverType = 0;  // arrival to replay when the object goes (0 none)
  std::uint32_t interface_level = 2;
  I2C_regs I2Cregs[16];

  SwitchInit(InitContext& context, loc_id_t loc);
  SwitchInit(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage);
  SwitchInit(const SwitchInit&) = default;
  SwitchInit& operator=(const SwitchInit&) = default;
  ~SwitchInit() override;

  bool canDelete() const { return loc_updates_sent && (switch_init_state | chip_error_mask) == 0xff; }
  void setRediscoverType(std::uint32_t t) { rediscoverType = t; }
  std::uint32_t getRediscoverType() const { return rediscoverType; }
  void setInterfaceLevel(std::uint32_t l) { interface_level = l; }
  std::uint32_t getInterfaceLevel() const { return interface_level; }
  void setMLTload(bool v) { mlt_is_loaded = v; }
  bool mlt_loaded() const { return mlt_is_loaded; }

  // Queues the power status query (QSTAT): 0, or the builder's refusal.
  int sendQryDCAStat();
  // DCA_SWITCHPOWERSTATUS: a powered board at interface level 2 gets its
  // chips POWERED_ON, the riser inventory and I2C reads and, once per
  // board, the error reset write: 0. 3 a status write failed; 11 powered
  // off or another level (chips POWERED_OFF); else the error reply's code.
  int SwitchPowerStatusResp(SwitchPowerStat_MSG* m);
  // DCA_READRISERI2C: keeps the riser I2C registers; 0 or the error's code.
  int ReadRiserI2CResp(RiserI2C_MSG* m);
  // DCA_RISERINVENTORY: records and logs the risers, reads the BIST of
  // every riser of kind 1, 2 or 4, then event 4031 and the connection
  // reads: 0. 3 a riser type write failed; 11 no riser fit for a BIST read
  // (the board is given up); else the error reply's code.
  int RiserQueryResp(RiserInventory_MSG* m);
  // DCA_RISERBIST: logs a riser whose signature is wrong; 0 or the error's code.
  int ReadRiserBistResp(DcaRiserBist_MSG* m);
  // DCA_SWJTAGREAD: the chip checks, register by register; 0, 3 (a database
  // write failed) or the error reply's code (the board is then unusable).
  int SwJtagReadResp(SwJtagRead_MSG* m) override;
  // DCA_SWJTAGWRITE: removes the JWRITE entries; the answer to the error
  // reset marks the board's errors handled; 0, or 2 without register data.
  int SwJtagWriteResp(SwJtagWrite_MSG* m);
  // DCA_SWJTAGMULTI: removes the JWRITED entry (master) or completes the
  // board from the master's location-id write (backup); 0, or 2 without data.
  int SwJtagMultiResp(SwJtagMulti_MSG* m);
  // A JTAG read of a script (user1 bit 0x10): traced only; 0 or the error's code.
  int ReadRegsResp(SwJtagRead_MSG* m);

  // Chip checks of one register value.
  int checkSignature(unsigned chip, std::uint32_t value);  // 0
  int checkLocID(unsigned chip, std::uint32_t value);      // 0 or 3
  int checkDiagStat(unsigned chip, std::uint32_t value);   // 0 or 3
  // ISB in S_INITIALIZED: rewrites a node chip's missing send enables. 0.
  int checkSendEnables(unsigned chip, std::uint32_t value) override;
  // One receiver state register (ports `port`, `port` + 1) into the ports'
  // link statuses; 0, or 3 when a status write that must succeed failed.
  int checkRcvrStates(unsigned chip, unsigned port, tqx_register_t& reg, unsigned char user1);

  // Queues the six connection reads (JREADCONNX per register); the board
  // becomes S_INIT_STARTED. 0.
  int sendReadConnx();
  // The chip enables (master): the configuration and error-reporting
  // writes and the send enables of a board in S_INIT_STARTED; 0.
  int sendEnables();
  // Writes each chip's location id (network and plane from the database). 0.
  int updateSwitchLocids();

  // A line of the list walks that run after every message, kept with the
  // values it shows packed into a key: made again only when they change.
  struct KeptLine {
    bool made = false;
    std::uint64_t key = 0;
    std::string text;
  };
  mutable KeptLine listLine, cleanLine, acksLine;
};

// The kept line's text, made from `fmt` when `key` differs from the one it
// was made at (cut at 1023 characters, as an init-log line).
const std::string& keptSwitchLine(SwitchInit::KeptLine& kept, std::uint64_t key, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// The key of a board's list lines: its location, state and two masks.
std::uint64_t switchLineKey(const SwitchInit& s);
