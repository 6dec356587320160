// The transport's calls: one XferLib per thread that sends or reads, each
// a facade over the one Transport (Transport.h), which owns the socket, the
// tables, the locks and the counters. An XferLib owns only what its own
// thread uses: the frame buffer `x`, the frames it holds back for one
// write, and the log lines it holds while it has the transfer lock.
//
// It writes requests as frames of the 30-byte header and a payload, reads
// every frame the server sends and turns each into work for a task: a reply
// is matched to the request parked in flight under its sequence number and
// classified (good, error, busy, retry), an unanswered request is expired by
// the time-out pass, and a request without a virtual port is returned with
// code 4 before it is sent.
//
// The main thread's object sends (its output loop, and the synchronous loop
// of start-up discovery) and the input thread's receives (or, while it
// waits for its reply, a task's own object: TakeReading). While the output
// loop waits with nothing to send, a task that queues requests may be lent
// its sending (the send schedule's claim, SendSchedule.h) and sends them
// itself through an object of its own PktLib (SendClaimed): one sender at a
// time, by the same selection.
//
// Log order: the lines that describe a sent frame are written without
// `xferlock`, before its bytes leave, so an answer's lines always come after
// its request's; so are the addressing lines of SendMsg (its deadline, the
// request's name), held in the order they arose until the lock is given
// back, then written under one take of the log lock. A good reply's lines
// are held the same way and written once the log lock is held, just before
// `xferlock` is given back (so the next request to its target is logged
// after them); the reply goes to its task after them. Every line goes
// through the link's log sink (LinkLog.h).
//
// Messages: every call here that takes a message follows the one hand-over
// rule written in MSGQ.h: it takes the message for good, and on a refusal
// (-1) it has deleted it; the caller never uses the pointer again. A request
// handed to SendMsg belongs to the transport until it is delivered to the
// queue named in its header `id` (or parked, or re-queued); the pointer
// ReceiveMsg fills in is only a reference. A queue id that only our own code
// names is checked with ORV_ASSERT (OrvLog.h).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>

#include "HW_HDR.h"
#include "LinkLog.h"
#include "MSGTIME.h"
#include "MsgTable.h"
#include "TimeVal.h"
#include "Transport.h"

class MSG;

class XferLib {
 public:
  static constexpr int kOtherBusyDelay = 2;       // seconds, non-CSP busy re-send
  static constexpr int kMopsExtra = LinkSettings::kMopsExtra;
  static constexpr std::size_t kCspReplyLimit = 1400;

  explicit XferLib(Transport& t);
  XferLib(const XferLib&) = delete;
  XferLib& operator=(const XferLib&) = delete;

  Transport& transport() const { return t_; }

  // The next request that may be sent now (serial selection over the
  // output and in-flight queues); waits as long as needed, after sending
  // what SendMsg held back. 0 or -1. `more`, when given: another request
  // was ready behind it.
  // `standing`: the caller is the output loop, which lends the sending to
  // a thread that queued requests while it waits with nothing to send (the
  // send schedule's claim); -1 with errno ECANCELED once such a send failed.
  int GetMsg(MSG*& m, bool* more = nullptr, bool standing = false);
  // A thread that was lent the output loop's sending has queued its
  // requests quietly (SendSchedule::PutQuietly); this sends what is ready
  // on the output queue on the calling thread: the selection, the serial
  // rule, the frames and the lines are the output loop's own, and the
  // output loop sends nothing meanwhile. It gives the sending back: 0, or
  // -1 when a send failed (logged; the output loop then ends, as after a
  // failed send of its own).
  int SendClaimed();
  // Sends one request and parks it in flight: 0 (or the parking queue's
  // result); -1 on a socket failure (the request is then deleted). A
  // request without a virtual port is returned to its task with code 4.
  // With `more` (another request is ready to follow) its frame may wait in
  // this object's send buffer, parked and logged as sent, to go out in one
  // write with the frames that follow; the buffer is written once it is
  // full, with the first request sent without `more`, or by Flush.
  int SendMsg(MSG* m, bool more = false);
  // Writes what SendMsg held back; 0, or -1 on a socket failure.
  int Flush();
  // Target count, deadline, sequence number and virtual port; 0, or -1 when
  // the request cannot be addressed (its count is then given back).
  int AddXfer(MSG* m);
  // Time-out of a request: qlen x the time-out unit (+30 s for adapter
  // requests). Absolute: now plus that span, passed through the time scale.
  // Relative: the span itself, unscaled (the socket read that waits on it
  // scales it).
  void GetTimeout(const MSG* m, timeval& out, int qlen, bool absolute);

  // Reads and dispatches one frame; 0 (handled, not complete yet, or the
  // read timed out) or -1 (the link failed). `m` is set to the message the
  // frame was matched to, when there was one.
  // No read ever blocks on the rest of a frame: without a time-out (the
  // input thread, after its reactor saw the socket readable) only what has
  // arrived is read; with one, each wait for more bytes is bounded by it.
  // A read takes all that has arrived, up to 64 KiB; the frames beyond the
  // one dispatched wait in the transport for the next call.
  // A frame not complete yet stays where it is and the next call, on either
  // object, goes on with it. Bytes in front of a start marker are skipped
  // with an error line, so the stream stays in step.
  // `spinMicros`: each wait for bytes first looks that long without
  // sleeping (SOCK_Stream::recv_some), for the synchronous loop.
  int ReceiveMsg(MSG*& m, TimeVal* timeout, long spinMicros = 0);
  // Start-up: send one queued request and read frames on this thread until
  // its own reply (by sequence number) or its deadline; 0 or -1. Each wait
  // for bytes first looks for them without sleeping for the settings'
  // syncSpinMicros.
  int GetRequestLoop();

  // A task that holds the reader role (ReaderHandoff.h): waits at most `micros` (scaled) for the
  // socket to become readable, then reads and dispatches what arrived
  // (ReadArrived). 0, or -1 when the link failed (left for the input
  // thread: ReaderLost).
  int ReadAsTask(long micros);
  // Reads and dispatches every frame of what one read takes, with the
  // input handler's trace line before each; ReceiveMsg's result.
  int ReadArrived();
  // Appends to queue `qid`, which must be 0-8 (asserted: callers name it in
  // code). 0, or -1 when the queue refused it (deleted).
  static int PutMsg(int qid, MSG* m);
  // Delivers to the queue in the header `id`; a message for an id above 8
  // is refused with an error line (deleted, -1).
  static int EnQueueMsg(MSG* m);

  // Reply classification of the frame in `x` for the matched request.
  bool HasNoErrors(MSG* m);
  bool BusyReturn(MSG* m);
  void MarkBusyWait(MSG* m);
  static bool CanRetry(MSG* m);
  static bool CanRetryBusy(MSG* m);
  void ReSend(MSG* m);
  void ReQueueReply(MSG* m);
  void ReQueueError(MSG* m);
  int ReQueueNoDest(MSG* m);
  // A failed transaction member ends its transaction (Transport::
  // FailTransaction). Under `xferlock`.
  void AbortTransaction(MSG* m);
  // The time-out pass, under `xferlock`.
  void PurgeTimeouts();

  // Asyncs and broadcasts of the frame in `x` (XferAsync.cpp). An async
  // becomes its message class with the location of its port and goes to the
  // task queue of its type; another console's reply becomes a broadcast for
  // the local task of the same queue id. Each returns the message made (the
  // caller owns it) or null, with an error line saying why.
  MSG* NewAsync();
  // Gives the async the location of its port, or deletes it (pointer null).
  void MapVport(MSG*& m);
  void RouteAsync(MSG* m);
  static bool IsForDiags(const MSG* m);
  static bool IsForRecov(const MSG* m);
  static bool IsForRoute(const MSG* m);
  static bool IsForInit(const MSG* m);
  // The queue that receives a second copy of an async of this type, or 0.
  static int CopyNeeded(unsigned type);
  // A separate copy of an async, undecoded, for the second queue.
  static MSG* CloneAsync(const MSG* m);
  MSG* NewBroadcast();
  void DiagStartFilter() { t_.diagFilterOn = true; }
  void DiagStopFilter() { t_.diagFilterOn = false; }

  // Type ranges of the device families.
  static bool IsBpaType(unsigned t) { return msgTypeRow(t).family == MsgFamily::Bpa; }
  static bool IsDcaType(unsigned t) { return msgTypeRow(t).family == MsgFamily::Dca; }
  static bool IsCspType(unsigned t) { return msgTypeRow(t).family == MsgFamily::Csp; }
  // The types another console's BPA, DCA or CSP reply can carry: never an
  // internal one.
  static bool IsReplyType(unsigned t) { return IsBpaType(t) || IsDcaType(t) || IsCspType(t); }

  // Test hooks of the send path.
  static bool NeedsVPort(const MSG* m);
  static bool ForBpa(const MSG* m);
  static bool ForMOPS(const MSG* m);

  const XFER_MSG& frame() const { return x; }

 private:
  void resetFrame() { blankFrame(x); }
  // Copies the received payload into the request as its class holds it
  // (DCA behind one 0x71 byte; the others through MSG::setAnswer, where a
  // table write lets its words go), at most `limit` bytes.
  void copyReply(MSG* m, std::size_t limit);
  // 1 a whole frame is in `x`; 0 none (not complete yet, time-out, or a
  // frame longer than the frame buffer read out and dropped); -1 failure.
  int readFrame(TimeVal* timeout, long spinMicros) { return t_.rx.read(t_.client, x, timeout, spinMicros); }
  void dispatchReply(MSG*& m);
  // An async frame: made, routed, and copied where its type asks for it.
  void dispatchAsync(MSG*& m);
  std::string rcText(const MSG* m) const;

  // One write of whole frames, under `sendlock` (as send_n).
  int writeAll(const void* bytes, std::size_t n);
  // Hands the dump AddXfer found due, if any, to the statistics writer
  // (not under the transfer lock).
  void writePendingStats();
  // A daemon log line kept until the transfer lock is given back;
  // writeHeldLog writes the kept ones in their order (before any other line
  // of this thread, which keeps its order).
  void holdLog(std::string text, const std::source_location& where = std::source_location::current());
  void writeHeldLog();
  // A good reply's dispatch, its lines held: the reply is filled in and
  // left in `deliverNow`, for ReceiveMsg to hand over once the lines are
  // written.
  void acceptGoodReply(MSG* m);

  Transport& t_;
  XFER_MSG x;  // this object's frame buffer
  // Frames sent and not written yet (SendMsg with `more`); only this
  // object's thread uses it.
  std::string pendingOut;
  // The records of a statistics dump due, taken by AddXfer.
  std::unique_ptr<MSGTIMETBL> pendingStats;
  // Lines held by holdLog; only this object's thread uses it.
  HeldLog heldLog;
  // A good reply dispatched under the transfer lock and handed to its task
  // after it (ReceiveMsg).
  MSG* deliverNow = nullptr;
  // The deadline's time of day as the GetTimeout line shows it, kept for
  // the second it was made for (one request after another share it).
  const std::string& lifeText(long secs);
  long lifeSec = -1;
  std::string lifeTextOf;
  // Bookkeeping of the last SendMsg and ReceiveMsg of this object, read by
  // GetRequestLoop on the same thread.
  std::uint32_t lastSentSeq = 0;
  bool lastSentNoDest = false;
  bool lastReadWasReply = false;
  std::uint32_t lastReadSeq = 0;
};
