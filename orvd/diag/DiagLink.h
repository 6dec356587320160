// The diagnostics' way to the hardware: each request a test step sends is
// built on the task's packet library (bound to DIAGS_MSGQ), tagged with a
// sequence number of its own in the header's user1 and user2, released,
// and its reply awaited on the same queue.
//
// A wait takes only the reply to the request its step sent: the request's
// type, this console's address and the step's tag. Whatever else arrives
// meanwhile is sorted: a diagnostic request (types 232-239) or the exit
// message is held and handed to the request loop after the current request,
// in arrival order; a copy of another console's reply, a reply of an
// earlier step or an attention is traced and deleted. Once the exit message
// is held no step waits any more: requests still go out (the cleanup
// writes), their replies are not awaited, and each wait reports "not
// answered" at once.
//
// On a backup console the JTAG requests and the adapter's verify-link
// request are neither built nor awaited (the callers' codes say so); the
// DCA riser requests go out on every console.
//
// One object per diagnostics thread: Diags_Task::svc builds it over the
// task's `pkt` and lends it to Diags and ORV_Diag. That thread alone uses
// it; the held messages are owned here until next() hands them on.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "DCA_MSG.h"
#include "LocId.h"

class MSG;
class PktLib;
class DiagTrace;

class DiagLink {
 public:
  DiagLink(PktLib& pkt, DiagTrace& tr);
  ~DiagLink();
  DiagLink(const DiagLink&) = delete;
  DiagLink& operator=(const DiagLink&) = delete;

  // The request loop's next message, owned by the caller: a held one first,
  // else the next off the queue (the first of all with GetAsync, every later
  // one with GetMsg; both wait without limit). Null when the queue failed.
  std::unique_ptr<MSG> next();

  // Outcome of a step.
  enum class Step {
    Reply,       // the step's own reply is in
    NotBuilt,    // the request was not built (backup console, refused by the builder)
    NotAnswered  // no reply awaited: the exit message is held
  };

  // One JTAG read of `addrs` on `chip` of the board of `loc`. With a reply,
  // `values` holds one value per address (in order) when the read worked: a
  // return code 0, a record for every address, none of them 0xDEADBEEF; a
  // failed read is reported through `ok` false.
  Step read(loc_id_t loc, unsigned chip, const std::vector<std::uint32_t>& addrs, std::vector<std::uint32_t>& values,
            bool& ok);
  // One JTAG write of `regs` on the chips of `chipmask`, in list order.
  // With a reply, `rc` is its return code: 0 when the write was done, else
  // the request failed (timed out after its re-sends, a DCA error, refused
  // on its way). `wait` false releases it without awaiting its reply (Reply
  // and `rc` 0 then mean "sent").
  Step write(loc_id_t loc, std::uint8_t chipmask, const std::vector<tqx_register_t>& regs, int& rc,
             bool wait = true);
  // The DCA status bytes of a failed reply, in the order they are traced.
  struct DcaStatus {
    std::uint8_t status0 = 0, status1 = 0, status2 = 0;
  };
  // The riser inventory of the board of `loc`: with a reply, its return
  // code, its status bytes and the 16 id bytes.
  Step riserInventory(loc_id_t loc, int& rc, DcaStatus& status, std::uint8_t (&ids)[16]);
  // The self-test of riser `ring`: with a reply, its return code, its status
  // bytes, the ring and the signature word.
  Step riserBist(loc_id_t loc, std::uint8_t ring, int& rc, DcaStatus& status, std::uint8_t& replyRing,
                 std::uint32_t& signature);
  // The cage LED through the frame's bulk power controller (master only);
  // with a reply, the reply's cage id.
  Step ledControl(loc_id_t loc, std::uint8_t state, std::uint8_t& cageid);

  // Any other request: `build(user1, user2)` builds it with those header
  // tags and returns the builder's result; its reply of `type` is awaited
  // and handed over in `reply`. `tagBoth` false: the builder can carry
  // user1 only (user2 comes back 0). `masterOnly`: nothing is built on a
  // backup console.
  template <class Build>
  Step exchange(std::uint8_t type, bool masterOnly, bool tagBoth, Build&& build, std::unique_ptr<MSG>& reply) {
    reply.reset();
    if (masterOnly && !isMaster()) return Step::NotBuilt;
    const std::uint16_t tag = tagBoth ? nextTag() : static_cast<std::uint16_t>(nextTag() & 0xff);
    if (build(static_cast<std::uint8_t>(tag >> 8 | (tagBoth ? 0 : tag)), static_cast<std::uint8_t>(tagBoth ? tag : 0)) != 0)
      return Step::NotBuilt;
    reply = await(type, tagBoth ? tag : static_cast<std::uint16_t>(tag << 8));
    return reply ? Step::Reply : Step::NotAnswered;
  }

  // The packet library the requests are built on (for exchange()).
  PktLib& packets() { return pkt; }

  // Whether the exit message has arrived.
  bool exiting() const { return exitHeld; }
  // Messages held for the loop.
  std::size_t held() const { return backlog.size(); }

 private:
  static bool isMaster();
  std::uint16_t nextTag();
  // Releases the pending request tagged `tag` of `type` and takes its reply.
  std::unique_ptr<MSG> await(std::uint8_t type, std::uint16_t tag);

  PktLib& pkt;
  DiagTrace& tr;
  std::deque<MSG*> backlog;  // owned
  bool firstTaken = false;
  bool exitHeld = false;
  std::uint16_t seq = 0;
};
