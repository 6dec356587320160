// ExtServer, part one: the socket routines, the reply output of a
// connection and the two checks. The table handlers are in
// ExtServerTables.cpp.
#include "ExtServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "ExtTrace.h"
#include "MsgTypes.h"
#include "OrvEndian.h"
#include "PktLib.h"
#include "TimeScale.h"

ExtServer::ExtServer(ExtTrace& tracer, PktLib& pktext, SharedTables& shared)
    : tr(tracer), pkt(pktext), tables(shared) {}

// A short count is a normal result here, so the caller must compare it with `n` and keep its place
// in the request.
int ExtServer::readn(int fd, void* buf, int n) {
  static constexpr char kFn[] = "ExtServer::readn";
  if (n <= 0) return 0;
  auto* p = static_cast<std::uint8_t*>(buf);
  int got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, static_cast<std::size_t>(n - got));
    if (r > 0) {
      got += static_cast<int>(r);
      continue;
    }
    if (r == 0) break;  // the peer closed
    if (errno == EINTR) {
      EXT_TRACE(tr, kFn, "%s: Got EINTR durling read from client, read again ", kFn);
      continue;
    }
    // Bytes already read have left the socket, so they are returned as a short count: if 20 of 64
    // bytes arrive, the result is 20. With nothing read, the would-block error takes the -1 path
    // below.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && got > 0) break;
    // Saved because the trace call may change errno, and callers tell EAGAIN from a real failure
    // by it.
    int e = errno;
    EXT_TRACE(tr, kFn, "%s: Failed to read from client, errno = %d", kFn, e);
    errno = e;
    return -1;
  }
  EXT_TRACE(tr, kFn, "%s: the data read from client, fd = %d, length = %d", kFn, fd, n);
  EXT_TRACE(tr, kFn, "%s", ExtTrace::hexLine(p, static_cast<std::size_t>(got)).c_str());
  return got;
}

int ExtServer::writen(int fd, const void* buf, int n) {
  static constexpr char kFn[] = "ExtServer::writen";
  if (n <= 0) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buf);
  int done = 0;
  while (done < n) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error. The default action of
    // SIGPIPE would end the whole daemon.
    ssize_t w = ::send(fd, p + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<int>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) {
      EXT_TRACE(tr, kFn, "%s: Got EINTR durling write to client, read again ", kFn);
      continue;
    }
    if (w == 0 || ((errno == EAGAIN || errno == EWOULDBLOCK) && done > 0)) break;  // the socket is full
    int e = errno;
    EXT_TRACE(tr, kFn, "%s: Failed to write to  client, errno = %d", kFn, e);
    errno = e;
    return -1;
  }
  EXT_TRACE(tr, kFn, "%s: the data write to client, fd = %d, length = %d", kFn, fd, done);
  EXT_TRACE(tr, kFn, "%s", ExtTrace::hexLine(p, static_cast<std::size_t>(done)).c_str());
  return done;
}

// A null return adds nothing to the output. The write error is checked first, so that later
// callers still see the errno of the original failure.
std::uint8_t* ExtServer::replySpace(ConnectionRecord& c, std::size_t n) {
  static constexpr char kFn[] = "ExtServer::reply";
  if (c.writeError != 0) {
    errno = c.writeError;
    return nullptr;
  }
  if (c.closing) {
    errno = ENOBUFS;
    return nullptr;
  }
  // The test comes before the room is added: 8,388,600 bytes waiting plus 8 just fits the limit,
  // plus 9 does not.
  if (c.out.size() + n > kOutputLimit) {
    EXT_TRACE(tr, kFn, "%s fd = %d has %zu bytes of replies waiting, closing it", kFn, c.fd,
              c.out.size());
    // Dropping the queue and refusing all later replies go together: queueing again after the drop
    // would send the client a stream with a hole in it.
    c.closing = true;
    c.out.clear();
    errno = ENOBUFS;
    return nullptr;
  }
  return c.out.extend(n);
}

void ExtServer::replied(ConnectionRecord& c) {
  // Below 65,536 bytes the output just waits for a flush() from elsewhere. While waitingForRoom is
  // set no write is tried, since the last one left bytes behind.
  if (c.out.size() >= kWriteChunk && !c.waitingForRoom) flush(c);
}

int ExtServer::reply(ConnectionRecord& c, const void* buf, int n) {
  // Even an empty reply reports a connection that can take no more.
  if (n <= 0) return c.writeError != 0 || c.closing ? -1 : 0;
  std::uint8_t* to = replySpace(c, static_cast<std::size_t>(n));
  if (to == nullptr) return -1;
  std::memcpy(to, buf, static_cast<std::size_t>(n));
  replied(c);
  // replied() may have flushed and failed after the copy succeeded. A result of `n` therefore
  // means queued, not sent.
  if (c.writeError != 0) {
    errno = c.writeError;
    return -1;
  }
  return n;
}

int ExtServer::replyHeader(ConnectionRecord& c) {
  std::uint8_t image[MSG_IMAGE_SIZE];
  c.x.imageToWire(image);
  return reply(c, image, static_cast<int>(sizeof image));
}

void ExtServer::flush(ConnectionRecord& c) {
  if (c.out.empty() || c.writeError != 0) return;
  const int n = static_cast<int>(std::min<std::size_t>(c.out.size(), INT_MAX));
  int w = writen(c.fd, c.out.data(), n);
  // errno is still that of the send, because writen() restores it after its trace. A full socket
  // is no failure: the bytes stay queued.
  if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    // The peer is gone or the socket failed: what waits can never be sent.
    c.writeError = errno;
    c.out.clear();
    c.waitingForRoom = false;
    return;
  }
  if (w > 0) c.out.consume(static_cast<std::size_t>(w), PendingOutput::Clock::now());
  // With 100,000 bytes waiting and 40,000 taken, 60,000 remain and the flag is set. The flush that
  // empties the output clears it.
  c.waitingForRoom = !c.out.empty();
}

// This overwrites hw.length and returncode in `x`, so anything needed from them must be read
// before. Code 51 goes out after the header as the bytes 33 00 00 00.
int ExtServer::refuse(ConnectionRecord& c, std::uint32_t code, const char* func) {
  c.x.hw.length = 4;
  c.x.returncode = static_cast<std::int32_t>(code);
  if (replyHeader(c) < 0) EXT_TRACE(tr, func, "%s Wrote error errno = %d", func, errno);
  std::uint8_t word[4];
  orv::putLe32(word, code);
  int r = reply(c, word, 4);
  if (r < 0) EXT_TRACE(tr, func, "%s Wrote error errno = %d", func, errno);
  return r;
}

void ExtServer::stamp(const ConnectionRecord& c) { pkt.SetExtInfo(c.fd, static_cast<int>(c.serial)); }

int ExtServer::checkDBready(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::checkDBready";
  for (int i = 0; i < MAX_RETRY_COUNT; ++i) {
    if (DeviceDB::db_ready) {
      EXT_TRACE(tr, kFn, "%s DB READY", kFn);
      return 0;
    }
    // The sleep follows each failed poll, the last one too, so a refusal comes after 3 x 2 = 6
    // scaled seconds.
    tuvo::scaledSleep(std::chrono::seconds(kReadyPollSeconds));
  }
  EXT_TRACE(tr, kFn, "%s DB NOT READY", kFn);
  refuse(*c, kRcDbNotReady, kFn);
  return static_cast<int>(kRcDbNotReady);
}

int ExtServer::checkDBexists(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::checkDBexists";
  loc_id_t loc = c->x.hw.loc;
  const unsigned type = c->x.hw.msgtype;
  // The link tests name one end of a link, so the port in hw.user2 is checked with the location;
  // forwardTest() passes on the same two fields.
  int rc = (type >= EXT_LINK_TEST && type <= EXT_CANCEL_WRAP) ? db.DeviceLinkExists(loc, c->x.hw.user2)
                                                              : db.DeviceChipExists(loc);
  if (rc == 0) {
    EXT_TRACE(tr, kFn, "%s rc = %d", kFn, 0);
    return 0;
  }
  // refuse() gives 4 or -1 and never 0, so callers can stop on any nonzero result, whether or not
  // the client got the reply.
  int last = refuse(*c, kRcNotInDb, kFn);
  EXT_TRACE(tr, kFn, "%s rc = %d", kFn, last);
  return last;
}
