// The record of one detected hardware error at one link end, the base of
// the switch and adapter errors, with the enumerations the error analysis
// shares, the FRU location rule of its extended reference code and the
// debugging listing.
//
// Owner: whoever builds it (the recovery driver builds one per attention on
// its stack); the error lists keep copies of the base part, on which
// virtual calls reach the base versions. Every record points at the
// recovery unit it logs through. Thread: the recovery thread only; no lock.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "FRU_loc_id_t.h"
#include "LocId.h"

class RecovUnit;

enum policy : std::uint32_t { IGNORE = 0, LOG_ONCE, NOISE, LINK_DOWN, HARDWARE, SOFTWARE, uCODE, LOGIC_ERROR };
enum errorType : std::uint32_t { SWITCH_ERROR = 0, ADAPTER_ERROR = 1 };
enum attnType : std::uint32_t { RECOVERABLE = 0, MP_FATAL, CHECKSTOP, ATTN, RECOVERABLE_SA, MASK };
enum alertType : std::uint32_t {
  SMA_ORV_ERROR = 2,
  SMA_CSP_ERROR = 3,
  CEC_RECOVERED = 16,
  SMA_CHECKSTOP = 17,
  CEC_CHECKSTOP = 18
};
enum fruType : std::uint32_t {
  NA_FRU = 0, ADAPTER, ADAPTER_CSP, ADAPTER_HIGH_CPU_LOW, ADAPTER_SERVER, CPU_ADAPTER, CPU_ADAPTER_SW,
  CSP_SSW_CPU_ADAPTER, ORV_FRU, LINK_FRU, LINK_ADAPTER, LINK_ADAPTER_ORV_CSP, LINK_HIGH_ADAPTER_LOW, uCODE_FRU,
  uCODE_ADAPTER_FRU, uCODE_SSW_FRU, NETWORK_FRU, NETWORK_ADAPTER, NETWORK_ORV_FRU, OTHER_ADAPTER,
  SERVER_ADAPTER, SSW_FRU, SSW_CSP_CPU_FRU, SSW_CPU_ADAPTER, SSW_uCODE_CSP_FRU, SW, SW_uCODE, UNKNOWN_FRU
};
enum mruType : std::uint32_t {
  NA_MRU = 0, OSPRIN, OSPRIN_CSP, OSPRIN_HIGH_CPU_LOW, OSPRIN_SERVER, CPU_HIGH_OSPRIN_LOW,
  CPU_HIGH_OSPRIN_LOW_SSW_LOW, CSP_SSW_CPU_OSPRIN, ORV_MRU, ORV_CSP, LINK_OSPRIN, LINK_OSPRIN_ORV_CSP,
  LINK_HIGH_OSPRIN_LOW, LINK_MRU, uCODE_ADAPTER_MRU, uCODE_OSPRIN, uCODE_MRU, uCODE_SSW_MRU, NETWORK_OSPRIN,
  NETWORK_ORV_MRU, NETWORK_MRU, SRAM_OSPRIN, SSW_OSPRIN, SSW_CSP_OSPRIN, SSW_CSP_CPU, SSW_CPU, SSW_CPU_OSPRIN,
  SSW_MRU, SSW_uCODE_CSP_MRU, SUE_CS, UNKNOWN_MRU
};

namespace ELA {
enum deviceType : std::uint32_t { ADAPTER = 2, SWITCH = 3, RISER = 4 };
enum cageType : std::uint32_t { SWITCH_CG = 0, CEC = 1, BPA = 2 };
}  // namespace ELA

class Error {
 public:
  explicit Error(RecovUnit& unit);
  Error(RecovUnit& unit, std::string name, std::uint32_t logThresh, std::uint32_t logIntvl,
        std::uint32_t hotThresh, std::uint32_t hotIntvl, policy pol);
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  virtual ~Error() = default;

  // Results of the derived versions: 0 success, -99 the daemon is shutting
  // down, any other value a failure. The base versions do nothing.
  virtual int errorTableLookup() { return 0; }
  virtual int analyzeError() { return 0; }
  virtual void clearErrorBit() {}
  virtual int logError() { return 0; }
  virtual int resetAdapter() { return 0; }
  virtual void printEvent() {}
  // The debugging listing, to the recovery log stream (no trace record).
  virtual void printTitle() const;
  virtual void print() const;

  const std::string& getName() const { return name; }
  void setName(const std::string& n) { name = n; }
  std::uint32_t getIndex() const { return index; }
  void setIndex(std::uint32_t v) { index = v; }
  std::uint32_t getCount() const { return errorCount; }
  void setCount(std::uint32_t v) { errorCount = v; }
  void incrementCount() { ++errorCount; }
  std::uint32_t getLogCount() const { return logCount; }
  void setLogCount(std::uint32_t v) { logCount = v; }
  void incrementLogCount() { ++logCount; }
  std::uint32_t getHotCount() const { return hotCount; }
  void setHotCount(std::uint32_t v) { hotCount = v; }
  void incrementHotCount() { ++hotCount; }
  std::uint32_t getLogType() const { return logType; }
  void setLogType(std::uint32_t v) { logType = v; }
  std::uint32_t getLogThreshold() const { return logThresh; }
  void setLogThreshold(std::uint32_t v) { logThresh = v; }
  std::uint32_t getLogInterval() const { return logIntvl; }
  void setLogInterval(std::uint32_t v) { logIntvl = v; }
  std::uint32_t getTimeLogIntervalExpires() const { return logTimeIntervalExpires; }
  void setTimeLogIntervalExpires(std::uint32_t v) { logTimeIntervalExpires = v; }
  bool isLogThreshReached() const { return logThreshReached; }
  void setLogThreshReached(bool v) { logThreshReached = v; }
  std::uint32_t getHotThreshold() const { return hotThresh; }
  void setHotThreshold(std::uint32_t v) { hotThresh = v; }
  std::uint32_t getHotInterval() const { return hotIntvl; }
  void setHotInterval(std::uint32_t v) { hotIntvl = v; }
  std::uint32_t getTimeHotIntervalExpires() const { return hotTimeIntervalExpires; }
  void setTimeHotIntervalExpires(std::uint32_t v) { hotTimeIntervalExpires = v; }
  bool isErrorHot() const { return errorHot; }
  void setErrorHot(bool v) { errorHot = v; }
  policy getPolicy() const { return pol; }
  void setPolicy(policy p) { pol = p; }
  timeval getTime() const { return now; }
  std::uint32_t getlTime() const { return static_cast<std::uint32_t>(now.tv_sec); }
  void setTime(timeval t) { now = t; }
  lnk_id_t getLocation() const { return errLoc; }
  void setLocation(lnk_id_t l) { errLoc = l; }
  bool isLinkFlooded() const { return serialLinkFlooded; }
  void setLinkFlooded(bool v) { serialLinkFlooded = v; }
  errorType getErrorType() const { return err; }
  void setErrorType(errorType t) { err = t; }
  bool isErrorDisabled() const { return errorDisabled; }
  void setErrorDisabled(bool v) { errorDisabled = v; }
  std::uint64_t getTOD() const { return tod; }
  void setTOD(std::uint64_t v) { tod = v; }
  std::uint32_t getEventID() const { return eventID; }
  void setEventID(std::uint32_t v) { eventID = v; }
  std::uint16_t getSequenceNum() const { return seqNum; }
  void setSequenceNum(std::uint16_t v) { seqNum = v; }
  bool isMultipleErrors() const { return multipleError; }
  void setMultipleErrors(bool v) { multipleError = v; }
  std::uint32_t getStateNum() const { return stateNum; }
  void setStateNum(std::uint32_t v) { stateNum = v; }
  status_t getPrevStatus() const { return prevStatus; }
  void setPrevStatus(status_t s) { prevStatus = s; }
  status_t getNewStatus() const { return currentStatus; }
  void setNewStatus(status_t s) { currentStatus = s; }
  status_t getPrevNeighborStatus() const { return prevNeighborStatus; }
  void setPrevNeighborStatus(status_t s) { prevNeighborStatus = s; }
  status_t getNewNeighborStatus() const { return currentNeighborStatus; }
  void setNewNeighborStatus(status_t s) { currentNeighborStatus = s; }

  // The policy's name; "" for a policy outside 0-7.
  std::string getPolicyString() const;
  // Bits 0-39 of the stored FRU location, or of `loc`.
  std::uint64_t getLongExtRefCode() const { return fruLocID.extRefCode(); }
  static std::uint64_t getLongExtRefCode(FRU_loc_id_t loc) { return loc.extRefCode(); }
  FRU_loc_id_t getExtRefCodeLoc() const { return fruLocID; }
  // The FRU location of a link end for a kind of FRU (logged, not stored);
  // an ADAPTER's port asks the device database for the link's neighbour.
  FRU_loc_id_t getExtRefCodeLoc(lnk_id_t at, ELA::deviceType kind) const;
  // The same, stored as this error's FRU location.
  void setExtRefCodeLoc(lnk_id_t at, ELA::deviceType kind);
  // The riser of a switch chip's link port; 0 for a chip above 7.
  std::uint32_t getRiser(std::uint64_t chip, std::uint64_t port) const;

  RecovUnit& unit() const { return *unit_; }

 protected:
  // Stamps the error with the time now and, when its logging window has
  // ended, opens the next one (logged; the count starts again unless this
  // is the error's first occurrence). True when a window was opened: the
  // caller then logs the occurrence inside the new window.
  bool openLogWindow();

  // The event summary's fields that every kind of error writes, from its
  // head ("EVTSUM_v1" and the kind) to the neighbour's statuses; the kind's
  // own fields follow.
  void printEventHead(const char* kind);

  FRU_loc_id_t fruLocation(lnk_id_t at, ELA::deviceType kind) const;
  void logFru(const char* prefix, FRU_loc_id_t f) const;

  RecovUnit* unit_;
  std::string name;
  std::uint32_t index = 0;
  std::uint32_t errorCount = 1;
  std::uint32_t logType = 0;
  std::uint32_t logThresh = 0;
  std::uint32_t logIntvl = 0;
  std::uint32_t logCount = 0;
  std::uint32_t logTimeIntervalExpires = 0;
  bool logThreshReached = false;
  std::uint32_t hotThresh = 0;
  std::uint32_t hotIntvl = 0;
  std::uint32_t hotCount = 0;
  std::uint32_t hotTimeIntervalExpires = 0;
  policy pol = IGNORE;
  timeval now{};
  timeval eventTime{};
  timeval logTime{};
  lnk_id_t errLoc{};
  std::uint8_t chipMask = 0;
  std::uint8_t portMask = 0;
  bool errorHot = false;
  bool serialLinkFlooded = false;
  errorType err = SWITCH_ERROR;
  std::uint32_t eventID = 0;
  FRU_loc_id_t fruLocID;
  std::uint64_t tod = 0;
  std::uint16_t seqNum = 0;
  bool multipleError = false;
  std::string refcodeEndpts;
  std::string refcodeRisers;
  bool errorDisabled = false;
  status_t prevStatus = UNKNOWN;
  status_t currentStatus = UNKNOWN;
  status_t prevNeighborStatus = UNKNOWN;
  status_t currentNeighborStatus = UNKNOWN;
  std::uint32_t stateNum = 0;
};
