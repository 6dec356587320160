// The nine process-wide message queues (`MSGQ`) and their table (`MSGtbl`).
//
// A queue is a list of message pointers in arrival order, guarded by its own
// mutex `qlock`, with a condition `newmsg` on which its one reader waits.
// Handing a message over (the one ownership rule of the daemon's queues,
// followed by every call that takes a message to queue it: MSGQ::PutMsg and
// InsertMsg, MSGtbl::PutMsg and InsertMsg, XferLib::PutMsg, EnQueueMsg and
// SendMsg, PktLib::ReQueueMsg): the call takes the message for good. 0: it
// is queued; -1: it was refused and the call has deleted it, with an error
// line. Either way the caller never uses the pointer again. A message
// belongs to the queue from the moment it is put until it is taken; the
// taker owns it and deletes it or hands it over again. Every operation
// holds `qlock` for its whole run (a put wakes the reader just after giving
// it back); log lines are written under it (the log
// lock is innermost), except GetSeq's, which is written after it. A queue
// the transport selects from keeps one hook (Hook) for the transport's
// send schedule, which is told of every change of the list under `qlock`;
// the schedule's selection takes two locks: the wait queue's, then the
// active queue's (OUTPUT_MSGQ before INPUT_MSGQ), and so does the
// transport when it moves a request out of the in-flight queue and back.
// Every daemon lock in its order: README "Locks".
//
// Waiting takes get a relative time-out (null: no limit; it passes through
// the time scale) and return 0, or -1 with errno ETIMEDOUT/ETIME after a
// time-out (quietly) or another errno after a logged fatal wait failure.
// Non-waiting takes that find nothing return -1 with errno ENOMSG. The
// searches are walks of the list in order; whether a frame and cage or a
// location is queued, and whether an async or a reply is, are answered from
// counts kept with the list.
//
// The queues are built by MSGtbl::Init (or their first use) and never
// destroyed, so detached threads may use them until the process ends.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <list>
#include <string>
#include <ostream>
#include <unordered_map>

#include "Condition.h"
#include "LocId.h"
#include "MSG.h"
#include "Mutex.h"

// Header msgtype 128 or more (the exit message 168 included).
bool isaasync(MSG* m);
// Header msgtype 1-4, 16-127, or 168 (the exit message).
bool isareply(MSG* m);

// The queues' own helpers, for the code that waits on or puts into a queue
// under its lock (the transport's send schedule).
namespace msgq {
// A time-out's errno.
bool timedOut(int e);
// Logs without disturbing the errno the caller is about to return.
void logKeepErrno(void (*writer)(const std::string&), const std::string& text);
// One wait on `c` with the relative time-out (null: no limit). 0, or -1
// after a time-out (quietly) or a fatal wait failure (logged as
// `fatalText` and the errno).
int waitOnce(Condition& c, timeval* timeout, const char* fatalText);
// A refused hand-over: the message is deleted here, never by the caller;
// the refusal is logged when `why` is set ("MSGQ refused ...").
int refuse(MSG* m, const char* why = nullptr);
}  // namespace msgq

class MSGQ {
 public:
  MSGQ();
  MSGQ(const MSGQ&) = delete;
  MSGQ& operator=(const MSGQ&) = delete;

  // Appends at the tail / inserts at the head, waking one waiter; 0, or -1
  // when the lock fails (the message is then deleted).
  int PutMsg(MSG* m);
  int InsertMsg(MSG* m);

  bool MsgReady();  // true also when the lock fails
  int GetMsg(MSG*& m, timeval* timeout);
  bool ReplyReady();
  int GetReply(MSG*& m, timeval* timeout);
  bool AsyncReady();
  int GetAsync(MSG*& m, timeval* timeout);
  int GetRPC(MSG*& m, int tid, timeval* timeout);

  // Without waiting: the first message with this header sequence number
  // (logs the queue's numbers), whose deadline second has passed (never the
  // exit message), or with this transaction id.
  int GetSeq(MSG*& m, unsigned int seqnum);
  // The same, its line given to the caller in `line` instead of written
  // (for a caller that writes its lines later, in order).
  int GetSeq(MSG*& m, unsigned int seqnum, std::string& line);
  int GetTime(MSG*& m, timeval now);
  int GetTid(MSG*& m, int tid);
  // Takes this very message out again, quietly, when it is still queued
  // (a request parked for a write that then failed); false when it is not.
  bool Unlink(MSG* m);

  // A queued message has m's frame and cage.
  bool QueuedFrameCage(const MSG* m);
  // Messages whose header location equals `loc` in all 32 bits.
  int CountLocation(loc_id_t loc);
  // Unlinks every entry without deleting it.
  void EmptyMSGQ();
  // Takes every entry and deletes it (the shutdown's drop of requests that
  // will never be answered); the number deleted.
  int DropMsgs();
  void Dump(std::ostream& os);
  int Count();

  // One queued message and its place: a put numbers it after every entry,
  // an insert before every entry, so the numbers follow the list's order.
  struct Entry {
    MSG* m;
    std::int64_t place;
  };
  using Entries = std::list<Entry>;

  // The hook of the schedule that selects from this queue: told, under
  // `qlock`, of every entry linked (appended, or inserted at the front)
  // and about to be unlinked, of the list emptied, and of every PutMsg and
  // InsertMsg after its entry is linked.
  class Hook {
   public:
    virtual void linked(Entries::iterator e, bool atFront) = 0;
    virtual void unlinked(Entries::iterator e) = 0;
    virtual void cleared() = 0;
    virtual void put() = 0;

   protected:
    ~Hook() = default;
  };
  // Sets the hook (null: none); returns the one it replaces.
  Hook* setHook(Hook* hook);

  // For the hook's owner, with `qlock` held (through lock()): the list, a
  // wait for a put, an append that tells the hook only `linked` and wakes
  // nobody, the unlinking of one entry, and whether a message of a frame
  // and cage key is queued. Also for the transport, which holds the output
  // queue's lock while it moves a request from the in-flight queue back
  // to the head of the output queue.
  Adaptive_Mutex& lock() { return qlock; }
  Condition& arrivals() { return newmsg; }
  Entries& entriesLocked() { return mq; }
  void appendLocked(MSG* m) { linkBack(m); }
  // InsertMsg for a caller that holds qlock already (the reader is woken
  // under it).
  void insertLocked(MSG* m);
  MSG* unlinkLocked(Entries::iterator e) {
    it = e;
    return unlinkIt();
  }
  bool queuedKeyLocked(std::uint32_t key) const { return perFrameCage.count(key) != 0; }
  static std::uint32_t frameCageKey(loc_id_t l) {
    return (static_cast<std::uint32_t>(l.frame()) << 16) | static_cast<std::uint32_t>(l.uid());
  }

 private:
  template <class Pred>
  int waitTake(MSG*& m, timeval* timeout, Pred match, const char* fatalText);

  MSG* unlinkIt();
  // Unlinks the first message `match` accepts (called on each in order up
  // to it); null when none does. Under qlock.
  template <class Pred>
  MSG* takeFirst(Pred match);

  // Every change of the list goes through these, which keep the counts and
  // tell the hook: linkBack/linkFront append/insert, unlinkIt takes the
  // entry at `it`, clear empties the list (its messages are not deleted).
  void linkBack(MSG* m);
  void linkFront(MSG* m);
  void linked(Entries::iterator e, bool atFront);
  void unlinked(Entries::iterator e);
  void clear();
  Entries mq;            // guarded by qlock
  Entries::iterator it;  // guarded by qlock; search cursor
  std::int64_t tailPlace = 0;  // guarded by qlock; the next put's place
  std::int64_t headPlace = 0;  // guarded by qlock; the last insert's place
  // Queued messages per frame and cage, per whole location word, and how
  // many are asyncs and replies.
  std::unordered_map<std::uint32_t, int> perFrameCage;  // guarded by qlock
  std::unordered_map<std::uint32_t, int> perLocation;   // guarded by qlock
  int asyncs = 0;                                       // guarded by qlock
  int replies = 0;                                      // guarded by qlock
  Hook* hook = nullptr;                                 // guarded by qlock
  Adaptive_Mutex qlock;
  Condition newmsg;
};

class MSGtbl {
 public:
  // Builds the nine queues; the daemon's start-up call makes it before any
  // thread runs. Later calls, and first uses, build nothing more.
  static void Init();
  // The queue of an id 0-8; null and an error line for any other id.
  static MSGQ* queue(int qid);

  // Put on / insert at the head of queue `qid`; -1 with an error line for a
  // bad id (the message is then deleted).
  static int PutMsg(int qid, MSG* m);
  static int InsertMsg(int qid, MSG* m);
};
