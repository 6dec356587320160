// The reader role: one thread at a time waits on the hardware-server
// socket and reads it. Mostly the input thread; but a task that waits for
// a reply while its requests are in flight takes the role when it is free
// and reads itself, so that its reply costs no hand-over from the input
// thread.
//
// States and the moves between them (every move is one atomic step; the
// reading itself is the transport's, under its read and transfer locks):
//
//   state  event                                    next
//   Input  a task asks (take refused)               Input, wanted
//   Input  the input thread yields, wanted          None (freed now)
//   None   a task takes it                          Task
//   Task   the task gives it back                   None (freed now)
//   None   the input thread looks, linger passed    Input
//   None   the input thread looks, linger not yet   None
//   any    a task's read finds the link lost        lost: no task takes it,
//                                                   the input thread does not
//                                                   take it back; it is told
//                                                   once (lostSeen)
//   any    a new connection                         Input, not wanted, not lost
//
// The input thread gives the socket up after a pass in which a task asked
// for it and waits meanwhile (never on the socket, so that the two are not
// both woken): asleep until the task gives the socket back or finds the
// link lost, then for the rest of the linger; it takes it back once no
// task has read for the linger. A lost connection that a task reads is
// left for the input thread, which starts the exit.
#pragma once

#include <atomic>
#include <cstdint>

#include "Condition.h"
#include "LinkSettings.h"
#include "Mutex.h"

class ReaderHandoff {
 public:
  enum class Reader { Input, None, Task };

  // The linger is the settings' readerLingerMicros; they outlive this
  // (the transport's own).
  explicit ReaderHandoff(const LinkSettings& settings) : settings_(settings) {}
  explicit ReaderHandoff(const LinkSettings&&) = delete;

  Reader who() const;
  // A task: takes the role; false when it is not free (the input thread
  // holds it and is asked to give it up, another task reads, or the link
  // is lost).
  bool take();
  // A task that took the role gives it back.
  void give();
  // The input thread: true while it holds the socket, taking it back when
  // no task has read for the linger (scaled).
  bool inputReads();
  // The input thread, before a read and after a pass: gives the socket up
  // when a task asked.
  void inputYields();
  // The input thread, while the socket is not its: sleeps until it may
  // take the socket back (a task gave it back and the linger has passed
  // since), a task's read found the link lost, or at most `mostMicros`
  // (scaled) passed. Returns at once when none of them needs waiting for;
  // once the loss was told (lostSeen) only the time ends it.
  void inputWaits(std::int64_t mostMicros);
  // A task's read found the link lost.
  void lost() {
    lost_.store(1, std::memory_order_seq_cst);
    wakeInput(0);
  }
  // The input thread: true once, when a task found the link lost.
  bool lostSeen();
  // A new connection.
  void newLink();

  // The linger, unscaled.
  long linger() const { return settings_.readerLingerMicros; }

 private:
  enum State : int { kInputReads, kNoReader, kTaskReads };
  std::atomic<int> state_{kInputReads};
  std::atomic<bool> wanted_{false};      // a task asked the input thread for the socket
  std::atomic<std::int64_t> freed_{0};   // monotonic microseconds a task last gave it back
  std::atomic<int> lost_{0};             // 1: a task read the link's failure; 2: told
  const LinkSettings& settings_;
  // The input thread's sleep in inputWaits: the moves that can end it
  // (give, lost, newLink) signal `moved_` while `sleeping_` is set and the
  // sleep would last past the moment the move makes the socket the input
  // thread's (monotonic microseconds, `due`).
  Mutex sleepLock_;
  Condition moved_{sleepLock_};
  std::atomic<bool> sleeping_{false};
  std::int64_t wakeAt_ = 0;  // guarded by sleepLock_; where the current sleep ends
  void wakeInput(std::int64_t due);
};
