// Frame microcode fixtures: DCF files whose records name hwsim's FRU
// register map (hwsim/FruFeprom.h) and packet images whose first sector
// opens with the header hwsim reads (level, sector count, embedded DSP
// level, in the FRU's byte order), written below a root's DCF directory;
// and what hwsim's FEPROM holds once such an image is programmed.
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

// The DCF directory of a root, and writing a file into it.
std::string dcfDir(const TempRoot& root);
void writeDcfFile(const TempRoot& root, const std::string& name, const std::string& text);
void writeDcfFile(const TempRoot& root, const std::string& name, const std::vector<std::uint8_t>& bytes);

}  // namespace orvtest
