#include "SwitchState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Mutex.h"
#include "NeverDestroyed.h"
#include "TableLog.h"

using orvshared::tableLog;

namespace {

// The entries and the table's error-checking lock: constant-initialised,
// and never destroyed, so the recovery thread may still ask while the
// process exits.
struct Table {
  std::vector<SwitchState> v;  // guarded by lock (see the header for the unlocked reads)
  ErrorCheck_Mutex lock;
};
constinit tuvo::NeverDestroyed<Table> entries;

bool sameBoard(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }

}  // namespace

constinit SwitchStates SS;

std::vector<SwitchState>& SwitchStates::SwitchData() { return entries->v; }

SwitchStateMut::SwitchStateMut() {
  if (entries->lock.acquire() != 0) {
    const int rc = errno;
    // Only a nested lock fails: running unlocked, or releasing the outer
    // holder's lock on the way out, would be worse than stopping.
    std::fprintf(stderr, "SwitchStateMut: lock of the switch state table failed (%d)\n", rc);
    std::abort();
  }
}

SwitchStateMut::~SwitchStateMut() { entries->lock.release(); }

void SwitchStates::addSwitch(loc_id_t loc) {
  SwitchStateMut g;
  if (getSwitchIndex(loc) == SwitchData().size()) SwitchData().emplace_back(loc);
}

std::uint32_t SwitchStates::getSwitchIndex(loc_id_t loc) const {
  const auto& d = SwitchData();
  std::uint32_t i = 0;
  for (; i < d.size(); ++i)
    if (sameBoard(d[i].locid, loc)) break;
  return i;
}

bool SwitchStates::inSwitchMap(loc_id_t loc) const {
  SwitchStateMut g;
  return getSwitchIndex(loc) < SwitchData().size();
}

void SwitchStates::setErrorHandling(loc_id_t loc, bool handled) {
  SwitchStateMut g;
  if (std::uint32_t i = getSwitchIndex(loc); i < SwitchData().size()) SwitchData()[i].setErrorsReset(handled);
}

void SwitchStates::setInitialEnable(loc_id_t loc, bool initial) {
  SwitchStateMut g;
  if (std::uint32_t i = getSwitchIndex(loc); i < SwitchData().size()) SwitchData()[i].setInitialEnable(initial);
}

bool SwitchStates::handleErrors(loc_id_t loc) const {
  SwitchStateMut g;
  std::uint32_t i = getSwitchIndex(loc);
  return i < SwitchData().size() && SwitchData()[i].handleErrors();
}

bool SwitchStates::IsInitialEnable(loc_id_t loc) const {
  SwitchStateMut g;
  std::uint32_t i = getSwitchIndex(loc);
  return i < SwitchData().size() && SwitchData()[i].IsInitialEnable();
}

std::uint32_t SwitchStates::SwitchDataSize() const { return static_cast<std::uint32_t>(SwitchData().size()); }

loc_id_t SwitchStates::getLoc(std::uint32_t index) const { return SwitchData().at(index).getLoc(); }

void SwitchStates::PrintSwitchStates() const {
  tableLog(0, "SwitchStates contains %u entries\n", SwitchDataSize());
  for (const SwitchState& s : SwitchData()) {
    tableLog(0, "\tError handling:\n");
    tableLog(0, "\tf%u-%u %s\n", s.locid.frame(), s.locid.uid(), s.ErrorsReset ? "true" : "false");
  }
}
