/*
 * Picks the armed fault that applies to a request and builds the answers that can be made from the
 * request alone. take() asks each fault in turn whether its filters match, using up its after
 * count first and then its remaining count, and hands back a copy. The caller passes that copy to
 * faultAnswer for a busy, status, error or oversize reply. A read without chip values is instead
 * made from the true answer by withoutChipValues. The order of the armed list matters, because the
 * first fault that is ready wins.
 */
#include "FaultPlan.h"

#include "BpcPayload.h"
#include "Dispatch.h"

#include <algorithm>

namespace hwsim {

namespace {

// One table serves both directions, faultName and faultKind, so a new kind needs its entry here to
// be named and to be found by name.
struct KindName {
  FaultKind kind;
  const char* name;
};
constexpr KindName kKinds[] = {
    {FaultKind::Busy, "busy"},   {FaultKind::Error, "error"}, {FaultKind::Status, "status"},
    {FaultKind::Delay, "delay"}, {FaultKind::Drop, "drop"},   {FaultKind::Close, "close"},
    {FaultKind::Oversize, "oversize"}, {FaultKind::Split, "split"},   {FaultKind::Cut, "cut"},
    {FaultKind::NoList, "nolist"},   {FaultKind::OtherType, "othertype"}, {FaultKind::NoCopy, "nocopy"},
};

// Decides where a status goes when the fault names no byte: payload byte 10 for types 49 to 77,
// byte 0 for other BPA requests.
bool isDcaType(std::uint8_t t) { return t >= 49 && t <= 77; }

// The request's payload with one status byte set, padded to reach it.
std::vector<std::uint8_t> withStatus(const HwFrame& request, unsigned byte, std::uint8_t value) {
  std::vector<std::uint8_t> p = request.payload;
  // A 4-byte payload with the status at byte 10 grows to 11 bytes, bytes 4 to 9 being zero.
  if (p.size() <= byte) p.resize(byte + 1, 0);
  p[byte] = value;
  return p;
}

}  // namespace

bool Fault::matches(const HwFrame& request) const {
  // An unset filter matches anything. With addr set, a request that has no JTAG address gives
  // nullopt, which does not equal the address, so the fault passes it by.
  const HwHeader& h = request.hdr;
  return (!msgtype || *msgtype == h.msgtype) && (!major || *major == h.major) && (!minor || *minor == h.minor) &&
         (!vport || *vport == h.vport) && (!frame || *frame == h.locFrame()) && (!cage || *cage == h.locCage()) &&
         (!addr || jtagFirstAddress(request) == addr);
}

std::optional<std::uint32_t> jtagFirstAddress(const HwFrame& request) {
  if (request.hdr.major != kMajorBpa) return std::nullopt;
  const std::vector<std::uint8_t>& p = request.payload;
  if (p.empty() || p[0] != kBpcDcaPassThrough) return std::nullopt;
  std::optional<DcaRequest> r = DcaRequest::parse(p);
  // The address takes the first two data bytes, so shorter data has none to compare.
  if (!r || r->major != kDcaClassSwitch || r->data.size() < 2) return std::nullopt;
  if (r->minor != kDcaJtagRead && r->minor != kDcaJtagWrite && r->minor != kDcaJtagMulti && r->minor != kDcaJtagMask)
    return std::nullopt;
  // High byte first: 0x12 0x34 is register 0x1234.
  return std::uint32_t{r->data[0]} << 8 | r->data[1];
}

std::vector<std::uint8_t> withoutChipValues(const HwFrame& request, std::vector<std::uint8_t> answer) {
  std::optional<DcaRequest> r = DcaRequest::parse(request.payload);
  if (!r || r->major != kDcaClassSwitch || r->minor != kDcaJtagRead) return answer;
  // The length is tested before the DCA status byte is read, and an answer that already reports a
  // failure keeps its own status.
  if (answer.empty() || answer[0] != kBpcGood || answer.size() <= kDcaAnswerStatus || answer[kDcaAnswerStatus] != 0)
    return answer;
  // Two address bytes per register, limited to the data present, and an odd last byte is dropped:
  // a count of 3 with 5 data bytes copies 4.
  const std::size_t n = std::min<std::size_t>(2u * r->regcnt, r->data.size());
  return dcaReply(*r, 0, r->regcnt, std::vector<std::uint8_t>(r->data.begin(), r->data.begin() + static_cast<std::ptrdiff_t>(n & ~std::size_t{1})));
}

const char* faultName(FaultKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.name;
  return "?";
}

std::optional<FaultKind> faultKind(const std::string& name) {
  for (const KindName& k : kKinds)
    if (name == k.name) return k.kind;
  return std::nullopt;
}

std::string describe(const Fault& f) {
  // Filters and values left unset are not printed, nor is an after count of 0, so the text shows
  // what narrows the fault.
  std::string s = std::string(faultName(f.kind)) + " " + std::to_string(f.remaining);
  if (f.msgtype) s += " type=" + std::to_string(*f.msgtype);
  if (f.major) s += " major=" + std::to_string(*f.major);
  if (f.minor) s += " minor=" + std::to_string(*f.minor);
  if (f.vport) s += " vport=" + std::to_string(*f.vport);
  if (f.frame) s += " frame=" + std::to_string(*f.frame);
  if (f.cage) s += " cage=" + std::to_string(*f.cage);
  if (f.addr) s += " addr=" + std::to_string(*f.addr);
  if (f.other) s += " other=" + std::to_string(*f.other);
  if (f.value) s += " value=" + std::to_string(*f.value);
  if (f.byte) s += " byte=" + std::to_string(*f.byte);
  if (f.kind == FaultKind::Delay || f.kind == FaultKind::Split) s += " ms=" + std::to_string(f.delay.count());
  if (f.after) s += " after=" + std::to_string(f.after);
  return s;
}

std::optional<Fault> FaultPlan::take(const HwFrame& request) {
  if (faults_.empty()) return std::nullopt;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->matches(request)) continue;
    // A fault still waiting uses up one of its passes and the search goes on, so a later fault can
    // take the same request. With after=4 four matches pass and the fifth gets the fault. Faults
    // behind the one returned are not counted.
    if (it->after > 0) {
      --it->after;
      continue;
    }
    // Copied first because erase destroys the element; the copy's remaining is the count before
    // this use.
    Fault f = *it;
    if (--it->remaining == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

Answer faultAnswer(const Fault& f, const HwFrame& request) {
  const HwHeader& h = request.hdr;
  switch (f.kind) {
    case FaultKind::Busy:
      // BPA and DCA: the BPC status byte 'X'; CSP: status byte 0xFF (or 0x0D).
      if (h.major == kMajorBpa) return Answer::good(h, withStatus(request, f.byte.value_or(0), 'X'));
      if (h.major == kMajorCsp)
        return Answer::good(h, withStatus(request, f.byte.value_or(4), static_cast<std::uint8_t>(f.value.value_or(0xFF))));
      return Answer::error(h, kHsErrInjected);  // no busy state for the server's own requests
    case FaultKind::Status: {
      std::uint8_t v = static_cast<std::uint8_t>(f.value.value_or(1));
      if (h.major == kMajorBpa) return Answer::good(h, withStatus(request, f.byte.value_or(isDcaType(h.msgtype) ? 10 : 0), v));
      if (h.major == kMajorCsp) return Answer::good(h, withStatus(request, f.byte.value_or(4), v));
      return Answer::error(h, kHsErrInjected);
    }
    case FaultKind::Oversize: {
      // The length is held to what 16 bits can carry. Resizing cuts as well as pads, so a small
      // value= gives a shorter echo and 0 an empty one.
      std::uint32_t len = std::clamp<std::uint32_t>(f.value.value_or(kMaxPayload + 1), 0, 0xffff);
      std::vector<std::uint8_t> p = request.payload;
      p.resize(len, 0);
      return Answer::good(h, std::move(p));
    }
    // Kinds without a case of their own also end here as an error reply, with value= as its code
    // when given.
    case FaultKind::Error:
    default:
      return Answer::error(h, f.value.value_or(kHsErrInjected));
  }
}

}  // namespace hwsim
