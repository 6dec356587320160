// OrvExt, part one: the pass of the loop, accepting and refusing
// connections, reading requests and the dispatch. The replies taken off
// EXT_MSGQ are written in OrvExtReplies.cpp.
#include "OrvExt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "MSG.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktLib.h"
#include "QelEnv.h"
#include "TimeScale.h"

namespace {

constexpr char kStartFn[] = "OrvExt::startServer";
constexpr char kAcceptFn[] = "OrvExt::acceptNewConnection";
constexpr char kAllowFn[] = "OrvExt::isConnectionAllowed";
constexpr char kHeaderFn[] = "OrvExt::processHeader";
constexpr char kPayloadFn[] = "OrvExt::processPayload";
constexpr char kMsgFn[] = "OrvExt::processMsg";

}  // namespace

OrvExt::OrvExt(PktLib& pkt, SharedTables& tables)
    : io_watch(tr), server_socket(tr), ext_server(tr, pkt, tables), pkt_ext(pkt), handlers(MakeHandlers()) {
  // Shorter than IoWatch's default of 1000 ms. The queue is looked at only after the poll, so on
  // idle sockets this time-out bounds how long a queued message waits.
  io_watch.setTimeout(kPollTimeout);
}

OrvExt::~OrvExt() {
  for (ConnectionRecord& c : connection_list) ::close(c.fd);
}

OrvExt::Handlers OrvExt::MakeHandlers() {
  // Every kind not listed (EXT_HW_INFO among them) is dropped without a
  // reply.
  Handlers h{
      {EXT_DEVICE_TABLE, &ExtServer::dumpDeviceTable},
      {EXT_LINK_TABLE, &ExtServer::dumpLinkTable},
      {EXT_NETWORK_TABLE, &ExtServer::dumpNetworkTable},
      {EXT_LIST_ZOV, &ExtServer::dumpListZOV},
      {EXT_RPM_VERSION, &ExtServer::getRPMname},
      {EXT_ORV_EXIT, &ExtServer::orvExit},
      {EXT_POWER_ON, &ExtServer::powerOnSwitch},
      {EXT_POWER_OFF, &ExtServer::powerOffSwitch},
      {EXT_POWER_ENV, &ExtServer::powerEnvironment},
      {QV_INTERNAL, &ExtServer::orvInternal},
      {QV_SYS_SCRIPT, &ExtServer::orvScript},
      {EXT_CHANGE_UCODE, &ExtServer::changeAdapterUcode},
      {EXT_LIST_UCODE, &ExtServer::dumpUcodeLevel},
      {EXT_LINK_TEST, &ExtServer::verifyLinkTest},
      {EXT_LINE_TEST, &ExtServer::lineTest},
      {EXT_TOOL_TEST, &ExtServer::wrapTest},
      {EXT_CABLE_TEST, &ExtServer::wrapTest},
      {EXT_ADAPTER_TEST, &ExtServer::wrapTest},
      {EXT_RISER_TEST, &ExtServer::wrapTest},
      {EXT_START_WRAP, &ExtServer::wrapTest},
      {EXT_CANCEL_WRAP, &ExtServer::wrapTest},
  };
  h.addRange(DCA_ATTNSUPPORT, DCA_LEDGETSTATE, &ExtServer::ledCommands);
  return h;
}

// The range tests rest on the numeric order of the kinds and include both ends: a new kind
// numbered inside one of them is served to registered consoles without any change here.
bool OrvExt::servedToRemote(std::uint8_t type) {
  return (type >= EXT_DEVICE_TABLE && type <= EXT_NETWORK_TABLE) || type == EXT_LIST_ZOV ||
         type == EXT_RPM_VERSION || (type >= EXT_LINK_TEST && type <= EXT_CANCEL_WRAP) ||
         type == EXT_CHANGE_UCODE;
}

int OrvExt::startServer() {
  int rc = openServer(qel::extPort());
  if (rc != 0) return rc;
  while (pass()) {
  }
  return 0;
}

// Separate from the loop so that the start can be run alone on a given port. If the socket cannot
// be watched, it is closed again and server_fd goes back to 0.
int OrvExt::openServer(int port) {
  int fd = server_socket.openSocket(port);
  if (fd < 0) {
    EXT_TRACE(tr, kStartFn, "%s Failed to openSocket() errno = %d", kStartFn, errno);
    return 1;
  }
  server_fd = fd;
  if (io_watch.addReadFd(fd) < 0) {
    server_socket.closeSocket();
    server_fd = 0;
    return -1;
  }
  return 0;
}

// The order within a pass matters: sockets first, then one queued message, then the review of the
// output, which so sees the replies that both steps left waiting.
bool OrvExt::pass() {
  // The pause ends here, at the start of a pass, so it can last longer than kAcceptPause by up to
  // the rest of the pass before.
  if (accept_paused && std::chrono::steady_clock::now() >= accept_resume) {
    accept_paused = false;
    io_watch.addReadFd(server_fd);
  }
  int n;
  do {
    n = io_watch.doSelect();
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Saved because tracing may change errno, and put back for perror. After a failed poll the
    // pass still goes on to the queue, so the exit message can end the loop even then.
    int e = errno;
    EXT_TRACE(tr, kStartFn, "%s Select failed errno = %d", kStartFn, e);
    errno = e;
    std::perror("svc.c: = Select failed");
    EXT_TRACE(tr, kStartFn, "%s Poll() error errno = %d", kStartFn, e);
  } else if (n > 0) {
    // A connection accepted here is already in the list walked below, but its entry has no poll
    // result yet, so its first read comes in a later pass.
    if (!accept_paused && io_watch.isReadFdSet(server_fd)) acceptNewConnection();
    for (auto it = connection_list.begin(); it != connection_list.end();) {
      const int fd = it->fd;
      // Room is used for the replies already waiting before another request is read, which may add
      // more.
      if (it->waitingForRoom && io_watch.isWriteFdSet(fd)) ext_server.flush(*it);
      int r = io_watch.isReadFdSet(fd) ? readRequest(it) : 0;
      if (r == -1) {
        EXT_TRACE(tr, kStartFn, "%s The socket has closed", kStartFn);
        // Erasing yields the next record, so the loop must not advance again.
        it = closeConnection(it);
        continue;
      }
      ++it;
    }
  }

  MSG* m = nullptr;
  timeval wait{0, kQueueWaitMicros};
  // On the exit message the pass ends at once, without the review of the output.
  if (pkt_ext.GetMsg(m, &wait) == 0 && m != nullptr && processQueued(m)) return false;
  reviewOutput();
  return true;
}

int OrvExt::acceptNewConnection() {
  int fd = ::accept(server_fd, nullptr, nullptr);
  if (fd < 0) {
    const int e = errno;
    if (e == EMFILE || e == ENFILE) {
      // The connection stays in the listen queue and would wake every poll:
      // stop watching the socket for a while and serve the open ones.
      if (!out_of_fds_logged) {
        out_of_fds_logged = true;
        ORV_Glob::Err(std::string(kAcceptFn) + ": out of file descriptors (errno " + std::to_string(e) +
                      "), new connections wait");
      }
      io_watch.removeReadFd(server_fd);
      accept_paused = true;
      accept_resume = std::chrono::steady_clock::now() + tuvo::scaled(kAcceptPause);
      return -1;
    }
    EXT_TRACE(tr, kAcceptFn, "%s Accept() failed errno = %d", kAcceptFn, e);
    return -1;
  }
  out_of_fds_logged = false;
  int flags = ::fcntl(fd, F_GETFL, 0);
  // The one thread serves all clients, so a read must not block it; processHeader and
  // processPayload rely on EAGAIN to leave an unfinished request for a later pass.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    EXT_TRACE(tr, kAcceptFn, "%s Fcntl() failed errno = %d", kAcceptFn, errno);
    ::close(fd);
    return -1;
  }
  bool local = false;
  if (!isConnectionAllowed(fd, local)) {
    EXT_TRACE(tr, kAcceptFn, "%s this is a remote client, not going to add to watched fds", kAcceptFn);
    ::close(fd);
    return -1;
  }
  // Fails for a descriptor of 512 or more, which has no entry in the poll set; the connection is
  // then closed and not kept unwatched.
  if (io_watch.addReadFd(fd) < 0) {
    ::close(fd);
    return -1;
  }
  // The kernel reuses descriptor numbers, so the serial is what tells this connection from an
  // earlier one on the same socket number.
  connection_list.emplace_back(fd, nextSerial++, local);
  return 0;
}

bool OrvExt::isConnectionAllowed(int fd, bool& local) {
  sockaddr_in mine{}, peer{};
  socklen_t len = sizeof mine;
  int rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len);
  if (rc != 0) {
    EXT_TRACE(tr, kAllowFn, "%s: getsockname() failed with rc %d and errno %d", kAllowFn, rc, errno);
    return false;
  }
  len = sizeof peer;
  rc = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  if (rc != 0) {
    EXT_TRACE(tr, kAllowFn, "%s: getpeername() failed with rc %d and errno %d", kAllowFn, rc, errno);
    return false;
  }
  const std::uint32_t here = ntohl(mine.sin_addr.s_addr);
  const std::uint32_t there = ntohl(peer.sin_addr.s_addr);
  if (here == there) {
    EXT_TRACE(tr, kAllowFn, "%s: this is a locally attached client ", kAllowFn);
    local = true;
    return true;
  }
  std::vector<HsRegisterItem> consoles;
  ORV_Glob::GetHsRegLst(consoles);  // copied under ORV_Glob::lock
  for (const HsRegisterItem& console : consoles) {
    if (console.ip == there) {
      EXT_TRACE(tr, kAllowFn, "%s: this connection is allowed", kAllowFn);
      local = false;
      return true;
    }
  }
  return false;
}

// Resumes where the last pass stopped, by state, index and bytes_remaining. If 30 of the 70 header
// bytes come first, index is 30 and 40 remain; the next call reads on in state HEADER.
int OrvExt::readRequest(ConnIter c) {
  switch (c->state) {
    case START:
      c->state = HEADER;
      c->bytes_remaining = static_cast<int>(MSG_IMAGE_SIZE);
      c->index = 0;
      return processHeader(c);
    case HEADER:
      return processHeader(c);
    case PAYLOAD:
    case SKIP:
      break;
  }
  return processPayload(c);
}

// Collects the raw header in `head` and decodes it only when complete, then goes straight on to
// the payload. 0 means wait for more, -1 that the peer closed or the read failed.
int OrvExt::processHeader(ConnIter c) {
  EXT_TRACE(tr, kHeaderFn, "%s msg_type: %d with length %d ", kHeaderFn, c->x.hw.msgtype, c->x.hw.length);
  for (;;) {
    int r = ext_server.readn(c->fd, c->head + c->index, c->bytes_remaining);
    if (r > 0) {
      c->index += r;
      c->bytes_remaining -= r;
      if (c->bytes_remaining > 0) return 0;
      c->x.imageFromWire(c->head);
      // The count now stands for the payload. It is taken before a refusal, so SKIP passes over
      // the length the client announced; with length 0 the payload loop is not entered and the
      // request is dispatched at once.
      c->bytes_remaining = c->x.hw.length;
      c->index = 0;
      if (c->x.hw.length > kPayloadMax) {
        // More than the request buffer holds: refused at once, and its
        // payload passed over so that the next request is read in step.
        EXT_TRACE(tr, kHeaderFn, "%s msg_type: %d with length %d is longer than %zu, refused", kHeaderFn,
                  c->x.hw.msgtype, c->x.hw.length, kPayloadMax);
        ext_server.refuse(*c, ExtServer::kRcParameter, kHeaderFn);
        c->state = SKIP;
      } else {
        c->state = PAYLOAD;
      }
      return processPayload(c);
    }
    if (r == 0) {
      EXT_TRACE(tr, kHeaderFn, "%s the socket has closed", kHeaderFn);
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      EXT_TRACE(tr, kHeaderFn, "%s all the bytes aren't here, throw Eagain", kHeaderFn);
      return 0;
    }
    if (errno == EINTR) {
      EXT_TRACE(tr, kHeaderFn, "%s Interrupted, try read header again errno = %d", kHeaderFn, errno);
      continue;
    }
    EXT_TRACE(tr, kHeaderFn, "%s Some IO error has occured errno = %d", kHeaderFn, errno);
    return -1;
  }
}

// Reads the payload into the request, or, in state SKIP, into a scratch buffer that is overwritten
// each time. Passing over kPayloadMax + 10 bytes takes at least two reads, the last of them for 10
// bytes or fewer.
int OrvExt::processPayload(ConnIter c) {
  EXT_TRACE(tr, kPayloadFn, "%s msg_type: %d", kPayloadFn, c->x.hw.msgtype);
  std::uint8_t skipped[kPayloadMax];
  while (c->bytes_remaining > 0) {
    const bool skip = c->state == SKIP;
    std::uint8_t* into = skip ? skipped : c->x.payload + c->index;
    // A normal request needs no bound here, since processHeader lets only lengths up to
    // kPayloadMax into state PAYLOAD.
    int want = skip ? std::min<int>(c->bytes_remaining, static_cast<int>(sizeof skipped)) : c->bytes_remaining;
    int r = ext_server.readn(c->fd, into, want);
    if (r > 0) {
      c->index += r;
      c->bytes_remaining -= r;
      if (r < want) return 0;  // the rest comes later
      continue;
    }
    if (r == 0) {
      EXT_TRACE(tr, kPayloadFn, "%s the socket has closed", kPayloadFn);
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      EXT_TRACE(tr, kPayloadFn, "%s all the bytes aren't here, throw Eagain", kPayloadFn);
      return 0;
    }
    if (errno == EINTR) {
      EXT_TRACE(tr, kPayloadFn, "%s Got a interrupted, read payload again", kPayloadFn);
      continue;
    }
    EXT_TRACE(tr, kPayloadFn, "%s Got a IO error, errno = %d", kPayloadFn, errno);
    return -1;
  }
  // The refusal was issued in processHeader, so the request is not dispatched; START makes the
  // next byte the beginning of a new header.
  if (c->state == SKIP) {
    c->state = START;
    return 0;
  }
  return processMsg(c);
}

// Dispatches one complete request and readies the connection for the next. It returns 0 whatever
// the handler did; a connection marked as closing is closed by reviewOutput.
int OrvExt::processMsg(ConnIter c) {
  const std::uint8_t type = c->x.hw.msgtype;
  EXT_TRACE(tr, kMsgFn, "%s msg_type: %d", kMsgFn, type);
  if (!c->local && !servedToRemote(type)) {
    EXT_TRACE(tr, kMsgFn, "%s msg_type: %d is not served to another console, refused", kMsgFn, type);
    ext_server.refuse(*c, ExtServer::kRcRemote, kMsgFn);
  } else if (Handlers::Handler h = handlers.find(type)) {
    (ext_server.*h)(c);
  }
  c->state = START;
  // Tries to send the replies right away. If the socket is known to have no room, they stay queued
  // until pass() sees it writable.
  if (!c->waitingForRoom) ext_server.flush(*c);
  return 0;
}

ConnIter OrvExt::closeConnection(ConnIter c) {
  ::close(c->fd);
  // Resets the poll entry, so that a new connection given the same descriptor number does not
  // inherit the old events or results.
  io_watch.removeReadFd(c->fd);
  powerEnv.forget(c->fd, c->serial);
  // Last, because the steps above still read the descriptor and serial from the record.
  return connection_list.erase(c);
}

// Closes here, outside the walk in pass() and the handlers, so that they never lose the record
// they are working on to a full or stalled output.
void OrvExt::reviewOutput() {
  const auto now = PendingOutput::Clock::now();
  const auto stall = tuvo::scaled(kStallLimit);
  for (auto it = connection_list.begin(); it != connection_list.end();) {
    // Both conditions are needed: an idle client with nothing queued is never stalled. At a time
    // scale of 1, output waiting 61 seconds closes the connection, while exactly 60 does not.
    bool stalled = !it->out.empty() && now - it->out.waitingSince() > stall;
    if (stalled)
      EXT_TRACE(tr, kStartFn, "%s fd = %d took none of %zu bytes of replies for %lld s, closing it", kStartFn, it->fd,
                it->out.size(), static_cast<long long>(kStallLimit.count()));
    if (stalled || it->closing) {
      EXT_TRACE(tr, kStartFn, "%s The socket has closed", kStartFn);
      it = closeConnection(it);
      continue;
    }
    // Output is watched only while replies wait for room: a socket with free buffer space is
    // nearly always writable and would end every poll at once.
    io_watch.watchOutput(it->fd, it->waitingForRoom);
    ++it;
  }
}
