// A DCF file: one install version of frame microcode, a record per FRU
// type naming its image file, the level the image holds, its FEPROM kind
// and the FRU registers and masks the download drives.
//
// Files lie in Dcf::DCF_DIR_PATH ("/var/qel/correctiveservice/frame/",
// below the root) as "dcf." and the version in at least four lower-case hex
// digits. Text, whitespace-separated hexadecimal tokens: a header of three
// tokens (the second the version), then records of 28 tokens. A record of
// type 0 is dropped, the first record of a type stays, a token whose low
// byte is '#' is a comment marker and is skipped. A token that is not hex,
// a code file name over 12 characters or an SDES size over 8 fails the
// file (1301); so does a record cut short.
//
// Constructors throw the int 1301 (file missing or refused) or 1302 (its
// header names another version). Plain values; single-threaded.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace ucode {

inline constexpr int kDcfNotFound = 1301;
inline constexpr int kDcfMismatch = 1302;

class DcfFru {
 public:
  DcfFru() = default;
  // Reads one record; throws kDcfNotFound on a bad token. A comment
  // marker gives a record of type 0x23 (low byte) that the reader drops.
  explicit DcfFru(std::istream& in);

  std::uint16_t getFruType() const { return fru_type; }
  const char* getDownloadFile() const { return code_file_id; }
  std::uint16_t getUcodeLevel() const { return code_level; }
  std::uint8_t getFepromType() const { return feprom_type; }
  std::uint32_t getSectorBufferAddress() const { return sector_buffer_address; }
  std::uint16_t getFepromPgmRegister() const { return feprom_pgm_reg; }
  std::uint16_t getFepromPgmMask() const { return feprom_pgm_mask; }
  std::uint32_t getSwapCmdRegister() const { return swap_cmd_reg; }
  std::uint16_t getSwapCmdMask() const { return swap_cmd_mask; }
  std::uint32_t getFepromCopyRegister() const { return feprom_copy_reg; }
  std::uint16_t getFepromCopyMask() const { return feprom_copy_mask; }
  std::uint32_t getFepromProgAddress() const { return feprom_prg_address; }
  std::uint32_t getStopApplRegister() const { return stop_appl_reg; }
  std::uint16_t getStopApplMask() const { return stop_appl_mask; }
  std::uint32_t getSdesRegister() const { return sdes_reg; }
  std::uint16_t getSdesSize() const { return sdes_size; }
  std::uint32_t getResetSdesRegister() const { return reset_sdes_reg; }
  std::uint16_t getResetSdesMask() const { return reset_sdes_mask; }
  std::uint32_t getFepromEraseRegister() const { return feprom_erase_reg; }
  std::uint16_t getFepromEraseMask() const { return feprom_erase_mask; }
  std::uint32_t getThisCodeRegister() const { return this_code_reg; }
  std::uint32_t getOtherCodeRegister() const { return other_code_reg; }
  std::uint32_t getCopyInProgressRegister() const { return copy_in_progress_reg; }
  std::uint16_t getCopyInProgressMask() const { return copy_in_progress_mask; }
  std::uint32_t getRomBadRegister() const { return rom_bad_reg; }
  std::uint16_t getRomBadMask() const { return rom_bad_mask; }
  std::uint32_t getInitSectorRegister() const { return init_sector_bufr_reg; }
  std::uint16_t getInitSectorMask() const { return init_sector_bufr_mask; }

  void display(std::ostream& out) const;

  std::uint16_t fru_type = 0;
  char code_file_id[13] = {};
  std::uint16_t code_level = 0;
  std::uint8_t feprom_type = 0;
  std::uint32_t sector_buffer_address = 0;
  std::uint16_t feprom_pgm_reg = 0;
  std::uint16_t feprom_pgm_mask = 0;
  std::uint32_t swap_cmd_reg = 0;
  std::uint16_t swap_cmd_mask = 0;
  std::uint32_t feprom_copy_reg = 0;
  std::uint16_t feprom_copy_mask = 0;
  std::uint32_t feprom_prg_address = 0;
  std::uint32_t stop_appl_reg = 0;
  std::uint16_t stop_appl_mask = 0;
  std::uint32_t sdes_reg = 0;
  std::uint16_t sdes_size = 0;
  std::uint32_t reset_sdes_reg = 0;
  std::uint16_t reset_sdes_mask = 0;
  std::uint32_t feprom_erase_reg = 0;
  std::uint16_t feprom_erase_mask = 0;
  std::uint32_t this_code_reg = 0;
  std::uint32_t other_code_reg = 0;
  std::uint32_t copy_in_progress_reg = 0;
  std::uint16_t copy_in_progress_mask = 0;
  std::uint32_t rom_bad_reg = 0;
  std::uint16_t rom_bad_mask = 0;
  std::uint32_t init_sector_bufr_reg = 0;
  std::uint16_t init_sector_bufr_mask = 0;
};

class Dcf {
 public:
  static const char* const DCF_DIR_PATH;  // "/var/qel/correctiveservice/frame/"
  // The directory below the root.
  static std::string dir();
  // "dcf." and the version, four hex digits at least.
  static std::string fileName(int version);

  explicit Dcf(int version);
  explicit Dcf(const std::string& file_name);

  int getLevel() const { return level; }
  bool isFruTypeInDcf(int type) const { return frus.count(static_cast<std::uint16_t>(type)) != 0; }
  const DcfFru* getDcfFru(int type) const;
  std::uint16_t getFruUcodeLevel(int type) const;
  std::uint8_t getFruFepromType(int type) const;
  const std::map<std::uint16_t, DcfFru>& records() const { return frus; }
  void display(std::ostream& out) const;
  // Whether the directory holds a DCF file of a higher version.
  bool isDownlevel() const;
  // The versions of the DCF files in the directory, ascending.
  // The versions of the DCF files in the directory, ascending; `readable`
  // (when given) tells whether the directory could be read at all.
  static std::vector<unsigned> versionsInDirectory(bool* readable = nullptr);

 private:
  void readRecords(std::istream& in);

  int level = 0;
  std::string file_name;
  std::map<std::uint16_t, DcfFru> frus;
};

}  // namespace ucode
