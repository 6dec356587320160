// The statistics file's writer: "/var/qel/log/comm_time.lst", the latency
// records of the requests sent, rewritten whole at each dump.
//
// Contract: the sending thread only copies the records (under the transfer
// lock, into a table taken from spare()) at the moment a dump falls due and
// hands the copy over (post); a thread of the writer's own formats and
// writes it. A dump handed over while an earlier one has not been begun
// replaces it (the file would show the later one at once anyway). The
// tables go back and forth between the sender and the writer, so that a
// copy finds its room already made. The writer's thread is the file's only
// writer and the only thread that computes the per-type summary. Its lock
// may be taken under the transfer lock and takes nothing. The thread starts
// with the first dump and ends when the writer is destroyed, after the
// dump it is writing.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "Condition.h"
#include "MSGTIME.h"
#include "Mutex.h"

class StatsWriter {
 public:
  StatsWriter() = default;
  ~StatsWriter();
  StatsWriter(const StatsWriter&) = delete;
  StatsWriter& operator=(const StatsWriter&) = delete;

  // A table to copy the next dump into.
  std::unique_ptr<MSGTIMETBL> spare();
  // Hands `records` to the writer; returns the dump's ticket.
  std::uint64_t post(std::unique_ptr<MSGTIMETBL> records);
  // Returns once the dump of `ticket` (or a later one) is in the file.
  void waitWritten(std::uint64_t ticket);
  // Returns once every dump posted so far is in the file.
  void waitAllWritten();

 private:
  void run();

  Mutex lock;
  Condition due_{lock};
  Condition written_cv_{lock};
  std::unique_ptr<MSGTIMETBL> next_;   // guarded by lock
  std::unique_ptr<MSGTIMETBL> spare_;  // guarded by lock
  std::uint64_t posted_ = 0;           // guarded by lock
  std::uint64_t written_ = 0;          // guarded by lock
  bool stopping_ = false;              // guarded by lock
  std::thread thread_;                 // started by the first post, under lock
};
