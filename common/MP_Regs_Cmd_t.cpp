#include "MP_Regs_Cmd_t.h"

#include "OrvEndian.h"

MP_Regs_Cmd_t::MP_Regs_Cmd_t()
    : isValid(1),
      cmd(0),
      reserved1(0),
      chipSelectMode(SLCT_SMA_DEVID),
      chipID(0),
      SCOMaddr(0),
      reserved2(0),
      regval(0),
      dataMask(0) {}

MP_Regs_Cmd_t& MP_Regs_Cmd_t::operator=(const MP_Regs_Cmd_t& o) {
  isValid = o.isValid;
  cmd = o.cmd;
  reserved1 = o.reserved1;
  chipSelectMode = o.chipSelectMode;
  chipID = o.chipID;
  SCOMaddr = o.SCOMaddr;
  reserved2 = o.reserved2;
  regval = o.regval;
  dataMask = o.dataMask;
  return *this;
}

void MP_Regs_Cmd_t::setCmd(unsigned char c) { cmd = c; }

void MP_Regs_Cmd_t::setAddr(unsigned int a) { SCOMaddr = a; }

void MP_Regs_Cmd_t::toWire(std::uint8_t* out) const {
  out[0] = isValid;
  out[1] = cmd;
  out[2] = reserved1;
  out[3] = chipSelectMode;
  orv::putBe32(out + 4, chipID);
  orv::putBe32(out + 8, SCOMaddr);
  orv::putBe32(out + 12, reserved2);
  orv::putBe64(out + 16, regval);
  orv::putBe64(out + 24, dataMask);
}

void MP_Regs_Cmd_t::fromWire(const std::uint8_t* in) {
  isValid = in[0];
  cmd = in[1];
  reserved1 = in[2];
  chipSelectMode = in[3];
  chipID = orv::getBe32(in + 4);
  SCOMaddr = orv::getBe32(in + 8);
  reserved2 = orv::getBe32(in + 12);
  regval = orv::getBe64(in + 16);
  dataMask = orv::getBe64(in + 24);
}
