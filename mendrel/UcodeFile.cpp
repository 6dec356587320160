/*
 * Holds a whole image file in memory and hands it out either packet by packet or as one fixed-size
 * block. The constructor and rollback both load the bytes and set the read position to the start;
 * readNextPacket then advances it, checking each packet against running sector and packet
 * counters. Packet reads need open_, which drops after the last packet, a truncated file or
 * readAllFile, and which rollback raises again.
 */
#include "UcodeFile.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "QelFile.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24 as an int
// would reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

// Only the low 16 bits of the level are kept, the width of the header field it is compared with:
// 0x12345 becomes 0x2345.
UcodeFile::UcodeFile(const std::string& name, unsigned long level)
    : file_name(name), code_level(static_cast<std::uint16_t>(level)) {
  FRAME_TRACE(1, "UcodeFile: file=%s, level=%lx.", name.c_str(), level);
  if (!load()) {
    FRAME_TRACE(0x20, "UcodeFile: Failed to open file=%s, level=%lx. rc=%d", name.c_str(), level, errno);
    throw kImageOpenFailed;
  }
}

bool UcodeFile::load() {
  open_ = qel::readRegularFile(file_name, kImageMaxBytes, bytes_) == 0;
  at_ = 0;
  return open_;
}

UcodeFile::~UcodeFile() = default;

// packet_data points into pkt, so it is good only until the next read overwrites that buffer.
void UcodeFile::takeHeader(std::size_t at) {
  packet_id = pkt[at];
  sequence_number = pkt[at + 1];
  address_or_offset = le32(&pkt[at + 2]);
  code_level_or_data_length = le16(&pkt[at + 6]);
  packet_data = &pkt[at + 8];
  packet_offset = static_cast<int>(at);
}

int UcodeFile::readNextPacket() {
  if (!open_) {
    // The image ended (packet 0x12) or was never whole.
    FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - read past its end. rc=%d",
                file_name.c_str(), kImagePacketSeq);
    return kImagePacketSeq;
  }
  // at_ never passes the end, so this unsigned subtraction cannot wrap.
  if (bytes_.size() - at_ < kPacketSize) {
    FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - file ends before its last packet. rc=%d",
                file_name.c_str(), kImagePacketSeq);
    open_ = false;
    return kImagePacketSeq;
  }
  std::memcpy(pkt, bytes_.data() + at_, kPacketSize);
  at_ += kPacketSize;
  takeHeader(0);
  FRAME_TRACE(1, "UcodeFile::readNextPacket: packet_id=%u, packet_number=%u, sequence_number=%u.", packet_id,
              packet_number, sequence_number);
  const bool header = packet_id == kPktFirstSector || packet_id == kPktNextSector;
  if (header) {
    FRAME_TRACE(1, "UcodeFile::readNextPacket: new sector.");
    sector_address = address_or_offset;
    if (packet_id == kPktFirstSector && code_level_or_data_length != code_level) {
      FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - code level does not match. rc=%d",
                  file_name.c_str(), kImageLevel);
      return kImageLevel;
    }
    // Counting starts at 0, so the first sector must carry sequence 0 and the next one 1.
    if (packet_id == kPktNextSector) ++sector_number;
    if (sequence_number != sector_number) {
      FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - sequence number does not match. rc=%d",
                  file_name.c_str(), kImageSectorSeq);
      return kImageSectorSeq;
    }
    // From here the fields describe the data packet nested behind the sector header; the sector's
    // own address survives in sector_address.
    takeHeader(8);
  }
  // Closed before the remaining checks, so even a rejected last packet ends the reading.
  if (packet_id == kPktLastOfImage) open_ = false;
  if (packet_id != kPktData && packet_id != kPktLastOfSector && packet_id != kPktLastOfImage) {
    FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - unknown packet id 0x%x. rc=%d",
                file_name.c_str(), packet_id, kImagePacketSeq);
    return kImagePacketSeq;
  }
  // The data must fit the packet it came in.
  if (static_cast<std::size_t>(packet_offset) + 8 + code_level_or_data_length > kPacketSize) {
    // A plain packet has room for 1016 data bytes, one that opens a sector for 1008, as 8 + 8 +
    // 1008 = 1024.
    FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - packet longer than its packet. rc=%d",
                file_name.c_str(), kImagePacketSeq);
    return kImagePacketSeq;
  }
  // Numbering restarts at 0 in each sector and wraps from 255 to 0, matching the one-byte sequence
  // field.
  packet_number = header ? 0 : static_cast<std::uint8_t>(packet_number + 1);
  if (sequence_number != packet_number) {
    FRAME_TRACE(0x20, "UcodeFile::readNextPacket: Error in Corrective Service file %s - packet number does not match. rc=%d",
                file_name.c_str(), kImagePacketSeq);
    return kImagePacketSeq;
  }
  return 0;
}

int UcodeFile::readAllFile() {
  if (bytes_.size() != kDspImageSize) return kImageDspSize;
  image_.reset(new (std::nothrow) std::uint8_t[kDspImageSize]);
  if (!image_) return kNoMemory;
  std::memcpy(image_.get(), bytes_.data(), kDspImageSize);
  open_ = false;
  fru_type = image_[0];
  byte_count = le16(&image_[1]);
  pkt_count = le16(&image_[3]);
  // The image's own level replaces the one given to the constructor.
  code_level = le16(&image_[5]);
  packet_data = image_.get();
  // Records counted past the image are no image of this kind.
  if (byte_count > kDspImageSize || pkt_count > kDspImageSize) return kImageDspSize;
  return 0;
}

int UcodeFile::rollback() {
  if (!load()) {
    FRAME_TRACE(0x20, "UcodeFile::rollback: Failed to reopen file=%s, level=%x. rc=%d", file_name.c_str(),
                code_level, errno);
    return kImageOpenFailed;
  }
  packet_number = 0;
  sector_number = 0;
  // packet_data may point into the image freed here, so it is cleared as well.
  image_.reset();
  packet_data = nullptr;
  return 0;
}

}  // namespace ucode
