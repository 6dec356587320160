// The daemon's transport to the hardware server: its one TCP link to the
// peer process that owns the connections to every frame.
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
// loop waits with nothing to send, a task that queues requests sends them
// itself through an object of its own PktLib (ClaimSending, SendClaimed):
// one sender at a time, by the same selection. Each object owns only its
// frame buffer `x`; the socket, the target, virtual-port and latency tables,
// the counters and the locks are static and shared by all.
//
// Locking: `xferlock` guards the shared state: it is held for the
// addressing, statistics copy and parking of SendMsg, for the dispatch of
// every frame ReceiveMsg reads, and for the whole time-out pass. The socket
// write is made without it, under `sendlock` (a request is parked in flight
// before its bytes leave, so its answer always finds it); the read of the
// stream is made under `rxlock`, held for the whole of ReceiveMsg. The lines
// that describe a sent frame are written without `xferlock`, before its
// bytes leave, so an answer's lines always come after its request's; so are
// the addressing lines of SendMsg (its deadline, the request's name), held
// in the order they arose until the lock is given back, then written under
// one take of the log lock. A good reply's lines are held the same way and
// written once the log lock is held, just before `xferlock` is given back
// (so the next request to its target is logged after them); the reply goes
// to its task after them. Lock order: `rxlock`, then `xferlock`, then a queue lock or the
// virtual-port table lock, the daemon log lock innermost; `sendlock` is
// taken alone. The statistics file is written by a thread of its own from
// copies of `measure` (DumpStats). `tmap`, `measure`, `seqnum` and `xferdumpnum` change only
// under `xferlock`. Every daemon lock in its order: README "Locks".
//
// Messages: every call here that takes a message follows the one hand-over
// rule written in MSGQ.h: it takes the message for good, and on a refusal
// (-1) it has deleted it; the caller never uses the pointer again. A request
// handed to SendMsg belongs to the transport until it is delivered to the
// queue named in its header `id` (or parked, or re-queued); the pointer
// ReceiveMsg fills in is only a reference. A queue id that only our own code
// names is checked with ORV_ASSERT (OrvLog.h).
#pragma once

#include <atomic>
#include <deque>
#include <memory>

#include <sys/time.h>

#include <cstdint>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "HW_HDR.h"
#include "MSGTIME.h"
#include "MsgTable.h"
#include "Mutex.h"
#include "ORV_Glob.h"
#include "SOCK_Stream.h"
#include "TargetTbl.h"
#include "TimeVal.h"
#include "VPortTbl.h"

class MSG;

class XferLib {
 public:
  static constexpr int kDefaultXferTimeout = 20;  // seconds
  static constexpr int kDefaultBusyDelay = 30;    // seconds
  static constexpr int kOtherBusyDelay = 2;       // seconds, non-CSP busy re-send
  static constexpr int kMopsExtra = 30;           // seconds added for adapter requests
  static constexpr std::size_t kCspReplyLimit = 1400;

  static int XFER_TIMEOUT;   // request time-out unit (ZOV_APP_TIMEOUT)
  static int BUSY_DELAY;     // busy re-send delay of CSP requests (CSP_HDWR_BUSY_TIMEOUT)
  static SOCK_Stream client;  // the connected socket
  static TargetTbl tmap;      // guarded by xferlock; requests in flight per target
  static VPortTbl vt;         // the hardware server's virtual ports (its own lock)
  static MSGTIMETBL measure;  // guarded by xferlock; one latency record per request sent
  static Adaptive_Mutex xferlock;  // the transfer lock
  static Mutex sendlock;      // the socket's write side
  static Mutex rxlock;        // the socket's read side and `rx`
  static int seqnum;          // guarded by xferlock; the last sequence number given out
  static int xferdumpnum;     // guarded by xferlock; sequence number of the next statistics dump
  static bool DiagFilterOn;

  // The last sequence number given out (under the transfer lock): every
  // request sent later carries a higher one.
  static std::uint32_t LastSeqNum();

  XferLib();
  XferLib(const XferLib&) = delete;
  XferLib& operator=(const XferLib&) = delete;

  // Connects `client` to the hardware server on ORV_Glob::hostname and
  // qel::hwServerPort(); 0, or -1 when the connection fails.
  int Init();

  // This console's address for frames (host order), taken once from the
  // peer address of `client` (the hardware server runs on this host) and
  // kept in ORV_Glob::myip; 0 while no address is known.
  static std::uint32_t getipaddr();

  // The next request that may be sent now (serial selection over the
  // output and in-flight queues); waits as long as needed, after sending
  // what SendMsg held back. 0 or -1. `more`, when given: another request
  // was ready behind it.
  // `standing`: the caller is the output loop, which lends the sending to
  // a thread that queued requests while it waits with nothing to send
  // (SendReady); -1 with errno ECANCELED once such a send failed.
  int GetMsg(MSG*& m, bool* more = nullptr, bool standing = false);
  // A thread about to queue requests takes the output loop's sending while
  // the loop waits with nothing to send (false while it is busy or not
  // running, or on a thread that holds the transfer or read lock). With it,
  // the thread queues its requests quietly (MSGQ::PutMsgQuietly) and must
  // then call SendClaimed, which sends what is ready on the output queue on
  // the calling thread: the selection, the serial rule, the frames and the
  // lines are the output loop's own, and the output loop sends nothing
  // meanwhile. SendClaimed gives the sending back: 0, or -1 when a send
  // failed (logged; the output loop then ends, as after a failed send of
  // its own).
  static bool ClaimSending();
  int SendClaimed();
  // A thread that will soon queue more holds the idle output loop's
  // sending (MSGtbl::HoldSending; 0: not held, as ClaimSending refuses),
  // and claims its hold back to send what it held (MSGtbl::ClaimHeld).
  static std::uint64_t HoldSending();
  static bool ClaimHeld(std::uint64_t token);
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
  // Time-out of a request: qlen x XFER_TIMEOUT (+30 s for adapter requests).
  // Absolute: now plus that span, passed through the time scale. Relative:
  // the span itself, unscaled (the socket read that waits on it scales it).
  static void GetTimeout(const MSG* m, timeval& out, int qlen, bool absolute);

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
  // Bytes read off the socket that ReceiveMsg has not taken yet (the input
  // task calls it again while there are: the reactor cannot see them).
  static bool Buffered();
  // Start-up: send one queued request and read frames on this thread until
  // its own reply (by sequence number) or its deadline; 0 or -1. Each wait
  // for bytes first looks for them without sleeping for kSyncSpinMicros.
  int GetRequestLoop();
  static constexpr long kSyncSpinMicros = 200;
  // Bench hook: that look's length (0: none).
  static void SetSyncSpin(long micros);

  // The reader role: one thread at a time waits on the socket and reads
  // it. Mostly the input thread; but a task that waits for a reply while
  // its requests are in flight takes the role when it is free and reads
  // itself, so that its reply costs no hand-over from the input thread. It
  // dispatches every frame as the input thread would (other tasks' replies
  // and asyncs go to their queues), and gives the role back once its own
  // message is on its queue. The input thread gives the socket up after a
  // pass in which a task asked for it, waits on its timer meanwhile (never
  // on the socket, so that the two are not both woken), and takes it back
  // once no task has read for kReaderLinger. A lost connection that a task
  // reads is left for the input thread, which starts the exit.
  // The role's state is atomic; the reading itself is ReceiveMsg's, under
  // `rxlock` and `xferlock` as always.
  // The linger; how long a reading task waits in one look before it sees
  // to its queue again (a time-out or another thread may have put its
  // message there); and how long it reads at most before it leaves the
  // socket to the input thread and waits on its queue. All scaled.
  static constexpr long kReaderLingerMicros = 2000;
  static constexpr long kReadSliceMicros = 1000;
  static constexpr long kMostReadMicros = 20000;
  static long ReaderLingerMicros();
  static long MostReadMicros();
  // Test hooks: the linger and the longest read (0: the defaults), and who
  // holds the socket now.
  static void SetReaderLimits(long lingerMicros, long mostReadMicros);
  enum class Reader { Input, None, Task };
  static Reader WhoReads();
  // A task: takes the role; false when it is not free (the input thread
  // holds it and is asked to give it up, or another task reads, the
  // start-up loop runs, or the link is lost) or the caller holds `rxlock`
  // or `xferlock`.
  static bool TakeReading();
  // A task that took the role gives it back.
  static void GiveReading();
  // A task that holds the role: waits at most `micros` (scaled) for the
  // socket to become readable, then reads and dispatches what arrived
  // (ReadArrived). 0, or -1 when the link failed (left for the input
  // thread: ReaderLost).
  int ReadAsTask(long micros);
  // Reads and dispatches every frame of what one read takes, with the
  // input handler's trace line before each; ReceiveMsg's result.
  int ReadArrived();
  // The input thread: true while it holds the socket, taking it back when
  // no task has read for kReaderLinger.
  static bool InputReads();
  // The input thread, before a read and after a pass: gives the socket up
  // when a task asked (the task, woken by what the read delivers, finds it
  // free when it next waits).
  static void InputYields();
  // The input thread: true once, when a task found the link lost.
  static bool ReaderLost();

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
  static void ReSend(MSG* m);
  void ReQueueReply(MSG* m);
  void ReQueueError(MSG* m);
  static int ReQueueNoDest(MSG* m);
  static void AbortTransaction(MSG* m);
  // A transaction member that the main thread had already taken off the
  // output queue when its transaction was aborted is in neither queue the
  // abort walks; the ids of recent aborts let SendMsg answer it with code 11
  // instead of sending it. Under `xferlock`.
  static bool WasAborted(const MSG* m);
  // The time-out pass, under `xferlock`.
  static void PurgeTimeouts();

  // Asyncs and broadcasts of the frame in `x` (XferAsync.cpp). An async
  // becomes its message class with the location of its port and goes to the
  // task queue of its type; another console's reply becomes a broadcast for
  // the local task of the same queue id. Each returns the message made (the
  // caller owns it) or null, with an error line saying why.
  MSG* NewAsync();
  // Gives the async the location of its port, or deletes it (pointer null).
  void MapVport(MSG*& m);
  static void RouteAsync(MSG* m);
  static bool IsForDiags(const MSG* m);
  static bool IsForRecov(const MSG* m);
  static bool IsForRoute(const MSG* m);
  static bool IsForInit(const MSG* m);
  // The queue that receives a second copy of an async of this type, or 0.
  static int CopyNeeded(unsigned type);
  // A separate copy of an async, undecoded, for the second queue.
  static MSG* CloneAsync(const MSG* m);
  MSG* NewBroadcast();
  static void DiagStartFilter() { DiagFilterOn = true; }
  static void DiagStopFilter() { DiagFilterOn = false; }
  static void DiagPassAsync(MSG* m) { RouteAsync(m); }

  // Writes "/var/qel/log/comm_time.lst" from a copy of `measure` taken
  // under the transfer lock; returns once it is written. The dumps due
  // every so many requests are written by a thread of their own from the
  // copy taken when they fell due; WaitForStats returns once every dump
  // due so far is in the file.
  static void DumpStats(int seq = 0);
  static void WaitForStats();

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
  void resetFrame();
  // Copies the received payload into the request as its class holds it
  // (DCA behind one 0x71 byte), at most `limit` bytes.
  void copyReply(MSG* m, std::size_t limit);
  // 1 a whole frame is in `x`; 0 none (not complete yet, time-out, or a
  // frame longer than the frame buffer read out and dropped); -1 failure.
  int readFrame(TimeVal* timeout, long spinMicros);
  // Drops the bytes in front of the next start marker from the header
  // being read; true when it begins with a marker.
  static bool syncHead();
  // Forgets a frame begun on the previous connection.
  static void resetStream();
  void dispatchReply(MSG*& m);
  // An async frame: made, routed, and copied where its type asks for it.
  void dispatchAsync(MSG*& m);
  std::string rcText(const MSG* m) const;

  // The reader role (TakeReading): who waits on the socket.
  enum ReaderState : int { kInputReads, kNoReader, kTaskReads };
  static std::atomic<int> readerState;
  static std::atomic<bool> readerWanted;        // a task asked the input thread for the socket
  static std::atomic<std::int64_t> readerFreed;  // monotonic microseconds a task last gave it back
  static std::atomic<int> readerLost;           // 1: a task read the link's failure; 2: taken
  static std::atomic<long> readerLinger;        // 0: kReaderLingerMicros
  static std::atomic<long> mostRead;            // 0: kMostReadMicros
  static std::deque<int> abortedTids;  // guarded by xferlock; the most recent aborted transactions

  // The frame being read off the stream. It belongs to the socket, not to
  // an object: whichever object reads next goes on with it.
  // guarded by rxlock
  struct RxFrame {
    std::uint8_t head[HW_HDR::kSize];
    std::size_t headHave;     // header bytes so far, from a start marker
    HW_HDR hdr;               // the header, once whole
    std::size_t payloadHave;  // payload bytes so far
    std::size_t skipLeft;     // bytes of an oversized payload still to drop
    std::size_t skipped;      // bytes dropped so far looking for a marker
    std::uint8_t payload[XFER_PAYLOAD_SIZE];
    // Bytes read off the socket and not taken yet: one read takes what has
    // arrived, and the frames in it are taken from here.
    std::size_t inAt;
    std::size_t inHave;
    std::uint8_t in[65536];
  };
  static RxFrame rx;
  // Up to `want` bytes of the stream: from what was read before, else from
  // one read of the socket (as recv_some: 0 and errno when none came).
  static int takeBytes(std::uint8_t* into, std::size_t want, TimeVal* timeout, long spinMicros);
  // One write of whole frames, under `sendlock` (as send_n).
  static int writeAll(const void* bytes, std::size_t n);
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

  XFER_MSG x;  // this object's frame buffer
  // Frames sent and not written yet (SendMsg with `more`); only this
  // object's thread uses it.
  std::string pendingOut;
  // The records of a statistics dump due, taken by AddXfer.
  std::unique_ptr<MSGTIMETBL> pendingStats;
  // Lines held by holdLog; only this object's thread uses it.
  LogBatch heldLog;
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
