/*
 * Keeps the counts in an ordered map that gains an entry at a target's first use; the MSG
 * overloads read the header and call the others.
 */
#include "TargetTbl.h"

#include <ostream>

#include "MSG.h"

int TargetTbl::IncQ(std::uint8_t major, loc_id_t loc) {
  if (!Counted(major)) return 1;
  return ++targetmap[TARGET(loc)];
}

void TargetTbl::DecQ(std::uint8_t major, loc_id_t loc) {
  if (!Counted(major)) return;
  int& count = targetmap[TARGET(loc)];
  if (count > 0) --count;
}

int TargetTbl::NumQ(loc_id_t loc) const {
  // Looked up with find, so that asking makes no entry and -1 stays distinct from a count that is
  // back at 0.
  auto it = targetmap.find(TARGET(loc));
  return it == targetmap.end() ? -1 : it->second;
}

int TargetTbl::IncQ(const MSG* m) { return IncQ(m->hw.major, loc_id_t(m->hw.loc)); }
void TargetTbl::DecQ(const MSG* m) { DecQ(m->hw.major, loc_id_t(m->hw.loc)); }
int TargetTbl::NumQ(const MSG* m) const { return NumQ(loc_id_t(m->hw.loc)); }

void TargetTbl::Dump(std::ostream& out) const {
  out << "-> Target Table <-" << '\n';
  for (const auto& [key, count] : targetmap)
    out << "[frame " << key.frame << ", cage " << key.cageid << "] -  " << count << ", " << '\n';
  out << '\n';
}
