// The VPD record builder: turns the images the VPD read jobs receive into
// the records of the VPD database and stores them.
//
// It keeps one record per location (one per adapter, per switch chassis and
// per frame, both BPAs of a frame sharing theirs) with the number of images
// still expected for it, parses each image into its field, logs a
// serviceable error entry for a blank or corrupt image, and stores the
// record through the VPD writer once the last expected image is in. Later
// it keeps the stored records current: a device's network and plane once
// known, and riser cards plugged and pulled.
//
// Owner and thread: the init task owns the one builder and calls it on the
// init thread only; no lock. The builder is handed the VPD writer pointer
// (null while there is none; the destructor nulls it so that nothing is
// stored after the builder is gone), the device database and a trace sink.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DeviceDB.h"
#include "FRU_loc_id_t.h"
#include "LocId.h"
#include "vpdRecords.h"

class vpdDB;

class buildVPD {
 public:
  using Trace = std::function<void(const std::string& line)>;

  // Images still expected after a record was stored, by device type.
  static constexpr int kSmaRestart = 2;
  static constexpr int kChassisRestart = 23;
  static constexpr int kBpaRestart = 6;

  buildVPD(vpdDB*& writer, DeviceDB& db, Trace trace);
  ~buildVPD();
  buildVPD(const buildVPD&) = delete;
  buildVPD& operator=(const buildVPD&) = delete;

  // Prepares the record of a device whose `count` reads are about to be
  // queued: a fresh record and counter. The second BPA of a frame
  // (bpaNum 2) keeps the frame's record and adds its count to a collection
  // still open. Always 0.
  int initVPD(loc_id_t loc, int count, int bpaNum = 1);
  // The neighbours of riser slot r (0-15) from the device database.
  void initRiser(loc_id_t loc, int r, chassisVPD& rec);
  // Consumes one image (256 bytes, or the 15/16-byte MTMS block) of FRU
  // `fru`; bpa is the BPA number (2: the second BPA's fields). Always 0.
  int processData(loc_id_t loc, std::uint8_t* image, std::uint8_t fru, int bpa);
  // Rewrites a stored adapter or chassis record once the device's network
  // and plane are known or have changed. Always 0.
  int updateLocid(loc_id_t loc);
  // Stores the image of a riser read after the chassis record was complete.
  int addRiserVPD(loc_id_t loc, std::uint8_t* image, std::uint8_t fru);
  // Clears riser slot r of the chassis record and stores it.
  int removeRiserVPD(loc_id_t loc, int r);
  // Drops the in-memory record of the location; its counter stays.
  int cancelEntry(loc_id_t loc);

  // Change stamps. changeCount() moves with every call of this builder that
  // may change a record (the VPD jobs' replies all pass through one), and
  // with every change of what updateLocid decides on besides the device
  // database: an adapter or chassis record made, dropped or given a new
  // location word. recordChange(loc) is the count at the last such change
  // of the record of `loc` (network and plane aside), 0 when it never
  // changed. While neither the database's wiring
  // (DeviceDB::linkChangeCount) nor the record's stamp moved, updateLocid
  // of the location does nothing new.
  std::uint64_t changeCount() const { return changes_; }
  std::uint64_t recordChange(loc_id_t loc) const;
  // Whether the record of `loc` changed after the count `since`: the same
  // as recordChange(loc) > since, looked up among the latest changes first
  // (a caller that asks after every few changes finds its answer there).
  bool changedSince(loc_id_t loc, std::uint64_t since) const;
  // The keys (a location with network and plane 0, as a word) of the
  // records changed after `since`, appended in order; false, with nothing
  // appended, when the latest changes no longer reach back that far.
  bool changesSince(std::uint64_t since, std::vector<std::uint32_t>& keys) const;

  // The images still expected for the location; -1 without entry.
  int pending(loc_id_t loc) const;
  const smaVPD* sma(loc_id_t loc) const;
  const chassisVPD* chassis(loc_id_t loc) const;
  const bpaVPD* bpa(loc_id_t loc) const;

  // Parsers of the FRU images: 0 parsed, -1 no VPD (byte 0 is 0xFF,
  // nothing written), -2 invalid checksum (fields written all the same).
  // The output structures are expected empty. Reads stay inside the image
  // (15/16 bytes for the MTMS blocks, 256 for the others).
  static int getMtms(const std::uint8_t* image, mtms& out);
  static int getCECMtms(const std::uint8_t* image, mtms& out);
  // Also turns byte 4 of the image into a blank (the FRU number's lead).
  static int getPowerFru(std::uint8_t* image, fru_stanza& out);
  static int getSwitchFru(const std::uint8_t* image, fru_stanza& out);

  // The record time text: "%a %b %d %T %Z %Y" of the local time, its first
  // 28 characters, without terminator when it has 28 or more.
  static void timeText(std::time_t when, char (&out)[kTimestampWidth]);
  // The FRU location of a serviceable entry for an image of FRU `fru` at
  // `loc` (as passed to processData), and its log kind (0: none).
  static FRU_loc_id_t fruLocation(loc_id_t loc);
  static std::uint8_t logKind(loc_id_t loc, std::uint8_t fru);
  // The location of one riser device: an end of a riser slot r cabled to
  // `nbr` port `port`.
  static FRU_loc_id_t riserDevice(loc_id_t nbr, int port, int r);
  // Riser slot r's switch chip and the location code of its field.
  static unsigned riserChip(int r);
  static std::string riserCode(int r);

  // One line (printf) to the trace sink.
  void trace(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  void complete(loc_id_t loc, void* rec, std::time_t when, bool withNetwork);
  void store(loc_id_t loc, const void* rec);
  void logError(loc_id_t loc, std::uint8_t fru, int result, const chassisVPD* chassisRec);
  void lookupNeighbor(loc_id_t chipLoc, unsigned port, loc_id_t& nbr, std::int32_t& nbrPort);

  vpdDB*& writer_;
  DeviceDB& db_;
  Trace trace_;
  std::map<loc_id_t, smaVPD> smaMap;
  std::map<loc_id_t, chassisVPD> chassisMap;
  std::map<loc_id_t, bpaVPD> bpaMap;
  std::map<loc_id_t, int> msgCount;
  // BPA locations whose collection is under way (not yet stored).
  std::set<loc_id_t> openBpa;
  // The change stamps (recordChange) by record key.
  std::unordered_map<std::uint32_t, std::uint64_t> recordChanges_;
  // The latest changes (count, record key) in order, at most kRecent.
  static constexpr std::size_t kRecent = 64;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> recent_;
  std::uint64_t changes_ = 0;
  void touch(loc_id_t key);
};
