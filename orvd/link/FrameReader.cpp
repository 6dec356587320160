#include "FrameReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "LinkLog.h"
#include "SOCK_Stream.h"
#include "TimeVal.h"

void blankFrame(XFER_MSG& x) {
  x.msgstart = static_cast<std::int32_t>(MSG_START);
  x.msgopcode = 1;
  x.msgstate = 0;
  x.tid = 0;
  x.tseq = 0;
  x.tnum = 0;
  x.clientfd = -1;
  x.user1 = 0;
  x.retry = 0;
  x.busytry = 0;
  x.life_sec = 0;
  x.life_usec = 0;
  x.returncode = 0;
  x.hw = HW_HDR();
  std::memset(x.payload, 0, 1448);
}

int FrameReader::takeBytes(SOCK_Stream& from, std::uint8_t* into, std::size_t want, TimeVal* timeout, long spinMicros) {
  if (inAt == inHave) {
    const int n = from.recv_some(in, static_cast<unsigned>(sizeof in), timeout, 0, spinMicros);
    if (n <= 0) return n;
    inAt = 0;
    inHave = static_cast<std::size_t>(n);
  }
  const std::size_t k = std::min(want, inHave - inAt);
  std::memcpy(into, in + inAt, k);
  inAt += k;
  return static_cast<int>(k);
}

void FrameReader::reset() {
  inAt = 0;
  inHave = 0;
  headHave = 0;
  payloadHave = 0;
  skipLeft = 0;
  skipped = 0;
}

bool FrameReader::syncHead() {
  constexpr std::uint8_t kMark = 0xAB;  // each byte of the start marker
  constexpr std::size_t kMarkSize = 4;
  const std::size_t have = headHave;
  // No frame class is 0xAB, so in a run of marker bytes the marker is the
  // last four of the run: a frame stays in step even after junk that ends
  // in 0xAB.
  std::size_t keep = have;
  for (std::size_t i = 0; i < have;) {
    if (head[i] != kMark) {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < have && head[i + run] == kMark) ++run;
    if (run >= kMarkSize || i + run == have) {
      keep = run > kMarkSize ? i + run - kMarkSize : i;
      break;
    }
    i += run;
  }
  if (keep > 0) {
    if (skipped == 0)
      linklog::Err("XferLib::ReceiveMsg - header without the start marker ABABABAB from the Hardware "
                    "Server refused; reading on at the next marker");
    skipped += keep;
    std::memmove(head, head + keep, have - keep);
    headHave = have - keep;
  }
  // The marker is whole once the byte after it shows it is not longer.
  if (headHave <= kMarkSize) return false;
  if (skipped > 0) {
    linklog::Log("XferLib::ReceiveMsg - " + std::to_string(skipped) +
                  " bytes skipped to the next start marker");
    skipped = 0;
  }
  return true;
}

int FrameReader::read(SOCK_Stream& from, XFER_MSG& x, TimeVal* timeout, long spinMicros) {
  for (;;) {
    const bool inHead = headHave < HW_HDR::kSize;
    std::uint8_t* into;
    std::size_t want;
    if (inHead) {
      into = head + headHave;
      want = HW_HDR::kSize - headHave;
    } else if (skipLeft > 0) {
      into = payload;
      want = std::min(skipLeft, sizeof payload);
    } else {
      into = payload + payloadHave;
      want = hdr.length - payloadHave;
    }
    // Never more than this frame still needs: the next frame stays in the
    // transport's buffer for the next call.
    const int n = takeBytes(from, into, want, timeout, spinMicros);
    if (n == 0) {
      if (errno == ETIME)
        linklog::Log("XferLib::ReceiveMsg - Read timeout waiting for a response from the Hardware Server.");
      return 0;  // the rest comes later
    }
    if (n < 0) {
      const int err = errno;
      blankFrame(x);
      if (!inHead) x.hw = hdr;
      reset();
      if (err == ECONNRESET) {
        linklog::Err("XferLib::ReceiveMsg - Hardware Server's socket closed.");
      } else {
        linklog::Err(inHead ? "XferLib::ReceiveMsg - Did not read a valid header from the Hardware Server."
                             : "XferLib::ReceiveMsg - Did not read payload from the Hardware Server.");
        linklog::Xfer(x, false);
      }
      return -1;
    }
    const std::size_t got = static_cast<std::size_t>(n);

    if (inHead) {
      headHave += got;
      if (!syncHead() || headHave < HW_HDR::kSize) continue;
      hdr.fromWire(head);
      payloadHave = 0;
      if (hdr.length > XFER_PAYLOAD_SIZE) {
        // Longer than any frame buffer: read it out and drop it, so that
        // the next header starts where it should.
        linklog::Err("XferLib::ReceiveMsg - frame of " + std::to_string(hdr.length) +
                      " payload bytes exceeds the frame buffer of " + std::to_string(XFER_PAYLOAD_SIZE) +
                      " bytes; discarded");
        skipLeft = hdr.length;
        continue;
      }
    } else if (skipLeft > 0) {
      skipLeft -= got;
      if (skipLeft > 0) continue;
      headHave = 0;
      return 0;  // read and dropped
    } else {
      payloadHave += got;
    }
    if (payloadHave < hdr.length) continue;

    // A whole frame: into the caller's buffer.
    blankFrame(x);
    x.hw = hdr;
    std::memcpy(x.payload, payload, hdr.length);
    headHave = 0;
    payloadHave = 0;
    return 1;
  }
}
