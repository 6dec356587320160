// One frame microcode image file, read for the download of one FRU.
//
// A packet image is a sequence of 1024-byte packets with an 8-byte
// little-endian header (id, sequence, address or offset, level or length);
// each sector opens with a header packet (0x01 the first, 0x02 the others)
// carrying the sector's first data packet at offset 8; data packets 0x10,
// 0x11 ending a sector, 0x12 ending the image. The reader checks the level,
// the sector and packet sequences, and that every packet is whole and its
// data fits its packet. A W196 DSP image is exactly 0x8000 bytes, read
// whole; its header (type, byte count, record count, level) are the first
// bytes of its first record.
//
// Owned by one download; single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ucode {

inline constexpr int kImageOpenFailed = 1303;
inline constexpr int kNoMemory = 1318;
inline constexpr int kImageLevel = 1350;
inline constexpr int kImageSectorSeq = 1351;
inline constexpr int kImagePacketSeq = 1352;
inline constexpr int kImageDspSize = 1353;
inline constexpr std::size_t kPacketSize = 1024;
inline constexpr std::size_t kDspImageSize = 0x8000;
// A longer file is no image of either kind.
inline constexpr std::size_t kImageMaxBytes = 16u << 20;

inline constexpr std::uint8_t kPktFirstSector = 0x01;
inline constexpr std::uint8_t kPktNextSector = 0x02;
inline constexpr std::uint8_t kPktData = 0x10;
inline constexpr std::uint8_t kPktLastOfSector = 0x11;
inline constexpr std::uint8_t kPktLastOfImage = 0x12;

class UcodeFile {
 public:
  // Throws kImageOpenFailed.
  UcodeFile(const std::string& file_name, unsigned long level);
  ~UcodeFile();
  UcodeFile(const UcodeFile&) = delete;
  UcodeFile& operator=(const UcodeFile&) = delete;

  // 0, kImageLevel, kImageSectorSeq or kImagePacketSeq (a short, cut or
  // overlong packet, or the end of the file before packet 0x12, counts as
  // out of sequence).
  int readNextPacket();
  // 0, kImageDspSize or kNoMemory; the records' bounds are checked by the
  // download against the whole image.
  int readAllFile();
  // 0 or kImageOpenFailed.
  int rollback();

  std::uint8_t getPacketNum() const { return packet_number; }
  std::uint8_t getPacketSeqNum() const { return sequence_number; }
  std::uint8_t getPacketId() const { return packet_id; }
  std::uint32_t getPacketAddrOrSecOffset() const { return address_or_offset; }
  std::uint16_t getPacketVersionOrLength() const { return code_level_or_data_length; }
  std::uint16_t getCodeLevel() const { return code_level; }
  std::uint16_t getFruType() const { return fru_type; }
  const std::uint8_t* getPacketData() const { return packet_data; }
  std::uint32_t getSectorAddress() const { return sector_address; }
  std::uint16_t getPacketCount() const { return pkt_count; }
  std::uint16_t getByteCount() const { return byte_count; }
  bool eof() const { return !open_ || at_ >= bytes_.size(); }
  std::uint8_t getData(int i) const { return packet_data ? packet_data[i] : 0; }
  // Bytes of the whole DSP image (0 before readAllFile).
  std::size_t imageSize() const { return image_ ? kDspImageSize : 0; }

 private:
  void takeHeader(std::size_t at);
  // Reads the whole file (a regular file of at most kImageMaxBytes); false
  // with errno set when it is none.
  bool load();

  std::string file_name;
  std::uint16_t code_level = 0;
  std::uint8_t packet_number = 0;
  std::uint8_t sector_number = 0;
  std::uint32_t sector_address = 0;
  int packet_offset = 0;
  // The file's bytes, read whole when it is opened, and the next packet's
  // place in them; "closed" after the image's last packet.
  std::string bytes_;
  std::size_t at_ = 0;
  bool open_ = false;
  std::uint8_t packet_id = 0;
  std::uint8_t sequence_number = 0;
  std::uint32_t address_or_offset = 0;
  std::uint16_t code_level_or_data_length = 0;
  const std::uint8_t* packet_data = nullptr;
  std::uint8_t pkt[kPacketSize] = {};
  std::uint16_t fru_type = 0;
  std::uint16_t byte_count = 0;
  std::uint16_t pkt_count = 0;
  std::unique_ptr<std::uint8_t[]> image_;
  bool first_read_ = true;
};

}  // namespace ucode
