// ORV_Init: the service-processor replies. Each handler finds the object
// that asked (by the reply's tag byte: 0x80 an adapter object, user2 its
// chip; 0x10 traced only; 0x20 a table print; 0x01 endpoint information;
// exactly 0x21 a time-of-day read; anything else the CEC object), reports
// an error reply, hands a good one to its owner and acts on the result.
// Every handler returns 0: none of them ends the loop.
#include <cinttypes>

#include "AdapterTableScripts.h"
#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "MSS_list.h"
#include "ORV_Glob.h"
#include "ORV_Init.h"
#include "OrvEndian.h"
#include "SMAEvent.h"
#include "VPDget.h"
#include "buildVPD.h"

namespace {

constexpr const char* kMain = "ORV_Init::main";
constexpr std::uint8_t kTagEvent = 0x80;
constexpr std::uint8_t kTagTraced = 0x10;
constexpr std::uint8_t kTagPrint = 0x20;
constexpr std::uint8_t kTagInfo = 0x01;
constexpr std::uint8_t kTagTodRead = 0x21;
constexpr std::uint8_t kTagsNoObject = 0x31;  // traced, printed or endpoint information
constexpr std::uint8_t kStatusInWindow = 0x12;
constexpr std::uint32_t kTableScratchpad = 7;

bool own(const MSG* m) { return ORV_Glob::isMyIp(m->hw.ip); }
std::uint8_t tag(const MSG* m) { return static_cast<std::uint8_t>(m->hw.user1); }

// "ORV_Init::main: CSP error for f%d-%d (status %02x)".
void errorLine(const MSG* m) {
  initTrace({64, m->hw.loc.word}, "%s: CSP error for f%d-%d (status %02x)\n", kMain, m->hw.loc.frame(),
            m->hw.loc.uid(), SMAEvent::cspStatus(m));
}

// The reply as its class; null (and an error line) for a message of
// another class under that type.
template <class M>
M* as(MSG* m) {
  auto* r = dynamic_cast<M*>(m);
  if (r == nullptr)
    initTrace({64, m->hw.loc.word}, "%s: %s reply for f%d-%d is not of its class; dropped\n", kMain,
              m->msgtypestr(), m->hw.loc.frame(), m->hw.loc.uid());
  return r;
}

// An adapter object's table reply: the object found by user2, its expected
// reply removed and a failure reported against it. False when it is gone.
bool adapterTableReply(ORV_Init& core, MSG* m, SMAEvent::ACK_type_t kind, std::uint32_t fileid) {
  auto a = core.locateSMAEvent(m->hw.loc, m->hw.user2);
  if (core.checkSMAEvent(a, m) != 0) return false;
  a->removeACK(kind, fileid);
  if (m->GetRet() != 0) a->CSPpktError(m);
  return true;
}

}  // namespace

int ORV_Init::checkSMAEvent(std::list<SMAEvent>::iterator pos, MSG* m) {
  if (pos != SMAEventList.end()) return 0;
  initTrace({64, m->hw.loc.word}, "Error: %s msg for f%d-%d has no SMAEvent entry\n", m->msgtypestr(),
            m->hw.loc.frame(), m->hw.loc.uid());
  const int rc = CSPpktError(m);
  return rc != 0 ? rc : 6;
}

int ORV_Init::CspGetSysInfoReply(MSG* m) {
  if (!own(m)) return 0;
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  if (m->GetRet() != 0) {
    it->CSPpktError(m);
    it->removeACK(SMAEvent::GET_SYS, 7);
    CSPInitList.erase(it);
    return 0;
  }
  auto* r = as<GetCspSysInfo_MSG>(m);
  if (r == nullptr) return 0;
  it->GetCspSysInfoResp(r);
  if (it->cec_state == CSPInit::UNKNOWN || it->cec_state == CSPInit::INITIAL) {
    loc_id_t loc = it->locid;
    initTrace({4, loc.word}, "Cec state %s - deleting CSPInit object for f%d-%d\n", it->CecStateStr(), loc.frame(),
              loc.uid());
    if (tables.todList.CECinMSSlist(loc)) {
      tables.todList.removeFromList(loc);
      TOD_check_backups();
    }
    CSPInitList.erase(it);
  }
  return 0;
}

int ORV_Init::CspSetIplDelayReply(MSG* m) {
  if (m->GetRet() != 0) errorLine(m);
  return 0;
}

int ORV_Init::CspGetSmaLinkInfoReply(MSG* m) {
  if (!own(m)) return 0;
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  const loc_id_t loc = it->locid;
  if (m->GetRet() != 0) {
    it->CSPpktError(m);
    it->removeACK(SMAEvent::GET_LINK, 6);
    if (it->OutstandingAcks()) {
      it->changeState(kMain, CSPInit::CSP_NO_SMAS);
    } else {
      initTrace({64, loc.word}, "ERROR from CSP_GETSMALINKINFO, cannot proceed. Deleting CSPInit object for f%d-%d\n",
                loc.frame(), loc.uid());
      CSPInitList.erase(it);
    }
    return 0;
  }
  auto* r = as<GetSmaLinkInfo_MSG>(m);
  if (r == nullptr) return 0;
  if (it->GetSMALinkInfoResp(r) != CSPInit::RC_SMAS_EXIST) {
    initTrace({4, loc.word}, "No SMAs present - deleting CSPInit object for f%d-%d\n", loc.frame(), loc.uid());
    CSPInitList.erase(it);
    return 0;
  }
  if (haveVPDfiles) {
    // One VPD job per adapter position; a position that has one keeps it.
    for (unsigned c = 0; c < 8; ++c) {
      const loc_id_t a = loc_id_t::make(loc.frame(), loc.uid(), c, SMA);
      if (locateVPDget(a) != VPDgetList.end()) continue;
      VPDget v;
      v.locid = a;
      VPDgetList.push_back(v);
    }
  }
  if (it->TODCheckBackupsFlag) {
    it->TODCheckBackupsFlag = false;
    TOD_check_backups();
  }
  if (state == OPERATIONAL) changeState(PROCESS_SMAS);
  checkSwitchUpdates(it->switchUpdates.swList, 5);
  checkSwitchUpdates(it->NodePortUpdates.swList, 6);
  return 0;
}

int ORV_Init::CspEndDownloadReply(MSG* m) {
  tables.cecs.windowResponse(m->hw.loc, CSP_ENDDOWNLOAD, SMAEvent::cspStatus(m));
  return 0;
}

int ORV_Init::CspBeginDownloadReply(MSG* m) {
  const std::uint8_t status = SMAEvent::cspStatus(m);
  const bool mine = own(m);
  if (mine) {
    const int n = tables.cecs.windowResponse(m->hw.loc, CSP_BEGINDOWNLOAD, status);
    initTrace({4, m->hw.loc.word}, "\nCSP_BEGINDOWNLOAD: window use count %d\n", n);
  } else if (m->GetRet() == 0 || status == kStatusInWindow) {
    // The master's window was granted: a backup follows the CEC into it.
    CecState::cec_state_t s = CecState::UNKNOWN;
    tables.cecs.getCecState(m->hw.loc, s);
    if (s == CecState::SMAS_CONFIGD) tables.cecs.changeCecState(m->hw.loc, CecState::DOWNLOAD);
  }
  auto* r = as<CspBeginDownload_MSG>(m);
  if (r == nullptr) return 0;

  if (tag(m) & kTagEvent) {
    // Another console's window grant is not this console's to act on.
    if (!mine) return 0;
    auto a = locateSMAEvent(m->hw.loc, m->hw.user2);
    if (checkSMAEvent(a, m) != 0) return 0;
    a->CspBeginDownloadResp(r);
    return 0;
  }

  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  if (m->GetRet() != 0 && status != kStatusInWindow) {
    it->CSPpktError(m);
    if (mine) {
      it->removeACK(SMAEvent::BEGIN_DLOAD, 8);
      // The refusal took every use of the window from the table.
      it->downloadWindowOpened = false;
      if (it->usage_tag == CSPInit::UCODE_DOWNLOAD) it->ucodeWindowRefused();
    }
    return 0;
  }
  if (mine) {
    it->CspBeginDownloadResp(r);
  } else if (it->state == CSPInit::CSP_TRACKING_DOWNLOAD) {
    it->changeCecState(kMain, CSPInit::DOWNLOAD);
  }
  return 0;
}

int ORV_Init::CspGetSmaVpdReply(MSG* m) {
  if (!own(m)) return 0;
  auto v = locateVPDget(m->hw.loc);
  if (v != VPDgetList.end()) {
    v->handleVPDresp(m, *vb, devDB);
    VPDgetList.noteReply(v);
  }
  return 0;
}

int ORV_Init::CspGetCecMtmsReply(MSG* m) {
  if (!own(m)) return 0;
  for (unsigned c = 0; c < 8; ++c) {
    loc_id_t l = m->hw.loc;
    l.setChip(c);
    auto v = locateVPDget(l);
    if (v == VPDgetList.end()) continue;
    v->handleVPDresp(m, *vb, devDB);
    VPDgetList.noteReply(v);
  }
  return 0;
}

int ORV_Init::CspAccessScomRegReply(MSG* m) {
  auto* r = as<SCOMRegister_MSG>(m);
  if (r == nullptr) return 0;
  if (tag(m) & kTagTraced) {
    PrintScomVecPlain(r->scomlist);
    return 0;
  }
  if (tag(m) & kTagEvent) {
    auto a = locateSMAEvent(m->hw.loc, m->hw.user2);
    if (checkSMAEvent(a, m) != 0) return 0;
    a->SCOMregResp(r);
    return 0;
  }
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) {
    // A time-of-day read of a CEC object that is gone is still counted off,
    // once per own reply and never below 0.
    if (tag(m) == kTagTodRead && own(m) && ctx.IPL_CEC_counts > 0) {
      --ctx.IPL_CEC_counts;
      initTrace({4, m->hw.loc.word}, "CSP_ACCESSSCOMREG: after DEC: IplCecCounts = %d\n", ctx.IPL_CEC_counts);
    }
    return 0;
  }
  it->SCOMregResp(r);
  if (it->TODMasterReWriteFlag) {
    it->TODMasterReWriteFlag = false;
    loc_id_t master;
    tables.todList.getMaster(master);
    const bool named = master.type() == SMA ? (master.word & ~(loc_id_t::kTypeMask << loc_id_t::kTypeShift)) != 0
                                            : master.word != 0;
    if (named) newTODMaster(master, tables.todList.getID(master));
  }
  if (it->TODMasterNeedsCheckFlag) {
    it->TODMasterNeedsCheckFlag = false;
    TOD_check_backups();
  }
  return 0;
}

int ORV_Init::CspOpenReadTableReply(MSG* m) {
  auto* r = as<OpenReadTable_MSG>(m);
  if (r == nullptr) return 0;
  initTrace({4, m->hw.loc.word}, "\nCSP_OPENREADTABLE: fileid %d file size 0x%x\n", r->fileid, r->filesize);
  if (!own(m) || (tag(m) & kTagsNoObject)) return 0;
  if (tag(m) & kTagEvent) {
    adapterTableReply(*this, m, SMAEvent::TBL_OPEN, r->fileid);
    return 0;
  }
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  it->TableOpenReadResp(r);
  return 0;
}

int ORV_Init::CspOpenWriteTableReply(MSG* m) {
  auto* r = as<OpenWriteTable_MSG>(m);
  if (r == nullptr) return 0;
  initTrace({4, m->hw.loc.word}, "\nCSP_OPENWRITETABLE: fileid %d\n", r->fileid);
  if (tag(m) & kTagTraced) {
    if (m->GetRet() != 0) errorLine(m);
    return 0;
  }
  if (!own(m) || (tag(m) & kTagPrint)) return 0;
  if (tag(m) & kTagEvent) {
    adapterTableReply(*this, m, SMAEvent::TBL_OPEN, r->fileid);
    return 0;
  }
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  it->TableOpenWriteResp(r);
  return 0;
}

int ORV_Init::CspReadTblReply(MSG* m) {
  auto* r = as<ReadTableEntries_MSG>(m);
  if (r == nullptr) return 0;
  initTrace({4, m->hw.loc.word}, "\nCSP_READTBL: fileid %d Read offset 0x%x\n", r->fileid, r->realoffset);
  if (tag(m) & kTagTraced) {
    if (m->GetRet() != 0) errorLine(m);
    if (r->fileid == kTableScratchpad) ::printCSPscratchpad(r);
    return 0;
  }
  if (tag(m) & kTagPrint) {
    adaptertables::PrintTable(r, 8);
    return 0;
  }
  if (tag(m) & kTagInfo) {
    InfoResponse(r);
    return 0;
  }
  if (!own(m)) return 0;
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  it->TableReadResp(r);
  return 0;
}

int ORV_Init::CspWriteTblReply(MSG* m) {
  auto* r = as<WriteTableEntries_MSG>(m);
  if (r == nullptr) return 0;
  initTrace({4, m->hw.loc.word}, "\nCSP_WRITETABLE: fileid %d\n", r->fileid);
  if (tag(m) & kTagTraced) {
    if (m->GetRet() != 0) errorLine(m);
    return 0;
  }
  if ((tag(m) & kTagPrint) || !own(m)) return 0;
  if (tag(m) & kTagEvent) {
    adapterTableReply(*this, m, SMAEvent::TBL_WRITE, r->fileid);
    return 0;
  }
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  it->TableWriteResp(r);
  return 0;
}

int ORV_Init::CspCloseTblReply(MSG* m) {
  auto* r = as<CloseTableEntries_MSG>(m);
  if (r == nullptr) return 0;
  initTrace({4, m->hw.loc.word}, "\nCSP_CLOSETBL: fileid %d\n", r->fileid);
  if (!own(m)) return 0;
  if (tag(m) & kTagsNoObject) {
    if (m->GetRet() != 0) errorLine(m);
    return 0;
  }
  if (tag(m) & kTagEvent) {
    auto a = locateSMAEvent(m->hw.loc, m->hw.user2);
    if (checkSMAEvent(a, m) != 0) return 0;
    // Removes the expected close, reports a failure and, after a scratchpad
    // write, keeps the device database's copy of the entry in step.
    a->SMAEvent::TableCloseResp(r);
    return 0;
  }
  auto it = locateCSPInit(m->hw.loc);
  if (checkCSPInit(it, m) != 0) return 0;
  it->TableCloseResp(r);
  return 0;
}

int ORV_Init::CspGetTraceLogReply(MSG* m) {
  dumpHcaTrace(m);
  return 0;
}

int ORV_Init::CspClearNoteReply(MSG* m) {
  auto* r = dynamic_cast<CSP_MSG*>(m);
  const std::uint8_t* b = r != nullptr ? r->csp.b : nullptr;
  initTrace({4, m->hw.loc.word}, "%s response for f%d-%d event 0x%x seqnum 0x%x\n", m->msgtypestr(),
            m->hw.loc.frame(), m->hw.loc.uid(), b ? b[2] : 0u, b ? orv::getBe16(b) : 0u);
  return 0;
}
