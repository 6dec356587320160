/*
 * Keeps one record per frame and cage under a mutex and writes a snapshot of them to disk as text.
 */
#include "CECdb.h"

#include <cstdio>
#include <string>

#include "QelEnv.h"
#include "QelFile.h"

CECdb_t CECdb;

void CECdb_t::addEntry(const CECdb_entry& e) {
  Guard lk(mu_);
  // A frame and cage already held get the new entry whole; the old mask isn't merged in.
  for (auto& x : entries_)
    if (x.frame == e.frame && x.cage == e.cage) {
      x = e;
      return;
    }
  entries_.push_back(e);
}

void CECdb_t::clear() {
  Guard lk(mu_);
  entries_.clear();
}

bool CECdb_t::empty() const {
  Guard lk(mu_);
  return entries_.empty();
}

std::vector<CECdb_entry> CECdb_t::entries() const {
  Guard lk(mu_);
  return entries_;
}

int CECdb_t::writeCECdb(const char* path) const {
  if (!path || !*path) return -1;
  // Copied first, so the lock isn't held during the file work.
  std::vector<CECdb_entry> copy = entries();
  std::string p(path);
  qel::makeParentDirs(p);
  std::string text = "CEC TABLE: " + std::to_string(copy.size()) + " entries\n";
  char b[96];
  for (auto& e : copy) {
    std::snprintf(b, sizeof b, "f%u-%u adapters 0x%02x\n", e.frame, e.cage, e.sma_mask);
    text += b;
  }
  return qel::replaceFile(p, text, 0644) == 0 ? 0 : -1;
}
