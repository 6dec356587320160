// Signal sets, per-thread signal-mask guards and signal actions.
//
// Sig_Set wraps a system signal set. Sig_Guard blocks signals in the calling
// thread for its lifetime and restores the thread's earlier mask exactly
// when destroyed; threads created meanwhile inherit the blocked mask (the
// daemon keeps SIGINT and SIGQUIT blocked this way while it spawns its task
// threads). Sig_Action wraps a signal-action record and installs it.
//
// Values owned by their user; a Sig_Guard belongs to the thread that made
// it. Signal actions are process-wide: install them from one thread.
#pragma once

#include <signal.h>

class Sig_Set {
 public:
  Sig_Set() { emptyset(); }
  explicit Sig_Set(const sigset_t& set) : sset(set) {}

  int emptyset() { return sigemptyset(&sset); }
  int fillset() { return sigfillset(&sset); }
  int addset(int signo) { return sigaddset(&sset, signo); }
  int delset(int signo) { return sigdelset(&sset, signo); }
  int is_member(int signo) const { return sigismember(&sset, signo); }
  sigset_t* sigset() { return &sset; }
  const sigset_t* sigset() const { return &sset; }

 private:
  sigset_t sset;
};

class Sig_Guard {
 public:
  // Blocks the signals of `mask` in the calling thread, or every signal when
  // it is null.
  explicit Sig_Guard(Sig_Set* mask = nullptr);
  ~Sig_Guard();
  Sig_Guard(const Sig_Guard&) = delete;
  Sig_Guard& operator=(const Sig_Guard&) = delete;

 private:
  Sig_Set omask;
};

class Sig_Action {
 public:
  // Default handler, empty mask, no flags.
  Sig_Action();
  // `handler` with `flags`; the mask copied from `mask`, or empty when null.
  Sig_Action(void (*handler)(int), sigset_t* mask = nullptr, int flags = 0);
  Sig_Action(void (*handler)(int), Sig_Set* mask, int flags = 0);

  // Installs this action for `signo`; the earlier action goes into
  // `oldaction`'s record when given. 0, or -1 with errno.
  int register_action(int signo, Sig_Action* oldaction = nullptr);
  // Installs `oldaction`'s record for `signo`.
  int restore_action(int signo, Sig_Action* oldaction);
  // Reads the action in force for `signo` into this record.
  int retrieve_action(int signo);

  void set(const struct sigaction& action) { sa = action; }
  struct sigaction* get() { return &sa; }
  void setflags(int flags) { sa.sa_flags = flags; }
  int getflags() const { return sa.sa_flags; }
  void mask(Sig_Set& set) { sa.sa_mask = *set.sigset(); }
  Sig_Set& mask() { return sset; }
  void handler(void (*h)(int)) { sa.sa_handler = h; }
  void (*handler() const)(int) { return sa.sa_handler; }

 private:
  struct sigaction sa;
  Sig_Set sset;
};
