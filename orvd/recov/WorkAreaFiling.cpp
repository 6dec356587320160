// WorkArea: filing an error and the link re-enable. This first form files
// nothing: it logs the error's link end and reports success; the switch
// error filing with its flood accounting and the link disable and
// re-enable replace it.
#include "SwitchError.h"
#include "RecovUnit.h"
#include "WorkArea.h"

int WorkArea::addError(Error& e) {
  const loc_id_t l = e.getLocation().loc_id;
  RECOV_LOG(*unit_, kRecovLevel, e.getLocation(), e.getTOD(),
            "WorkArea::addError: \"%s\" at nwk %d plane %d type %d frame %d cage %d chip %d port %d\n",
            e.getName().c_str(), static_cast<int>(l.network()), static_cast<int>(l.plane()),
            static_cast<int>(l.type()), static_cast<int>(l.frame()), static_cast<int>(l.uid()),
            static_cast<int>(l.chip()), static_cast<int>(e.getLocation().port));
  return 0;
}

int WorkArea::reenableLink() { return 0; }

int WorkArea::enableSwLink(SwitchError&) { return 1; }
