// Faults the control port arms for the next N requests of a kind: a busy
// answer, the hardware server's error reply, an error status byte, a delay,
// no answer, a closed socket, an answer with an oversized length, an
// answer written in two pieces with a pause between them (ms=, 100 by
// default), the true answer with its payload cut to value= bytes (half by
// default), a switch JTAG read answered without any chip's values (the
// chips that did not answer), or an answer preceded by `value=` (1 by
// default) frames of another message type that carry the request's
// correlator bytes, as copies of another console's replies would, or the
// true answer to the asker alone, its copies to the other consoles lost.
//
// A fault matches a request by the optional filters (message type, major,
// minor, virtual port, target frame and cage of the location, the first
// register address of a switch JTAG request); the first armed fault that
// matches is used and counted down, in the order the faults were armed.
// A fault armed with after=N lets its first N matching requests through
// untouched (so "the fifth write" is after=4).
// With nothing armed, take() is one emptiness test.
//
// Owned by the Simulator; its single thread only.
#pragma once

#include "HwFrame.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwsim {

enum class FaultKind { Busy, Error, Status, Delay, Drop, Close, Oversize, Split, Cut, NoList, OtherType, NoCopy };

struct Fault {
  FaultKind kind = FaultKind::Error;
  unsigned remaining = 1;
  std::optional<std::uint8_t> msgtype;
  std::optional<std::uint8_t> major;
  std::optional<std::uint8_t> minor;
  std::optional<std::uint32_t> vport;
  std::optional<unsigned> frame;
  std::optional<unsigned> cage;
  std::optional<std::uint32_t> addr;   // first register of a switch JTAG request
  std::optional<std::uint8_t> other;   // othertype: the type of the frames (type=... filters)
  std::optional<std::uint32_t> value;  // status byte, error code or length
  std::optional<unsigned> byte;        // payload byte the status goes to
  std::chrono::milliseconds delay{0};
  unsigned after = 0;                  // matching requests still let through

  bool matches(const HwFrame& request) const;
};

const char* faultName(FaultKind kind);
std::optional<FaultKind> faultKind(const std::string& name);
std::string describe(const Fault& fault);

class FaultPlan {
 public:
  void arm(const Fault& fault) { faults_.push_back(fault); }
  void clear() { faults_.clear(); }
  // The fault for this request, counted down; nullopt for none.
  std::optional<Fault> take(const HwFrame& request);
  const std::vector<Fault>& armed() const { return faults_; }

 private:
  std::vector<Fault> faults_;
};

// The answer a Busy, Error, Status or Oversize fault gives a request: busy
// and status answers echo the request's payload with the status byte set
// (BPC status byte 0, DCA status byte 10, CSP status byte 4).
struct Answer;
Answer faultAnswer(const Fault& fault, const HwFrame& request);

// The first register address of a switch JTAG request (read, write and
// their one-register forms); nullopt for any other request.
std::optional<std::uint32_t> jtagFirstAddress(const HwFrame& request);
// A good answer to a switch JTAG read rewritten as the DCA's answer when
// no chip answered: chip mask 0, the addresses without values. Any other
// answer is returned unchanged.
std::vector<std::uint8_t> withoutChipValues(const HwFrame& request, std::vector<std::uint8_t> answer);

}  // namespace hwsim
