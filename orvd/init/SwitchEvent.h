// `SwitchEvent`: one piece of work on a switch board after its
// initialisation: a link come up (kind 1), send enables read back (2), link
// statuses and send enables read back with error reporting opened (3), a
// riser change (4, never listed), receiver states read (5), node-port error
// reporting switched on or off (6). It reads the registers its kind needs,
// writes the send and error enables that are missing, verifies neighbours
// against the device database and the expected wiring, records new,
// miswired and recabled links, and lists the adapters found behind node
// ports for the init task to bring in.
//
// Owner and thread: the init task keeps the objects by value in
// SwEventList, finds them by frame, cage and `EventCount` (the user2 of
// every request; user1 is 0x80) and deletes them once no reply is
// outstanding; init thread only, nothing locked. On a backup an event
// writes nothing (its master-only writes would only come back refused).
#pragma once

#include <cstdint>
#include <vector>

#include "LocId.h"
#include "Switch.h"
#include "SwitchUpdate.h"

class RiserStatChg_MSG;
class SwLinkStatChg_MSG;
class SwJtagWrite_MSG;
struct tqx_register_t;

class SwitchEvent : public Switch {
 public:
  std::vector<loc_id_t> CecNbrs;  // the CECs the event works for
  swUpdateList SwEnableUpdates;   // send-enable updates a link-up gathered
  std::uint32_t eventType = 0;
  std::uint8_t EventCount = 0;
  std::uint32_t sendEnableLinkType = 1;  // 2 once a switch-to-switch port came up
  bool sendEnablesDone = false;          // a 0x1f masked write was answered
  bool portIdsRcvd[8] = {};              // the chip's 0x9c read was answered

  // An event of kind `kind` numbered `number` (read, not changed).
  SwitchEvent(InitContext& context, loc_id_t loc, std::uint8_t& number, std::uint32_t kind);
  SwitchEvent(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage, std::uint8_t& number,
              std::uint32_t kind);
  SwitchEvent(const SwitchEvent&) = default;
  SwitchEvent& operator=(const SwitchEvent&) = default;
  ~SwitchEvent() override;

  std::uint32_t getEventType() const { return eventType; }
  std::uint8_t getEventCount() const { return EventCount; }
  std::uint32_t getSendEnableLinkType() const { return sendEnableLinkType; }
  void setSendEnableLinkType(std::uint32_t t) { sendEnableLinkType = t; }
  bool sendEnablesComplete() const { return sendEnablesDone; }

  // True while any expected-reply list is not empty.
  bool OutstandingAcks() const;
  // Index of the first CEC of the same frame and cage, or the count.
  unsigned locateCec(loc_id_t cec) const;
  void addCecNbr(loc_id_t cec);  // unless one of its frame and cage is there
  // Appends every location, in order, repeats included.
  void setCecNbrs(const std::vector<loc_id_t>& cecs);

  // AD_RISERUNPLUG (kind 4): plugged, unplugged and failed risers logged
  // and recorded; 0, or 3 when a database write failed (the scan stops).
  int RiserStatusChange(RiserStatChg_MSG* m);
  // AD_SWITCHLINKUP (kind 1): the newly timed ports become RCVR_GOOD, their
  // port ids and neighbour registers are read (JREAD), and the ports that
  // need their send enables go into SwEnableUpdates; 0, or 3 when a status
  // write failed.
  int SwitchLinkUp(SwLinkStatChg_MSG* m);
  // The reads of the event's kind for the chip of `locid` and the ports of
  // sendEnablePortmask, released at once.
  void readRcvrInit();      // kind 5: 0x0b and/or 0x0c
  void readLinkStatuses();  // kind 3: 0x9c, then receiver states and neighbours
  void readSendEnables();   // kinds 2 and 3: 0x1f

  // DCA_SWJTAGREAD: the result of the last register handled (0 when none),
  // 12 after an error reply; 3 when a database write failed.
  int SwJtagReadResp(SwJtagRead_MSG* m) override;
  // DCA_SWJTAGMASK: removes its JWRITEM entries; a 0x1f answer marks the
  // send enables done; 0, or 12 after an error reply.
  int SwJtagMaskResp(SwJtagMask_MSG* m) override;
  // DCA_SWJTAGWRITE marked for the event: JWRITE entries, reporting
  // registers kept in the database; 0, or 12 after an error reply.
  virtual int SwJtagWriteResp(SwJtagWrite_MSG* m);
  // Neighbour check after a link came up: error enables and QV_SWITCHLINKUP,
  // link-up entries, wrap plugs, the database and expected wiring, miswires
  // and recables (switch or adapter); 0, or 3 when a status write failed.
  int checkNbrRcvd(unsigned chip, unsigned port, std::uint32_t nbr) override;
  // Kind 3, ports 0-3: an initialised port whose database neighbour differs
  // from the hardware's becomes UNKNOWN_NEIGHBOR. 0.
  int verifyNbrRcvd(unsigned chip, unsigned port, std::uint32_t nbr);
  // 13 when all the event's ports of node chip `chip` have their send
  // enables, else writes the missing ones: 0.
  int checkSendEnables(unsigned chip, std::uint32_t value) override;
  // Masked write of the event's ports' send enables (JWRITEM 0x1f).
  void updateSendEnables(std::uint32_t value, unsigned chip) override;
  // Receiver states of the event's ports: a synchronised port whose
  // neighbour is receiving too makes both ends INITIALIZED and opens its
  // error reporting. Shifts the record's value while it works. 0.
  int checkRcvrStates(unsigned chip, tqx_register_t& reg);
  void printACKs() override;

  // Masked writes of one port's error-reporting registers: a node port's
  // 0x23, 0x24, 0x27 on or off; any port's 0x23-0x28 as initialised.
  void writeNodePortErrorEnables(unsigned chip, unsigned port, bool on);
  void writeErrorEnables(unsigned chip, unsigned port);

 private:
  // The adapter side of a node port the database does not record so.
  int nodePortLinkUp(unsigned chip, unsigned port, loc_id_t L, loc_id_t N, unsigned P, loc_id_t D, unsigned Q);
  // One masked write of the event, queued (not released); false on a backup.
  bool queueMask(unsigned chip, std::uint32_t addr, std::uint32_t mask, std::uint32_t value);
  // A write reply's bookkeeping (error: its entries go, 12), then `each`
  // (chip, register) per register answered.
  template <class Each>
  int writeReply(DCA_MSG* m, const std::vector<tqx_register_t> (&regvals)[8], S_ACK_type_t kind, const char* who,
                 Each each);
};
