// Trace client: sends one trace_rec_t per call to the trace collector on
// local TCP port 5555 (QEL_TRACE_PORT).
//
// Each tracing module owns one process-wide client. Trace() never blocks its
// caller for long: while no collector listens, records are dropped and the
// connection is tried again at most once a second. While one is connected,
// a record is queued whole and a sending thread of the client's own
// (started with the first record) writes the queued records in their
// order, as many as have gathered in one write; a collector that stops
// reading fills the queue (kMaxQueued records), and records that find it
// full are dropped. A record is never cut on the stream: the sender drops
// whole records only (those not begun after a tenth of a second without
// room), and waits for room in the middle of one. Texts longer than their fields are cut; data longer than
// 2048 bytes is cut to 2048. One object may be used from several threads
// (an internal mutex serialises the queue and the connection), although
// the daemon gives each client to one thread or guards it with its own
// lock. Records queued when the client is destroyed are sent first.
// Lock order: README "Locks".
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include "Mutex.h"
#include "trace_rec.h"

class Traceit {
 public:
  Traceit();
  ~Traceit();
  Traceit(const Traceit&) = delete;
  Traceit& operator=(const Traceit&) = delete;

  // Fills and sends one record; `fmt` is a printf format (or a ready text)
  // for trace_msg, null for records that only carry data. The result is 0
  // when the record was sent, -1 when it was dropped; callers need not read it.
  int Trace(unsigned int detail_level, unsigned char trace_type, const char* entity_id,
            std::uint32_t location_id, unsigned char port_number, const char* appl_name,
            const char* file_name, const char* file_version, unsigned int line_number,
            const char* hostname, unsigned long long TOD, timeval appl_ts,
            unsigned long long BPA_ts, unsigned int data_len, const char* data,
            const char* fmt, ...) __attribute__((format(printf, 17, 18)));

  // Sends a ready record as it stands: 0 when it was queued for the
  // collector, -1 when it was dropped.
  int Send(const qel::trace_rec_t& rec);
  // Most records waiting for the sender.
  static constexpr std::size_t kMaxQueued = 512;

  // Whether a record would be sent now: a collector is connected, or the
  // reconnection this call may make (at most once a second, as for a
  // record) reached one. A caller with many records to copy asks once.
  bool connected();

  // True while no collector is connected and the next connection attempt
  // is not yet due: a record would be dropped at once. Takes no lock, so a
  // caller may ask before it fills a record or takes a lock of its own
  // (the answer may be a moment late; a record traced then is dropped as
  // before).
  bool idle() const {
    return !linked_.load(std::memory_order_relaxed) &&
           coarseNowMs() < nextAttemptMs_.load(std::memory_order_relaxed);
  }

 private:
  struct Sender;
  static std::int64_t nowMs();
  // nowMs() as the clock's last tick has it (a few ms late at most), for
  // idle(), which every traced line asks: it costs a fraction of a read.
  static std::int64_t coarseNowMs();
  bool connectLocked();
  void closeLocked();
  void senderLoop();
  Mutex mutex_;
  std::unique_ptr<Sender> sender_;          // guarded by mutex_; made with the first record
  int fd_ = -1;                            // guarded by mutex_
  std::int64_t lastAttemptMs_ = -1000000;  // guarded by mutex_
  // Mirrors of fd_ >= 0 and of lastAttemptMs_ + 1 s, for idle().
  std::atomic<bool> linked_{false};
  std::atomic<std::int64_t> nextAttemptMs_{-1000000 + 1000};
};
