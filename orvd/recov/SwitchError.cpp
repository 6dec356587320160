#include "SwitchError.h"

#include "DCA_ASYNC_MSG.h"
#include "DeviceDB.h"
#include "MsgTypes.h"
#include "RecovUnit.h"

SwitchError::SwitchError(RecovUnit& unit) : Error(unit) {
  err = SWITCH_ERROR;
  ::gettimeofday(&now, nullptr);
}

int SwitchError::createSwitchError(MSG* m, timeval received) {
  auto* attn = dynamic_cast<SwChipAttn_MSG*>(m);
  if (attn == nullptr || attn->hw.msgtype != AD_SWITCHCHIPATTENTION) return -1;
  loc_id_t loc = attn->hw.loc;
  loc.setChip(attn->attn.b[1] & 0xF);
  if (loc.empty()) return -1;
  DeviceDB db;
  db.getNetworkPlane(loc);
  errLoc = lnk_id_t{loc, 0};
  seqNum = attn->attn.seqno;
  tod = attn->attn.tod;
  eventTime = received;
  now = received;
  pol = HARDWARE;
  // A switch without power reads all ones: located, so that it is
  // acknowledged, but not fit for analysis.
  bool allOnes = !attn->regs.empty();
  for (const tqx_register_t& r : attn->regs) allOnes = allOnes && r.value == 0xFFFFFFFFu;
  return allOnes ? -1 : 0;
}
