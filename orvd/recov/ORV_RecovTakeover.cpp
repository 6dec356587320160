// ORV_Recov: the links a console checks when it has just become master.
//
// A backup learns that a switch link went down from the copies of the
// master's register reads; a copy it misses (its wait ended first, or the
// master stopped before its analysis) leaves the link recorded good in its
// device database, and a route repair would then send words over it. So
// the new master reads the receiver states of the switch-to-switch ports it
// holds good and treats each one that reads down as the link-down analysis
// does: the port's noise and link-down reporting masked, both ends marked
// ERROR_DISABLED, the route task told. The boards are read together and
// the answers awaited about one request lifetime, so a board whose DCA is
// silent holds back neither the others nor the attentions and alerts that
// come meanwhile (held for the loop); it is read at its next attention.
// Then the CECs it put back as a backup, when it could not write their
// registers, get their error enables; last, the CECs whose error files it
// left to the master are queued for their check.
#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <utility>

#include "DCA_MSG.h"
#include "MSG.h"
#include "MsgTable.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "ORV_Recov.h"
#include "Orv_MSG.h"
#include "PktLib.h"
#include "RecovServices.h"
#include "RecovUnit.h"
#include "SwitchError.h"
#include "TimeScale.h"

namespace {

constexpr const char* kTakeover = "changeToSnm";
constexpr std::uint32_t kRcvrPorts01 = 0x0b, kRcvrPorts23 = 0x0c;  // ports 0-1, 2-3: one half-word each
constexpr std::uint32_t kNoAnswer = 0xFFFFFFFF;                      // the chip gave no valid answer
constexpr std::uint16_t kOperational = 0x80;
constexpr unsigned kChips = 8, kCablePorts = 4;
// The transport's lifetime of a switch board request (one target's
// time-out unit): the takeover check waits that long for its answers.
constexpr std::chrono::seconds kRequestLifetime{20};
constexpr std::size_t kMaxAbandoned = 64;

int num(unsigned v) { return static_cast<int>(v); }

}  // namespace

void ORV_Recov::changeToSnm(MSG*) {
  if (!ORV_Glob::isaSNM()) {
    separator();
    return;
  }
  if (checkLinksAtTakeover() == -99) {
    unit_.log({loc, 0}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kTakeover);
    exiting = true;
    return;
  }
  // The CECs this console put back as a backup get their error enables.
  const int written = wa.putBackAtTakeover();
  if (written == -99) {
    unit_.log({loc, 0}, "%s: Received message that daemon is shutting down. ORV_Recovery Exiting Now.\n", kTakeover);
    exiting = true;
    return;
  }
  if (written > 0) unit_.log({loc, 0}, "%s: %d links were reenabled.\n", kTakeover, written);
  // The CECs whose error files this console left to the master: checked
  // now, after what came during the link check.
  for (const auto& [frame, cage] : unreadFiles) {
    unit_.log({loc, 0}, "%s: f%d-%d: reading the error files left unread.\n", kTakeover, num(frame), num(cage));
    cspErrMsg.push_back(Notice(QV_CHKCSPERR, loc_id_t::make(frame, cage, 0, SMA)).release());
  }
  unreadFiles.clear();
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
  unit_.log({loc, 0}, "\n%s: Now the master: reading the receiver states of %d switch board(s).\n", kTakeover,
            static_cast<int>(boards.size()));
  // Every board's read goes out at once, one per board.
  struct Asked {
    std::pair<unsigned, unsigned> where;
    std::uint64_t serial = 0;
    MSG* reply = nullptr;
    bool answered = false;
  };
  std::vector<Asked> asked;
  for (auto& [where, g] : boards) {
    if (!services_.handleErrors(g.board)) {
      unit_.log({loc, 0}, "%s: f%d-%d is not cleared for processing errors, not checked.\n", kTakeover,
                num(where.first), num(where.second));
      continue;
    }
    unit_.pLib.SwJtagRead(g.board, g.chips, {kRcvrPorts01, kRcvrPorts23}, g.chips, kRcvrPorts01);
    const MSG* sent = unit_.pLib.LastPending();
    asked.push_back(Asked{where, sent != nullptr ? sent->serial.value() : 0});
  }
  unit_.pLib.QueueRequests(0);
  // Their answers for about one request lifetime; anything else that comes
  // meanwhile waits for the loop in its order.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + tuvo::scaled(kRequestLifetime);
  auto open = [&] {
    return std::any_of(asked.begin(), asked.end(), [](const Asked& a) { return !a.answered && a.serial != 0; });
  };
  while (open()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    // The wait scales its time-out; the deadline is already scaled.
    const auto unscaled = static_cast<long>(static_cast<double>(left.count()) * tuvo::timeScale());
    timeval wait{unscaled / 1000000, unscaled % 1000000};
    MSG* m = nullptr;
    if (unit_.pLib.GetMsg(m, &wait) != 0 || m == nullptr) break;
    if (m->hw.msgtype == QV_ORVEXIT) {
      delete m;
      for (Asked& a : asked) delete a.reply;
      return -99;
    }
    const std::uint64_t serial = m->serial.value();
    auto mine = std::find_if(asked.begin(), asked.end(),
                             [&](const Asked& a) { return !a.answered && a.serial != 0 && a.serial == serial; });
    if (mine != asked.end()) {
      if (m->GetRet() == 0 && m->hw.msgtype == DCA_SWJTAGREAD) {
        mine->answered = true;
        mine->reply = m;
      } else {
        // Failed: the board waits for its next attention like a silent one.
        unit_.log({loc, 0}, "%s: f%d-%d receiver states not read, rc = %d.\n", kTakeover, num(mine->where.first),
                  num(mine->where.second), m->GetRet());
        mine->serial = 0;
        delete m;
      }
    } else if (isAsyncType(m->hw.msgtype)) {
      held.push_back(m);  // an attention, an alert or a notice
    } else {
      delete m;  // an answer to nothing asked here
    }
  }
  int down = 0;
  for (Asked& a : asked) {
    if (!a.answered) {
      unit_.log({loc, 0}, "%s: f%d-%d did not answer; its links are checked at its next attention.\n", kTakeover,
                num(a.where.first), num(a.where.second));
      unanswered[a.where] = boards[a.where];
      // Its late answer is dropped by the waits that meet it.
      std::vector<std::uint64_t>& late = unit_.abandonedRequests;
      if (late.size() >= kMaxAbandoned) late.erase(late.begin());
      if (a.serial != 0) late.push_back(a.serial);
      continue;
    }
    if (a.reply == nullptr) continue;
    const int n = checkBoard(boards[a.where], *static_cast<SwJtagRead_MSG*>(a.reply));
    delete a.reply;
    a.reply = nullptr;
    if (n == -99) {
      for (Asked& rest : asked) delete rest.reply;
      return -99;
    }
    down += n;
  }
  unit_.log({loc, 0}, "%s: %d link(s) recorded good were down.\n", kTakeover, down);
  return down;
}

int ORV_Recov::checkUnansweredBoard(loc_id_t board) {
  const auto it = unanswered.find({board.frame(), board.uid()});
  if (it == unanswered.end()) return 0;
  const GoodPorts g = it->second;
  unanswered.erase(it);
  unit_.log({loc, 0}, "%s: f%d-%d answers again: reading the receiver states it did not give at the takeover.\n",
            kTakeover, num(board.frame()), num(board.uid()));
  SwitchError reader(unit_);
  SwJtagRead_MSG* reply = nullptr;
  const int rc = reader.readRegister({kRcvrPorts01, kRcvrPorts23}, g.chips, reply, lnk_id_t{g.board, 0});
  if (rc == -99) return -99;
  if (rc != 0) {
    unit_.log({loc, 0}, "%s: f%d-%d receiver states not read, rc = %d.\n", kTakeover, num(board.frame()),
              num(board.uid()), rc);
    return 0;
  }
  const int n = checkBoard(g, *reply);
  delete reply;
  if (n == -99) return -99;
  unit_.log({loc, 0}, "%s: %d link(s) recorded good were down.\n", kTakeover, n);
  return 0;
}

int ORV_Recov::checkBoard(const GoodPorts& g, const SwJtagRead_MSG& reply) {
  int down = 0;
  for (unsigned chip = 0; chip < kChips; ++chip) {
    const std::vector<tqx_register_t>& values = reply.regvals[chip];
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
      unit_.log({loc, 0}, "%s: f%d-%d chip %d port %d is recorded good but its receiver state is %04x.\n", kTakeover,
                num(g.board.frame()), num(g.board.uid()), num(chip), num(port), static_cast<unsigned>(state));
      SwitchError e(unit_);
      const int rc = e.maskDownLink(lnk_id_t{chipLoc, port});
      if (rc == -99) return -99;
      if (rc != 0) unit_.log({loc, 0}, "%s: the link mask failed, rc = %d.\n", kTakeover, rc);
      ++down;
    }
  }
  return down;
}
