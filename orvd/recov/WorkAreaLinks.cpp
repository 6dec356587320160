// WorkArea: disabling a flooded link for the link-down period, re-enabling
// it afterwards, and forgetting the errors of a switch port that came up.
//
// The bookkeeping (the listing in disabledLinks, the count, the flood
// record, the saved state in the flooding error's list) is shared by every
// kind of device; the register and status work is per kind: the switch
// board path and the CEC path. A disable either completes or
// puts back what it changed, so the saved state of a list is always whole
// and consumed in the order it was saved.
#include <algorithm>
#include <span>

#include <list>

#include "AdapterError.h"
#include "DeviceDB.h"
#include "ORV_Glob.h"
#include "RecovUnit.h"
#include "SwitchError.h"
#include "WorkArea.h"

namespace {

constexpr unsigned kChips = 8, kPorts = 8;
constexpr std::uint32_t kFirstEnable = 0x23;
constexpr std::size_t kEnables = 7;                     // 0x23-0x29
constexpr std::size_t kStatusesPerChip = 2 * kPorts;    // each port, then its neighbour
// The enable bits of the four NOISE rows, all eight ports: LCRC and ECRC
// Threshold (0x23), Missing Tail Flit (0x25), Retry Count Threshold (0x27).
// The LINK_DOWN row stays enabled.
constexpr std::uint32_t kNoiseBits[kEnables] = {0x00FF00FF, 0, 0x00FF0000, 0, 0x0000FF00, 0, 0};

std::uint32_t noiseBits(std::uint32_t addr) {
  return addr >= kFirstEnable && addr < kFirstEnable + kEnables ? kNoiseBits[addr - kFirstEnable] : 0;
}

// The neighbour of a port; false when the device database has none (a zero
// location; an adapter's type field alone does not count).
bool neighbourOf(DeviceDB& db, loc_id_t loc, unsigned port, loc_id_t& nbr, unsigned& nbrPort) {
  nbr = loc_id_t{};
  nbrPort = 0;
  db.getNeighbor(loc, port, nbr, nbrPort);
  loc_id_t rest = nbr;
  if (rest.type() == SMA) rest.setType(0);
  return rest.word != 0;
}

// The same device port: frame, cage, chip, type and port (the network and
// plane the device database fills in may have changed meanwhile).
bool sameLinkEnd(lnk_id_t a, lnk_id_t b) {
  return a.port == b.port && a.loc_id.frame() == b.loc_id.frame() && a.loc_id.uid() == b.loc_id.uid() &&
         a.loc_id.chip() == b.loc_id.chip() && a.loc_id.type() == b.loc_id.type();
}

lnk_id_t onChip(lnk_id_t at, unsigned chip) {
  at.loc_id.setChip(chip);
  return at;
}

std::uint32_t seconds(timeval& now) {
  ::gettimeofday(&now, nullptr);
  return static_cast<std::uint32_t>(now.tv_sec);
}

int num(std::uint32_t v) { return static_cast<int>(v); }

}  // namespace

bool WorkArea::isListed(std::uint32_t frame, std::uint32_t cage) const {
  for (const Link& d : disabledLinks)
    if (d.getFrame() == frame && d.getCage() == cage) return true;
  return false;
}

WorkArea::SavedMark WorkArea::markOf(const ErrorList& l) {
  return SavedMark{l.enableSwRegs.size(), l.enableAdptrRegs.size(), l.portStatus.size()};
}

void WorkArea::dropSince(ErrorList& l, const SavedMark& m) {
  if (l.enableSwRegs.size() > m.swRegs) l.enableSwRegs.resize(m.swRegs);
  if (l.enableAdptrRegs.size() > m.adptrRegs) l.enableAdptrRegs.resize(m.adptrRegs);
  if (l.portStatus.size() > m.statuses) l.portStatus.resize(m.statuses);
}

void WorkArea::logDisabled(int from) {
  for (std::size_t i = 0; i < disabledLinks.size(); ++i)
    unit_->log({lnk_id_t{}, 0}, "%s: %d. Frame %d, Cage %d disabled.\n", "disableLink", static_cast<int>(i) + from,
               num(disabledLinks[i].getFrame()), num(disabledLinks[i].getCage()));
}

int WorkArea::disableLink(int pos, Error& e, DisableOutcome& outcome) {
  static constexpr const char* kFn = "disableLink";
  const lnk_id_t held = e.getLocation();
  const loc_id_t where = held.loc_id;
  logDisabled(1);
  if (isListed(where.frame(), where.uid())) {
    unit_->log({held, 0}, "%s: Frame %d Cage %d already disabled.\n", kFn, num(where.frame()), num(where.uid()));
    outcome = DisableOutcome::AlreadyDisabled;
    return 0;
  }
  int errPos = -1;
  const int listPos = containsError(e, errPos);
  if (listPos < 0 || pos < 0 || static_cast<std::size_t>(pos) >= linkList.size()) {
    unit_->log({held, 0}, "%s: Frame %d Cage %d not found in list of locations.\n", kFn, num(where.frame()),
               num(where.uid()));
    outcome = DisableOutcome::NoList;
    return 0;
  }
  ErrorList& l = locList[static_cast<std::size_t>(listPos)];
  const SavedMark mark = markOf(l);
  int rc = 0;
  if (auto* sw = e.getErrorType() == SWITCH_ERROR ? dynamic_cast<SwitchError*>(&e) : nullptr) {
    rc = disableSwitchBoard(l, static_cast<std::size_t>(listPos), *sw, mark);
  } else if (auto* ae = e.getErrorType() == ADAPTER_ERROR ? dynamic_cast<AdapterError*>(&e) : nullptr) {
    rc = disableCec(l, *ae, mark);
  }
  // An error of neither class changes no hardware and saves nothing; its
  // link is listed all the same.
  e.setLocation(held);
  if (rc != 0) {
    dropSince(l, mark);
    unit_->log({held, 0, kRecovErrorLevel}, "%s: Frame %d Cage %d not disabled, rc = %d.\n", kFn, num(where.frame()),
               num(where.uid()), rc);
    return rc;
  }
  noteDisabled(pos);
  outcome = DisableOutcome::Disabled;
  return 0;
}

void WorkArea::noteDisabled(int pos) {
  static constexpr const char* kFn = "disableLink";
  unit_->log({lnk_id_t{}, 0}, "%s: disabled count = %d.\n", kFn, num(linksDisabledCount));
  incrementDisabledCount();
  unit_->log({lnk_id_t{}, 0}, "%s: disabled count = %d.\n", kFn, num(linksDisabledCount));
  unit_->log({lnk_id_t{}, 0}, "\n%s: Disabled count = %d\n", kFn, num(linksDisabledCount));
  Link& r = linkList[static_cast<std::size_t>(pos)];
  r.setDisabled(true);
  r.setFloodInterval(seconds(now) + recovWindow(Link::getLinkDownDuration()));
  r.setFloodCount(0);
  disabledLinks.push_back(r);
  logDisabled(0);
}

int WorkArea::disableSwitchBoard(ErrorList& l, std::size_t listPos, SwitchError& sw, const SavedMark& m) {
  static constexpr const char* kFn = "disableLink";
  DeviceDB db;
  const lnk_id_t base = sw.getLocation();
  // Every status first: a link between two chips of the board is then saved
  // as it was before either end changed.
  for (unsigned c = 0; c < kChips; ++c) {
    const lnk_id_t at = onChip(base, c);
    unit_->log({at, 0}, "%s: Chip %d\n", kFn, static_cast<int>(c));
    unit_->log({at, 0}, "%s: locIndex = %d\n", kFn, static_cast<int>(listPos));
    for (unsigned p = 0; p < kPorts; ++p) {
      loc_id_t here = at.loc_id;
      l.portStatus.push_back(db.getStatus(here, p));
      loc_id_t nbr;
      unsigned nbrPort = 0;
      if (!neighbourOf(db, here, p, nbr, nbrPort)) {
        l.portStatus.push_back(UNKNOWN_DEVICE);
        unit_->log({at, 0}, "%s: port %d status: %d, Neighbor's chip N/A, port N/A status: UNKNOWN_DEVICE\n", kFn,
                   static_cast<int>(p), num(l.portStatus[l.portStatus.size() - 2]));
      } else {
        l.portStatus.push_back(db.getStatus(nbr, nbrPort));
        unit_->log({at, 0}, "%s: port %d status: %d, Neighbor's chip %d, port %d status: %d\n", kFn,
                   static_cast<int>(p), num(l.portStatus[l.portStatus.size() - 2]), num(nbr.chip()),
                   static_cast<int>(nbrPort), num(l.portStatus.back()));
      }
    }
    unit_->log({at, 0}, "%s: port count = %d\n", kFn, static_cast<int>(l.portStatus.size()));
  }
  std::vector<std::uint32_t> addrs;
  for (std::uint32_t a = kFirstEnable; a < kFirstEnable + kEnables; ++a) addrs.push_back(a);
  for (unsigned c = 0; c < kChips; ++c) {
    const lnk_id_t at = onChip(base, c);
    SwJtagRead_MSG* reply = nullptr;
    int rc = sw.readRegister(addrs, reply, at);
    if (rc != 0) {
      unit_->log({at, 0}, "%s: rc = %d\n", kFn, rc);
      return rollbackSwitchBoard(l, sw, base, c, m, rc);
    }
    // The read counts as failed unless the chip has a value per address.
    const std::vector<tqx_register_t>& got = reply->regvals[c];
    std::vector<tqx_register_t> out;
    for (std::size_t i = 0; i < kEnables; ++i) {
      const tqx_register_t& r = got[i];
      l.enableSwRegs.push_back(r);
      unit_->log({at, 0}, "\n%s: register %#05x: %#010x\n", kFn, r.addr, r.value);
      const std::uint32_t mask = noiseBits(r.addr);
      out.emplace_back(r.addr, r.value & ~mask);
      unit_->log({at, 0}, "%s: mask %#010x: new value: %010x\n", kFn, mask, out.back().value);
      sw.updateDeviceDB(out.back(), at, ERROR_THRESHOLD_REACHED);
    }
    delete reply;
    rc = sw.writeRegister(out, at);
    if (rc != 0) {
      unit_->log({at, 0}, "%s: rc = %d\n", kFn, rc);
      return rollbackSwitchBoard(l, sw, base, c + 1, m, rc);
    }
  }
  return 0;
}

int WorkArea::rollbackSwitchBoard(ErrorList& l, SwitchError& sw, lnk_id_t base, unsigned read, const SavedMark& m,
                                  int rc) {
  static constexpr const char* kFn = "disableLink";
  unit_->log({base, 0, kRecovErrorLevel},
             "%s: Frame %d Cage %d: disable failed at chip %d, rc = %d. Putting back what was changed.\n", kFn,
             num(base.loc_id.frame()), num(base.loc_id.uid()), static_cast<int>(read == 0 ? 0 : read - 1), rc);
  // Chips whose registers were read get them back (the last one too: its
  // write may have landed though its reply did not); every saved status is
  // put back. After the daemon's exit only the statuses.
  for (unsigned c = 0; c < kChips; ++c) {
    std::span<const tqx_register_t> regs;
    if (c < read) regs = std::span<const tqx_register_t>(l.enableSwRegs).subspan(m.swRegs + kEnables * c, kEnables);
    const auto statuses =
        std::span<const status_t>(l.portStatus).subspan(m.statuses + kStatusesPerChip * c, kStatusesPerChip);
    const int w = restoreSwitchChip(sw, onChip(base, c), regs, statuses, rc != -99, kFn);
    if (w == -99) rc = -99;
    else if (w != 0)
      unit_->log({base, 0, kRecovErrorLevel}, "%s: Chip %d not put back, rc = %d.\n", kFn, static_cast<int>(c), w);
  }
  return rc;
}

int WorkArea::restoreSwitchChip(SwitchError& sw, lnk_id_t at, std::span<const tqx_register_t> regs,
                                std::span<const status_t> statuses, bool write, const char* fn) {
  DeviceDB db;
  for (const tqx_register_t& r : regs) sw.updateDeviceDB(r, at, ERROR_DISABLED);
  for (unsigned p = 0; p < kPorts && 2 * p + 1 < statuses.size(); ++p) {
    loc_id_t here = at.loc_id;
    const status_t own = statuses[2 * p], theirs = statuses[2 * p + 1];
    db.setStatus(here, p, own);
    loc_id_t nbr;
    unsigned nbrPort = 0;
    const bool linked = neighbourOf(db, here, p, nbr, nbrPort);
    if (linked) db.setStatus(nbr, nbrPort, theirs);  // a 99 of a port without neighbour is only consumed
    unit_->log({at, 0}, "%s: port %d status = %d, Neighbor's port %d status = %d\n", fn, static_cast<int>(p), num(own),
               static_cast<int>(nbrPort), num(theirs));
  }
  if (!write || regs.empty()) return 0;
  return sw.enableErrorReporting(std::vector<tqx_register_t>(regs.begin(), regs.end()), at);
}

int WorkArea::restoreSwitchBoard(ErrorList& l, lnk_id_t at) {
  static constexpr const char* kFn = "reenableLink";
  constexpr std::size_t kRegs = kEnables * kChips, kStatuses = kStatusesPerChip * kChips;
  if (l.enableSwRegs.size() < kRegs || l.portStatus.size() < kStatuses) {
    unit_->log({at, 0, kRecovErrorLevel},
               "%s: Saved state of Frame %d Cage %d incomplete (%d registers, %d statuses). Nothing restored.\n", kFn,
               num(at.loc_id.frame()), num(at.loc_id.uid()), static_cast<int>(l.enableSwRegs.size()),
               static_cast<int>(l.portStatus.size()));
    l.enableSwRegs.clear();
    return 0;
  }
  SwitchError sw(*unit_);
  sw.setLocation(at);
  const std::span<const tqx_register_t> regs(l.enableSwRegs);
  const std::span<const status_t> statuses(l.portStatus);
  // Nothing is consumed until all eight chips are written: a failed write
  // leaves the saved state whole for the next pass. A backup records what
  // the master writes back and waits for no copy of it: the master restores
  // on its own clock, and its copies may come while this console's loop
  // waits for no reply.
  const bool write = ORV_Glob::isaSNM();
  for (unsigned c = 0; c < kChips; ++c) {
    const int rc = restoreSwitchChip(sw, onChip(at, c), regs.subspan(kEnables * c, kEnables),
                                     statuses.subspan(kStatusesPerChip * c, kStatusesPerChip), write, kFn);
    if (rc == -99) return -99;
    if (rc != 0) {
      unit_->log({at, 0, kRecovErrorLevel},
                 "%s: Chip %d of Frame %d Cage %d not reenabled, rc = %d. Will retry at the next pass.\n", kFn,
                 static_cast<int>(c), num(at.loc_id.frame()), num(at.loc_id.uid()), rc);
      return rc;
    }
  }
  l.enableSwRegs.clear();
  return 0;
}

// ---- the CEC path ----

namespace {

constexpr std::uint32_t kAdapterEnable = 0x2F060;  // the adapter's error enables
constexpr std::uint32_t kOrPort = 0x7C0;           // writes into it OR
constexpr std::uint64_t kAdapterNoise = 0xFEFFFFFFFEFFFFFFull;  // all but bits 24 and 56
constexpr std::size_t kStatusesPerAdapter = 2;     // port 0, then its neighbour
constexpr std::uint64_t kBringUpEnables = 0xae1f3fffae1f3fffull;  // what the bring-up writes there

// The adapters of the CEC of `at`, one link end each (port 0), in the
// device database's order.
std::vector<lnk_id_t> cecAdapters(lnk_id_t at) {
  DeviceDB db;
  std::list<lnk_id_t> all;
  db.getCECsma(at.loc_id, all);
  std::vector<lnk_id_t> out;
  for (const lnk_id_t& a : all)
    if (a.port != 1) out.push_back(lnk_id_t{a.loc_id, 0});
  return out;
}

}  // namespace

int WorkArea::disableCec(ErrorList& l, AdapterError& e, const SavedMark& m) {
  static constexpr const char* kFn = "disableLink";
  DeviceDB db;
  const std::vector<lnk_id_t> ends = cecAdapters(e.getLocation());
  const bool master = ORV_Glob::isaSNM();  // a backup sets statuses only
  std::size_t read = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const lnk_id_t at = ends[k];
    const loc_id_t& w = at.loc_id;
    unit_->log({at, 0}, "%s: nwk %d plane %d type %d frame %d cage %d chip %d port %d\n", kFn, num(w.network()),
               num(w.plane()), num(w.type()), num(w.frame()), num(w.uid()), num(w.chip()), static_cast<int>(at.port));
    unit_->log({at, 0}, "\n%s: Chip %d\n", kFn, num(w.chip()));
    e.setLocation(at);
    loc_id_t here = at.loc_id;
    l.portStatus.push_back(db.getStatus(here, 0));
    db.setStatus(here, 0, ERROR_THRESHOLD_REACHED);
    loc_id_t nbr;
    unsigned nbrPort = 0;
    if (!neighbourOf(db, here, 0, nbr, nbrPort)) {
      l.portStatus.push_back(UNKNOWN_DEVICE);
      unit_->log({at, 0}, "%s: port %d status: %d, Neighbor's chip N/A, port N/A status: UNKNOWN_DEVICE\n", kFn, 0,
                 num(l.portStatus[l.portStatus.size() - 2]));
    } else {
      l.portStatus.push_back(db.getStatus(nbr, nbrPort));
      db.setStatus(nbr, nbrPort, ERROR_THRESHOLD_REACHED);
      unit_->log({at, 0}, "%s: port %d status: %d, Neighbor's chip %d, port %d status: %d\n", kFn, 0,
                 num(l.portStatus[l.portStatus.size() - 2]), num(nbr.chip()), static_cast<int>(nbrPort),
                 num(l.portStatus.back()));
    }
    unit_->log({at, 0}, "%s: port count = %d\n", kFn, static_cast<int>(l.portStatus.size()));
    if (!master) continue;
    std::vector<MP_Regs_Cmd_t> got;
    int rc = e.scomAll({e.readCommand(kAdapterEnable)}, got);
    if (rc != 0 || got.empty()) return rollbackCec(l, e, ends, k + 1, read, m, rc != 0 ? rc : -30);
    const MP_Regs_Cmd_t r = got[0];
    unit_->log({at, 0}, "%s: Read address: %#07x, value: %#016llx\n", kFn, r.SCOMaddr,
               static_cast<unsigned long long>(r.regval));
    l.enableAdptrRegs.push_back(sma_register_t{kAdapterEnable, r.regval});
    ++read;
    const std::uint64_t masked = r.regval | kAdapterNoise;
    unit_->log({at, 0}, "%s: RWM address: %#07x, value: %#016llx\n", kFn, kAdapterEnable,
               static_cast<unsigned long long>(masked));
    rc = e.scomAll({e.command(2, kAdapterEnable + kOrPort, masked, kAdapterNoise)}, got);
    if (rc != 0 || got.empty()) return rollbackCec(l, e, ends, k + 1, read, m, rc != 0 ? rc : -30);
    unit_->log({at, 0}, "%s: Wrote address: %#07x, value: %#016llx\n", kFn, got[0].SCOMaddr,
               static_cast<unsigned long long>(got[0].regval));
  }
  return 0;
}

int WorkArea::rollbackCec(ErrorList& l, AdapterError& e, const std::vector<lnk_id_t>& ends, std::size_t handled,
                          std::size_t read, const SavedMark& m, int rc) {
  static constexpr const char* kFn = "disableLink";
  DeviceDB db;
  const lnk_id_t cec = ends.empty() ? e.getLocation() : ends[0];
  unit_->log({cec, 0, kRecovErrorLevel},
             "%s: Frame %d Cage %d: disable failed, rc = %d. Putting back what was changed.\n", kFn,
             num(cec.loc_id.frame()), num(cec.loc_id.uid()), rc);
  for (std::size_t k = 0; k < handled; ++k) {
    loc_id_t here = ends[k].loc_id;
    const std::size_t s = m.statuses + kStatusesPerAdapter * k;
    if (s >= l.portStatus.size()) break;
    db.setStatus(here, 0, l.portStatus[s]);
    loc_id_t nbr;
    unsigned nbrPort = 0;
    if (s + 1 < l.portStatus.size() && neighbourOf(db, here, 0, nbr, nbrPort))
      db.setStatus(nbr, nbrPort, l.portStatus[s + 1]);
    // The register of an adapter that was read goes back (its set may have
    // landed though its reply did not); after the daemon's exit only the
    // statuses.
    if (k < read && rc != -99) {
      const sma_register_t& saved = l.enableAdptrRegs[m.adptrRegs + k];
      e.setLocation(ends[k]);
      std::vector<MP_Regs_Cmd_t> got;
      const int w = e.scomAll({e.command(1, saved.address, saved.value, 0)}, got);
      if (w == -99) rc = -99;
      else if (w != 0) unit_->log({ends[k], 0, kRecovErrorLevel}, "%s: Chip %d not put back, rc = %d.\n", kFn,
                                  num(here.chip()), w);
    }
  }
  return rc;
}

int WorkArea::restoreCec(ErrorList& l, lnk_id_t at, bool& wrote) {
  static constexpr const char* kFn = "reenableLink";
  wrote = false;
  DeviceDB db;
  const std::vector<lnk_id_t> ends = cecAdapters(at);
  if (l.portStatus.size() < kStatusesPerAdapter * ends.size()) {
    unit_->log({at, 0, kRecovErrorLevel},
               "%s: Saved state of Frame %d Cage %d incomplete (%d statuses for %d adapters). Nothing restored.\n", kFn,
               num(at.loc_id.frame()), num(at.loc_id.uid()), static_cast<int>(l.portStatus.size()),
               static_cast<int>(ends.size()));
    l.enableAdptrRegs.clear();
    return 0;
  }
  AdapterError e(*unit_);
  e.setLocation(at);
  const bool master = ORV_Glob::isaSNM();
  // A master with no saved register puts back every adapter's enables: a
  // put-back still pending for the CEC is then done.
  const bool putsBack = master && l.enableAdptrRegs.empty();
  // Nothing is consumed until every saved register is written: a failed
  // write leaves the saved state whole for the next pass.
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const lnk_id_t end = ends[k];
    unit_->log({end, 0}, "\n%s: Chip %d, port %d\n", kFn, num(end.loc_id.chip()), static_cast<int>(end.port));
    loc_id_t here = end.loc_id;
    const status_t own = l.portStatus[kStatusesPerAdapter * k], theirs = l.portStatus[kStatusesPerAdapter * k + 1];
    db.setStatus(here, 0, own);
    loc_id_t nbr;
    unsigned nbrPort = 0;
    if (neighbourOf(db, here, 0, nbr, nbrPort)) db.setStatus(nbr, nbrPort, theirs);
    unit_->log({end, 0}, "%s: port %d status = %d, Neighbor's port %d status = %d\n", kFn, 0, num(own),
               static_cast<int>(nbrPort), num(theirs));
    e.setLocation(end);
    if (k >= l.enableAdptrRegs.size()) {
      // Disabled while a backup, which reads nothing.
      if (!master) continue;  // the master writes its own back
      const int rc = putBackEnables(e, end, kFn);
      if (rc != 0) return rc;
      wrote = true;
      continue;
    }
    const sma_register_t& saved = l.enableAdptrRegs[k];
    std::vector<MP_Regs_Cmd_t> got;
    const int rc = e.scomAll({e.command(1, saved.address, saved.value, 0)}, got);
    if (rc != 0) {
      unit_->log({end, 0, kRecovErrorLevel},
                 "%s: Chip %d of Frame %d Cage %d not reenabled, rc = %d. Will retry at the next pass.\n", kFn,
                 num(end.loc_id.chip()), num(end.loc_id.frame()), num(end.loc_id.uid()), rc);
      return rc;
    }
    wrote = true;
    if (!got.empty())
      unit_->log({end, 0}, "%s: Wrote address: %#07x, value: %#016llx\n", kFn, got[0].SCOMaddr,
                 static_cast<unsigned long long>(got[0].regval));
  }
  l.enableAdptrRegs.clear();
  if (putsBack) forgetPending(at);
  if (!master && !wrote) {
    unit_->log({at, 0}, "%s: Frame %d Cage %d: statuses put back; its registers are the master's.\n", kFn,
               num(at.loc_id.frame()), num(at.loc_id.uid()));
    const bool known = std::any_of(unwrittenCecs.begin(), unwrittenCecs.end(), [&](const lnk_id_t& u) {
      return u.loc_id.frame() == at.loc_id.frame() && u.loc_id.uid() == at.loc_id.uid();
    });
    if (!known) unwrittenCecs.push_back(at);
  }
  return 0;
}

int WorkArea::putBackEnables(AdapterError& e, lnk_id_t end, const char* fn) {
  e.setLocation(end);
  std::vector<MP_Regs_Cmd_t> now;
  int rc = e.scomAll({e.readCommand(kAdapterEnable)}, now);
  if (rc == 0 && now.empty()) rc = -30;
  if (rc == 0) {
    unit_->log({end, 0}, "%s: Read address: %#07x, value: %#016llx\n", fn, now[0].SCOMaddr,
               static_cast<unsigned long long>(now[0].regval));
    const std::uint64_t value = (now[0].regval & ~kAdapterNoise) | (kBringUpEnables & kAdapterNoise);
    std::vector<MP_Regs_Cmd_t> got;
    rc = e.scomAll({e.command(1, kAdapterEnable, value, 0)}, got);
    if (rc == 0 && !got.empty())
      unit_->log({end, 0}, "%s: Wrote address: %#07x, value: %#016llx\n", fn, got[0].SCOMaddr,
                 static_cast<unsigned long long>(got[0].regval));
  }
  if (rc != 0)
    unit_->log({end, 0, kRecovErrorLevel}, "%s: Chip %d of Frame %d Cage %d not put back, rc = %d.\n", fn,
               num(end.loc_id.chip()), num(end.loc_id.frame()), num(end.loc_id.uid()), rc);
  return rc;
}

int WorkArea::putBackAtTakeover() {
  putBacksOwed = true;
  return putBackPending();
}

bool WorkArea::arePutBacksOwed() const { return putBacksOwed && ORV_Glob::isaSNM() && !unwrittenCecs.empty(); }

int WorkArea::putBackPending() {
  static constexpr const char* kFn = "reenableLink";
  int written = 0;
  for (std::size_t i = 0; i < unwrittenCecs.size();) {
    const lnk_id_t at = unwrittenCecs[i];
    // A CEC disabled again meanwhile waits for its new minute to end.
    if (isListed(at.loc_id.frame(), at.loc_id.uid())) {
      ++i;
      continue;
    }
    unit_->log({at, 0}, "%s: Reenabling Link: Frame %d Cage %d.\n", kFn, num(at.loc_id.frame()), num(at.loc_id.uid()));
    AdapterError e(*unit_);
    bool all = true;
    for (const lnk_id_t& end : cecAdapters(at)) {
      const int rc = putBackEnables(e, end, kFn);
      if (rc == -99) return -99;
      all = all && rc == 0;
    }
    if (!all) {
      // Stays pending: nothing else writes these enables.
      unit_->log({at, 0, kRecovErrorLevel}, "%s: Frame %d Cage %d not put back. Will retry at the next pass.\n", kFn,
                 num(at.loc_id.frame()), num(at.loc_id.uid()));
      ++i;
      continue;
    }
    unwrittenCecs.erase(unwrittenCecs.begin() + static_cast<std::ptrdiff_t>(i));
    ++written;
  }
  return written;
}

void WorkArea::forgetPending(lnk_id_t at) {
  std::erase_if(unwrittenCecs, [&](const lnk_id_t& u) {
    return u.loc_id.frame() == at.loc_id.frame() && u.loc_id.uid() == at.loc_id.uid();
  });
}

int WorkArea::reenableLink() {
  static constexpr const char* kFn = "reenableLink";
  const std::uint32_t before = linksDisabledCount;
  int unwritten = 0;  // CEC restores that wrote no register: not counted
  const std::uint32_t sec = seconds(now);
  if (disabledLinks.size() == 1) unit_->log({lnk_id_t{}, 0}, "%s: There is 1 disabled link.", kFn);
  else unit_->log({lnk_id_t{}, 0}, "%s: There are %d disabled links.", kFn, static_cast<int>(disabledLinks.size()));
  for (std::size_t i = 0; i < disabledLinks.size(); ++i) {
    const Link& d = disabledLinks[i];
    unit_->log({lnk_id_t{}, 0}, "\n%s: %d. Frame %d, Cage %d disabled.\n", kFn, static_cast<int>(i), num(d.getFrame()),
               num(d.getCage()));
    unit_->log({lnk_id_t{}, 0}, "%s: Gets reenabled at ", kFn);
    unit_->timeStamp(timeval{static_cast<time_t>(d.getFloodInterval()), 0});
    unit_->log({lnk_id_t{}, 0}, " (%ld sec. remaining)\n",
               static_cast<long>(d.getFloodInterval()) - static_cast<long>(sec));
  }
  for (std::size_t i = 0; i < disabledLinks.size();) {
    const Link d = disabledLinks[i];
    // The list that holds the link's saved state.
    ErrorList* saved = nullptr;
    for (ErrorList& l : locList) {
      // The list's link end is the one of its errors.
      const loc_id_t first = l.getLocation().loc_id;
      if (first.frame() != d.getFrame() || first.uid() != d.getCage()) continue;
      const int k = containsLink(d);
      if (k < 0) {
        unit_->log({lnk_id_t{}, 0}, "%s: Incorrect link index value of %d returned.\n", kFn, k);
        return k;
      }
      if (!linkList[static_cast<std::size_t>(k)].isDisabled()) continue;
      unit_->log({(l.getLocation()), 0}, "%s: # of ports %d.\n", kFn, static_cast<int>(l.portStatus.size()));
      if (l.portStatus.empty()) continue;
      saved = &l;
      break;
    }
    unit_->log({lnk_id_t{}, 0}, "%s: ", kFn);
    unit_->timeStamp(now);
    unit_->log({lnk_id_t{}, 0}, " (%d sec. remaining).\n",
               static_cast<int>(d.getFloodInterval()) - static_cast<int>(sec));
    if (sec < d.getFloodInterval()) {
      ++i;
      continue;
    }
    unit_->log({lnk_id_t{}, 0}, "%s: Reenabling Link: Frame %d Cage %d.\n", kFn, num(d.getFrame()), num(d.getCage()));
    if (saved != nullptr) {
      int rc = 0;
      switch (d.getLinkType()) {
        case SWITCH: rc = restoreSwitchBoard(*saved, saved->getLocation()); break;
        case CEC: {
          bool wrote = false;
          rc = restoreCec(*saved, saved->getLocation(), wrote);
          // A backup's statuses only, or saved state that no longer
          // fits the CEC: nothing was written back.
          unwritten += rc == 0 && !wrote ? 1 : 0;
          break;
        }
      }
      if (rc == -99) return -99;
      if (rc != 0) {
        ++i;  // stays listed with its saved state
        continue;
      }
    } else {
      // A disable that found nothing to mask saved nothing: the link is
      // listed only until its time is over.
      unit_->log({lnk_id_t{}, 0}, "%s: Frame %d Cage %d has no saved state to restore.\n", kFn, num(d.getFrame()),
                 num(d.getCage()));
    }
    noteReenabled(i, saved);
  }
  // The put-backs of the takeover that failed, tried again until written.
  int putBack = 0;
  if (arePutBacksOwed()) {
    putBack = putBackPending();
    if (putBack == -99) return -99;
  }
  return static_cast<int>(before) - static_cast<int>(linksDisabledCount) - unwritten + putBack;
}

void WorkArea::noteReenabled(std::size_t entry, ErrorList* l) {
  static constexpr const char* kFn = "reenableLink";
  const Link d = disabledLinks[entry];
  disabledLinks.erase(disabledLinks.begin() + static_cast<std::ptrdiff_t>(entry));
  if (linksDisabledCount > 0) decrementDisabledCount();
  unit_->log({lnk_id_t{}, 0}, "Disabled Count: %d.\n", num(linksDisabledCount));
  const std::uint32_t sec = static_cast<std::uint32_t>(now.tv_sec);
  const std::uint32_t end = sec + recovWindow(Link::getInterval());
  const int k = containsLink(d);
  if (k >= 0) {
    // A new flood window: the attentions after the re-enable count from 1.
    Link& r = linkList[static_cast<std::size_t>(k)];
    r.setFloodInterval(end);
    r.setFloodCount(0);
  }
  if (l != nullptr) l->portStatus.clear();
  unit_->log({lnk_id_t{}, 0}, "%s: Link Flooding Interval expires at \n\t", kFn);
  unit_->timeStamp(timeval{static_cast<time_t>(end), 0});
  unit_->log({lnk_id_t{}, 0}, "\n%s: (%ld sec. remaining).\n", kFn, static_cast<long>(end - sec));
}

int WorkArea::enableSwLink(SwitchError& e) {
  static constexpr const char* kFn = "enableSwLink";
  const lnk_id_t at = e.getLocation();
  if (isListed(at.loc_id.frame(), at.loc_id.uid())) {
    unit_->log({at, 0}, "%s: Frame %d Cage %d link is disabled. Will not reset errors.\n", kFn, num(at.loc_id.frame()),
               num(at.loc_id.uid()));
    return 0;
  }
  auto erase = [&](lnk_id_t end, const char* what) {
    for (std::size_t i = 0; i < locList.size(); ++i) {
      if (!sameLinkEnd(locList[i].getLocation(), end)) continue;
      const loc_id_t l = locList[i].getLocation().loc_id;
      unit_->log({at, 0}, "\n%s: Erasing %s ID %d: nwk %d plane %d type %d frame %d cage %d chip %d port %d.\n", kFn,
                 what, static_cast<int>(i), num(l.network()), num(l.plane()), num(l.type()), num(l.frame()),
                 num(l.uid()), num(l.chip()), num(locList[i].getLocation().port));
      locList.erase(locList.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    return false;
  };
  if (!erase(at, "Loc")) return 0;
  if (at.port <= 3) {
    DeviceDB db;
    loc_id_t nbr;
    unsigned nbrPort = 0;
    if (neighbourOf(db, at.loc_id, at.port, nbr, nbrPort)) erase(lnk_id_t{nbr, nbrPort}, "Neighbor");
  }
  return 0;
}
