// `SMAEvent`: the init task's object for work on one switch network adapter
// of a CEC after the CEC's own bring-up (a new or recabled adapter brought
// in, its error enables turned on), and the base of the per-CEC object
// `CSPInit`, which inherits its location, its expected replies, its update
// lists, its scratchpad entry and its handling of CSP error replies.
//
// Owner and thread: the init task keeps the objects by value in its lists
// (SMAEventList, CSPInitList), copies them into the lists and erases them
// there; each is made on the bring-up context (InitContext.h) and works
// through its handles; every member runs on the init thread and nothing is
// locked. The shared tables it calls (device database, endpoint map, CEC state table)
// carry their own locks.
//
// The adapter init table is shared by an object's copies (a shared owning
// pointer): the last copy erased, or deleteAdapInitTbl, lets it go once.
//
// Requests of an adapter object carry user1 0x80 (0x88 on the close of a
// table write) and user2 = its chip (`eventId`); the init task routes their
// replies back by frame, cage and user2.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "DevTypes.h"
#include "InitContext.h"
#include "LocId.h"
#include "SwitchUpdate.h"

class InitLogLines;
class MSG;
class MP_Regs;
class CloseTableEntries_MSG;
class CspBeginDownload_MSG;
class SCOMRegister_MSG;
struct MP_Regs_Cmd_t;

// One adapter's 8-byte scratchpad entry (CSP table 7), as the device
// database keeps it.
using SMAstate_t = devdb::SMAstate_t;

// A scratchpad entry as the CSP table holds it (8 bytes: scn, epid, each
// least significant byte first, network, valid, two unused bytes), and back.
void encodeScratch(const SMAstate_t& s, std::uint8_t* out);
SMAstate_t decodeScratch(const std::uint8_t* in);

// One SCOM command for adapter `chip` (its device number): command 0 read,
// 1 write, 2 write under `mask`.
MP_Regs_Cmd_t scomCommand(loc_id_t chip, std::uint8_t cmd, std::uint32_t addr, std::uint64_t value,
                          std::uint64_t mask);

// An empty location word: 0, or the type SMA with every other field 0.
inline bool isEmptyLoc(loc_id_t l) {
  return l.word == 0 || l.word == (std::uint32_t{SMA} << loc_id_t::kTypeShift);
}

class SMAEvent : public InitHandles {
 public:
  // Kinds of expected reply (index of ack_list).
  enum ACK_type_t : std::uint32_t {
    TBL_OPEN = 0,
    TBL_READ = 1,
    TBL_WRITE = 2,
    TBL_CLOSE = 3,
    SCOM_READ = 4,
    SCOM_WRITE = 5,
    GET_LINK = 6,
    GET_SYS = 7,
    BEGIN_DLOAD = 8,
    END_DLOAD = 9,
    MAX_SMA_ACK = 10,
  };
  // Why the object exists: 1 an adapter waiting for its bring-in, 2 an
  // adapter whose scratchpad entry only is written, 0 anything else.
  enum lnkup_type_t : std::uint32_t { SMA_UNKNOWN = 0, SMA_RECABLE = 1, SMA_NEW = 2 };

  static const char* AckName(ACK_type_t kind);  // "TBL_OPEN" ... "END_DLOAD"

  // The adapter of `loc`; eventId = its chip.
  SMAEvent(InitContext& context, loc_id_t loc);
  // The CEC of (network, plane, type, frame, cage), chip 0; eventId 0.
  SMAEvent(InitContext& context, unsigned network, unsigned plane, unsigned type, unsigned frame, unsigned cage);
  SMAEvent(const SMAEvent&) = default;
  SMAEvent& operator=(const SMAEvent&) = default;

  // Virtual operations, in slot order: destructor, printACKs, TableCloseResp,
  // CspBeginDownloadResp, SCOMregResp.
  virtual ~SMAEvent();
  // The outstanding replies to the init log.
  virtual void printACKs();
  // CSP_CLOSETBL reply (CEC objects only: the init task settles an adapter
  // object's close itself); stores the scratchpad entry on a scratchpad
  // write's close (user1 0x08). 0.
  virtual int TableCloseResp(CloseTableEntries_MSG* m);
  // CSP_BEGINDOWNLOAD reply of the bring-in's window: rewrites the adapter's
  // init table entries and scratchpad entry, prepares its switch update and
  // posts QV_SMALINKUP to routing (master; the window is kept for routing).
  virtual void CspBeginDownloadResp(CspBeginDownload_MSG* m);
  // CSP_ACCESSSCOMREG reply: removes the expected reply of every record and
  // reports an error reply.
  virtual void SCOMregResp(SCOMRegister_MSG* m);

  // Expected replies (linear in one short list).
  void addACK(ACK_type_t kind, std::uint32_t value);
  void removeACK(ACK_type_t kind, std::uint32_t value);  // the first equal entry, if any
  bool findACK(ACK_type_t kind, std::uint32_t value) const;
  bool OutstandingAcks() const;
  bool LinkInfoPending() const { return !ack_list[GET_LINK].empty(); }
  // An adapter waiting for its bring-in stays until the bring-in started.
  bool canDelete() const { return eventType != SMA_RECABLE || eventInProgress; }

  // Reaction to an error reply of a request of this object (any CSP reply).
  void CSPpktError(MSG* m);
  // The CSP status byte of a CSP reply (0 for any other message).
  static std::uint8_t cspStatus(const MSG* m);

  // Adapter bring-in (master): the configuration registers, event 4040 and
  // a download window; once per object.
  void bringInNewSMA();
  // Endpoint id, location and partner ids written to the adapter and its
  // partner: 0 queued; 1 network or scn unknown; 10 no endpoint id; else
  // the endpoint map's refusal.
  int writeConfigRegs();
  // The adapter's four error-enable registers; the object stays until the
  // reply.
  void enableSmaErrors();
  // The adapter's seven init table entries rewritten: 0 queued, 18 no storage.
  int updateRegsLID();
  // The adapter's scratchpad entry from the endpoint map, written to table 7.
  void updateScratchpad();
  // The switch port facing adapter `chip` of this CEC into switchUpdates.
  void setupSendEnableUpdate(std::uint32_t chip);

  std::uint32_t getEventType() const { return eventType; }
  void setEventType(std::uint32_t t) { eventType = t; }
  bool AdapInitTblExists() const { return AdapInitTbl != nullptr; }
  void deleteAdapInitTbl() { AdapInitTbl.reset(); }
  void setSwNbrLoc(loc_id_t l) { switch_nbr_loc = l; }
  loc_id_t getSwNbrLoc() const { return switch_nbr_loc; }
  void setSwNbrPort(std::uint32_t p) { switch_nbr_port = p; }
  std::uint32_t getSwNbrPort() const { return switch_nbr_port; }
  void setDownloadWindowOpened(bool b) { downloadWindowOpened = b; }
  bool isDownloadWindowOpened() const { return downloadWindowOpened; }

  loc_id_t locid;
  std::shared_ptr<MP_Regs> AdapInitTbl;
  swUpdateList NodePortUpdates;
  swUpdateList switchUpdates;
  // The expected replies by kind, with a count that moves with every
  // access that may change them (any non-const one, a copy assigned over
  // them included), so that a reader can tell cheaply that they cannot
  // have changed since it last looked.
  class AckLists {
   public:
    using List = std::vector<std::uint32_t>;
    AckLists() = default;
    AckLists(const AckLists&) = default;
    AckLists& operator=(const AckLists& other) {
      const std::uint64_t v = std::max(version_, other.version_) + 1;
      lists_ = other.lists_;
      version_ = v;
      return *this;
    }
    List& operator[](std::size_t kind) { return ++version_, lists_[kind]; }
    const List& operator[](std::size_t kind) const { return lists_[kind]; }
    List& at(std::size_t kind) { return ++version_, lists_.at(kind); }
    const List& at(std::size_t kind) const { return lists_.at(kind); }
    List* begin() { return ++version_, lists_.data(); }
    List* end() { return lists_.data() + lists_.size(); }
    const List* begin() const { return lists_.data(); }
    const List* end() const { return lists_.data() + lists_.size(); }
    static constexpr std::size_t size() { return MAX_SMA_ACK; }
    std::uint64_t version() const { return version_; }
    bool operator==(const AckLists& other) const { return lists_ == other.lists_; }

   private:
    std::array<List, MAX_SMA_ACK> lists_;
    std::uint64_t version_ = 0;
  };
  AckLists ack_list;
  SMAstate_t SMAstate;
  loc_id_t switch_nbr_loc;
  std::uint32_t switch_nbr_port = 0;
  std::uint32_t eventType = SMA_UNKNOWN;
  bool eventInProgress = false;
  std::uint8_t eventId = 0;
  bool downloadWindowOpened = false;

 protected:
  // " KIND: vv vv" per non-empty list, after the caller's heading: written,
  // or added to `out`.
  void printAckLists() const;
  void printAckLists(InitLogLines& out) const;
  // Gives back this object's use of the CEC's download window and, when no
  // user is left, tells the CSP the window ends.
  void giveBackWindow(const char* who);
};
