/*
 * Gathers five power readings into one 22-byte reply. slotOf maps a reading to its place and flag;
 * add finds or starts the collection for its socket, serial and frame, copies the bytes in, and
 * hands the reply out once all five flags are set. A client that goes away midway leaves its
 * collection behind until forget is called for it.
 */
#include "PowerEnvironment.h"

#include <algorithm>
#include <cstring>

#include "BPA_MSG.h"
#include "MsgTypes.h"

PowerEnvironment::Slot PowerEnvironment::slotOf(const BPA_MSG& reading) {
  const std::uint8_t tag = reading.hw.user1;
  switch (reading.hw.msgtype) {
    case BPA_READVOLTAGECURRENT:
      if (tag == kTagTwo) return {0, 4, ReadCurrent1};
      if (tag == kTagOne) return {4, 4, ReadCurrent3};
      break;
    case BPA_READVOLTAGEVOLTS:
      if (tag == kTagTwo) return {8, 4, ReadVolt1};
      if (tag == kTagOne) return {12, 4, ReadVolt3};
      break;
    case BPA_GETENVIRONMENTAL:
      return {16, 6, ReadEnv};
    default:
      break;
  }
  // Flag 0 makes add return before it searches, so an unknown tag never starts a collection.
  return {};
}

bool PowerEnvironment::add(const BPA_MSG& reading, Reply& out) {
  const Slot slot = slotOf(reading);
  if (slot.flag == 0) return false;

  const int fd = reading.clientfd;
  const auto serial = static_cast<std::uint32_t>(reading.user1);
  const unsigned frame = reading.hw.loc.frame();
  auto it = std::find_if(collections.begin(), collections.end(), [&](const Collection& c) {
    return c.fd == fd && c.serial == serial && c.frame == frame;
  });
  if (it == collections.end()) it = collections.insert(collections.end(), Collection{fd, serial, frame, 0, Reply{}});

  // The data bytes follow the command and sequence bytes of the payload;
  // only what the controller sent counts, a failed reading counts as zeros.
  std::uint8_t* dst = it->reply.data.data() + slot.offset;
  std::memset(dst, 0, slot.width);
  if (reading.returncode == 0) {
    // The length includes two lead bytes: 6 gives 4 data bytes, and 2 or less gives 0 instead of
    // wrapping. Whatever a short reading leaves uncopied stays zero from the memset.
    const std::size_t received = reading.hw.length > 2 ? reading.hw.length - 2u : 0u;
    std::memcpy(dst, reading.bpa.b, std::min({slot.width, received, sizeof reading.bpa.b}));
  } else if (it->reply.returncode == 0) {
    it->reply.returncode = reading.returncode;
  }
  it->flags |= slot.flag;
  if (it->flags != kAll) return false;
  out = it->reply;
  collections.erase(it);
  return true;
}

void PowerEnvironment::forget(int fd, std::uint32_t serial) {
  std::erase_if(collections, [&](const Collection& c) { return c.fd == fd && c.serial == serial; });
}
