// The frame being read off the hardware-server stream. It belongs to the
// socket, not to a reading object: whichever thread reads next (under the
// transport's read lock) goes on with it.
//
// A frame is read in three states:
//   header  - header bytes are gathered from a start marker on; bytes in
//             front of the marker are skipped (one error line when the
//             skipping begins, one line with the count once the marker is
//             found), so the stream stays in step after junk;
//   payload - the header is whole; its payload is gathered;
//   skip    - the header named a payload longer than any frame buffer:
//             the payload is read out and dropped, and reading goes on at
//             the next header.
// A whole frame goes into the caller's frame buffer and reading starts
// again at a header. A read failure forgets the frame and whatever was
// buffered (reset); so does a new connection.
//
// One read takes what has arrived, up to 64 KiB: the frames in it are
// taken from the buffer by the calls that follow, and no read ever blocks
// on the rest of a frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HW_HDR.h"

class SOCK_Stream;
class TimeVal;

// Clears a frame buffer to the blank frame a send or a read starts from.
void blankFrame(XFER_MSG& x);

class FrameReader {
 public:
  // 1: a whole frame is in `x`; 0: none (not complete yet, time-out, or an
  // oversized frame read out and dropped); -1: the read failed (logged,
  // the stream forgotten). `spinMicros`: each wait for bytes first looks
  // that long without sleeping.
  int read(SOCK_Stream& from, XFER_MSG& x, TimeVal* timeout, long spinMicros);
  // Bytes read off the socket and not taken yet.
  bool buffered() const { return inAt < inHave; }
  // Forgets a frame begun (a new connection, or a failed read).
  void reset();

 private:
  // Up to `want` bytes of the stream: from what was read before, else from
  // one read of the socket (as recv_some: 0 and errno when none came).
  int takeBytes(SOCK_Stream& from, std::uint8_t* into, std::size_t want, TimeVal* timeout, long spinMicros);
  // Drops the bytes in front of the next start marker from the header
  // being read; true when it begins with a marker.
  bool syncHead();

  std::uint8_t head[HW_HDR::kSize];
  std::size_t headHave = 0;     // header bytes so far, from a start marker
  HW_HDR hdr;                   // the header, once whole
  std::size_t payloadHave = 0;  // payload bytes so far
  std::size_t skipLeft = 0;     // bytes of an oversized payload still to drop
  std::size_t skipped = 0;      // bytes dropped so far looking for a marker
  std::uint8_t payload[XFER_PAYLOAD_SIZE];
  std::size_t inAt = 0;
  std::size_t inHave = 0;
  std::uint8_t in[65536];
};
