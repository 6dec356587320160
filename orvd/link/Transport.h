// The daemon's transport to the hardware server, as one object: its one TCP
// link to the peer process that owns the connections to every frame.
//
// The Transport owns everything the link shares between threads: the
// socket, the frame being read (FrameReader.h), the target, virtual-port
// and latency tables, the transport locks, the sequence and transaction
// numbers, the recent aborted transactions, the send schedule
// (SendSchedule.h), the reader hand-off (ReaderHandoff.h), the
// statistics writer (StatsWriter.h) and the settings (LinkSettings.h),
// all private: callers reach each through one accessor or call below. It
// sends from a wait queue and parks what it sent in an active queue, both
// handed to it (the daemon's: the process's output and in-flight queues)
// or its own. It is made once at start-up and handed to whoever sends or
// reads; each thread that does uses an XferLib of its own over it
// (XferLib.h: the calls, and the frame buffer of that thread). A test
// makes a transport of its own, on its own socket and queues.
//
// Locking: `xferlock` guards the shared state: it is held for the
// addressing, statistics copy and parking of a send, for the dispatch of
// every frame read, and for the whole time-out pass. The socket write is
// made without it, under `sendlock` (a request is parked in flight before
// its bytes leave, so its answer always finds it); the read of the stream
// is made under `rxlock`, held for the whole of a receive. Lock order:
// `rxlock`, then `xferlock`, then a queue lock or the virtual-port table
// lock, the log's lock innermost; `sendlock` is taken alone. `tmap`,
// `measure`, `seqnum`, `dumpAt` and `aborted` change only under `xferlock`;
// `rx` only under `rxlock`. Every daemon lock in its order: README "Locks".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "FrameReader.h"
#include "LinkSettings.h"
#include "MSGQ.h"
#include "MSGTIME.h"
#include "Mutex.h"
#include "ReaderHandoff.h"
#include "SOCK_Stream.h"
#include "SendSchedule.h"
#include "StatsWriter.h"
#include "TargetTbl.h"
#include "VPortTbl.h"

class MSG;

class Transport {
 public:
  // `address`: this console's address for frames (host order), or 0 to
  // take it from the socket once connected (getipaddr). `settings` are
  // filled before it is built and never change. `wait` and `active`: the
  // output queue it sends from and the in-flight queue it parks sent
  // requests in (the daemon hands it the process's OUTPUT_MSGQ and
  // INPUT_MSGQ); they outlive it, and no other transport uses them.
  // Without them it has queues of its own.
  Transport(std::uint32_t address, const LinkSettings& settings, MSGQ& wait, MSGQ& active);
  explicit Transport(std::uint32_t address = 0, const LinkSettings& settings = LinkSettings{});
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Connects to the hardware server on `host` (through the environment's
  // choice of host and port); 0, or -1 when the connection fails. A new
  // link is the input thread's to read.
  int Init(const std::string& host);
  // This console's address for frames (host order): the one it was built
  // with, or else taken once from the peer address of the socket (the
  // hardware server runs on this host); 0 while no address is known.
  std::uint32_t getipaddr();
  // The last sequence number given out (under the transfer lock): every
  // request sent later carries a higher one.
  std::uint32_t LastSeqNum();
  // Bytes read off the socket that no receive has taken yet.
  bool Buffered();

  // Ends the transaction `tid`: its members still queued for sending or in
  // flight are answered with code 11 (the in-flight ones give their target
  // count back). The caller holds `xferlock`.
  void AbortTransaction(int tid);
  // The same for a transaction whose member failed, and its id is
  // remembered: a member that the sender had already taken off the output
  // queue is in neither queue the abort walks, and is answered with code 11
  // instead of sent (WasAborted).
  void FailTransaction(int tid);
  // Whether `m` belongs to a transaction aborted lately. Under `xferlock`.
  bool WasAborted(const MSG* m) const;

  // Whether the calling thread holds the transfer or the read lock (the
  // output loop's sending is never lent to it: SendPolicy.h).
  bool HoldsLinkLock() { return xferlock.acquired() || rxlock.acquired(); }

  // The reader role (ReaderHandoff.h). A task takes it only when it holds
  // neither transport lock and the start-up loop does not run.
  using Reader = ReaderHandoff::Reader;
  Reader WhoReads() const { return reader.who(); }
  bool TakeReading();
  void GiveReading() { reader.give(); }
  bool InputReads() { return reader.inputReads(); }
  void InputYields() { reader.inputYields(); }
  bool ReaderLost() { return reader.lostSeen(); }

  // Writes "/var/qel/log/comm_time.lst" from a copy of `measure` taken
  // under the transfer lock; returns once it is written. WaitForStats
  // returns once every dump due so far is in the file.
  void DumpStats();
  void WaitForStats() { stats.waitAllWritten(); }

  // The packet libraries' transaction ids (ids run 1 .. 0x3fffffff-1, then
  // 0, 1, ...): `transactionLock` is held for the whole queueing of one
  // transaction, and NextTransId is called under it. LastTransId and
  // SetTransId take it themselves (test hooks).
  Mutex& transactionLock() { return translock; }
  int NextTransId(int wrap);
  int LastTransId();
  void SetTransId(int id);

  // What the other parts of the daemon reach, each through this one way.
  // The settings it was built with: every part reads them here, where it
  // uses them (the send schedule and the reader hand-off hold a reference
  // to them), and nobody keeps a copy.
  const LinkSettings& linkSettings() const { return settings; }
  SOCK_Stream& socket() { return client; }          // the connected socket
  VPortTbl& ports() { return vt; }                  // its own lock
  TargetTbl& targets() { return tmap; }             // under transferLock()
  Adaptive_Mutex& transferLock() { return xferlock; }
  SendSchedule& sendSchedule() { return schedule; }
  MSGQ& waitQueue() { return wait_; }      // the output queue
  MSGQ& activeQueue() { return active_; }  // the in-flight queue
  // The input thread's wait while a task reads (ReaderHandoff::inputWaits).
  void InputWaits(std::int64_t micros) { reader.inputWaits(micros); }
  // Test and bench hooks: the next sequence number, as a send takes it
  // (under the transfer lock); and a fresh start of the latency records,
  // the sequence numbers and the statistics dumps.
  std::uint32_t TakeSeqNum();
  void FreshCounters();

 private:
  // XferLib is this transport's per-thread half (XferLib.h): its calls
  // work on the state below under the locks named here.
  friend class XferLib;

  Transport(std::uint32_t address, const LinkSettings& settings, MSGQ* wait, MSGQ* active);

  std::unique_ptr<MSGQ> ownWait_;    // when none was handed
  std::unique_ptr<MSGQ> ownActive_;
  MSGQ& wait_;
  MSGQ& active_;
  const LinkSettings settings;
  SOCK_Stream client;   // the connected socket
  TargetTbl tmap;       // guarded by xferlock; requests in flight per target
  VPortTbl vt;          // the hardware server's virtual ports (its own lock)
  MSGTIMETBL measure;   // guarded by xferlock; one latency record per request sent
  Adaptive_Mutex xferlock;  // the transfer lock
  Mutex sendlock;           // the socket's write side
  Mutex rxlock;             // the socket's read side and `rx`
  FrameReader rx;           // guarded by rxlock
  ReaderHandoff reader;
  SendSchedule schedule;  // the output queue's selection and its standing sender
  StatsWriter stats;
  Mutex translock;
  int transId = 0;       // guarded by translock; the last transaction id given out
  int seqnum = 0;        // guarded by xferlock; the last sequence number given out
  int dumpAt = 256;      // guarded by xferlock; sequence number of the next statistics dump
  // True while the synchronous start-up loop runs (busy answers are then
  // errors, and no task reads the socket).
  std::atomic<bool> syncLoop{false};
  // The diagnostics' filter of asyncs (XferLib::DiagStartFilter).
  std::atomic<bool> diagFilterOn{false};

  std::atomic<std::uint32_t> address_;  // 0 until known
  std::deque<int> aborted_;  // guarded by xferlock; the most recent aborted transactions
};
