#include "BPA_MSG.h"

void BPA_MSG::Decode() {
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
  dumpfields(os, p + 10, "bb", kPairs, sizeof(async) - 10);
  os << "BPA ASYNC END : --------------------------------------------" << std::endl;
}
