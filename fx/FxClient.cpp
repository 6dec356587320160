// Fx: the hardware-server client. Destinations and the `dest` command,
// connections, registration, discovery of the BPAs, framing of the byte
// stream, routing by major and minor code, the reply check and the reply
// deadlines.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Fx.h"
#include "QelEnv.h"

namespace fx {

namespace {

// Registration and the BPA query go out with the request codes here; the response, async and error
// codes are what route_hs_message sorts incoming frames by.
constexpr std::uint8_t kHsQuery = 0x10, kQueryBpasReq = 0x1A, kQueryBpasResp = 0x1B;
constexpr std::uint8_t kHsRegister = 0x20, kRegMaskReq = 0x40, kRegMaskResp = 0x41, kRegElResp = 0x38;
constexpr std::uint8_t kHsBpa = 0x80, kBpaDataResp = 0x55;
constexpr std::uint8_t kHsAsync = 0xA0, kHsError = 0xB0;
constexpr std::uint32_t kClassMask = 0x15;  // switch, BPA and server messages
constexpr std::size_t kHeader = sizeof(HsHeader);
// The limit of one read, not of a frame: a frame can be larger, and hs_input joins its pieces.
constexpr std::size_t kMaxRead = 4096;

// Built byte by byte, so `p` needs no alignment and the host's byte order doesn't matter: 15 00 00
// 00 gives 0x15. The caller must have checked that four bytes are there.
std::uint32_t getLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Runs of separators count as one and empty words are dropped, so a field can't be left blank:
// "host::7" gives "host" and "7", and the 7 then stands as the second field, not the cage.
std::vector<std::string> splitDest(const std::string& text) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t' || c == '\n') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// An empty word is not a number. Together with a length check this lets callers use stoul and stol
// without an exception.
bool allDigits(const std::string& w) {
  if (w.empty()) return false;
  for (char c : w)
    if (c < '0' || c > '9') return false;
  return true;
}

// Without a colon, find gives npos and substr returns the whole name.
std::string hostOf(const std::string& name) { return name.substr(0, name.find(':')); }

// The payload as the log shows it: hex, a blank after every fourth byte, at
// most 22 bytes, then the local time.
std::string payloadText(const std::uint8_t* p, std::size_t n) {
  // Five bytes 01 to 05 give "01020304 05 - " and the time; an empty payload gives just the dash
  // and the time.
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n && i < 22; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
    if (i % 4 == 3) s += ' ';
  }
  if (n > 22) s += " ...";
  std::time_t t = std::time(nullptr);
  char when[32];
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%H:%M:%S", &tm);
  return s + " - " + when;
}

// Strictly earlier: a deadline equal to the current time has not passed yet.
bool before(const timeval& a, const timeval& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

}  // namespace

std::string Fx::our_host() {
  char name[256] = {};
  // The size passed is one less than the zeroed buffer, so the name stays terminated even if it is
  // cut short.
  if (::gethostname(name, sizeof name - 1) != 0) {
    io.print("Can't get our hostname.  errno = %d\n", errno);
    throw FxExit{137};
  }
  const hostent* entry = ::gethostbyname(name);
  return our_host(name, entry, entry ? 0 : h_errno);
}

std::string Fx::our_host(const std::string& name, const hostent* entry, int h_err) {
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) {
    io.print("gethostbyname( %s ) unexpected result. h_errno= %d\n", name.c_str(), h_err);
    throw FxExit{137};
  }
  if (entry->h_addrtype != AF_INET || entry->h_length != 4) {
    io.print("our_hostentp->h_addrtype != AF_INET (we only handle IPv4)\n");
    throw FxExit{137};
  }
  // 127.0.0.0/8, first byte first as the address stands in network order.
  const bool loopback = static_cast<unsigned char>(entry->h_addr_list[0][0]) == 127;
  // The address list ends with a null pointer, so a second entry that isn't null means the host
  // has another address. Only the first address is tested for loopback.
  if (loopback && entry->h_addr_list[1] != nullptr && entry->h_aliases != nullptr &&
      entry->h_aliases[0] != nullptr) {
    FXLOG(io, "gethostbyname returns a loopback addr for %s.", name.c_str());
    FXLOG(io, "Trying %s instead of the loopback addr.", entry->h_aliases[0]);
    return entry->h_aliases[0];
  }
  return name;
}

// Any entry in the session table is enough, whatever its state. After the local default is opened,
// true means only that the registration was sent; its reply and the discovery are still to come.
bool Fx::ensureDestination() {
  if (!open_session.empty()) return true;
  FXLOG(io, "No destination defined.  Trying local: \"127.0.0.1:1:7\"");
  current_cage = 7;
  if (Session* s = open_socket("127.0.0.1:1", 7)) {
    send_registration(*s);
    return true;
  }
  io.print("No destination defined.  (Use \"dest\".)\n");
  return false;
}

// Takes either a session number, which switches that session between ACTIVE and AVAILABLE, or a
// name with optional second field and cage. A name is looked up first among the known sessions,
// then among the cage 0 sessions whose connection can be shared, and only then is a new connection
// opened.
void Fx::specify_dest(const std::string& text) {
  std::vector<std::string> w = splitDest(text);
  if (w.empty()) {
    io.print("Need a name or IP address for a destination specification\n");
    return;
  }
  // At most five digits, so stoul can't overflow. A number that selects no ACTIVE or AVAILABLE
  // session goes on below as a host name, with the defaults for the other two fields.
  if (w.size() == 1 && allDigits(w[0]) && w[0].size() < 6) {
    unsigned n = static_cast<unsigned>(std::stoul(w[0]));
    if (n < open_session.size()) {
      Session& s = *open_session[n];
      if (s.session_state == ACTIVE) {
        // Deselecting leaves current_cage as it was; only selecting a session changes it.
        s.session_state = AVAILABLE;
        return;
      }
      if (s.session_state == AVAILABLE) {
        s.session_state = ACTIVE;
        current_cage = s.cage;
        return;
      }
      FXLOG(io, "Selected session %d is neither ACTIVE nor AVAILABLE", static_cast<int>(n));
    }
  }
  if (w.size() < 2) {
    w.push_back("1");
    FXLOG(io, "Defaulting port to %s", "1");
  }
  if (w.size() < 3) {
    w.push_back("7");
    FXLOG(io, "Defaulting cage to %s", "7");
  }
  // Anything that isn't a short number becomes -1 and fails the same range check as a cage that is
  // too high: 0 to 19 pass, "x" is reported as -1 and "25" as 25.
  long cage = allDigits(w[2]) && w[2].size() < 6 ? std::stol(w[2]) : -1;
  if (cage < 0 || cage > 19) {
    io.print("Unexpected cage requested: %ld\n", cage);
    return;
  }
  // Set before the lookup, so it holds the requested cage even when the session is switched to
  // AVAILABLE or the connection fails.
  current_cage = static_cast<std::uint32_t>(cage);
  // The second field is not the TCP port, which open_socket takes from qel::hwServerPort(). It
  // selects a BPA by its place in the discovery reply, where the names are formed as host:1,
  // host:2 and so on.
  const std::string name = w[0] + ":" + w[1];
  for (Session* s : open_session) {
    if (s->host_and_port != name || s->cage != current_cage) continue;
    if (s->session_state == AVAILABLE) {
      s->session_state = ACTIVE;
      FXLOG(io, "Session %d %s:%d is now ACTIVE", s->session_number, name.c_str(), s->cage);
    } else if (s->session_state == ACTIVE) {
      s->session_state = AVAILABLE;
      FXLOG(io, "Session %d %s:%d is now AVAILABLE", s->session_number, name.c_str(), s->cage);
    } else {
      io.print("Duplicate definition for %s:%d ignored\n", name.c_str(), s->cage);
    }
    return;
  }
  // A cage 0 session of the same name already has a connection, so the new cage shares its
  // descriptor and its socket session instead of connecting and registering again.
  for (Session* s : open_session) {
    if (s->host_and_port != name || s->cage != 0) continue;
    FXLOG(io, "A BPA session for %s was found.  Adding a DCA session for for cage %d", name.c_str(), current_cage);
    Session* d = add_session(s->f_desc);
    d->bpa_ssnp = s;
    d->socket_ssnp = s->socket_ssnp;
    hs_session(*d, name, current_cage);
    // Discovery hands vports only to sessions that exist when its reply arrives; one added later
    // has to copy the BPA's.
    d->vport = s->vport;
    d->session_state = DEFINED;
    return;
  }
  if (Session* s = open_socket(name, current_cage)) send_registration(*s);
}

// Makes the connection and its sessions but doesn't register; the caller does that with the
// returned socket session. Returns null, with a message printed and the descriptor closed, when
// the host can't be resolved or reached or the connection limit is met. Failing to get a socket at
// all ends the program.
Session* Fx::open_socket(const std::string& name, std::uint32_t cage) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    io.print("socket( AF_INET, SOCK_STREAM, 0 ) failed with errno: %d\n", errno);
    throw FxExit{137};
  }
  const std::string host = hostOf(name);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // No service name is given, so the port in the result is unset and filled in below. The hints
  // restrict the answer to IPv4, which makes the cast to sockaddr_in valid.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    const char* why = rc == EAI_NONAME ? "The specified host is unknown"
                      : rc == EAI_AGAIN ? "Try again"
                      : rc == EAI_FAIL ? "A non-recoverable name server error occurred"
                      : rc == EAI_NODATA ? "The name is valid but does not have an IP address"
                                         : "Unknown error";
    io.print("Can't find the IP address for %s h_errno=> %s\n", host.c_str(), why);
    ::close(fd);
    return nullptr;
  }
  // Copied out because the list is freed on the next line. Only the first address is tried.
  sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(res->ai_addr);
  ::freeaddrinfo(res);
  // The socket address needs network byte order, unlike the little-endian frame header.
  addr.sin_port = htons(static_cast<std::uint16_t>(qel::hwServerPort()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    io.print("connect( ) to %s failed with errno: %d\n", host.c_str(), errno);
    ::close(fd);
    return nullptr;
  }
  if (connections >= kMaxConnections) {
    io.print("so_comm_hdr_index: %d >= MAX_CLNT_CONN \n", connections);
    ::close(fd);
    return nullptr;
  }
  ++connections;
  Session* s = add_session(fd);
  s->session_type = SWITCH_SOCKET;
  hs_session(*s, name, 0);
  s->session_state = ACTIVE;
  // The socket session is its own BPA and its own socket session, so code that follows these
  // pointers works from any session of the connection. Its `fragment` buffer serves the whole
  // connection.
  s->bpa_ssnp = s;
  s->socket_ssnp = s;
  // The requested cage gets its own session on the same descriptor. It stays DEFINED here, and its
  // vport is filled in when the BPA query is answered.
  if (cage != 0) {
    Session* d = add_session(fd);
    hs_session(*d, name, cage);
    d->bpa_ssnp = s;
    d->socket_ssnp = s;
    d->session_state = DEFINED;
  }
  return s;
}

// Starts the setup chain: the registration reply triggers the BPA query in route_hs_message, and
// that reply triggers discovery_queries.
void Fx::send_registration(Session& s) {
  FXLOG(io, "send_registration entered %ld seconds after start.", static_cast<long>(now().tv_sec - start_time.tv_sec));
  s.response_timeout = replyDeadline(now());
  s.perf.msgs_sent += 1;
  s.perf.bytes_sent += 36;
  s.response_state = REGISTRATION_PENDING;
  // Commands wait while the setup runs. The start time noted below lets setupCheck resume them if
  // it never completes.
  suspend_stdin();
  setup_started = now();
  HsHeader h;
  h.major = kHsRegister;
  h.minor = kRegMaskReq;
  std::uint8_t p[16];
  const timeval t = now();
  // The tag comes first because the server's client lists are checked against it to decide
  // mastership. The loop below writes each word low byte first, so kClassMask goes out as 15 00 00
  // 00.
  const std::uint32_t words[4] = {instance_tag, static_cast<std::uint32_t>(t.tv_sec),
                                  static_cast<std::uint32_t>(t.tv_usec), kClassMask};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) p[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
  hs_send(s, h, p, sizeof p);
}

// Completes the caller's header and writes one frame. It sets neither the response state nor the
// deadline, so a caller that expects a reply must do both.
void Fx::hs_send(Session& s, HsHeader& h, const std::uint8_t* payload, std::size_t len) {
  h.bop = 0xABABABAB;
  h.vport = s.vport;
  h.length = static_cast<std::uint16_t>(len);
  // A zero Length means the caller supplied no correlator: a new one takes the session's last
  // sequence number plus one and the current time. A caller's own correlator goes out unchanged.
  if (h.corr.Length == 0) {
    const timeval t = now();
    h.corr.Length = 16;
    h.corr.Seq_no = s.corr.Seq_no + 1;
    h.corr.sec = static_cast<std::uint32_t>(t.tv_sec);
    h.corr.usec = static_cast<std::uint32_t>(t.tv_usec);
  }
  // Remembered as the session's latest request; validate_resp and commonStep compare whole
  // correlators against it.
  s.corr = h.corr;
  // Header and payload go out in one call. With no payload only the first part is passed, so
  // `payload` may be null when `len` is 0.
  iovec v[2] = {{&h, kHeader}, {const_cast<std::uint8_t*>(payload), len}};
  ssize_t n = ::writev(s.f_desc, v, len ? 2 : 1);
  // A short write counts as a failure too. It is only reported: the session's state stays as it
  // is, so a request marked as pending ends through its deadline in tick.
  if (n < static_cast<ssize_t>(kHeader + len)) {
    if (n == -1)
      FXLOG(io, "writev( ssnp->f_desc, &sendp[0], 2 ) failed, return code: %d errno %d", static_cast<int>(n), errno);
    else
      FXLOG(io, "writev( ssnp->f_desc, &sendp[0], 2 ) failed, return code: %d", static_cast<int>(n));
    io.print("writev to calbrun socket failed.\n");
  }
}

int Fx::socket_read(Session& s) {
  std::uint8_t buf[kMaxRead];
  ssize_t n;
  // A signal that interrupts the read is no error, so the read is repeated.
  do {
    n = ::read(s.f_desc, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    io.print("read( sockfd, msg, MAXMSG ) failed with errno: %d\n", errno);
    throw FxExit{137};
  }
  // Zero bytes mean the peer closed the connection. Every session on this descriptor is made
  // INACTIVE before the close, because the system may give the same number to the next socket.
  if (n == 0) {
    FXLOG(io, "read( sockfd, msg, MAXMSG ) got 0 bytes. (host %s closed our socket)", s.host_and_port.c_str());
    io.print("Host %s closed our socket.\n", s.host_and_port.c_str());
    const int fd = s.f_desc;
    for (Session* t : open_session)
      if (t->f_desc == fd && t->session_state != INACTIVE) {
        FXLOG(io, "Deleting session %d", t->session_number);
        t->session_state = INACTIVE;
      }
    s.session_state = INACTIVE;
    ::close(fd);
    return 0;
  }
  return hs_input(s, buf, static_cast<std::size_t>(n));
}

int Fx::hs_input(Session& s, const std::uint8_t* bytes, std::size_t count) {
  // Frames are joined across reads in the connection's own buffer (a
  // header and at most 65535 payload bytes).
  std::vector<std::uint8_t>& b = s.socket_ssnp ? s.socket_ssnp->fragment : s.fragment;
  b.insert(b.end(), bytes, bytes + count);
  int rc = 0;
  std::size_t at = 0;
  // `at` counts the bytes of finished frames. With 56 bytes holding a frame of 30 + 16, the first
  // pass moves `at` to 46; the 10 left are less than a header and are kept for the next read.
  while (b.size() - at >= kHeader) {
    HsHeader h;
    std::memcpy(&h, b.data() + at, kHeader);
    // Without the marker the start of the next frame can't be known, so the whole buffer is
    // dropped. The connection stays open.
    if (h.bop != 0xABABABAB) {
      io.print("Got a bad header from hardware server: %08x\n", h.bop);
      FXLOG(io, "Got a bad header from hardware server: %08x; %zu bytes dropped", h.bop, b.size() - at);
      b.clear();
      return 0;
    }
    if (b.size() - at < kHeader + h.length) break;
    // The payload pointer leads into the buffer and is good only until the erase below; a handler
    // that needs the bytes later must copy them.
    rc = route_hs_message(s, h, b.data() + at + kHeader);
    // The frame counts as consumed before the result is tested, so a non-zero return doesn't bring
    // it back. Frames behind it stay buffered until the next read.
    at += kHeader + h.length;
    if (rc != 0) break;
  }
  b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
  if (!b.empty()) {
    if (b.size() < kHeader)
      FXLOG(io, "Saving a %zu byte calbrun message header fragment", b.size());
    else
      FXLOG(io, "Saving a %zu byte calbrun message fragment", b.size());
  }
  return rc;
}

// Returns 1 and ends the wait only when the session is pending and the reply carries exactly the
// correlator last sent. A reply that comes after its time-out, or answers an earlier request,
// gives 0 and changes nothing.
int Fx::validate_resp(Session& s, const JCorrelator& reply) {
  if (s.response_state == NO_RESPONSE_PENDING) return 0;
  if (reply.Length != s.corr.Length || std::memcmp(&reply, &s.corr, sizeof reply) != 0) return 0;
  s.response_state = NO_RESPONSE_PENDING;
  s.timeout_count = 0;
  s.response_timeout = {};
  // The stamps form a ring of 16: the 17th reply, with response_ct at 16, overwrites slot 0. The
  // send time comes from the correlator itself, where hs_send put it.
  const std::uint32_t slot = s.perf.response_ct % 16;
  s.perf.send_stamp[slot] = timeval{static_cast<time_t>(reply.sec), static_cast<suseconds_t>(reply.usec)};
  s.perf.recv_stamp[slot] = now();
  ++s.perf.response_ct;
  return 1;
}

// Handles one complete frame. The result is 0 except for a refused registration, whose 42 stops
// hs_input and is passed up through socket_read. A failed BPA query ends the program.
int Fx::route_hs_message(Session& s, const HsHeader& h, const std::uint8_t* p) {
  const std::string text = payloadText(p, h.length);
  switch (h.major) {
    case kHsQuery:
      if (h.minor != kQueryBpasResp) {
        io.print("HS_QUERY failure.  Minor: 0x%02x Retcode: 0x%08x\n", h.minor, h.length >= 4 ? getLe32(p) : 0u);
        throw FxExit{137};
      }
      {
        Session& sock = s.socket_ssnp ? *s.socket_ssnp : s;
        // Too short for even one vport, so there is nothing to discover, and the wait for the
        // query is ended here.
        if (h.length < 4) {
          io.print("QUERY_BPAS didn't find any vports (no BPAs connected to the calbrun).\n");
          sock.response_state = NO_RESPONSE_PENDING;
          sock.response_timeout = {};
          return 0;
        }
        if (h.length % 4 != 0) {
          io.print("QUERY_BPAS returned a weird fractional vport\n");
          throw FxExit{137};
        }
        const std::string host = hostOf(sock.host_and_port);
        // Each four bytes are one vport, and its place gives the name: 8 bytes yield host:1 from
        // offset 0 and host:2 from offset 4.
        for (std::size_t n = 1; n <= h.length / 4u; ++n) {
          const std::uint32_t vport = getLe32(p + 4 * (n - 1));
          FXLOG(io, "QUERY_BPAS returned vport 0x%08x", vport);
          const std::string name = host + ":" + std::to_string(n);
          Session* bpa = nullptr;
          // The socket session has cage 0 and the name it was opened with, so it can match here
          // and then serves as that BPA's session too.
          for (Session* t : open_session)
            if (t->host_and_port == name && t->cage == 0 && t->f_desc == sock.f_desc) bpa = t;
          if (bpa) {
            bpa->session_state = ACTIVE;
          } else {
            bpa = add_session(sock.f_desc);
            hs_session(*bpa, name, 0);
            bpa->bpa_ssnp = bpa;
            bpa->socket_ssnp = &sock;
            // A BPA that nobody asked for is only AVAILABLE; `dest` can make it ACTIVE later.
            bpa->session_state = AVAILABLE;
          }
          bpa->vport = vport;
          // Sessions for a cage of this BPA may have been opened before discovery and get their
          // vport now.
          for (Session* t : open_session)
            if (t->host_and_port == name && t->cage != 0) t->vport = vport;
        }
        // Must come before discovery_queries: the socket session can itself be a BPA that is
        // queried there, and clearing afterwards would wipe out the new request's pending state.
        sock.response_state = NO_RESPONSE_PENDING;
        sock.response_timeout = {};
        discovery_queries(sock);
      }
      return 0;
    case kHsRegister: {
      if (h.minor != kRegMaskResp && h.minor != kRegElResp) {
        io.print("Registration failure.  Minor: 0x%02x Retcode: %d\n", h.minor,
                 h.length >= 4 ? static_cast<int>(getLe32(p)) : 0);
        return 42;
      }
      Session& sock = s.socket_ssnp ? *s.socket_ssnp : s;
      // One client takes 12 bytes, so 36 bytes mean three. A non-zero count also guarantees the
      // four bytes that the tag comparison reads.
      const unsigned count = h.length / 12u;
      FXLOG(io, "Got a calbrun registration response with a client count of %u", count);
      if (count == 0) {
        io.print("Got a registration response with no entries for registered clients (H.S. shutdown)\n");
        return 0;
      }
      // The first entry is the master's. When it is another client's, `master` is left as it was.
      if (getLe32(p) == instance_tag) {
        master = true;
        FXLOG(io, "Registration response shows this instance is master");
      } else {
        FXLOG(io, "Registration response shows one of %u other users is master.", count - 1);
      }
      // Only the reply to the pending registration starts the BPA query; a late or repeated one
      // does no more than the mastership check above.
      if (validate_resp(sock, h.corr)) {
        HsHeader q;
        q.major = kHsQuery;
        q.minor = kQueryBpasReq;
        sock.response_timeout = replyDeadline(now());
        sock.response_state = HS_QUERY_PENDING;
        // Copied before hs_send replaces sock.corr. commonStep then sees that the two differ and
        // leaves the query pending; compared with the new value, it would cancel the wait just set
        // up.
        const JCorrelator answered = sock.corr;
        hs_send(sock, q, nullptr, 0);
        commonStep(sock, answered);
      }
      return 0;
    }
    case kHsAsync:
      switch (h.minor) {
        case 0x71: async_message(s, h, p); break;
        case 0x76:
        // The list has the same layout as in the registration reply: 12 bytes per client, master
        // first.
        case 0x77: {
          FXLOG(io, "Got a registration list change asynch at %s", text.c_str());
          const unsigned count = h.length / 12u;
          FXLOG(io, "Got a calbrun registration list change asynch with a client count of %u", count);
          if (count == 0) {
            io.print("Got a registration list change asynch msg with no entries for registered clients (bug)\n");
          } else if (getLe32(p) == instance_tag) {
            master = true;
            FXLOG(io, "This instance is now master");
          } else {
            FXLOG(io, "Got a registration list change asynch msg but one of %u other users is master.", count - 1);
          }
          break;
        }
        case 0x72:
        case 0x73:
          FXLOG(io, "Got a BPA status change asynch at %s", text.c_str());
          BPA_status_change(s, h, p);
          break;
        case 0x74:
        case 0x75: FXLOG(io, "Got a CSP status change asynch at %s", text.c_str()); break;
        default:
          io.print("Received a weird HS_ASYNC message: hdrp->minor=0x%02x bpc_cmd=0x%02x\n", h.minor,
                   h.length ? p[0] : 0u);
      }
      return 0;
    case kHsBpa: {
      if (h.minor != kBpaDataResp) {
        io.print("Unexpected response: hdrp->minor=0x%02X bpc_cmd=0x%02x\n", h.minor, s.bpc_cmd_sent);
        return 0;
      }
      // The vport decides whose reply this is, since several BPAs share one descriptor. Cage 0
      // asks for the BPA's own session, which holds the correlator and the queue.
      Session* bpa = find_session(s.f_desc, h.vport, 0);
      if (!bpa) {
        FXLOG(io, "A reply for vport 0x%08x that no session knows; dropped", h.vport);
        return 0;
      }
      // Taken before bpc_response, which may send the next request and so change bpa->corr.
      const JCorrelator answered = bpa->corr;
      if (bpc_response(*bpa, p, h)) commonStep(*bpa, answered);
      return 0;
    }
    // Only reported: no request is cancelled here, so one that the error concerns stays pending
    // until its deadline.
    case kHsError:
      if (h.length >= 4)
        io.print("Got an HS_ERROR from calbrun.  hdrp->minor=0x%02X return code: %d \n", h.minor,
                 static_cast<int>(getLe32(p)));
      else
        io.print("Got an HS_ERROR from calbrun.  hdrp->minor=0x%02X \n", h.minor);
      return 0;
    default:
      io.print("Unexpected calbrun message: hdrp->major=0x%02X hdrp->minor=0x%02X\n", h.major, h.minor);
      return 0;
  }
}

void Fx::commonStep(Session& s, const JCorrelator& answered) {
  // A handler of the reply may have sent the session's next request
  // already (a scan's next step, the query after the registration): that
  // one stays pending.
  if (std::memcmp(&s.corr, &answered, sizeof answered) != 0) return;
  s.response_state = NO_RESPONSE_PENDING;
  s.timeout_count = 0;
  s.response_timeout = {};
  // The null header and payload stand for the next frame of the queue instead of a new one. This
  // comes before the closing step, so a connection with a frame just sent still counts as awaiting
  // a reply.
  if (!s.xmit_q.empty()) send_bpc(s, nullptr, nullptr, 0, kUser);
  if (close_on_last_response) close_quiet_sockets();
}

// Call it only for a session that awaits a reply: a cleared deadline is zero, which lies before
// any current time and would count as a time-out.
void Fx::tick(Session& s, const timeval& t) {
  if (!before(s.response_timeout, t)) return;
  // Kept because the state is cleared below, while the messages, the scan and the discovery count
  // still need to know what was pending.
  const std::uint32_t was = s.response_state;
  FXLOG(io, "Timeout on session %d with %s", s.session_number, responseStateName(was));
  s.response_timeout = {};
  s.response_state = NO_RESPONSE_PENDING;
  ++s.timeout_count;
  // Counts time-outs in a row, as an answered request sets the count back to 0. The first three
  // cancel the request and send the next queued frame; the fourth makes the session INACTIVE and
  // sends nothing more.
  if (s.timeout_count >= 4) {
    io.print("Too many timeouts from port %s:%d.  Breaking the session.\n", s.host_and_port.c_str(), s.cage);
    s.session_state = INACTIVE;
  } else {
    if (master) io.print("Timeout from host %s:%d.  Cancelling %s.\n", s.host_and_port.c_str(), s.cage,
                         responseStateName(was));
    if (!s.xmit_q.empty()) send_bpc(s, nullptr, nullptr, 0, kUser);
  }
  // A scan waiting on this BPA learns that its step timed out.
  if (was == BPC_PASSTHROUGH_PENDING && (s.bpc_cmd_sent == kCmdLowLevel || s.bpc_cmd_sent == kCmdDca))
    for (Session* d : open_session)
      if (d->bpa_ssnp == &s && d != &s && d->scan_callback && d->response_state != NO_RESPONSE_PENDING) {
        // Cleared before the callback, which may send the scan's next step and mark the session
        // pending again. The null reply with `true` tells it that no data came.
        d->response_state = NO_RESPONSE_PENDING;
        d->scan_callback(*d, nullptr, 0, true);
      }
  Session* sock = s.socket_ssnp;
  // A discovery query that timed out counts as arrived, otherwise one silent BPA would hold up the
  // barrier for all. With four expected, three replies and one time-out still complete it.
  if (was == BPC_PASSTHROUGH_PENDING && sock && sock->responses_expected > 0) {
    FXLOG(io, "Timeout on internal request. Decrementing responses_expected = %u", sock->responses_expected);
    responseArrived(*sock);
  }
  // A request that timed out is done with, as an answered one is.
  if (close_on_last_response) close_quiet_sockets();
}

void Fx::responseArrived(Session& sock) {
  // Without this test a reply arriving after the barrier would take the unsigned count below zero
  // and wrap it to a huge number.
  if (sock.responses_expected == 0) return;
  if (--sock.responses_expected > 0) return;
  if (!sock.barrier_sync_callback) {
    io.print("responses_expected = 0 but no barrier_sync_callback defined (bug)\n");
    throw FxExit{137};
  }
  // The callback stays: a BPA that comes up later is asked the same two
  // queries and meets the same barrier.
  sock.barrier_sync_callback(sock);
}

void Fx::setupCheck(const timeval& t) {
  // Registration or discovery that never completes: after four reply
  // deadlines the command source is read again.
  if (!command || command->session_state != SUSPENDED || setup_started.tv_sec == 0) return;
  timeval limit = setup_started;
  // Each pass adds one reply deadline of 3.141593 s, so the limit is about 12.57 s after the
  // registration was sent.
  for (int i = 0; i < 4; ++i) limit = replyDeadline(limit);
  if (!before(limit, t)) return;
  // Cleared so that the message and the release happen once; the next send_registration starts the
  // clock again.
  setup_started = {};
  io.print("Registration or discovery did not complete.  Reading commands again.\n");
  FXLOG(io, "Registration or discovery did not complete after four reply deadlines; resuming reads to stdin.");
  release_stdin();
}

}  // namespace fx
