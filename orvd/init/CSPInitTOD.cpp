// CSPInit: the adapters' time-of-day registers. The role writes (master,
// backup, slave) and the list's roles applied to every adapter of the CEC;
// the register reads and the SCOM reply that turns every read-back into
// list updates, votes and the decisions at the end of a pass of reads.
#include <algorithm>
#include <ctime>
#include <vector>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "DeviceDB.h"
#include "InitGlobals.h"
#include "MP_Regs_Cmd_t.h"
#include "MSG.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "PktLib.h"

namespace {

constexpr std::uint8_t kTagTodRead = 0x21;
constexpr std::uint8_t kTagRoleWrite = 0;

// SCOM commands.
constexpr std::uint8_t kRead = 0;
// A plain write replaces the whole register and is sent with an all-ones mask; a masked write
// changes just the bits set in its mask and leaves the others as the hardware has them.
constexpr std::uint8_t kWrite = 1;
constexpr std::uint8_t kWriteMasked = 2;

// Time-of-day registers.
constexpr std::uint32_t kRegValue = 0x20000;        // bit 63 valid; the time
constexpr std::uint32_t kRegMasterSelect = 0x21000;  // bit 63 master
constexpr std::uint32_t kRegBackupEnable = 0x21010;  // bit 63 backup
constexpr std::uint32_t kRegConfig = 0x21030;        // id bits 60-63, oscillator select bit 39
constexpr std::uint32_t kRegMasterId = 0x21040;      // id of the master followed, bits 60-63
constexpr std::uint32_t kRegStatus = 0x24030;        // bits 56-63 all 0: good

constexpr std::uint64_t kBit63 = 1ull << 63;
constexpr std::uint64_t kStatusBits = 0xff00000000000000ull;
constexpr std::uint64_t kOscSelect = 0x0000008000000000ull;
constexpr std::uint64_t kConfigRole = 0x0070e00000000000ull;  // the role bits the writes set
// Covers the role bits, the id in bits 60-63 and the oscillator select in bit 39. A masked write
// of kConfigRole alone therefore also clears a former id and oscillator select.
constexpr std::uint64_t kConfigMask = 0xf0f8f88000000000ull;
constexpr std::uint64_t kAllOnes = ~0ull;
constexpr unsigned kIdShift = 60;
constexpr unsigned kTimeShift = 27;

// Every role write restores the adapter's error enables, in this order.
struct ErrorEnable {
  std::uint32_t addr;
  std::uint64_t value;
};
constexpr ErrorEnable kErrorEnables[] = {
    {0x2e040, 0xffff5fffffffffffull}, {0x2e060, 0xffff5fffffffffffull}, {0x2e820, 0x00000000001f0000ull},
    {0x2f040, 0x0c183fff0c183fffull}, {0x2f060, 0xae1f3fffae1f3fffull},
};
// Error registers read back after a backup's or master's write.
constexpr std::uint32_t kErrorReads[] = {0x2e000, 0x2f000, 0x2e020, 0x2f020};

// The adapter chip of a SCOM device number; 8 for none.
unsigned chipOfDevice(std::uint32_t dev) {
  for (unsigned c = 0; c < 8; ++c)
    if (MSG::ChipToDev(c) == dev) return c;
  return 8;
}

// Chip and network are left out of the comparison, so two adapters of one CEC count as the same
// target.
bool sameCec(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }

// Keeps the low four bits, so id 5 becomes 0x5000000000000000. SCOMregResp undoes this with a
// right shift by the same kIdShift.
std::uint64_t idBits(unsigned char id) { return static_cast<std::uint64_t>(id & 0xf) << kIdShift; }

// One vector of SCOM commands for adapters of one CEC.
class ScomVec {
 public:
  void add(loc_id_t chip, std::uint8_t cmd, std::uint32_t addr, std::uint64_t value = 0, std::uint64_t mask = 0) {
    v_.push_back(scomCommand(chip, cmd, addr, value, mask));
  }
  void errorEnables(loc_id_t chip) {
    for (const ErrorEnable& e : kErrorEnables) add(chip, kWrite, e.addr, e.value, kAllOnes);
  }
  void errorReads(loc_id_t chip) {
    for (std::uint32_t a : kErrorReads) add(chip, kRead, a);
  }
  // Queues the vector for the CEC of `target`, tagged `tag`, traces it and
  // releases it. `self` records the expected replies when the vector goes
  // to its own CEC (another CEC's replies reach that CEC's object).
  void send(CSPInit& self, loc_id_t target, std::uint8_t tag, int retry) const {
    // Each command gets its own expected reply, by kind and register address, which SCOMregResp
    // takes off one by one. Recording replies for another CEC would leave entries here that
    // nothing removes.
    if (sameCec(target, self.locid))
      for (const MP_Regs_Cmd_t& r : v_)
        self.addACK(r.cmd == kRead ? SMAEvent::SCOM_READ : SMAEvent::SCOM_WRITE, r.SCOMaddr);
    self.pkt.AccessSCOMRegister(loc_id_t::make(target.frame(), target.uid(), 0, SMA), v_, tag, 0);
    PrintScomVecPlain(v_);
    self.pkt.QueueRequests(retry);
  }

 private:
  std::vector<MP_Regs_Cmd_t> v_;
};

}  // namespace

// ---- role writes ----------------------------------------------------------------

void CSPInit::writeAdapterTODregs() {
  // Applies the list's roles to the hardware. Master and backup go to APPLYING here and reach
  // APPLIED once SCOMregResp has judged the read-back; a slave has no read-back and gets no
  // status.
  static constexpr const char* kWho = "CSPInit::writeAdapterTODregs";
  primary_osc = selectPrimarySMA();
  std::vector<unsigned> chips;
  devDB.getSMAchips(locid, chips);
  initTrace({4, locid.word}, "%s: f%d-%d %d adapters, primary oscillator %d\n", kWho, locid.frame(), locid.uid(),
            static_cast<int>(chips.size()), primary_osc);
  for (unsigned c : chips) {
    loc_id_t chip = adapterLoc(c);
    std::uint8_t id = 0;
    switch (tables.todList.getPersonality(chip, id)) {
      case TOD_MASTER:
        writeTODmasterRegs(chip, id);
        tables.todList.setStatus(chip, mss_t::APPLYING);
        break;
      case TOD_BACKUP:
        writeTODbackupRegs(chip, id);
        tables.todList.setStatus(chip, mss_t::APPLYING);
        break;
      default:
        writeTODslaveRegs(chip);
        break;
    }
  }
  writeAdapterTOD = false;
}

// Clears the backup and master bits before the configuration is rewritten, so a former master or
// backup gives up its role first. Nothing is read back and no pending count is raised.
void CSPInit::writeTODslaveRegs(loc_id_t loc) {
  initTrace({4, loc.word}, "%s: f%d-%d chip %d\n", "CSPInit::writeTODslaveRegs", loc.frame(), loc.uid(), loc.chip());
  ScomVec v;
  v.add(loc, kWriteMasked, kRegBackupEnable, 0, kBit63);
  v.add(loc, kWriteMasked, kRegMasterSelect, 0, kBit63);
  v.add(loc, kWriteMasked, kRegConfig, kConfigRole, kConfigMask);
  v.errorEnables(loc);
  v.send(*this, loc, kTagRoleWrite, 1);
}

void CSPInit::writeTODbackupRegs(loc_id_t loc, unsigned char id) {
  initTrace({4, loc.word}, "%s: f%d-%d chip %d id %d\n", "CSPInit::writeTODbackupRegs", loc.frame(), loc.uid(),
            loc.chip(), id);
  // Counted per backup, as several may be written in one pass; TODBackupInitComplete takes one off
  // when the read-back shows the backup bit set.
  ++TODBackupInitPending;
  ScomVec v;
  v.errorEnables(loc);
  v.add(loc, kWriteMasked, kRegMasterSelect, 0, kBit63);
  v.add(loc, kWriteMasked, kRegConfig, kConfigRole | idBits(id), kConfigMask);
  v.add(loc, kWriteMasked, kRegBackupEnable, kBit63, kBit63);
  v.errorReads(loc);
  // The time register must be read before the backup enable: SCOMregResp walks the reply in order
  // and judges the backup on reaching the enable register, using the valid bit seen so far.
  // Swapped, a good backup would be judged invalid.
  v.add(loc, kRead, kRegValue);
  v.add(loc, kRead, kRegBackupEnable);
  v.send(*this, loc, kTagRoleWrite, 1);
}

// Works in two vectors. The first raises the oscillator select on the adapters ahead and on the
// master, then gives the master its role and the time; the second drops the select again, restores
// the error enables and reads the master bit back. The pending flag set here is cleared by
// TODMasterInitComplete when that bit is found set.
void CSPInit::writeTODmasterRegs(loc_id_t loc, unsigned char id) {
  initTrace({4, loc.word}, "%s: f%d-%d chip %d id %d\n", "CSPInit::writeTODmasterRegs", loc.frame(), loc.uid(),
            loc.chip(), id);
  TODMasterInitPending = true;
  // A new master starts a new count of the backups' verdicts.
  ctx.TODGood = 0;
  ctx.TODBad = 0;
  // The CEC's adapters standing before the master in the ring: only those
  // the device database knows, as a write to an adapter the CEC lacks
  // fails the whole vector.
  std::vector<unsigned> present;
  devDB.getSMAchips(loc, present);
  std::vector<loc_id_t> ahead;
  // The walk ends at the master itself. With a ring of 2, 5, 0 and master 0, adapters 2 and 5
  // would be collected, and 5 would be dropped if the CEC had no such adapter.
  for (int c : ORV_Glob::TODRingSelect) {
    if (static_cast<unsigned>(c) == loc.chip()) break;
    if (std::find(present.begin(), present.end(), static_cast<unsigned>(c)) == present.end()) continue;
    loc_id_t a = loc;
    a.setChip(static_cast<std::uint32_t>(c));
    ahead.push_back(a);
  }
  const auto seconds = static_cast<std::uint64_t>(std::time(nullptr));
  ScomVec first;
  first.add(loc, kWriteMasked, kRegBackupEnable, 0, kBit63);
  // The mask is the select bit alone, so the role and id of the adapters ahead stay untouched.
  for (loc_id_t a : ahead) first.add(a, kWriteMasked, kRegConfig, kOscSelect, kOscSelect);
  first.add(loc, kWriteMasked, kRegConfig, kConfigRole | kOscSelect | idBits(id), kConfigMask);
  first.add(loc, kWriteMasked, kRegMasterSelect, kBit63, kBit63);
  // Seconds start at bit 27 and bit 63 marks the value valid; the seconds are masked so that they
  // cannot reach that bit. One second would be written as 0x8000000008000000.
  first.add(loc, kWrite, kRegValue, kBit63 | ((seconds << kTimeShift) & ~kBit63), kAllOnes);
  first.send(*this, loc, kTagRoleWrite, 0);

  ScomVec second;
  for (loc_id_t a : ahead) second.add(a, kWriteMasked, kRegConfig, 0, kOscSelect);
  second.add(loc, kWriteMasked, kRegConfig, 0, kOscSelect);
  second.errorEnables(loc);
  second.errorReads(loc);
  second.add(loc, kRead, kRegMasterSelect);
  second.send(*this, loc, kTagRoleWrite, 0);
}

// ---- register reads ---------------------------------------------------------------

void CSPInit::readChipTODregs(unsigned int chip) {
  loc_id_t a = adapterLoc(chip);
  initTrace({4, a.word}, "%s: f%d-%d chip %d\n", "CSPInit::readChipTODregs", a.frame(), a.uid(), chip);
  ScomVec v;
  for (std::uint32_t r : {kRegStatus, kRegValue, kRegBackupEnable, kRegMasterSelect, kRegMasterId, kRegConfig})
    v.add(a, kRead, r);
  v.send(*this, a, kTagTodRead, 1);
  ++ctx.IPL_CEC_counts;
  TODMasterNeedsCheckFlag = false;
}

void CSPInit::sendTODreads() {
  // Chip 0 is the mask's bit 0x8000 and chip 7 its bit 0x0100; a mask of 0xa000 reads chips 0 and
  // 2.
  for (unsigned c = 0; c < 8; ++c)
    if (sma_present_mask & (0x8000u >> c)) readChipTODregs(c);
}

// ---- the SCOM reply -------------------------------------------------------------------

void CSPInit::SCOMregResp(SCOMRegister_MSG* m) {
  static constexpr const char* kWho = "CSPInit::SCOMregResp";
  for (const MP_Regs_Cmd_t& r : m->scomlist)
    removeACK(r.cmd == kRead ? SCOM_READ : SCOM_WRITE, r.SCOMaddr);
  // Only this console's own reads are counted off: a backup also sees the
  // master's replies, which answer none of its reads.
  if (m->hw.user1 == kTagTodRead && ORV_Glob::isMyIp(m->hw.ip) && ctx.IPL_CEC_counts > 0)
    --ctx.IPL_CEC_counts;
  if (m->GetRet() != 0) {
    CSPpktError(m);
    return;
  }

  // These flags are kept for the reply as a whole and not per chip. That works because each vector
  // queued here reads registers of a single adapter, even when it also writes to others; a vector
  // reading two adapters would mix their results.
  bool statusGood = false, timeValid = false, isBackup = false, isMaster = false;
  bool anyRead = false;
  loc_id_t lastRead;
  for (const MP_Regs_Cmd_t& r : m->scomlist) {
    // A reply lists the writes beside the reads, and a write's value must not be taken for the
    // register's content.
    if (r.cmd == kWrite || r.cmd == kWriteMasked) continue;
    const unsigned c = chipOfDevice(r.chipID);
    if (c >= 8) {
      initTrace({4, locid.word}, "%s: f%d-%d read of 0x%x names no adapter (chip id %u)\n", kWho, locid.frame(),
                locid.uid(), r.SCOMaddr, r.chipID);
      continue;
    }
    loc_id_t chip = adapterLoc(c);
    anyRead = true;
    lastRead = chip;
    const bool bit63 = (r.regval & kBit63) != 0;
    const auto id = static_cast<unsigned char>((r.regval >> kIdShift) & 0xf);
    switch (r.SCOMaddr) {
      case kRegStatus:
        statusGood = (r.regval & kStatusBits) == 0;
        break;
      case kRegValue:
        timeValid = bit63;
        break;
      case kRegBackupEnable:
        if (!bit63) break;
        isBackup = true;
        // The verify test must come before the init test. TODBackupInitComplete can raise
        // TODVerifyPending for a fresh read; tested afterwards, that count would be used up by
        // this same reply instead of the one still to come.
        if (TODVerifyPending != 0) TODVerifyComplete(timeValid, chip);
        if (TODBackupInitPending != 0) TODBackupInitComplete(timeValid, chip);
        break;
      case kRegMasterSelect:
        if (!bit63) break;
        isMaster = true;
        if (TODMasterInitPending) TODMasterInitComplete(chip);
        break;
      case kRegMasterId:
        // Only a backup with good status and valid time votes, and its vote names the id of the
        // master it follows.
        if (timeValid && statusGood && isBackup) tables.todList.addToMasterList(id, chip);
        break;
      case kRegConfig:
        if (isBackup) {
          // With good status and valid time the backup joins the list under the id read from the
          // hardware, marked HW_READ.
          if (statusGood && timeValid) {
            tables.todList.addToList(chip, id, TOD_BACKUP);
            tables.todList.setStatus(chip, mss_t::HW_READ);
          } else if (statusGood) {
            // Good status without a valid time is treated by pass: on the first pass the adapter
            // goes stale, on later ones it is counted towards replacing the master.
            if (ctx.initTODreads)
              tables.todList.addToStale(chip);
            else
              ++ctx.numInvalidTODs;
          } else {
            // A bad status costs the backup its place in the list, whatever its time says.
            tables.todList.addToStale(chip);
            if (tables.todList.inMSSlist(chip)) tables.todList.removeFromList(chip);
          }
        } else if (isMaster) {
          if (statusGood && timeValid) {
            tables.todList.addToList(chip, id, TOD_MASTER);
            tables.todList.setStatus(chip, mss_t::HW_READ);
            // A healthy master votes for its own id, beside the votes its backups cast through the
            // master id register.
            tables.todList.setMasterVoteID(id, chip);
            initTrace({4, chip.word}, "%s: set master id %d for f%d-%d chip %d\n", kWho, id, chip.frame(), chip.uid(),
                      c);
          } else {
            tables.todList.addToStale(chip);
            if (tables.todList.inMSSlist(chip)) tables.todList.removeFromList(chip);
          }
        }
        break;
      default:
        initTrace({4, chip.word}, "%s: f%d-%d chip %d register 0x%x = %.16llx\n", kWho, chip.frame(), chip.uid(), c,
                  r.SCOMaddr, static_cast<unsigned long long>(r.regval));
        break;
    }
  }

  // Every read of the pass answered: decide for the whole list.
  if (ctx.IPL_CEC_counts == 0) {
    // One backup with an invalid time changes nothing; from two on, the master is taken to be the
    // cause and is replaced.
    if (ctx.numInvalidTODs > 1) {
      initTrace({4, locid.word}, "%s: Invalid TODs =%d, bring next backup as master\n", kWho, ctx.numInvalidTODs);
      loc_id_t master, next;
      unsigned char nextId = MSS_list::kNoId;
      tables.todList.getMaster(master);
      tables.todList.getNextBackup(next, nextId);
      // A location word of zero means no such adapter was found. The old master is made a slave in
      // hardware and leaves the list before the next backup is entered as master.
      if (master.word != 0) {
        writeTODslaveRegs(master);
        tables.todList.removeFromList(master);
      }
      if (next.word != 0) {
        tables.todList.addToList(next, nextId, TOD_MASTER);
        // The list alone names the new master at this point; the flag asks for its registers to be
        // written.
        TODMasterReWriteFlag = true;
      }
    }
    // The votes are complete only now. The takeover flag is cleared once it is turned into a
    // rewrite request, so one takeover asks for one rewrite.
    tables.todList.checkMasterVoteList();
    if (tables.todList.master_takeover) {
      TODMasterReWriteFlag = true;
      tables.todList.master_takeover = false;
    }
    ctx.initTODreads = false;
    ctx.numInvalidTODs = 0;
  }

  // While a rewrite is due, the list runs ahead of the hardware: a backup just promoted still
  // reads back without its master bit, and the check below would throw it out. A reply with no
  // reads has nothing to compare.
  if (TODMasterReWriteFlag || !anyRead) return;
  std::uint8_t id = 0;
  // Compares the role the list expects with the role bit this reply showed; an adapter that lost
  // its bit leaves the list and goes stale.
  switch (tables.todList.getPersonality(lastRead, id)) {
    case TOD_BACKUP:
      if (isBackup) break;
      initTrace({4, lastRead.word}, "%s: Error.  Expected TOD backup flag is off for f%d-%d-%d.\n", kWho,
                lastRead.frame(), lastRead.uid(), lastRead.chip());
      tables.todList.removeFromList(lastRead);
      tables.todList.addToStale(lastRead);
      break;
    case TOD_MASTER:
      if (isMaster) break;
      initTrace({4, lastRead.word}, "%s: Error.  Expected TOD Master flag is off for f%d-%d-%d.\n", kWho,
                lastRead.frame(), lastRead.uid(), lastRead.chip());
      tables.todList.removeFromList(lastRead);
      tables.todList.addToStale(lastRead);
      break;
    default:
      break;
  }
}

// ---- judgements of a role write's read-back ------------------------------------------

void CSPInit::TODMasterInitComplete(loc_id_t adapter) {
  initTrace({4, adapter.word}, "%s: f%d-%d chip %d\n", "CSPInit::TODMasterInitComplete", adapter.frame(),
            adapter.uid(), adapter.chip());
  TODMasterInitPending = false;
  TODMasterNeedsCheckFlag = true;
  ctx.TODMasterInitialized = true;
  tables.todList.setStatus(adapter, mss_t::APPLIED);
}

// First verdict on a written backup. A valid time counts as good at once. An invalid one gets a
// second read if the master is initialized; before that it is neither counted as bad nor read
// again.
void CSPInit::TODBackupInitComplete(bool valid, loc_id_t adapter) {
  initTrace({4, adapter.word}, "%s: f%d-%d chip %d time %s\n", "CSPInit::TODBackupInitComplete", adapter.frame(),
            adapter.uid(), adapter.chip(), valid ? "valid" : "invalid");
  --TODBackupInitPending;
  if (valid) {
    ++ctx.TODGood;
    tables.todList.setStatus(adapter, mss_t::APPLIED);
  } else if (ctx.TODMasterInitialized) {
    readChipTODregs(adapter.chip());
    ++TODVerifyPending;
  }
}

// Second and last verdict on a backup: an invalid time is now counted as bad, with no further
// read.
void CSPInit::TODVerifyComplete(bool valid, loc_id_t adapter) {
  static constexpr const char* kWho = "CSPInit::TODVerifyComplete";
  --TODVerifyPending;
  if (valid) {
    ++ctx.TODGood;
    tables.todList.setStatus(adapter, mss_t::APPLIED);
    return;
  }
  ++ctx.TODBad;
  if (ctx.TODGood == 0 && ctx.TODBad == 2)
    initTrace({4, adapter.word}, "%s: Too many TOD backups with invalid TOD. Replacing master\n", kWho);
  else
    initTrace({4, adapter.word}, "%s: TOD invalid at backup. Good TODs: %d, Bad TODs: %d\n", kWho, ctx.TODGood, ctx.TODBad);
}
