// A VPD collection job: the vital product data of one device (a frame's
// BPA, a switch cage, an adapter) to be read into the VPD database.
//
// The job decides which reads go to the hardware, counts the replies still
// outstanding and hands every reply image to the VPD record builder
// (buildVPD.h), which parses it, fills the record and stores it.
//
// Owner and thread: the init task keeps the jobs by value in VPDgetList for
// the daemon's life and calls them on the init thread only; no lock.
// Copyable. The packet library and the record builder are the init task's,
// passed to each call that needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "LocId.h"

class MSG;
class PktLib;
class DeviceDB;
class buildVPD;
class VpdJobs;

// The FRU kinds a VPD job reads.
struct VPDinit {
  static bool isBPCfru(std::uint8_t fru) { return fru == 0x80; }
  static bool isBPRfru(std::uint8_t fru) { return fru >= 0x88 && fru <= 0x8A; }
  static bool isBPDfru(std::uint8_t fru) { return fru >= 0x81 && fru <= 0x83; }
  static bool isDCAfru(std::uint8_t fru) { return fru == 0x90 || fru == 0x91; }
  static bool isCHASSISfru(std::uint8_t fru) { return fru == 0x01; }
  static bool isRiserfru(std::uint8_t fru) { return fru >= 0xA0 && fru <= 0xAF; }
  static bool isSwitchBoardfru(std::uint8_t fru) { return fru == 0xE8; }
};

struct VPDget : VPDinit {
  // True for the FRU ids whose VPD is collected: 0x80-0x83, 0x88-0x8A,
  // 0x90-0x91, 0xA0-0xAF and 0xE8.
  static bool weCare(std::uint8_t fru);

  // The job (of frame, cage, type and chip) that takes a BPA EEPROM,
  // adapter-VPD or CEC-MTMS reply: for a BPA, the job of the BPA port the
  // reply came through when there is one.
  static std::list<VPDget>::iterator jobFor(VpdJobs& jobs, const MSG* m, loc_id_t loc);

  // Queues the device's reads (BPA, chassis: the MTMS EEPROM, then each
  // FRU of FRUids; adapter: its VPD) and prepares its record. Always 0.
  int sendVPDreads(PktLib& pkt, buildVPD& vb);
  // Takes one reply of the job and hands its image to the builder: 0. A
  // listed job's caller then notes the reply (VpdJobs::noteReply), so that
  // the VPD walk looks at the job again.
  // A reply that failed gives a missing image; one whose target's port was
  // down (return code 4) also marks the location unreachable.
  int handleVPDresp(MSG* m, buildVPD& vb, DeviceDB& db);
  // A riser card of slot `riser` (0-15) plugged (1) or pulled (0): before
  // the reads start its FRU id joins or leaves FRUids; afterwards the new
  // card is read at once, or the pulled one's slot cleared. Always 0.
  int riserCardPlugged(int riser, int plugged, PktLib& pkt, buildVPD& vb);
  // Two trace lines: the device and its counts, then the FRU list.
  void printIt(const std::function<void(const std::string&)>& out) const;

  bool getReadsInitiated() const { return reads_initiated; }
  bool getWritesToVPD() const { return writesToVPD; }
  void setWritesToVPD(bool v) { writesToVPD = v; }
  int getBPAnum() const { return BPAnum; }
  void setBPAnum(int n) { BPAnum = n; }
  int getAckCount() const { return ack_count; }

  loc_id_t locid;
  std::vector<std::uint8_t> FRUids;
  // The CEC's MTMS block (adapters); byte 0 0xFF until the CEC answers.
  std::uint8_t cec_mtms[16] = {0xFF};
  int BPAnum = 1;
  int ack_count = 0;
  bool reads_initiated = false;
  bool writesToVPD = false;
  bool readCECmtms = false;
  // The BPA port the job's FRU list came through (0: the frame's first).
  std::uint32_t bpaPort = 0;
  // What the record builder's updateLocid of this job last saw: the device
  // database's wiring count and the builder's change count, so that it
  // runs again only when the wiring or the job's record changed since.
  struct LocidSeen {
    bool valid = false;
    std::uint64_t links = 0;
    std::uint64_t records = 0;
  } locidSeen;
  // Set by VpdJobs: the job's place in the list, and whether it is on the
  // list's walk set.
  std::uint64_t seq = 0;
  bool walkListed = false;
};

// The VPD jobs in the order they came, with an index by frame, cage,
// device type and chip, so that a reply finds its job without a walk.
// Jobs are only appended (or all cleared); a job's location never changes
// once it is listed. Owned by the init task, init thread only.
class VpdJobs : public std::list<VPDget> {
 public:
  using Jobs = std::list<VPDget>;
  VpdJobs() = default;
  VpdJobs(const VpdJobs&) = delete;
  VpdJobs& operator=(const VpdJobs&) = delete;
  void push_back(const VPDget& job);
  void clear();
  // The jobs of the location's frame, cage, type and chip, in list order.
  const std::vector<Jobs::iterator>* jobsOf(loc_id_t loc) const;
  // The first of them, or end().
  Jobs::iterator first(loc_id_t loc);

  // The walk set: the jobs the VPD walk must look at although neither the
  // wiring nor their record changed. A job joins when it is listed and
  // when a reply reached it (noteReply); the walk keeps the jobs that still
  // need it (walkKeep) and lets the others go. In list order.
  void noteReply(Jobs::iterator job);
  std::vector<Jobs::iterator> takeWalkSet();
  void walkKeep(Jobs::iterator job);
  // Every job to the walk set (after clear() or when a walk looks at all).
  void walkAll();

  // Only appending keeps the index whole.
  iterator erase(const_iterator) = delete;
  iterator erase(const_iterator, const_iterator) = delete;
  template <class... A> void emplace_back(A&&...) = delete;
  template <class... A> iterator insert(A&&...) = delete;
  template <class... A> void splice(A&&...) = delete;
  template <class... A> void remove_if(A&&...) = delete;
  void pop_back() = delete;
  void pop_front() = delete;
  void push_front(const VPDget&) = delete;
  template <class... A> void assign(A&&...) = delete;
  template <class... A> void resize(A&&...) = delete;
  template <class... A> void remove(A&&...) = delete;

 private:
  static std::uint32_t key(loc_id_t loc);
  std::unordered_map<std::uint32_t, std::vector<Jobs::iterator>> index_;
  std::vector<Jobs::iterator> walkSet_;
  std::uint64_t nextSeq_ = 0;
};
