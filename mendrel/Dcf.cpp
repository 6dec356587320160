/*
 * Loads one DCF file into a map of FRU records, answers lookups on it, and lists the versions
 * present in the DCF directory. A constructor reads the file into memory and takes the level from
 * the header; readRecords then builds one DcfFru after another from the same stream. Bad input is
 * refused by throwing kDcfNotFound out of the constructor, so no half-read Dcf exists. The lookups
 * only read the map, while isDownlevel compares the level with a fresh scan of the directory.
 */
#include "Dcf.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <ios>
#include <limits>
#include <sstream>

#include "QelEnv.h"
#include "QelFile.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {

// A DCF file is a few records of short tokens; a longer file or token is
// no DCF file.
constexpr std::size_t kDcfMaxBytes = 1 << 20;
constexpr std::size_t kMaxToken = 64;

// The next whitespace-separated token, at most kMaxToken long.
std::string token(std::istream& in) {
  std::string t;
  // The width of 65 lets one character more than allowed through, so an overlong token is seen and
  // refused instead of being split into two tokens. The width is used up by each extraction and
  // must be set every time.
  if (!(in >> std::setw(kMaxToken + 1) >> t) || t.size() > kMaxToken) throw kDcfNotFound;
  return t;
}

// The header's unused token: skipped when there, never longer than a token.
void skipToken(std::istream& in) {
  // End of input is accepted here: a file that stops right after its version loads as a DCF
  // without records.
  std::string t;
  if (in >> std::setw(kMaxToken + 1) >> t && t.size() > kMaxToken) throw kDcfNotFound;
}

// One hexadecimal token as an unsigned number of at most `max`.
std::uint64_t hexToken(std::istream& in, std::uint64_t max) {
  const std::string t = token(in);
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(t, &used, 16);
  } catch (...) {
    // Turns both failures of stoull, no digits and out of range, into the one error code callers
    // expect.
    throw kDcfNotFound;
  }
  // stoull stops quietly at the first character that isn't hex: "12g4" gives 0x12 with used at 2
  // of 4, and is refused here.
  if (used != t.size() || v > max) throw kDcfNotFound;
  return v;
}

// The limit comes from the target type, so the cast loses no bits: "1ff" for an 8-bit member is
// refused, not cut to ff.
template <class T>
void field(std::istream& in, T& out) {
  out = static_cast<T>(hexToken(in, std::numeric_limits<T>::max()));
}

}  // namespace

const char* const Dcf::DCF_DIR_PATH = "/var/qel/correctiveservice/frame/";

std::string Dcf::dir() { return qel::qelPath(DCF_DIR_PATH); }

// Version 18 gives "dcf.0012"; a version above 0xffff simply gets more digits, at most eight.
std::string Dcf::fileName(int version) {
  char name[32];
  std::snprintf(name, sizeof name, "dcf.%04x", static_cast<unsigned>(version));
  return name;
}

// The order of the reads is the file format: 28 tokens, with nothing in the file to name them.
// Moving one line shifts the meaning of everything after it.
DcfFru::DcfFru(std::istream& in) {
  field(in, fru_type);
  // Only the marker token itself is consumed; the next token starts a new record. Just the low
  // byte counts, so 0x0123 is a marker too.
  if ((fru_type & 0xff) == 0x23) return;  // a comment marker
  const std::string name = token(in);
  // Twelve characters leave the last byte of the zeroed code_file_id as terminator, which
  // getDownloadFile relies on.
  if (name.size() > 12) throw kDcfNotFound;
  std::memcpy(code_file_id, name.data(), name.size());
  field(in, code_level);
  field(in, feprom_type);
  field(in, sector_buffer_address);
  field(in, feprom_pgm_reg);
  field(in, feprom_pgm_mask);
  field(in, swap_cmd_reg);
  field(in, swap_cmd_mask);
  field(in, feprom_copy_reg);
  field(in, feprom_copy_mask);
  field(in, feprom_prg_address);
  field(in, stop_appl_reg);
  field(in, stop_appl_mask);
  field(in, sdes_reg);
  field(in, sdes_size);
  // The SDES record is at most 8 bytes.
  if (sdes_size > 8) throw kDcfNotFound;
  field(in, reset_sdes_reg);
  field(in, reset_sdes_mask);
  field(in, feprom_erase_reg);
  field(in, feprom_erase_mask);
  field(in, this_code_reg);
  field(in, other_code_reg);
  field(in, copy_in_progress_reg);
  field(in, copy_in_progress_mask);
  field(in, rom_bad_reg);
  field(in, rom_bad_mask);
  field(in, init_sector_bufr_reg);
  field(in, init_sector_bufr_mask);
}

void DcfFru::display(std::ostream& out) const {
  // feprom_type is widened because a stream prints a uint8_t as a character. The hex mode stays
  // set on the caller's stream.
  out << std::hex << "Type=" << fru_type << ", Ucode file=" << code_file_id << ", Ucode level=" << code_level
      << ", feprom type=" << unsigned{feprom_type} << ", sector buffer address=" << sector_buffer_address
      << ", feprom pgm reg=" << feprom_pgm_reg << ", feprom pgm mask=" << feprom_pgm_mask
      << ", swap cmd reg=" << swap_cmd_reg << ", swap cmd mask=" << swap_cmd_mask
      << ", feprom copy reg=" << feprom_copy_reg << ", feprom copy mask=" << feprom_copy_mask
      << ", feprom prg address=" << feprom_prg_address << ", stop appl reg=" << stop_appl_reg
      << ", stop appl mask=" << stop_appl_mask << ", sdes reg=" << sdes_reg << ", sdes size=" << sdes_size
      << ", reset sdes reg=" << reset_sdes_reg << ", reset sdes mask=" << reset_sdes_mask
      << ", feprom erase reg=" << feprom_erase_reg << ", feprom erase mask=" << feprom_erase_mask
      << ", this code reg=" << this_code_reg << ", other code reg=" << other_code_reg
      << ", copy in progress reg=" << copy_in_progress_reg << ", copy in progress_mask=" << copy_in_progress_mask
      << ", rom bad reg=" << rom_bad_reg << ", rom bad mask=" << rom_bad_mask
      << ", init sector bufr reg=" << init_sector_bufr_reg << ", init sector bufr mask=" << init_sector_bufr_mask
      << "\n";
}

void Dcf::readRecords(std::istream& in) {
  for (;;) {
    in >> std::ws;
    // Tested after skipping whitespace, so trailing blanks end the file cleanly, while any further
    // token must begin a complete record.
    if (in.eof()) break;
    DcfFru r(in);
    // A record of type 0 has been parsed in full by now, so a bad token in it still fails the
    // file.
    if ((r.fru_type & 0xff) == 0x23 || r.fru_type == 0) continue;
    frus.emplace(r.fru_type, r);  // the first of a type stays
  }
}

Dcf::Dcf(int version) {
  if (version < 0) {
    FRAME_TRACE(1, "Dcf: Open DCF version = %d. Not valid frame level - exit.", version);
    throw kDcfNotFound;
  }
  file_name = dir() + fileName(version);
  FRAME_TRACE(1, "Dcf: Open DCF name = %s.", file_name.c_str());
  std::string text;
  if (qel::readRegularFile(file_name, kDcfMaxBytes, text) != 0) {
    FRAME_TRACE(0x20, "Dcf: Open DCF failed name = %s. rc = %d.", file_name.c_str(), kDcfNotFound);
    throw kDcfNotFound;
  }
  std::istringstream in(text);
  skipToken(in);
  // The limit keeps the level from turning negative in the int.
  level = static_cast<int>(hexToken(in, 0x7fffffff));
  skipToken(in);
  // Checked before the records, so a file naming another version gives 1302 even when its records
  // are damaged.
  if (level != version) {
    FRAME_TRACE(0x20, "Dcf: DCF version mismatch for =%s, rc = %d.", file_name.c_str(), kDcfMismatch);
    throw kDcfMismatch;
  }
  readRecords(in);
}

// Takes any path and accepts whatever level the header holds; there is no requested version to
// compare it with.
Dcf::Dcf(const std::string& name) : file_name(name) {
  if (name == "def" || name == "default") throw kDcfNotFound;
  std::string text;
  if (qel::readRegularFile(name, kDcfMaxBytes, text) != 0) throw kDcfNotFound;
  std::istringstream in(text);
  char first = 0;
  in >> first;
  level = static_cast<int>(hexToken(in, 0x7fffffff));
  skipToken(in);
  readRecords(in);
}

// Only the low 16 bits of type are used. The pointer refers into this object's map and must not
// outlive it.
const DcfFru* Dcf::getDcfFru(int type) const {
  auto it = frus.find(static_cast<std::uint16_t>(type));
  return it == frus.end() ? nullptr : &it->second;
}

// 0 also stands for a type that is absent; isFruTypeInDcf tells the two apart.
std::uint16_t Dcf::getFruUcodeLevel(int type) const {
  const DcfFru* r = getDcfFru(type);
  return r ? r->code_level : 0;
}

std::uint8_t Dcf::getFruFepromType(int type) const {
  const DcfFru* r = getDcfFru(type);
  return r ? r->feprom_type : 0;
}

void Dcf::display(std::ostream& out) const {
  out << std::hex << "Dcf Version: " << level << " (FRU number=" << frus.size() << ")\n";
  unsigned i = 0;
  for (const auto& [type, r] : frus) {
    // Counted in hex like the rest, so the tenth record is headed "a.".
    out << ++i << ".\n";
    r.display(out);
  }
  out.flush();
  out << "\n";
}

std::vector<unsigned> Dcf::versionsInDirectory(bool* readable) {
  std::vector<unsigned> out;
  DIR* d = ::opendir(dir().c_str());
  // Lets the caller tell an unreadable directory from an empty one, as both give an empty list.
  if (readable) *readable = d != nullptr;
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    // "dcf." and hex digits only; other names are skipped.
    const std::string name = e->d_name;
    // Lengths 5 to 12 mean one to eight digits, so the value fits 32 bits and stoul below can't
    // throw.
    if (name.size() < 5 || name.compare(0, 4, "dcf.") != 0 || name.size() > 12) continue;
    const std::string digits = name.substr(4);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    // "dcf.12" and "dcf.0012" both give 18, and the list then holds it twice.
    out.push_back(static_cast<unsigned>(std::stoul(digits, nullptr, 16)));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// An unreadable directory counts as holding nothing newer, so the answer is false.
bool Dcf::isDownlevel() const {
  for (unsigned v : versionsInDirectory())
    if (v > static_cast<unsigned>(level)) return true;
  return false;
}

}  // namespace ucode
