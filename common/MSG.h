// `MSG`, the base class of every request, reply, async and internal
// message, with the byte helpers that the message classes share.
//
// A message is a heap object whose ownership passes with the pointer
// through the queues: whoever takes it off a queue owns it and deletes it
// (or puts it on another queue). It has no lock: it belongs to one thread at
// a time, the one that created it or took it off a queue.
//
// The twelve bookkeeping fields and the header copy `hw` form the 70-byte
// message image (getImage/setImage, little-endian, written field by field
// since the object has a virtual table). Subclasses add one payload record;
// payloadBytes/payloadCapacity give that record, and every copy or dump of
// a payload stays inside it whatever the header's `length` says.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "HW_HDR.h"
#include "LocId.h"
#include "MsgTypes.h"

// A number that names one message for the life of the process, from one
// counter: never given twice, so it still names a message after that
// message was deleted and its memory given to another. A copy is another
// message and gets a number of its own; assignment keeps the target's.
// Safe to construct on any thread.
class MsgSerial {
 public:
  MsgSerial();
  MsgSerial(const MsgSerial&) : MsgSerial() {}
  MsgSerial& operator=(const MsgSerial&) { return *this; }

  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_;
};

class MSG {
 public:
  std::int32_t msgstart;
  std::int16_t msgopcode;
  std::int16_t msgstate;  // MSGSTATE
  std::int32_t tid;
  std::int16_t tseq;
  std::int16_t tnum;
  std::int32_t clientfd;  // external-interface client socket, -1 none
  std::int32_t user1;
  std::int16_t retry;
  std::int16_t busytry;
  timeval life;  // absolute deadline of a request in flight
  std::int32_t returncode;  // MSG_RC
  HW_HDR hw;
  // Not part of the image: the transport never touches it, so an answer,
  // which comes back as its request, carries its request's number.
  MsgSerial serial;

  MSG();
  MSG(const MSG&) = default;
  MSG& operator=(const MSG&) = default;

  // Virtual operations, in this slot order: destructor, Decode, dump.
  virtual ~MSG();
  // Converts the payload from wire to host order in place and sets the
  // return code of an error the device reported; never clears one. Called
  // once, when a task takes the message off its queue. Does nothing here.
  virtual void Decode();
  // Writes the message as text; the base dump writes no final end of line.
  virtual void dump(std::ostream& os) const;
  // The class's own payload record (none here).
  virtual std::uint8_t* payloadBytes();
  virtual std::size_t payloadCapacity() const;
  // Puts an answer's `len` payload bytes in at offset 0, as setPayload
  // does. A class whose requests hold bytes that their answer does not need
  // lets them go here: the transport copies every answer in through it,
  // once the request will not be sent again.
  virtual int setAnswer(const void* data, std::size_t len);

  const std::uint8_t* payloadBytes() const { return const_cast<MSG*>(this)->payloadBytes(); }

  int GetRet() const { return returncode; }
  const char* msgtypestr() const { return msgTypeName(hw.msgtype); }
  const char* msgqidstr() const { return msgQidName(hw.id); }

  // Switch-adapter chip number to device number: 0-7 give 2, 3, 6, 7, 8, 9,
  // 12, 13; anything else 0.
  static unsigned int ChipToDev(unsigned int chip);

  // The 70-byte image in wire order, and back (every image field is set;
  // the payload is untouched).
  void getImage(std::uint8_t* out) const;
  void setImage(const std::uint8_t* in);

  // Copies `len` bytes into the payload at `offset`. Bytes that would pass
  // the end of the payload record are dropped: the message then gets return
  // code 9, an error line is logged and -1 is returned; otherwise 0.
  int setPayload(const void* data, std::size_t len, std::size_t offset = 0);

  // Fills a frame buffer: the image, then the first `hw.length` payload
  // bytes. A length beyond the payload record is clipped (in the buffer's
  // header too), the message gets return code 9 and -1 is returned.
  int toXfer(XFER_MSG& x) const;
  // Takes the image and `hw.length` payload bytes from a frame buffer, as
  // an answer (setAnswer), with the clipping of setPayload.
  int fromXfer(const XFER_MSG& x);

  // The dump as text.
  std::string dumpText() const;
  // Appends the dump to `out` (what dumpText gives), without a copy.
  void appendDump(std::string& out) const;

 protected:
  // The header dump of every message (what MSG::dump writes).
  void baseDump(std::ostream& os) const;

 private:
  // Appends the header dump and the first `n` payload bytes to `t`.
  void baseDumpText(std::string& t, std::size_t n) const;
};

// Number of set bits among the 8 bits.
int countbits(unsigned char c);

// Eight bytes seen as one 64-bit word, one 32-bit word, four 16-bit words or
// eight bytes; used to reverse byte order.
union membits {
  std::uint64_t l;
  std::uint32_t i;
  std::uint16_t s[4];
  std::uint8_t c[8];

  // Reverse the referenced value's bytes in place.
  static void int2(unsigned int& v);
  static void ushort2(unsigned short& v);
  static void huge2(unsigned long long& v);
  // Reverse the union's own first 4, 2 or 8 bytes in place.
  void int2();
  void ushort2();
  void huge2();
  static void swapc(unsigned char& a, unsigned char& b);
};
static_assert(sizeof(membits) == 8);

// Prints fields of a record, one per line, driven by a format string:
// b/B byte, s/S 16 bits (little/big-endian), i/I 32 bits, h/H 64 bits, x a
// zero-terminated text, digits 1/2/4/8 skip that many bytes. Each character
// ends a line and uses the next name. The walk stops at the end of the
// format or at the first field that would read past `limit` bytes. Leaves
// the stream in hexadecimal with fill '0'.
void dumpfields(std::ostream& os, const void* data, const char* format, const char* const* names,
                std::size_t limit = static_cast<std::size_t>(-1));
