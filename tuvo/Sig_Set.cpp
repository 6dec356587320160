/*
 * Wraps the signal-mask and signal-action system calls in small objects. A guard saves the
 * thread's mask in omask when built and puts that mask back when destroyed, so nested guards must
 * end in reverse order. The action methods return what sigaction returns and leave errno to the
 * caller.
 */
#include "Sig_Set.h"

#include <pthread.h>

#include <cstring>

Sig_Guard::Sig_Guard(Sig_Set* mask) {
  omask.emptyset();
  Sig_Set all;
  all.fillset();
  // SIG_BLOCK adds to the mask in force, so signals blocked earlier stay blocked.
  pthread_sigmask(SIG_BLOCK, mask != nullptr ? mask->sigset() : all.sigset(), omask.sigset());
}

Sig_Guard::~Sig_Guard() { pthread_sigmask(SIG_SETMASK, omask.sigset(), nullptr); }

Sig_Action::Sig_Action() {
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
}

// Delegating first leaves an empty mask in place when mask is null.
Sig_Action::Sig_Action(void (*h)(int), sigset_t* mask, int flags) : Sig_Action() {
  sa.sa_handler = h;
  sa.sa_flags = flags;
  if (mask != nullptr) sa.sa_mask = *mask;
}

Sig_Action::Sig_Action(void (*h)(int), Sig_Set* mask, int flags)
    : Sig_Action(h, mask != nullptr ? mask->sigset() : nullptr, flags) {}

int Sig_Action::register_action(int signo, Sig_Action* oldaction) {
  return sigaction(signo, &sa, oldaction != nullptr ? &oldaction->sa : nullptr);
}

int Sig_Action::restore_action(int signo, Sig_Action* oldaction) {
  // Without an old record, this object's own record is installed.
  if (oldaction == nullptr) return sigaction(signo, &sa, nullptr);
  return sigaction(signo, &oldaction->sa, nullptr);
}

int Sig_Action::retrieve_action(int signo) { return sigaction(signo, nullptr, &sa); }
