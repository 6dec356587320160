#include "DCA_MSG.h"

#include <cstring>

#include "OrvEndian.h"

void DCA_MSG::Decode() {
  // status3 is the transport's business (it sets 8 itself); not tested here.
  if (dca.status2 != 0 || dca.status1 != 0 || dca.status0 != 0) returncode = MSG_DCA_ERR;
}

void DCA_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"SRC ID   ", "SEQ NUM  ", "Major    ", "Minor    ",
                                       "Ring     ", "Chip Sel ", "Word Cnt ", "Reg Cnt  ",
                                       "Status   "};
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << "DCA MSG DUMP START: --------------------------------------------\n";
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&dca);
    dumpfields(os, p + 3, "bbbbbbbbI", kNames, sizeof(dca) - 3);
  }
  os << dcaErrText(dca.status0) << " : --------------------------------------------" << std::endl;
}

SwJtagRead_MSG::SwJtagRead_MSG() { hw.msgtype = DCA_SWJTAGREAD; }

DCAscratch::DCAscratch() = default;

void DCAscratch::setNetwork(unsigned int n) {
  nw_pl = static_cast<std::uint8_t>((nw_pl & 0x0F) | ((n & 0xF) << 4));
}

void DCAscratch::setPlane(unsigned int p) {
  nw_pl = static_cast<std::uint8_t>((nw_pl & 0xF0) | (p & 0xF));
}

bool DCAscratch::scnInUse(unsigned int i) const {
  return i < 16 && (epmask & (0x8000u >> i)) != 0;
}

void DCAscratch::markScn(unsigned int i) {
  if (i < 16) epmask = static_cast<std::uint16_t>(epmask | (0x8000u >> i));
}

int DCAscratch::portInd(unsigned int a, unsigned int b) {
  return 4 * (static_cast<int>(a) - 4) + static_cast<int>(b);
}

void DCAscratch::toWire(std::uint8_t* out) const {
  out[0] = nw_pl;
  out[1] = switch_number;
  orv::putLe16(out + 2, epmask);
  orv::putLe16(out + 4, scn_low);
  std::memcpy(out + 6, unused, sizeof(unused));
}

void DCAscratch::fromWire(const std::uint8_t* in) {
  nw_pl = in[0];
  switch_number = in[1];
  epmask = orv::getLe16(in + 2);
  scn_low = orv::getLe16(in + 4);
  std::memcpy(unused, in + 6, sizeof(unused));
}
