// What the recovery driver asks of the code around it: the decoding and
// filing of errors, the link re-enables, the CEC state of an adapter's CEC
// and whether a switch board is cleared for error handling.
//
// The daemon's form forwards each call to the error records, the work area
// and the CEC and switch state tables of the shared tables it is handed;
// unit tests put a double in its place that returns chosen results. Owner:
// the recovery task's thread body, which makes one and lends it to the
// driver. Thread: the recovery thread only; the tables take their own
// locks inside each call.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "LocId.h"

class AdapterError;
class Error;
class MSG;
class SwitchError;
class WorkArea;
struct SharedTables;

class RecovServices {
 public:
  explicit RecovServices(SharedTables& shared) : tables(shared) {}
  virtual ~RecovServices() = default;
  RecovServices(const RecovServices&) = delete;
  RecovServices& operator=(const RecovServices&) = delete;

  virtual int createSwitchError(SwitchError& e, MSG* m, timeval now);
  virtual int createAdaptError(AdapterError& e, MSG* m, std::uint8_t& event, bool readFile, timeval now,
                               bool chkCSPmode);
  // The error's enable register read and its reporting switched off.
  virtual void switchOffReporting(AdapterError& e);
  virtual int addError(WorkArea& wa, Error& e);
  virtual int reenableLink(WorkArea& wa);
  virtual int enableSwLink(WorkArea& wa, SwitchError& e);
  // The state (0-8) of the location's CEC; 0 for a CEC not in the table.
  virtual unsigned cecState(loc_id_t loc);
  // The location's switch board is cleared for error handling.
  virtual bool handleErrors(loc_id_t loc);

 private:
  SharedTables& tables;
};
