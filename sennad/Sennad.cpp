#include "Sennad.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "QelEnv.h"
#include "TimeScale.h"
#include "TraceConn.h"
#include "TraceMgr.h"

namespace sennad {

bool MAKE_DAEMON = false;

namespace {

// The queue whose drops the exit report gives; read by signal handlers.
std::atomic<const EventQueue*> exitQueue{nullptr};

// Writes the drops not reported yet, with write(2) alone: safe in a signal
// handler.
void reportDropsAtExit() {
  const EventQueue* q = exitQueue.load();
  std::uint64_t n = q != nullptr ? q->dropsToReport() : 0;
  if (n == 0) return;
  static constexpr char kHead[] = "Sennad: ";
  static constexpr char kTail[] = " records dropped in all\n";
  char line[sizeof kHead + 20 + sizeof kTail];
  char digits[20];
  std::size_t nd = 0;
  for (; n > 0; n /= 10) digits[nd++] = static_cast<char>('0' + n % 10);
  std::size_t len = 0;
  for (std::size_t i = 0; i + 1 < sizeof kHead; ++i) line[len++] = kHead[i];
  while (nd > 0) line[len++] = digits[--nd];
  for (std::size_t i = 0; i + 1 < sizeof kTail; ++i) line[len++] = kTail[i];
  ssize_t r = ::write(2, line, len);
  (void)r;
}

void handler_sigTerm(int) {
  reportDropsAtExit();
  ::_exit(0);
}

// A quit signal without a handler of its own: the report, then the
// signal's usual end.
void handler_reportAndDie(int sig) {
  reportDropsAtExit();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string errText(int err) { return std::to_string(err) + " - " + std::strerror(err); }

// Writes out every stream buffer: before fork, exit or redirection nothing
// buffered may be lost or written twice.
void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

// Opens one of the daemon's own output files: truncated, mode 0644, never
// through a symbolic link; returns the descriptor or -1 with errno set.
int openOutputFile(const std::string& path) {
  (void)qel::makeParentDirs(path);
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

}  // namespace

Sennad::Sennad() = default;

int Sennad::DaemonInit() {
  ::signal(SIGHUP, SIG_IGN);
  flushAll();
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    std::cerr << "main(): (parent) could not fork(), errno = " << errText(err) << std::endl;
    return 0;
  }
  if (pid > 0) ::_exit(0);

  struct sigaction ign{}, term{}, dfl{};
  ign.sa_handler = SIG_IGN;
  term.sa_handler = handler_sigTerm;
  dfl.sa_handler = SIG_DFL;
  if (::sigaction(SIGTTOU, &ign, nullptr) != 0 || ::sigaction(SIGTTIN, &ign, nullptr) != 0 ||
      ::sigaction(SIGTSTP, &ign, nullptr) != 0 || ::sigaction(SIGTERM, &term, nullptr) != 0 ||
      ::sigaction(SIGBUS, &dfl, nullptr) != 0 || ::sigaction(SIGSEGV, &dfl, nullptr) != 0) {
    int err = errno;
    std::cerr << "main(): (child) failed to set up signal handlers, errno " << errText(err) << std::endl;
    DaemonExit(0, err);
  }
  if (::setsid() < 0) {
    int err = errno;
    std::cerr << "main(): (child) setsid() failed, errno " << errText(err) << std::endl;
    DaemonExit(0, err);
  }
  for (int fd = 3; fd <= 15; ++fd) {
    if (::close(fd) != 0 && errno != EBADF) {
      int err = errno;
      std::cerr << "close of descriptor " << fd << " failed: errno " << errText(err) << std::endl;
      DaemonExit(0, err);
    }
  }
  if (::chdir("/") != 0) {
    int err = errno;
    std::cerr << "chdir to / failed: errno " << errText(err) << std::endl;
    DaemonExit(0, err);
  }
  // Files the daemon creates are readable by all and writable by it alone.
  ::umask(022);
  return 0;
}

void Sennad::DaemonExit(int, int status) {
  reportDrops("in all");
  flushAll();
  std::exit(status);
}

int Sennad::redirectOutput() {
  flushAll();
  int out = openOutputFile(qel::qelPath("/tmp/sennad.stdout"));
  int err = out < 0 ? -1 : openOutputFile(qel::qelPath("/tmp/sennad.stderr"));
  if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    int e = errno;
    std::cerr << "freopen of stdout or stderr failed, errno " << errText(e) << std::endl;
    return e == 0 ? 1 : e;
  }
  ::close(out);
  ::close(err);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::cout << "redirected stdout and stderr" << std::endl;
  return 0;
}

bool Sennad::isConnectionAllowed(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localLen = sizeof local, peerLen = sizeof peer;
  int rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen);
  if (rc != 0) {
    std::cerr << " getsockname() returned rc = " << rc << " , errno = " << errno;
    return false;
  }
  rc = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen);
  if (rc != 0) {
    std::cerr << " getpeername() returned rc = " << rc << " , errno = " << errno;
    return false;
  }
  if (local.ss_family != AF_INET || peer.ss_family != AF_INET) return false;
  return reinterpret_cast<const sockaddr_in&>(local).sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr;
}

int Sennad::openListener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::cerr << "Could not open socket, errno " << errText(errno) << std::endl;
    return -2;
  }
  int one = 1;
  // A restarted daemon binds at once even while old connections linger.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(qel::tracePort()));
  for (int retries = 0; ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0; ++retries) {
    int err = errno;
    if (retries >= 10) {
      ::close(fd);
      return -3;
    }
    tuvo::scaledSleep(std::chrono::seconds(30));
    std::cerr << "Could not bind local address, errno " << errText(err) << " retried " << retries << " times"
              << std::endl;
  }
  // Room for every program of the console connecting at once: a full
  // backlog would hold a client's connect up to a second.
  if (::listen(fd, kListenBacklog) != 0) {
    std::cerr << "Could not listen, errno " << errText(errno) << std::endl;
    ::close(fd);
    return -3;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void Sennad::applyConfig() {
  TraceFilter values = config_.check(std::cerr);
  std::lock_guard<std::mutex> hold(mutex);
  setFilteredLevel(values.filtered_level);
  setFilteredAppl(values.filtered_appl);
  setByteLimit(values.byte_limit);
}

void Sennad::queueRecord(const qel::trace_rec_t& rec) {
  if (eventq.push(rec)) {
    if (eventq.dropsToReport() != 0) reportDrops("so far, the trace queue takes records again");
    return;
  }
  if (std::uint64_t dropped = eventq.takeDropReport(true)) {
    std::cerr << "Sennad: trace queue full, " + std::to_string(dropped) + " records dropped so far\n"
              << std::flush;
  }
}

void Sennad::reportDrops(const char* tail) {
  if (std::uint64_t dropped = eventq.takeDropReport(false))
    std::cerr << "Sennad: " + std::to_string(dropped) + " records dropped " + tail + "\n" << std::flush;
}

void Sennad::trace_writer_thr(Sennad* self) {
  TraceMgr mgr;
  std::vector<qel::trace_rec_t> batch;
  batch.reserve(kWriterBatch);
  for (;;) {
    // Whatever queued up while the last batch was written goes out with one
    // write; under light load a batch is a single record.
    batch.clear();
    self->eventq.popSome(batch, kWriterBatch);
    TraceFilter filter;
    {
      std::lock_guard<std::mutex> hold(self->mutex);
      filter.filtered_appl = self->getFilteredAppl();
      filter.filtered_level = self->getFilteredLevel();
      filter.byte_limit = self->getByteLimit();
    }
    mgr.setByteLimit(filter.byte_limit);
    for (const qel::trace_rec_t& rec : batch) {
      if (passesFilter(rec, filter)) mgr.append(rec);
    }
    mgr.flush();
  }
}

void Sennad::config_check_thr(Sennad* self) {
  // The first reading was made before the threads started.
  for (;;) {
    tuvo::scaledSleep(std::chrono::seconds(100));
    self->reportDrops("so far");
    self->applyConfig();
  }
}

int Sennad::DaemonMain() {
  if (int rc = redirectOutput(); rc != 0) DaemonExit(0, rc);

  int listenFd = openListener();
  if (listenFd < 0) return listenFd;

  ::signal(SIGCHLD, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // The drops not reported yet are reported when a quit signal ends the
  // daemon (the detached daemon's SIGTERM handler does the same).
  exitQueue.store(&eventq);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now{};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) ::signal(sig, handler_reportAndDie);
  }

  applyConfig();
  try {
    std::thread(trace_writer_thr, this).detach();
  } catch (const std::system_error& e) {
    std::cerr << "create thread handling trace calls: " << e.what() << std::endl;
    return -6;
  }
  try {
    std::thread(config_check_thr, this).detach();
  } catch (const std::system_error& e) {
    std::cerr << "create thread handling checking configuration file: " << e.what() << std::endl;
    return -6;
  }

  // 1024 clients besides the daemon's own descriptors need more than the
  // usual soft limit; one spare descriptor is kept for refusing clients
  // when the descriptors run out nevertheless.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kMaxClients + 64) {
    files.rlim_cur = files.rlim_max < kMaxClients + 64 ? files.rlim_max : kMaxClients + 64;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  int spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  // Entry 0 watches the listening socket; entry i > 0 the client conns[i-1].
  std::vector<pollfd> watched{{listenFd, POLLIN, 0}};
  std::vector<std::unique_ptr<TraceConn>> conns;
  std::vector<char> scratch(64 * 1024);
  auto sink = [this](const qel::trace_rec_t& rec) { queueRecord(rec); };

  for (;;) {
    int ready = ::poll(watched.data(), watched.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("select failure");
      return -5;
    }

    // Clients first, so a burst of new connections cannot starve them;
    // each gets a bounded number of reads per round.
    bool closedAny = false;
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      TraceConn& conn = *conns[i - 1];
      if (!conn.readAvailable(scratch.data(), scratch.size(), 4, sink)) {
        conns[i - 1].reset();
        watched[i].fd = -1;
        closedAny = true;
      }
    }
    if (closedAny) {
      std::size_t keep = 1;
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (!conns[i - 1]) continue;
        watched[keep] = watched[i];
        conns[keep - 1] = std::move(conns[i - 1]);
        ++keep;
      }
      watched.resize(keep);
      conns.resize(keep - 1);
    }

    if (watched[0].revents & POLLIN) {
      for (int accepted = 0; accepted < 64; ++accepted) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
          // Out of descriptors: take the connection off the backlog with
          // the spare one and close it, or the listener would stay ready
          // and the loop spin.
          ::close(spareFd);
          fd = ::accept(listenFd, nullptr, nullptr);
          if (fd >= 0) ::close(fd);
          spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          continue;
        }
        if (fd < 0) break;  // nothing more waiting, or a failed accept: refused
        if (!isConnectionAllowed(fd)) {
          ::close(fd);
          continue;
        }
        if (conns.size() >= kMaxClients) {
          std::cout << "Sennad: Too many clients" << std::endl;
          ::close(fd);
          continue;
        }
        conns.push_back(std::make_unique<TraceConn>(fd));
        watched.push_back({fd, POLLIN, 0});
      }
    }
  }
}

}  // namespace sennad
