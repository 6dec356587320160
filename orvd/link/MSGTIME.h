// Latency records of the requests sent to the hardware server: `MSGTIME`
// (one request), `MSGTIMETBL` (the table, at most 8192 records, then
// wrapping by sequence number) and `MSGTIMESUM` (one summary entry per
// message type).
//
// The transport owns the one table and calls it only while it holds its
// transfer lock; the table has no lock of its own. A dump is made from a
// copy of the records taken under that lock, and written by the
// transport's statistics writer thread (StatsWriter.h). Lookups go through an index by
// sequence number. Start reads OUTPUT_MSGQ (under that queue's lock).
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "LocId.h"
#include "MSG.h"

class MSGQ;

struct MSGTIME {
  timeval start{0, 0};
  timeval stop{0, 0};
  timeval latency{0, 0};
  loc_id_t location;
  std::int32_t returncode = 0;  // the request's return code when it came back
  std::int32_t seqnum = 0;      // the key
  std::int32_t qlen = 0;
  std::uint8_t qid = 0;
  std::uint8_t msgtype = 0;
  std::uint8_t retry = 0;
  std::uint8_t busy = 0;

  MSGTIME() = default;
  // Now as start; sequence number, queue id, type and location from the
  // request's header; everything else 0.
  explicit MSGTIME(MSG* m);
  bool operator==(const MSGTIME& o) const { return seqnum == o.seqnum; }
};

struct MSGTIMESUM {
  std::uint8_t msgtype = 0;
  std::int32_t count = 0;
  double variance = 0.0;
  timeval sumtime{0, 0};
};

class MSGTIMETBL {
 public:
  static constexpr std::size_t kMaxRecords = 8192;

  // The table's index: the record of each sequence number. Numbers go
  // out one after the other, so each has a slot of its own by its low bits
  // (twice as many slots as records): a look-up or a change touches one
  // slot, next to the slots of the numbers before and after it. A number
  // whose slot holds another live one goes to a map beside it, empty but
  // for such rare clashes.
  class SeqIndex {
   public:
    // The record of `seq`, or false when it has none.
    bool find(std::int32_t seq, std::size_t& at) const;
    // Files `seq` at record `at`; one already filed keeps its record.
    void insert(std::int32_t seq, std::size_t at);
    void erase(std::int32_t seq);
    void clear() {
      slots_.clear();
      clashes_.clear();
    }
    void reserve() {
      if (slots_.empty()) slots_.assign(kSlots, Slot{});
    }

   private:
    static constexpr std::size_t kSlots = 2 * kMaxRecords;  // a power of two
    struct Slot {
      std::int32_t seq = 0;
      std::int32_t at = -1;  // -1: empty
    };
    static std::size_t slotOf(std::int32_t seq) { return static_cast<std::uint32_t>(seq) & (kSlots - 1); }
    std::vector<Slot> slots_;
    std::unordered_map<std::int32_t, std::size_t> clashes_;
  };

  // A request was sent: a new record (a resend keeps its first one).
  // `qlen`: the requests to its target waiting behind it; with `waiting`,
  // counted there (the transport's output queue).
  void Start(MSG* m, MSGQ& waiting);
  void Start(MSG* m, const timeval& now, int qlen = 0);
  // Its answer or final error came back: stop time, latency, return code.
  void Stop(MSG* m);
  void Stop(MSG* m, const timeval& now);
  // It was resent / answered busy: the record's 8-bit counter grows.
  void Retry(MSG* m);
  void Busy(MSG* m);

  // The records alone, without the index, into `into` for a dump made
  // later; its room is kept, so no allocation once it has held a full
  // table.
  void CopyRecordsTo(MSGTIMETBL& into) const;
  // The summary lines, then one line per record, in table order.
  void Dump(std::ostream& os);
  // Computes the per-type summary (summary()) and writes its lines.
  void Summary(std::ostream& os);

  std::size_t size() const { return msgtimetbl.size(); }
  const MSGTIME& record(std::size_t i) const { return msgtimetbl[i]; }
  const MSGTIMESUM& summary(unsigned int type) const { return msgsum[type]; }

 private:
  // Leaves `it` on the record of this sequence number; false when none.
  bool find(MSG* m);

  std::vector<MSGTIME> msgtimetbl;
  SeqIndex bySeq;  // the record of each sequence number
  std::size_t it = 0;
  MSGTIMESUM msgsum[MAX_MSG_TYPES];  // made by Summary
};

std::ostream& operator<<(std::ostream& os, MSGTIMETBL& t);
