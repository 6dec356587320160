/*
 * Times requests: Start makes a record under a message's sequence number, Stop, Retry and Busy
 * update it, and Summary and Dump report on the table. Records fill a vector in order up to
 * kMaxRecords; after that a new one overwrites the place its sequence number selects. SeqIndex
 * maps sequence numbers to places, and MSGTIMETBL::find leaves the place in the shared cursor `it`
 * for its caller to use at once. No method here takes a lock, so calls on one table must not
 * overlap.
 */
#include "MSGTIME.h"

#include <charconv>
#include <iomanip>
#include <string>

#include "MSGQ.h"
#include "TimeVal.h"


namespace {
timeval nowTv() { return TimeVal::getCurTime(); }

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1000000.0;
}
}  // namespace

MSGTIME::MSGTIME(MSG* m)
    : start(nowTv()),
      location(m->hw.loc),
      seqnum(static_cast<std::int32_t>(m->hw.seqnum)),
      qid(m->hw.id),
      msgtype(m->hw.msgtype) {}

// The number's slot is tried first, then clashes_, which holds numbers that found their slot
// taken. A miss leaves `at` unchanged.
bool MSGTIMETBL::SeqIndex::find(std::int32_t seq, std::size_t& at) const {
  if (!slots_.empty()) {
    const Slot& s = slots_[slotOf(seq)];
    if (s.at >= 0 && s.seq == seq) {
      at = static_cast<std::size_t>(s.at);
      return true;
    }
  }
  if (clashes_.empty()) return false;
  auto found = clashes_.find(seq);
  if (found == clashes_.end()) return false;
  at = found->second;
  return true;
}

void MSGTIMETBL::SeqIndex::insert(std::int32_t seq, std::size_t at) {
  reserve();
  Slot& s = slots_[slotOf(seq)];
  // A number lives in one of the two stores, not both: a free slot is used only if clashes_ lacks
  // the number. One already in its slot keeps its first place.
  if (s.at < 0 && (clashes_.empty() || clashes_.count(seq) == 0)) {
    s.seq = seq;
    s.at = static_cast<std::int32_t>(at);
  } else if (s.at < 0 || s.seq != seq) {
    clashes_.emplace(seq, at);
  }
}

void MSGTIMETBL::SeqIndex::erase(std::int32_t seq) {
  if (!slots_.empty()) {
    Slot& s = slots_[slotOf(seq)];
    if (s.at >= 0 && s.seq == seq) {
      // Numbers that clashed with this one stay in clashes_, where find still looks when the slot
      // is empty.
      s = Slot{};
      return;
    }
  }
  if (!clashes_.empty()) clashes_.erase(seq);
}

// On a miss `it` keeps its old value, so test the result before using it.
bool MSGTIMETBL::find(MSG* m) { return bySeq.find(static_cast<std::int32_t>(m->hw.seqnum), it); }

void MSGTIMETBL::Start(MSG* m, MSGQ& waiting) {
  Start(m, nowTv(), waiting.CountLocation(m->hw.loc));
}

void MSGTIMETBL::Start(MSG* m, const timeval& now, int qlen) {
  if (find(m)) return;  // a resend keeps its first record
  // The whole table is taken with the first record, so that the daemon's
  // memory does not creep up over its first thousands of requests.
  if (msgtimetbl.capacity() < kMaxRecords) {
    msgtimetbl.reserve(kMaxRecords);
    bySeq.reserve();
  }
  MSGTIME rec(m);
  rec.start = now;
  rec.qlen = qlen;
  if (msgtimetbl.size() < kMaxRecords) {
    msgtimetbl.push_back(rec);
    it = msgtimetbl.size() - 1;
  } else {
    // With the table full, the sequence number picks the record to overwrite, which need not be
    // the oldest.
    it = m->hw.seqnum % kMaxRecords;
    std::size_t old;
    // Unindex the old number before the overwrite destroys it, and only if the index points here;
    // otherwise another record's entry would be lost.
    if (bySeq.find(msgtimetbl[it].seqnum, old) && old == it) bySeq.erase(msgtimetbl[it].seqnum);
    msgtimetbl[it] = rec;
  }
  bySeq.insert(rec.seqnum, it);
}

void MSGTIMETBL::Stop(MSG* m) { Stop(m, nowTv()); }

void MSGTIMETBL::Stop(MSG* m, const timeval& now) {
  if (!find(m)) return;
  MSGTIME& r = msgtimetbl[it];
  r.stop = now;
  r.latency.tv_sec = r.stop.tv_sec - r.start.tv_sec;
  r.latency.tv_usec = r.stop.tv_usec - r.start.tv_usec;
  // Borrow a second when the microseconds go negative: from 10 s 900000 to 12 s 100000 gives 2 s
  // and -800000, which becomes 1 s 200000.
  if (r.stop.tv_usec < r.start.tv_usec) {
    r.latency.tv_sec -= 1;
    r.latency.tv_usec += 1000000;
  }
  r.returncode = m->returncode;
}

void MSGTIMETBL::Retry(MSG* m) {
  if (find(m)) ++msgtimetbl[it].retry;
}

void MSGTIMETBL::Busy(MSG* m) {
  if (find(m)) ++msgtimetbl[it].busy;
}

void MSGTIMETBL::Summary(std::ostream& os) {
  os << std::dec;
  double sumsq[MAX_MSG_TYPES] = {};
  for (unsigned int type = 0; type < MAX_MSG_TYPES; ++type) {
    msgsum[type] = MSGTIMESUM();
    msgsum[type].msgtype = static_cast<std::uint8_t>(type);
  }
  for (const MSGTIME& r : msgtimetbl) {
    // The type indexes both arrays, so a record with one out of range is left out of the totals.
    if (r.msgtype >= MAX_MSG_TYPES) continue;
    MSGTIMESUM& s = msgsum[r.msgtype];
    ++s.count;
    s.sumtime.tv_sec += r.latency.tv_sec;
    s.sumtime.tv_usec += r.latency.tv_usec;
    // Carrying after each addition keeps tv_usec below 1000000, so the milliseconds printed later
    // stay below 1000.
    if (s.sumtime.tv_usec >= 1000000) {
      s.sumtime.tv_sec += s.sumtime.tv_usec / 1000000;
      s.sumtime.tv_usec %= 1000000;
    }
    const double secs = seconds(r.latency);
    sumsq[r.msgtype] += secs * secs;
  }
  for (unsigned int type = 0; type < MAX_MSG_TYPES; ++type) {
    MSGTIMESUM& s = msgsum[type];
    if (s.count == 0) continue;
    const double mean = seconds(s.sumtime) / s.count;
    // Mean of the squares minus square of the mean: latencies of 1 s and 3 s give 10 / 2 - 2 * 2 =
    // 1.
    s.variance = sumsq[type] / s.count - mean * mean;
  }
  for (unsigned int type = 1; type < MAX_MSG_TYPES; ++type) {
    const MSGTIMESUM& s = msgsum[type];
    if (s.count == 0) continue;
    const double mean = seconds(s.sumtime) / s.count;
    os << msgTypeName(type) << " has " << s.count << " messages, took " << std::setw(2)
       << s.sumtime.tv_sec << "Sec " << std::setfill('0') << std::setw(3)
       << s.sumtime.tv_usec / 1000 << "ms - " << std::fixed << "[AVG " << std::setprecision(3)
       << mean << "]"
       << "[VARIANCE " << std::setprecision(3) << s.variance << "]" << std::endl;
  }
  os << "------------------------------------------------------" << std::endl;
}

void MSGTIMETBL::CopyRecordsTo(MSGTIMETBL& into) const {
  into.msgtimetbl.assign(msgtimetbl.begin(), msgtimetbl.end());
  // Summary and Dump walk the records alone, so the copy can report without an index; Stop, Retry
  // and Busy would not find the copied records.
  into.bySeq.clear();
  into.it = 0;
}

namespace {

// A number's digits as a stream writes them (a sign in front), into `buf`;
// returns their count.
template <class T>
std::size_t digitsOf(char (&buf)[24], T v, int base = 10) {
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v, base).ptr - buf);
}

// A number right-aligned in `width` with the fill '0', as a stream writes
// it (the fill goes in front of a sign as well).
template <class T>
void appendPadded(std::string& out, T v, std::size_t width, int base = 10) {
  char buf[24];
  const std::size_t n = digitsOf(buf, v, base);
  // The width is a minimum: at width 4, -5 becomes 00-5, a longer number is written whole, and
  // width 0 adds nothing.
  if (n < width) out.append(width - n, '0');
  out.append(buf, n);
}

}  // namespace

void MSGTIMETBL::Dump(std::ostream& os) {
  Summary(os);
  // One line per record, built as text and written in pieces of about
  // 64 KiB: a dump of the full table is made every 1024 requests by the
  // sending thread, and the whole text at once would be megabytes.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string text;
  text.reserve(kPiece + 256);
  if (!msgtimetbl.empty()) os << std::setfill('0');
  for (const MSGTIME& r : msgtimetbl) {
    text += "Seq#";
    // Unsigned, so that a number above 0x7fffffff prints as plain hex digits and not with a minus
    // sign.
    appendPadded(text, static_cast<std::uint32_t>(r.seqnum), 4, 16);
    text += " took ";
    appendPadded(text, static_cast<long>(r.latency.tv_sec), 2);
    text += "Sec ";
    appendPadded(text, static_cast<long>(r.latency.tv_usec / 1000), 3);
    text += "ms  Qlen: ";
    appendPadded(text, r.qlen, 2);
    text += " Retry: ";
    appendPadded(text, static_cast<unsigned int>(r.retry), 0);
    text += " Busy: ";
    appendPadded(text, static_cast<unsigned int>(r.busy), 0);
    text += " Error: ";
    appendPadded(text, r.returncode, 0);
    text += ' ';
    text += msgTypeName(r.msgtype);
    text += msgQidName(r.qid);
    text += " f";
    appendPadded(text, r.location.frame(), 0, 16);
    text += '-';
    appendPadded(text, r.location.uid(), 0, 16);
    text += '\n';
    if (text.size() >= kPiece) {
      os << text;
      text.clear();
    }
  }
  // The stream is left as the record lines always left it.
  os << text << std::dec;
}

std::ostream& operator<<(std::ostream& os, MSGTIMETBL& t) {
  t.Dump(os);
  return os;
}
