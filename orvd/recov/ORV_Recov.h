// The recovery driver: the loop over RECOV_MSGQ. It waits for the device
// database, taking at most one async a second meanwhile (the waiting
// table: the exit, a CSP error check saved for later, a switch attention
// acknowledged when not cleared, anything else discarded); then it takes one
// message at a time (a saved CSP error check first, else the next message,
// waiting at most 15 s), dispatches it (the running table) to the switch
// attention intake, the
// adapter alert intake, the CSP error check, the switch link re-enable or
// the exit, and after every message or time-out purges stale errors and
// re-enables the links whose disable time has run out. When this console
// becomes master it checks the switch-to-switch links its database holds
// good against their receiver states and masks those that read down, as
// the link-down analysis would have, and reads the error files of the
// CECs whose check it left to the master as a backup
// (ORV_RecovTakeover.cpp). A backup reads no error file: it analyses the
// copies of the master's reads that reach its loop, for the statuses.
//
// Every switch attention and adapter alert taken once the database is ready
// is acknowledged once on the master, whether dropped or analysed, except
// one whose message carries a failing return code and one whose analysis
// met the daemon's exit.
//
// Owner: the recovery task's thread body builds one on its stack and runs
// main(); tests build their own. It is lent the recovery unit (log, trace,
// packet library) and the services (decoding, filing, shared tables).
// Thread: the recovery thread only; nothing here is locked.
//
// Message ownership: the loop owns each message it takes and deletes it
// after its handler; handlers neither keep nor delete what they are given.
// Saved CSP checks, messages held during the takeover check and the
// copies of error files being assembled are owned here until handled
// (dropped with the object).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "AsyncTracker.h"
#include "DeviceDB.h"
#include "DispatchTable.h"
#include "LocId.h"
#include "WorkArea.h"

class AdapterError;
class Error;
class MSG;
class RecovServices;
class RecovUnit;
class SwJtagRead_MSG;

class ORV_Recov {
 public:
  ORV_Recov(RecovUnit& unit, RecovServices& services);
  ~ORV_Recov();
  ORV_Recov(const ORV_Recov&) = delete;
  ORV_Recov& operator=(const ORV_Recov&) = delete;

  // The driver; 0 when the task ends.
  int main();
  // Reads and files the CSP error files of the current location's CEC (a
  // backup reads none: it notes the CEC for its takeover and returns 0):
  // -99 the exit met in a wait, -30 the CSP could not be read, another
  // negative value a failed open or read, else the last step's result.
  int getSMAerrorsFromFile();
  // Puts one fabricated adapter alert on RECOV_MSGQ (a test aid; waits
  // about five seconds first).
  void injectMsgs();

  lnk_id_t getLocation() const { return loc; }
  void setLocation(lnk_id_t l) { loc = l; }

  // One turn of the running phase with a message in hand; false once the
  // task must end. The message is deleted.
  bool turn(MSG* m);
  // The work after every turn: the stale purge, the re-enable pass; false
  // once the task must end (a restore met the daemon's exit).
  bool periodic();

  WorkArea wa;
  timeval now{};
  lnk_id_t loc{};
  std::vector<MSG*> cspErrMsg;  // saved QV_CHKCSPERR, oldest first
  const std::vector<std::uint32_t> CSPasyncs;
  const std::vector<std::uint32_t> DCAasyncs;

 private:
  // What the waiting loop does with a message after its handler.
  enum class Waiting { Delete, Kept, End };
  // Both phases' tables, built together in MakeHandlers.
  struct Handlers {
    DispatchTable<ORV_Recov> running;
    DispatchTable<ORV_Recov, MSG*, Waiting> waiting;  // a type without an entry: discarded
  };
  static Handlers MakeHandlers();

  // Until the database is ready: false when the task must end.
  bool waitForDatabase();
  // The switch-to-switch ports of one board recorded good: bit p of
  // ports[c] for chip c, port p.
  struct GoodPorts {
    loc_id_t board;
    std::uint8_t chips = 0;
    std::uint8_t ports[8] = {};
  };
  // An error file of another console's read, assembled from the copies of
  // its answers: its size from the open, its bytes from the reads.
  struct FileCopy {
    loc_id_t cec;
    std::uint32_t size = 0;
    std::uint32_t got = 0;  // bytes from offset 0 on
    std::vector<std::uint8_t> bytes;
  };
  using FileKey = std::tuple<unsigned, unsigned, std::uint32_t>;  // frame, cage, file id

  // Handlers of the running phase.
  void ignore(MSG* m);             // DCA_ASYNCACK, CSP_CLEARNOTE replies
  void changeToSnm(MSG* m);        // QV_CHANGETOSNM: the link check, then the files left unread
  // The takeover check: the boards' reads go out together and are awaited
  // about one request lifetime; messages that come meanwhile are held for
  // the loop, a board that did not answer is checked at its next
  // attention. The number of links found down, or -99 when a wait met
  // the daemon's exit.
  int checkLinksAtTakeover();
  // Masks the ports of `g` that `reply` shows down: the number found, -99.
  int checkBoard(const GoodPorts& g, const SwJtagRead_MSG& reply);
  // A board that did not answer the takeover check is read now (its DCA
  // spoke): -99 when the wait met the daemon's exit, else 0.
  int checkUnansweredBoard(loc_id_t board);
  // CSP_OPENREADTABLE, CSP_READTBL, CSP_CLOSETBL copies of the master's
  // error-file reads: a backup files each whole file as the check does.
  void fileCopy(MSG* m);
  void switchAttention(MSG* m);    // AD_SWITCHCHIPATTENTION
  void adapterAlert(MSG* m);       // 145-149
  void cspCheck(MSG* m);           // QV_CHKCSPERR
  void switchLinkUp(MSG* m);       // QV_SWITCHLINKUP
  void orvExit(MSG* m);            // QV_ORVEXIT
  // Handlers of the waiting phase.
  Waiting exitWhileWaiting(MSG* m);           // QV_ORVEXIT
  Waiting saveCspCheck(MSG* m);               // QV_CHKCSPERR: kept in cspErrMsg
  Waiting switchAttentionNotReady(MSG* m);    // AD_SWITCHCHIPATTENTION: acknowledged when not cleared

  // A LINK_DOWN or NOISE error whose neighbour is powered off: logged.
  bool neighbourPoweredOff(const Error& e, const char* fn);
  void ackSwitch(const char* fn, std::uint16_t seq);
  void ackAlert(const char* fn, std::uint16_t seq, std::uint8_t event, bool separator);
  void separator();
  // Seconds until the next stale purge is due (at most the 15 s wait).
  long secondsToPurge() const;

  RecovUnit& unit_;
  RecovServices& services_;
  DeviceDB devDB;
  AsyncTracker adapterTracker;
  AsyncTracker switchTracker;
  const Handlers handlers;
  MSG* msg = nullptr;
  bool exiting = false;
  std::uint64_t tod = 0;       // the error's time of day in the switch attention paths
  std::vector<MSG*> held;      // taken during the takeover check, oldest first
  std::set<std::pair<unsigned, unsigned>> unreadFiles;            // CECs (frame, cage) left to the master
  std::map<std::pair<unsigned, unsigned>, GoodPorts> unanswered;  // boards the takeover check missed
  std::map<FileKey, FileCopy> fileCopies;
  std::set<FileKey> alertFiles;  // files named by alerts: read in the alert's analysis
  long lastPurge = 0;          // monotonic seconds of the last stale purge
};

// A location is valid when its word is not 0 and, for an adapter, some
// field other than the type is not 0.
bool isValidLocation(loc_id_t loc);
