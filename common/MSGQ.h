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
// lock is innermost), except GetSeq's, which is written after it. The serial selection alone takes two locks: the wait
// queue's, then the active queue's (OUTPUT_MSGQ before INPUT_MSGQ). The
// wait queue's standing sender (the output loop) may lend its sending,
// while it waits with nothing to send, to one thread at a time
// (MSGtbl::ClaimSending), or let one thread hold it for a moment
// (MSGtbl::HoldSending: requests put meanwhile wait to go out together);
// the state is kept under the wait queue's lock.
// Every daemon lock in its order: README "Locks".
//
// Waiting takes get a relative time-out (null: no limit; it passes through
// the time scale) and return 0, or -1 with errno ETIMEDOUT/ETIME after a
// time-out (quietly) or another errno after a logged fatal wait failure.
// Non-waiting takes that find nothing return -1 with errno ENOMSG. The
// searches are walks of the list in order; whether a frame and cage or a
// location is queued, and whether an async or a reply is, are answered from
// counts kept with the list. A queue that serves as a serial selection's
// wait queue also keeps, from its first such selection on, each frame and
// cage's entries in order and their first entries by place in the queue, so
// that a selection visits one entry per frame and cage, not every entry.
//
// The queues are built by MSGtbl::Init (or their first use) and never
// destroyed, so detached threads may use them until the process ends.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "Condition.h"
#include "LocId.h"
#include "MSG.h"
#include "Mutex.h"

// Header msgtype 128 or more (the exit message 168 included).
bool isaasync(MSG* m);
// Header msgtype 1-4, 16-127, or 168 (the exit message).
bool isareply(MSG* m);

class MSGQ {
 public:
  MSGQ();
  MSGQ(const MSGQ&) = delete;
  MSGQ& operator=(const MSGQ&) = delete;

  // Appends at the tail / inserts at the head, waking one waiter; 0, or -1
  // when the lock fails (the message is then deleted).
  int PutMsg(MSG* m);
  int InsertMsg(MSG* m);
  // PutMsg without the wake-up, for the thread that has the sending of this
  // queue (MSGtbl::ClaimSending) and takes the message itself.
  int PutMsgQuietly(MSG* m);
  // PutMsg for the thread whose hold `token` (MSGtbl::HoldSending) may
  // still stand: quietly while it does, `held` then true; otherwise as
  // PutMsg (the standing sender is woken), `held` false.
  int PutMsgHeld(MSG* m, std::uint64_t token, bool& held);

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

  // No queued message has m's frame and cage.
  bool SerialReady(MSG* m);
  // The same test for a caller that holds `qlock`.
  bool holdsFrameCage(const MSG* m) const;
  // Messages whose header location equals `loc` in all 32 bits.
  int CountLocation(loc_id_t loc);
  // Unlinks every entry without deleting it.
  void EmptyMSGQ();
  // Takes every entry and deletes it (the shutdown's drop of requests that
  // will never be answered); the number deleted.
  int DropMsgs();
  void Dump(std::ostream& os);
  int Count();

 private:
  friend class MSGtbl;
  template <class Pred>
  int waitTake(MSG*& m, timeval* timeout, Pred match, const char* fatalText);
  // One queued message and its place: a put numbers it after every entry,
  // an insert before every entry, so the numbers follow the list's order.
  struct Entry {
    MSG* m;
    std::int64_t place;
  };
  using Entries = std::list<Entry>;

  MSG* unlinkIt();
  // Unlinks the first message `match` accepts (called on each in order up
  // to it); null when none does. Under qlock.
  template <class Pred>
  MSG* takeFirst(Pred match);

  // Every change of the list goes through these, which keep the counts and
  // the serial index: linkBack/linkFront append/insert, unlinkIt takes the
  // entry at `it`, clear empties the list (its messages are not deleted).
  void linkBack(MSG* m);
  void linkFront(MSG* m);
  void linked(Entries::iterator e, bool atFront);
  void unlinked(Entries::iterator e);
  void clear();
  // A put or a freed target ends a hold on the sending (under qlock).
  void endHold();
  // The serial index, built from the list at a serial selection's first
  // walk of this queue and kept from then on (under qlock).
  void indexForSerial();
  // Whether a message of this frame and cage key is queued (under qlock).
  bool holdsKey(std::uint32_t key) const;

  Entries mq;            // guarded by qlock
  Entries::iterator it;  // guarded by qlock; search cursor
  std::int64_t tailPlace = 0;  // guarded by qlock; the next put's place
  std::int64_t headPlace = 0;  // guarded by qlock; the last insert's place
  // The serial index: per frame and cage key its entries in queue order
  // (a key stays, empty, until the queue is cleared), and each non-empty
  // key's first entry by place.
  struct Head {
    std::uint32_t key;
    Entries::iterator at;
  };
  bool serialIndexed = false;                                                // guarded by qlock
  std::unordered_map<std::uint32_t, std::deque<Entries::iterator>> perKey;  // guarded by qlock
  std::map<std::int64_t, Head> heads;                                        // guarded by qlock
  // Nodes of `heads` kept for reuse, so that a target's turn allocates none.
  std::vector<std::map<std::int64_t, Head>::node_type> spareHeads;           // guarded by qlock
  void addHead(std::int64_t place, std::uint32_t key, Entries::iterator at);
  void dropHead(std::int64_t place);
  // Queued messages per frame and cage (until the serial index counts
  // them), per whole location word, and how many are asyncs and replies.
  std::unordered_map<std::uint32_t, int> perFrameCage;  // guarded by qlock
  std::unordered_map<std::uint32_t, int> perLocation;   // guarded by qlock
  int asyncs = 0;                                       // guarded by qlock
  int replies = 0;                                      // guarded by qlock
  // The standing sender's state (the wait queue of the serial selection):
  // away (selecting or sending), idle (waiting with nothing to send), held
  // (idle, a thread holds its sending: the requests it puts wait for it),
  // lent (a thread sends in its stead), failed (a lent send failed).
  enum class Sender : std::uint8_t { Away, Idle, Held, Lent, Failed };
  Sender sender = Sender::Away;                         // guarded by qlock
  // The current hold's token and start (monotonic); the number of holds
  // begun; whether the idle sender waits with a time-out (it then sees a
  // new hold's age without being woken); the hold's bound.
  std::uint64_t holdToken = 0;                          // guarded by qlock
  TimeVal heldSince;                                    // guarded by qlock
  std::uint64_t holds = 0;                              // guarded by qlock
  bool watching = false;                                // guarded by qlock
  long holdBound = 1000;                                // guarded by qlock; microseconds, unscaled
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

  // From the wait queue, the first message that is serial-ready against the
  // active queue (whose lock is held for the whole walk); waits (with the
  // relative time-out, null: no limit) while none is. 0, or -1 (errno
  // ETIMEDOUT/ETIME, EINVAL for bad or equal queue ids). `more`, when
  // given, tells whether another message of another frame and cage was
  // serial-ready behind it at the take.
  // With `standing` the caller is the wait queue's one standing sender
  // (the output loop): while it waits with nothing to send, a thread that
  // has just queued a request may claim the sending (ClaimSending) and
  // send what is ready itself; the standing sender then waits until it is
  // given back. -1 with errno ECANCELED once a claimer gave it back failed.
  static int GetSerialMSG(MSG*& m, int waitq, int activeq, timeval* timeout, bool* more = nullptr,
                          bool standing = false);
  // True when the wait queue's standing sender waits with nothing to send
  // (a hold of another thread is taken over: its requests go with the
  // caller's): the caller has the sending until ReturnSending, and no other
  // thread takes from the wait queue meanwhile.
  static bool ClaimSending(int waitq);
  // A thread that will soon queue more lets the requests it queues now
  // wait for them: while the standing sender waits with nothing to send,
  // the caller holds its sending and gets a token (0: not held) for
  // MSGQ::PutMsgHeld and ClaimHeld. Nothing is taken from the wait queue
  // while the hold stands. It ends when its holder claims it (ClaimHeld),
  // another thread claims the sending or puts or inserts a message
  // (MoreSerial for a freed target as well), or it has stood for a
  // millisecond (scaled): the standing sender then takes the requests over.
  // So a held request waits at most about two bounds, whatever its holder
  // does.
  static std::uint64_t HoldSending(int waitq);
  // The holder's claim of its own hold: as ClaimSending, when the hold of
  // `token` still stands; false when it has ended (its requests are sent
  // by whoever ended it).
  static bool ClaimHeld(int waitq, std::uint64_t token);
  // The bound of a hold on the wait queue's sending, in microseconds before
  // the time scale (a test hook; 1000 by default).
  static void SetHoldBound(int waitq, long micros);
  // The claimer's take: as GetSerialMSG without waiting, its lines written
  // only when it takes a message; -1 (errno ENOMSG) when nothing is ready
  // or the first ready one is the exit message, which is the standing
  // sender's to take.
  static int TakeSerialNow(MSG*& m, int waitq, int activeq, bool* more);
  // Gives the sending back (`failed`: a send failed, the link is gone),
  // waking the standing sender when there is something for it.
  static void ReturnSending(int waitq, bool failed);
  // Whether the standing sender waits with nothing to send (a test hook).
  static bool SenderWaits(int waitq);
  // Wakes one waiter of the queue (a request left the in-flight queue).
  static void MoreSerial(int qid);
  // The same, for a request of `loc` that left the in-flight queue: only
  // when the queue holds a message of its frame and cage, the one kind of
  // message its leaving can free.
  static void MoreSerial(int qid, loc_id_t loc);

  // Put on / insert at the head of queue `qid`; -1 with an error line for a
  // bad id (the message is then deleted).
  static int PutMsg(int qid, MSG* m);
  static int InsertMsg(int qid, MSG* m);

 private:
  // The serial walk, with the wait queue's lock held (it takes the active
  // queue's).
  static MSG* walkSerial(MSGQ* wq, MSGQ* aq, bool* more, bool stopAtExit);
};
