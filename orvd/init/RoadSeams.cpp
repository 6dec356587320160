// Temporary bodies of members whose owners have not written them yet; each
// block names its owner, who deletes the bodies as the real ones land.
// Every body returns the neutral result (0, false, empty).
#include <string>

#include "CSPInit.h"
#include "MSS_list.h"
#include "ORV_Init.h"

// ---- SWITCH: DCA reply dispatch entries ----
int ORV_Init::DcaRiserInventoryReply(MSG*) { return 0; }
int ORV_Init::DcaSwJtagReadReply(MSG*) { return 0; }
int ORV_Init::DcaSwJtagWriteReply(MSG*) { return 0; }
int ORV_Init::DcaSwJtagMultiReply(MSG*) { return 0; }
int ORV_Init::DcaSwitchPowerStatusReply(MSG*) { return 0; }
int ORV_Init::DcaRiserBistReply(MSG*) { return 0; }
int ORV_Init::DcaSwJtagMaskReply(MSG*) { return 0; }
int ORV_Init::DcaReadRiserI2CReply(MSG*) { return 0; }

// ---- ADAPTER: CSP reply dispatch entries ----
int ORV_Init::CspGetSmaLinkInfoReply(MSG*) { return 0; }
int ORV_Init::CspGetSmaVpdReply(MSG*) { return 0; }
int ORV_Init::CspOpenReadTableReply(MSG*) { return 0; }
int ORV_Init::CspOpenWriteTableReply(MSG*) { return 0; }
int ORV_Init::CspReadTblReply(MSG*) { return 0; }
int ORV_Init::CspWriteTblReply(MSG*) { return 0; }
int ORV_Init::CspCloseTblReply(MSG*) { return 0; }
int ORV_Init::CspAccessScomRegReply(MSG*) { return 0; }
int ORV_Init::CspGetCecMtmsReply(MSG*) { return 0; }
int ORV_Init::CspClearNoteReply(MSG*) { return 0; }
int ORV_Init::CspBeginDownloadReply(MSG*) { return 0; }
int ORV_Init::CspEndDownloadReply(MSG*) { return 0; }
int ORV_Init::CspGetSysInfoReply(MSG*) { return 0; }
int ORV_Init::CspGetTraceLogReply(MSG*) { return 0; }
int ORV_Init::CspSetIplDelayReply(MSG*) { return 0; }

// ---- time of day (stays until the time-of-day work) ----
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
