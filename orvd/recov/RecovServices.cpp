/*
 * Passes each request of the driver straight to the object that does the work and hands back that
 * object's result where there is one. Nothing is kept between calls.
 */
#include "RecovServices.h"

#include "AdapterError.h"
#include "SharedTables.h"
#include "SwitchError.h"
#include "WorkArea.h"

int RecovServices::createSwitchError(SwitchError& e, MSG* m, timeval now) { return e.createSwitchError(m, now); }

int RecovServices::createAdaptError(AdapterError& e, MSG* m, std::uint8_t& event, bool readFile, timeval now,
                                    bool chkCSPmode) {
  return e.createAdaptError(m, event, readFile, now, chkCSPmode);
}

void RecovServices::switchOffReporting(AdapterError& e) {
  sma_register_t reg;
  // The register filled in here is the input of the disable step, so the read comes first.
  e.getRegister(reg);
  e.disableErrorReporting(reg);
}

int RecovServices::addError(WorkArea& wa, Error& e) { return wa.addError(e); }

int RecovServices::reenableLink(WorkArea& wa) { return wa.reenableLink(); }

int RecovServices::enableSwLink(WorkArea& wa, SwitchError& e) { return wa.enableSwLink(e); }

unsigned RecovServices::cecState(loc_id_t loc) {
  // UNKNOWN stands if the table leaves state alone.
  CecState::cec_state_t state = CecState::UNKNOWN;
  tables.cecs.getCecState(loc, state);
  return state;
}

bool RecovServices::handleErrors(loc_id_t loc) { return tables.switches.handleErrors(loc); }
