// Fx: BPC pass-through. Sending (one request outstanding per BPA, a queue
// behind it, the master rule), reply dispatch (discovery, DCA and other
// BPC replies), BPA up and down, the BPCs' and DCAs' asyncs and their
// acknowledgement, and `echo`.
#include <cstring>

#include "EngPrint.h"
#include "Fx.h"

namespace fx {

namespace {

// Majors, minors and first payload bytes the code below tests or sends. The first payload byte
// names a command, and replies are sorted by the one last sent.
constexpr std::uint8_t kBpaMajor = 0x80, kBpaDataReq = 0x54;
constexpr std::uint8_t kQueryMtms = 0x9C, kQueryPower = 0x97;
// One cage's record: a type byte, the sixteen bytes copied into a session's mtms, and two bytes
// that are not read here.
constexpr std::size_t kMtmsRecord = 19;
constexpr std::size_t kMaxAsynch = 130;
constexpr std::uint8_t kBpcAsync = 0x7B, kDcaAsync = 0x7A;

// Groups the digits by four bytes and stops after `most` bytes, marking the cut. Five bytes 01 to
// 05 give "01020304 05". The buffer holds two digits and the terminator.
std::string hexText(const std::uint8_t* p, std::size_t n, std::size_t most) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n && i < most; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
    if (i % 4 == 3) s += ' ';
  }
  if (n > most) s += " ... ";
  return s;
}

// Cage 0 addresses the BPA itself; another number addresses the DCA in that cage.
HsHeader bpaHeader(std::uint8_t cage) {
  HsHeader h;
  h.major = kBpaMajor;
  h.minor = kBpaDataReq;
  h.cage_id = cage;
  return h;
}

}  // namespace

// Works in two modes. With a payload it sends a new request, or queues it if the BPA still owes a
// reply. With a null payload it ignores `h` and `kind` and sends the oldest queued request. That
// second mode does not look at response_state, so call it only once the pending reply has been
// dealt with.
void Fx::send_bpc(Session& s, HsHeader* h, const std::uint8_t* payload, std::size_t len, Kind kind) {
  // A DCA's requests use its BPA's session, so all cages behind one BPA share its single pending
  // slot and its queue.
  Session& b = s.bpa_ssnp ? *s.bpa_ssnp : s;
  std::vector<std::uint8_t> frame;
  if (payload) {
    if (b.response_state != NO_RESPONSE_PENDING) {
      // Waits behind the pending reply: the kind, the header, the payload.
      frame.push_back(static_cast<std::uint8_t>(kind));
      // The header is copied by value because callers pass one on their stack, which is gone by
      // the time the queue is drained.
      frame.insert(frame.end(), reinterpret_cast<const std::uint8_t*>(h),
                   reinterpret_cast<const std::uint8_t*>(h) + sizeof(HsHeader));
      frame.insert(frame.end(), payload, payload + len);
      b.xmit_q.push_back(std::move(frame));
      return;
    }
    frame.push_back(static_cast<std::uint8_t>(kind));
    frame.insert(frame.end(), reinterpret_cast<const std::uint8_t*>(h),
                 reinterpret_cast<const std::uint8_t*>(h) + sizeof(HsHeader));
    frame.insert(frame.end(), payload, payload + len);
  } else {
    if (b.xmit_q.empty()) return;
    frame = std::move(b.xmit_q.front());
    b.xmit_q.pop_front();
  }
  const Kind k = static_cast<Kind>(frame[0]);
  HsHeader hdr;
  // The header starts at offset 1, after the kind byte, so it is copied out rather than read in
  // place through a possibly misaligned pointer.
  std::memcpy(&hdr, frame.data() + 1, sizeof hdr);
  const std::uint8_t* body = frame.data() + 1 + sizeof hdr;
  const std::size_t bodyLen = frame.size() - 1 - sizeof hdr;
  b.response_state = BPC_PASSTHROUGH_PENDING;
  // bpc_response picks the handler by this byte. It is set when the request leaves the queue, not
  // when it enters, so it matches the reply now awaited.
  b.bpc_cmd_sent = bodyLen ? body[0] : 0;
  // The deadline runs from this moment; time spent in the queue does not count against it.
  b.response_timeout = replyDeadline(now());
  hdr.corr = JCorrelator{};
  const Session* sock = b.socket_ssnp;
  // Without being master, a request still goes out if its connection is counting discovery answers
  // or if it is internal. Discovery therefore works before mastership is gained.
  if (master || (sock && sock->responses_expected > 0) || k == kInternal) {
    hs_send(b, hdr, body, bodyLen);
  } else {
    // Not the master: the request stays pending and runs into its deadline.
    const timeval t = now();
    b.corr = JCorrelator{16, b.corr.Seq_no + 1, static_cast<std::uint32_t>(t.tv_sec),
                         static_cast<std::uint32_t>(t.tv_usec)};
  }
}

// Returns how many BPAs accepted the request, which discovery_queries uses as its count of answers
// to expect. A null `connection` means the BPAs of all connections.
int Fx::send_all_bpc(const std::uint8_t* payload, std::size_t len, Kind kind, const Session* connection) {
  if (!ensureDestination()) return 0;
  FXLOG(io, "Sending: %s", hexText(payload, len, 41).c_str());
  int sent = 0;
  for (Session* s : open_session) {
    if (s->dest_type != BPA) continue;
    if (connection && s->socket_ssnp != connection) continue;
    // Internal requests also reach BPAs that are not yet ACTIVE, as discovery needs; other kinds
    // require ACTIVE.
    if (!(s->session_state == ACTIVE || (kind == kInternal && s->session_state != INACTIVE))) continue;
    if (s->server_type != CALBRUN) {
      io.print("server_type not set correctly: 0x%0x\n", s->server_type);
      continue;
    }
    HsHeader h = bpaHeader(0);
    send_bpc(*s, &h, payload, len, kind);
    // Counts requests that send_bpc put in the queue as well as those sent at once.
    ++sent;
  }
  if (sent == 0) io.print("No messages sent.  No BPAs are \"ACTIVE\".\n");
  return sent;
}

// The same message serves all the DCAs, since send_JTAG overwrites its slot with the cage of the
// session at hand.
int Fx::send_all_ACTIVE(JMessage& m, std::size_t len) {
  if (!ensureDestination()) return 0;
  int sent = 0;
  for (Session* s : open_session)
    if (s->session_state == ACTIVE && s->dest_type == DCA) {
      send_JTAG(m, len, *s);
      ++sent;
    }
  if (sent == 0) io.print("No messages sent.  No DCAs are \"ACTIVE\".\n");
  return sent;
}

// Turns a JMessage into a DCA command and passes it to the cage's BPA. `len` feeds the byte
// counter alone; the length sent is the one fx2dca returns.
void Fx::send_JTAG(JMessage& m, std::size_t len, Session& dca) {
  FXLOG(io, "send_JTAG called for %s", requestName(m.comm_opcode));
  m.func_id = 0;
  m.node_id = 0;
  m.slot_id = dca.cage;
  m.resource_type = 1;
  m.resource_opcode = 1;
  // This state is kept on the DCA's session and says what it waits for. The slot that holds back
  // further requests is the BPA session's, set in send_bpc.
  switch (m.comm_opcode) {
    case WRITE_SUP_REGS:
    case WRITE_DISTINCT: dca.response_state = WRITE_PENDING; break;
    case READ_SUP_REGS: dca.response_state = READ_PENDING; break;
    case POWER_CONTROL:
    case TQX_SW_MGMT: dca.response_state = CONTROL_OP_PENDING; break;
    default: break;
  }
  dca.perf.msgs_sent += 1;
  dca.perf.bytes_sent += static_cast<std::uint32_t>(len);
  std::uint8_t cmd[kC71Max];
  std::size_t n = fx2dca(m, cmd, io);
  if (n == 0) {
    io.print("fx2dca failed to build a DCA_msg\n");
    return;
  }
  // Kept on the DCA's session too, because dca2fx needs it to decode the reply, while send_bpc
  // records the byte on the BPA's session.
  dca.bpc_cmd_sent = cmd[0];
  HsHeader h = bpaHeader(static_cast<std::uint8_t>(dca.cage));
  send_bpc(dca, &h, cmd, n, kUser);
}

// Sends a command that is already in DCA form. It must hold at least one byte, as the first is
// read here, and a null pointer would make send_bpc drain the queue instead.
void Fx::send_DCA(Session& dca, const std::uint8_t* cmd, std::size_t len) {
  dca.perf.msgs_sent += 1;
  dca.perf.bytes_sent += static_cast<std::uint32_t>(len);
  dca.response_state = SEND_DCA_PENDING;
  dca.bpc_cmd_sent = cmd[0];
  HsHeader h = bpaHeader(static_cast<std::uint8_t>(dca.cage));
  send_bpc(dca, &h, cmd, len, kUser);
}

void Fx::discovery_queries(Session& sock) {
  // Making the command session ACTIVE again is what lets session_select return to the prompt.
  sock.barrier_sync_callback = [this](Session&) {
    FXLOG(io, "Initial queries are complete. Resuming reads to stdin.");
    setup_started = {};
    release_stdin();
  };
  const std::uint8_t mtms[2] = {kQueryMtms, 0x00};
  const std::uint8_t power[2] = {kQueryPower, 0x00};
  // A connection asks its own BPAs only: it counts the answers on its own
  // socket, and another connection's BPAs were asked by their own.
  int n = send_all_bpc(mtms, sizeof mtms, kInternal, &sock);
  n += send_all_bpc(power, sizeof power, kInternal, &sock);
  // Two answers per BPA: three BPAs give 6. The power query normally waits in the BPA's queue
  // until the MTMS answer is in.
  sock.responses_expected = static_cast<std::uint32_t>(n);
  // With no BPA asked, no answer would come to end the wait, so commands are released at once.
  if (n == 0) release_stdin();
}

// Tries three routes in order: discovery answers while the connection counts them, replies from a
// DCA cage, then other BPC replies, which are printed. Returns nonzero when validate_resp matched
// the reply to a request, even if the reply is then dropped.
int Fx::bpc_response(Session& bpa, const std::uint8_t* p, const HsHeader& h) {
  const int ours = validate_resp(bpa, h.corr);
  const std::size_t len = h.length;
  Session* sock = bpa.socket_ssnp;
  if (ours && sock && sock->responses_expected > 0) {
    switch (bpa.bpc_cmd_sent) {
      case kQueryPower: query_bpa_power_response(bpa, p, len); break;
      case kQueryMtms: query_mtms_response(bpa, p, len); break;
      default: io.print("Unexpected BPC response: %02x\n", bpa.bpc_cmd_sent);
    }
    bpa.bpc_cmd_sent = 0;
    responseArrived(*sock);
    return 1;
  }
  // A nonzero cage marks a DCA's reply relayed by the BPA; the same commands with cage 0 fall
  // through to the printing below.
  if ((bpa.bpc_cmd_sent == kCmdLowLevel || bpa.bpc_cmd_sent == kCmdDca) && h.cage_id != 0) {
    if (!ours) return 0;
    // A bad return code is logged but does not stop the reply: the DCA's session must still leave
    // its pending state.
    if (len >= 1 && p[0] != 0) FXLOG(io, "Got a bad BPC return code 0x%02x to a 0x%02x request", p[0], bpa.bpc_cmd_sent);
    // find_session passes over INACTIVE sessions, so a late reply for a cage that has gone down
    // ends here.
    Session* dca = find_session(bpa.f_desc, h.vport, h.cage_id);
    if (!dca) {
      FXLOG(io, "A DCA reply for cage %d on vport 0x%08x that no session knows; dropped", h.cage_id, h.vport);
      return 1;
    }
    dca->response_state = NO_RESPONSE_PENDING;
    dca->perf.msgs_received += 1;
    dca->perf.bytes_received += static_cast<std::uint32_t>(len + 30);
    const std::uint8_t minor = len > 5 ? p[5] : 0;
    FXLOG(io, "Got a DCA response: cmd_minor=0x%02x ('%c')", minor, minor >= 0x20 && minor < 0x7f ? minor : '?');
    // 'A' is the letter ack_asynchs puts in its command. Such a reply is counted and frees the
    // session, but goes no further.
    if (minor == 'A') return 1;
    // A scan takes the raw reply bytes, ahead of any decoding by dca2fx.
    if (dca->scan_callback) {
      dca->scan_callback(*dca, p, len, false);
      return 1;
    }
    JMessage m;
    std::size_t n = dca2fx(p, len, dca->bpc_cmd_sent, m, io);
    m.corr = h.corr;
    m.slot_id = h.cage_id;
    if (n > 0) sw_response(*dca, m);
    return 1;
  }
  if (ours) {
    FXLOG(io, "BPC reply to 0x%02x: %s", bpa.bpc_cmd_sent, hexText(p, len, 41).c_str());
    process_bpc_response(io, static_cast<int>(bpa.session_number), bpa.bpc_cmd_sent, p, len);
    io.flush();
  }
  return ours;
}

// Reads two leading bytes, then 19-byte records, the first for the BPA and the rest for its cages
// in order. A length of 59 is 2 + 3 * 19: the BPA and two cages. Known cages are updated; unknown
// ones of type 0x30 or 0x10 get a new session.
void Fx::query_mtms_response(Session& bpa, const std::uint8_t* p, std::size_t len) {
  if (len < 2 || p[0] != 0) {
    io.print("Bad return code (0x%02x,0x%02x) to BPC_QUERY_MTMS from %s\n", len ? p[0] : 0u, len > 2 ? p[2] : 0u,
             bpa.host_and_port.c_str());
    return;
  }
  const std::size_t data = len - 2;
  if (data < kMtmsRecord || data % kMtmsRecord != 0) {
    io.print("Unexpected message length: %d for BPC_QUERY_MTMS\n", static_cast<int>(len));
    return;
  }
  const std::uint8_t* rec = p + 2;
  if (rec[0] > 1) {
    io.print("BPC_QUERY_MTMS cage 0 (the BPA) should be installed but cage_type = 0x%02x\n", rec[0]);
    return;
  }
  std::memcpy(bpa.mtms, rec + 1, 16);
  bpa.cage_type = rec[0] == 1 ? 0 : rec[0];
  // The first record's type fixes the numbering of those after it: type 0 numbers them 1, 2 and so
  // on, type 1 numbers them 0, 1 and so on.
  std::uint32_t cage = rec[0] == 0 ? 1 : 0;
  for (std::size_t r = 1; r < data / kMtmsRecord; ++r, ++cage) {
    const std::uint8_t* x = rec + r * kMtmsRecord;
    const std::uint8_t type = x[0];
    // The slot is skipped, but the loop still advances `cage`, so later records keep their
    // numbers.
    if (type == 0xFF) continue;
    Session* found = nullptr;
    // INACTIVE sessions match here, unlike in find_session, so a cage that went down can become
    // ACTIVE again. The BPA itself is excluded because a record may also carry number 0.
    for (Session* t : open_session)
      if (t != &bpa && t->f_desc == bpa.f_desc && t->vport == bpa.vport && t->cage == cage) found = t;
    if (found) {
      std::memcpy(found->mtms, x + 1, 16);
      found->cage_type = type;
      if (type == 0x30) {
        found->session_state = ACTIVE;
        found->server_type = bpa.server_type;
        FXLOG(io, "Got the MTMS for switch cage %d.  Setting it ACTIVE", cage);
      } else {
        found->session_state = INACTIVE;
        FXLOG(io, "Found a DEFINED session for a non-switch cage: %d (cage type: 0x%02x)", cage, type);
      }
    } else if (type == 0x30 || type == 0x10) {
      // hs_session resets the session and picks dest_type from the cage number, so the fields
      // below, CSP above all, must be set after it.
      Session* d = add_session(bpa.f_desc);
      hs_session(*d, bpa.host_and_port, cage);
      std::memcpy(d->mtms, x + 1, 16);
      d->cage_type = type;
      d->vport = bpa.vport;
      d->bpa_ssnp = &bpa;
      d->socket_ssnp = bpa.socket_ssnp;
      if (type == 0x30) {
        // AVAILABLE, not ACTIVE: send_all_ACTIVE passes over a cage that was found but not defined
        // beforehand.
        d->session_state = AVAILABLE;
        FXLOG(io, "Got the MTMS for an unDEFINED switch cage %d.  Setting it AVAILABLE", cage);
      } else {
        d->dest_type = CSP;
        d->session_state = INACTIVE;
        FXLOG(io, "Got the MTMS for CEC cage %d.  Setting it INACTIVE", cage);
      }
    }
  }
}

// Status bit 0 gives location 0x0A and bit 1 gives 0x0B; bit 0 is tested first, so status 3 gives
// 0x0A. With neither set the location becomes 0.
void Fx::query_bpa_power_response(Session& bpa, const std::uint8_t* p, std::size_t len) {
  if (len < 3 || p[0] != 0) {
    io.print("Bad return code (0x%02x,0x%02x) to BPC_QUERY_BPA_POWER from %s\n", len ? p[0] : 0u,
             len > 2 ? p[2] : 0u, bpa.host_and_port.c_str());
    return;
  }
  const std::uint8_t status = p[2];
  if (status & 1) {
    bpa.bpa_location = 0x0A;
  } else if (status & 2) {
    bpa.bpa_location = 0x0B;
  } else {
    io.print("BPC_QUERY_BPA_POWER shows a system_status with neither the A nor B flag set: %02x\n", status);
    bpa.bpa_location = 0;
    return;
  }
  FXLOG(io, "BPC_QUERY_BPA_POWER shows we are connected to the %02X BPA", bpa.bpa_location);
}

// Minor 0x73 means down; any other minor is handled as up. A message with a body is logged and
// ignored.
void Fx::BPA_status_change(Session& s, const HsHeader& h, const std::uint8_t* p) {
  if (h.length > 0) {
    FXLOG(io, "Unexpected BPA_status_change message format: %s", hexText(p, h.length, 41).c_str());
    return;
  }
  if (h.minor == 0x73) {
    FXLOG(io, "Got a BPA_DOWN for vport 0x%08x", h.vport);
    io.print("Got a BPA_DOWN for vport 0x%08x\n", h.vport);
    bool any = false;
    for (Session* t : open_session)
      if (t->vport == h.vport && t->session_state != INACTIVE) {
        // The connection's own session stays readable (AVAILABLE), so that
        // the BPA's return and everything else on the connection is seen.
        t->session_state = t->session_type == SWITCH_SOCKET ? AVAILABLE : INACTIVE;
        FXLOG(io, "Lost contact to %s, cage %d", t->host_and_port.c_str(), t->cage);
        any = true;
      }
    if (!any) FXLOG(io, "Lost contact to a vport (%08x) that we never knew about (probable bug)", h.vport);
    return;
  }
  FXLOG(io, "Got a BPA_UP for vport 0x%08x", h.vport);
  io.print("Got a BPA_UP for vport 0x%08x\n", h.vport);
  FXLOG(io, "Adding a connection to a BPA on vport: %08x", h.vport);
  Session* sock = s.socket_ssnp ? s.socket_ssnp : &s;
  // The connection's own session, when the port was its own, comes back;
  // any other port gets a BPA session of its own.
  Session* b = nullptr;
  for (Session* t : open_session)
    if (t->f_desc == s.f_desc && t->vport == h.vport && t->cage == 0 && t->session_type == SWITCH_SOCKET) b = t;
  if (!b) {
    b = add_session(s.f_desc);
    hs_session(*b, s.host_and_port, 0);
    b->vport = h.vport;
    b->bpa_ssnp = b;
    b->socket_ssnp = sock;
  }
  b->session_state = AVAILABLE;
  // Raised before sending and added to the old count, since a discovery may still be running on
  // this connection: 4 answers awaited become 6. bpc_response treats replies as discovery answers
  // while this is above zero.
  sock->responses_expected += 2;
  const std::uint8_t mtms[2] = {kQueryMtms, 0x00};
  const std::uint8_t power[2] = {kQueryPower, 0x00};
  HsHeader h1 = bpaHeader(0), h2 = bpaHeader(0);
  send_bpc(*b, &h1, mtms, 2, kInternal);
  send_bpc(*b, &h2, power, 2, kInternal);
}

// The first byte tells a BPA's message from a DCA's, whose cage is in byte 3. The target is marked
// as owing an acknowledgement before the message is stored, so a repeat is acknowledged again.
void Fx::async_message(Session& s, const HsHeader& h, const std::uint8_t* p) {
  if (h.length == 0) {
    io.print("Received a zero length asynch message\n");
    return;
  }
  Session* to = nullptr;
  if (p[0] == kBpcAsync) {
    for (Session* t : open_session)
      if (t->f_desc == s.f_desc && t->vport == h.vport && t->cage == 0) to = t;
    if (!to) {
      FXLOG(io, "BPA asynch from unexpected source: %s", hexText(p, h.length, 22).c_str());
      return;
    }
    to->ack_state = BPA_ACK_REQUIRED;
  } else if (p[0] == kDcaAsync) {
    const std::uint32_t cage = h.length > 3 ? p[3] : 0;
    for (Session* t : open_session)
      if (t->f_desc == s.f_desc && t->vport == h.vport && t->cage == cage) to = t;
    if (!to) {
      FXLOG(io, "DCA asynch from unexpected source: %s", hexText(p, h.length, 22).c_str());
      return;
    }
    to->ack_state = DCA_ACK_REQUIRED;
  } else {
    io.print("Received a weird BPA_ASYNC message.  First two bytes: 0x%02x 0x%02x\n", p[0], h.length > 1 ? p[1] : 0u);
    return;
  }
  handle_bpc_asynch(*to, p, h.length);
}

// Keeps just the latest message, from which ack_asynchs builds its answer. The first two bytes are
// left out of the comparison: 7B 00 05 followed by 7B 01 05 is a repeat and is neither stored nor
// logged.
void Fx::handle_bpc_asynch(Session& s, const std::uint8_t* p, std::size_t len) {
  if (len == 0) {
    io.print("Received a zero length asynch message\n");
    return;
  }
  if (len > kMaxAsynch) {
    FXLOG(io, "Received an unexpectedly large asynch message: %d bytes", static_cast<int>(len));
    // Cut before the comparison, so that a repeated long message still matches the stored size.
    len = kMaxAsynch;
  }
  std::vector<std::uint8_t> a(p, p + len);
  if (s.has_asynch && s.last_asynch.size() == len && len >= 2 &&
      std::equal(a.begin() + 2, a.end(), s.last_asynch.begin() + 2))
    return;  // a repeat
  s.last_asynch = std::move(a);
  s.has_asynch = true;
  FXLOG(io, "Asynch: %s", hexText(p, len, 41).c_str());
}

// Answers sessions that are ACTIVE, marked as owing an acknowledgement and holding a message.
// Others keep their mark for a later call.
void Fx::ack_asynchs() {
  int sent = 0;
  for (Session* s : open_session) {
    if (s->session_state != ACTIVE || s->ack_state == NO_ACK_REQUIRED || !s->has_asynch) continue;
    s->ack_state = NO_ACK_REQUIRED;
    const std::vector<std::uint8_t>& a = s->last_asynch;
    if (s->dest_type == DCA) {
      // A DCA's sequence number has its high byte first: 01 02 is 258. Bytes missing from a short
      // message count as zero.
      const std::uint8_t hi = a.size() > 6 ? a[6] : 0, lo = a.size() > 7 ? a[7] : 0;
      const std::uint8_t cage = a.size() > 3 ? a[3] : static_cast<std::uint8_t>(s->cage);
      FXLOG(io, "Acking DCA asynch with sequence number = %d", hi << 8 | lo);
      const std::uint8_t ack[17] = {kCmdDca, 0, cage, 0, 0, 0x02, 'A', 0, 0, 1, 0, 0, 0, 0, 0, hi, lo};
      HsHeader h = bpaHeader(cage);
      s->bpc_cmd_sent = kCmdDca;
      send_bpc(*s, &h, ack, sizeof ack, kUser);
    } else {
      // A BPA's sequence number is the single byte 2, sent back as the last byte of the
      // acknowledgement.
      const std::uint8_t seq = a.size() > 2 ? a[2] : 0;
      FXLOG(io, "Acking BPA asynch with sequence number = %d", seq);
      const std::uint8_t ack[3] = {0x72, 0x00, seq};
      HsHeader h = bpaHeader(0);
      send_bpc(*s, &h, ack, sizeof ack, kUser);
    }
    ++sent;
  }
  if (sent == 0)
    io.print("No acknowledgements are pending\n");
  else
    FXLOG(io, "Sent %d acks", sent);
}

void Fx::echo() {
  // Arguments are read as signed 32-bit values, so a length of 0xFFFFFFF0 becomes -16 and fails
  // the lower limit.
  long count = arg[0] == kNotGiven ? 1 : static_cast<long>(static_cast<std::int32_t>(arg[0]));
  long length = arg[1] == kNotGiven ? 16 : static_cast<long>(static_cast<std::int32_t>(arg[1]));
  if (count > 100) {
    io.print("Can't echo more than 100 times.\n");
    return;
  }
  if (length > 1040) {
    io.print("Can't echo more than %d bytes.\n", 1040);
    return;
  }
  if (length < 16) {
    io.print("Can't echo fewer than %d bytes.\n", 16);
    return;
  }
  if (open_session.empty()) {
    io.print("No destinations defined.  Use \"dest\".\n");
    return;
  }
  // No echo exchange is defined with the hardware server: the sessions are
  // checked and counted, and nothing is sent.
  for (Session* s : open_session) {
    if (s->session_type != SWITCH_SOCKET || s->session_state != ACTIVE) continue;
    if (s->response_state != NO_RESPONSE_PENDING) {
      io.print("Can't echo to %s because it's %s\n", s->host_and_port.c_str(), responseStateName(s->response_state));
      continue;
    }
    // A count of 3 and a length of 64 are stored as 2 and 48. The lower limit of 16 keeps the
    // subtraction from wrapping in the unsigned field.
    s->echo_count = static_cast<int>(count) - 1;
    s->echo_length = static_cast<std::uint32_t>(length - 16);
  }
  io.print("Echo is not supported by the hardware server; nothing sent.\n");
}

}  // namespace fx
