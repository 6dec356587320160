// VPD records: assembly from the parsed images, storing, later updates, and
// the serviceable error entries for blank or corrupt images.
#include "buildVPD.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "EventLog.h"
#include "vpdDB.h"

namespace {

// Riser slot r cables to this chip of the board: odd slots on ports 0 and
// 1, even slots on ports 2 and 3.
constexpr unsigned kRiserChip[16] = {3, 3, 5, 5, 1, 1, 7, 7, 0, 0, 6, 6, 2, 2, 4, 4};

constexpr std::uint16_t kMissingVpd = 0xF0F3;
constexpr std::uint16_t kBadChecksum = 0xF0F4;

// Records are keyed with network and plane zero, so the key stays the same when these become known
// later.
loc_id_t withoutNetwork(loc_id_t l) { return l.setNetwork(0).setPlane(0); }

// A parsed stanza copied field by field into a record field, with its
// location code.
void putStanza(fru_stanza& to, const fru_stanza& from, const char* yl) {
  // The whole stanza is replaced, its location code included, so the code has to be set after the
  // copy.
  to = from;
  if (yl) to.setYL(yl, static_cast<int>(std::strlen(yl)));
}

// One row ties a FRU id to its place in the record. Either one/two are set, or arr1/arr2 with an
// index; the first of each pair belongs to BPA 1, the second to BPA 2.
struct BpaField {
  std::uint8_t fru;
  const char* yl1;
  const char* yl2;
  fru_stanza bpaVPD::*one;
  fru_stanza bpaVPD::*two;
  fru_stanza (bpaVPD::*arr1)[3];
  fru_stanza (bpaVPD::*arr2)[3];
  int index;
};

// For example, id 0x82 from BPA 2 goes to bpd2_fru[1] with code P2-X2. The index rises with the id
// while the X number falls.
const BpaField kBpaFields[] = {
    {0x80, "P1-X4", "P2-X4", &bpaVPD::bpc1_fru, &bpaVPD::bpc2_fru, nullptr, nullptr, 0},
    {0x81, "P1-X3", "P2-X3", nullptr, nullptr, &bpaVPD::bpd1_fru, &bpaVPD::bpd2_fru, 0},
    {0x82, "P1-X2", "P2-X2", nullptr, nullptr, &bpaVPD::bpd1_fru, &bpaVPD::bpd2_fru, 1},
    {0x83, "P1-X1", "P2-X1", nullptr, nullptr, &bpaVPD::bpd1_fru, &bpaVPD::bpd2_fru, 2},
    {0x88, "P1-V1", "P2-V1", nullptr, nullptr, &bpaVPD::bpr1_fru, &bpaVPD::bpr2_fru, 0},
    {0x89, "P1-V2", "P2-V2", nullptr, nullptr, &bpaVPD::bpr1_fru, &bpaVPD::bpr2_fru, 1},
    {0x8A, "P1-V3", "P2-V3", nullptr, nullptr, &bpaVPD::bpr1_fru, &bpaVPD::bpr2_fru, 2},
};

}  // namespace

buildVPD::buildVPD(vpdDB*& writer, DeviceDB& db, Trace trace) : writer_(writer), db_(db), trace_(std::move(trace)) {}

buildVPD::~buildVPD() { writer_ = nullptr; }

// A line longer than 511 characters is cut. Without a trace function nothing is formatted.
void buildVPD::trace(const char* fmt, ...) {
  if (!trace_) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  trace_(line);
}

unsigned buildVPD::riserChip(int r) { return kRiserChip[r & 15]; }

// Slots count from 0 and location codes from 1: slot 4 is P1-C5.
std::string buildVPD::riserCode(int r) { return "P1-C" + std::to_string(r + 1); }

// A text such as "Sun Jan 01 12:00:00 UTC 2023" fills all 28 bytes, so the field has no
// terminating zero to rely on.
void buildVPD::timeText(std::time_t when, char (&out)[kTimestampWidth]) {
  std::tm t{};
  localtime_r(&when, &t);
  char buf[80] = {};
  std::strftime(buf, sizeof buf, "%a %b %d %T %Z %Y", &t);
  // The text's first 28 bytes, zero-filled when shorter.
  const std::size_t n = std::min(std::strlen(buf), kTimestampWidth);
  std::memset(out, 0, kTimestampWidth);
  std::memcpy(out, buf, n);
}

// Gives the record a new change count and notes it in both the full table and the recent list.
// changes_ also moves without a touch, so the counts in the list ascend but may have gaps.
void buildVPD::touch(loc_id_t key) {
  const std::uint32_t k = withoutNetwork(key).word;
  recordChanges_[k] = ++changes_;
  // Dropping the older half at once avoids shifting the vector on each change. What is lost here
  // remains in recordChanges_, though only as the latest count of each record.
  if (recent_.size() == kRecent) recent_.erase(recent_.begin(), recent_.begin() + kRecent / 2);
  recent_.emplace_back(changes_, k);
}

bool buildVPD::changedSince(loc_id_t loc, std::uint64_t since) const {
  // The recent list holds every change after the count before its first
  // entry; an older `since` asks the full table.
  if (recent_.empty() || recent_.front().first > since + 1) return recordChange(loc) > since;
  const std::uint32_t k = withoutNetwork(loc).word;
  // Newest first, so the search ends at the first entry the caller has already seen.
  for (auto it = recent_.rbegin(); it != recent_.rend() && it->first > since; ++it)
    if (it->second == k) return true;
  return false;
}

// False means the list no longer reaches back to `since`; keys is then untouched and the caller
// has to look at all records. Otherwise keys are appended in order of change, without network and
// plane, and a record changed twice appears twice.
bool buildVPD::changesSince(std::uint64_t since, std::vector<std::uint32_t>& keys) const {
  if (!recent_.empty() && recent_.front().first > since + 1) return false;
  // The binary search needs the ascending counts that touch keeps; it lands on the first entry
  // after `since`.
  auto it = std::upper_bound(recent_.begin(), recent_.end(), since,
                             [](std::uint64_t s, const std::pair<std::uint64_t, std::uint32_t>& e) { return s < e.first; });
  for (; it != recent_.end(); ++it) keys.push_back(it->second);
  return true;
}

std::uint64_t buildVPD::recordChange(loc_id_t loc) const {
  auto it = recordChanges_.find(withoutNetwork(loc).word);
  return it == recordChanges_.end() ? 0 : it->second;
}

// Gives -1 for a location without a count. After completion it shows the restart value, not 0, and
// a cancelled record keeps its count.
int buildVPD::pending(loc_id_t loc) const {
  auto it = msgCount.find(loc);
  return it == msgCount.end() ? -1 : it->second;
}
const smaVPD* buildVPD::sma(loc_id_t loc) const {
  auto it = smaMap.find(loc);
  return it == smaMap.end() ? nullptr : &it->second;
}
const chassisVPD* buildVPD::chassis(loc_id_t loc) const {
  auto it = chassisMap.find(loc);
  return it == chassisMap.end() ? nullptr : &it->second;
}
const bpaVPD* buildVPD::bpa(loc_id_t loc) const {
  auto it = bpaMap.find(loc);
  return it == bpaMap.end() ? nullptr : &it->second;
}

// The chip is tried as NSB first and as ISB only on return code 4; another failure is not retried.
// Without a neighbour the outputs are reset, so no earlier value stays in the record.
void buildVPD::lookupNeighbor(loc_id_t chipLoc, unsigned port, loc_id_t& nbr, std::int32_t& nbrPort) {
  unsigned p = 0;
  loc_id_t n;
  loc_id_t l = chipLoc;
  l.setType(NSB);
  int rc = db_.getNeighbor(l, port, n, p);
  if (rc == 4) {
    l.setType(ISB);
    rc = db_.getNeighbor(l, port, n, p);
  }
  if (rc != 0) {
    trace("buildVPD::initRiser: no neighbour of f%u-%u type %u chip %u port %u\n", l.frame(), l.uid(), l.type(),
          l.chip(), port);
    nbr = loc_id_t();
    nbrPort = 0;
    return;
  }
  nbr = n;
  nbrPort = static_cast<std::int32_t>(p);
}

// Fills only the two neighbours and their ports, leaving riser_fru alone, so it can run again on a
// collected record. Slot 5 gives chip 1 with ports 0 and 1, slot 4 the same chip with ports 2 and
// 3.
void buildVPD::initRiser(loc_id_t loc, int r, chassisVPD& rec) {
  if (r < 0 || r >= kRiserSlots) return;
  loc_id_t chip = loc;
  chip.setChip(riserChip(r));
  const unsigned first = (r % 2 == 1) ? 0 : 2;
  riser_vpd_t& s = rec.riser[r];
  lookupNeighbor(chip, first, s.nbr1, s.port1);
  lookupNeighbor(chip, first + 1, s.nbr2, s.port2);
}

// Opens a collection of `count` images. It has to run before the first image arrives, because
// processData drops images of a location without a count.
int buildVPD::initVPD(loc_id_t loc, int count, int bpaNum) {
  ++changes_;
  switch (loc.type()) {
    case SMA: {
      msgCount[loc] = count;
      smaVPD rec;
      rec.loc_id = loc;
      loc_id_t nbr;
      unsigned port = 0;
      loc_id_t l = loc;
      if (db_.getNeighbor(l, 0, nbr, port) != 0) nbr = loc_id_t();
      rec.neighbor_id = nbr;
      // A new collection starts from an empty record; the values of an earlier one do not carry
      // over.
      smaMap[loc] = rec;
      touch(loc);
      return 0;
    }
    case CHASSIS: {
      msgCount[loc] = count;
      chassisVPD rec;
      rec.loc_id = loc;
      for (int r = 0; r < kRiserSlots; ++r) initRiser(loc, r, rec);
      chassisMap[loc] = rec;
      touch(loc);
      return 0;
    }
    case BPA: {
      // Both BPAs of a frame fill one record: the second keeps what the
      // first collected and, while that collection is open, joins it.
      auto have = bpaMap.find(loc);
      if (bpaNum == 2 && have != bpaMap.end()) {
        int& n = msgCount[loc];
        // If BPA 1 still waits for 3 images and BPA 2 brings 5, the shared count becomes 8 and the
        // record is stored once, after both. If the first collection has closed, only the 5 are
        // awaited.
        n = openBpa.count(loc) ? n + count : count;
      } else {
        msgCount[loc] = count;
        bpaVPD rec;
        rec.loc_id = loc;
        bpaMap[loc] = rec;
      }
      // The frame stays open until processData completes the record or cancelEntry removes it.
      openBpa.insert(loc);
      return 0;
    }
    default:
      trace("buildVPD::initVPD: f%u-%u type %u is not collected\n", loc.frame(), loc.uid(), loc.type());
      return 0;
  }
}

// Without a writer the record is kept in memory only.
void buildVPD::store(loc_id_t loc, const void* rec) {
  if (writer_ == nullptr) return;
  writer_->putVPD(loc, rec);
}

// `rec` must be the record type that belongs to loc.type(), since the casts below go by that
// alone. The stored location may carry network and plane, while the change is noted under the
// plain key.
void buildVPD::complete(loc_id_t loc, void* rec, std::time_t when, bool withNetwork) {
  loc_id_t l = loc;
  if (withNetwork) db_.getNetworkPlane(l);
  char ts[kTimestampWidth];
  timeText(when, ts);
  switch (loc.type()) {
    case SMA: {
      auto* r = static_cast<smaVPD*>(rec);
      r->loc_id = l;
      std::memcpy(r->timestamp, ts, sizeof ts);
      break;
    }
    case CHASSIS: {
      auto* r = static_cast<chassisVPD*>(rec);
      r->loc_id = l;
      std::memcpy(r->timestamp, ts, sizeof ts);
      break;
    }
    case BPA: {
      auto* r = static_cast<bpaVPD*>(rec);
      r->loc_id = l;
      std::memcpy(r->timestamp, ts, sizeof ts);
      break;
    }
    default:
      return;
  }
  touch(loc);
  store(l, rec);
}

// Parses one image into its record and counts it. The image that brings the count to 0 has the
// record stamped and stored. Blank and corrupt images count as well, and their parser result goes
// to logError; the caller gets 0 in either case. A FRU id the type does not know is not counted.
int buildVPD::processData(loc_id_t loc, std::uint8_t* image, std::uint8_t fru, int bpa) {
  ++changes_;
  const std::time_t now = std::time(nullptr);
  auto count = msgCount.find(loc);
  if (count == msgCount.end()) {
    trace("buildVPD::processData: no VPD entry for f%u-%u type %u chip %u, FRU 0x%02x dropped\n", loc.frame(),
          loc.uid(), loc.type(), loc.chip(), fru);
    return 0;
  }
  int& n = count->second;
  int result = 0;
  const chassisVPD* chassisRec = nullptr;
  switch (loc.type()) {
    case SMA: {
      auto it = smaMap.find(loc);
      // After cancelEntry the count is still there but the record is gone: the image is dropped,
      // and with result 0 no error is logged.
      if (it == smaMap.end()) break;
      smaVPD& rec = it->second;
      if (fru == 10) {
        // Parsing goes into a fresh value, so a blank image replaces what the record held before
        // instead of leaving it in place.
        mtms m;
        result = getCECMtms(image, m);
        rec.cec_mtms = m;
        --n;
      } else if (fru == 11) {
        fru_stanza f;
        result = getSwitchFru(image, f);
        rec.sma_fru = f;
        --n;
      } else {
        break;
      }
      if (n == 0) {
        complete(loc, &rec, now, true);
        // The count is rearmed, so later images count down from kSmaRestart rather than from 0.
        n = kSmaRestart;
      }
      break;
    }
    case CHASSIS: {
      auto it = chassisMap.find(loc);
      if (it == chassisMap.end()) break;
      chassisVPD& rec = it->second;
      // Handed to logError, which needs the slot's neighbours to name the riser's devices.
      chassisRec = &rec;
      fru_stanza f;
      if (fru == 0x01) {
        mtms m;
        result = getMtms(image, m);
        rec.sw_mtms = m;
      } else if (fru == 0xE8) {
        result = getSwitchFru(image, f);
        putStanza(rec.sw_fru, f, "P1");
      } else if (fru == 0x90 || fru == 0x91) {
        result = getPowerFru(image, f);
        putStanza(fru == 0x90 ? rec.dca1_fru : rec.dca2_fru, f, fru == 0x90 ? "E1" : "E2");
      } else if (fru >= 0xA0 && fru <= 0xAF) {
        result = getSwitchFru(image, f);
        putStanza(rec.riser[fru - 0xA0].riser_fru, f, riserCode(fru - 0xA0).c_str());
      } else {
        break;
      }
      if (--n == 0) {
        complete(loc, &rec, now, true);
        n = kChassisRestart;
      }
      break;
    }
    case BPA: {
      auto it = bpaMap.find(loc);
      if (it == bpaMap.end()) break;
      bpaVPD& rec = it->second;
      if (fru == 0x01) {
        // Always the first image of a BPA: it never completes the record.
        mtms m;
        result = getMtms(image, m);
        rec.frame_mtms = m;
        --n;
        // This leaves the switch, past the completion check below.
        break;
      }
      for (const BpaField& b : kBpaFields) {
        if (b.fru != fru) continue;
        fru_stanza f;
        result = getPowerFru(image, f);
        const bool two = bpa == 2;
        // A null `one` marks a row that uses the arrays. Id 0x88 from BPA 1 thus goes to
        // bpr1_fru[0], and 0x80 from BPA 2 to bpc2_fru.
        fru_stanza& to = b.one ? rec.*(two ? b.two : b.one) : (rec.*(two ? b.arr2 : b.arr1))[b.index];
        putStanza(to, f, two ? b.yl2 : b.yl1);
        --n;
        break;
      }
      if (n == 0) {
        complete(loc, &rec, now, false);
        // With the frame closed, another round of BPA 2 sets the count anew instead of adding to
        // it, yet keeps the record's contents.
        openBpa.erase(loc);
        n = kBpaRestart;
      }
      break;
    }
    default:
      trace("buildVPD::processData: f%u-%u type %u is not collected\n", loc.frame(), loc.uid(), loc.type());
      return 0;
  }
  // Runs after a possible store, so a record with a blank or corrupt part is stored all the same.
  logError(loc, fru, result, chassisRec);
  return 0;
}

// The kind given to the error log. 0 means no entry is made, and 0x50 makes logError add the
// riser's device data.
std::uint8_t buildVPD::logKind(loc_id_t loc, std::uint8_t fru) {
  switch (loc.type()) {
    case SMA:
      return 0x30;
    case BPA:
      return 0x70;
    case CHASSIS:
      if (fru == 0x90 || fru == 0x91) return 0x80;
      if (fru >= 0xA0 && fru <= 0xAF) return 0x50;
      return 0x10;
    default:
      return 0;
  }
}

FRU_loc_id_t buildVPD::fruLocation(loc_id_t loc) {
  FRU_loc_id_t f;
  f.setPort(0).setChip(loc.chip()).setCage(loc.uid()).setFrame(loc.frame());
  f.setPlane(loc.plane()).setNetwork(loc.network());
  switch (loc.type()) {
    case SMA: {
      const unsigned c = loc.chip();
      // Chips 2, 3, 6 and 7 are on card 2 and chips 0, 1, 4 and 5 on card 1, so bit 1 of the chip
      // number decides.
      f.setCard((c == 2 || c == 3 || c == 6 || c == 7) ? 2 : 1).setType(FRU_ADAPTER).setCageType(CEC_CG);
      break;
    }
    case BPA:
      f.setCard(1).setType(FRU_SWITCH).setCageType(BPA_CG);
      break;
    default:
      f.setCard(1).setType(FRU_SWITCH).setCageType(SWITCH_CG);
      break;
  }
  return f;
}

// Names one end of a riser's cable by the neighbour's frame and cage. An odd port becomes 2 and an
// even one 1: port 3 gives 2.
FRU_loc_id_t buildVPD::riserDevice(loc_id_t nbr, int port, int r) {
  FRU_loc_id_t f;
  f.setPort(port % 2 == 1 ? 2 : 1).setChip(1).setCard(static_cast<std::uint32_t>(r)).setType(FRU_RISER);
  f.setCageType(SWITCH_CG).setCage(nbr.uid()).setFrame(nbr.frame()).setPlane(nbr.plane()).setNetwork(nbr.network());
  return f;
}

void buildVPD::logError(loc_id_t loc, std::uint8_t fru, int result, const chassisVPD* chassisRec) {
  // Only the parser results -1 (blank) and -2 (checksum) are logged; 0 ends here.
  if (result != -1 && result != -2) return;
  const std::uint8_t kind = logKind(loc, fru);
  if (kind == 0) return;
  const FRU_loc_id_t where = fruLocation(loc);
  const bool missing = result == -1;
  const char* text = missing ? "no vpd available" : "Checksum Invalid";
  char data[96] = {};
  unsigned len = 0;
  if (kind == 0x50 && chassisRec) {
    const int r = fru - 0xA0;
    const riser_vpd_t& s = chassisRec->riser[r];
    const FRU_loc_id_t a = riserDevice(s.nbr1, s.port1, r);
    const FRU_loc_id_t b = riserDevice(s.nbr2, s.port2, r);
    // The text is 56 characters long and fits the buffer; the length passed on leaves out the
    // terminating zero.
    int w = std::snprintf(data, sizeof data, "refcodeExt_riserDevs=%.16llx, %.16llx\n",
                          static_cast<unsigned long long>(a.word), static_cast<unsigned long long>(b.word));
    len = w > 0 ? static_cast<unsigned>(w) : 0;
  }
  // A failing error log must not stop VPD collection, so an exception ends here as a trace line.
  try {
    SNSwtHWErrLog entry(kind, missing ? kMissingVpd : kBadChecksum, 0x100, where.word, text,
                        len ? reinterpret_cast<const unsigned char*>(data) : nullptr, len);
  } catch (...) {
    trace("buildVPD: %s entry not logged for f%u-%u type %u\n", missing ? "missing VPD" : "invalid checksum",
          loc.frame(), loc.uid(), loc.type());
  }
}

// Brings a record up to date once the device's network and plane are known, then stores it under
// the full location. BPA records are stored without a network and are skipped.
int buildVPD::updateLocid(loc_id_t loc) {
  if (loc.type() != SMA && loc.type() != CHASSIS) return 0;
  loc_id_t l = loc;
  db_.getNetworkPlane(l);
  // Both zero is taken as not known yet, and the record is left for a later call.
  if (l.network() == 0 && l.plane() == 0) return 0;
  const loc_id_t key = withoutNetwork(l);
  if (loc.type() == SMA) {
    auto it = smaMap.find(key);
    // A record that already has this location is neither touched nor stored, so repeated calls do
    // not raise its change count.
    if (it == smaMap.end() || it->second.loc_id == l) return 0;
    smaVPD& rec = it->second;
    loc_id_t nbr;
    unsigned port = 0;
    loc_id_t q = l;
    if (db_.getNeighbor(q, 0, nbr, port) != 0) nbr = loc_id_t();
    rec.neighbor_id = nbr;
    rec.loc_id = l;
    touch(key);
    store(l, &rec);
    return 0;
  }
  auto it = chassisMap.find(key);
  if (it == chassisMap.end() || it->second.loc_id == l) return 0;
  chassisVPD& rec = it->second;
  rec.loc_id = l;
  // The neighbours are looked up again, while the FRU data already collected stays as it is.
  for (int r = 0; r < kRiserSlots; ++r) initRiser(l, r, rec);
  touch(key);
  store(l, &rec);
  return 0;
}

// Takes the image of a riser plugged after the first collection. It goes around msgCount, so the
// record is stored at once. The parser's result is not used: a blank image stores an empty stanza
// with the slot's code and logs no error.
int buildVPD::addRiserVPD(loc_id_t loc, std::uint8_t* image, std::uint8_t fru) {
  ++changes_;
  auto it = chassisMap.find(withoutNetwork(loc));
  if (it == chassisMap.end() || fru < 0xA0 || fru > 0xAF) {
    trace("buildVPD::addRiserVPD: no riser slot of f%u-%u for FRU 0x%02x, dropped\n", loc.frame(), loc.uid(), fru);
    return 0;
  }
  chassisVPD& rec = it->second;
  const int r = fru - 0xA0;
  fru_stanza f;
  getSwitchFru(image, f);
  initRiser(loc, r, rec);
  putStanza(rec.riser[r].riser_fru, f, riserCode(r).c_str());
  store(loc, &rec);
  return 0;
}

int buildVPD::removeRiserVPD(loc_id_t loc, int r) {
  ++changes_;
  const loc_id_t key = withoutNetwork(loc);
  auto it = chassisMap.find(key);
  if (it == chassisMap.end() || r < 0 || r >= kRiserSlots) {
    trace("buildVPD::removeRiserVPD: no riser slot %d of f%u-%u\n", r, loc.frame(), loc.uid());
    return 0;
  }
  // Clears the card's data together with both neighbours and ports; addRiserVPD fills them again
  // when a card returns.
  it->second.riser[r] = riser_vpd_t{};
  store(key, &it->second);
  return 0;
}

// Drops the record from memory only; nothing is sent to the writer. A new initVPD is needed before
// images are taken up again.
int buildVPD::cancelEntry(loc_id_t loc) {
  ++changes_;
  switch (loc.type()) {
    case SMA:
      smaMap.erase(loc);
      // The change is noted although the record is gone, so those who ask changedSince learn of
      // the removal.
      touch(loc);
      break;
    case CHASSIS:
      chassisMap.erase(loc);
      touch(loc);
      break;
    case BPA:
      bpaMap.erase(loc);
      openBpa.erase(loc);
      break;
    default:
      trace("buildVPD::cancelEntry: f%u-%u type %u has no record\n", loc.frame(), loc.uid(), loc.type());
  }
  return 0;
}
