/*
 * Builds microcode images and DCF text in memory and writes DCF files below a test's root.
 * packetImage and imageChecksum both take their data from packetData, which depends only on the
 * spec, so the sum matches the image without parsing it. Image headers are little-endian whatever
 * the spec says; bigEndian affects only the three words at the start of the data.
 */
#include "UcodeFixtures.h"

#include <cstdio>
#include <fstream>

namespace orvtest {

namespace {

constexpr std::size_t kPacket = 1024;
constexpr std::uint32_t kSector = 0x4000;

// 0x1234 is stored as 12 34 when `big`, else as 34 12.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v, bool big) {
  b[at] = static_cast<std::uint8_t>(big ? v >> 8 : v);
  b[at + 1] = static_cast<std::uint8_t>(big ? v : v >> 8);
}
void le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The data of packet p of sector s.
std::vector<std::uint8_t> packetData(const ImageSpec& spec, unsigned s, unsigned p) {
  std::vector<std::uint8_t> d(spec.dataPerPacket);
  for (std::size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<std::uint8_t>((spec.seed * 31 + s * 7 + p * 13 + i * 3) & 0xff);
  // Written over the pattern before anyone sums it, so imageChecksum counts these words too. Data
  // shorter than 6 bytes keeps the plain pattern.
  if (s == 0 && p == 0 && d.size() >= 6) {
    put16(d, 0, spec.level, spec.bigEndian);
    put16(d, 2, static_cast<std::uint16_t>(spec.sectors), spec.bigEndian);
    put16(d, 4, spec.dspLevel, spec.bigEndian);
  }
  return d;
}

}  // namespace

// A sector's first packet carries 16 bytes of headers, the others 8, so dataPerPacket may be at
// most 1008; the rest of each packet stays zero.
std::vector<std::uint8_t> packetImage(const ImageSpec& spec) {
  std::vector<std::uint8_t> out;
  for (unsigned s = 0; s < spec.sectors; ++s) {
    for (unsigned p = 0; p < spec.packetsPerSector; ++p) {
      std::uint8_t pkt[kPacket] = {};
      const bool last = p + 1 == spec.packetsPerSector;
      // Two sectors of three packets get 10 10 11, then 10 10 12.
      const std::uint8_t id = !last ? 0x10 : (s + 1 == spec.sectors ? 0x12 : 0x11);
      std::size_t at = 0;
      if (p == 0) {
        pkt[0] = s == 0 ? 0x01 : 0x02;
        pkt[1] = static_cast<std::uint8_t>(s);
        le32(&pkt[2], s * kSector);
        le16(&pkt[6], spec.level);
        at = 8;
      }
      std::vector<std::uint8_t> d = packetData(spec, s, p);
      pkt[at] = id;
      pkt[at + 1] = static_cast<std::uint8_t>(p);
      // The offset restarts at 0 in each sector; the sector's own address is in its first packet.
      le32(&pkt[at + 2], static_cast<std::uint32_t>(p * spec.dataPerPacket));
      le16(&pkt[at + 6], static_cast<std::uint16_t>(d.size()));
      std::copy(d.begin(), d.end(), pkt + at + 8);
      out.insert(out.end(), pkt, pkt + kPacket);
    }
  }
  return out;
}

// Sums data bytes only, without headers or padding, modulo 2^32.
std::uint32_t imageChecksum(const ImageSpec& spec) {
  std::uint32_t sum = 0;
  for (unsigned s = 0; s < spec.sectors; ++s)
    for (unsigned p = 0; p < spec.packetsPerSector; ++p)
      for (std::uint8_t b : packetData(spec, s, p)) sum += b;
  return sum;
}

std::string adapterUcodeImage(const std::string& level, std::size_t tableBytes) {
  std::string img(600 + tableBytes, '\0');
  for (std::size_t i = 600; i < img.size(); ++i) img[i] = static_cast<char>((i * 31) >> 2);
  // `level` should have 8 characters: another length shifts what follows and changes the image's
  // size.
  if (tableBytes >= 16) img.replace(608, 8, level);
  return img;
}

// Numbers are printed in hex without a prefix, and a line beyond 255 characters is cut.
std::string dcfRecord(unsigned type, const std::string& file, unsigned level, unsigned feprom) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%x %s %x %x 1000 204 1 205 1 206 1 210 200 1 230 8 202 1 203 1 220 222 207 1 208 1 201 1", type,
                file.c_str(), level, feprom);
  return line;
}

std::string dcfFile(unsigned version, const std::vector<std::string>& records) {
  char head[64];
  std::snprintf(head, sizeof head, "D %x V\n", version);
  std::string out = head;
  for (const std::string& r : records) out += r + "\n";
  return out;
}

std::string dcfDir(const TempRoot& root) { return root.path("/var/qel/correctiveservice/frame/"); }

void writeDcfFile(const TempRoot& root, const std::string& name, const std::string& text) {
  root.write("/var/qel/correctiveservice/frame/" + name, text);
}

void writeDcfFile(const TempRoot& root, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Built from the byte range, so zero bytes do not end the text.
  writeDcfFile(root, name, std::string(bytes.begin(), bytes.end()));
}

}  // namespace orvtest
