/*
 * Runs one ppoll loop that accepts console and control connections, cuts what consoles send into
 * frames, finds the handler for a frame and sends its answer, with copies and asyncs to registered
 * consoles. open() has to succeed before run(). An answer leaves at once through deliver() or
 * waits in delayed_ until runDueTimers() takes it. Output to a connection passes queueBytes(),
 * which holds it back while a split answer is unfinished. A send can close and erase its
 * connection, so the code keeps ids across sends and looks the connection up again.
 */
#include "Simulator.h"

#include "OrvEndian.h"
#include "CecBoot.h"
#include "ControlPort.h"
#include "SimLog.h"
#include "TimeScale.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

namespace hwsim {

namespace {

// A console that reads nothing must not make the simulator grow without end.
constexpr std::size_t kMaxOutput = 64u << 20;
// Bounds a control line that goes on without a newline; 65536 bytes are accepted and one more
// closes the connection.
constexpr std::size_t kMaxControlLine = 64u << 10;

int setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags < 0 ? -1 : ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Returns a listening, non-blocking descriptor, or -1 with the reason in `why` and nothing left
// open. Port 0 lets the system choose, and `bound` then tells the port it chose.
int listenOn(const std::string& address, int port, std::uint16_t& bound, std::string& why) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Lets a restarted simulator bind its port while old connections still linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    why = "bad address " + address;
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  // The chain stops at the first call that fails, so errno below belongs to that call. getsockname
  // overwrites `a` with the address really bound.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || setNonBlocking(fd) != 0) {
    // The text is made before the descriptor is closed, because close may change errno.
    why = address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// One accepted client, console or control. It does not close its descriptor itself:
// closeConnection() and the simulator's destructor do that.
struct Simulator::Connection {
  int id = 0;
  int fd = -1;
  bool control = false;
  // Set by registerConsole(); it decides who gets copies and asyncs. It is separate from
  // registrations_, which setRegistrations() can replace without touching this flag.
  bool registered = false;
  std::string peer;
  FrameParser parser;
  std::string line;  // control: the line being read
  // Bytes before outPos have been taken by the socket, the rest still wait. The buffer is emptied
  // once all of it has gone.
  std::vector<std::uint8_t> out;
  std::size_t outPos = 0;
  // A split answer's head went out and its tail is due: what comes for
  // this console meanwhile waits, in order, so that the tail follows the
  // head with nothing between them. A split that comes meanwhile waits as
  // a whole (its pause starts when its head goes out).
  struct Held {
    std::vector<std::uint8_t> bytes;  // the head of a split, or bytes as they stand
    bool split = false;
    std::vector<std::uint8_t> tail;
    std::chrono::steady_clock::duration pause{};
    std::uint64_t recordIndex = 0;
    std::vector<HwFrame> asyncs;
  };
  // True from the moment a split's head is handed to sendNow() successfully until finishSplit()
  // sends its tail.
  bool splitOpen = false;
  std::deque<Held> held;
  // Sum of the byte and tail sizes in `held`, kept in step by hand wherever an entry is added or
  // taken, since it counts against kMaxOutput.
  std::size_t heldBytes = 0;
};

std::string ipText(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." + std::to_string((ip >> 8) & 0xff) +
         "." + std::to_string(ip & 0xff);
}

// The reverse of ipText(), also in host byte order; nothing for text that is not a dotted IPv4
// address.
std::optional<std::uint32_t> parseIp(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

Simulator::Simulator(ClusterModel model, const Dispatch& dispatch)
    : model_(std::move(model)), dispatch_(dispatch), start_(std::chrono::steady_clock::now()) {}

Simulator::~Simulator() {
  for (auto& [id, c] : connections_) ::close(c->fd);
  for (int fd : {listenFd_, controlFd_, wakeRead_, wakeWrite_})
    if (fd >= 0) ::close(fd);
}

// Returns "" on success, else the reason. A negative controlPort means no control port.
// Descriptors opened before a failure stay in the members, and the destructor closes them.
std::string Simulator::open(const std::string& address, int port, int controlPort) {
  std::string why;
  listenFd_ = listenOn(address, port, port_, why);
  if (listenFd_ < 0) return why;
  address_ = address;
  if (controlPort >= 0) {
    std::uint16_t bound = 0;
    controlFd_ = listenOn("127.0.0.1", controlPort, bound, why);
    if (controlFd_ < 0) return "control port " + why;
    controlPort_ = bound;
  }
  int pipeFds[2];
  // Both ends are non-blocking: the loop can read the pipe until it is empty, and stop() cannot
  // hang on a full one.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("pipe: ") + std::strerror(errno);
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  return "";
}

// Sets the flag before writing the byte, so that the loop, once woken from ppoll, finds it set.
// Without the byte an idle loop would sleep on.
void Simulator::stop() {
  stopping_ = true;
  if (wakeWrite_ >= 0) {
    char b = 1;
    ssize_t r = ::write(wakeWrite_, &b, 1);
    (void)r;
  }
}

// Time since construction on the steady clock, so setting the system's clock does not disturb the
// recorded times.
std::int64_t Simulator::nowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

// Null once the connection is closed. Callers use this after a send to learn whether their
// connection still exists.
Simulator::Connection* Simulator::connection(int id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

// Returns after stop(), or when ppoll fails for a reason other than an interrupting signal. The
// poll list is built anew in each round, so connections may come and go while one round is
// handled.
void Simulator::run() {
  std::vector<pollfd> fds;
  std::vector<int> ids;
  while (!stopping_) {
    fds.clear();
    ids.clear();
    fds.push_back({wakeRead_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    if (controlFd_ >= 0) fds.push_back({controlFd_, POLLIN, 0});
    // fds[i] belongs to ids[i - firstConn]. firstConn is 2, or 3 with a control port.
    std::size_t firstConn = fds.size();
    for (auto& [id, c] : connections_) {
      short ev = POLLIN;
      // Asked for only while output waits; a socket with room is writable all the time and would
      // keep the loop spinning.
      if (c->outPos < c->out.size()) ev |= POLLOUT;
      fds.push_back({c->fd, ev, 0});
      ids.push_back(id);
    }
    // The wait ends at the earliest timer to the microsecond: a scaled
    // timer of a few hundred microseconds must not wait a whole millisecond.
    timespec timeout{};
    timespec* until = nullptr;
    // The earliest of three sources sets the wait: DCA resends, CEC boots and delayed answers.
    // With none of them `until` stays null and ppoll waits for a descriptor alone.
    std::optional<std::chrono::steady_clock::time_point> due = nextResend();
    if (auto boot = nextCecBoot(model_); boot && (!due || *boot < *due)) due = boot;
    if (!delayed_.empty() && (!due || delayed_.top().due < *due)) due = delayed_.top().due;
    if (due) {
      // A timer already past gives 0 and not a negative time, which ppoll would refuse as invalid,
      // ending the loop.
      const std::int64_t ns = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(*due - std::chrono::steady_clock::now()).count());
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
      until = &timeout;
    }
    int n = ::ppoll(fds.data(), fds.size(), until, nullptr);
    if (n < 0 && errno != EINTR) {
      simLog(std::string("poll: ") + std::strerror(errno));
      return;
    }
    if (n > 0) {
      if (fds[0].revents) {
        // Emptied completely, or the pipe would stay readable and wake each later round.
        char b[64];
        while (::read(wakeRead_, b, sizeof b) > 0) {
        }
      }
      if (fds[1].revents & POLLIN) accept(listenFd_, false);
      if (controlFd_ >= 0 && (fds[2].revents & POLLIN)) accept(controlFd_, true);
      for (std::size_t i = firstConn; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Connection* c = connection(ids[i - firstConn]);
        if (!c) continue;  // closed while handling an earlier one
        if (fds[i].revents & POLLOUT) flush(*c);
        // flush() may have closed and freed the connection, so the old pointer must not be used
        // again.
        c = connection(ids[i - firstConn]);
        // Hang-ups and errors also go to the readers: their recv reports the end or the error and
        // closes the connection.
        if (c && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          if (c->control) readControl(*c);
          else readFrom(*c);
        }
      }
    }
    // Runs in rounds with traffic too, so busy consoles cannot hold timers back until ppoll times
    // out.
    runDueTimers();
  }
}

// Takes waiting connections until accept4 fails, which on this non-blocking listener normally
// means that none is left. They are polled from the next round on.
void Simulator::accept(int listenFd, bool control) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string peerText = ipText(ntohl(peer.sin_addr.s_addr)) + ":" + std::to_string(ntohs(peer.sin_port));
    if (control && ntohl(peer.sin_addr.s_addr) >> 24 != 127) {
      simLog("control connection from " + peerText + " refused: loopback only");
      ::close(fd);
      continue;
    }
    // Small answers then leave at once and do not wait for the peer to acknowledge earlier data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<Connection>();
    // Ids count up and are not handed out again here, so a delayed answer for a closed console
    // cannot reach a later one.
    c->id = nextId_++;
    c->fd = fd;
    c->control = control;
    c->peer = peerText;
    if (!control) simLog("console " + std::to_string(c->id) + " connected from " + peerText);
    connections_[c->id] = std::move(c);
  }
}

// Closes and frees the connection, so references to it are dead afterwards; an unknown id does
// nothing. The async sent at the end can close further consoles and enter this method again, which
// is why the connection and its registration are removed first.
void Simulator::closeConnection(int id, const char* why) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = *it->second;
  if (!c.control) {
    std::string text = "console " + std::to_string(id) + " " + why;
    if (c.parser.pendingBytes() > 0)
      text += "; " + std::to_string(c.parser.pendingBytes()) + " bytes of a truncated frame dropped";
    simLog(text);
  }
  ::close(c.fd);
  connections_.erase(it);
  // The tables a console that went away had open are free again, unless
  // another console registered with its address is still there.
  for (const RegEntry& gone : registrations_) {
    // The connection is already erased here, so connections_.count() below finds just the consoles
    // that remain.
    if (gone.console != id) continue;
    const bool shared = std::any_of(registrations_.begin(), registrations_.end(), [&](const RegEntry& e) {
      return e.console != id && e.ip == gone.ip && connections_.count(e.console);
    });
    if (!shared)
      for (Cec& cec : model_.cecs) releaseTables(cec, gone.ip);
  }
  // Comparing the sizes keeps a client that had not registered from causing an async when it
  // leaves.
  std::size_t before = registrations_.size();
  std::erase_if(registrations_, [id](const RegEntry& e) { return e.console == id; });
  if (registrations_.size() != before) sendAsync(registrationAsync());
}

// Reads until the socket is empty and answers frames as they become complete; the parser keeps a
// partial frame for the next read. After anything that may send, the connection is looked up by
// id, since `c` may be gone.
void Simulator::readFrom(Connection& c) {
  std::uint8_t buf[65536];
  int id = c.id;
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return closeConnection(id, "closed its connection");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      return closeConnection(id, "connection failed");
    }
    // Every frame of this read arrived now, however long the ones before
    // it take to answer.
    const std::int64_t arrived = nowMicros();
    c.parser.feed(buf, static_cast<std::size_t>(n));
    for (;;) {
      // May come back empty and still have added refusals, so those are handled before the test
      // for a missing frame ends the loop.
      std::optional<HwFrame> f = c.parser.next();
      // Refusals met before this frame come first, in stream order.
      while (!c.parser.refusals().empty()) {
        FrameParser::Refusal r = std::move(c.parser.refusals().front());
        c.parser.refusals().pop_front();
        simLog("console " + std::to_string(id) + ": refused " + r.reason);
        // A refusal with a readable header is recorded and answered with kHsErrBadFrame under the
        // request's own minor. Without a header there is nothing to answer to, so it is just
        // logged.
        if (r.header) {
          auto head = r.header->encode();
          std::uint64_t idx = record_.add(id, arrived, std::vector<std::uint8_t>(head.begin(), head.end()));
          HwFrame refusal = makeAnswer(*r.header, kMajorError, r.header->minor, {});
          orv::appendLe32(refusal.payload, kHsErrBadFrame);
          deliver(id, idx, refusal, false, {});
          if (!connection(id)) return;
        }
      }
      if (!f) break;
      handleRequest(c, *f, arrived);
      if (!connection(id)) return;  // closed by a fault
    }
  }
}

// Collects bytes in c.line, across several reads if need be, and runs a command at each newline. A
// last line without its newline is dropped when the peer closes.
void Simulator::readControl(Connection& c) {
  char buf[8192];
  int id = c.id;
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) return closeConnection(id, "closed");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      return closeConnection(id, "failed");
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        c.line.push_back(buf[i]);
        if (c.line.size() > kMaxControlLine) return closeConnection(id, "sent an overlong line");
        continue;
      }
      // Accepts lines ended by a carriage return and newline as well as by a newline alone.
      if (!c.line.empty() && c.line.back() == '\r') c.line.pop_back();
      std::string reply = runControlCommand(*this, c.line);
      c.line.clear();
      Connection* again = connection(id);
      if (!again) return;
      queueBytes(*again, std::vector<std::uint8_t>(reply.begin(), reply.end()));
      if (!connection(id)) return;
    }
  }
}

// Records the request, asks for an injected fault, gets the answer and then sends it whole, split
// or delayed. The request is recorded first, so even one that a fault drops shows up in the
// record.
void Simulator::handleRequest(Connection& c, const HwFrame& request, std::int64_t arrived) {
  std::vector<std::uint8_t> raw = request.bytes();
  std::uint64_t idx = record_.add(c.id, arrived, std::move(raw));
  if (verbose_)
    simLog("console " + std::to_string(c.id) + " request major " + std::to_string(request.hdr.major) + " minor " +
            std::to_string(request.hdr.minor) + " type " + std::to_string(request.hdr.msgtype) + " seq " +
            std::to_string(request.hdr.seqnum));

  RequestContext ctx(*this, c.id, request);
  // Taken once per request and before the handler runs, because Close and Drop must leave the
  // model as it was.
  std::optional<Fault> fault = faults_.take(request);
  Answer a;
  if (fault) {
    switch (fault->kind) {
      case FaultKind::Close:
        return closeConnection(c.id, "closed by an injected fault");
      case FaultKind::Drop:
        return;
      case FaultKind::Delay:
      case FaultKind::Split:
        a = answerFor(c, request, ctx);
        // Replaces a delay the handler may have set. Split takes the plain answer here and is cut
        // in two further down, where a handler's delay is not looked at.
        if (fault->kind == FaultKind::Delay) a.delay = fault->delay;
        break;
      case FaultKind::NoCopy:
        a = answerFor(c, request, ctx);
        break;
      case FaultKind::Cut:
        a = answerFor(c, request, ctx);
        // Without a value half of the payload stays: 100 bytes become 50. A value beyond the size
        // leaves the payload whole.
        a.payload.resize(std::min<std::size_t>(a.payload.size(), fault->value.value_or(a.payload.size() / 2)));
        break;
      case FaultKind::NoList:
        a = answerFor(c, request, ctx);
        if (!a.none) a.payload = withoutChipValues(request, std::move(a.payload));
        break;
      case FaultKind::OtherType: {
        a = answerFor(c, request, ctx);
        const int id = c.id;
        if (!a.none) sendOtherTypes(id, request, a, *fault);
        if (!connection(id)) return;  // dropped for reading nothing
        break;
      }
      default:
        // The remaining kinds do not run the handler; faultAnswer() makes the reply by itself.
        a = faultAnswer(*fault, request);
        break;
    }
  } else {
    a = answerFor(c, request, ctx);
  }
  // A handler may choose to send no answer, but its asyncs still go out.
  if (a.none) {
    for (const HwFrame& f : ctx.asyncs()) sendAsync(f);
    return;
  }
  HwFrame answer = makeAnswer(request.hdr, a.major, a.minor, std::move(a.payload));
  // The server's own queries concern only the asking console; every other
  // answer is copied to the other registered consoles.
  bool broadcast = request.hdr.major != kMajorQuery &&
                   !(fault && (fault->kind == FaultKind::Oversize || fault->kind == FaultKind::NoCopy));
  if (fault && fault->kind == FaultKind::Split) {
    // The first half now, the rest after the pause; no copies to others.
    std::vector<std::uint8_t> bytes = answer.bytes();
    // Nine bytes are cut into 4 and 5. The odd byte goes to the tail, so the tail of a frame is
    // not empty, and that is how runDueTimers() recognizes a split.
    const auto half = bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2);
    startSplit(c, std::vector<std::uint8_t>(bytes.begin(), half), std::vector<std::uint8_t>(half, bytes.end()),
               tuvo::scaled(fault->delay.count() > 0 ? fault->delay : std::chrono::milliseconds(100)), idx,
               std::move(ctx.asyncs()));
    return;
  }
  if (a.delay.count() > 0) {
    auto due = std::chrono::steady_clock::now() + tuvo::scaled(a.delay);
    // The asyncs travel with the answer, so they follow it as they would without a delay.
    delayed_.push(Delayed{due, delayedOrder_++, c.id, idx, std::move(answer), broadcast, std::move(ctx.asyncs()), {}});
    return;
  }
  deliver(c.id, idx, answer, broadcast, ctx.asyncs());
}

// Frames of another type ahead of the answer, each with the request's
// correlator bytes and queue: a console takes them for copies of another
// console's replies (no console's address), which its wait for the answer
// has to pass over.
void Simulator::sendOtherTypes(int console, const HwFrame& request, const Answer& a, const Fault& f) {
  constexpr std::uint8_t kTypeJtagRead = 65, kTypeJtagWrite = 66;
  HwFrame other = makeAnswer(request.hdr, a.major, a.minor, a.payload);
  // Without a given type, a read request gets write frames and any other request gets read frames,
  // so the type differs from the request's.
  other.hdr.msgtype = f.other.value_or(request.hdr.msgtype == kTypeJtagRead ? kTypeJtagWrite : kTypeJtagRead);
  other.hdr.ip = 0;
  const std::vector<std::uint8_t> bytes = other.bytes();
  // One frame unless the fault gives a number; 0 sends none.
  for (std::uint32_t i = 0; i < f.value.value_or(1); ++i) {
    Connection* c = connection(console);
    if (!c) return;
    queueBytes(*c, bytes);
  }
}

// Requests for a BPA or CSP must name a port that exists, is of that kind and is up; this is
// checked here, ahead of their handlers. Other majors go straight to the dispatch table.
Answer Simulator::answerFor(Connection&, const HwFrame& request, RequestContext& ctx) {
  const HwHeader& h = request.hdr;
  if (h.major == kMajorBpa || h.major == kMajorCsp) {
    bool bpa = h.major == kMajorBpa;
    const VirtualPort* p = model_.port(h.vport);
    if (!p || model_.isBpaPort(h.vport) != bpa) return Answer::error(h, kHsErrNoPort);
    if (!p->up) return Answer::error(h, kHsErrPortDown);
  }
  const Handler* handler = dispatch_.find(h);
  if (!handler) return Answer::error(h, kHsErrUnknownRequest);
  return (*handler)(ctx);
}

// Sends the answer, then the copies, then the asyncs. If the console is gone its own answer is
// skipped, but the copies and asyncs still go out.
void Simulator::deliver(int console, std::uint64_t recordIndex, const HwFrame& answer, bool broadcast,
                        const std::vector<HwFrame>& asyncs) {
  std::vector<std::uint8_t> bytes = answer.bytes();
  if (Connection* c = connection(console)) {
    queueBytes(*c, bytes);
    record_.answered(recordIndex, nowMicros());
  }
  if (broadcast) {
    // The ids are collected first because queueBytes() can erase a connection, which must not
    // happen while connections_ is being walked.
    std::vector<int> others;
    for (auto& [id, c] : connections_)
      if (id != console && c->registered) others.push_back(id);
    for (int id : others)
      if (Connection* c = connection(id)) queueBytes(*c, bytes);
  }
  for (const HwFrame& f : asyncs) sendAsync(f);
}

// The way out for whole frames and control replies. While a split is open the bytes are held, and
// unsent, held and new bytes together must stay within kMaxOutput, or the connection is closed.
void Simulator::queueBytes(Connection& c, const std::vector<std::uint8_t>& bytes) {
  if (!c.splitOpen) return sendNow(c, bytes);
  if (c.out.size() - c.outPos + c.heldBytes + bytes.size() > kMaxOutput)
    return closeConnection(c.id, "reads nothing; dropped");
  // Plain bytes join the last held entry. After a held split they need an entry of their own,
  // since that split's tail has to come before them.
  if (c.held.empty() || c.held.back().split) c.held.emplace_back();
  c.held.back().bytes.insert(c.held.back().bytes.end(), bytes.begin(), bytes.end());
  c.heldBytes += bytes.size();
}

// Sends the head and puts the tail into delayed_, or holds the whole split if another is still
// open on this connection.
void Simulator::startSplit(Connection& c, std::vector<std::uint8_t> head, std::vector<std::uint8_t> tail,
                           std::chrono::steady_clock::duration pause, std::uint64_t recordIndex,
                           std::vector<HwFrame> asyncs) {
  if (c.splitOpen) {
    if (c.out.size() - c.outPos + c.heldBytes + head.size() + tail.size() > kMaxOutput)
      return closeConnection(c.id, "reads nothing; dropped");
    c.heldBytes += head.size() + tail.size();
    c.held.push_back(Connection::Held{std::move(head), true, std::move(tail), pause, recordIndex, std::move(asyncs)});
    return;
  }
  const int id = c.id;
  sendNow(c, head);
  Connection* again = connection(id);
  if (!again) return;
  // Set after the head went out and the connection proved still there, so that later output waits
  // for the tail.
  again->splitOpen = true;
  // The answer frame stays empty and unused: a non-empty tail leads runDueTimers() to
  // finishSplit() and not to deliver().
  Delayed rest{std::chrono::steady_clock::now() + pause, delayedOrder_++, id, recordIndex, HwFrame{}, false,
               std::move(asyncs), std::move(tail)};
  delayed_.push(std::move(rest));
}

// Sends the tail and then what was held. With bytes A, split B and bytes C held, A and B's head go
// out now; B opens a new split, which ends the loop, and C waits for B's tail.
void Simulator::finishSplit(Connection& c, const std::vector<std::uint8_t>& tail) {
  const int id = c.id;
  c.splitOpen = false;
  sendNow(c, tail);
  // What waited goes out in its order, up to the next split's head, whose
  // tail then holds the rest again.
  for (Connection* at = connection(id); at && !at->splitOpen && !at->held.empty(); at = connection(id)) {
    // Moved out of the queue before sending, because a failed send frees the connection and its
    // queue with it.
    Connection::Held h = std::move(at->held.front());
    at->held.pop_front();
    at->heldBytes -= h.bytes.size() + h.tail.size();
    if (h.split)
      startSplit(*at, std::move(h.bytes), std::move(h.tail), h.pause, h.recordIndex, std::move(h.asyncs));
    else
      sendNow(*at, h.bytes);
  }
}

// Adds to the output buffer and tries to write at once, without regard to an open split. Callers
// other than the split methods should go through queueBytes().
void Simulator::sendNow(Connection& c, const std::vector<std::uint8_t>& bytes) {
  if (c.out.size() - c.outPos + bytes.size() > kMaxOutput) return closeConnection(c.id, "reads nothing; dropped");
  if (c.outPos == c.out.size()) {
    c.out.clear();
    c.outPos = 0;
  }
  c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  flush(c);
}

// Writes as much as the socket takes. What is left stays in the buffer, and run() asks for POLLOUT
// until it has gone.
void Simulator::flush(Connection& c) {
  while (c.outPos < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by default
    // end the process.
    ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
    if (n > 0) {
      c.outPos += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return closeConnection(c.id, "connection failed while writing");
  }
  c.out.clear();
  c.outPos = 0;
}

// Uses `after` as given, while answer delays are scaled by their callers through tuvo::scaled().
void Simulator::sendAsyncAfter(const HwFrame& async, std::chrono::milliseconds after) {
  // No console's answer: deliver() only sends the async.
  delayed_.push(Delayed{std::chrono::steady_clock::now() + after, delayedOrder_++, -1, 0, HwFrame{}, false, {async}, {}});
}

void Simulator::runDueTimers() {
  auto now = std::chrono::steady_clock::now();
  while (!delayed_.empty() && delayed_.top().due <= now) {
    // Copied and popped before anything is sent, since sending must not depend on an entry still
    // in the queue.
    Delayed d = delayed_.top();
    delayed_.pop();
    if (!d.tail.empty()) {
      if (Connection* c = connection(d.console)) {
        record_.answered(d.recordIndex, nowMicros());
        finishSplit(*c, d.tail);
      }
      // Sent after the tail, and also when the console has gone meanwhile, as other consoles may
      // be waiting for them.
      for (const HwFrame& f : d.asyncs) sendAsync(f);
      continue;
    }
    deliver(d.console, d.recordIndex, d.answer, d.broadcast, d.asyncs);
  }
  resendDcaAsyncs();
  stepCecBoots(*this);
}

// Sends the due frames again and counts `left` down. With left at 2, a frame goes out now and once
// more after the board's scaled resendMs, and then its entry is erased.
void Simulator::resendDcaAsyncs() {
  auto now = std::chrono::steady_clock::now();
  for (SwitchBoard& b : model_.switches) {
    for (auto it = b.resends.begin(); it != b.resends.end();) {
      SwitchBoard::Resend& r = it->second;
      if (r.due > now) {
        ++it;
        continue;
      }
      // Copied first, because erasing the entry destroys the frame that `r` refers to.
      HwFrame again = r.frame;
      if (--r.left == 0) it = b.resends.erase(it);
      else {
        // Counted from now and not from the old due time, so a loop that ran late does not send a
        // burst to catch up.
        r.due = now + tuvo::scaled(std::chrono::milliseconds(b.resendMs));
        ++it;
      }
      sendAsync(again);
    }
  }
}

std::optional<std::chrono::steady_clock::time_point> Simulator::nextResend() const {
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const SwitchBoard& b : model_.switches)
    for (const auto& [seq, r] : b.resends)
      if (!next || r.due < *next) next = r.due;
  return next;
}

// Keeps one entry per connection, matched by its id and not by address, so two consoles giving the
// same address both stay in the list.
void Simulator::registerConsole(int console, const RegEntry& entry) {
  if (Connection* c = connection(console)) c->registered = true;
  RegEntry e = entry;
  e.console = console;
  for (RegEntry& old : registrations_)
    if (old.console == console) {
      old = e;  // a console registering again keeps its place
      return;
    }
  registrations_.push_back(e);
}

void Simulator::setRegistrations(std::vector<RegEntry> list) {
  registrations_ = std::move(list);
  sendAsync(registrationAsync());
}

// Three 32-bit little-endian words per entry, in list order: two consoles make 24 bytes. An empty
// list gives an empty payload.
std::vector<std::uint8_t> Simulator::registrationPayload() const {
  std::vector<std::uint8_t> p;
  for (const RegEntry& e : registrations_) {
    orv::appendLe32(p, e.ip);
    orv::appendLe32(p, e.sec);
    orv::appendLe32(p, e.usec);
  }
  return p;
}

HwFrame Simulator::registrationAsync() const {
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.minor = kAsyncRegList;
  f.payload = registrationPayload();
  f.hdr.length = static_cast<std::uint16_t>(f.payload.size());
  return f;
}

void Simulator::sendAsync(const HwFrame& async, bool everyone) { sendRaw(async.bytes(), everyone); }

// Records the bytes once, whoever receives them. `everyone` adds consoles that have not
// registered; control connections are left out in either case.
void Simulator::sendRaw(const std::vector<std::uint8_t>& bytes, bool everyone) {
  record_.async(nowMicros(), bytes);
  std::vector<int> targets;
  for (auto& [id, c] : connections_)
    if (!c->control && (everyone || c->registered)) targets.push_back(id);
  for (int id : targets)
    if (Connection* c = connection(id)) queueBytes(*c, bytes);
}

// Returns "" or the reason. The state changes before the async goes out, and while a port is down
// answerFor() refuses requests to it.
std::string Simulator::setPortState(std::uint32_t vport, bool up, bool announce) {
  VirtualPort* p = model_.port(vport);
  if (!p) return "no port " + std::to_string(vport);
  p->up = up;
  if (!announce) return "";
  bool bpa = model_.isBpaPort(vport);
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.minor = bpa ? (up ? kAsyncBpaUp : kAsyncBpaDown) : (up ? kAsyncCspUp : kAsyncCspDown);
  f.hdr.vport = vport;
  // A BPA port is located by its frame with cage 0, a CSP port by the frame and cage of its CEC.
  if (bpa) f.hdr.loc = makeLoc(model_.frameOfBpaPort(vport)->number, 0);
  else {
    const Cec* c = model_.cecOfCspPort(vport);
    f.hdr.loc = makeLoc(c->frame, c->cage);
  }
  sendAsync(f);
  return "";
}

// Looks for a switch board first and then for a CEC. "" means the state was set, even if no async
// could be sent.
std::string Simulator::setPower(unsigned frameNo, unsigned cage, bool on, bool announce) {
  if (SwitchBoard* s = model_.switchAt(frameNo, cage)) s->powered = on;
  else if (Cec* c = model_.cecAt(frameNo, cage)) c->powered = on;
  else return "no switch board or CEC in frame " + std::to_string(frameNo) + " cage " + std::to_string(cage);
  if (!announce) return "";
  // The BPC reports the cage's new state: 0x7B, its sequence, then the
  // status record (async number, frame, masks, source, cage/status pairs).
  const PowerFrame* pf = model_.frame(frameNo);
  // The first BPA port of the frame that is up carries the report.
  const VirtualPort* via = nullptr;
  for (const VirtualPort& p : pf->bpas)
    if (p.up) {
      via = &p;
      break;
    }
  if (!via) return "";  // no BPA port up to report through
  // One byte wide, so 255 is followed by 0.
  std::uint8_t seq = ++bpaAsyncSeq_;
  HwFrame f;
  f.hdr.major = kMajorAsync;
  f.hdr.minor = kAsyncBpa;
  f.hdr.vport = via->vport;
  f.hdr.loc = makeLoc(frameNo, 0);
  // The frame number goes high byte first: 0x0102 gives 0x01, 0x02. The last two bytes are the
  // cage and its status, 0x10 for on and 0x00 for off.
  f.payload = {0x7B, seq, seq, static_cast<std::uint8_t>(frameNo >> 8), static_cast<std::uint8_t>(frameNo), 0, 0,
               static_cast<std::uint8_t>(cage), 0, 0, 0, 0,
               static_cast<std::uint8_t>(cage), static_cast<std::uint8_t>(on ? 0x10 : 0x00)};
  sendAsync(f);
  return "";
}

// Copies of the values, so the list stays usable after connections close. Control connections are
// left out.
std::vector<Simulator::ConsoleInfo> Simulator::consoles() const {
  std::vector<ConsoleInfo> out;
  for (auto& [id, c] : connections_)
    if (!c->control) out.push_back({id, c->peer, c->registered});
  return out;
}

}  // namespace hwsim
