// ORV_Recov: the links a console checks when it has just become master.
//
// A backup learns that a switch link went down from the copies of the
// master's register reads; a copy it misses (its wait ended first, or the
// master stopped before its analysis) leaves the link recorded good in its
// device database, and a route repair would then send words over it. So
// the new master reads the receiver states of the switch-to-switch ports it
// holds good and treats each one that reads down as the link-down analysis
// does: the port's noise and link-down reporting masked, both ends marked
// ERROR_DISABLED, the route task told.
#include <list>
#include <map>
#include <utility>

#include "DCA_MSG.h"
#include "ORV_Glob.h"
#include "ORV_Recov.h"
#include "RecovServices.h"
#include "RecovUnit.h"
#include "SwitchError.h"

namespace {

constexpr const char* kTakeover = "changeToSnm";
constexpr std::uint32_t kRcvrPorts01 = 0x0b, kRcvrPorts23 = 0x0c;  // ports 0-1, 2-3: one half-word each
constexpr std::uint32_t kNoAnswer = 0xFFFFFFFF;                      // the chip gave no valid answer
constexpr std::uint16_t kOperational = 0x80;
constexpr unsigned kChips = 8, kCablePorts = 4;

// The ports of one board recorded good: bit p of ports[c] for chip c, port p.
struct GoodPorts {
  loc_id_t board;
  std::uint8_t chips = 0;
  std::uint8_t ports[kChips] = {};
};

int num(unsigned v) { return static_cast<int>(v); }

}  // namespace

#define TKO_LOG(...) RECOV_LOG(unit_, kRecovLevel, loc, 0, __VA_ARGS__)

void ORV_Recov::changeToSnm(MSG*) {
  if (ORV_Glob::isaSNM() && checkLinksAtTakeover() == -99) {
    TKO_LOG("%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kTakeover);
    exiting = true;
    return;
  }
  separator();
}

int ORV_Recov::checkLinksAtTakeover() {
  std::list<LinkTblEntry> links;
  devDB.ListLinkTblEntry(links);
  std::map<std::pair<unsigned, unsigned>, GoodPorts> boards;  // by frame and cage
  for (const LinkTblEntry& e : links) {
    const loc_id_t at = e.lnk_id.loc_id;
    const loc_id_t nbr = e.neighbor_id.loc_id;
    if (at.type() == SMA || at.chip() >= kChips || e.lnk_id.port >= kCablePorts || e.status != INITIALIZED) continue;
    if (!isValidLocation(nbr) || nbr.type() == SMA) continue;  // switch-to-switch links only
    GoodPorts& g = boards[{at.frame(), at.uid()}];
    g.board = at;
    g.chips = static_cast<std::uint8_t>(g.chips | (1u << at.chip()));
    g.ports[at.chip()] = static_cast<std::uint8_t>(g.ports[at.chip()] | (1u << e.lnk_id.port));
  }
  TKO_LOG("\n%s: Now the master: reading the receiver states of %d switch board(s).\n", kTakeover,
          static_cast<int>(boards.size()));
  int down = 0;
  for (auto& [where, g] : boards) {
    const unsigned frame = where.first, cage = where.second;
    if (!services_.handleErrors(g.board)) {
      TKO_LOG("%s: f%d-%d is not cleared for processing errors, not checked.\n", kTakeover, num(frame), num(cage));
      continue;
    }
    SwitchError reader(unit_);
    SwJtagRead_MSG* reply = nullptr;
    int rc = reader.readRegister({kRcvrPorts01, kRcvrPorts23}, g.chips, reply, lnk_id_t{g.board, 0});
    if (rc == -99) return -99;
    if (rc != 0) {
      TKO_LOG("%s: f%d-%d receiver states not read, rc = %d.\n", kTakeover, num(frame), num(cage), rc);
      continue;
    }
    for (unsigned chip = 0; chip < kChips; ++chip) {
      const std::vector<tqx_register_t>& values = reply->regvals[chip];
      if ((g.chips & (1u << chip)) == 0 || values.size() < 2) continue;
      for (unsigned port = 0; port < kCablePorts; ++port) {
        if ((g.ports[chip] & (1u << port)) == 0) continue;
        const std::uint32_t v = values[port / 2].value;
        const std::uint16_t state = static_cast<std::uint16_t>(port % 2 == 0 ? v >> 16 : v & 0xFFFF);
        if (v == kNoAnswer || (state & kOperational) != 0) continue;
        loc_id_t chipLoc = g.board;
        chipLoc.setChip(chip);
        // Masking the other end of this link has marked this one already.
        if (devDB.getStatus(chipLoc, port) != INITIALIZED) continue;
        TKO_LOG("%s: f%d-%d chip %d port %d is recorded good but its receiver state is %04x.\n", kTakeover,
                num(frame), num(cage), num(chip), num(port), static_cast<unsigned>(state));
        SwitchError e(unit_);
        rc = e.maskDownLink(lnk_id_t{chipLoc, port});
        if (rc == -99) {
          delete reply;
          return -99;
        }
        if (rc != 0) TKO_LOG("%s: the link mask failed, rc = %d.\n", kTakeover, rc);
        ++down;
      }
    }
    delete reply;
  }
  TKO_LOG("%s: %d link(s) recorded good were down.\n", kTakeover, down);
  return down;
}
