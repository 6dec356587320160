#include "XferLib.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "HexText.h"
#include "MSG.h"
#include "MSGQ.h"
#include "OrvLog.h"
#include "TimeScale.h"

namespace {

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

// Most requests one SendClaimed sends: a thread that queued requests sends
// its own and what is ready beside them, not the output loop's whole work.
constexpr int kMostSentReady = 64;

}  // namespace

XferLib::XferLib(Transport& t) : t_(t) { resetFrame(); }

int XferLib::GetMsg(MSG*& m, bool* more, bool standing) {
  if (!pendingOut.empty()) {
    // Frames held back for this one go out before any wait.
    timeval none{0, 0};
    if (t_.schedule.GetSerialMSG(m, &none, more) == 0) return 0;
    if (Flush() != 0) return -1;
  }
  for (;;) {
    int rc = t_.schedule.GetSerialMSG(m, nullptr, more, standing);
    // ENOMSG: the in-flight queue changed between the wake-up and the walk;
    // nothing failed, so look again rather than stop the sender.
    if (rc == 0 || errno != ENOMSG) return rc;
  }
}

int XferLib::SendClaimed() {
  bool failed = false;
  for (int n = 0; n < kMostSentReady; ++n) {
    MSG* m = nullptr;
    bool more = false;
    if (t_.schedule.TakeSerialNow(m, &more) != 0) break;
    if (SendMsg(m, more && n + 1 < kMostSentReady) != 0) {
      failed = true;  // SendMsg has deleted the request
      break;
    }
  }
  if (!failed && Flush() != 0) failed = true;
  if (failed) linklog::Fatal("Xfer.SendMsg failed sending a message");
  t_.schedule.ReturnSending(failed);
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
  long span = static_cast<long>(qlen) * t_.linkSettings().xferTimeout;
  if (ForMOPS(m)) span += kMopsExtra;
  if (!absolute) {
    out = TimeVal(span, 0);
    return;
  }
  TimeVal life = TimeVal::getCurTime() + secondsScaled(span);
  out = life;
  linklog::Log("XferLib::GetTimeout - " + names(m) + " - has a lifetime of " +
                timeOfDay(life.sec()));
}

int XferLib::AddXfer(MSG* m) {
  int qlen = t_.tmap.IncQ(m);
  if (qlen == -1) {
    writeHeldLog();
    linklog::Err("An Illegal output target queue length of -1.");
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
    m->hw.seqnum = static_cast<std::uint32_t>(++t_.seqnum);
    if (t_.seqnum == t_.dumpAt) {
      // The records as they stand now; handed to the statistics writer by
      // SendMsg once the transfer lock is given back.
      pendingStats = t_.stats.spare();
      t_.measure.CopyRecordsTo(*pendingStats);
      t_.dumpAt += t_.dumpAt <= 1023 ? 256 : 1024;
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
  unsigned vp = t_.vt.GetVPort(frame, cage);
  if (vp == VPortTbl::kNoVPort) {
    writeHeldLog();
    linklog::Err(std::string(bpa ? "VPortMap has no BPA entry for frame "
                                  : "VPortMap has no CSP entry for frame ") +
                  HexString(static_cast<unsigned>(frame)) + " cage " + HexString(static_cast<unsigned>(cage)));
    std::ostringstream dump;
    t_.vt.Dump(dump);
    linklog::Log(dump.str());
    t_.tmap.DecQ(m);  // never goes in flight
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
    linklog::Err("XferLib::SendMsg - could not send a full packet to the Hardware Server.");
    return -1;
  }
  if (rc == 0) {
    linklog::Err("XferLib::SendMsg - Hardware Server's socket closed.");
    return -1;
  }
  return 0;
}

int XferLib::writeAll(const void* bytes, std::size_t n) {
  Guard g(t_.sendlock);
  return t_.client.send_n(bytes, static_cast<unsigned>(n));
}

int XferLib::SendMsg(MSG* m, bool more) {
  std::size_t frameLen;
  bool held;
  {
    Guard g(t_.xferlock);
    lastSentNoDest = false;
    if (t_.WasAborted(m)) {
      linklog::Err("XferLib::SendMsg - member of aborted transaction TID" + HexString(static_cast<unsigned>(m->tid)) +
                    " not sent: " + names(m));
      m->returncode = MSG_ABORTED;
      EnQueueMsg(m);
      t_.schedule.MoreSerial();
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
    t_.measure.Start(m, t_.wait_);
    if (t_.active_.PutMsg(m) != 0) m = nullptr;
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
  linklog::Err(rc < 0 ? "XferLib::SendMsg - could not send a full packet to the Hardware Server."
                       : "XferLib::SendMsg - Hardware Server's socket closed.");
  if (m != nullptr) {
    // Never sent: not left in flight.
    bool mine;
    {
      Guard g(t_.xferlock);
      mine = t_.active_.Unlink(m);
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
  linklog::Err("XferLib::EnQueueMsg had a message destined to an illegal queue.");
  delete m;
  return -1;
}

int XferLib::ReceiveMsg(MSG*& m, TimeVal* timeout, long spinMicros) {
  Guard reading(t_.rxlock);
  m = nullptr;
  lastReadWasReply = false;
  // The read needs only the stream; the transfer lock covers the dispatch.
  int rc = readFrame(timeout, spinMicros);
  if (rc <= 0) return rc;

  Guard g(t_.xferlock);
  if (x.hw.major != kMajorAsync && x.hw.ip == t_.getipaddr()) {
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
    t_.schedule.MoreSerial(loc);
  }
  return 0;
}

int XferLib::ReadArrived() {
  MSG* m = nullptr;
  // Every frame of what one read took, before anyone waits on the socket
  // again (the trace line once per frame, as if the reactor had called for
  // each).
  int rc;
  do {
    linklog::Trace("\nint Input_Task::handle_input (int)");
    rc = ReceiveMsg(m, nullptr);
  } while (rc == 0 && t_.Buffered());
  return rc;
}

int XferLib::ReadAsTask(long micros) {
  if (!t_.Buffered()) {
    pollfd p{t_.client.get_handle(), POLLIN, 0};
    const std::int64_t wait = tuvo::scaledMicros(micros);
    const timespec ts{static_cast<time_t>(wait / 1000000), static_cast<long>(wait % 1000000) * 1000};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    // Nothing yet, or a signal: the caller looks at its queue and comes
    // back. A failed or closed socket shows as readable, and the read
    // below reports it.
    if (r == 0 || (r < 0 && errno == EINTR)) return 0;
  }
  if (ReadArrived() == 0) return 0;
  t_.reader.lost();
  return -1;
}

void XferLib::dispatchReply(MSG*& out) {
  // A request answered busy goes back to the in-flight queue, one to be
  // retried to the head of the output queue: the output queue's lock, which
  // the serial selection holds for its walk, is held from its taking to its
  // putting back, so that the selection never finds its frame and cage free
  // in between and sends the next request there ahead of it.
  Guard moving(t_.wait_.lock());
  MSG* m = nullptr;
  std::string seqLine;
  const int found = t_.active_.GetSeq(m, x.hw.seqnum, seqLine);
  if (!seqLine.empty()) holdLog(std::move(seqLine));
  if (found != 0 || m == nullptr) {
    moving.release();
    writeHeldLog();
    linklog::Err("XferLib:ReceiveMsg - Invalid packet arrived");
    return;
  }
  out = m;
  lastReadWasReply = true;
  lastReadSeq = x.hw.seqnum;
  holdLog("XferLib::ReceiveMsg has valid reply packet " + names(m));
  t_.tmap.DecQ(m);
  if (HasNoErrors(m)) {
    moving.release();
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
    moving.release();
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
  if (t_.syncLoop.load(std::memory_order_relaxed) || m->busytry <= 0) return false;
  const unsigned t = m->hw.msgtype;
  const std::size_t len = x.hw.length;
  if ((IsBpaType(t) || IsDcaType(t)) && len > 0 && x.payload[0] == 'X') return true;
  if (IsCspType(t) && len > 4 && (x.payload[4] == 0xFF || x.payload[4] == 0x0D)) return true;
  return false;
}

void XferLib::MarkBusyWait(MSG* m) {
  if (m->msgstate == MSG_TRAN) m->msgstate = MSG_TRANBUSY;
  else if (m->msgstate == MSG_REQUEST) m->msgstate = MSG_REQBUSY;
  const long delay = IsCspType(m->hw.msgtype) ? t_.linkSettings().busyDelay : kOtherBusyDelay;
  m->life = TimeVal::getCurTime() + secondsScaled(delay);
  t_.measure.Busy(m);
  t_.active_.PutMsg(m);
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
  linklog::Log(std::string("XferLib will resend a ") + m->msgtypestr() + " request, seq# " +
                HexString(m->hw.seqnum));
  if (m->msgstate == MSG_TRANBUSY) m->msgstate = MSG_TRAN;
  else if (m->msgstate == MSG_REQBUSY) m->msgstate = MSG_REQUEST;
  t_.measure.Retry(m);
  // The callers that take it out of the in-flight queue hold the output
  // queue's lock over the move.
  MSGQ* output = &t_.wait_;
  if (output->lock().acquired()) output->insertLocked(m);
  else output->InsertMsg(m);
}

void XferLib::copyReply(MSG* m, std::size_t limit) {
  const std::size_t n = std::min<std::size_t>(x.hw.length, limit);
  if (IsDcaType(m->hw.msgtype)) {
    const std::uint8_t passThru = kDcaPassThru;
    if (m->setPayload(&passThru, 1, 0) == 0) m->setPayload(x.payload, n, 1);
  } else {
    m->setAnswer(x.payload, n);
  }
}

void XferLib::ReQueueReply(MSG* m) {
  acceptGoodReply(m);
  writeHeldLog();
  MSG* reply = deliverNow;
  deliverNow = nullptr;
  const loc_id_t loc = reply->hw.loc;
  EnQueueMsg(reply);
  t_.schedule.MoreSerial(loc);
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
  t_.measure.Stop(m);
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
  linklog::Log("XferLib placed an error " + names(m) + " " + rcText(m));
  AbortTransaction(m);
  t_.measure.Stop(m);
  // Its target is free again, as after a good reply: only a request
  // waiting for that target needs the sender (a wake for nothing would end
  // a task's hold on the sending).
  const loc_id_t loc = m->hw.loc;
  EnQueueMsg(m);
  t_.schedule.MoreSerial(loc);
}

int XferLib::ReQueueNoDest(MSG* m) {
  m->returncode = MSG_VPORT_DOWN;
  std::string text;
  MSG_Err_String(MSG_VPORT_DOWN, text);
  linklog::Err("XferLib placed an destination down error " + names(m) + " " + text);
  linklog::Msg(m);
  int rc = EnQueueMsg(m);
  t_.schedule.MoreSerial();
  return rc;
}

void XferLib::AbortTransaction(MSG* m) {
  if (m->msgstate != MSG_TRAN || m->tid == 0) return;
  t_.FailTransaction(m->tid);
}

void XferLib::PurgeTimeouts() {
  Guard g(t_.xferlock);
  const TimeVal now = TimeVal::getCurTime();
  for (;;) {
    // A request sent again moves from the in-flight queue to the head of the
    // output queue under the output queue's lock, as in dispatchReply: its
    // frame and cage never look free to the serial selection on the way.
    Guard moving(t_.wait_.lock());
    MSG* m = nullptr;
    if (t_.active_.GetTime(m, now) != 0 || m == nullptr) break;
    if (m->msgstate == MSG_REQBUSY || m->msgstate == MSG_TRANBUSY) {
      linklog::Log("XferLib::PurgeTimeouts Busy resend MSG#" + HexString(m->hw.seqnum));
      CanRetryBusy(m);
      ReSend(m);
      continue;
    }
    linklog::Err("XferLib::PurgeTimeouts Timed out MSG# " + HexString(m->hw.seqnum));
    m->returncode = MSG_TIMEDOUT;
    t_.tmap.DecQ(m);
    if (CanRetry(m)) {
      ReSend(m);
      continue;
    }
    moving.release();
    AbortTransaction(m);
    t_.measure.Stop(m);
    const loc_id_t loc = m->hw.loc;  // its target is free again
    EnQueueMsg(m);
    t_.schedule.MoreSerial(loc);
  }
}

int XferLib::GetRequestLoop() {
  struct Active {
    explicit Active(std::atomic<bool>& on) : on_(on) { on_ = true; }
    ~Active() { on_ = false; }
    std::atomic<bool>& on_;
  } active(t_.syncLoop);

  MSG* m = nullptr;
  if (GetMsg(m) != 0 || m == nullptr) {
    linklog::Fatal("GetMsg had mutex or queue failed while waiting");
    return -1;
  }
  timeval span{};
  GetTimeout(m, span, 1, false);
  TimeVal wait(span);
  m->retry = 0;
  m->returncode = 0;

  if (SendMsg(m) != 0) {
    linklog::Fatal("XferLib::GetRequestLoop call to SendMsg had a failure");
    return -1;
  }
  if (lastSentNoDest) return 0;
  const std::uint32_t mine = lastSentSeq;
  // The deadline was stamped by SendMsg: now + the scaled span.
  const long limit = (TimeVal::getCurTime() + tuvo::scaled(wait)).sec() + 1;

  for (;;) {
    MSG* got = nullptr;
    if (ReceiveMsg(got, &wait, t_.linkSettings().syncSpinMicros) != 0) {
      linklog::Fatal("XferLib::GetRequestLoop call to ReciveMsg had a failure");
      return -1;
    }
    if (got == nullptr) linklog::Log("XferLib::GetRequestLoop - no valid packet received this pass.");
    if (TimeVal::getCurTime().sec() > limit) {
      linklog::Err("XferLib::GetRequestLoop timed out waiting for a message.");
      PurgeTimeouts();
      return 0;
    }
    // Only the answer to this request ends the wait: an async or a
    // broadcast of the same type does not.
    if (got != nullptr && lastReadWasReply && lastReadSeq == mine) return 0;
  }
}

void XferLib::holdLog(std::string text, const std::source_location& where) {
  heldLog.Log(std::move(text), where);
}

void XferLib::writeHeldLog() { heldLog.write(); }

void XferLib::writePendingStats() {
  if (pendingStats == nullptr) return;
  t_.stats.post(std::move(pendingStats));
}
