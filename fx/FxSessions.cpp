// Fx: the session registries, the send queue and the wait loop over the
// sessions' descriptors, with its idle timers and callbacks.
#include <sys/select.h>

#include <cerrno>
#include <cstring>

#include "Fx.h"
#include "TimeScale.h"

namespace fx {

namespace {

const char* const kDestNames[] = {"dummy", "BPA", "DCA", "CSP"};
const char* const kStateNames[] = {"STARTING", "AVAILABLE", "DEFINED", "ACTIVE", "SUSPENDED", "INACTIVE"};
const char* const kResponseNames[] = {"NO_RESPONSE_PENDING",  "REGISTRATION_PENDING",   "READ_PENDING",
                                      "WRITE_PENDING",        "CONTROL_OP_PENDING",     "SEND_DCA_PENDING",
                                      "BPC_PASSTHROUGH_PENDING", "HS_QUERY_PENDING",    "ECHO_PENDING"};

template <std::size_t N>
const char* nameOf(const char* const (&table)[N], std::uint32_t v) {
  return v < N ? table[v] : "";
}

}  // namespace

const char* destTypeName(std::uint32_t t) { return nameOf(kDestNames, t); }
const char* sessionStateName(std::uint32_t s) { return nameOf(kStateNames, s); }
const char* responseStateName(std::uint32_t s) { return nameOf(kResponseNames, s); }

timeval now() {
  timeval t{};
  ::gettimeofday(&t, nullptr);
  return t;
}

timeval replyDeadline(const timeval& from) {
  // 3.141593 s, through the time scale like every wait of the system.
  const std::int64_t wait = tuvo::scaledMicros(3141593);
  timeval t = from;
  t.tv_sec += static_cast<time_t>(wait / 1000000);
  t.tv_usec += static_cast<suseconds_t>(wait % 1000000);
  if (t.tv_usec >= 1000000) {
    t.tv_usec -= 1000000;
    t.tv_sec += 1;
  }
  return t;
}

Session* Fx::add_session(int fd) {
  chain.push_back(std::make_unique<Session>());
  Session* s = chain.back().get();
  s->f_desc = fd;
  if (fd > maxfd) maxfd = fd;
  return s;
}

void Fx::hs_session(Session& s, const std::string& name, std::uint32_t cage) {
  s.host_and_port = name.substr(0, 79);
  s.cage = cage;
  s.read_callback = [this](Session& x) { return socket_read(x); };
  s.timer_callback = [this](Session& x, const timeval& t) { tick(x, t); };
  s.timeout_count = 0;
  s.response_timeout = {};
  s.response_state = NO_RESPONSE_PENDING;
  s.responses_expected = 0;
  s.server_type = CALBRUN;
  s.dest_type = cage != 0 ? DCA : BPA;
  if (s.dest_type == BPA) s.xmit_q.clear();
  if (open_session.size() >= kMaxSessions) {
    io.print("Only %d open sessions to JTAG servers are supported.\n", static_cast<int>(kMaxSessions));
    return;
  }
  s.session_number = static_cast<std::uint32_t>(open_session.size());
  s.numbered = true;
  open_session.push_back(&s);
}

Session* Fx::find_session(int fd, std::uint32_t vport, std::uint32_t cage) {
  for (Session* s : open_session)
    if (s->f_desc == fd && s->vport == vport && s->cage == cage && s->session_state != INACTIVE) return s;
  return nullptr;
}

Session* Fx::find_session_soft(int fd, std::uint32_t vport, std::uint32_t cage) {
  for (Session* s : open_session)
    if (s->f_desc == fd && s->vport == vport && s->cage == cage) return s;
  bool discovering = false;
  for (Session* s : open_session)
    if (s->responses_expected > 0) discovering = true;
  if (!discovering) {
    io.print("Input cage %d or vport 0x%08x not found in the list of active sessions.\n", cage, vport);
    FXLOG(io, "Input cage %d or vport 0x%08x not found in the list of active sessions.", cage, vport);
  }
  return nullptr;
}

bool Fx::awaitsReply(const Session& s) const {
  // A destination's requests go out through its BPA session, which holds
  // the one pending reply (the registration's on the socket session, its
  // own BPA) and the queue behind it. A discovery in progress has its
  // queries pending or queued there too; its count of answers still to
  // come is not asked, so a discovery that can no longer complete holds
  // nothing open once its requests are answered or past their deadlines.
  const Session& b = s.bpa_ssnp ? *s.bpa_ssnp : s;
  return b.response_state != NO_RESPONSE_PENDING || !b.xmit_q.empty();
}

void Fx::close_quiet_sockets() {
  // By connection: its sessions share the descriptor the socket session
  // reads, so none closes while another still awaits a reply on it.
  for (Session* c : open_session) {
    if (c->session_type != SWITCH_SOCKET || c->session_state == INACTIVE) continue;
    bool busy = false;
    for (const Session* s : open_session)
      if (s->f_desc == c->f_desc && s->session_state != INACTIVE && awaitsReply(*s)) busy = true;
    if (busy) continue;
    for (Session* s : open_session)
      if (s->f_desc == c->f_desc) s->session_state = INACTIVE;
  }
}

void Fx::suspend_stdin() {
  if (command) command->session_state = SUSPENDED;
}

void Fx::release_stdin() {
  if (command && command->session_state == SUSPENDED) command->session_state = ACTIVE;
}

int Fx::session_select(bool waitForCommands) {
  for (;;) {
    if (waitForCommands && command && command->session_state == ACTIVE) return -1;
    fd_set rset;
    FD_ZERO(&rset);
    int top = -1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      Session* s = newest_first(i);
      bool wait = (s->session_type == SWITCH_SOCKET && s->session_state != INACTIVE) ||
                  (s->session_type == FILE_READ && s->session_state != SUSPENDED && s->session_state != INACTIVE);
      if (wait && s->f_desc >= 0) {
        FD_SET(s->f_desc, &rset);
        if (s->f_desc > top) top = s->f_desc;
      }
    }
    if (top < 0) {
      FXLOG(io, "No active sessions left - exiting");
      throw FxExit{0};
    }
    const timeval before = now();
    const std::int64_t idle = tuvo::scaledMicros(prompt_delay_needed ? 100000 : 1000000);
    timeval timer{static_cast<time_t>(idle / 1000000), static_cast<suseconds_t>(idle % 1000000)};
    int ready = ::select(top + 1, &rset, nullptr, nullptr, &timer);
    if (ready < 0) {
      if (errno == EINTR) continue;
      io.print("select( maxfd+1, &rset, NULL, NULL, timer ) failed with errno %d", errno);
      throw FxExit{137};
    }
    if (ready == 0) {
      setupCheck(before);
      for (std::size_t i = 0; i < chain.size(); ++i) {
        Session* s = newest_first(i);
        if (prompt_delay_needed && s->prompt_callback) s->prompt_callback(*s);
        if (s->timer_callback && s->response_timeout.tv_sec != 0) s->timer_callback(*s, before);
      }
      continue;
    }
    int served = 0;
    for (std::size_t i = 0; i < chain.size() && served < ready; ++i) {
      Session* s = newest_first(i);
      if ((s->session_type != SWITCH_SOCKET && s->session_type != FILE_READ) || s->f_desc < 0 ||
          !FD_ISSET(s->f_desc, &rset))
        continue;
      FD_CLR(s->f_desc, &rset);  // sessions sharing a descriptor are served once
      ++served;
      if (!s->read_callback) continue;
      int rc = s->read_callback(*s);
      if (rc != 0) {
        FXLOG(io, "read_callback() rc=%d. exiting. \n", rc);
        throw FxExit{137};
      }
      if (waitForCommands && command && command->session_state == ACTIVE) return -1;
    }
  }
}

}  // namespace fx
