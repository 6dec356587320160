// The records of the VPD database files and their parts.
//
// `mtms` (machine type-model and serial), `fru_stanza` (the keywords of one
// field-replaceable unit) and `riser_vpd_t` (one riser slot) make up the
// three file records: `smaVPD` (one per adapter chip, 160 bytes), `bpaVPD`
// (one per frame, 1508 bytes) and `chassisVPD` (one per switch chassis, 2284
// bytes). The in-memory layout equals the file layout (asserted below); the
// files are written and read field by field through VpdImage, which fixes the
// little-endian order of the integers.
//
// Text fields: a field of width w holds at most w - 1 characters followed by
// zero bytes; its last byte is never text. Setters and assignment copy at
// most w - 1 characters and always leave the field terminated (copies too,
// so a record read from a damaged file copies out terminated); getters return
// at most w - 1 characters up to the first zero byte. The timestamp (28 bytes)
// is the one text without a reserved last byte.
//
// Plain values: the caller owns them; no locking, use from one thread at a
// time like any value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "LocId.h"

// Machine type-model (up to 8 characters) and serial number (up to 7).
struct mtms {
  char tm[9] = {};
  char se[8] = {};

  mtms() = default;
  mtms(const char* tm_text, const char* se_text);
  mtms(const mtms& other);
  mtms& operator=(const mtms& other);
  // Equal when tm agrees in 8 characters and se in 7, compared as text.
  bool operator==(const mtms& other) const;

  void setTM(const char* text, int len);
  void setSE(const char* text, int len);
  std::string getTM() const;
  std::string getSE() const;
};

// The VPD keywords of one FRU.
struct fru_stanza {
  char ds[31] = {};  // description
  char pn[13] = {};  // part number
  char ec[13] = {};  // engineering change level
  char fn[13] = {};  // FRU number
  char sn[13] = {};  // serial number
  char cc[5] = {};   // card identifier
  char yl[16] = {};  // location code

  fru_stanza() = default;
  fru_stanza(const char* ds_text, const char* pn_text, const char* ec_text, const char* fn_text,
             const char* sn_text, const char* cc_text, const char* yl_text);
  fru_stanza(const fru_stanza& other);
  fru_stanza& operator=(const fru_stanza& other);

  void setDS(const char* text, int len);
  void setPN(const char* text, int len);
  void setEC(const char* text, int len);
  void setFN(const char* text, int len);
  void setSN(const char* text, int len);
  void setCC(const char* text, int len);
  void setYL(const char* text, int len);
  std::string getDS() const;
  std::string getPN() const;
  std::string getEC() const;
  std::string getFN() const;
  std::string getSN() const;
  std::string getCC() const;
  std::string getYL() const;
};

// One riser slot of a switch chassis: the two neighbours cabled through it
// and the riser card's FRU.
struct riser_vpd_t {
  loc_id_t nbr1;
  std::int32_t port1 = 0;
  loc_id_t nbr2;
  std::int32_t port2 = 0;
  fru_stanza riser_fru;
};

inline constexpr std::size_t kTimestampWidth = 28;
inline constexpr int kRiserSlots = 16;

// The record of the SMA file, one per adapter chip.
struct smaVPD {
  loc_id_t loc_id;
  fru_stanza sma_fru;
  mtms cec_mtms;
  std::uint8_t pad1[3] = {};
  loc_id_t neighbor_id;
  char timestamp[kTimestampWidth] = {};

  void setLocid(loc_id_t loc) { loc_id = loc; }
  loc_id_t getLocid() const { return loc_id; }
  void setTimestamp();  // the local time now
  void setTimestamp(const char* text, int len);
  std::string getTimestamp() const;
  void setCECmtms(const mtms& m) { cec_mtms = m; }
  mtms getCECmtms() const { return cec_mtms; }
  void setSmafru(const fru_stanza& f) { sma_fru = f; }
  fru_stanza getSmafru() const { return sma_fru; }
  void setNeighborid(loc_id_t loc) { neighbor_id = loc; }
  loc_id_t getNeighborid() const { return neighbor_id; }
};

// The record of the BPA file, one per frame: both bulk power assemblies,
// each with one controller (BPC), three regulators (BPR) and three
// distributors (BPD).
struct bpaVPD {
  loc_id_t loc_id;
  char timestamp[kTimestampWidth] = {};
  mtms frame_mtms;
  fru_stanza bpc1_fru;
  fru_stanza bpr1_fru[3];
  fru_stanza bpd1_fru[3];
  fru_stanza bpc2_fru;
  fru_stanza bpr2_fru[3];
  fru_stanza bpd2_fru[3];
  std::uint8_t pad1[3] = {};

  void setLocid(loc_id_t loc) { loc_id = loc; }
  loc_id_t getLocid() const { return loc_id; }
  void setTimestamp();
  void setTimestamp(const char* text, int len);
  std::string getTimestamp() const;
  void setMtms(const mtms& m) { frame_mtms = m; }
  mtms getMtms() const { return frame_mtms; }
  void setBpc1(const fru_stanza& f) { bpc1_fru = f; }
  fru_stanza getBpc1() const { return bpc1_fru; }
  void setBpc2(const fru_stanza& f) { bpc2_fru = f; }
  fru_stanza getBpc2() const { return bpc2_fru; }
  // Index 0-2; other indexes are ignored by the setters and give an empty
  // stanza from the getters.
  void setBpr1(const fru_stanza& f, int index);
  void setBpd1(const fru_stanza& f, int index);
  void setBpr2(const fru_stanza& f, int index);
  void setBpd2(const fru_stanza& f, int index);
  fru_stanza getBpr1(int index) const;
  fru_stanza getBpd1(int index) const;
  fru_stanza getBpr2(int index) const;
  fru_stanza getBpd2(int index) const;
};

// The record of the chassis file, one per switch chassis.
struct chassisVPD {
  loc_id_t loc_id;
  mtms sw_mtms;
  fru_stanza sw_fru;
  fru_stanza dca1_fru;
  fru_stanza dca2_fru;
  std::uint8_t pad1[3] = {};
  riser_vpd_t riser[kRiserSlots];
  char timestamp[kTimestampWidth] = {};

  void setLocid(loc_id_t loc) { loc_id = loc; }
  loc_id_t getLocid() const { return loc_id; }
  void setTimestamp();
  void setTimestamp(const char* text, int len);
  std::string getTimestamp() const;
  void setSWmtms(const mtms& m) { sw_mtms = m; }
  mtms getSWmtms() const { return sw_mtms; }
  void setSWfru(const fru_stanza& f) { sw_fru = f; }
  fru_stanza getSWfru() const { return sw_fru; }
  void setDca1(const fru_stanza& f) { dca1_fru = f; }
  fru_stanza getDca1() const { return dca1_fru; }
  void setDca2(const fru_stanza& f) { dca2_fru = f; }
  fru_stanza getDca2() const { return dca2_fru; }
  // Slot 0-15; other slots are ignored by the setters and give an empty
  // value from the getters.
  void setRiser(const fru_stanza& f, int slot);
  fru_stanza getRiser(int slot) const;
  riser_vpd_t getRiserStruct(int slot) const;
  void setNeighbor1(loc_id_t loc, int slot);
  void setNeighbor2(loc_id_t loc, int slot);
  void setPort1(int port, int slot);
  void setPort2(int port, int slot);
};

static_assert(sizeof(mtms) == 17);
static_assert(offsetof(mtms, se) == 9);
static_assert(sizeof(fru_stanza) == 104);
static_assert(offsetof(fru_stanza, pn) == 31 && offsetof(fru_stanza, ec) == 44 &&
              offsetof(fru_stanza, fn) == 57 && offsetof(fru_stanza, sn) == 70 &&
              offsetof(fru_stanza, cc) == 83 && offsetof(fru_stanza, yl) == 88);
static_assert(sizeof(riser_vpd_t) == 120);
static_assert(offsetof(riser_vpd_t, port1) == 4 && offsetof(riser_vpd_t, nbr2) == 8 &&
              offsetof(riser_vpd_t, port2) == 12 && offsetof(riser_vpd_t, riser_fru) == 16);
static_assert(sizeof(smaVPD) == 160);
static_assert(offsetof(smaVPD, sma_fru) == 4 && offsetof(smaVPD, cec_mtms) == 108 &&
              offsetof(smaVPD, neighbor_id) == 128 && offsetof(smaVPD, timestamp) == 132);
static_assert(sizeof(bpaVPD) == 1508);
static_assert(offsetof(bpaVPD, timestamp) == 4 && offsetof(bpaVPD, frame_mtms) == 32 &&
              offsetof(bpaVPD, bpc1_fru) == 49 && offsetof(bpaVPD, bpr1_fru) == 153 &&
              offsetof(bpaVPD, bpd1_fru) == 465 && offsetof(bpaVPD, bpc2_fru) == 777 &&
              offsetof(bpaVPD, bpr2_fru) == 881 && offsetof(bpaVPD, bpd2_fru) == 1193 &&
              offsetof(bpaVPD, pad1) == 1505);
static_assert(sizeof(chassisVPD) == 2284);
static_assert(offsetof(chassisVPD, sw_mtms) == 4 && offsetof(chassisVPD, sw_fru) == 21 &&
              offsetof(chassisVPD, dca1_fru) == 125 && offsetof(chassisVPD, dca2_fru) == 229 &&
              offsetof(chassisVPD, riser) == 336 && offsetof(chassisVPD, timestamp) == 2256);
