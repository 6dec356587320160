// Every task's front end to the hardware: builds request messages, releases
// them onto the output queue as plain requests or as one transaction, and
// takes the answers off the owner's own queue (decoded and logged).
//
// A task owns one PktLib bound to its queue id; builders append to the
// pending list `mlist` or, when the request cannot go (no virtual port, bad
// arguments, a master-only request on a backup), hand it at once to the
// owner's queue with its return code. Queued requests leave their key in the
// request list `reqlist` until their answer is taken. No request ever waits
// for its own reply in here.
//
// Threads: a PktLib and its two lists belong to the one thread that owns
// them (short-lived ones are built on the stack). ORVExit may run on any
// thread and acts once. The static `lock` guards `trans_id` and the whole
// queueing of a transaction; lock order: `lock`, then a queue lock, then the
// daemon log lock.
//
// Ownership: the pending list owns built requests; queueing passes them to
// the queues; whoever takes a message off a queue owns it.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>

#include "LocId.h"
#include "Mutex.h"

class MSG;

// Key of an outstanding request, built from its header.
struct MSGCMD {
  std::uint8_t msgtype = 0;
  std::uint32_t qid = 0;
  loc_id_t loc;
  std::uint32_t vport = 0;

  MSGCMD() = default;
  explicit MSGCMD(const MSG& m);
  bool operator==(const MSGCMD& o) const {
    return msgtype == o.msgtype && qid == o.qid && loc == o.loc && vport == o.vport;
  }
};

// Queue name for log lines: " OUTPUT_MSGQ " ... " COMM_MSGQ ", else
// " ILLEGAL MSGQ ".
const char* Qstr(int qid);

class PktLib {
 public:
  // Ids run 1 .. kTransIdWrap-1, then 0, 1, ...
  static constexpr int kTransIdWrap = 0x3fffffff;
  // Class mask sent with the registration.
  static constexpr std::uint32_t kRegistrationMask = 0x77;

  explicit PktLib(int qid);
  ~PktLib();
  PktLib(const PktLib&) = delete;
  PktLib& operator=(const PktLib&) = delete;

  // The hardware server's management requests (start-up).
  int Registration(timeval start);
  int EnumBpa();
  int EnumCsp();

  // CSP: sets the events this console receives from the service processor
  // of `loc` (words a and b, big-endian); master only.
  int OrvSetEvent(loc_id_t loc, std::uint32_t a, std::uint32_t b);

  // Releases the pending list as plain requests; a non-zero retry count
  // replaces each request's own.
  void QueueRequests(int retry);
  // Releases the pending list as one transaction; returns its id.
  int QueueTransaction(int retry);
  // Returns every waiting or in-flight member of the transaction to its
  // task with code 11. The caller holds XferLib::xferlock.
  int AbortTransaction(int tid);

  // Next message / reply / async of the owner's queue, decoded and logged;
  // 0 with the message, -1 when the relative time-out passed (null: wait).
  int GetMsg(MSG*& m, timeval* timeout = nullptr);
  int GetReply(MSG*& m, timeval* timeout = nullptr);
  int GetAsync(MSG*& m, timeval* timeout = nullptr);
  bool AsyncReady();

  // Logs the message and appends it to queue `qid`; a queue id outside 0-8
  // is refused (logged, the message deleted, -1).
  int ReQueueMsg(int qid, MSG* m);
  // Starts the daemon's shutdown; only the first call of the process acts.
  int ORVExit();

  void SetExtInfo(int clientfd, int userword) {
    client = clientfd;
    user = userword;
  }

  // Reverses fields in place: 'b' skips a byte, 's' swaps 16 bits, 'i'
  // reverses 32, 'h' 64; any other character ends the walk.
  static void EndianConvert(void* buf, char* format);
  static void EndianConvert(void* buf, const char* format) {
    EndianConvert(buf, const_cast<char*>(format));
  }

  bool ReqListEmpty() const { return reqlist.empty(); }
  void DumpReqList(std::ostream& out) const;

  int qid() const { return qid_; }
  std::size_t Pending() const { return mlist.size(); }
  int Client() const { return client; }
  int User() const { return user; }

  // The builder convention's last steps for a filled request: return code
  // `rc` (4 no virtual port, 10 bad arguments) hands it to the owner's
  // queue at once; so does a master-only request on a backup (code 3);
  // otherwise it is appended to the pending list. Always 0.
  int AddRequest(MSG* m, bool masterOnly, int rc = 0);
  // Fills the header fields every builder sets.
  void FillHeader(MSG& m, std::uint8_t type, std::uint8_t major, std::uint8_t minor,
                  loc_id_t loc, std::uint32_t vport, std::uint8_t cageid, std::uint16_t length);

  // Test hooks: the last transaction id handed out, and setting it.
  static int LastTransId();
  static void SetTransId(int id);

 private:
  int take(MSG*& m, timeval* timeout, int kind, const char* signature);
  void forget(const MSG& m);

  int qid_;
  int client = -1;
  int user = 0;
  std::list<std::unique_ptr<MSG>> mlist;  // built, not yet queued
  std::list<MSGCMD> reqlist;              // queued, not yet answered

  static int trans_id;
  static Mutex lock;
};
