// The collection of a power-environment reply: five bulk power controller
// readings (two volt and two current readings told apart by the tag in
// hw.user1, and the environmental reading) copied into one 22-byte block:
//
//   bytes  0-3   current, tag 2      bytes  8-11  volts, tag 2
//   bytes  4-7   current, tag 1      bytes 12-15  volts, tag 1
//   bytes 16-21  environmental
//
// One collection per client stamp (socket and serial) and frame, so two
// requests in flight at once, from one client or from two, never mix. The
// readings may arrive in any order; one that arrives twice overwrites its
// bytes. A failed reading is sent as zero bytes and its return code goes
// into the reply's header.
//
// Owned by the server object (OrvExt); external-interface thread only.
// Collections are few (one per request in flight): searches are linear.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class BPA_MSG;

class PowerEnvironment {
 public:
  static constexpr std::size_t kSize = 22;
  static constexpr std::uint8_t kTagOne = 1;
  static constexpr std::uint8_t kTagTwo = 2;

  struct Reply {
    std::array<std::uint8_t, kSize> data{};
    std::int32_t returncode = 0;  // the first failed reading's code, else 0
  };

  // Files one reading (BPA_READVOLTAGECURRENT, BPA_READVOLTAGEVOLTS or
  // BPA_GETENVIRONMENTAL) of the client stamped in it. True when it was the
  // last of the five of its client and frame: the reply is in `out` and the
  // collection is closed. A reading of another type or tag is ignored.
  bool add(const BPA_MSG& reading, Reply& out);
  // Drops the collections of a connection that closed.
  void forget(int fd, std::uint32_t serial);
  std::size_t open() const { return collections.size(); }

 private:
  enum Flag : unsigned {
    ReadCurrent1 = 1,
    ReadCurrent3 = 2,
    ReadVolt1 = 4,
    ReadVolt3 = 8,
    ReadEnv = 16,
    kAll = 31,
  };
  // Where a reading goes in the block, and which of the five it is.
  struct Slot {
    std::size_t offset = 0;
    std::size_t width = 0;
    unsigned flag = 0;  // 0: not a reading of the collection
  };
  static Slot slotOf(const BPA_MSG& reading);

  struct Collection {
    int fd;
    std::uint32_t serial;
    unsigned frame;
    unsigned flags = 0;
    Reply reply;
  };
  std::vector<Collection> collections;
};
