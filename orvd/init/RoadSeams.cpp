// Temporary bodies of members whose owners have not written them yet; each
// block names its owner, who deletes the bodies as the real ones land.
// Every body returns the neutral result (0, false, empty).
#include <string>

#include "CSPInit.h"
#include "MSS_list.h"
#include "ORV_Init.h"

// ---- time of day (stays until the time-of-day work) ----
void ORV_Init::TOD_check_backups() {}
void ORV_Init::newTODMaster(loc_id_t, unsigned char) {}
void ORV_Init::changeToSNM() {}
void ORV_Init::MssListChange(MSG*) {}
void ORV_Init::checkMSSlist() {}
void ORV_Init::waitCSPInits() {}

// ---- ADAPTER: time-of-day registers and adapter microcode (filled later) ----
void CSPInit::sendTODreads() {}
void CSPInit::readChipTODregs(unsigned int) {}
void CSPInit::writeAdapterTODregs() {}
void CSPInit::writeTODmasterRegs(loc_id_t, unsigned char) {}
void CSPInit::writeTODbackupRegs(loc_id_t, unsigned char) {}
void CSPInit::writeTODslaveRegs(loc_id_t) {}
void CSPInit::TODMasterInitComplete() {}
void CSPInit::TODBackupInitComplete() {}
void CSPInit::TODVerifyComplete() {}
int CSPInit::writeAdapterUcode(const std::string&) { return 0; }
