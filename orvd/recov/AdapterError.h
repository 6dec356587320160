// An adapter error: the error record of one adapter alert (types 145-149)
// or of one error file read from a CEC's service processor, and the reply
// wait and error-file operations through which recovery reads the
// service processor.
//
// The decoding classifies the alert by the adapter error table (one row per
// error bit of every error macro, AdapterErrorTable.cpp), refines its
// attention class from the service processor's information byte, reads the
// alert's error file when it names one, and rejects the rows that are only
// switched off (policy IGNORE, and masked bits). Every request goes out on
// the recovery unit's packet library and its reply is awaited on
// RECOV_MSGQ, taking only replies and the exit message, so alerts that
// arrive meanwhile stay queued. A backup sends no SCOM or error-file request
// and waits for none: such a step counts as done without a reply.
//
// Filed, the error is analysed: the link ends it takes down are marked in
// the device database, the init task hears of time-of-day adapters that
// fail and the route task of links that go down, the error is logged as a
// serviceable entry, and its bit is reset or its reporting switched off.
//
// Owner: the recovery driver, one per alert or file on its stack; the
// message is borrowed. Thread: the recovery thread only; no lock of its
// own (the time-of-day list and the device database take theirs inside).
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "MP_Regs_Cmd_t.h"

#include "Error.h"
#include "ErrorList.h"

class CSP_ASYNC_MSG;
class MSG;
struct AdaptErr;

// One register captured in an adapter error file.
struct captureRegs {
  std::uint16_t regID = 0;
  std::uint16_t length = 0;  // 2, 4 or 8: bytes of the value
  std::uint64_t value = 0;
};

// Error files: the ids from kFirstErrorFile on name a CSP file; a file's
// first kErrorFileHead bytes hold the attention's fields, its registers
// follow; at most kMaxErrorFileBytes of one file are read.
inline constexpr std::uint32_t kFirstErrorFile = 0xE0000000u;
inline constexpr std::size_t kErrorFileHead = 43;
inline constexpr std::uint32_t kMaxErrorFileBytes = 64 * 1024;

inline constexpr std::size_t MAX_CAPTURE_REGS = 86;
inline constexpr std::size_t MAX_NUM_OF_ERRORS = 676;

class AdapterError : public Error {
 public:
  enum extRefcode : std::uint32_t { NA_RC = 0, ADPCARD, ADPCHP, ADPRLNK, CEC_CAGE };
  enum endPointRefcode : std::uint32_t { NA_RCEP = 0, ALL_CEC_LINKS, ALL_CHIP_LINKS, LINK };
  enum riserRefcode : std::uint32_t { NA_RCR = 0, ALL_CEC_RISERCARDS, RISERCARD };

  // The adapter error table: every error bit of every error macro, in
  // macro order, then the rows of attentions detected elsewhere in the CEC.
  static const AdaptErr errTable[MAX_NUM_OF_ERRORS];
  // The macro's name ("N/A" for 0xFF, "" for a value without a group).
  static const char* macroName(std::uint8_t macro);
  static const char* attnName(std::uint32_t a);
  static const char* alertName(std::uint32_t a);

  explicit AdapterError(RecovUnit& unit);

  // Fills the error from an adapter alert; `event` receives the alert's
  // event byte. The table row (0-675); -1 when the message is missing or
  // no adapter alert, its location is not valid, the signature is not in
  // the table or the row is only switched off; -30 or -99 from the error
  // file step.
  int createAdaptError(MSG* m, std::uint8_t& event, bool readFile, timeval received, bool chkCSPmode);
  // The table row of the alert in `msg` and the error file step: the row,
  // -1 not in the table, -30, -99.
  int errorTableLookup(bool readSMAfile);
  // The error macro's register for the attention class, the bit as a mask.
  void getRegister(sma_register_t& reg);
  // Clears the error's bit in its register (writes every other bit): 0,
  // -30, -99. Nothing is written for a row that names no macro.
  int resetError(sma_register_t& reg);
  // Reads the register, then writes the bit 0x7C0 above it, which stops
  // its reporting; sets `errorDisabled`. 0, -30, -99.
  int disableErrorReporting(sma_register_t& reg);

  // The analysis of a filed error (AdapterErrorAnalysis.cpp): marks the
  // link ends it takes down in the device database, runs the time-of-day,
  // route and oscillator follow-ups, logs the error and resets or disables
  // its bit. 0; -30 or -99 from a register action; a negative device
  // database result.
  int analyzeError() override;
  // Marks `loc` (and, for a LINK_DOWN, MP_FATAL or CHECKSTOP error, its
  // neighbour) disabled: the device database's result of the last write
  // or neighbour lookup, 0 when nothing was written.
  int updateDeviceDB(lnk_id_t loc);
  // The adapter's microprocessor answers (register 0x6050 bit 60); `rc`
  // receives the access's result (0, -30, -99).
  bool isMPAvail(int& rc);
  // Tells the init task that the time-of-day list may have changed
  // (QV_MSSLISTCHANGE on INIT_MSGQ, every console): 0, -30, -99.
  int processMSSlistChange(lnk_id_t loc);
  // Tells the route task that the link went down or that a route table
  // entry failed its parity check (master only): 0, -30, -99.
  int processRoutingError();
  // Chooses the event id of a missing-oscillator error from register
  // 0x21030 bit 39: 0, -30, -99 (event id unchanged).
  int processOscillatorError();

  // The serviceable entries of the error (AdapterErrorLogging.cpp): its
  // logging window and count, the main entry and the effect entry. Always 0.
  int logError() override;
  // The FRUs at the far ends of the error's links and the service class;
  // refreshes the endpoint and riser lists.
  std::string getPrimaryDataBlock();
  // The attention described in 11 lines.
  std::string getSecondaryDataBlock() const;
  const std::string& getRefcodeEndpts() const { return refcodeEndpts; }
  const std::string& getRefcodeRisers() const { return refcodeRisers; }

  void printEvent() override;
  void printTitle() const override;
  void print() const override;
  void printSMAattn_MSG(const CSP_ASYNC_MSG* m);

  std::uint8_t getLEM() const { return errMacro; }
  void setLEM(std::uint8_t v) { errMacro = v; }
  std::uint32_t getBit() const { return errBit; }
  void setBit(std::uint32_t v) { errBit = v; }
  std::uint32_t getPRDsig() const { return PRDsig; }
  void setPRDsig(std::uint32_t v) { PRDsig = v; }
  attnType getCauseAttn() const { return cause; }
  void setCauseAttn(attnType v) { cause = v; }
  attnType getEffectAttn() const { return effect; }
  void setEffectAttn(attnType v) { effect = v; }
  bool getPrevReported() const { return causePrevReported; }
  void setPrevReported(bool v) { causePrevReported = v; }
  std::uint16_t getAlertType() const { return alert; }
  void setAlertType(std::uint16_t v) { alert = v; }
  fruType getFRU() const { return fru; }
  void setFRU(fruType v) { fru = v; }
  mruType getMRU() const { return mru; }
  void setMRU(mruType v) { mru = v; }
  extRefcode getExtRefCode() const { return refCode; }
  void setExtRefCode(extRefcode v) { refCode = v; }
  endPointRefcode getEndPointRefCode() const { return endPointRefCode; }
  void setEndPointRefCode(endPointRefcode v) { endPointRefCode = v; }
  riserRefcode getRiserRefCode() const { return riserRefCode; }
  void setRiserRefCode(riserRefcode v) { riserRefCode = v; }
  CSP_ASYNC_MSG* getMsg() const { return msg; }
  void setMsg(CSP_ASYNC_MSG* m) { msg = m; }
  attnType getAttnType() const { return attention; }
  void setAttnType(attnType v) { attention = v; }
  const captureRegs* getRegData() const { return regData; }
  std::size_t getRegCount() const { return regCount; }

  // Waits up to 30 s (scaled) on RECOV_MSGQ for a reply of `type`: 0 with
  // the reply in `m` (rc 0; the caller deletes it); 0 with `rc` non-zero
  // after a failing reply (counted in `badCount`, deleted, 1 s pause); the
  // wait's code (-1) after a silent wait; -30 at the third failing reply of
  // the caller's count or the 30th reply of another type; -99 the exit
  // message (consumed). Replies for another console are dropped.
  int accessSCOMregister(MSG*& m, std::uint8_t type, int& rc, std::uint16_t& badCount);
  // Opens error file `fileID` for reading: 0 with the open reply (the
  // caller deletes it), -30, -99. The master sends; every console waits.
  int openTable(std::uint32_t fileID, lnk_id_t loc, MSG*& openPtr);
  // Reads the file whole, in pieces whose answers fit the reply limit, into
  // `cspAsyncPtr`, an adapter alert rebuilt from it: 0 (also for an empty
  // read), -30, -99.
  int getSMAfile(std::uint32_t fileID, std::uint32_t fileSize, lnk_id_t loc, CSP_ASYNC_MSG*& cspAsyncPtr);
  // Rebuilds `a` from the bytes of error file `fileID` (at least 43; what
  // the file does not hold reads as zero) and reads its registers.
  void fillFromFile(CSP_ASYNC_MSG& a, std::uint32_t fileID, lnk_id_t loc, const std::uint8_t* file,
                    std::size_t size);
  // Closes (and so discards) the file: 0, -30, -99. An id below 0xE0000000
  // names no file: nothing is sent.
  int closeTable(std::uint32_t fileID, lnk_id_t loc);

  // One request under the re-send rules: `send` queues it (called on the
  // master only when `masterOnly`), then the wait for `type`; a silent wait
  // or a failing reply sends again. 0 with the reply (the caller deletes
  // it), -30 or -99. `badCount` runs on across the re-sends. A console that
  // would send nothing (a backup with a master-only request) returns 0 at
  // once with no reply.
  int sendAndWait(const std::function<void()>& send, bool masterOnly, std::uint8_t type, MSG*& reply,
                  std::uint16_t& badCount);

  bool isChkCSPmode() const { return chkCSPmode; }

  // One SCOM request for the adapter of the error's location under the
  // caller protocol, every result record in request order: 0 (a backup
  // sends nothing and `out` stays empty), -30, -99.
  int scomAll(const std::vector<MP_Regs_Cmd_t>& list, std::vector<MP_Regs_Cmd_t>& out);
  // One command of the error's chip: access 0 read, 1 write, 2 write under
  // the mask.
  MP_Regs_Cmd_t readCommand(std::uint32_t addr) const;
  MP_Regs_Cmd_t command(std::uint8_t access, std::uint32_t addr, std::uint64_t value, std::uint64_t mask) const;

  // The captured registers of an error file's data area (`data`, `size`
  // bytes, from byte 43 on) into `regData`; the number read.
  std::size_t readCapturedRegisters(const std::uint8_t* data, std::size_t size);

 private:
  // The error file step of the lookup: list, open, read, close.
  int readErrorFile(int row);
  // One SCOM request under the caller protocol; the reply's first record
  // into `out` when given. 0 (also on a backup, which sends nothing), -30,
  // -99.
  int scom(const std::vector<MP_Regs_Cmd_t>& list, MP_Regs_Cmd_t* out);
  // One entry of the hardware error log; an int thrown by the log is
  // reported and swallowed.
  void writeEntry(std::uint16_t event, std::uint32_t flags, const std::string& primary,
                  const std::string& secondary);
  // "nwk .. port .." of a link end, for the traces.
  void logLinkEnd(const char* fmt, lnk_id_t at);
  void logCapturedRegisters() const;

  std::uint8_t errMacro = 0xFF;
  std::uint32_t errBit = 0;
  std::uint32_t PRDsig = 0;
  attnType cause = RECOVERABLE;
  attnType effect = RECOVERABLE;
  std::uint16_t alert = 0;
  fruType fru = UNKNOWN_FRU;
  mruType mru = UNKNOWN_MRU;
  extRefcode refCode = NA_RC;
  endPointRefcode endPointRefCode = NA_RCEP;
  riserRefcode riserRefCode = NA_RCR;
  CSP_ASYNC_MSG* msg = nullptr;
  captureRegs regData[MAX_CAPTURE_REGS] = {};
  std::size_t regCount = 0;
  bool causePrevReported = false;
  MSG* rtgMsg = nullptr;
  attnType attention = MASK;
  bool chkCSPmode = false;
};

// One row of the adapter error table.
struct AdaptErr {
  std::uint8_t errMacro;
  std::uint32_t bit;
  const char* name;
  std::uint32_t PRDsig;
  std::uint32_t logType;
  std::uint32_t eventID;
  std::uint32_t logThresh, logIntvl;
  std::uint32_t hotThresh, hotIntvl;
  attnType attn;
  policy pol;
  fruType f;
  mruType m;
  AdapterError::extRefcode refCode;
  AdapterError::endPointRefcode endPntRefCode;
  AdapterError::riserRefcode riserRefCode;
};
