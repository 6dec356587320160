#include "Transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "HexText.h"
#include "INET_Addr.h"
#include "LinkLog.h"
#include "MSG.h"
#include "MSGQ.h"
#include "QelEnv.h"
#include "SOCK_Connect.h"
#include "XferLib.h"

Transport::Transport(std::uint32_t address, const LinkSettings& s, MSGQ& wait, MSGQ& active)
    : Transport(address, s, &wait, &active) {}

Transport::Transport(std::uint32_t address, const LinkSettings& s) : Transport(address, s, nullptr, nullptr) {}

Transport::Transport(std::uint32_t address, const LinkSettings& s, MSGQ* wait, MSGQ* active)
    : ownWait_(wait != nullptr ? nullptr : std::make_unique<MSGQ>()),
      ownActive_(active != nullptr ? nullptr : std::make_unique<MSGQ>()),
      wait_(wait != nullptr ? *wait : *ownWait_),
      active_(active != nullptr ? *active : *ownActive_),
      settings(s),
      reader(settings),
      schedule(wait_, active_, settings),
      address_(address) {}

int Transport::Init(const std::string& host) {
  const std::string server = qel::hwServerHost(host.c_str());
  INET_Addr addr(static_cast<unsigned short>(qel::hwServerPort()), server.c_str());
  SOCK_Connect connector;
  // A failed attempt leaves no socket behind: the caller tries again.
  if (connector.connect(client, addr, nullptr) != 0) return -1;
  // Each write is a whole batch of frames: nothing is gained by holding a
  // small one back until the previous one is acknowledged.
  int one = 1;
  ::setsockopt(client.get_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Guard g(rxlock);
  rx.reset();
  reader.newLink();
  return 0;
}

std::uint32_t Transport::getipaddr() {
  const std::uint32_t known = address_.load(std::memory_order_relaxed);
  if (known != 0) return known;
  INET_Addr peer;
  if (client.get_remote_addr(peer) != 0) return 0;  // no address known yet
  const std::uint32_t ip = peer.get_ip_address();
  address_.store(ip, std::memory_order_relaxed);
  return ip;
}

std::uint32_t Transport::LastSeqNum() {
  Guard g(xferlock);
  return static_cast<std::uint32_t>(seqnum);
}

bool Transport::Buffered() {
  Guard g(rxlock);
  return rx.buffered();
}

void Transport::AbortTransaction(int tid) {
  linklog::Trace("int PktLib::AbortTransaction (int) TID " + HexString(tid));
  MSG* m = nullptr;
  while (active_.GetTid(m, tid) == 0 && m != nullptr) {
    linklog::Err("PktLib:AbortTransaction INPUT TID" + HexString(tid) + " Tseq " + HexString(m->tseq));
    m->returncode = MSG_ABORTED;
    tmap.DecQ(m);
    // Only a request waiting for the freed target needs the sender: a
    // wake for nothing would end a task's hold on the sending.
    const loc_id_t loc = m->hw.loc;
    XferLib::EnQueueMsg(m);
    schedule.MoreSerial(loc);
  }
  while (wait_.GetTid(m, tid) == 0 && m != nullptr) {
    linklog::Err("PktLib:AbortTransaction OUTPUT TID" + HexString(tid) + " Tseq " + HexString(m->tseq));
    m->returncode = MSG_ABORTED;
    XferLib::EnQueueMsg(m);
  }
}

void Transport::FailTransaction(int tid) {
  AbortTransaction(tid);
  aborted_.push_back(tid);
  // Ids wrap only after 0x3fffffff transactions; a short memory is enough.
  if (aborted_.size() > 64) aborted_.pop_front();
}

bool Transport::WasAborted(const MSG* m) const {
  if (m->msgstate != MSG_TRAN || m->tid == 0) return false;
  for (int tid : aborted_)
    if (tid == m->tid) return true;
  return false;
}

bool Transport::TakeReading() {
  // The start-up loop reads its own answer itself; and the read takes the
  // read and transfer locks, outermost first.
  if (syncLoop.load() || xferlock.acquired() || rxlock.acquired()) return false;
  return reader.take();
}

int Transport::NextTransId(int wrap) {
  if (++transId == wrap) transId = 0;
  return transId;
}

int Transport::LastTransId() {
  Guard g(translock);
  return transId;
}

void Transport::SetTransId(int id) {
  Guard g(translock);
  transId = id;
}

std::uint32_t Transport::TakeSeqNum() {
  Guard g(xferlock);
  return static_cast<std::uint32_t>(++seqnum);
}

void Transport::FreshCounters() {
  Guard g(xferlock);
  measure = MSGTIMETBL();
  seqnum = 0;
  dumpAt = 256;
}

void Transport::DumpStats() {
  std::unique_ptr<MSGTIMETBL> copy = stats.spare();
  {
    Guard g(xferlock);
    measure.CopyRecordsTo(*copy);
  }
  stats.waitWritten(stats.post(std::move(copy)));
}
