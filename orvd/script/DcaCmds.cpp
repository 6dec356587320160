/*
 * Runs the switch-board commands in three shapes. The JTAG commands check the count of numbers
 * with tooFew, let getargs load their fields, and pass those to the packet library. ByteArgCmd
 * does the same for commands with one byte, with the request itself supplied as a builder
 * function, and the queries at the end hand a builder to PlainRequestCmd. The JTAG and byte
 * commands finish in complete, whose reply type must belong to the request that was built. The
 * getargs methods here index their numbers unchecked, so tooFew has to come first.
 */
#include "DcaCmds.h"

#include <ostream>

#include "MSG.h"
#include "MsgTypes.h"
#include "ScriptState.h"

namespace {

// One bit for each of chips 0 to 7, in the same form as jwriteChipMask returns.
constexpr std::uint8_t kAllChips = 0xFF;
// The LED every LED command names.
const char* const kLed = "P1-C1";

// Keeps the bit pattern of a script number: -1 becomes 0xFFFFFFFF.
std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

}  // namespace

// Chip 3 gives 0x08. The range test also keeps the shift below the width of the word; a negative
// number on the line arrives here as a huge one and gives 0.
std::uint8_t jwriteChipMask(std::uint32_t chip) { return chip < 8 ? static_cast<std::uint8_t>(1u << chip) : 0; }

int JReadCmd::getargs(std::vector<int> args) {
  // The object serves every line of its keyword and each LOOP pass, so without the clear a second
  // run would ask for two addresses.
  addrs.clear();
  // Needs at least one number, which execute has checked.
  address = args[0];
  addrs.push_back(u(address));
  return 0;
}

int JReadCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  pkt.SwJtagRead(state().testloc, kAllChips, addrs, 0, 0);
  return complete(DCA_SWJTAGREAD, [&](MSG& reply) {
    // The decoding line is written only for a zero return code, the completion line for either.
    if (reply.returncode == 0) out() << "Sys_Task is decoding a JTag read reply: \n";
    out() << "Jtag Read OK \n";
  });
}

int JWriteCmd::getargs(std::vector<int> args) {
  regs.clear();
  adr = args[0];
  // A chip number above 7 leaves an empty mask, and the request is still sent with it.
  chip = jwriteChipMask(u(args[1]));
  val = args[2];
  tqx_register_t r;
  r.addr = u(adr);
  r.value = u(val);
  // The list holds exactly one register per run, as it was cleared above.
  regs.push_back(r);
  return 0;
}

int JWriteCmd::execute(std::vector<int> args) {
  if (tooFew(args, 3)) return 0;
  getargs(args);
  pkt.SwJtagWrite(state().testloc, chip, regs, 0, 0);
  return complete(DCA_SWJTAGWRITE, [&](MSG&) { out() << "Jtag Write OK\n"; });
}

int JWritesCmd::getargs(std::vector<int> args) {
  regs.clear();
  adr = args[0];
  val = args[1];
  tqx_register_t r;
  r.addr = u(adr);
  r.value = u(val);
  regs.push_back(r);
  return 0;
}

int JWritesCmd::execute(std::vector<int> args) {
  if (tooFew(args, 2)) return 0;
  getargs(args);
  // Takes no chip number, unlike JWRITE: the write names all eight chips.
  pkt.SwJtagWrite(state().testloc, kAllChips, regs, 0, 0);
  return complete(DCA_SWJTAGWRITE, [&](MSG&) { out() << "Jtag Write OK\n"; });
}

int JMultiCmd::getargs(std::vector<int> args) {
  addr = u(args[0]);
  values.clear();
  // Numbers 1 to 8 follow the address at 0, which is why execute asks for nine.
  for (std::size_t i = 1; i <= 8; ++i) values.push_back(u(args[i]));
  return 0;
}

int JMultiCmd::execute(std::vector<int> args) {
  if (tooFew(args, 9)) return 0;
  getargs(args);
  pkt.SwJtagMulti(state().testloc, kAllChips, addr, values, 0, 0);
  return complete(DCA_SWJTAGMULTI, [&](MSG&) { out() << "Jtag Multi OK\n"; });
}

int JMaskCmd::getargs(std::vector<int> args) {
  addr = u(args[0]);
  mask = u(args[1]);
  regs.clear();
  // Numbers 2 to 9 are the eight values, after the address and the mask; hence the ten that
  // execute asks for.
  for (std::size_t i = 2; i <= 9; ++i) {
    tqx_register_t r;
    // The one mask of the line is repeated in all eight entries, while the address is passed once,
    // beside the list.
    r.mask = mask;
    r.value = u(args[i]);
    regs.push_back(r);
  }
  return 0;
}

int JMaskCmd::execute(std::vector<int> args) {
  if (tooFew(args, 10)) return 0;
  getargs(args);
  pkt.SwJtagMask(state().testloc, kAllChips, addr, regs, 0, 0);
  return complete(DCA_SWJTAGMASK, [&](MSG&) { out() << "Jtag Mask OK\n"; });
}

// Keeps the `ok` pointer and not a copy of the text, so the text must outlive the command; the
// string literals passed below do.
ByteArgCmd::ByteArgCmd(PktTbl& t, Builder build, std::uint8_t type, const char* ok)
    : Command(t), build_(std::move(build)), type_(type), ok_(ok) {}

int ByteArgCmd::getargs(std::vector<int> args) {
  // Only the low byte counts: 256 becomes 0 and -1 becomes 255.
  value_ = static_cast<std::uint8_t>(args[0] & 0xFF);
  return 0;
}

int ByteArgCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  // The location is passed at each run and not stored in the builder, so a later SET takes effect
  // on the next line.
  build_(pkt, state().testloc, value_);
  return complete(type_, [&](MSG&) {
    if (ok_) out() << ok_ << '\n';
  });
}

// Null for the closing line: the reply is still awaited and dumped, but nothing is written after
// it.
BistCmd::BistCmd(PktTbl& t)
    : ByteArgCmd(t, [](PktLib& p, loc_id_t l, std::uint8_t v) { return p.ReadRiserBist(l, v); }, DCA_RISERBIST,
                 nullptr) {}
AttnSetCmd::AttnSetCmd(PktTbl& t)
    : ByteArgCmd(t, [](PktLib& p, loc_id_t l, std::uint8_t v) { return p.AttnSetState(l, v); }, DCA_ATTNSETSTATE,
                 "Attn Set State OK") {}
LedListCmd::LedListCmd(PktTbl& t)
    : ByteArgCmd(t, [](PktLib& p, loc_id_t l, std::uint8_t v) { return p.LedList(l, v); }, DCA_LEDLIST,
                 "Led List OK") {}
// The byte of the line is the new state; the LED itself is fixed and is the one LedGetCmd asks
// about.
LedSetCmd::LedSetCmd(PktTbl& t)
    : ByteArgCmd(t, [](PktLib& p, loc_id_t l, std::uint8_t v) { return p.LedSetState(l, kLed, v); },
                 DCA_LEDSETSTATE, "Led Set State OK") {}

I2CCmd::I2CCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.ReadRiserI2CRegs(l); }, DCA_READRISERI2C,
                      "DCA Riser I2C Dump OK") {}
RiserCmd::RiserCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.RiserInventory(l); }, DCA_RISERINVENTORY,
                      "DCA Riser Inventory OK") {}
ReadFsmCmd::ReadFsmCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.ReadFsm(l); }, DCA_READFSM, "DCA Read FSM OK") {}
// The scratch record is built anew and value-initialised at each call, so nothing carries over
// from an earlier write.
WriteFsmCmd::WriteFsmCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.WriteFsm(l, DCAscratch()); }, DCA_WRITEFSM,
                      "DCA Write FSM OK") {}
DcaResetCmd::DcaResetCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.DcaReset(l); }, DCA_RESET, "DCA Reset OK") {}
SwStatCmd::SwStatCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.GetSwitchPowerStatus(l, 0); }, DCA_SWITCHPOWERSTATUS,
                      "Switch Power Status OK") {}
AttnCheckCmd::AttnCheckCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.AttnSupport(l); }, DCA_ATTNSUPPORT,
                      "Attn Support OK") {}
AttnListCmd::AttnListCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.AttnList(l); }, DCA_ATTNLIST, "Attn List OK") {}
AttnGetCmd::AttnGetCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.AttnGetState(l); }, DCA_ATTNGETSTATE,
                      "Attn Get State OK") {}
LedCheckCmd::LedCheckCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.LedSupport(l); }, DCA_LEDSUPPORT,
                      "Led Support OK") {}
LedGetCmd::LedGetCmd(PktTbl& t)
    : PlainRequestCmd(t, [](PktLib& p, loc_id_t l) { return p.LedGetState(l, kLed); }, DCA_LEDGETSTATE,
                      "Led Get State OK") {}
