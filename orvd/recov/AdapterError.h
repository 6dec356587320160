// An adapter error: the error record of one adapter alert (types 145-149)
// or of one error file read from a CEC's service processor, and the reply
// wait and error-file operations through which recovery reads the
// service processor.
//
// The decoding here is the first form: location (type SMA, the chip of the
// alert's adapter id, network and plane from the device database),
// sequence number, event byte, time of day and policy HARDWARE; the
// adapter error table replaces it. The reply wait and the open, read and
// close of error files are whole: every request goes out on the recovery
// unit's packet library and its reply is awaited on RECOV_MSGQ, taking only
// replies and the exit message, so alerts that arrive meanwhile stay
// queued.
//
// Owner: the recovery driver, one per alert or file on its stack; the
// message is borrowed. Thread: the recovery thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "Error.h"
#include "ErrorList.h"

class CSP_ASYNC_MSG;
class MSG;

class AdapterError : public Error {
 public:
  explicit AdapterError(RecovUnit& unit);

  // Fills the error from an adapter alert; `event` receives the alert's
  // event byte. 0, or -1 when the message is missing or no adapter alert,
  // or its location is not valid.
  int createAdaptError(MSG* m, std::uint8_t& event, bool readFile, timeval received, bool chkCSPmode);
  // The enable register that reports the error, and reporting switched off
  // in it: nothing yet (the adapter error table brings both).
  void getRegister(sma_register_t& reg);
  void disableErrorReporting(sma_register_t& reg);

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
  // Reads the file into `cspAsyncPtr`, an adapter alert rebuilt from it:
  // 0 (also for an empty read), -30, -99.
  int getSMAfile(std::uint32_t fileID, std::uint32_t fileSize, lnk_id_t loc, CSP_ASYNC_MSG*& cspAsyncPtr);
  // Closes (and so discards) the file: 0, -30, -99. An id below 0xE0000000
  // names no file: nothing is sent.
  int closeTable(std::uint32_t fileID, lnk_id_t loc);

  // One request under the re-send rules: `send` queues it (called on the
  // master only when `masterOnly`), then the wait for `type`; a silent wait
  // or a failing reply sends again. 0 with the reply (the caller deletes
  // it), -30 or -99. `badCount` runs on across the re-sends. A console that
  // sends nothing (a backup) gives up with -30 after three silent waits.
  int sendAndWait(const std::function<void()>& send, bool masterOnly, std::uint8_t type, MSG*& reply,
                  std::uint16_t& badCount);

  bool isChkCSPmode() const { return chkCSPmode_; }

 private:
  bool chkCSPmode_ = false;
};
