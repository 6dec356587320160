#include "XferLib.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "INET_Addr.h"
#include "MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "OrvLog.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "Condition.h"
#include "SOCK_Connect.h"
#include "TimeScale.h"

int XferLib::XFER_TIMEOUT = XferLib::kDefaultXferTimeout;
int XferLib::BUSY_DELAY = XferLib::kDefaultBusyDelay;
SOCK_Stream XferLib::client;
TargetTbl XferLib::tmap;
VPortTbl XferLib::vt;
MSGTIMETBL XferLib::measure;
Adaptive_Mutex XferLib::xferlock;
Mutex XferLib::sendlock;
Mutex XferLib::rxlock;
std::deque<int> XferLib::abortedTids;
XferLib::RxFrame XferLib::rx{};
std::atomic<int> XferLib::readerState{XferLib::kInputReads};
std::atomic<bool> XferLib::readerWanted{false};
std::atomic<std::int64_t> XferLib::readerFreed{0};
std::atomic<int> XferLib::readerLost{0};
std::atomic<long> XferLib::readerLinger{0};
std::atomic<long> XferLib::mostRead{0};
int XferLib::seqnum = 0;

std::uint32_t XferLib::LastSeqNum() {
  Guard g(xferlock);
  return static_cast<std::uint32_t>(seqnum);
}
int XferLib::xferdumpnum = 256;
bool XferLib::DiagFilterOn = false;

namespace {

// True while the synchronous start-up loop runs (busy answers are then
// errors: start-up requests have no re-sends).
// Atomic: a task that would read the socket looks at it (TakeReading).
std::atomic<bool> GetRequestLoopActive{false};

constexpr std::uint8_t kMajorAsync = 0xA0;
constexpr std::uint8_t kMajorHsError = 0xB0;
constexpr std::uint8_t kDcaPassThru = 0x71;

std::string timeOfDay(long secs) {
  std::time_t t = secs;
  std::tm tm{};
  char buf[16] = "";
  if (localtime_r(&t, &tm) != nullptr) std::strftime(buf, sizeof buf, "%T ", &tm);
  return buf;
}

std::string names(const MSG* m) { return std::string(m->msgtypestr()) + m->msgqidstr(); }

TimeVal secondsScaled(long secs) { return tuvo::scaled(TimeVal(secs, 0)); }

// Most bytes of frames that SendMsg holds back for one write.
constexpr std::size_t kSendBuffer = 60 * 1024;

// How long the synchronous loop looks for its answer before it sleeps: the
// hardware server answers a lone request in a few tens of microseconds,
// while waking a sleeping thread costs about as much again.
std::atomic<long> syncSpinMicros{XferLib::kSyncSpinMicros};

// Most requests one SendClaimed sends: a thread that queued requests sends
// its own and what is ready beside them, not the output loop's whole work.
constexpr int kMostSentReady = 64;

// Writes "/var/qel/log/comm_time.lst" from `records`. Only the statistics
// writer's thread calls it: it alone writes the file and the summary it
// computes. It touches no object that static destruction ends.
void writeStatsFile(MSGTIMETBL& records) {
  // Written as it is formatted, not gathered first: the dump of a full
  // table is megabytes. A file that cannot be written is not reported.
  const std::string path = qel::qelPath("/var/qel/log/comm_time.lst");
  qel::makeParentDirs(path);
  // Rewritten in place, then cut to its new length: a file cut to nothing
  // and written again is flushed to the disk at its close.
  std::fstream out(path, std::ios::in | std::ios::out);
  if (!out.is_open()) out.open(path, std::ios::out | std::ios::trunc);
  if (!out) return;
  records.Dump(out);
  out.flush();
  const std::streamoff end = out.tellp();
  out.close();
  if (end >= 0 && ::truncate(path.c_str(), end) != 0) return;
}

// The statistics file's writer: a thread of its own formats and writes
// each dump handed to it, so that the sending thread only copies the
// records at the moment the dump is due. A dump handed over while an
// earlier one has not been begun replaces it (the file would show the
// later one at once anyway). The tables go back and forth between the
// sender and the writer, so that a copy finds its room already made.
// Made by the first dump and never ended, like the log's writers; its lock
// is taken under the transfer lock and takes nothing.
class StatsWriter {
 public:
  StatsWriter() { std::thread([this] { run(); }).detach(); }

  // A table to copy the next dump into.
  std::unique_ptr<MSGTIMETBL> spare() {
    Guard g(lock);
    if (spare_ == nullptr) return std::make_unique<MSGTIMETBL>();
    return std::move(spare_);
  }

  // Hands `records` to the writer; returns the dump's ticket.
  std::uint64_t post(std::unique_ptr<MSGTIMETBL> records) {
    std::uint64_t ticket;
    {
      Guard g(lock);
      if (next_ != nullptr && spare_ == nullptr) spare_ = std::move(next_);
      next_ = std::move(records);
      ticket = ++posted_;
    }
    due_.signal();
    return ticket;
  }

  // Returns once the dump of `ticket` (or a later one) is in the file.
  void waitWritten(std::uint64_t ticket) {
    Guard g(lock);
    while (written_ < ticket) written_cv_.wait();
  }
  void waitAllWritten() {
    std::uint64_t last;
    {
      Guard g(lock);
      last = posted_;
    }
    waitWritten(last);
  }

 private:
  void run() {
    Guard g(lock);
    for (;;) {
      while (next_ == nullptr) due_.wait();
      std::unique_ptr<MSGTIMETBL> records = std::move(next_);
      const std::uint64_t upTo = posted_;
      lock.release();
      writeStatsFile(*records);
      lock.acquire();
      if (spare_ == nullptr) spare_ = std::move(records);
      written_ = upTo;
      written_cv_.broadcast();
    }
  }

  Mutex lock;
  Condition due_{lock};
  Condition written_cv_{lock};
  std::unique_ptr<MSGTIMETBL> next_;   // guarded by lock
  std::unique_ptr<MSGTIMETBL> spare_;  // guarded by lock
  std::uint64_t posted_ = 0;           // guarded by lock
  std::uint64_t written_ = 0;          // guarded by lock
};

StatsWriter& statsWriter() {
  // Built on first use, never destroyed: its thread runs to the end.
  static StatsWriter* const writer = new StatsWriter;
  return *writer;
}

}  // namespace

XferLib::XferLib() { resetFrame(); }

void XferLib::resetFrame() {
  x.msgstart = static_cast<std::int32_t>(MSG_START);
  x.msgopcode = 1;
  x.msgstate = 0;
  x.tid = 0;
  x.tseq = 0;
  x.tnum = 0;
  x.clientfd = -1;
  x.user1 = 0;
  x.retry = 0;
  x.busytry = 0;
  x.life_sec = 0;
  x.life_usec = 0;
  x.returncode = 0;
  x.hw = HW_HDR();
  std::memset(x.payload, 0, 1448);
}

int XferLib::Init() {
  const std::string host = qel::hwServerHost(ORV_Glob::hostname);
  INET_Addr addr(static_cast<unsigned short>(qel::hwServerPort()), host.c_str());
  SOCK_Connect connector;
  // A failed attempt leaves no socket behind: the caller tries again.
  if (connector.connect(client, addr, nullptr) != 0) return -1;
  // Each write is a whole batch of frames: nothing is gained by holding a
  // small one back until the previous one is acknowledged.
  int one = 1;
  ::setsockopt(client.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Guard g(rxlock);
  resetStream();
  // A new link is the input thread's to read, and not lost.
  readerWanted.store(false, std::memory_order_relaxed);
  readerLost.store(0, std::memory_order_relaxed);
  readerState.store(kInputReads, std::memory_order_release);
  return 0;
}

std::uint32_t XferLib::getipaddr() {
  if (ORV_Glob::myip != 0) return ORV_Glob::myip;
  INET_Addr peer;
  if (client.get_remote_addr(peer) != 0) return 0;  // no address known yet
  ORV_Glob::myip = peer.get_ip_address();
  return ORV_Glob::myip;
}

int XferLib::GetMsg(MSG*& m, bool* more, bool standing) {
  if (!pendingOut.empty()) {
    // Frames held back for this one go out before any wait.
    timeval none{0, 0};
    if (MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, &none, more) == 0) return 0;
    if (Flush() != 0) return -1;
  }
  for (;;) {
    int rc = MSGtbl::GetSerialMSG(m, OUTPUT_MSGQ, INPUT_MSGQ, nullptr, more, standing);
    // ENOMSG: the in-flight queue changed between the wake-up and the walk;
    // nothing failed, so look again rather than stop the sender.
    if (rc == 0 || errno != ENOMSG) return rc;
  }
}

bool XferLib::ClaimSending() {
  // The transfer lock is taken by every send: never from under it.
  if (xferlock.acquired() || rxlock.acquired()) return false;
  return MSGtbl::ClaimSending(OUTPUT_MSGQ);
}

std::uint64_t XferLib::HoldSending() {
  if (xferlock.acquired() || rxlock.acquired()) return 0;
  return MSGtbl::HoldSending(OUTPUT_MSGQ);
}

bool XferLib::ClaimHeld(std::uint64_t token) { return MSGtbl::ClaimHeld(OUTPUT_MSGQ, token); }

int XferLib::SendClaimed() {
  bool failed = false;
  for (int n = 0; n < kMostSentReady; ++n) {
    MSG* m = nullptr;
    bool more = false;
    if (MSGtbl::TakeSerialNow(m, OUTPUT_MSGQ, INPUT_MSGQ, &more) != 0) break;
    if (SendMsg(m, more && n + 1 < kMostSentReady) != 0) {
      failed = true;  // SendMsg has deleted the request
      break;
    }
  }
  if (!failed && Flush() != 0) failed = true;
  if (failed) ORV_Glob::Fatal("Xfer.SendMsg failed sending a message");
  MSGtbl::ReturnSending(OUTPUT_MSGQ, failed);
  return failed ? -1 : 0;
}

bool XferLib::ForBpa(const MSG* m) { return m->hw.major == 0x80; }

bool XferLib::ForMOPS(const MSG* m) { return msgTypeRow(m->hw.msgtype).mops; }

bool XferLib::NeedsVPort(const MSG* m) {
  if (m->hw.major != 0x40 && m->hw.major != 0x80) return false;
  switch (msgTypeRow(m->hw.msgtype).vport) {
    case VPortUse::Never: return false;
    case VPortUse::WhenUnset: return m->hw.vport == 0;
    case VPortUse::Always: break;
  }
  return true;
}

void XferLib::GetTimeout(const MSG* m, timeval& out, int qlen, bool absolute) {
  if (m == nullptr) return;
  long span = static_cast<long>(qlen) * XFER_TIMEOUT;
  if (ForMOPS(m)) span += kMopsExtra;
  if (!absolute) {
    out = TimeVal(span, 0);
    return;
  }
  TimeVal life = TimeVal::getCurTime() + secondsScaled(span);
  out = life;
  ORV_Glob::Log("XferLib::GetTimeout - " + names(m) + " - has a lifetime of " +
                timeOfDay(life.sec()));
}

int XferLib::AddXfer(MSG* m) {
  int qlen = tmap.IncQ(m);
  if (qlen == -1) {
    writeHeldLog();
    ORV_Glob::Err("An Illegal output target queue length of -1.");
    return -1;
  }
  // The absolute time-out as GetTimeout gives it, its line held.
  timeval span{};
  GetTimeout(m, span, qlen, false);
  const TimeVal life = TimeVal::getCurTime() + secondsScaled(span.tv_sec);
  m->life = life;
  holdLog("XferLib::GetTimeout - " + names(m) + " - has a lifetime of " + lifeText(life.sec()));
  m->returncode = 0;

  if (m->hw.seqnum == 0) {
    // A re-send keeps its number, so a late answer to the first sending
    // still matches.
    m->hw.seqnum = static_cast<std::uint32_t>(++seqnum);
    if (seqnum == xferdumpnum) {
      // The records as they stand now; handed to the statistics writer by
      // SendMsg once the transfer lock is given back.
      pendingStats = statsWriter().spare();
      measure.CopyRecordsTo(*pendingStats);
      xferdumpnum += xferdumpnum <= 1023 ? 256 : 1024;
    }
  }

  if (!NeedsVPort(m)) {
    holdLog("No Frame - Vport mapping needed.");
    return 0;
  }
  const loc_id_t loc = m->hw.loc;
  const int frame = static_cast<int>(loc.frame());
  const bool bpa = ForBpa(m);
  const int cage = bpa ? 0xff : static_cast<int>(loc.uid());
  unsigned vp = vt.GetVPort(frame, cage);
  if (vp == VPortTbl::kNoVPort) {
    writeHeldLog();
    ORV_Glob::Err(std::string(bpa ? "VPortMap has no BPA entry for frame "
                                  : "VPortMap has no CSP entry for frame ") +
                  HexString(static_cast<unsigned>(frame)) + " cage " + HexString(static_cast<unsigned>(cage)));
    std::ostringstream dump;
    vt.Dump(dump);
    ORV_Glob::Log(dump.str());
    tmap.DecQ(m);  // never goes in flight
    return -1;
  }
  m->hw.vport = vp;
  return 0;
}

const std::string& XferLib::lifeText(long secs) {
  if (secs != lifeSec) {
    lifeTextOf = timeOfDay(secs);
    lifeSec = secs;
  }
  return lifeTextOf;
}

int XferLib::Flush() {
  if (pendingOut.empty()) return 0;
  const int rc = writeAll(pendingOut.data(), pendingOut.size());
  pendingOut.clear();
  if (rc < 0) {
    ORV_Glob::Err("XferLib::SendMsg - could not send a full packet to the Hardware Server.");
    return -1;
  }
  if (rc == 0) {
    ORV_Glob::Err("XferLib::SendMsg - Hardware Server's socket closed.");
    return -1;
  }
  return 0;
}

int XferLib::writeAll(const void* bytes, std::size_t n) {
  Guard g(sendlock);
  return client.send_n(bytes, static_cast<unsigned>(n));
}

int XferLib::SendMsg(MSG* m, bool more) {
  std::size_t frameLen;
  bool held;
  {
    Guard g(xferlock);
    lastSentNoDest = false;
    if (WasAborted(m)) {
      ORV_Glob::Err("XferLib::SendMsg - member of aborted transaction TID" + HexString(static_cast<unsigned>(m->tid)) +
                    " not sent: " + names(m));
      m->returncode = MSG_ABORTED;
      EnQueueMsg(m);
      MSGtbl::MoreSerial(OUTPUT_MSGQ);
      return 0;
    }
    if (AddXfer(m) == -1) {
      lastSentNoDest = true;
      ReQueueNoDest(m);  // answered: the link is fine
      return 0;
    }
    holdLog("XferLib::SendMsg has message " + names(m));

    resetFrame();
    m->toXfer(x);  // clips a length beyond the message's payload record
    frameLen = HW_HDR::kSize + x.hw.length;
    held = more && pendingOut.size() + frameLen <= kSendBuffer;
    const std::size_t at = pendingOut.size();
    pendingOut.resize(at + frameLen);
    std::uint8_t* wire = reinterpret_cast<std::uint8_t*>(pendingOut.data() + at);
    x.hw.toWire(wire);
    std::memcpy(wire + HW_HDR::kSize, x.payload, x.hw.length);
    lastSentSeq = m->hw.seqnum;
    // Parked before its bytes leave, so that its answer, which the input
    // thread may read as soon as they have, always finds it. The frame's
    // copy in `x` is all the rest needs: `m` is the queue's from here on.
    measure.Start(m);
    if (MSGtbl::queue(INPUT_MSGQ)->PutMsg(m) != 0) m = nullptr;
  }
  // The write, the frame's log lines and a statistics dump go without the
  // transfer lock, which the input thread needs for every frame it
  // dispatches.
  // The frame's lines go before its bytes: the answer's lines, which the
  // input thread writes, always come after them. One take of the log lock
  // for all of them.
  heldLog.Xfer(x, true);
  writeHeldLog();
  if (held) {
    writePendingStats();
    return m != nullptr ? 0 : -1;
  }
  // The frames held back go first, in one write with this one.
  const int rc = writeAll(pendingOut.data(), pendingOut.size());
  pendingOut.clear();
  if (rc > 0) {
    writePendingStats();
    return m != nullptr ? 0 : -1;
  }
  ORV_Glob::Err(rc < 0 ? "XferLib::SendMsg - could not send a full packet to the Hardware Server."
                       : "XferLib::SendMsg - Hardware Server's socket closed.");
  if (m != nullptr) {
    // Never sent: not left in flight.
    bool mine;
    {
      Guard g(xferlock);
      mine = MSGtbl::queue(INPUT_MSGQ)->Unlink(m);
    }
    if (mine) delete m;
  }
  return -1;
}

int XferLib::PutMsg(int qid, MSG* m) {
  // Every caller names its queue in our own code.
  ORV_ASSERT(qid >= 0 && qid <= 8, "XferLib::PutMsg for the illegal queue " + std::to_string(qid) + ": " +
                                       m->msgtypestr());
  return MSGtbl::queue(qid)->PutMsg(m);
}

int XferLib::EnQueueMsg(MSG* m) {
  if (m->hw.id <= 8) return PutMsg(m->hw.id, m);
  ORV_Glob::Err("XferLib::EnQueueMsg had a message destined to an illegal queue.");
  delete m;
  return -1;
}

bool XferLib::Buffered() {
  Guard g(rxlock);
  return rx.inAt < rx.inHave;
}

int XferLib::takeBytes(std::uint8_t* into, std::size_t want, TimeVal* timeout, long spinMicros) {
  if (rx.inAt == rx.inHave) {
    const int n = client.recv_some(rx.in, static_cast<unsigned>(sizeof rx.in), timeout, 0, spinMicros);
    if (n <= 0) return n;
    rx.inAt = 0;
    rx.inHave = static_cast<std::size_t>(n);
  }
  const std::size_t k = std::min(want, rx.inHave - rx.inAt);
  std::memcpy(into, rx.in + rx.inAt, k);
  rx.inAt += k;
  return static_cast<int>(k);
}

void XferLib::resetStream() {
  rx.inAt = 0;
  rx.inHave = 0;
  rx.headHave = 0;
  rx.payloadHave = 0;
  rx.skipLeft = 0;
  rx.skipped = 0;
}

bool XferLib::syncHead() {
  constexpr std::uint8_t kMark = 0xAB;  // each byte of the start marker
  constexpr std::size_t kMarkSize = 4;
  const std::size_t have = rx.headHave;
  // No frame class is 0xAB, so in a run of marker bytes the marker is the
  // last four of the run: a frame stays in step even after junk that ends
  // in 0xAB.
  std::size_t keep = have;
  for (std::size_t i = 0; i < have;) {
    if (rx.head[i] != kMark) {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < have && rx.head[i + run] == kMark) ++run;
    if (run >= kMarkSize || i + run == have) {
      keep = run > kMarkSize ? i + run - kMarkSize : i;
      break;
    }
    i += run;
  }
  if (keep > 0) {
    if (rx.skipped == 0)
      ORV_Glob::Err("XferLib::ReceiveMsg - header without the start marker ABABABAB from the Hardware "
                    "Server refused; reading on at the next marker");
    rx.skipped += keep;
    std::memmove(rx.head, rx.head + keep, have - keep);
    rx.headHave = have - keep;
  }
  // The marker is whole once the byte after it shows it is not longer.
  if (rx.headHave <= kMarkSize) return false;
  if (rx.skipped > 0) {
    ORV_Glob::Log("XferLib::ReceiveMsg - " + std::to_string(rx.skipped) +
                  " bytes skipped to the next start marker");
    rx.skipped = 0;
  }
  return true;
}

int XferLib::readFrame(TimeVal* timeout, long spinMicros) {
  for (;;) {
    const bool inHead = rx.headHave < HW_HDR::kSize;
    std::uint8_t* into;
    std::size_t want;
    if (inHead) {
      into = rx.head + rx.headHave;
      want = HW_HDR::kSize - rx.headHave;
    } else if (rx.skipLeft > 0) {
      into = rx.payload;
      want = std::min(rx.skipLeft, sizeof rx.payload);
    } else {
      into = rx.payload + rx.payloadHave;
      want = rx.hdr.length - rx.payloadHave;
    }
    // Never more than this frame still needs: the next frame stays in the
    // transport's buffer for the next call.
    const int n = takeBytes(into, want, timeout, spinMicros);
    if (n == 0) {
      if (errno == ETIME)
        ORV_Glob::Log("XferLib::ReceiveMsg - Read timeout waiting for a response from the Hardware Server.");
      return 0;  // the rest comes later
    }
    if (n < 0) {
      const int err = errno;
      resetFrame();
      if (!inHead) x.hw = rx.hdr;
      resetStream();
      if (err == ECONNRESET) {
        ORV_Glob::Err("XferLib::ReceiveMsg - Hardware Server's socket closed.");
      } else {
        ORV_Glob::Err(inHead ? "XferLib::ReceiveMsg - Did not read a valid header from the Hardware Server."
                             : "XferLib::ReceiveMsg - Did not read payload from the Hardware Server.");
        ORV_Glob::LogXfer(x, false);
      }
      return -1;
    }
    const std::size_t got = static_cast<std::size_t>(n);

    if (inHead) {
      rx.headHave += got;
      if (!syncHead() || rx.headHave < HW_HDR::kSize) continue;
      rx.hdr.fromWire(rx.head);
      rx.payloadHave = 0;
      if (rx.hdr.length > XFER_PAYLOAD_SIZE) {
        // Longer than any frame buffer: read it out and drop it, so that
        // the next header starts where it should.
        ORV_Glob::Err("XferLib::ReceiveMsg - frame of " + std::to_string(rx.hdr.length) +
                      " payload bytes exceeds the frame buffer of " + std::to_string(XFER_PAYLOAD_SIZE) +
                      " bytes; discarded");
        rx.skipLeft = rx.hdr.length;
        continue;
      }
    } else if (rx.skipLeft > 0) {
      rx.skipLeft -= got;
      if (rx.skipLeft > 0) continue;
      rx.headHave = 0;
      return 0;  // read and dropped
    } else {
      rx.payloadHave += got;
    }
    if (rx.payloadHave < rx.hdr.length) continue;

    // A whole frame: into this object's buffer.
    resetFrame();
    x.hw = rx.hdr;
    std::memcpy(x.payload, rx.payload, rx.hdr.length);
    rx.headHave = 0;
    rx.payloadHave = 0;
    return 1;
  }
}

int XferLib::ReceiveMsg(MSG*& m, TimeVal* timeout, long spinMicros) {
  Guard reading(rxlock);
  m = nullptr;
  lastReadWasReply = false;
  // The read needs only the stream; the transfer lock covers the dispatch.
  int rc = readFrame(timeout, spinMicros);
  if (rc <= 0) return rc;

  Guard g(xferlock);
  if (x.hw.major != kMajorAsync && x.hw.ip == getipaddr()) {
    dispatchReply(m);
  } else {
    writeHeldLog();
    if (x.hw.major == kMajorAsync) {
      dispatchAsync(m);
    } else if ((m = NewBroadcast()) != nullptr) {
      EnQueueMsg(m);
    }
  }
  // The frame's lines are written once the log lock is held and before the
  // transfer lock is given back: the next request to this target, which
  // the answer may already have released, is logged after them. A good
  // reply goes to its task only after its lines.
  heldLog.Xfer(x, false);
  heldLog.write(&g);
  if (deliverNow != nullptr) {
    MSG* reply = deliverNow;
    deliverNow = nullptr;
    const loc_id_t loc = reply->hw.loc;
    EnQueueMsg(reply);
    MSGtbl::MoreSerial(OUTPUT_MSGQ, loc);
  }
  return 0;
}

namespace {

std::int64_t monoMicros() {
  const TimeVal now = TimeVal::getMonoTime();
  return static_cast<std::int64_t>(now.sec()) * 1000000 + now.usec();
}

}  // namespace

int XferLib::ReadArrived() {
  MSG* m = nullptr;
  // Every frame of what one read took, before anyone waits on the socket
  // again (the trace line once per frame, as if the reactor had called for
  // each).
  int rc;
  do {
    ORV_Glob::Trace("\nint Input_Task::handle_input (int)");
    rc = ReceiveMsg(m, nullptr);
  } while (rc == 0 && Buffered());
  return rc;
}

long XferLib::ReaderLingerMicros() {
  const long v = readerLinger.load(std::memory_order_relaxed);
  return v > 0 ? v : kReaderLingerMicros;
}

long XferLib::MostReadMicros() {
  const long v = mostRead.load(std::memory_order_relaxed);
  return v > 0 ? v : kMostReadMicros;
}

void XferLib::SetReaderLimits(long lingerMicros, long mostReadMicros) {
  readerLinger.store(lingerMicros, std::memory_order_relaxed);
  mostRead.store(mostReadMicros, std::memory_order_relaxed);
}

XferLib::Reader XferLib::WhoReads() {
  const int s = readerState.load(std::memory_order_acquire);
  return s == kInputReads ? Reader::Input : s == kTaskReads ? Reader::Task : Reader::None;
}

bool XferLib::TakeReading() {
  // The start-up loop reads its own answer itself; and the read takes the
  // read and transfer locks, outermost first.
  if (readerLost.load(std::memory_order_acquire) != 0 || GetRequestLoopActive.load() || xferlock.acquired() ||
      rxlock.acquired())
    return false;
  int expect = kNoReader;
  if (readerState.compare_exchange_strong(expect, kTaskReads, std::memory_order_acq_rel)) return true;
  if (expect == kInputReads && !readerWanted.load(std::memory_order_relaxed))
    readerWanted.store(true, std::memory_order_relaxed);
  return false;
}

void XferLib::GiveReading() {
  readerFreed.store(monoMicros(), std::memory_order_relaxed);
  readerState.store(kNoReader, std::memory_order_release);
}

int XferLib::ReadAsTask(long micros) {
  if (!Buffered()) {
    pollfd p{client.get_handle(), POLLIN, 0};
    const std::int64_t wait = tuvo::scaledMicros(micros);
    const timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    // Nothing yet, or a signal: the caller looks at its queue and comes
    // back. A failed or closed socket shows as readable, and the read
    // below reports it.
    if (r == 0 || (r < 0 && errno == EINTR)) return 0;
  }
  if (ReadArrived() == 0) return 0;
  readerLost.store(1, std::memory_order_release);
  return -1;
}

bool XferLib::InputReads() {
  const int s = readerState.load(std::memory_order_acquire);
  if (s == kInputReads) return true;
  if (s != kNoReader || readerLost.load(std::memory_order_acquire) != 0) return false;
  if (monoMicros() - readerFreed.load(std::memory_order_relaxed) < tuvo::scaledMicros(ReaderLingerMicros()))
    return false;
  int expect = kNoReader;
  return readerState.compare_exchange_strong(expect, kInputReads, std::memory_order_acq_rel);
}

void XferLib::InputYields() {
  if (!readerWanted.load(std::memory_order_relaxed) || readerState.load(std::memory_order_relaxed) != kInputReads)
    return;
  readerWanted.store(false, std::memory_order_relaxed);
  readerFreed.store(monoMicros(), std::memory_order_relaxed);
  readerState.store(kNoReader, std::memory_order_release);
}

bool XferLib::ReaderLost() {
  int expect = 1;
  return readerLost.compare_exchange_strong(expect, 2, std::memory_order_acq_rel);
}

void XferLib::dispatchReply(MSG*& out) {
  MSG* m = nullptr;
  std::string seqLine;
  const int found = MSGtbl::queue(INPUT_MSGQ)->GetSeq(m, x.hw.seqnum, seqLine);
  if (!seqLine.empty()) holdLog(std::move(seqLine));
  if (found != 0 || m == nullptr) {
    writeHeldLog();
    ORV_Glob::Err("XferLib:ReceiveMsg - Invalid packet arrived");
    return;
  }
  out = m;
  lastReadWasReply = true;
  lastReadSeq = x.hw.seqnum;
  holdLog("XferLib::ReceiveMsg has valid reply packet " + names(m));
  tmap.DecQ(m);
  if (HasNoErrors(m)) {
    acceptGoodReply(m);
    return;
  }
  // The rarer outcomes write their lines as they go.
  writeHeldLog();
  if (BusyReturn(m)) {
    MarkBusyWait(m);
  } else if (CanRetry(m)) {
    ReSend(m);
  } else {
    ReQueueError(m);
  }
}

bool XferLib::HasNoErrors(MSG* m) {
  const unsigned t = m->hw.msgtype;
  const std::uint8_t* p = x.payload;
  const std::size_t len = x.hw.length;
  auto byteAt = [&](std::size_t i) -> unsigned { return i < len ? p[i] : 0; };
  if (x.hw.major == kMajorHsError || x.hw.minor == 0x59 || x.hw.minor == 0x56) {
    m->returncode = MSG_HWSERVER_ERR;
    return false;
  }
  if ((IsBpaType(t) || IsDcaType(t)) && byteAt(0) != 0) {
    m->returncode = MSG_BPA_ERR;
    return false;
  }
  if (IsDcaType(t) && byteAt(10) != 0) {
    m->returncode = MSG_DCA_ERR;
    return false;
  }
  if (IsCspType(t) && byteAt(4) != 0) {
    m->returncode = MSG_CSP_ERR;
    return false;
  }
  if (IsCspType(t) && len > kCspReplyLimit) {
    m->returncode = MSG_PARAM_ERR;
    return false;
  }
  return true;
}

bool XferLib::BusyReturn(MSG* m) {
  if (GetRequestLoopActive || m->busytry <= 0) return false;
  const unsigned t = m->hw.msgtype;
  const std::size_t len = x.hw.length;
  if ((IsBpaType(t) || IsDcaType(t)) && len > 0 && x.payload[0] == 'X') return true;
  if (IsCspType(t) && len > 4 && (x.payload[4] == 0xFF || x.payload[4] == 0x0D)) return true;
  return false;
}

void XferLib::MarkBusyWait(MSG* m) {
  if (m->msgstate == MSG_TRAN) m->msgstate = MSG_TRANBUSY;
  else if (m->msgstate == MSG_REQUEST) m->msgstate = MSG_REQBUSY;
  const long delay = IsCspType(m->hw.msgtype) ? BUSY_DELAY : kOtherBusyDelay;
  m->life = TimeVal::getCurTime() + secondsScaled(delay);
  measure.Busy(m);
  MSGtbl::queue(INPUT_MSGQ)->PutMsg(m);
}

bool XferLib::CanRetry(MSG* m) {
  if (m->retry <= 0) return false;
  --m->retry;
  return true;
}

bool XferLib::CanRetryBusy(MSG* m) {
  if (m->busytry <= 0) return false;
  --m->busytry;
  return true;
}

void XferLib::ReSend(MSG* m) {
  ORV_Glob::Log(std::string("XferLib will resend a ") + m->msgtypestr() + " request, seq# " +
                HexString(m->hw.seqnum));
  if (m->msgstate == MSG_TRANBUSY) m->msgstate = MSG_TRAN;
  else if (m->msgstate == MSG_REQBUSY) m->msgstate = MSG_REQUEST;
  measure.Retry(m);
  MSGtbl::queue(OUTPUT_MSGQ)->InsertMsg(m);
}

void XferLib::copyReply(MSG* m, std::size_t limit) {
  const std::size_t n = std::min<std::size_t>(x.hw.length, limit);
  if (IsDcaType(m->hw.msgtype)) {
    const std::uint8_t passThru = kDcaPassThru;
    if (m->setPayload(&passThru, 1, 0) == 0) m->setPayload(x.payload, n, 1);
  } else {
    m->setPayload(x.payload, n, 0);
  }
}

void XferLib::ReQueueReply(MSG* m) {
  acceptGoodReply(m);
  writeHeldLog();
  MSG* reply = deliverNow;
  deliverNow = nullptr;
  const loc_id_t loc = reply->hw.loc;
  EnQueueMsg(reply);
  MSGtbl::MoreSerial(OUTPUT_MSGQ, loc);
}

void XferLib::acceptGoodReply(MSG* m) {
  if (m->msgstate == MSG_TRAN) m->msgstate = MSG_COMMIT;
  else if (m->msgstate == MSG_REQUEST) m->msgstate = MSG_REPLY;
  x.life_sec = static_cast<std::int32_t>(m->life.tv_sec);
  x.life_usec = static_cast<std::int32_t>(m->life.tv_usec);
  m->hw.length = x.hw.length;
  m->hw.major = x.hw.major;
  m->hw.minor = x.hw.minor;
  m->returncode = 0;
  copyReply(m, x.hw.length);  // a reply beyond the class's record: clipped, code 9
  holdLog("XferLib placed a good " + names(m));
  measure.Stop(m);
  deliverNow = m;
}

std::string XferLib::rcText(const MSG* m) const {
  std::string text;
  MSG_Err_String(m->returncode, text);
  std::string dev;
  switch (m->returncode) {
    case MSG_BPA_ERR: BPA_Err_String(x.payload[0], dev); break;
    case MSG_CSP_ERR: CSP_Err_String(x.payload[4], dev); break;
    case MSG_DCA_ERR: DCA_Err_String(x.payload[10], dev); break;
    default: break;
  }
  return dev.empty() ? text : text + " " + dev;
}

void XferLib::ReQueueError(MSG* m) {
  m->hw.length = x.hw.length;
  m->hw.major = x.hw.major;
  m->hw.minor = x.hw.minor;
  x.life_sec = static_cast<std::int32_t>(m->life.tv_sec);
  x.life_usec = static_cast<std::int32_t>(m->life.tv_usec);
  // The classification's code tells more than a clipping would: keep it.
  const std::int32_t code = m->returncode;
  copyReply(m, kCspReplyLimit);
  if (code != 0) m->returncode = code;
  ORV_Glob::Log("XferLib placed an error " + names(m) + " " + rcText(m));
  AbortTransaction(m);
  measure.Stop(m);
  EnQueueMsg(m);
  MSGtbl::MoreSerial(OUTPUT_MSGQ);
}

int XferLib::ReQueueNoDest(MSG* m) {
  m->returncode = MSG_VPORT_DOWN;
  std::string text;
  MSG_Err_String(MSG_VPORT_DOWN, text);
  ORV_Glob::Err("XferLib placed an destination down error " + names(m) + " " + text);
  ORV_Glob::LogMsg(m);
  int rc = EnQueueMsg(m);
  MSGtbl::MoreSerial(OUTPUT_MSGQ);
  return rc;
}

void XferLib::AbortTransaction(MSG* m) {
  if (m->msgstate != MSG_TRAN || m->tid == 0) return;
  PktLib::AbortTransaction(m->tid);
  abortedTids.push_back(m->tid);
  // Ids wrap only after 0x3fffffff transactions; a short memory is enough.
  if (abortedTids.size() > 64) abortedTids.pop_front();
}

bool XferLib::WasAborted(const MSG* m) {
  if (m->msgstate != MSG_TRAN || m->tid == 0) return false;
  for (int tid : abortedTids)
    if (tid == m->tid) return true;
  return false;
}

void XferLib::PurgeTimeouts() {
  Guard g(xferlock);
  const TimeVal now = TimeVal::getCurTime();
  MSG* m = nullptr;
  while (MSGtbl::queue(INPUT_MSGQ)->GetTime(m, now) == 0 && m != nullptr) {
    if (m->msgstate == MSG_REQBUSY || m->msgstate == MSG_TRANBUSY) {
      ORV_Glob::Log("XferLib::PurgeTimeouts Busy resend MSG#" + HexString(m->hw.seqnum));
      CanRetryBusy(m);
      ReSend(m);
      continue;
    }
    ORV_Glob::Err("XferLib::PurgeTimeouts Timed out MSG# " + HexString(m->hw.seqnum));
    m->returncode = MSG_TIMEDOUT;
    tmap.DecQ(m);
    if (CanRetry(m)) {
      ReSend(m);
      continue;
    }
    AbortTransaction(m);
    measure.Stop(m);
    EnQueueMsg(m);
    MSGtbl::MoreSerial(OUTPUT_MSGQ);
  }
}

void XferLib::SetSyncSpin(long micros) { syncSpinMicros.store(micros, std::memory_order_relaxed); }

int XferLib::GetRequestLoop() {
  struct Active {
    Active() { GetRequestLoopActive = true; }
    ~Active() { GetRequestLoopActive = false; }
  } active;

  MSG* m = nullptr;
  if (GetMsg(m) != 0 || m == nullptr) {
    ORV_Glob::Fatal("GetMsg had mutex or queue failed while waiting");
    return -1;
  }
  timeval span{};
  GetTimeout(m, span, 1, false);
  TimeVal wait(span);
  m->retry = 0;
  m->returncode = 0;

  if (SendMsg(m) != 0) {
    ORV_Glob::Fatal("XferLib::GetRequestLoop call to SendMsg had a failure");
    return -1;
  }
  if (lastSentNoDest) return 0;
  const std::uint32_t mine = lastSentSeq;
  // The deadline was stamped by SendMsg: now + the scaled span.
  const long limit = (TimeVal::getCurTime() + tuvo::scaled(wait)).sec() + 1;

  for (;;) {
    MSG* got = nullptr;
    if (ReceiveMsg(got, &wait, syncSpinMicros.load(std::memory_order_relaxed)) != 0) {
      ORV_Glob::Fatal("XferLib::GetRequestLoop call to ReciveMsg had a failure");
      return -1;
    }
    if (got == nullptr) ORV_Glob::Log("XferLib::GetRequestLoop - no valid packet received this pass.");
    if (TimeVal::getCurTime().sec() > limit) {
      ORV_Glob::Err("XferLib::GetRequestLoop timed out waiting for a message.");
      PurgeTimeouts();
      return 0;
    }
    // Only the answer to this request ends the wait: an async or a
    // broadcast of the same type does not.
    if (got != nullptr && lastReadWasReply && lastReadSeq == mine) return 0;
  }
}

void XferLib::DumpStats(int /*seq*/) {
  std::unique_ptr<MSGTIMETBL> copy = statsWriter().spare();
  {
    Guard g(xferlock);
    measure.CopyRecordsTo(*copy);
  }
  StatsWriter& writer = statsWriter();
  writer.waitWritten(writer.post(std::move(copy)));
}

void XferLib::WaitForStats() { statsWriter().waitAllWritten(); }

void XferLib::holdLog(std::string text, const std::source_location& where) {
  heldLog.Log(std::move(text), where);
}

void XferLib::writeHeldLog() { heldLog.write(); }

void XferLib::writePendingStats() {
  if (pendingStats == nullptr) return;
  statsWriter().post(std::move(pendingStats));
}
