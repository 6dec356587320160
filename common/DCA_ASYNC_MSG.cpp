#include "DCA_ASYNC_MSG.h"

#include "OrvEndian.h"

void DCA_ASYNC_MSG::Decode() { attn.seqno = orv::beToHost16(attn.seqno); }

void DCA_ASYNC_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Type  ", "Cage  ", "Frame ", "Seqno ", "TOD   "};
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << "DCA ASYNC MSG DUMP START: --------------------------------------------\n";
    os << "NOTE: Xferlib strips off 7A & bpa seq when it creates a DCA_ASYNC_MSG" << std::endl;
    dumpfields(os, &attn, "bbSsH", kNames, sizeof(attn));
  }
  os << "DCA ASYNC END : --------------------------------------------" << std::endl;
}
