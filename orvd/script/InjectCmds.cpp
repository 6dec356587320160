/*
 * Makes up attention and alert messages as if the hardware had sent them and posts them to
 * RECOV_MSGQ, so recovery can be exercised from a script. SwAttnCmd fills a switch-chip record
 * itself. AlertCmd fills the common CSP record for six commands, each of which supplies only its
 * constants through form and its message class through make. A line with too few numbers posts and
 * writes nothing, and the script goes on; a failed post stops it.
 */
#include "InjectCmds.h"

#include <cstddef>
#include <memory>
#include <ostream>

#include "CSP_ASYNC_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "MsgTypes.h"
#include "OrvEndian.h"
#include "ScriptState.h"

namespace {

constexpr std::uint32_t kDeviceNumber[8] = {2, 3, 6, 7, 8, 9, 12, 13};

// The location every injected message names: SET's, with the chip field
// taken from the command's chip number.
loc_id_t injectedLoc(const ScriptState& s, std::uint32_t chip) {
  // Works on a copy, so SET's own location keeps its chip.
  loc_id_t loc = s.testloc;
  loc.setChip(chip & 0xF);
  return loc;
}

// Writes a big-endian word at `offset` into the packed record.
void putBe32(CSP_ATTN& a, std::size_t offset, std::uint32_t v) {
  // Goes through a byte pointer because a word in a packed record need not be aligned.
  orv::putBe32(reinterpret_cast<std::uint8_t*>(&a) + offset, v);
}

}  // namespace

std::uint32_t smaDeviceNumber(std::uint32_t sma) {
  // Only the position within sixteen counts, and the upper eight have no device: 20 gives index 4
  // and device 8, while 12 gives 0xFF.
  unsigned int c = sma % 16;
  return c < 8 ? kDeviceNumber[c] : 0xFF;
}

std::uint32_t smaAdapterId(std::uint32_t sma) {
  std::uint32_t dev = smaDeviceNumber(sma);
  // Puts the device in the low four bits: device 8 becomes 0x78. 0xFF is passed through as the
  // mark for no device.
  return dev == 0xFF ? 0xFF : 0x70 | dev;
}

int SwAttnCmd::getargs(std::vector<int> args) {
  if (args.size() < 4) return 1;
  chip = static_cast<std::uint16_t>(args[0] & 0xFFFF);
  fecr = static_cast<std::uint32_t>(args[1]);
  reg = static_cast<std::uint16_t>(args[2] & 0xFFFF);
  value = static_cast<std::uint32_t>(args[3]);
  return 0;
}

int SwAttnCmd::execute(std::vector<int> args) {
  if (getargs(args) != 0) return 0;
  auto* m = new SwChipAttn_MSG;
  m->hw.msgtype = AD_SWITCHCHIPATTENTION;
  // The location keeps the low 4 bits of the chip and b[1] below the low 8: chip 0x12 is 2 here
  // and 0x12 there.
  m->hw.loc = injectedLoc(state(), chip);
  m->hw.length = 45;
  DCA_ASYNC& a = m->attn;
  a.type = 0x41;
  a.cage = static_cast<std::uint8_t>(state().testloc.uid());
  a.framemsb = 0;
  a.framelsb = 0;
  a.seqno = 0;
  auto* tod = reinterpret_cast<std::uint8_t*>(&a.tod);
  for (std::uint8_t i = 0; i < 8; ++i) tod[i] = i;
  a.b[0] = 0;
  a.b[1] = static_cast<std::uint8_t>(chip & 0xFF);
  orv::putBe32(&a.b[2], fecr);
  // Register n goes to b[2 + 4 * (n - 3)]: 4 to b[6], 10 to b[30]. Register 3 shares b[2] with
  // fecr, so its value, written second, replaces it. For a number outside 3 to 10 the value
  // appears only in the output line.
  if (reg >= 3 && reg <= 10) orv::putBe32(&a.b[2 + 4 * (reg - 3)], value);
  // The message belongs to the queue from here on, so the line below uses the command's fields and
  // not `m`.
  if (post(RECOV_MSGQ, std::unique_ptr<MSG>(m)) != 0) return -1;
  out() << std::hex << "SwAttn chip" << chip << "fecr" << fecr << " reg # " << reg << ":" << value << std::dec
        << '\n';
  return 0;
}

int AlertCmd::getargs(std::vector<int> args) {
  if (args.size() < 3) return 1;
  sma = static_cast<std::uint32_t>(args[0]);
  cspi = static_cast<std::uint8_t>(args[1] & 0xFF);
  third = static_cast<std::uint32_t>(args[2]);
  // Keeps 16 bits where the number is later shifted into the upper half of a word; form must
  // therefore be valid before the fields are set.
  if (!form().prdInChip) third &= 0xFFFF;
  return 0;
}

int AlertCmd::execute(std::vector<int> args) {
  if (getargs(args) != 0) return 0;
  const Form f = form();
  // The object comes from the derived command, so its class has to fit the message type in form.
  CSP_ASYNC_MSG* m = make();
  m->hw.msgtype = f.msgtype;
  m->hw.loc = injectedLoc(state(), sma);
  m->hw.length = f.length;
  CSP_ATTN& a = m->attn;
  a.seqnum = 0;
  a.alert = f.alert;
  a.datasize = f.datasize;
  a.cspinfo = cspi;
  putBe32(a, offsetof(CSP_ATTN, smaid), smaAdapterId(sma));
  if (f.prdInChip) {
    putBe32(a, offsetof(CSP_ATTN, prdchip), third);
    putBe32(a, offsetof(CSP_ATTN, prdsig), 0);
  } else {
    putBe32(a, offsetof(CSP_ATTN, prdchip), smaDeviceNumber(sma));
    // 0x12345 was cut to 0x2345 and is stored as 0x23450000. Alert 16 stores 0, and the number
    // shows only in the output line.
    putBe32(a, offsetof(CSP_ATTN, prdsig), f.alert == 16 ? 0 : third << 16);
  }
  putBe32(a, offsetof(CSP_ATTN, fileid), f.fileid);
  if (post(RECOV_MSGQ, std::unique_ptr<MSG>(m)) != 0) return -1;
  // cspinfo is written as a character: 65 shows as A.
  out() << std::hex << f.text << sma << " cspinfo " << static_cast<char>(cspi) << " PRD-ORV " << third << std::dec
        << '\n';
  return 0;
}

// In each of these forms the first and third numbers differ by 21 (40 and 19, 30 and 9, 28 and 7);
// keep them in step when changing one.
AlertCmd::Form SmaORVCmd::form() const { return {AC_SMAORVERROR, "SMA Error for ORV - Sma", 40, 2, 19, false, 0xFF}; }
CSP_ASYNC_MSG* SmaORVCmd::make() const { return new SmaOrvError_MSG; }

AlertCmd::Form SmaCSPCmd::form() const {
  return {AC_SMACSPERROR, "SMA Error Handled by CSP - Sma", 30, 3, 9, false, 0};
}
CSP_ASYNC_MSG* SmaCSPCmd::make() const { return new SmaCspError_MSG; }

AlertCmd::Form NonSmaCmd::form() const { return {AC_CECRECOVERED, "Non-SMA Recovered - Sma", 28, 16, 7, false, 0}; }
CSP_ASYNC_MSG* NonSmaCmd::make() const { return new CecRecovered_MSG; }

AlertCmd::Form SmaStopCmd::form() const { return {AC_CECCHECKSTOP, "Non-SMA Checkstop - Sma", 28, 17, 7, true, 0}; }
CSP_ASYNC_MSG* SmaStopCmd::make() const { return new CecCheckstop_MSG; }

AlertCmd::Form ChkStopCmd::form() const {
  return {AC_SMACHECKSTOP, "Non-SMA Checkstop w/ sma NOT implicated - Sma", 28, 18, 7, true, 0};
}
CSP_ASYNC_MSG* ChkStopCmd::make() const { return new SmaCheckstop_MSG; }

// Shares message type and class with SmaStopCmd; only the alert number, 19 against 17, and the
// text tell them apart.
AlertCmd::Form MpFatalCmd::form() const {
  return {AC_CECCHECKSTOP, "Non-SMA Recoverable w/ Mp-Fatal - Sma", 28, 19, 7, true, 0};
}
CSP_ASYNC_MSG* MpFatalCmd::make() const { return new CecCheckstop_MSG; }
