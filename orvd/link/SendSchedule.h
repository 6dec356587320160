// The send schedule: which queued request the transport may send next, and
// who sends it. It selects from the output queue (the wait queue) against
// the in-flight queue (the active queue) and keeps what that needs beside
// them: the serial index of the wait queue (per frame and cage its entries
// in order, and each one's first entry by place, so that a selection visits
// one entry per frame and cage in flight, not every entry), and the state
// of the standing sender (the output loop) that may lend its sending.
// It keeps one hook on the wait queue (MSGQ::Hook), through which the queue
// tells it of every change of its list. Everything here is guarded by the
// wait queue's lock; the walk takes the active queue's lock under it.
//
// The standing sender's states and the moves between them:
//
//   state   event                                      next
//   Away    it finds nothing to send and waits         Idle
//   Idle    a thread claims the sending (ClaimSending) Lent
//   Idle    a thread holds it (HoldSending)            Held
//   Held    its holder claims it back (ClaimHeld)      Lent
//   Held    another thread claims the sending          Lent
//   Held    a put or insert, a freed target            Away (it takes the held requests over)
//   Held    the hold stood for its bound (scaled)      Away
//   Lent    the claimer gives it back (ReturnSending)  Idle
//   Lent    the claimer's send failed                  Failed
//   Failed  the standing sender looks                  Away, and its take fails (ECANCELED)
//   Idle    it is woken to look again                  Away
//   Idle    its wait fails                             Away
//
// While it is Held or Lent nobody else takes from the wait queue; a held
// request waits at most about two bounds, whatever its holder does. Which
// move a task's packet library asks for is the send policy's
// (SendPolicy.h).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "LinkSettings.h"
#include "LocId.h"
#include "MSGQ.h"
#include "TimeVal.h"

class MSG;

class SendSchedule final : public MSGQ::Hook {
 public:
  // Hooks itself on `wait`, which has no other hook, until it goes. A
  // hold's bound is the settings' holdBoundMicros; they outlive this (the
  // transport's own).
  SendSchedule(MSGQ& wait, MSGQ& active, const LinkSettings& settings);
  SendSchedule(MSGQ& wait, MSGQ& active, const LinkSettings&& settings) = delete;
  ~SendSchedule();
  SendSchedule(const SendSchedule&) = delete;
  SendSchedule& operator=(const SendSchedule&) = delete;

  // From the wait queue, the first message that is serial-ready against the
  // active queue (whose lock is held for the whole walk); waits (with the
  // relative time-out, null: no limit) while none is. 0, or -1 (errno
  // ETIMEDOUT/ETIME). `more`, when given, tells whether another message of
  // another frame and cage was serial-ready behind it at the take.
  // With `standing` the caller is the one standing sender (the output
  // loop): while it waits with nothing to send, a thread that has just
  // queued a request may claim the sending and send what is ready itself;
  // the standing sender then waits until it is given back. -1 with errno
  // ECANCELED once a claimer gave it back failed.
  int GetSerialMSG(MSG*& m, timeval* timeout, bool* more = nullptr, bool standing = false);
  // True when the standing sender waits with nothing to send (a hold of
  // another thread is taken over: its requests go with the caller's): the
  // caller has the sending until ReturnSending.
  bool ClaimSending();
  // While the standing sender waits with nothing to send, the caller holds
  // its sending and gets a token (0: not held) for PutHeld and ClaimHeld.
  std::uint64_t HoldSending();
  // The holder's claim of its own hold: as ClaimSending, when the hold of
  // `token` still stands; false when it has ended.
  bool ClaimHeld(std::uint64_t token);
  // The claimer's take: as GetSerialMSG without waiting, its lines written
  // only when it takes a message; -1 (errno ENOMSG) when nothing is ready
  // or the first ready one is the exit message, which is the standing
  // sender's to take.
  int TakeSerialNow(MSG*& m, bool* more);
  // Gives the sending back (`failed`: a send failed, the link is gone),
  // waking the standing sender when there is something for it.
  void ReturnSending(bool failed);
  // Whether the standing sender waits with nothing to send (a test hook).
  bool SenderWaits();
  // Wakes the standing sender (a request left the in-flight queue); with
  // `loc`, only when the wait queue holds a message of its frame and cage,
  // the one kind of message its leaving can free.
  void MoreSerial();
  void MoreSerial(loc_id_t loc);

  // Puts on the wait queue for the thread that has the sending (quietly:
  // nobody is woken), and for the thread whose hold `token` may still
  // stand (quietly while it does, `held` then true; otherwise as a plain
  // put, `held` false). 0, or -1 when the queue refused it (deleted).
  int PutQuietly(MSG* m);
  int PutHeld(MSG* m, std::uint64_t token, bool& held);

 private:
  using Entries = MSGQ::Entries;
  void linked(Entries::iterator e, bool atFront) override;
  void unlinked(Entries::iterator e) override;
  void cleared() override;
  void put() override;

  // The serial walk, with the wait queue's lock held (it takes the active
  // queue's).
  MSG* walkSerial(bool* more, bool stopAtExit);
  // The serial index, built from the list at the first walk and kept from
  // then on.
  void index();
  void addHead(std::int64_t place, std::uint32_t key, Entries::iterator at);
  void dropHead(std::int64_t place);

  MSGQ& wait_;
  MSGQ& active_;

  struct Head {
    std::uint32_t key;
    Entries::iterator at;
  };
  bool indexed_ = false;
  std::unordered_map<std::uint32_t, std::deque<Entries::iterator>> perKey_;
  std::map<std::int64_t, Head> heads_;
  // Nodes of `heads_` kept for reuse, so that a target's turn allocates none.
  std::vector<std::map<std::int64_t, Head>::node_type> spareHeads_;

  enum class Sender : std::uint8_t { Away, Idle, Held, Lent, Failed };
  Sender sender_ = Sender::Away;
  // The current hold's token and start (monotonic); the number of holds
  // begun; whether the idle sender waits with a time-out (it then sees a
  // new hold's age without being woken).
  std::uint64_t holdToken_ = 0;
  TimeVal heldSince_;
  std::uint64_t holds_ = 0;
  bool watching_ = false;
  const LinkSettings& settings_;
};
