// A switch chip error: the error record of one switch chip attention
// (AD_SWITCHCHIPATTENTION), with the 46-row switch error table and the
// values derived from a row (SEC register, bit position, event id).
//
// Rows 0-23 are port errors, one per payload byte 6-29 (SEC registers 4-9,
// bit 7 of a byte = port 0); rows 24-45 chip errors in SEC register 10
// (payload bytes 30-32), chosen by the row's SEC mask.
//
// An attention is decoded by createSwitchError and analysed one error bit
// per pass of the work area's filing: analyzeError counts the error in its
// hot window, applies its policy (link mask and route notice, reporting
// disable at the hot threshold, the chip's error reset after the last bit)
// and clearErrorBit removes the bit so that the next errorTableLookup finds
// the next error. Only the master writes registers; a backup reads the
// master's copies and records the same statuses. The analysis's logging
// step (logError) writes the serviceable entry with its data blocks on
// every console that analyses the attention.
//
// Owner: the recovery driver, one per attention on its stack; the message
// is borrowed (the driver deletes it). Thread: the recovery thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Error.h"

#include <vector>

#include "DCA_MSG.h"

class MSG;
class SwChipAttn_MSG;
class SwJtagRead_MSG;

// One row of the switch error table.
struct SwitchErr {
  const char* name;
  std::uint32_t FECmask;
  std::uint8_t SECmask;
  std::uint32_t logType;
  std::uint32_t logThresh;
  std::uint32_t logIntvl;  // minutes
  std::uint32_t hotThresh;
  std::uint32_t hotIntvl;  // minutes
  policy pol;
};

class SwitchError : public Error {
 public:
  static constexpr unsigned kRows = 46;
  static constexpr unsigned kPortRows = 24;
  static const std::array<SwitchErr, kRows> errTable;

  // The SEC register (4-10) of a row; the bit position of the row's error
  // bit counted from the register's most significant bit (port rows: the
  // port's bit of the row's byte); the event id 0xBB000000 + logType << 16
  // + register << 8 + position.
  static unsigned secRegister(unsigned row);
  static unsigned secBitPosition(unsigned row, unsigned port);
  static std::uint32_t eventIdentifier(unsigned row, unsigned port);

  // An empty error: no name, thresholds and intervals 1, IGNORE, chip mask
  // 1 (chip 0), no message, the current time.
  explicit SwitchError(RecovUnit& unit);

  // Fills the error from the attention and classifies its first error:
  // the row (0-45), -1 when the message is no switch attention, its
  // location or chip (above 7) is not valid, no SEC bit is set, the
  // attention reads all ones (a powered-off switch) or no bit has a row.
  // IGNORE rows are disabled and reset here, their bits cleared and the
  // lookup goes on; the policy stays IGNORE only when nothing else is left.
  // A failing enable-register access on that path returns its code.
  int createSwitchError(MSG* m, timeval received);
  // Classifies the next error bit of the held attention: the highest
  // payload byte with a bit set decides (chip errors before port errors);
  // a port byte's most significant bit gives the port, a chip byte's least
  // significant bit the row. Fills name, row values, FEC and SEC values,
  // port, masks and event id; the row (0-45), or -1 (policy NOISE) when no
  // bit with a row is set. Bits without a row (payload byte 32 bits 1..0,
  // byte 33) are neither scanned nor counted.
  int errorTableLookup() override;
  // JTAG access to the chip of `at` through its board's DCA, on
  // RECOV_MSGQ: the master sends (a backup takes the master's copies, which
  // carry the same correlator: the chip mask and the low byte of the first
  // address, or of the first value written). 0 (the read's reply handed
  // over: the caller deletes it), -1 given up (read: three silent waits,
  // three bad return codes or 30 replies of another type; write: one, ten,
  // ten), -99 the exit message (consumed). A read reply with fewer values
  // than addresses for the chip counts as a bad return code.
  int readRegister(std::vector<std::uint32_t> addrs, SwJtagRead_MSG*& reply, lnk_id_t at);
  // The same read for every chip of `chips` on the board of `at` (the mask
  // is the first correlator byte); the reply must hold the values of the
  // lowest chip of the mask, the caller checks the others.
  int readRegister(std::vector<std::uint32_t> addrs, std::uint8_t chips, SwJtagRead_MSG*& reply, lnk_id_t at);
  int writeRegister(std::vector<tqx_register_t> regs, lnk_id_t at);

  // The logging step of an analysis: counts the call in the error's
  // logging window (the first call after a window ends opens the next and
  // counts in it) and writes a serviceable entry from the log threshold on,
  // and below it at the first call of the error or of a window for the
  // policies that log at once (HARDWARE, LOGIC_ERROR, LINK_DOWN with
  // hardware register data; SOFTWARE, uCODE with software data). 0 when
  // dealt with, -99 the exit message met during the register reads, -2 the
  // event log refused the entry.
  int logError() override;
  // Writes one entry ("Switch Err", the primary block, section 0x11 the
  // extended data, 0x12 the secondary block), unless a LINK_DOWN or NOISE
  // error's neighbour is powered off. 0 written or skipped, -2 refused.
  int logSwitchError(std::string extData);
  // The FRUs around the error's link end: a port error's own riser and its
  // neighbour, a chip error's ports 0-3; refreshes refcodeEndpts and
  // refcodeRisers and may complete the location's network and plane.
  std::string getPrimaryDataBlock();
  // The error described in lines: name, FEC, SEC, time of day, thresholds
  // reached, policy, the link end's device database status.
  std::string getSecondaryDataBlock();
  // Register data read from the chip: three hardware lists (15, 16, 16
  // registers) or the software list (5), with the attention's registers.
  // 0, or the failing read's code with `text` untouched.
  int getExtHardwareData(std::string& text);
  int getExtSoftwareData(std::string& text);
  // "003:" and the row's FEC mask, then the attention's SEC registers 4-10
  // as register entries.
  std::string attentionRun() const;
  // A list item: bits 0-39 of a FRU location, lower-case hex, 8 digits at
  // least. A register entry: "aaa:vvvvvvvv".
  static std::string listItem(FRU_loc_id_t f);
  static std::string registerEntry(std::uint32_t addr, std::uint32_t value);

  // Sets `now` and writes the error's EVTSUM_v1 summary line (no line end
  // after it) in pieces of the logging step.
  void printEvent() override;
  void printTitle() const override;
  void print() const override;
  void printSwChipAttn_MSG(const SwChipAttn_MSG* m);

  // The analysis of one filing: hot window, logging, the policy's register
  // actions and route notice, the chip reset after the attention's last
  // error. 0, or the first failing code (-99: the daemon's exit).
  int analyzeError() override;
  // Removes the handled bit from the held attention (a port error's port
  // bit; a chip error's lowest bit that has a row).
  void clearErrorBit() override;
  // Resets the chip's receiver, sender and chip error registers for every
  // FEC bit collected since the last reset; FECbits is 0 afterwards.
  int resetError();
  // Reads the enable register of the error (reg.addr 0: the row's own,
  // 0x23 + row/4 or 0x29) into reg; -1 when the reply holds no value.
  int getEnableRegister(tqx_register_t& reg, lnk_id_t loc);
  // Clears the error's bit(s) in reg.value and writes it unless unchanged.
  int disableErrorReporting(tqx_register_t& reg, lnk_id_t loc);
  // Writes the list as given; the first sets errorDisabled on success.
  int disableErrorReporting(const std::vector<tqx_register_t>& regs, lnk_id_t loc);
  int enableErrorReporting(const std::vector<tqx_register_t>& regs, lnk_id_t loc);
  // Records `status` for the port and its neighbour (a chip error, or the
  // chip enable register 0x29: all eight ports) and the reporting register
  // in the device database.
  int updateDeviceDB(tqx_register_t reg, lnk_id_t loc, status_t status);
  // A link found down that no analysed attention covered (a console that
  // has just become master checks the links its database holds good): the
  // port of `at` becomes this error, a Link Synchronization Failure Error,
  // its noise and link-down reporting is masked, both ends are marked
  // ERROR_DISABLED and the route task is told, as the analysis does on the
  // master. 0, or the failing register access's code.
  int maskDownLink(lnk_id_t at);
  // Tells the route task that the error's port went down (QV_SWITCHLINKDOWN
  // on ROUTE_MSGQ; the route task owns the notice).
  void processRoutingError();
  // reg.value with the error's reporting bit(s) cleared.
  std::uint32_t disabledValue(std::uint32_t value) const;

  std::uint32_t getFEC() const { return FECreg; }
  void setFEC(std::uint32_t v) { FECreg = v; }
  std::uint32_t getFECbits() const { return FECbits; }
  std::uint32_t getSEC() const { return SECreg; }
  void setSEC(std::uint32_t v) { SECreg = v; }
  std::uint8_t getSECbyte() const { return SECbits; }
  void setSECbyte(std::uint8_t v) { SECbits = v; }
  SwChipAttn_MSG* getMsg() const { return msg; }
  void setMsg(SwChipAttn_MSG* m) { msg = m; }
  std::uint32_t getAttnByte() const { return attnByte; }
  void setAttnByte(std::uint32_t v) { attnByte = v; }
  std::uint8_t getPortCount() const { return portCount; }
  std::uint8_t getChipMask() const { return chipMask; }
  static std::uint8_t getChipMask(lnk_id_t at) { return static_cast<std::uint8_t>(1u << (at.loc_id.chip() & 7)); }
  void setChipMask(lnk_id_t at) { chipMask = getChipMask(at); }
  std::uint8_t getPortMask() const { return portMask; }
  void setPortMask(lnk_id_t at) { portMask = static_cast<std::uint8_t>(0x80u >> (at.port & 7)); }
  // Writes payload byte i (below 114) of the held message.
  void setMsgByte(unsigned i, std::uint8_t v);

 private:
  std::uint32_t FECreg = 0;
  std::uint32_t FECbits = 0;
  std::uint32_t SECreg = 0;
  std::uint8_t SECbits = 0;
  SwChipAttn_MSG* msg = nullptr;
  std::uint32_t attnByte = 6;
  std::uint8_t portCount = 0;

  // The link-down mask of the error's port; `write` false on a backup,
  // which records the statuses without writing.
  int linkMask(bool write = true);
  int ignoreRow();
  // Reads one register list of the extended data into `part` (entries each
  // followed by a blank); no values for the chip: `countLine` logged, part
  // empty.
  int readList(const std::vector<std::uint32_t>& addrs, std::string& part, const char* countLine);
};
