/*
 * Reads the FRUs and code levels of one frame through its two BPC ports, rates the frame against a
 * DCF version and installs that version. explore has to run first, because it fills the FRU maps,
 * the per-side state and frame_ulevel that getStatus and the install methods read. install gives
 * the mapped FRUs their orders, downloads step by step with minlic on for the side being loaded,
 * and finally turns the outcomes into info strings and a result code. Replies pass through one
 * shared HwServrComm, so their bytes are taken out before deletePayload and the next command.
 */
#include "Frame.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Dcf.h"
#include "HwServrComm.h"
#include "Pause.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {

std::string hexText(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

// The two id groups of a cage. install finishes the DCA group of a cage before it starts the MDA
// group.
bool isDcaId(unsigned id) { return id >= 0x90 && id <= 0x95; }
bool isMdaId(unsigned id) { return id == 0x98 || id == 0x99 || id == 0xC8 || id == 0xC9; }

void addEntry(std::string& list, const std::string& entry) {
  // Each entry once; entries end with a comma until the list is finished.
  const std::string item = entry + ",";
  // The comma put in front of both strings makes the match start at an entry boundary. With
  // "11:90," in the list, "1:90," would be found inside it, but ",1:90," is not, so 1:90 is still
  // added.
  if (("," + list).find("," + item) == std::string::npos) list += item;
}

void trimComma(std::string& s) {
  if (!s.empty() && s.back() == ',') s.pop_back();
}

}  // namespace

std::string fruEntry(unsigned cage, unsigned type) { return hexText(cage) + ":" + hexText(type); }

Frame::Frame(std::uint32_t port, const std::string& mtms, std::uint16_t id, HwServrComm* client)
    : hws(client), frame_mtms(mtms), frame_id(id), vport{port, NO_BPC_PORT} {}

// Clears rc, then sends cmd to the BPC on port with target 0xFF. The returned bytes belong to the
// reply held by hws, so callers read them before deletePayload and call deletePayload on failures
// as well.
unsigned char* Frame::send(int& rc, std::uint32_t port, std::vector<std::uint8_t> cmd) {
  rc = 0;
  return hws->retriveBpaPassThruCmd(&rc, port, 0xFF, true, cmd.data(), static_cast<unsigned short>(cmd.size()));
}

// The primary port is fixed by the constructor, so a second BPA can only take the secondary slot.
// Once that slot is filled, further calls return -1 and change nothing.
int Frame::addBpa(std::uint32_t port) {
  if (vport[ESECONDARY] != NO_BPC_PORT) return -1;
  vport[ESECONDARY] = port;
  return 0;
}

// Asks each connected side for its FRU list and adds the FRUs not yet mapped. A side that fails is
// passed over and the method still returns 0; the failure is kept in state, where getStatus and
// install look for it.
int Frame::explore() {
  for (int side = EPRIMARY; side <= ESECONDARY; ++side) {
    if (vport[side] == NO_BPC_PORT) continue;
    int rc = 0;
    unsigned char* r = send(rc, vport[side], {0x35, 0x00});
    state[side] = static_cast<std::uint32_t>(rc);
    if (rc != 0) {
      FRAME_TRACE(2, "Frame::explore: vp=0x%x - retrive fru list failed. rc=%u (0x%x). continue.", vport[side], rc, rc);
      hws->deletePayload();
      continue;
    }
    if (r == nullptr) {
      hws->deletePayload();
      continue;
    }
    // The reply is counted without two bytes of the payload. A payload of two bytes or fewer gives
    // an empty list instead of a wrapped unsigned length.
    const unsigned len = hws->payload_length() > 2 ? hws->payload_length() - 2u : 0u;
    // The list is copied because reading each FRU's level below sends further commands through the
    // same hws, which replaces the reply.
    std::vector<std::uint8_t> data(r, r + len);
    hws->deletePayload();
    const std::uint32_t peer = vport[1 - side];
    for (unsigned at = 0; at < data.size();) {
      // Each group is a count, a cage id and FRU ids, with the count covering the bytes after
      // itself. For 03 01 90 91 the count is 3, the cage is 1, the ids are 0x90 and 0x91, and the
      // next group starts 4 bytes on. Indexes are also held against the data size, so a count that
      // is too large stops at the end.
      const unsigned n = data[at];
      if (n >= 1 && at + 1 < data.size()) {
        const std::uint8_t cage = data[at + 1];
        for (unsigned k = 2; k <= n && at + k < data.size(); ++k) {
          const std::uint8_t id = data[at + k];
          if (id == 0) continue;
          const FruMap key{cage, id};
          // A cage FRU that both BPCs report is kept under the primary side, so it is installed
          // and counted once. FRUs in cage 0xFF belong to the BPA itself and are kept for both
          // sides.
          if (side == ESECONDARY && cage != 0xFF && frus[EPRIMARY].count(key)) continue;
          // A FRU already in the map keeps its object, with its order and install result, when
          // explore runs again. Only new ones are built and asked for their level.
          auto it = frus[side].find(key);
          if (it == frus[side].end()) {
            Fru f(cage, id, vport[side], peer, hws);
            f.retriveUcodeLevel();
            it = frus[side].emplace(key, f).first;
          }
          // The frame's level is the higher of its BPCs' levels. NO_UCODE is the largest 32-bit
          // value, so it needs its own test; the comparison alone would never replace it.
          if (id == 0x80 && (frame_ulevel == NO_UCODE || frame_ulevel < it->second.getUcodeLevel()))
            frame_ulevel = it->second.getUcodeLevel();
        }
      }
      // A zero count still moves on by one byte, so the loop ends for any data.
      at += n + 1;
    }
  }
  FRAME_TRACE(2, "Frame::explore: vp1=0x%x, vp2=0x%x - done. rc=%u (0x%x).", vport[0], vport[1], 0u, 0u);
  return 0;
}

// Returns the known number, or asks the sides in turn until one answers and keeps the result. When
// neither answers, NO_FRAME_NO is returned and the next call asks again.
std::uint16_t Frame::getNumber() {
  if (frame_id != NO_FRAME_NO) return frame_id;
  for (int side = EPRIMARY; side <= ESECONDARY; ++side) {
    if (vport[side] == NO_BPC_PORT) continue;
    int rc = 0;
    unsigned char* r = send(rc, vport[side], {0x64, 0x00});
    if (rc != 0) {
      FRAME_TRACE(2, "Frame::getNumber: vp=0x%x - failed retrive frame number. rc=%u. continue.", vport[side], rc);
      hws->deletePayload();
      continue;
    }
    if (r == nullptr) {
      hws->deletePayload();
      continue;
    }
    // The high byte comes first: 01 02 gives 0x0102, which is 258.
    frame_id = static_cast<std::uint16_t>((r[0] << 8) | r[1]);
    hws->deletePayload();
    break;
  }
  return frame_id;
}

// The index counts in map order, by cage and then by FRU id, and is reached by stepping from the
// start. An index past the end gives null. The pointer refers to the map's own entry, so changes
// made through it are seen by install.
Fru* Frame::getFru(int side, unsigned index) {
  if (index >= frus[side].size()) return nullptr;
  auto it = frus[side].begin();
  std::advance(it, index);
  return &it->second;
}

// The BPA's own FRUs count too, so the result is 0xFF as soon as one of them is mapped. The cage
// loop in install therefore has its own limit below 0xFF.
std::uint8_t Frame::getMaxCageId() const {
  std::uint8_t top = 0;
  for (const auto& m : frus)
    for (const auto& [k, f] : m) top = std::max(top, k.cage_id);
  return top;
}

// Stops at the first side that gives a nonzero rc, whether that means minlic or a failed query.
// The second side is asked only after the first answered 0.
bool Frame::queryMinlicMode() {
  bool on = false;
  for (int side = EPRIMARY; side <= ESECONDARY && !on; ++side) {
    if (vport[side] == NO_BPC_PORT) continue;
    int rc = 0;
    send(rc, vport[side], {0x12, 0x00});
    // The BPC answers status 1 while minlic mode is on; boot mode counts
    // too. A failed query is no minlic mode.
    if (rc == 0x53 || rc == 1) on = true;
    hws->deletePayload();
    if (rc != 0) break;
  }
  if (on) FRAME_TRACE(0x20, "Frame::queryMinlicMode: frame=%s - minlic mode is SET.", frame_mtms.c_str());
  return on;
}

// Codes 1, 2 and 3 become 5, 6 and 7 while minlic is on; 4 has no such twin. 3 means the DCF for
// the frame's level could not be opened, 1 an unknown level, a failed side or a FRU off its DCF
// level, 2 a DCF that reports itself downlevel, and 4 that none of these applied.
int Frame::getStatus() {
  const bool minlic = queryMinlicMode();
  if (frame_ulevel == NO_UCODE) return minlic ? 5 : 1;
  std::unique_ptr<Dcf> dcf;
  try {
    dcf = std::make_unique<Dcf>(static_cast<int>(frame_ulevel));
  } catch (int) {
    return minlic ? 7 : 3;
  }
  for (int side = EPRIMARY; side <= ESECONDARY; ++side) {
    if (state[side] != 0) return minlic ? 5 : 1;
    for (auto& [k, f] : frus[side]) {
      // A wanted level of 0 leaves the FRU out of the comparison, so it cannot make the frame
      // count as mixed.
      const unsigned want = dcf->getFruUcodeLevel(f.getFruType());
      if (want != 0 && f.getUcodeLevel() != want) return minlic ? 5 : 1;
    }
  }
  if (dcf->isDownlevel()) return minlic ? 6 : 2;
  return 4;
}

// Besides checking power, this fills src for each side that answers, and both install methods hand
// src to downloadUcode. It therefore has to run before the first download.
int Frame::queryPower() {
  for (int side = EPRIMARY; side <= ESECONDARY; ++side) {
    if (vport[side] == NO_BPC_PORT) continue;
    int rc = 0;
    unsigned char* r = send(rc, vport[side], {0x97, 0x00});
    // A BPC in boot mode ends the check with 0, without asking the remaining side, so that install
    // can go on to its recovery step.
    if (rc == 0x53) {
      hws->deletePayload();
      return 0;
    }
    if (rc != 0) {
      hws->deletePayload();
      return rc;
    }
    if (r == nullptr || hws->payload_length() < 4) {
      hws->deletePayload();
      return kPowerNoData;
    }
    // If both bits are set, the second assignment wins and the side is taken as SRC_BPC_B.
    if (r[0] & 0x01) src[side] = SRC_BPC_A;
    if (r[0] & 0x02) src[side] = SRC_BPC_B;
    // Both bits must be set to count as a power failure: 0x42 fails, while 0x40 or 0x02 alone
    // passes. The value is worked out before the payload is deleted.
    const bool failed = (r[1] & 0x40) && (r[1] & 0x02);
    hws->deletePayload();
    if (failed) {
      FRAME_TRACE(0x20, "Frame::queryPower: Power had no AC or failed: vport[side=%u]=%u. rc=%u (0x%x).", side,
                  vport[side], kPowerFailed, kPowerFailed);
      return kPowerFailed;
    }
  }
  return 0;
}

// Only one side is held in minlic at a time, so the other is cleared first, which costs its long
// pause. The rc of the command is only traced; the mode is taken as on and 0 is returned.
int Frame::setMinlic(int side) {
  if (minlic_mode[side]) {
    FRAME_TRACE(2, "Frame::setMinlic: side=%u, vp=0x%x. rc=%d. Skipped already ON minlic.", side, vport[side], 0);
    return 0;
  }
  if (minlic_mode[1 - side]) clearMinlic(1 - side);
  int rc = 0;
  send(rc, vport[side], {0x12, 0x00, 0x01});
  pause(500);
  minlic_mode[side] = true;
  hws->deletePayload();
  FRAME_TRACE(2, "Frame::setMinlic: side=%u, vp=0x%x. rc=%d. Done.", side, vport[side], rc);
  return 0;
}

// The off command goes out whatever minlic_mode says, so a mode this object did not set is cleared
// as well. The 30000 ms wait follows only when the flag was set, which keeps calls for an idle
// side short.
int Frame::clearMinlic(int side) {
  if (vport[side] == NO_BPC_PORT) return 0;
  int rc = 0;
  send(rc, vport[side], {0x12, 0x00, 0x00});
  hws->deletePayload();
  if (!minlic_mode[side]) {
    FRAME_TRACE(2, "Frame::clearMinlic: side=%u, vp=0x%x. rc=%d. Skipped - already off minlic.", side, vport[side], rc);
    return 0;
  }
  pause(30000);
  minlic_mode[side] = false;
  FRAME_TRACE(2, "Frame::clearMinlic: side=%u, vp=0x%x. rc=%d. done.", side, vport[side], rc);
  return 0;
}

// Sorts each FRU into at most one string, with a failed install ahead of its order. An rc already
// set by the caller is kept; otherwise the first failed FRU supplies it, primary side first.
void Frame::prepareInfoStrings(int* rc) {
  info_failed.clear();
  info_not_redundant.clear();
  info_skipped.clear();
  info_need_inst.clear();
  for (auto& m : frus)
    for (auto& [k, f] : m) {
      const std::string e = fruEntry(f.getCageId(), f.getFruType());
      if (f.getInstallRc() != 0) {
        addEntry(info_failed, e);
        if (*rc == 0) *rc = f.getInstallRc();
      } else if (f.getOrder() == ENOT_REDUNDANT) {
        addEntry(info_not_redundant, e);
      } else if (f.getOrder() == ESKIP_DOWNLOAD) {
        addEntry(info_skipped, e);
      } else if (f.getOrder() == EDOWNLOAD_CORRUPT || f.getOrder() == EDOWNLOAD_MISMATCH) {
        addEntry(info_need_inst, e);
      }
    }
  trimComma(info_failed);
  trimComma(info_not_redundant);
  trimComma(info_skipped);
  trimComma(info_need_inst);
  // Without a failure, missing redundancy outranks skipped or pending FRUs. One skipped FRU alone
  // gives 1362, and one not redundant beside it gives 1361.
  if (*rc == 0 && !info_not_redundant.empty()) *rc = kSomeNotRedundant;
  if (*rc == 0 && (!info_skipped.empty() || !info_need_inst.empty())) *rc = kSomeSkipped;
  if (!info_failed.empty()) FRAME_TRACE(0x10, "Frame::prepareInfoStrings: Faild FRUs: %s. rc=%u.", info_failed.c_str(), *rc);
  if (!info_not_redundant.empty())
    FRAME_TRACE(0x10, "Frame::prepareInfoStrings: FRUs not redundat: %s. rc=%u.", info_not_redundant.c_str(), *rc);
  if (!info_skipped.empty()) FRAME_TRACE(0x10, "Frame::prepareInfoStrings: FRUs skipped: %s. rc=%u.", info_skipped.c_str(), *rc);
  if (!info_need_inst.empty())
    FRAME_TRACE(0x10, "Frame::prepareInfoStrings: FRUs still needs of install: %s. rc=%u.", info_need_inst.c_str(), *rc);
}

// Installs the DCF version on the whole frame. Orders are decided for the mapped FRUs before the
// regular downloads begin, so a BPA without redundancy stops the run before those change anything.
// The early returns write their own info string or leave all four empty; a run that reaches the
// end has them rebuilt by prepareInfoStrings.
int Frame::install(int version, long* faulted) {
  *faulted = 0;
  info_failed.clear();
  info_not_redundant.clear();
  info_skipped.clear();
  info_need_inst.clear();
  // Both BPAs are required, since one has to carry the frame while the other is loaded.
  if (vport[EPRIMARY] == NO_BPC_PORT || vport[ESECONDARY] == NO_BPC_PORT) {
    FRAME_TRACE(0x20, "Frame::install: dcf ver=0x%x. Bad configuration - only one BPA found. rc=%u (0x%x).", version,
                kOneBpa, kOneBpa);
    info_not_redundant = "ff:f6";
    return kOneBpa;
  }
  std::unique_ptr<Dcf> dcf;
  try {
    dcf = std::make_unique<Dcf>(version);
  } catch (int code) {
    FRAME_TRACE(0x10, "Frame::install: Exception openning DCF version=0x%x. rc=%u (0x%x).", version, code, code);
    return code;
  }
  int rc = queryPower();
  if (rc != 0) {
    info_not_redundant = "ff:f6";
    return rc;
  }
  // Minlic is cleared on every way out from here on.
  struct ClearOnExit {
    // The guard is created after the port, DCF and power checks, so a return from one of those
    // sends no minlic command.
    Frame& f;
    ~ClearOnExit() {
      f.clearMinlic(EPRIMARY);
      f.clearMinlic(ESECONDARY);
    }
  } clearOnExit{*this};
  int installed = 0;
  bool repaired = false;
  for (int side = EPRIMARY; side <= ESECONDARY; ++side) {
    // State 0x53 is the answer explore got from a BPC in boot mode. Such a side delivered no FRU
    // list, so the BPC is built here by hand from cage 0xFF and id 0x80.
    if (state[side] != 0x53) continue;
    FRAME_TRACE(8, "Frame::install: BPC in Boot-Mode. Do recover install.");
    Fru bpc(0xFF, 0x80, vport[side], vport[1 - side], hws);
    bpc.corrupted();
    setMinlic(side);
    const DcfFru* rec = dcf->getDcfFru(0xF6);
    rc = rec ? bpc.downloadUcode(rec, src[side]) : kNoFruInstalled;
    // With the flag dropped, the next setMinlic for this side sends its command again, and
    // clearMinlic does not wait for a mode the restart has ended.
    minlic_mode[side] = false;  // the BPC restarted
    FRAME_TRACE(8, "Frame::install: BPC recover from Boot-Mode. vp=%x, rc=%u.", vport[side], rc);
    if (rc != 0) {
      FRAME_TRACE(8, "Frame::install: BPC install failed - exit. vp=%x, rc=%u (0x%x).", vport[side], rc, rc);
      // The third part is the side's virtual port in hex, so port 0x1a gives "ff:f6:1a".
      info_failed = "ff:f6:" + hexText(vport[side]);
      return rc;
    }
    ++installed;
    repaired = true;
  }
  // A recovered BPC can now list its FRUs. Exploring again fills its map and refreshes state,
  // which the next check needs to be 0 on both sides.
  if (repaired) explore();
  for (int side = EPRIMARY; side <= ESECONDARY; ++side)
    if (state[side] != 0) {
      info_failed = "ff:f6:" + hexText(vport[side]);
      return static_cast<int>(state[side]);
    }
  for (int side = EPRIMARY; side <= ESECONDARY; ++side)
    for (auto& [k, f] : frus[side]) {
      const DcfFru* rec = dcf->getDcfFru(f.getFruType());
      if (rec == nullptr) {
        FRAME_TRACE(2, "Frame::install: id=0x%x, tp=0x%x, cg=0x%x, uc=0x%x, sd=%u. Not in dcf.", f.getFruId(),
                    f.getFruType(), f.getCageId(), f.getUcodeLevel(), side);
        continue;
      }
      // Level 0xFFFE is treated as corrupted code before any comparison. Otherwise every
      // difference counts as a mismatch, also when the installed level is the higher one.
      if (f.getUcodeLevel() == 0xFFFE) f.corrupted();
      else if (f.getUcodeLevel() != rec->code_level) f.mismatch();
      const int ord = f.getOrder();
      // Redundancy is asked only for a FRU that is due for a download and whose record has
      // feprom_type 1. The order of the tests spares the others a command to the BPC.
      if ((ord == EDOWNLOAD_CORRUPT || ord == EDOWNLOAD_MISMATCH) && rec->feprom_type == 1 &&
          f.retriveRedundancy() != 0)
        f.notRedundant();
      FRAME_TRACE(2, "Frame::install: id=0x%x, tp=0x%x, cg=0x%x, uc=0x%x, sd=%u, duc=0x%x. decided ord=%d.", f.getFruId(),
                  f.getFruType(), f.getCageId(), f.getUcodeLevel(), side, rec->code_level, f.getOrder());
    }
  for (int side = EPRIMARY; side <= ESECONDARY; ++side)
    for (auto& [k, f] : frus[side]) {
      // For the BPA's own FRUs, one that is not redundant ends the whole install, with a code
      // chosen by type: 0xF6 gives 1321, 0xFD 1322, 0x53 1323 and anything else 1329. Cage cards
      // are only skipped by group further down.
      if (k.cage_id != 0xFF || f.getOrder() != ENOT_REDUNDANT) continue;
      const int code = f.getFruType() == 0xF6 ? kOneBpa : f.getFruType() == 0xFD ? kBprNotRedundant
                       : f.getFruType() == 0x53 ? kMdaBrNotRedundant : kBpaFruNotRedundant;
      FRAME_TRACE(2, "Frame::install: %x:%x:%x, sd=%u. uc=%x, duc=%x. ord=%d. Failed BPA redundancy rc=%u (0x%x)",
                  f.getCageId(), f.getFruId(), f.getFruType(), side, f.getUcodeLevel(),
                  dcf->getFruUcodeLevel(f.getFruType()), f.getOrder(), code, code);
      info_not_redundant = "ff:f6:" + hexText(vport[side]);
      return code;
    }
  // The BPCs.
  for (int side = EPRIMARY; side <= ESECONDARY; ++side)
    for (int ord : {EDOWNLOAD_CORRUPT, EDOWNLOAD_MISMATCH}) {
      auto it = frus[side].find(FruMap{0xFF, 0x80});
      if (it == frus[side].end()) {
        FRAME_TRACE(8, "Frame::install: Error. BPC not found in side=%u.", side);
        continue;
      }
      Fru& b = it->second;
      if (b.getFruType() != 0xF6 || b.getOrder() != ord) continue;
      setMinlic(side);
      rc = b.downloadUcode(dcf->getDcfFru(0xF6), src[side]);
      minlic_mode[side] = false;  // the BPC restarts
      FRAME_TRACE(2, "Frame::install: Install BPC(%u) order %u. count-installed_frus(before)=%d, rc=%d (0x%x).", side,
                  ord, installed, rc, rc);
      // A failed BPC ends the install, because everything that follows is loaded through the BPCs.
      if (rc != 0) {
        info_failed = "ff:f6:" + hexText(vport[side]);
        return rc;
      }
      b.installed();
      ++installed;
    }
  FRAME_TRACE(2, "Frame::install: After BPC install: count-installed_frus=%d, rc=%d (0x%x).", installed, rc, rc);
  // Holds the result of the latest download only, so a success after a failure sets it back to 0.
  // prepareInfoStrings then picks the failure up again from the FRU's own install rc.
  int last = 0;
  bool attempted = false;
  // The BPA's regulators and its MDA.
  for (int side = EPRIMARY; side <= ESECONDARY; ++side)
    for (int ord : {EDOWNLOAD_CORRUPT, EDOWNLOAD_MISMATCH})
      for (int type : {0xFD, 0x53})
        for (auto& [k, f] : frus[side]) {
          if (f.getFruType() != type || f.getOrder() != ord) continue;
          setMinlic(side);
          last = f.downloadUcode(dcf->getDcfFru(type), src[side]);
          attempted = true;
          if (last == 0) {
            f.installed();
            ++installed;
          } else if (type == 0xFD) {
            FRAME_TRACE(2, "Frame::install: Install tp=%x:sd=%u:ord=%u. BPR failed - move to MDA_BR, rc=%d (0x%x).", type,
                        side, ord, last, last);
            // Leaves only the innermost loop: the remaining 0xFD FRUs of this side and order are
            // passed over, and the run continues with type 0x53.
            break;
          }
          FRAME_TRACE(2, "Frame::install: Install tp=%x:sd=%u:ord=%u. count-installed-frus=%d, rc=%d (0x%x).", type, side,
                      ord, installed, last, last);
        }
  FRAME_TRACE(2, "Frame::install: After BPA install: count-installed_frus=%d, rc=%d (0x%x).", installed, last, last);
  // The cage cards, group by group.
  for (unsigned cage = 0; cage <= getMaxCageId() && cage < 0xFF; ++cage) {
    // One flag for each group whose members back each other up: the DCAs, 0x98 with 0x99, and 0xC8
    // with 0xC9.
    bool dcaOk = true, mac1Ok = true, mac2Ok = true;
    for (auto& m : frus)
      for (auto& [k, f] : m) {
        if (k.cage_id != cage || f.getOrder() != ENOT_REDUNDANT) continue;
        if (isDcaId(k.fru_id)) {
          dcaOk = false;
          FRAME_TRACE(2, "Frame::install: DCAs in cage=%u are not redundant. Skip group.", cage);
        } else if (k.fru_id == 0x98 || k.fru_id == 0x99) {
          mac1Ok = false;
          FRAME_TRACE(2, "Frame::install: MDA in MAC1 in cage=%u are not redundant. Skip group.", cage);
        } else if (k.fru_id == 0xC8 || k.fru_id == 0xC9) {
          mac2Ok = false;
          FRAME_TRACE(2, "Frame::install: MDA in MAC2 in cage=%u are not redundant. Skip group.", cage);
        }
      }
    if (!dcaOk || !mac1Ok || !mac2Ok) {
      FRAME_TRACE(2, "Frame::install: Skip group in cage=%u: dca=%u, mac1=%u, mac2=%u.", cage, dcaOk, mac1Ok, mac2Ok);
      for (auto& m : frus)
        for (auto& [k, f] : m) {
          if (k.cage_id != cage || f.getOrder() == ENO_DOWNLOAD_NEEDED) continue;
          // One member without redundancy takes its whole group out. If 0x98 is not redundant,
          // 0x99 in the same cage is skipped too, while 0xC8, 0xC9 and the DCAs go ahead.
          const bool marked = (isDcaId(k.fru_id) && !dcaOk) || ((k.fru_id == 0x98 || k.fru_id == 0x99) && !mac1Ok) ||
                              ((k.fru_id == 0xC8 || k.fru_id == 0xC9) && !mac2Ok);
          if (marked) f.skip();
        }
    }
    // The type that failed last in this cage; its remaining FRUs are skipped instead of being
    // given the same code. It starts anew for each cage, and -1 matches no type.
    int failedType = -1;
    for (int group = 0; group < 2; ++group)
      for (int ord : {EDOWNLOAD_CORRUPT, EDOWNLOAD_MISMATCH})
        for (int side = EPRIMARY; side <= ESECONDARY; ++side)
          for (auto& [k, f] : frus[side]) {
            if (k.cage_id != cage || f.getOrder() != ord) continue;
            if (group == 0 ? !isDcaId(k.fru_id) : !isMdaId(k.fru_id)) continue;
            const DcfFru* rec = dcf->getDcfFru(f.getFruType());
            if (rec == nullptr) continue;
            if (f.getFruType() == failedType) {
              f.skip();
              FRAME_TRACE(2, "Frame::install: id=%x:tp=%x:cg=%x:ord=%u:sd=%u. skip type in cage.", f.getFruId(),
                          f.getFruType(), cage, ord, side);
              continue;
            }
            // Moving from one side to the other makes setMinlic clear the side left behind, with
            // its long wait. FRUs next to each other on the same side avoid that.
            setMinlic(side);
            last = f.downloadUcode(rec, src[side]);
            attempted = true;
            if (last == 0) {
              f.installed();
              ++installed;
            } else {
              failedType = f.getFruType();
            }
            FRAME_TRACE(2, "Frame::install: id=%x:tp=%x:cg=%x:ord=%u:sd=%u. inst done, nu=%d, rc=%d (0x%x).", f.getFruId(),
                        f.getFruType(), cage, ord, side, installed, last, last);
          }
  }
  rc = attempted ? last : 0;
  if (rc != 0) {
    // When both sides have a source, the secondary one is reported.
    if (src[EPRIMARY] != 0) *faulted = src[EPRIMARY];
    if (src[ESECONDARY] != 0) *faulted = src[ESECONDARY];
  }
  FRAME_TRACE(4, "Frame::install: ver=0x%x, pr_vport=0x%x, sc_vport=0x%x. rc=%u #frus-inst=%u [rc=0x%x src=%ld].", version,
              vport[0], vport[1], rc, installed, rc, *faulted);
  // May raise rc from 0, so install can report 1361 or 1362 although the last download succeeded.
  prepareInfoStrings(&rc);
  return rc;
}

// Loads one record into each FRU of the given type, without the DCF lookup and group rules of
// install. rec must not be null.
int Frame::installFruType(const DcfFru* rec, int type) {
  int rc = queryPower();
  if (rc != 0) return rc;
  int counted = 0, pending = 0;
  for (int side = EPRIMARY; side <= ESECONDARY; ++side) {
    if (state[side] == 0x53) {
      // A side in boot mode can only take BPC code. For any other type the loop ends, and the
      // result depends on what was counted so far.
      if (type != 0xF6) break;
      auto it = frus[side].find(FruMap{0xFF, 0x80});
      if (it == frus[side].end()) {
        FRAME_TRACE(8, "Frame::installFruType: Error. BPC not found in side=%u.", side);
        continue;
      }
      it->second.corrupted();
      rc = it->second.downloadUcode(rec, src[side]);
      if (rc != 0) break;
      it->second.installed();
      ++counted;
      explore();
    }
    for (auto& [k, f] : frus[side]) {
      if (f.getFruType() != type) continue;
      if (rec->feprom_type == 1 && f.retriveRedundancy() != 0) {
        f.notRedundant();
        pending = kNoFruInstalledNotRedundant;
      }
      if (rec->code_level != f.getUcodeLevel()) f.mismatch();
      rc = f.downloadUcode(rec, src[side]);
      FRAME_TRACE(0x10, "Frame::installFruType: type=%u, side=%u. count_installed_frus=%u, rc=%u (0x%x).", type, side,
                  counted, rc, rc);
      if (rc == 0) {
        ++counted;
        f.installed();
      } else if (type == 0xF6 || type == 0xFD || type == 0x53) {
        // For the BPA's own types a failure ends the call at once. Other types carry on with the
        // next FRU, and the failure shows only if nothing gets installed.
        return rc;
      }
    }
  }
  // One success is enough for 0. With none, a FRU found not redundant gives 1308, otherwise 1309.
  if (counted > 0) return 0;
  return pending != 0 ? pending : kNoFruInstalled;
}

}  // namespace ucode
