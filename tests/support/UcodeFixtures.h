// Microcode fixtures. Frame microcode: DCF files whose records name hwsim's FRU
// register map (hwsim/FruFeprom.h) and packet images whose first sector
// opens with the header hwsim reads (level, sector count, embedded DSP
// level, in the FRU's byte order), written below a root's DCF directory;
// and what hwsim's FEPROM holds once such an image is programmed. Adapter
// microcode: an image file as the console's folder holds it.
//
// Plain functions; test thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace orvtest {

struct ImageSpec {
  std::uint16_t level = 0;
  unsigned sectors = 2;
  unsigned packetsPerSector = 3;  // the first travels in the sector header
  std::size_t dataPerPacket = 1000;
  bool bigEndian = false;  // a BPC's image
  std::uint16_t dspLevel = 0;
  std::uint8_t seed = 1;
};

std::vector<std::uint8_t> packetImage(const ImageSpec& spec);
// The sum of the bytes hwsim's FEPROM holds after the image is programmed.
std::uint32_t imageChecksum(const ImageSpec& spec);

// One DCF record of 28 tokens for hwsim's register map.
std::string dcfRecord(unsigned type, const std::string& file, unsigned level, unsigned feprom);
// A DCF file: the header of `version` and the records.
std::string dcfFile(unsigned version, const std::vector<std::string>& records);

// An adapter microcode image as the console keeps it: a 600-byte header,
// then the bytes of the microcode table, whose bytes 8-15 hold `level`.
std::string adapterUcodeImage(const std::string& level, std::size_t tableBytes = 131072);
// The console's folder of adapter microcode images, below its root.
inline constexpr const char* kAdapterUcodeFolder = "/var/qel/correctiveservice/adapter/";

// The DCF directory of a root, and writing a file into it.
std::string dcfDir(const TempRoot& root);
void writeDcfFile(const TempRoot& root, const std::string& name, const std::string& text);
void writeDcfFile(const TempRoot& root, const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace orvtest
