/*
 * Carries request messages from a pending list to the sending side and brings their answers back,
 * for one owning thread. Builders fill a message and give it to AddRequest; QueueRequests or
 * QueueTransaction later releases the whole pending list, noting each message's key in reqlist
 * just before the send policy gets it. The take path, or Accept for a message the caller dequeued
 * itself, decodes the answer and strikes that note through forget. When the policy picks
 * Route::Send, the messages are only claimed inside the loop and sendClaimed sends them after it.
 */
#include "PktLib.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <sstream>

#include "HW_MSG.h"
#include "Orv_MSG.h"
#include "MSGQ.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "TimeScale.h"
#include "Transport.h"
#include "XferLib.h"


namespace {

// Shared by all PktLib objects of the process, so the shutdown starts once whichever library asks
// first.
std::atomic<bool> exitStarted{false};

// Selects which ready test and which getter of the queue take uses; kAsync also skips the socket
// reading and the forget step.
enum TakeKind { kAny, kReply, kAsync };

}  // namespace

// An answer is paired with its request by these four fields alone. Payload and length take no
// part, so requests that differ only there share a key.
MSGCMD::MSGCMD(const MSG& m)
    : msgtype(m.hw.msgtype), qid(m.hw.id), loc(m.hw.loc), vport(m.hw.vport) {}

const char* Qstr(int qid) {
  static const char* const kNames[9] = {" OUTPUT_MSGQ ", " INIT_MSGQ ", " RECOV_MSGQ ",
                                        " ROUTE_MSGQ ",  " DIAGS_MSGQ ", " EXT_MSGQ ",
                                        " SYS_MSGQ ",    " INPUT_MSGQ ", " COMM_MSGQ "};
  return qid >= 0 && qid <= 8 ? kNames[qid] : " ILLEGAL MSGQ ";
}

PktLib::PktLib(int qid, Transport& transport) : qid_(qid), t_(transport), policy_(transport) {}
// Messages still in mlist were never released, so they are deleted unsent together with the list.
PktLib::~PktLib() { endHold(); }

int PktLib::LastTransId() const { return t_.LastTransId(); }

void PktLib::SetTransId(int id) { t_.SetTransId(id); }

void PktLib::FillHeader(MSG& m, std::uint8_t type, std::uint8_t major, std::uint8_t minor,
                        loc_id_t loc, std::uint32_t vport, std::uint8_t cageid,
                        std::uint16_t length) {
  m.hw.msgtype = type;
  m.hw.id = static_cast<std::uint8_t>(qid_);
  m.hw.ip = t_.getipaddr();
  m.hw.major = major;
  m.hw.minor = minor;
  m.hw.loc = loc;
  m.hw.vport = vport;
  m.hw.cageid = cageid;
  m.hw.length = length;
}

// Takes over m on each path, so the caller must not use it afterwards. A given rc wins over the
// master check: bad arguments on a backup report rc, not MSG_NOT_SNM. As the result is 0 either
// way, a failure shows only in the returncode of the message that arrives on the owner's queue.
int PktLib::AddRequest(MSG* m, bool masterOnly, int rc) {
  if (rc != 0) {
    m->returncode = rc;
    ReQueueMsg(qid_, m);
  } else if (masterOnly && !ORV_Glob::isaSNM()) {
    m->returncode = MSG_NOT_SNM;
    ReQueueMsg(qid_, m);
  } else {
    mlist.emplace_back(m);
  }
  return 0;
}

int PktLib::Registration(timeval start) {
  ORV_Glob::Trace("int PktLib::Registration (timeval)");
  auto* m = new HW_MSG;
  // The length of 16 covers the four little-endian 32-bit words written below at offsets 0, 4, 8
  // and 12.
  FillHeader(*m, HS_REGISTRATION, 0x20, 0x40, loc_id_t(), 0, 0, 16);
  std::uint8_t* p = m->hs.payload;
  orv::putLe32(p, t_.getipaddr());
  orv::putLe32(p + 4, static_cast<std::uint32_t>(start.tv_sec));
  orv::putLe32(p + 8, static_cast<std::uint32_t>(start.tv_usec));
  orv::putLe32(p + 12, kRegistrationMask);
  return AddRequest(m, false);
}

int PktLib::EnumBpa() {
  ORV_Glob::Trace("int PktLib::EnumBpa ()");
  auto* m = new HW_MSG;
  FillHeader(*m, HS_QUERYBPA, 0x10, 0x1a, loc_id_t(), 0, 0, 0);
  return AddRequest(m, false);
}

int PktLib::EnumCsp() {
  ORV_Glob::Trace("int PktLib::EnumCsp ()");
  auto* m = new HW_MSG;
  FillHeader(*m, HS_QUERYCSP, 0x10, 0x17, loc_id_t(), 0, 0, 0);
  return AddRequest(m, false);
}

void PktLib::QueueRequests(int retry) {
  ORV_Glob::Trace(std::string("void PktLib::QueueRequests (int)") + Qstr(qid_) + "\n");
  // One route is chosen for the whole batch, while mlist still has its full size.
  Route how = policy_.route(mlist.size(), ownReady());
  for (auto& owned : mlist) {
    std::string id, key;
    // This, the identity and the key are all worked out before put, after which the message is no
    // longer this function's to read.
    const bool portByTransport = XferLib::NeedsVPort(owned.get());
    if (dropDuplicates_) {
      id = identity(*owned);
      // The count rises inside this loop, so copies within one batch are caught too: the first of
      // two identical requests brings it to 1, and the second finds 1 > 0 and is deleted.
      if (openCount_[id] > 0) {
        ORV_Glob::Log(std::string("PktLib::QueueRequests ") + owned->msgtypestr() + " for vport " +
                      HexString(owned->hw.vport) + " loc " + HexString(owned->hw.loc.word) +
                      " is queued or in flight already, not queued again");
        owned.reset();
        continue;
      }
      key = keyText(matchKey(*owned));
    }
    MSG* m = owned.release();
    m->msgstate = MSG_REQUEST;
    if (retry != 0) m->retry = static_cast<std::int16_t>(retry);
    // Recorded before put because m may not be read afterwards. Only the owning thread touches
    // reqlist, so on a refusal the last entry is still this one and pop_back removes the right
    // record.
    reqlist.push_back(MSGCMD(*m), portByTransport);
    if (policy_.put(m, how) != 0) {
      reqlist.pop_back();  // refused: deleted
    } else if (dropDuplicates_) {
      // The count must be raised before the next line moves id away.
      ++openCount_[id];
      openByKey_[key].push_back(std::move(id));
    }
  }
  // The loop left only null pointers behind; clearing them makes Pending() count from zero again.
  mlist.clear();
  if (how == Route::Send) sendClaimed();
}

bool PktLib::ownReady() const {
  MSGQ* own = MSGtbl::queue(qid_);
  return own != nullptr && own->MsgReady();
}

void PktLib::endHold() {
  if (policy_.endHold()) sendClaimed();
}

void PktLib::sendClaimed() {
  if (!sender_) sender_ = std::make_unique<XferLib>(t_);
  sender_->SendClaimed();
}

// The transport overwrites the port of such requests, so a key that kept the original port would
// not match the answer.
MSGCMD PktLib::matchKey(const MSG& m) {
  return XferLib::NeedsVPort(&m) ? RequestList::withoutPort(MSGCMD(m)) : MSGCMD(m);
}

std::string PktLib::keyText(const MSGCMD& k) {
  // Thirteen bytes: 1 for the type and 4 each for queue id, location and port. The fixed width
  // lets identity append the payload without the two parts running together.
  std::string t(13, '\0');
  t[0] = static_cast<char>(k.msgtype);
  std::memcpy(&t[1], &k.qid, 4);
  const std::uint32_t loc = k.loc.word;
  std::memcpy(&t[5], &loc, 4);
  std::memcpy(&t[9], &k.vport, 4);
  return t;
}

std::string PktLib::identity(const MSG& m) {
  // The smaller of the two sizes keeps the copy inside the message when the header gives a length
  // beyond its payload area.
  std::size_t n = std::min<std::size_t>(m.hw.length, m.payloadCapacity());
  return keyText(matchKey(m)) + std::string(reinterpret_cast<const char*>(m.payloadBytes()), n);
}

int PktLib::QueueTransaction(int retry) {
  // What this thread sends itself goes out once the lock is given back.
  const Route how = policy_.routeTransaction(mlist.size(), ownReady());
  const int id = queueTransaction(retry, how);
  if (how == Route::Send) sendClaimed();
  return id;
}

int PktLib::queueTransaction(int retry, Route how) {
  // Held over both the id and the puts, so members of two transactions queued by different threads
  // do not mix. An empty pending list still uses up an id.
  Guard g(t_.transactionLock());
  const int id = t_.NextTransId(kTransIdWrap);
  const int n = static_cast<int>(mlist.size());
  ORV_Glob::Trace("int PktLib::QueueTransaction (int) TID " + HexString(id) + " has items " + HexString(n));
  int s = 0;
  for (auto& owned : mlist) {
    MSG* m = owned.release();
    m->tid = id;
    m->msgstate = MSG_TRAN;
    // With three requests pending, the members get tseq 1, 2 and 3, each with tnum 3.
    // DropDuplicates has no effect here.
    m->tseq = static_cast<std::int16_t>(++s);
    m->tnum = static_cast<std::int16_t>(n);
    if (retry != 0) m->retry = static_cast<std::int16_t>(retry);
    reqlist.push_back(MSGCMD(*m), XferLib::NeedsVPort(m));
    if (policy_.put(m, how) != 0) reqlist.pop_back();  // refused: deleted
  }
  mlist.clear();
  return id;
}

std::uint32_t PktLib::LastSeqNum() const { return t_.LastSeqNum(); }

int PktLib::AbortTransaction(int tid) {
  t_.AbortTransaction(tid);
  return 0;
}

void PktLib::forget(const MSG& m) {
  // The answer of a request whose port the transport chose carries that
  // port: its record is found without it.
  const MSGCMD answer(m);
  // The removal has to come first in this test, since it must happen even when no duplicate
  // records exist.
  if (!reqlist.remove(answer) || openByKey_.empty()) return;
  auto at = openByKey_.find(keyText(answer));
  if (at == openByKey_.end()) at = openByKey_.find(keyText(RequestList::withoutPort(answer)));
  if (at == openByKey_.end()) return;
  // Equal keys are answered oldest first. With payloads A and B open under one key, the first
  // answer lowers A's count, and at zero A may be queued again. The front entry is read here
  // before pop_front discards it.
  auto count = openCount_.find(at->second.front());
  if (count != openCount_.end() && --count->second <= 0) openCount_.erase(count);
  at->second.pop_front();
  if (at->second.empty()) openByKey_.erase(at);
}

int PktLib::take(MSG*& m, timeval* timeout, int kind, const char* signature) {
  MSGQ* queue = MSGtbl::queue(qid_);
  if (queue == nullptr) return -1;
  MSGQ& q = *queue;
  // Held requests go out before this thread waits; its run of quick
  // steps ends there.
  if (policy_.inRun() && !(kind == kReply ? q.ReplyReady() : kind == kAsync ? q.AsyncReady() : q.MsgReady())) {
    policy_.endRun();
    endHold();
  }
  timeval left{};
  // The caller's time-out is replaced only when reading used up part of a bounded one; on false
  // the original pointer, null included, goes to the getter.
  if (kind != kAsync && !reqlist.empty() && readWhileWaiting(q, kind, timeout, left)) timeout = &left;
  int rc = kind == kReply   ? q.GetReply(m, timeout)
           : kind == kAsync ? q.GetAsync(m, timeout)
                            : q.GetMsg(m, timeout);
  if (rc != 0 || m == nullptr) return -1;
  ORV_Glob::Trace(std::string(signature) + " " + m->msgtypestr() + m->msgqidstr());
  decodeAndLog(*m);
  if (kind != kAsync) forget(*m);
  policy_.took();
  return 0;
}

bool PktLib::readWhileWaiting(MSGQ& q, int kind, const timeval* timeout, timeval& left) {
  auto ready = [&] { return kind == kReply ? q.ReplyReady() : q.MsgReady(); };
  // A take that does not wait only looks at its queue: holding the socket
  // without reading it would keep the input thread off it.
  if ((timeout != nullptr && timeout->tv_sec <= 0 && timeout->tv_usec <= 0) || ready() ||
      !t_.TakeReading())
    return false;
  if (!sender_) sender_ = std::make_unique<XferLib>(t_);
  const TimeVal start = TimeVal::getMonoTime();
  const TimeVal most = start + tuvo::scaled(TimeVal(0, t_.linkSettings().mostReadMicros));
  const bool bounded = timeout != nullptr;
  const TimeVal deadline = bounded ? start + tuvo::scaled(TimeVal(*timeout)) : most;
  // Reading ends at the earlier of the caller's deadline and the link's own limit. With a null
  // time-out only the link's limit counts, and the wait then goes on at the queue.
  const TimeVal stop = deadline < most ? deadline : most;
  TimeVal now = start;
  while (!ready() && now < stop) {
    const TimeVal rest = stop - now;
    const long restMicros = rest.sec() * 1000000L + rest.usec();
    // The slice is scaled by the read; what is left of the stop is real.
    const long slice =
        std::min(t_.linkSettings().readSliceMicros, std::max(1L, static_cast<long>(restMicros * tuvo::timeScale())));
    // A failed read ends the loop, not the take: the rest of the time is spent waiting on the
    // queue.
    if (sender_->ReadAsTask(slice) != 0) break;
    now = TimeVal::getMonoTime();
  }
  // Pairs with the successful TakeReading above. No return may be placed between the two, or the
  // socket would stay claimed.
  t_.GiveReading();
  if (!bounded) return false;
  // The wait on the queue has what is left of the caller's time-out, in
  // its own (unscaled) terms.
  now = TimeVal::getMonoTime();
  const TimeVal rest = deadline < now ? TimeVal(0, 0) : deadline - now;
  const double restMicros = (rest.sec() * 1e6 + rest.usec()) * tuvo::timeScale();
  const long whole = static_cast<long>(restMicros);
  // For example, 2500000 microseconds left become 2 seconds and 500000 microseconds.
  left.tv_sec = whole / 1000000;
  left.tv_usec = whole % 1000000;
  return true;
}

void PktLib::decodeAndLog(MSG& m) {
  // A code the library or the transport already gave (not the master, no
  // port, timed out, aborted, ...) says why the payload is still the
  // request's own: the device decoding must not turn it into a device error.
  const std::int32_t given = m.returncode;
  m.Decode();
  if (given != 0) m.returncode = given;
  ORV_Glob::LogMsg(&m);
}

void PktLib::Accept(MSG& m) {
  decodeAndLog(m);
  forget(m);
  policy_.took();
  // Its caller takes its messages itself, and waits for them there.
  if (policy_.holding() && !ownReady()) endHold();
}

int PktLib::GetMsg(MSG*& m, timeval* timeout) {
  return take(m, timeout, kAny, "int PktLib::GetMsg (MSG *&, timeval *)");
}

int PktLib::GetReply(MSG*& m, timeval* timeout) {
  return take(m, timeout, kReply, "int PktLib::GetReply (MSG *&, timeval *)");
}

int PktLib::GetAsync(MSG*& m, timeval* timeout) {
  return take(m, timeout, kAsync, "int PktLib::GetAsync (MSG *&, timeval *)");
}

bool PktLib::AsyncReady() {
  MSGQ* q = MSGtbl::queue(qid_);
  return q != nullptr && q->AsyncReady();
}

int PktLib::ReQueueMsg(int qid, MSG* m) {
  ORV_Glob::Trace(std::string("int PktLib::ReQueueMsg (int, MSG *) from ") + Qstr(qid_) + "to" +
                  Qstr(qid));
  if (qid < 0 || qid > 8) {
    ORV_Glob::Err("PktLib::ReQueueMsg refused a message for the illegal queue " +
                  std::to_string(qid) + ": " + m->msgtypestr());
    delete m;
    return -1;
  }
  // Logged before PutMsg, because once queued the message may be taken and deleted by another
  // thread.
  ORV_Glob::LogMsg(m);
  return MSGtbl::queue(qid)->PutMsg(m);
}

int PktLib::ORVExit() {
  // The shutdown is started once; later calls (from other threads meeting
  // their own fatal condition) find it under way.
  if (exitStarted.exchange(true)) return 0;
  ORV_Glob::Log("An ORV Exit message from qid " + std::to_string(qid_) +
                " is shutting down the orv daemon.\n");
  auto m = Notice<MSG>(QV_ORVEXIT);
  const int fd = ORV_Glob::filedes[1];
  // Both -1 and 0 count as no descriptor, and then no byte is written.
  if (fd != -1 && fd != 0) {
    const std::uint8_t type = QV_ORVEXIT;
    if (::write(fd, &type, 1) != 1) ORV_Glob::Err("Error writing to the external thread");
  }
  // Both queues are emptied before the exit message goes in; the other order could drop that
  // message as well.
  t_.waitQueue().DropMsgs();
  t_.activeQueue().DropMsgs();
  return t_.waitQueue().InsertMsg(m.release());
}

// The buffer must hold as many bytes as the format describes, since no size is checked. "sib"
// swaps bytes 0-1, reverses bytes 2-5 and steps over byte 6; the terminating zero then ends the
// walk through the default case.
void PktLib::EndianConvert(void* buf, char* format) {
  if (buf == nullptr || format == nullptr) return;
  auto* p = static_cast<std::uint8_t*>(buf);
  for (const char* f = format;; ++f) {
    std::size_t width;
    switch (*f) {
      // The continue belongs to the for loop, so the swap below is skipped and width is not read
      // unset.
      case 'b': ++p; continue;
      case 's': width = 2; break;
      case 'i': width = 4; break;
      case 'h': width = 8; break;
      default: return;
    }
    // Swaps from both ends towards the middle: for width 4, bytes 0 and 3, then 1 and 2.
    for (std::size_t i = 0; i < width / 2; ++i) std::swap(p[i], p[width - 1 - i]);
    p += width;
  }
}

void PktLib::DumpReqList(std::ostream& out) const {
  out << "REQUESTLIST: " << '\n';
  out << std::hex;
  for (const MSGCMD& k : reqlist)
    out << "[" << msgTypeName(k.msgtype) << " to f" << k.loc.frame() << "-" << k.loc.uid()
        << " VPORT=" << k.vport << "]";
  // Puts the stream back to decimal, so the caller's next numbers do not come out in hex.
  out << std::dec;
}
