// VPD collection jobs: their reads, their replies and riser changes.
#include "VPDget.h"

#include <algorithm>
#include <cstring>

#include "BPA_MSG.h"
#include "CSP_MSG.h"
#include "DeviceDB.h"
#include "MSG.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "buildVPD.h"

namespace {
constexpr std::uint8_t kMtmsFru = 0x01;
constexpr int kVportDown = 4;
}  // namespace

// Id 0x01 is not accepted although VPDinit knows it: sendVPDreads requests the MTMS EEPROM on its
// own and counts it on top of FRUids.
bool VPDget::weCare(std::uint8_t fru) {
  return isBPCfru(fru) || isBPDfru(fru) || isBPRfru(fru) || isDCAfru(fru) || isRiserfru(fru) ||
         isSwitchBoardfru(fru);
}

// Network and plane are left out, so a reply finds its job whether or not its location carries
// them.
std::uint32_t VpdJobs::key(loc_id_t loc) { return loc_id_t::make(loc.frame(), loc.uid(), loc.chip(), loc.type()).word; }

void VpdJobs::push_back(const VPDget& job) {
  Jobs::push_back(job);
  // List iterators stay valid while jobs are appended, which is what lets index_ and walkSet_ hold
  // them.
  const auto at = std::prev(Jobs::end());
  at->seq = ++nextSeq_;
  // The copied job may bring a set flag along; noteReply would then skip it and the new job would
  // miss the walk set.
  at->walkListed = false;
  index_[key(job.locid)].push_back(at);
  noteReply(at);
}

// Index and walk set hold iterators into the list, so they are emptied before its nodes go.
// nextSeq_ runs on.
void VpdJobs::clear() {
  index_.clear();
  walkSet_.clear();
  Jobs::clear();
}

void VpdJobs::noteReply(Jobs::iterator job) {
  if (job->walkListed) return;
  job->walkListed = true;
  walkSet_.push_back(job);
}

// The swap empties the set and the flags are cleared before the walk starts, so a job kept or
// answered during the walk joins the next set. Replies come in any order; jobs noted as 3, 1 come
// out as 1, 3.
std::vector<VpdJobs::Jobs::iterator> VpdJobs::takeWalkSet() {
  std::vector<Jobs::iterator> out;
  out.swap(walkSet_);
  for (auto job : out) job->walkListed = false;
  std::sort(out.begin(), out.end(), [](Jobs::iterator a, Jobs::iterator b) { return a->seq < b->seq; });
  return out;
}

void VpdJobs::walkKeep(Jobs::iterator job) { noteReply(job); }

void VpdJobs::walkAll() {
  for (auto job = Jobs::begin(); job != Jobs::end(); ++job) noteReply(job);
}

// Null when no job has this key. A vector found here has at least one entry, because push_back
// creates and fills it in one step; first() and jobFor rely on that for front().
const std::vector<VpdJobs::Jobs::iterator>* VpdJobs::jobsOf(loc_id_t loc) const {
  auto it = index_.find(key(loc));
  return it == index_.end() ? nullptr : &it->second;
}

VpdJobs::Jobs::iterator VpdJobs::first(loc_id_t loc) {
  const auto* jobs = jobsOf(loc);
  return jobs ? jobs->front() : Jobs::end();
}

// Both BPAs of a frame may share one key, so only the port the reply came through tells them
// apart. Port 0 means no port is known and matches nothing; the first job listed then takes the
// reply.
std::list<VPDget>::iterator VPDget::jobFor(VpdJobs& jobs, const MSG* m, loc_id_t loc) {
  const auto* same = jobs.jobsOf(loc);
  if (same == nullptr) return jobs.end();
  if (loc.type() == BPA && m != nullptr) {
    for (auto job : *same)
      if (job->bpaPort != 0 && job->bpaPort == m->hw.vport) return job;
  }
  return same->front();
}

int VPDget::sendVPDreads(PktLib& pkt, buildVPD& vb) {
  switch (locid.type()) {
    case BPA:
    case CHASSIS:
      // The extra one is the MTMS image. With three FRU ids the record expects 4 images and
      // ack_count rises to 4 as well.
      vb.initVPD(locid, static_cast<int>(FRUids.size()) + 1, BPAnum);
      reads_initiated = true;
      // 15 bytes are what getMtms takes apart: 8 of tm and 7 of se.
      pkt.ReadEEPROM(locid, kMtmsFru, 0, 15, kMtmsFru, bpaPort);
      ++ack_count;
      for (std::uint8_t f : FRUids) {
        pkt.ReadEEPROM(locid, f, 0, 256, f, bpaPort);
        ++ack_count;
      }
      break;
    case SMA:
      reads_initiated = true;
      pkt.GetSmaVpd(locid);
      ++ack_count;
      // One reply is awaited but two images are expected: handleVPDresp feeds the builder the
      // adapter's VPD and the CEC's MTMS block from that single reply.
      vb.initVPD(locid, 2);
      break;
    default:
      vb.trace("VPDget::sendVPDreads: f%u-%u type %u has no VPD reads\n", locid.frame(), locid.uid(), locid.type());
      break;
  }
  pkt.QueueRequests(0);
  return 0;
}

int VPDget::handleVPDresp(MSG* m, buildVPD& vb, DeviceDB& db) {
  --ack_count;
  const int rc = m->GetRet();
  if (rc == kVportDown) {
    loc_id_t l = locid;
    db.setStatuses(static_cast<int>(l.frame()), static_cast<int>(l.uid()), UNREACHABLE_ON_SERVICE_NETWORK);
  }
  if (rc != 0)
    vb.trace("VPDget::handleVPDresp: %s of f%u-%u chip %u failed, rc %d: no VPD\n", m->msgtypestr(),
             m->hw.loc.frame(), m->hw.loc.uid(), m->hw.loc.chip(), rc);
  switch (locid.type()) {
    case BPA:
    case CHASSIS: {
      auto* r = dynamic_cast<BPA_MSG*>(m);
      std::uint8_t image[256] = {};
      if (r) std::memcpy(image, r->bpa.b, sizeof image);
      // A failed read is a FRU without VPD.
      if (rc != 0 || !r) image[0] = 0xFF;
      // The 0xFF set above makes the parser return -1. The image still goes to the builder, since
      // a failed read must count down too or the record would not complete.
      const std::uint8_t fru = m->hw.user1;
      if (writesToVPD) {
        vb.addRiserVPD(locid, image, fru);
        // Once the first collection is over, such a reply belongs to a riser plugged later.
        // riserCardPlugged does not count its read, so the decrement above took ack_count to -1.
        ack_count = 0;
      } else {
        vb.processData(locid, image, fru, BPAnum);
      }
      if (ack_count == 0) writesToVPD = true;
      return 0;
    }
    case SMA: {
      // The block is only kept here; it reaches the record with the adapter's own VPD reply below.
      if (m->hw.msgtype == CSP_GETCECMTMS) {
        auto* r = dynamic_cast<GetCECMTMS_MSG*>(m);
        if (rc != 0 || !r) cec_mtms[0] = 0xFF;
        else std::memcpy(cec_mtms, r->mtms, sizeof cec_mtms);
        return 0;
      }
      auto* r = dynamic_cast<GetSmaVpd_MSG*>(m);
      std::uint8_t image[256] = {};
      if (r) std::memcpy(image, r->VPData, sizeof image);
      if (rc != 0 || !r) image[0] = 0xFF;
      vb.processData(m->hw.loc, image, 11, 0);
      std::uint8_t block[256] = {};
      std::memcpy(block, cec_mtms, sizeof cec_mtms);
      // FRU number 11 takes the count from 2 to 1 and this 10 takes it to 0, which completes the
      // record. If the CEC has not answered, byte 0 is still 0xFF and the MTMS is reported
      // missing.
      vb.processData(m->hw.loc, block, 10, 0);
      writesToVPD = true;
      return 0;
    }
    default:
      vb.trace("VPDget::handleVPDresp: f%u-%u type %u has no VPD\n", locid.frame(), locid.uid(), locid.type());
      return 0;
  }
}

int VPDget::riserCardPlugged(int riser, int plugged, PktLib& pkt, buildVPD& vb) {
  if (riser < 0 || riser > 15) return 0;
  const auto f = static_cast<std::uint8_t>(0xA0 + riser);
  if (plugged == 1) {
    if (reads_initiated) {
      pkt.ReadEEPROM(locid, f, 0, 256, f, bpaPort);
      pkt.QueueRequests(0);
    } else if (std::find(FRUids.begin(), FRUids.end(), f) == FRUids.end()) {
      // The search above keeps an id from being listed twice, which would read the card twice and
      // raise the expected image count.
      FRUids.push_back(f);
    }
  } else if (plugged == 0) {
    if (reads_initiated) {
      vb.removeRiserVPD(locid, riser);
    } else {
      auto at = std::find(FRUids.begin(), FRUids.end(), f);
      if (at != FRUids.end()) FRUids.erase(at);
    }
  }
  return 0;
}

void VPDget::printIt(const std::function<void(const std::string&)>& out) const {
  char line[256];
  std::snprintf(line, sizeof line, "VPDget: f%u-%u chip %u type %u%s reads_initiated %d ack_count %d\n",
                locid.frame(), locid.uid(), locid.chip(), locid.type(),
                locid.type() == BPA ? (" BPA number " + std::to_string(BPAnum) + " ").c_str() : "",
                reads_initiated ? 1 : 0, ack_count);
  out(line);
  std::string ids = "VPDget: FRU list size " + std::to_string(FRUids.size()) + ":";
  for (std::uint8_t f : FRUids) {
    char h[8];
    std::snprintf(h, sizeof h, " 0x%02x", f);
    ids += h;
  }
  out(ids + "\n");
}
