// The microcode download of one FRU: redundancy, image, two attempts of
// the regular (single or dual FEPROM) install or the W196 DSP download,
// the bad-ROM marking after the second failure, the fault rule.

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "Dcf.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "QelEnv.h"
#include "Pause.h"
#include "TimeScale.h"
#include "UcodeFile.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {

void sleepMs(long ms) { ::ucode::pause(ms); }
// Register masks in the record are 16 bits wide, but the bit commands take one byte, so only the
// low half is used: 0x0180 becomes 0x80.
std::uint8_t low(std::uint16_t mask) { return static_cast<std::uint8_t>(mask & 0xFF); }

// Decides which codes count against the BPC itself: the range 0x51 to 0x5A with both ends
// included, plus the stuck-bit and wrong-level codes. Redundancy, reader and DSP codes are not in
// the set, so faultRule leaves fault_src alone for them.
bool chargesBpc(int rc) {
  return (rc >= 0x51 && rc <= 0x5A) || rc == kPgmStuck || rc == kCopyStuck || rc == kNewLevelWrong ||
         rc == kSwapLevelWrong || rc == kCopyLevelWrong || rc == kEraseStuck;
}

}  // namespace

// Records the caller's reference as the fault source, for a BPC only. It never clears fault_src,
// so a charge from the first attempt survives a second attempt that fails with another code;
// downloadUcode resets it on entry and on success. Calling it twice for the same code does no
// harm, which happens when a helper has already charged the code it returns.
void Fru::faultRule(int rc) {
  if (sub_type == SUB_TYPE_BPC && chargesBpc(rc)) fault_src = src;
}

// Asks the FRU to clear its own sector buffer and falls back to fill commands when the request bit
// is still set after 8 seconds. It reports nothing back: a fill that fails three times is passed
// over, and the download goes on to its first buffer write.
void Fru::clearSectorBuffer(unsigned long reg, unsigned short mask, unsigned long address) {
  bitToRegister(CMD_OR, reg, low(mask), nullptr);
  // waitForBitToClear answers true when the bit is still set at the end of the wait, so false here
  // means that the FRU has finished the clear itself and no fill is needed.
  if (!waitForBitToClear(reg, low(mask), 8000, 500)) return;
  const std::uint8_t hi = static_cast<std::uint8_t>(address >> 8), lo = static_cast<std::uint8_t>(address);
  auto clear = [&](std::vector<std::uint8_t> c) {
    int rc = 0;
    for (int t = 0; t < 3; ++t) {
      send(rc, bpa_port, 0xFF, c);
      release();
      if (rc == 0) break;
      sleepMs(600);
    }
  };
  // The BPC is cleared with one command carrying 0x8000, and without a port address in the third
  // byte.
  if (sub_type == SUB_TYPE_BPC) {
    clear({0x78, 0x00, 0x00, 0xFF, hi, lo, 0x80, 0x00});
    return;
  }
  // Other units are cleared in pieces of 0x400, which is why the high address byte grows by 4 each
  // time. A DCA takes 32 pieces, 32 * 0x400 = 0x8000, and the rest take 16, or 0x4000. With a
  // buffer at 0x8000 the second command goes to 0x8400.
  const int n = sub_type == SUB_TYPE_DCA ? 32 : 16;
  for (int i = 0; i < n; ++i)
    clear({0x78, 0x00, fru_port_addr, 0xFF, static_cast<std::uint8_t>(hi + 4 * i), lo, 0x04, 0x00});
}

// Polls the cage's status until the bit belonging to this fru_id is set in the ninth reply byte.
// It sleeps before each of at most six queries, so it takes 5 to 30 seconds. It returns 0 on
// success, 1 when the bit stayed clear, or the code of the last failed exchange; a failed exchange
// is retried like a clear bit.
int Fru::testMdaFullFunction() {
  std::uint8_t bit = 0;
  switch (fru_id) {
    case 0x98: bit = 1; break;
    case 0x99: bit = 2; break;
    case 0xC8: bit = 4; break;
    case 0xC9: bit = 8; break;
    default: break;
  }
  int result = 1;
  for (int t = 0; t < 6 && result != 0; ++t) {
    sleepMs(5000);
    int rc = 0;
    unsigned char* r = send(rc, bpa_port, cage_id, {0x93, 0x00, cage_id});
    if (rc == 0) {
      // For fru_id 0xC8 the bit is 4, so a ninth byte of 0x05 passes and 0x03 does not. The byte
      // is read only when the reply has exactly nine bytes; a reply of another length ends the
      // poll with 0.
      result = (r != nullptr && replyLength() == 9) ? ((r[8] & bit) != 0 ? 0 : 1) : 0;
      FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::testMdaFullFunction: vp=0x%x. Check full function, rc=0x%x.", bpa_port,
                        result);
    } else {
      result = rc;
    }
    release();
  }
  return result;
}

// Waits for the sector just handed over to be finished and then judges its SDES record. How it
// waits depends on the FEPROM type and the sub type, because a dual FEPROM shows completion in its
// program bit while the others are watched through an acknowledgement. After the last packet of
// the image it also brings the unit back into service where the sub type needs that. A result
// other than 0 ends the attempt.
int Fru::testFepromSector(const DcfFru* rec, bool first, int packet_id) {
  if (rec->feprom_type & FEPROM_TYPE_DUAL) {
    if (waitForBitToClear(rec->feprom_pgm_reg, low(rec->feprom_pgm_mask), 60000, 1000)) {
      faultRule(kPgmStuck);
      return kPgmStuck;
    }
    return checkSDES(rec->sdes_reg, rec->sdes_size);
  }
  if (sub_type == SUB_TYPE_BPC) {
    if (first) sleepMs(1000);
    if (packet_id == kPktLastOfImage) {
      int rc = waitForResetAck(130000, 2000);
      if (rc != 0) return rc;
      // After the last sector the BPC is given up to 60 polls, 5 seconds apart, to answer the
      // status query again. It counts as back when the first byte is 0x80 or has its top three
      // bits set: 0xE4 qualifies, 0xC0 does not. Running out of polls is not an error in itself;
      // the SDES check that follows gives the verdict.
      for (int poll = 0; poll < 60; ++poll) {
        sleepMs(5000);
        int q = 0;
        unsigned char* r = send(q, bpa_port, cage_id, {0x90, 0x00});
        // The reply must be judged before release(), since the pointer belongs to the exchange
        // that release() ends.
        const bool back = q == 0 && r != nullptr && (r[0] == 0x80 || (r[0] & 0xE0) == 0xE0);
        release();
        if (back) break;
      }
      rc = checkSDES(rec->sdes_reg, rec->sdes_size);
      sleepMs(5000);
      return rc;
    }
    int rc = waitForResetAck(130000, 1000);
    if (rc != 0) return rc;
    return checkSDES(rec->sdes_reg, rec->sdes_size);
  }
  sleepMs(1500);
  int rc = waitForSdesAck(30000, 1000, rec->sdes_reg, rec->sdes_size);
  if (rc == 0) rc = checkSDES(rec->sdes_reg, rec->sdes_size);
  // Sectors in the middle of the image are done once their SDES record has been checked; the steps
  // below run once, after the whole image is in.
  if (rc != 0 || packet_id != kPktLastOfImage) return rc;
  // Undoes the deactivation that downloadUcode sent before the install. The 0x11 command goes out
  // only if bit 0x40 is set in the status reply, and its outcome is traced but does not change the
  // result, because the image itself has already been accepted.
  if (sub_type == SUB_TYPE_BPR) {
    sleepMs(1000);
    int q = 0;
    unsigned char* r = send(q, bpa_port, 0xFF, {0x90, 0x00});
    const bool ready = q == 0 && r != nullptr && (r[0] & 0x40) != 0;
    release();
    if (ready) {
      send(q, bpa_port, 0xFF, {0x11, 0x00, 0xFF, fru_id});
      FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::testFepromSector: vp=%x: reactivating BPR id=0x%x, rc=%u(0x%x).",
                        bpa_port, fru_id, q, q);
      release();
      sleepMs(1000);
    } else {
      FRAME_TRACE(2, "Fru::testFepromSector: vp=%x: Cannot reactivate BPR id=%x rc=0x%x.", bpa_port, fru_id, q);
    }
    return 0;
  }
  if (sub_type == SUB_TYPE_MDA) return testMdaFullFunction();
  return 0;
}

// Brings the DSP belonging to this MDA to the code level embedded in the image just installed. It
// compares the two levels, asks whether the redundant partner allows the work, starts the copy,
// polls it, fetches its result and then reads the level again. Every reply is released before the
// next command, so values are copied out of it first.
int Fru::downloadMdaDspFeprom() {
  // The DSP is addressed by the unit's own id plus 8, so 0x98 becomes 0xA0.
  const unsigned char dsp = static_cast<unsigned char>(fru_id + 8);
  int rc = 0;
  unsigned char* r = send(rc, bpa_port, cage_id, {0xA2, 0x00, cage_id, dsp});
  if (rc != 0) {
    FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::downloadMdaDspFeprom: vp=0x%x. Read code level failed, rc=0x%x.", bpa_port, rc);
    release();
    return rc;
  }
  if (r == nullptr || replyLength() < 4) {
    release();
    return 0;
  }
  // Levels come high byte first in bytes 2 and 3, hence the length check of 4 above: 0x01 0x23
  // gives 0x0123.
  const unsigned current = (r[2] << 8) | r[3];
  release();
  r = send(rc, bpa_port, cage_id, {0xAD, 0x00, cage_id, dsp, 0x00});
  if (rc != 0) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Read embedded code level failed, rc=0x%x.", bpa_port, rc);
    release();
    return rc;
  }
  if (r == nullptr || replyLength() < 4) {
    release();
    return 0;
  }
  const unsigned embedded = (r[2] << 8) | r[3];
  release();
  // Equal levels need no copy, except that a current level of 0xFFFE is always copied over.
  if (current != 0xFFFE && current == embedded) return 0;
  send(rc, bpa_port, cage_id, {0x9B, 0x00, cage_id, dsp});
  release();
  // A code of 1 is an answer rather than a failure: the partner is not redundant, so the DSP is
  // left as it is and the MDA install still counts as good. Other codes are returned as errors.
  if (rc == 1) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Read not redundant, skip install return 0.", bpa_port);
    return 0;
  }
  if (rc != 0) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Read redundancy failed, rc=%u (0x%x).", bpa_port, rc, rc);
    return rc;
  }
  send(rc, bpa_port, cage_id, {0xAD, 0x00, cage_id, dsp, 0x01});
  release();
  if (rc != 0) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Start copy program failed, rc=0x%x.", bpa_port, rc);
    return rc;
  }
  // The last command byte selects the step: 1 started the copy, 2 asks for progress and 3 below
  // fetches the result. Progress is asked up to six times, 10 seconds apart, and a first byte of 0
  // means that the copy has ended. A failed poll is reported as kDsp81 in place of its own code.
  bool done = false;
  for (int poll = 0; poll < 6 && !done; ++poll) {
    sleepMs(10000);
    r = send(rc, bpa_port, cage_id, {0xAD, 0x00, cage_id, dsp, 0x02});
    if (rc != 0) {
      FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Copy code failed, rc=0x%x.", bpa_port, rc);
      release();
      return kDsp81;
    }
    done = r != nullptr && r[0] == 0;
    release();
  }
  if (!done) return 0;
  r = send(rc, bpa_port, cage_id, {0xAD, 0x00, cage_id, dsp, 0x03});
  if (rc != 0) {
    release();
    return rc;
  }
  if (r == nullptr) {
    release();
    return 0;
  }
  const bool bad = r[0] != 0;
  release();
  if (bad) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. DSP update failed, rc=0x%x.", bpa_port, kDsp83);
    return kDsp83;
  }
  rc = testMdaFullFunction();
  if (rc != 0) return rc;
  r = send(rc, bpa_port, cage_id, {0xA2, 0x00, cage_id, dsp});
  if (rc != 0) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Confirm code level failed, rc=0x%x.", bpa_port, rc);
    release();
    return rc;
  }
  // A missing or short reply takes the embedded level, so only a level actually read can lead to
  // kDspLevelWrong.
  const unsigned confirmed = (r != nullptr && replyLength() >= 4) ? ((r[2] << 8) | r[3]) : embedded;
  release();
  if (confirmed != embedded) {
    FRAME_TRACE(2, "Fru::downloadMdaDspFeprom: vp=0x%x. Code don't match rq=0x%x:rd=0x%x rc=0x%x.", bpa_port, embedded,
                confirmed, kDspLevelWrong);
    return kDspLevelWrong;
  }
  return 0;
}

// Completes a dual FEPROM install after the new code has been written to the other side. The order
// matters: the other side's level is proven before the swap, the swapped-in code is proven before
// it is copied, and the copy is proven last. A bad load is therefore caught before the unit is
// switched to it, and the second side is overwritten only from code that has passed its check.
int Fru::finishDualFepromLoad(const DcfFru* rec) {
  int rc = testCodeLevel(rec->other_code_reg, rec->code_level);
  if (rc != 0) {
    FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::finishDualFepromLoad: vp=0x%x. Failed level testing. rc=%u.", bpa_port, rc);
    faultRule(kNewLevelWrong);
    return kNewLevelWrong;
  }
  // Requests the swap. The unit gets 20 seconds undisturbed and then up to 60 more to acknowledge,
  // after which its SDES record must be free of failures.
  bitToRegister(CMD_OR_ACK, rec->swap_cmd_reg, low(rec->swap_cmd_mask), nullptr);
  sleepMs(20000);
  rc = waitForSdesAck(60000, 2000, rec->sdes_reg, rec->sdes_size);
  if (rc != 0) {
    FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::finishDualFepromLoad: vp=0x%x. Failed SDES Ack testing. rc=%u.", bpa_port, rc);
    return rc;
  }
  rc = checkSDES(rec->sdes_reg, rec->sdes_size);
  if (rc != 0) {
    FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::finishDualFepromLoad: vp=0x%x. Failed SDES checksum testing. rc=%u.", bpa_port, rc);
    return rc;
  }
  // After the swap the new level has to appear in this_code_reg, where before it was expected in
  // other_code_reg. Finding another level here means that the swap did not take effect.
  if (testCodeLevel(rec->this_code_reg, rec->code_level) != 0) {
    FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::finishDualFepromLoad: vp=0x%x. Failed swap feprom testing. rc=%u.", bpa_port,
                      kSwapLevelWrong);
    faultRule(kSwapLevelWrong);
    return kSwapLevelWrong;
  }
  // The bad-ROM mark is cleared only now that the new code has been seen in place; the copy that
  // follows then brings the other side to the same level.
  bitToRegister(CMD_AND_ACK, rec->rom_bad_reg, low(rec->rom_bad_mask), nullptr);
  bitToRegister(CMD_OR_ACK, rec->feprom_copy_reg, low(rec->feprom_copy_mask), nullptr);
  sleepMs(30000);
  FRAME_TRACE(2, "Fru::finishDualFepromLoad: vp=0x%x. reg addr=0x%x, mask=0x%x.", bpa_port, rec->copy_in_progress_reg,
              rec->copy_in_progress_mask);
  // The copy has 30 seconds before the first look and up to 120 more for its busy bit to clear.
  // Reading the other side's level earlier could show a half-finished copy.
  if (waitForBitToClear(rec->copy_in_progress_reg, low(rec->copy_in_progress_mask), 120000, 3000)) {
    FRAME_TRACE(2, "Fru::finishDualFepromLoad: vp=0x%x. Failed copy bit clear testing. rc=%u.", bpa_port, kCopyStuck);
    faultRule(kCopyStuck);
    return kCopyStuck;
  }
  if (testCodeLevel(rec->other_code_reg, rec->code_level) != 0) {
    FRAME_TRACE(2, "Fru::finishDualFepromLoad: vp=0x%x. Failed copied feprom level testing. rc=%u.", bpa_port,
                kCopyLevelWrong);
    faultRule(kCopyLevelWrong);
    return kCopyLevelWrong;
  }
  // Only these two unit types go on to the DSP update, and its result becomes the result of the
  // whole install.
  if (fru_type == 0x46 || fru_type == 0x4C) {
    rc = downloadMdaDspFeprom();
    FRAME_TRACE(2, "Fru::finishDualFepromLoad: vp=0x%x. downloadMdaDsp. rc=%u.", bpa_port, rc);
    return rc;
  }
  return 0;
}

// Plays the image's records into the DSP one at a time, for units whose FEPROM type has both the
// single and the DSP bit. The image must already have been loaded with readAllFile, since records
// are taken straight from its memory. Type and level are compared with the record before any
// register is touched.
int Fru::downloadDspW196(const DcfFru* rec, UcodeFile* image) {
  if (image->getFruType() != rec->fru_type) {
    FRAME_TRACE(2, "downloadDspW196: Failure - UcodeFile::fruType=0x%x while DcfFru::fruType=0x%x. returned %u (0x%x).",
                image->getFruType(), rec->fru_type, kDspType, kDspType);
    return kDspType;
  }
  if (image->getCodeLevel() != rec->code_level) {
    FRAME_TRACE(2, "downloadDspW196: Failure - UcodeFile::codeLevel=0x%x while DcfFru::codeLevel=0x%x. returned %u (0x%x).",
                image->getCodeLevel(), rec->code_level, kImageLevel, kImageLevel);
    return kImageLevel;
  }
  // The byte read from the SDES register is the largest record count accepted below; a larger one
  // ends the download with kDspRecordLong.
  std::uint8_t m = 0;
  int rc = bytesToFromRegister(CMD_READ, rec->sdes_reg, &m, 1);
  if (rc != 0) {
    FRAME_TRACE(2, "downloadDspW196: Failure - read sdes register returned %u (0x%x).", rc, rc);
    return rc;
  }
  // Common exit for failures after the unit has been touched: it sets the bad-ROM bit, writes two
  // zero bytes to the sector buffer address and hands back the code it was given. The results of
  // both writes are ignored so that the original cause is what gets reported.
  auto fail = [&](int code) {
    bitToRegister(CMD_OR_ACK, rec->rom_bad_reg, low(rec->rom_bad_mask), nullptr);
    std::uint8_t zero[2] = {0, 0};
    bytesToFromRegister(CMD_WRITE_ACK, rec->sector_buffer_address, zero, 2);
    return code;
  };
  if (waitForBitToClear(rec->swap_cmd_reg, low(rec->swap_cmd_mask), 0, 10)) {
    FRAME_TRACE(2, "downloadDspW196: Failure - bit swap_cmd didn't clear. return %u (0x%x).", kDspSwapStuck, kDspSwapStuck);
    return fail(kDspSwapStuck);
  }
  // The bit is cleared up front because it is read back after the records; a set bit then stems
  // from this download and not from an earlier one.
  rc = bitToRegister(CMD_AND_ACK, rec->rom_bad_reg, low(rec->rom_bad_mask), nullptr);
  if (rc != 0) {
    FRAME_TRACE(2, "downloadDspW196: Failure - clear bad ROM bit returned %u (0x%x).", rc, rc);
    return fail(rc);
  }
  const std::uint8_t* data = image->getPacketData();
  const std::size_t size = image->imageSize();
  std::size_t offset = 0;
  unsigned count = 0;
  while (count < image->getPacketCount() && offset < image->getByteCount()) {
    const std::uint8_t b = data[offset];
    if (b > m) return fail(kDspRecordLong);
    // A record with count 0 is a 4-byte control record. Any other is its count plus 3 bytes long,
    // so a count of 16 moves the offset on by 19.
    const std::size_t length = b == 0 ? 4 : static_cast<std::size_t>(b) + 3;
    // A record reaching past the image is no record.
    if (offset + length > size) return kImageDspSize;
    // A control record is written whole, count byte included, as the program address. Then the
    // program bit is cleared, the swap bit is given the record's own waiting time, and the bad-ROM
    // bit is read. Each step runs only while rc is 0, so the first failure is the one kept.
    if (b == 0) {
      std::uint8_t addr[4];
      std::memcpy(addr, data + offset, 4);
      rc = bytesToFromRegister(CMD_WRITE_ACK, rec->feprom_prg_address, addr, 4);
      if (rc == 0) rc = bitToRegister(CMD_AND_ACK, rec->feprom_pgm_reg, low(rec->feprom_pgm_mask), nullptr);
      if (rc == 0 && waitForBitToClear(rec->feprom_pgm_reg, low(rec->feprom_pgm_mask), 0, 30)) rc = kDsp81;
      // The waiting time is held low byte first in bytes 1 and 2: 0x2C 0x01 gives 300 ms, polled
      // every 30 ms. The interval is kept at 1 ms or more, as a time below 10 would otherwise
      // divide down to 0.
      const int t = data[offset + 1] | (data[offset + 2] << 8);
      if (rc == 0 && waitForBitToClear(rec->swap_cmd_reg, low(rec->swap_cmd_mask), t, t / 10 > 0 ? t / 10 : 1))
        rc = kDsp82;
      bool badRom = false;
      if (rc == 0) rc = bitToRegister(CMD_READ, rec->rom_bad_reg, low(rec->rom_bad_mask), &badRom);
      if (rc == 0 && badRom) rc = kDsp83;
    } else {
      rc = writeToDspRegister(data + offset, static_cast<int>(length));
      if (rc == 0x81) rc = kDsp81;
      else if (rc == 0x82) rc = kDsp82;
      else if (rc == 0x83) rc = kDsp83;
    }
    // Only after the first record: if the copy bit is set, two zero bytes are written to the
    // sector buffer address before the next record goes out.
    if (rc == 0 && count == 0) {
      bool copy = false;
      rc = bitToRegister(CMD_READ, rec->feprom_copy_reg, low(rec->feprom_copy_mask), &copy);
      if (rc == 0 && copy) {
        std::uint8_t zero[2] = {0, 0};
        rc = bytesToFromRegister(CMD_WRITE_ACK, rec->sector_buffer_address, zero, 2);
      }
    }
    if (rc != 0) return fail(rc);
    ++count;
    offset += length;
  }
  if (waitForBitToClear(rec->feprom_copy_reg, low(rec->feprom_copy_mask), 0, 10)) return fail(kDspSwapStuck);
  bool badRom = false;
  rc = bitToRegister(CMD_READ, rec->rom_bad_reg, low(rec->rom_bad_mask), &badRom);
  if (rc != 0) return fail(rc);
  if (badRom) return fail(kDsp83);
  bool resetSdes = false;
  rc = bitToRegister(CMD_READ, rec->reset_sdes_reg, low(rec->reset_sdes_mask), &resetSdes);
  if (rc != 0) return fail(rc);
  std::uint8_t lv[2] = {};
  rc = bytesToFromRegister(CMD_READ, rec->this_code_reg, lv, 2);
  if (rc != 0) return fail(rc);
  // A reset-SDES bit still set is no finished download.
  if (resetSdes) return fail(kDspLevelWrong);
  // The BPC returns its level high byte first and the other units low byte first: bytes 0x12 0x34
  // are 0x1234 from a BPC and 0x3412 from the rest.
  const unsigned level = sub_type == SUB_TYPE_BPC ? ((lv[0] << 8) | lv[1]) : ((lv[1] << 8) | lv[0]);
  if (level != rec->code_level) return fail(kDspLevelWrong);
  rc = testMdaFullFunction();
  return rc == 0 ? 0 : fail(rc);
}

// Makes one complete attempt at a packet-wise install. Packets fill the unit's sector buffer, each
// end-of-sector packet has the buffer put into the FEPROM and tested, and the last packet of the
// image leads to the level checks. readerFailed tells the caller that the image file failed and
// not the unit, which rules out both a retry and the bad-ROM mark.
int Fru::regularInstall(const DcfFru* rec, UcodeFile* image, int retry, bool& readerFailed) {
  bool first = true;
  // Each attempt has to start from the first packet again, since a failed one leaves the reader
  // somewhere inside the image.
  if (image->rollback() != 0) {
    FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed reopen. retry=%d. rc=%u", bpa_port, fru_id,
                fru_type, cage_id, retry, kImageOpenFailed);
    readerFailed = true;
    return kImageOpenFailed;
  }
  FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Start regular install. retry=%d.", bpa_port, fru_id,
              fru_type, cage_id, retry);
  const bool single = rec->feprom_type & FEPROM_TYPE_SINGLE;
  const bool dual = rec->feprom_type & FEPROM_TYPE_DUAL;
  for (;;) {
    int rc = image->readNextPacket();
    if (rc != 0) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed reading next packet, rc=%d (0x%x).", bpa_port,
                  fru_id, fru_type, cage_id, rc, rc);
      readerFailed = true;
      return rc;
    }
    // Packet number 0 opens a sector, so the buffer is cleared before its first bytes arrive. With
    // a single FEPROM the running application is stopped first, and a BPC gets 5 more seconds on
    // its first sector. The packet's own data is still written below.
    if (image->getPacketNum() == 0) {
      if (single) {
        FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x, SINGLE. Stop appl from running.", bpa_port, fru_id,
                    fru_type, cage_id);
        rc = bitToRegister(CMD_OR_ACK, rec->stop_appl_reg, low(rec->stop_appl_mask), nullptr);
        waitForBitToClear(rec->stop_appl_reg, low(rec->stop_appl_mask), 5000, 100);
        if (sub_type == SUB_TYPE_BPC && first) sleepMs(5000);
      }
      if (rc == 0) clearSectorBuffer(rec->init_sector_bufr_reg, rec->init_sector_bufr_mask, rec->sector_buffer_address);
      if (rc != 0) {
        FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:cg=%x. Failed first pkt sector. rc=%d, src=%ld. retry=%d.",
                    bpa_port, fru_id, cage_id, rc, src, retry);
        return rc;
      }
    }
    // The register call takes a writable pointer because it serves reads as well as writes, so the
    // packet is copied out of the reader's constant data.
    std::uint8_t buf[kPacketSize];
    const std::uint16_t len = image->getPacketVersionOrLength();
    std::memcpy(buf, image->getPacketData(), len);
    rc = bytesToFromRegister(CMD_WRITE_ACK, rec->sector_buffer_address + image->getPacketAddrOrSecOffset(), buf, len);
    if (rc != 0) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x. Failed writing data to sector buffer, rc=%d, src=%ld. Do retry=%d.",
                  bpa_port, rc, src, retry);
      return rc;
    }
    const int id = image->getPacketId();
    if (id == kPktData) continue;
    // The end of a sector: its FEPROM address, the SDES reset, erase or program.
    std::uint8_t addr[4];
    const std::uint32_t sector = image->getSectorAddress();
    // The address is sent low byte first: sector 0x00012000 goes out as 00 20 01 00.
    for (int i = 0; i < 4; ++i) addr[i] = static_cast<std::uint8_t>(sector >> (8 * i));
    rc = bytesToFromRegister(CMD_WRITE_ACK, rec->feprom_prg_address, addr, 4);
    if (rc != 0) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed writing data, rc=%d, src=%ld", bpa_port,
                  fru_id, fru_type, cage_id, rc, src);
      return rc;
    }
    // The SDES state is reset before the erase or program command, so that the record tested
    // afterwards belongs to this sector. The unit clears the bit itself when done; still set after
    // a second, it is kResetSdesStuck.
    rc = bitToRegister(CMD_OR_ACK, rec->reset_sdes_reg, low(rec->reset_sdes_mask), nullptr);
    if (rc == 0 && waitForBitToClear(rec->reset_sdes_reg, low(rec->reset_sdes_mask), 1000, 100)) rc = kResetSdesStuck;
    if (rc != 0) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed writing sdes reg, rc=%d, src=%ld", bpa_port,
                  fru_id, fru_type, cage_id, rc, src);
      return rc;
    }
    bool program = true;
    // The erase is requested once per attempt, with the first sector. A dual FEPROM must finish
    // erasing, within 20 seconds, before the program bit is set. For other types no program bit is
    // set for this sector, and the code goes directly to the sector test.
    if (first) {
      rc = bitToRegister(CMD_OR_ACK, rec->feprom_erase_reg, low(rec->feprom_erase_mask), nullptr);
      if (rc != 0) {
        FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed write Feprom erase, rc=%d, src=%ld", bpa_port,
                    fru_id, fru_type, cage_id, rc, src);
        return rc;
      }
      if (dual) {
        if (waitForBitToClear(rec->feprom_erase_reg, low(rec->feprom_erase_mask), 20000, 2000)) {
          FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed clear Feprom erase, rc=%d, src=%ld",
                      bpa_port, fru_id, fru_type, cage_id, kEraseStuck, src);
          faultRule(kEraseStuck);
          return kEraseStuck;
        }
      } else {
        program = false;
      }
    }
    if (program) {
      rc = bitToRegister(CMD_OR_ACK, rec->feprom_pgm_reg, low(rec->feprom_pgm_mask), nullptr);
      if (rc != 0) {
        FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed writing pgm bit, rc=%d, src=%ld", bpa_port,
                    fru_id, fru_type, cage_id, rc, src);
        return rc;
      }
    }
    rc = testFepromSector(rec, first, id);
    if (rc != 0) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed testFepromSector(), rc=%d, src=%ld", bpa_port,
                  fru_id, fru_type, cage_id, rc, src);
      return rc;
    }
    // Cleared only after the test, which uses the flag for its extra wait on a BPC's first sector.
    first = false;
    if (id == kPktLastOfImage) break;
  }
  FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Finished copying program to feprom.", bpa_port, fru_id,
              fru_type, cage_id);
  if (!single) return finishDualFepromLoad(rec);
  if (testCodeLevel(rec->this_code_reg, rec->code_level) != 0) {
    FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed testCodeLevel. rc=%d.", bpa_port, fru_id,
                fru_type, cage_id, kNewLevelWrong);
    faultRule(kNewLevelWrong);
    return kNewLevelWrong;
  }
  return 0;
}

// Runs the whole download and leaves its result in install_rc as well as returning it. Checks that
// need no change to the unit come first, then the image is opened, then a BPR is deactivated, and
// only then do the two attempts begin. The reference is kept so that faultRule can name it as the
// fault source. rec must describe this unit, as its registers and masks are used throughout.
int Fru::downloadUcode(const DcfFru* rec, long reference) {
  src = reference;
  fault_src = 0;
  FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x:subtp=%x:p-addr=%x:bpa-p=%x:peer-p=%x:ord=%d.", bpa_port,
              fru_id, fru_type, cage_id, sub_type, fru_port_addr, bpa_port, bpa_sec_port, order);
  if (order == ENO_DOWNLOAD_NEEDED) return 0;
  // Forced boot mode holds for one download only: the destructor drops the flag on every return
  // from here on. The return above, with nothing to download, leaves it set.
  struct ClearForce {
    bool& f;
    ~ClearForce() { f = false; }
  } clearForce{force_boot_mode};
  install_rc = 0;
  if (!force_boot_mode && (rec->feprom_type & (FEPROM_TYPE_SINGLE | FEPROM_TYPE_DSP))) {
    install_rc = checkRedundancy();
    if (install_rc != 0) {
      // A unit already marked corrupt is installed even though the redundancy check failed; for
      // any other order the failure ends the download here.
      if (order != EDOWNLOAD_CORRUPT) {
        FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed redundant check, rc=%d(0x%x)",
                          bpa_port, fru_id, fru_type, cage_id, install_rc, install_rc);
        return install_rc;
      }
      FRAME_TRACE_REPLY(2, hwsrvr_comm,
                        "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed redundant check, Fru corrupted - continue.",
                        bpa_port, fru_id, fru_type, cage_id);
      install_rc = 0;
    }
  }
  const std::string name = Dcf::dir() + rec->code_file_id;
  std::unique_ptr<UcodeFile> image;
  try {
    image.reset(new (std::nothrow) UcodeFile(name, rec->code_level));
  } catch (int code) {
    install_rc = code;
    FRAME_TRACE(2, "Fru::downloadUcode: vp=0x%x. Exception on opening ucode-file=%s, rc=%d (0x%x).", bpa_port,
                name.c_str(), code, code);
    return install_rc;
  }
  if (!image) {
    install_rc = kNoMemory;
    FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed DCF alloc, rc=%d(0x%x).", bpa_port, fru_id,
                fru_type, cage_id, install_rc, install_rc);
    return install_rc;
  }
  // A BPR is taken out of service first; testFepromSector reactivates it after the last sector.
  // Only codes above 256 stop the download, while lower ones are passed over.
  if (sub_type == SUB_TYPE_BPR) {
    int rc = 0;
    send(rc, bpa_port, 0xFF, {0x10, 0x00, 0xFF, fru_id});
    release();
    if (rc > 256) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed on comm during deactivating fru, rc=%u(0x%x).",
                  bpa_port, fru_id, fru_type, cage_id, rc, rc);
      install_rc = rc;
      return rc;
    }
  }
  const bool w196 = (rec->feprom_type & FEPROM_TYPE_SINGLE) && (rec->feprom_type & FEPROM_TYPE_DSP);
  if (w196) {
    install_rc = image->readAllFile();
    if (install_rc != 0) return install_rc;  // a reader failure: no bad-ROM marking
  }
  // Two attempts at most. A reader failure or a malformed DSP image returns at once, because the
  // same file would fail again and the unit is not to blame.
  for (int retry = 0; retry < 2; ++retry) {
    install_rc = 0;
    if (w196) {
      install_rc = downloadDspW196(rec, image.get());
      if (install_rc == kImageDspSize) return install_rc;
      if (install_rc == 0) break;
      FRAME_TRACE_REPLY(2, hwsrvr_comm, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed downloadDspW196, rc=%d(0x%x)",
                        bpa_port, fru_id, fru_type, cage_id, install_rc, install_rc);
      continue;
    }
    bool readerFailed = false;
    install_rc = regularInstall(rec, image.get(), retry, readerFailed);
    if (readerFailed) return install_rc;
    faultRule(install_rc);
    if (install_rc == 0) {
      FRAME_TRACE(2, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Install passed.", bpa_port, fru_id, fru_type, cage_id);
      break;
    }
    FRAME_TRACE(0x80, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. Failed. rc=0x%x. src=%ld, retry=%d.", bpa_port, fru_id,
                fru_type, cage_id, install_rc, src, retry);
  }
  // Reached with an error only after both attempts failed, when the unit is marked as holding bad
  // code. On success the fault source is dropped, since a failed first attempt may have set it.
  if (install_rc != 0) {
    FRAME_TRACE(0x80, "Fru::downloadUcode: vp=%x:id=%x:tp=%x:cg=%x. No more retries, rc=0x%x. Writting bad-rom to feprom.",
                bpa_port, fru_id, fru_type, cage_id, install_rc);
    bitToRegister(CMD_OR_ACK, rec->rom_bad_reg, low(rec->rom_bad_mask), nullptr);
  } else {
    fault_src = 0;
  }
  return install_rc;
}

}  // namespace ucode
