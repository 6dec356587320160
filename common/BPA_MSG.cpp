/*
 * Decodes and prints the bulk power replies and the bulk power async. A leaf decoder first lets
 * the family check turn the status byte into a return code, then reads the data behind the two
 * bytes cmd and seq, which hw.length counts as well. The reply dumps add decoded fields only while
 * the return code is zero, so Decode has to run before dump.
 */
#include "BPA_MSG.h"

#include <algorithm>
#include <iomanip>
#include <string>

#include "OrvEndian.h"
#include "OrvLog.h"

void BPA_MSG::Decode() {
  // A zero status leaves returncode as it was, so an error set earlier is not cleared here.
  if (bpa.cmd != 0) returncode = MSG_BPA_ERR;
}

void BPA_MSG::dump(std::ostream& os) const {
  if (returncode != 0) baseDump(os);
  os << "BPA MSG DUMP START: --------------------------------------------\n";
  os << bpaErrText(bpa.cmd) << " : --------------------------------------------" << std::endl;
}

void BPA_ASYNC_MSG::dump(std::ostream& os) const {
  static const char* const kHead[] = {"Attn#    ", "Frame    ", "Mask1    ", "Mask2    ",
                                      "SRC-Cage ", "SRC-Code ", "SRC-LogID", "SRC-Error"};
  static const char* const kPairs[] = {"Cage     ", "Status   "};
  const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&async);
  baseDump(os);
  os << "BPA ASYNC MSG DUMP START: --------------------------------------------\n";
  os << "NOTE: Xferlib strips off 7B & bpa seq when it creates a BPA_ASYNC_MSG" << std::endl;
  dumpfields(os, p, "bSbbbbbb", kHead, sizeof(async));
  // The head letters cover 1 + 2 + 6 = 9 bytes. Byte 9, the last of src, has no name in the table,
  // and the pairs start at offset 10.
  dumpfields(os, p + 10, "bb", kPairs, sizeof(async) - 10);
  os << "BPA ASYNC END : --------------------------------------------" << std::endl;
}

void GetFrame_MSG::Decode() {
  BPA_MSG::Decode();
  if (returncode != 0) return;
  // Four bytes are cmd, seq and the two bytes of the frame number.
  if (hw.length < 4) {
    returncode = MSG_DECODE_ERR;
    orvError("GetFrame_MSG::Decode reply of " + std::to_string(hw.length) +
             " bytes carries no frame number; return code 9");
    return;
  }
  frame = orv::getBe16(bpa.b);
}

void GetFrame_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Frame  "};
  BPA_MSG::dump(os);
  if (returncode == 0) {
    dumpfields(os, bpa.b, "S", kNames, sizeof(bpa.b));
    os << std::dec << std::setfill(' ');
  }
}

void GetAvailableFRUs_MSG::Decode() {
  BPA_MSG::Decode();
  // A reply without data bytes is no error: the list simply gains nothing.
  if (returncode != 0 || hw.length < 3) return;
  // Reply data bytes received, inside the record.
  const std::size_t n = std::min<std::size_t>(hw.length, sizeof(bpa)) - 2;
  std::size_t p = 0;
  // With the data 03 02 90 91, n is 4 and c is 3: the group ends at index 3, inside the reply, and
  // yields FRUs 0x90 and 0x91 in cage 2. p then becomes 4 and the loop ends.
  while (p < n) {
    const std::size_t c = bpa.b[p];
    // A group (its count, the cage, c - 1 FRU ids) must end inside the
    // reply; a zero count is one byte of nothing.
    if (c > 0 && p + c >= n) {
      // Groups read before the broken one stay in frulist, so the return code must be checked
      // before the list is taken as complete.
      returncode = MSG_DECODE_ERR;
      orvError("GetAvailableFRUs_MSG::Decode FRU group at byte " + std::to_string(p) + " of " +
               std::to_string(c) + " bytes runs past the " + std::to_string(n) +
               " bytes received; return code 9");
      return;
    }
    // A count of 1 is a cage without FRUs and adds no entry.
    if (c >= 2) {
      const std::uint8_t uid = bpa.b[p + 1];
      for (std::size_t i = p + 2; i <= p + c; ++i) frulist.emplace_back(uid, bpa.b[i]);
    }
    // The count byte itself is added to c, so even a zero count moves p forward and the loop ends.
    p += c + 1;
  }
}

void GetAvailableFRUs_MSG::dump(std::ostream& os) const {
  BPA_MSG::dump(os);
  if (returncode != 0) return;
  const loc_id_t loc = hw.loc;
  os << "FRU list for frame " << std::hex << loc.frame() << std::endl;
  for (const fru_info& f : frulist)
    os << "Cage " << static_cast<unsigned>(f.uid) << " Fru " << static_cast<unsigned>(f.fru) << " | ";
  os << std::dec << std::endl;
}
