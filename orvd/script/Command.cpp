#include "Command.h"

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"
#include "PktTbl.h"
#include "ScriptState.h"
#include "TimeScale.h"

namespace {

constexpr std::chrono::seconds kReplyWait{30};
// How long a post waits for its queue to drain before it looks again.
constexpr std::chrono::milliseconds kDrainPause{1};

// A reply to the request sent after `mark`: this console's own, numbered
// after it; or a request the builder refused at once (never numbered).
bool fromOurRequest(const MSG& m, std::uint32_t mark) {
  if (!ORV_Glob::isMyIp(m.hw.ip)) return false;
  return m.hw.seqnum > mark;
}

// The real time left until `deadline` as the unscaled wait that the queue
// scales back to it.
timeval unscaledWait(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 0) left = std::chrono::microseconds(0);
  auto wait = static_cast<std::int64_t>(static_cast<double>(left.count()) * tuvo::timeScale());
  return timeval{static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)};
}

}  // namespace

Command::Command(PktTbl& t) : tbl(t), pkt(SYS_MSGQ, t.link()) {}
Command::~Command() = default;

int Command::getargs(std::vector<int>) { return 0; }

void Command::writeDump(const MSG& m) {
  // The dump ends its last line itself or not, by class; the number base it
  // leaves holds for the lines after it.
  std::ostringstream text;
  text.flags(out().flags());
  m.dump(text);
  std::string s = text.str();
  if (s.empty() || s.back() != '\n') s.push_back('\n');
  out() << s;
  out().flags(text.flags());
}

std::ostream& Command::out() { return tbl.Out(); }
ScriptState& Command::state() { return tbl.state(); }

loc_id_t Command::chipLoc(std::uint32_t chip) {
  loc_id_t loc = tbl.state().testloc;
  loc.setChip(chip & 0xF);
  return loc;
}

int Command::complete(std::uint8_t type, const std::function<void(MSG&)>& lines) {
  MSG* reply = nullptr;
  if (validate(reply, type) == -1) return -1;
  lines(*reply);
  delete reply;
  return 0;
}

bool Command::tooFew(const std::vector<int>& args, std::size_t need) {
  if (args.size() >= need) return false;
  out() << std::dec << tbl.cmd_op << ": the line needs " << need << " number" << (need == 1 ? "" : "s")
        << "; nothing sent\n";
  return true;
}

bool Command::exitArrived(std::chrono::microseconds wait) {
  MSGQ* queue = MSGtbl::queue(SYS_MSGQ);
  if (queue == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    timeval left = unscaledWait(deadline);
    MSG* m = nullptr;
    if (queue->GetMsg(m, &left) != 0 || m == nullptr) return false;
    if (m->hw.msgtype == QV_ORVEXIT) {
      out() << "SYS_TASK: Received an EXIT message, PKTTBL will exit.\n";
      pkt.ReQueueMsg(SYS_MSGQ, m);
      return true;
    }
    tbl.SetAside(m);
  }
}

int Command::post(int qid, std::unique_ptr<MSG> m) {
  MSGQ* queue = MSGtbl::queue(qid);
  const auto deadline = std::chrono::steady_clock::now() + tuvo::scaled(kReplyWait);
  for (;;) {
    // SYS_MSGQ's messages are set aside as they are met: they count too.
    const int held = queue == nullptr ? 0 : queue->Count() + (qid == SYS_MSGQ ? tbl.SetAsideCount() : 0);
    if (held <= kMostQueued) break;
    if (qid == SYS_MSGQ || std::chrono::steady_clock::now() >= deadline) {
      out() << std::dec << "SYS_TASK: queue " << qid << " holds " << held
            << " messages and does not drain; nothing posted, the script stops\n";
      return -1;
    }
    if (exitArrived(kDrainPause)) return -1;
  }
  pkt.ReQueueMsg(qid, std::move(m));
  return 0;
}

int Command::validate(MSG*& reply, std::uint8_t type) {
  reply = nullptr;
  const std::uint32_t mark = pkt.LastSeqNum();
  pkt.QueueRequests(0);
  MSGQ* queue = MSGtbl::queue(SYS_MSGQ);
  const auto deadline = std::chrono::steady_clock::now() + tuvo::scaled(kReplyWait);
  for (;;) {
    timeval wait = unscaledWait(deadline);
    MSG* m = nullptr;
    if (queue == nullptr || queue->GetMsg(m, &wait) != 0 || m == nullptr) {
      out() << "SYS_TASK: TIMEOUT! No reply message in 30 seconds. Exit the daemon\n";
      pkt.ORVExit();
      return -1;
    }
    if (m->hw.msgtype == QV_ORVEXIT) {
      out() << "SYS_TASK: Received an EXIT message, PKTTBL will exit.\n";
      pkt.ReQueueMsg(SYS_MSGQ, m);
      return -1;
    }
    // A request the builder refused comes straight back, unnumbered, as
    // its own reply.
    const bool refused = m->hw.seqnum == 0 && m->returncode != 0 && m->hw.msgtype == type &&
                         ORV_Glob::isMyIp(m->hw.ip);
    if (!refused && !fromOurRequest(*m, mark)) {
      tbl.SetAside(m);
      continue;
    }
    pkt.Accept(*m);
    if (m->hw.msgtype != type) {
      out() << "SYS_TASK: Received an unexpected reply.  Stop command processing.\n";
      writeDump(*m);
      delete m;
      return -1;
    }
    if (m->returncode != 0) out() << "SYS_TASK: Received an error returncode = " << std::dec << m->returncode << '\n';
    writeDump(*m);
    reply = m;
    return 0;
  }
}
