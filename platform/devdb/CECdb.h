// The CEC information table of the device database: one entry per CEC of a
// database built from a description file (frame, cage, mask of its adapter
// chips). The process-wide object is `CECdb`.
//
// Safe for several threads: an internal mutex guards the entries (lock
// order: README "Locks").
#pragma once

#include <cstdint>
#include <vector>

#include "Mutex.h"

struct CECdb_entry {
  std::uint32_t frame = 0;
  std::uint32_t cage = 0;
  std::uint32_t sma_mask = 0;  // bit c: adapter chip c present
};

class CECdb_t {
 public:
  void addEntry(const CECdb_entry& e);
  void clear();
  bool empty() const;
  std::vector<CECdb_entry> entries() const;  // a copy
  // Writes the table as text to `path` (used as given); 0, or -1 when the
  // file cannot be written.
  int writeCECdb(const char* path) const;

 private:
  mutable Mutex mu_;
  std::vector<CECdb_entry> entries_;  // guarded by mu_
};

extern CECdb_t CECdb;
