// The trace collector daemon: listens on local TCP port 5555
// (QEL_TRACE_PORT), reads fixed trace records from the programs of this
// host, queues them, and lets one writer thread append those that pass the
// configured filter to the trace file (TraceMgr); a configuration thread
// re-reads "/opt/qel/data/sennad.config" every 100 s (time-scaled).
//
// One object, a local of main. Threads: the main thread runs DaemonMain
// (accepting, reading, queueing); trace_writer_thr and config_check_thr run
// detached until the process ends. `eventq` guards itself; `mutex` guards
// the three filter fields, whose accessors take no lock (callers hold
// `mutex`). No two locks are ever held at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "EventQueue.h"
#include "SennadConfig.h"

namespace sennad {

// Set when "--make_daemon" stands among the arguments.
extern bool MAKE_DAEMON;

class Sennad {
 public:
  Sennad();
  Sennad(const Sennad&) = delete;
  Sennad& operator=(const Sennad&) = delete;

  // Detaches from the terminal: the parent ends with status 0, the child
  // returns here (or, when the fork fails, the process goes on as it is).
  int DaemonInit();
  // Redirects the output, listens and serves clients; returns only on a
  // fatal error (-2 socket, -3 bind, -5 wait, -6 thread).
  int DaemonMain();
  [[noreturn]] void DaemonExit(int reason, int status);

  // True when the peer of the connection is on this host: its address is
  // the connection's own local address.
  static bool isConnectionAllowed(int fd);

  std::string getFilteredAppl() const { return filtered_appl; }
  int getFilteredLevel() const { return filtered_level; }
  int getByteLimit() const { return byte_limit; }
  void setFilteredAppl(const std::string& appl) { filtered_appl = appl; }
  void setFilteredLevel(int level) { filtered_level = level; }
  void setByteLimit(int limit) { byte_limit = limit; }

  // Queues one record read from a client. A full queue drops it. Drops go
  // to the error output at the first and every power of two, and their
  // total once records are queued again, every configuration period and at
  // exit, so the last of them is never left out.
  void queueRecord(const qel::trace_rec_t& rec);
  // Writes "Sennad: N records dropped " + `tail` when drops were not
  // reported yet.
  void reportDrops(const char* tail);

  static void trace_writer_thr(Sennad* self);
  static void config_check_thr(Sennad* self);

  static constexpr std::size_t kMaxClients = 1024;
  static constexpr std::size_t kQueueCapacity = 8192;  // records (about 20 MB)
  static constexpr int kListenBacklog = 128;
  static constexpr std::size_t kWriterBatch = 256;     // records per write at most

  std::mutex mutex;
  EventQueue eventq{kQueueCapacity};

 private:
  int redirectOutput();
  int openListener();
  void applyConfig();

  int filtered_level = 1;
  std::string filtered_appl = "ORV";
  int byte_limit = 6000000;

  SennadConfig config_;  // used by the main thread at start, then by the configuration thread
};

}  // namespace sennad
