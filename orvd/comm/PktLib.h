// Every task's front end to the hardware: builds request messages, releases
// them onto the output queue as plain requests or as one transaction, and
// takes the answers off the owner's own queue (decoded and logged).
//
// A task owns one PktLib bound to its queue id and to the transport it was
// handed (a task's: the daemon's, built in main); builders append to the
// pending list `mlist` or, when the request cannot go (no virtual port, bad
// arguments, a master-only request on a backup), hand it at once to the
// owner's queue with its return code. Queued requests leave their key in the
// request list `reqlist` until their answer is taken (one whose virtual
// port the transport fills in is known there without its port, since its
// answer carries the port the transport chose). No request ever waits for
// its own reply in here. How queued requests reach the output loop is the
// link's send policy (SendPolicy.h), which the library asks at each
// release: sent on the calling thread while the output loop waits with
// nothing to send (the call then takes the transfer lock and writes to the
// socket, so it is not made under a lock that the transport's threads
// take), held for the ones it queues next while the owner's queue holds
// more and it works through it quickly, or put for the output loop. Held
// requests go out once the owner's queue is empty, or at the latest when
// it next waits for a message, takes one it took itself (Accept), or drops
// the library.
//
// A take that would wait while the owner's requests are in flight reads
// the hardware-server socket itself when no other thread is reading it
// (Transport::TakeReading), dispatching every frame as the input thread
// would, until its own message is queued; so the answer needs no other
// thread to wake it.
//
// Threads: a PktLib and its two lists belong to the one thread that owns
// them (short-lived ones are built on the stack). ORVExit may run on any
// thread and acts once. The transport's `translock` guards its transaction
// ids and the whole queueing of a transaction; lock order: `translock`,
// then a queue lock, then the daemon log lock (every daemon lock in its order: README "Locks").
//
// Ownership: the pending list owns built requests; queueing passes them to
// the queues; whoever takes a message off a queue owns it.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "LocId.h"
#include "MP_Regs_Cmd_t.h"
#include "Mutex.h"
#include "RequestList.h"
#include "SendPolicy.h"
#include "TimeVal.h"

class MSG;
class MSGQ;
class Transport;
class XferLib;
struct tqx_register_t;
struct DCAscratch;
class BPA_MSG;
class DCA_MSG;


// Queue name for log lines: " OUTPUT_MSGQ " ... " COMM_MSGQ ", else
// " ILLEGAL MSGQ ".
const char* Qstr(int qid);

class PktLib {
 public:
  // Ids run 1 .. kTransIdWrap-1, then 0, 1, ...
  static constexpr int kTransIdWrap = 0x3fffffff;
  // Class mask sent with the registration.
  static constexpr std::uint32_t kRegistrationMask = 0x77;

  // Bound to `qid` and to `transport`.
  PktLib(int qid, Transport& transport);
  ~PktLib();
  PktLib(const PktLib&) = delete;
  PktLib& operator=(const PktLib&) = delete;

  // The hardware server's management requests (start-up).
  int Registration(timeval start);
  int EnumBpa();
  int EnumCsp();

  // CSP: sets the events this console receives from the service processor
  // of `loc` (words a and b, big-endian); master only.
  int OrvSetEvent(loc_id_t loc, std::uint32_t a, std::uint32_t b);

  // --- Service-processor (CSP) requests (PktLibCsp.cpp) ---
  // `loc` names the CEC by frame and cage and, for the requests addressed
  // to one adapter, the adapter by its chip field. Multi-byte data goes out
  // big-endian. `user1`/`user2` tag the header; the reply carries them back.
  // Master-only requests (marked M) come back at once with code 3 on a
  // backup; invalid arguments with code 10.
  int CspRaw(loc_id_t loc, const std::vector<std::uint8_t>& v);  // command, resource, opcode, data
  int CspGet(loc_id_t loc, std::uint8_t type, std::uint8_t resource, std::uint8_t opcode);
  int ReadEventNote(loc_id_t loc);
  int GetOrvInfo(loc_id_t loc);
  // vport 0: the port table's port of the CEC (code 4 when it has none).
  int GetCECMTMS(loc_id_t loc, std::uint32_t vport);
  int GetCECLocationCode(loc_id_t loc, std::uint32_t vport);
  int GetEventNote(loc_id_t loc);
  int OrvGetEvent(loc_id_t loc);
  int EventNoteSettings(loc_id_t loc, std::uint32_t a, std::uint32_t b);          // M
  int ClearNoteEvent(loc_id_t loc, std::uint16_t seqnum, std::uint8_t event);     // M
  int GetCspSysInfo(loc_id_t loc, std::uint32_t mask);
  int GetCECTOD(loc_id_t loc);
  int GetPollFreq(loc_id_t loc);
  int GetTraceLog(loc_id_t loc, std::uint8_t user1);
  int SetIplDelay(loc_id_t loc, std::uint8_t delay);                              // M
  int GetFrameNumber(loc_id_t loc, std::uint32_t vport);
  int SetFrameNumber(loc_id_t loc, std::uint32_t vport, std::uint16_t frame);     // M
  int GetSmaLinkInfo(loc_id_t loc);
  int GetSmaVpd(loc_id_t loc);
  int CspBeginDownload(loc_id_t loc, std::uint16_t window, std::uint8_t user1, std::uint8_t user2);
  int CspEndDownload(loc_id_t loc);
  int ResetSma(loc_id_t loc, std::uint8_t x);                                     // M
  int ReceiveServicePacket(loc_id_t loc);
  int SendServicePacket(loc_id_t loc, std::uint8_t a, std::uint16_t v, const std::uint8_t (&blk8)[8],
                        const std::uint8_t (&blk24)[24]);
  int VerifyLink(loc_id_t loc, std::uint8_t a, std::uint16_t v, std::uint8_t flags, std::uint8_t c,
                 const std::uint8_t (&blk8)[8], const std::uint8_t (&blk24)[24]);
  int VerifyLinkData(loc_id_t loc, std::uint8_t a, std::uint16_t v, std::uint8_t flags,
                     std::uint8_t c, const std::uint8_t (&blk8)[8],
                     const std::uint8_t (&blk24)[24], std::uint8_t user1 = 0, std::uint8_t user2 = 0);
  // SCOM access to the adapter of `loc`: access 0 read, 1 write (M), 2 write
  // under mask (M). The byte form sends data and mask in the order given.
  int AccessSCOMRegister(loc_id_t loc, std::uint8_t access, std::uint32_t addr, std::uint64_t data,
                         std::uint64_t mask, std::uint8_t user1, std::uint8_t user2);
  int AccessSCOMRegister(loc_id_t loc, std::uint8_t access, std::uint32_t addr,
                         const std::uint8_t (&data)[8], const std::uint8_t (&mask)[8],
                         std::uint8_t user1, std::uint8_t user2);
  // At most SCOMRegister_MSG::kMaxRecords records (more: code 10); M.
  int AccessSCOMRegister(loc_id_t loc, const std::vector<MP_Regs_Cmd_t>& list, std::uint8_t user1,
                         std::uint8_t user2);
  // Table access. Offsets into the route and path tables (5, 6 and their
  // deltas 0x8005, 0x8006) are relative to the adapter's slice; the open
  // for writing and the read send the absolute offset (realoffset).
  int OpenReadTable(loc_id_t loc, std::uint32_t table, std::uint8_t user1);
  int OpenWriteTable(loc_id_t loc, std::uint32_t table, std::uint32_t offset, std::uint32_t size,
                     std::uint8_t flags, std::uint8_t user1, std::uint8_t user2);          // M
  int ReadTableEntries(loc_id_t loc, std::uint32_t table, std::uint32_t offset,
                       std::uint32_t count, std::uint8_t user1);
  // Copies `count` bytes (at most kCspTableWriteMax, else code 10); M.
  int WriteTableEntries(loc_id_t loc, std::uint32_t table, std::uint32_t offset,
                        std::uint32_t count, const std::uint8_t* data, std::uint8_t user1,
                        std::uint8_t user2);
  int CloseTableEntries(loc_id_t loc, std::uint32_t table, std::uint8_t mode, std::uint8_t user1,
                        std::uint8_t user2);                                             // M
  int GetFilesize(loc_id_t loc, std::uint32_t table);
  int GetSmaErrors(loc_id_t loc, std::uint8_t selector);

  // The table's slice offset of the adapter `chip` (0 for unsliced tables).
  static std::uint32_t CspSliceOffset(std::uint32_t table, unsigned int chip);
  // Most data bytes of a raw request and of one table write.
  static constexpr std::size_t kCspRawMax = 3 + 1400;
  static constexpr std::size_t kCspTableWriteMax = 1400 - 12;

  // BPA (bulk power controller) requests, to the BPA of the frame of `loc`
  // (cage: bits 4-11). The port-taking ones address a port before its frame
  // is known; GetAvailableFRUs and GetFRUInfo map port 0 from the frame.
  // BpaRaw: the first byte is the command, the rest its arguments; -1 for no
  // bytes; more than 256 arguments come back with code 10.
  int BPAGetFrame(loc_id_t loc, std::uint32_t port);
  int BPASetFrame(loc_id_t loc, std::uint32_t port, std::uint16_t frame);
  int GetAvailableFRUs(loc_id_t loc, std::uint32_t port);
  int GetFRUInfo(loc_id_t loc, std::uint8_t fruid, std::uint32_t port);
  int GetDownloadabFRUs(loc_id_t loc);
  int PowerOffBoundry(loc_id_t loc);
  int PowerOnBoundry(loc_id_t loc);
  // A state above 4 is sent as 4; the tags go into the header's user1 and
  // user2 and come back with the reply.
  int LEDControl(loc_id_t loc, std::uint8_t state, std::uint8_t tag1 = 0, std::uint8_t tag2 = 0);
  // `port` 0: through the frame's BPA; else through that BPA port.
  int ReadEEPROM(loc_id_t loc, std::uint8_t fruid, std::uint8_t offset, std::uint16_t count,
                 std::uint8_t tag, std::uint32_t port = 0);
  int ReadVoltageCurrent(loc_id_t loc, std::uint8_t sel1, std::uint8_t sel2, std::uint8_t tag);
  int ReadVoltageVolts(loc_id_t loc, std::uint8_t sel1, std::uint8_t sel2, std::uint8_t tag);
  int GetEnvironmental(loc_id_t loc, std::uint8_t selector);
  int BpaRaw(loc_id_t loc, const std::vector<std::uint8_t>& bytes);

  // DCA (switch-board controller) requests, passed through the BPA of the
  // frame of `loc` (a switch board: frame and cage). JTAG lists that do not
  // fit the 58 data words (request or reply), value lists that do not match
  // the chips of the mask, empty lists or masks, and LED location texts
  // longer than the data area come back with code 10; the master-only ones
  // (JTAG writes, DcaReset, WriteFsm) with code 3 on a backup. The tags go
  // into the header's user1 and user2 and come back with the reply.
  int SwJtagRead(loc_id_t loc, std::uint8_t chipmask, const std::vector<std::uint32_t>& addrs,
                 std::uint8_t tag1 = 0, std::uint8_t tag2 = 0);
  int SwJtagWrite(loc_id_t loc, std::uint8_t chipmask, const std::vector<tqx_register_t>& regs,
                  std::uint8_t tag1 = 0, std::uint8_t tag2 = 0);
  // One value per chip of the mask, in ascending chip order.
  int SwJtagMulti(loc_id_t loc, std::uint8_t chipmask, std::uint32_t addr,
                  const std::vector<std::uint32_t>& values, std::uint8_t tag1 = 0,
                  std::uint8_t tag2 = 0);
  // One (mask, value) pair per chip of the mask (the mask in the record's
  // first word), in ascending chip order.
  int SwJtagMask(loc_id_t loc, std::uint8_t chipmask, std::uint32_t addr,
                 const std::vector<tqx_register_t>& maskvals, std::uint8_t tag1 = 0,
                 std::uint8_t tag2 = 0);
  int DcaReset(loc_id_t loc);
  int GetSwitchPowerStatus(loc_id_t loc, std::uint8_t tag = 0);
  int RiserInventory(loc_id_t loc, std::uint8_t tag1 = 0, std::uint8_t tag2 = 0);
  int ReadRiserBist(loc_id_t loc, std::uint8_t ring, std::uint8_t tag1 = 0, std::uint8_t tag2 = 0);
  int ReadRiserI2CRegs(loc_id_t loc);
  int ReadFsm(loc_id_t loc);
  int WriteFsm(loc_id_t loc, const DCAscratch& data);
  int DcaAsyncAck(loc_id_t loc, std::uint16_t seqno);
  int AttnSupport(loc_id_t loc);
  int AttnList(loc_id_t loc);
  int AttnSetState(loc_id_t loc, std::uint8_t state);
  int AttnGetState(loc_id_t loc);
  int LedSupport(loc_id_t loc);
  int LedList(loc_id_t loc, std::uint8_t selector);
  int LedSetState(loc_id_t loc, const std::string& location, std::uint8_t state);
  int LedGetState(loc_id_t loc, const std::string& location);

  // Releases the pending list as plain requests; a non-zero retry count
  // replaces each request's own.
  void QueueRequests(int retry);
  // Releases the pending list as one transaction; returns its id.
  int QueueTransaction(int retry);
  // Returns every waiting or in-flight member of the transaction to its
  // task with code 11. Needs no library of its own (it works on the
  // queues: it asks the transport, Transport::AbortTransaction). The
  // caller holds the transport's transfer lock.
  int AbortTransaction(int tid);
  Transport& transport() const { return t_; }
  // The transport's last sequence number given out: every request sent
  // later carries a higher one.
  std::uint32_t LastSeqNum() const;

  // Next message / reply / async of the owner's queue, decoded and logged;
  // 0 with the message, -1 when the relative time-out passed (null: wait).
  int GetMsg(MSG*& m, timeval* timeout = nullptr);
  int GetReply(MSG*& m, timeval* timeout = nullptr);
  int GetAsync(MSG*& m, timeval* timeout = nullptr);
  bool AsyncReady();
  // The rest of GetMsg for a message its caller took off the queue itself:
  // decodes it (keeping a return code already given), logs it and drops
  // its outstanding-request record.
  void Accept(MSG& m);

  // Logs the message and appends it to queue `qid`; a queue id outside 0-8
  // (an outside library calls this by name) is refused: logged, the message
  // deleted, -1 (the hand-over rule of MSGQ.h).
  int ReQueueMsg(int qid, MSG* m);
  int ReQueueMsg(int qid, std::unique_ptr<MSG> m) { return ReQueueMsg(qid, m.release()); }
  // Starts the daemon's shutdown; only the first call of the process acts.
  int ORVExit();

  void SetExtInfo(int clientfd, int userword) {
    client = clientfd;
    user = userword;
  }

  // Reverses fields in place: 'b' skips a byte, 's' swaps 16 bits, 'i'
  // reverses 32, 'h' 64; any other character ends the walk.
  static void EndianConvert(void* buf, char* format);
  static void EndianConvert(void* buf, const char* format) {
    EndianConvert(buf, const_cast<char*>(format));
  }

  // With this on, QueueRequests drops a request identical (type, queue,
  // location, port and payload bytes) to one this library has queued and
  // not yet had answered: a burst of one event then costs one exploration,
  // not one per copy. Off by default: a task that counts its answers may
  // send the same request twice on purpose.
  void DropDuplicates(bool on) { dropDuplicates_ = on; }
  bool ReqListEmpty() const { return reqlist.empty(); }
  void DumpReqList(std::ostream& out) const;

  int qid() const { return qid_; }
  std::size_t Pending() const { return mlist.size(); }
  // The request the last builder appended, as an identity only (its reply
  // comes back as this very message); nullptr when nothing is pending.
  const MSG* LastPending() const { return mlist.empty() ? nullptr : mlist.back().get(); }
  int Client() const { return client; }
  int User() const { return user; }

  // The builder convention's last steps for a filled request: return code
  // `rc` (4 no virtual port, 10 bad arguments) hands it to the owner's
  // queue at once; so does a master-only request on a backup (code 3);
  // otherwise it is appended to the pending list. Always 0.
  int AddRequest(MSG* m, bool masterOnly, int rc = 0);
  // Fills the header fields every builder sets.
  void FillHeader(MSG& m, std::uint8_t type, std::uint8_t major, std::uint8_t minor,
                  loc_id_t loc, std::uint32_t vport, std::uint8_t cageid, std::uint16_t length);

  // Test hooks: the last transaction id handed out, and setting it.
  int LastTransId() const;
  void SetTransId(int id);

 private:
  // The header, bookkeeping and payload head of a BPA or DCA request.
  void fillBpa(BPA_MSG& m, std::uint8_t type, loc_id_t loc, std::uint32_t vport,
               std::uint8_t cmd, std::uint16_t argBytes);
  void fillDca(DCA_MSG& m, std::uint8_t type, loc_id_t loc, std::uint8_t major,
               std::uint8_t minor, std::uint8_t ring, std::uint8_t chipmask,
               std::uint8_t wordcnt, std::uint8_t regcnt);
  int take(MSG*& m, timeval* timeout, int kind, const char* signature);
  // Before a take waits with requests in flight: reads the socket itself
  // (Transport::TakeReading) until its message is on its queue, its time-out
  // passes, or a short bound; true with what is left of a bounded time-out
  // in `left`.
  bool readWhileWaiting(MSGQ& q, int kind, const timeval* timeout, timeval& left);
  // How queued requests reach the output loop: the link's policy decides
  // (SendPolicy.h); sendClaimed sends them on this thread once it lent
  // this thread the sending.
  using Route = SendPolicy::Route;
  bool ownReady() const;
  void sendClaimed();
  // Sends the held requests, when the hold still stands.
  void endHold();
  // QueueTransaction under `lock`.
  int queueTransaction(int retry, Route how);
  void decodeAndLog(MSG& m);
  void forget(const MSG& m);
  // The request's identity for DropDuplicates: its key and payload bytes.
  // Both without the virtual port when the transport chooses it.
  static std::string identity(const MSG& m);
  static MSGCMD matchKey(const MSG& m);
  static std::string keyText(const MSGCMD& k);

  int qid_;
  int client = -1;
  int user = 0;
  std::list<std::unique_ptr<MSG>> mlist;  // built, not yet queued
  RequestList reqlist;                    // queued, not yet answered
  bool dropDuplicates_ = false;
  // This thread's transport object for sendClaimed, made at its first use.
  Transport& t_;
  std::unique_ptr<XferLib> sender_;
  // Send, hold or plain put for each release of this library's requests.
  SendPolicy policy_;
  // With DropDuplicates: the identities of the queued, unanswered requests,
  // per key in queueing order (an answer takes the earliest of its key, as
  // reqlist does), and how many of each identity are open.
  std::unordered_map<std::string, std::deque<std::string>> openByKey_;
  std::unordered_map<std::string, int> openCount_;
};
