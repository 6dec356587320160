/*
 * Keeps one entry per switch board and answers questions about its two flags. Each locked
 * operation builds a SwitchStateMut first, then searches with getSwitchIndex and uses the result
 * while the guard still lives, so the index cannot go stale. An index equal to the entry count
 * means the board is not there, and callers compare the two before touching an entry.
 */
#include "SwitchState.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "Mutex.h"
#include "TableLog.h"

using orvshared::tableLog;

namespace {

// The chip is left out of the match, so a location naming any chip finds its board's entry.
bool sameBoard(loc_id_t a, loc_id_t b) { return a.frame() == b.frame() && a.uid() == b.uid(); }

}  // namespace

SwitchStateMut::SwitchStateMut(const SwitchStates& table) : lock_(table.lock) {
  if (lock_.acquire() != 0) {
    const int rc = errno;
    // Only a nested lock fails: running unlocked, or releasing the outer
    // holder's lock on the way out, would be worse than stopping.
    std::fprintf(stderr, "SwitchStateMut: lock of the switch state table failed (%d)\n", rc);
    std::abort();
  }
}

SwitchStateMut::~SwitchStateMut() { lock_.release(); }

void SwitchStates::addSwitch(loc_id_t loc) {
  SwitchStateMut g(*this);
  // A board added again keeps its entry and both flags as they are.
  if (getSwitchIndex(loc) == entries.size()) entries.emplace_back(loc);
}

std::uint32_t SwitchStates::getSwitchIndex(loc_id_t loc) const {
  const auto& d = entries;
  std::uint32_t i = 0;
  for (; i < d.size(); ++i)
    if (sameBoard(d[i].locid, loc)) break;
  return i;
}

bool SwitchStates::inSwitchMap(loc_id_t loc) const {
  SwitchStateMut g(*this);
  return getSwitchIndex(loc) < entries.size();
}

void SwitchStates::setErrorHandling(loc_id_t loc, bool handled) {
  SwitchStateMut g(*this);
  if (std::uint32_t i = getSwitchIndex(loc); i < entries.size()) entries[i].setErrorsReset(handled);
}

void SwitchStates::setInitialEnable(loc_id_t loc, bool initial) {
  SwitchStateMut g(*this);
  if (std::uint32_t i = getSwitchIndex(loc); i < entries.size()) entries[i].setInitialEnable(initial);
}

bool SwitchStates::handleErrors(loc_id_t loc) const {
  SwitchStateMut g(*this);
  std::uint32_t i = getSwitchIndex(loc);
  // The bounds test must come first: for an unknown board i equals the count, one past the last
  // entry.
  return i < entries.size() && entries[i].handleErrors();
}

bool SwitchStates::IsInitialEnable(loc_id_t loc) const {
  SwitchStateMut g(*this);
  std::uint32_t i = getSwitchIndex(loc);
  return i < entries.size() && entries[i].IsInitialEnable();
}

std::uint32_t SwitchStates::SwitchDataSize() const { return static_cast<std::uint32_t>(entries.size()); }

// at() throws std::out_of_range for an index at or past the count.
loc_id_t SwitchStates::getLoc(std::uint32_t index) const { return entries.at(index).getLoc(); }

void SwitchStates::PrintSwitchStates() const {
  tableLog(0, "SwitchStates contains %u entries\n", SwitchDataSize());
  for (const SwitchState& s : entries) {
    tableLog(0, "\tError handling:\n");
    tableLog(0, "\tf%u-%u %s\n", s.locid.frame(), s.locid.uid(), s.ErrorsReset ? "true" : "false");
  }
}
