/*
 * Decodes and prints the service processor's command replies. A leaf decoder first runs the family
 * check of the status byte, stops if a return code is set, checks with needData that enough data
 * arrived, and then copies big-endian fields into host-order members or points into the record.
 * The dumps rely on those members, so Decode comes first. Two process-wide hooks steer the
 * decoding: one tells whether a reply belongs to this console, which decides if file ids are taken
 * from it, the other selects the cage map.
 */
#include "CSP_MSG.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "OrvEndian.h"
#include "OrvLog.h"

using namespace orv;

namespace {

const char* const kCspNames[] = {"Status   ", "Command  ", "Resource ", "opcode   "};
const char* const kLargeTitle = "CSP LARGE MSG DUMP START: ---------------------------------------\n";

// Undoes the uid packing of adapter locations (uid stored times 16).
loc_id_t unpackLoc(std::uint32_t word) {
  loc_id_t l(word);
  // Only SMA locations carry the shift, so other types keep their uid. A stored uid of 0x30
  // becomes 3.
  if (l.type() == SMA) l.setUid(l.uid() >> 4);
  return l;
}

// The hooks are atomic because they are process-wide and may be read while another thread sets
// them; null selects the default answer.
std::atomic<CspIsMyIpFn> isMyIpHook{nullptr};
std::atomic<CspFlagFn> kestrinHook{nullptr};

// The header's length counts eight bytes ahead of the data, so a length of 24 means 16 data bytes.
// A length of 8 or less gives 0 instead of wrapping round, and cap keeps the result inside the
// record.
std::size_t dataBytesOf(std::uint16_t length, std::size_t cap) {
  return length > 8 ? std::min<std::size_t>(length - 8u, cap) : 0;
}

void reportShort(const MSG& m, const char* who, std::size_t have, std::size_t need) {
  std::ostringstream os;
  os << who << "::Decode " << m.msgtypestr() << " reply of " << have << " data bytes, " << need
     << " needed; not decoded";
  orvError(os.str());
}

// Makes the text that starts at b[start] end inside the record without
// taking in bytes the reply did not carry: the first zero byte before
// `have` ends it, else a zero is written at `have` (or at the record's last
// byte when the reply filled it). Returns the text.
char* boundText(std::uint8_t* b, std::size_t start, std::size_t have, std::size_t cap) {
  // A start outside the record has no byte to terminate, so the result is null.
  if (start >= cap) return nullptr;
  if (have > start && std::memchr(b + start, 0, have - start) != nullptr)
    return reinterpret_cast<char*>(b + start);
  // With start 4, 10 bytes received and a cap of 64, the zero goes to b[10]. If all 64 arrived it
  // goes to b[63] and replaces the last character. If nothing arrived from start on, it goes to
  // b[start] and the text is empty.
  b[std::max(start, std::min(have, cap - 1))] = 0;
  return reinterpret_cast<char*>(b + start);
}

// An "another console's reply" decision for one header address.
bool othersReply(const MSG& m) { return !cspReplyIsMine(m.hw.ip); }

}  // namespace

// Passing null restores a default. The two stores are separate, so a decoder running meanwhile can
// see one new hook and one old.
void setCspReplyHooks(CspIsMyIpFn isMyIp, CspFlagFn kestrinPMU) {
  isMyIpHook.store(isMyIp);
  kestrinHook.store(kestrinPMU);
}

bool cspReplyIsMine(std::uint32_t ip) {
  // The pointer is loaded once, so the null test and the call see the same hook even if it is
  // replaced in between. Without a hook each reply counts as this console's own.
  const CspIsMyIpFn f = isMyIpHook.load();
  return f == nullptr || f(ip);
}

bool cspKestrinPMU() {
  // Without a hook the answer is false, which selects the normal cage map.
  const CspFlagFn f = kestrinHook.load();
  return f != nullptr && f();
}

template <class Pkt>
std::size_t CspFamily<Pkt>::dataLength() const {
  return dataBytesOf(hw.length, sizeof(csp.b));
}

// On a short reply this logs, sets the decode error and returns false; the caller must then leave
// the data alone. Bytes beyond the reply would be whatever the record held before.
template <class Pkt>
bool CspFamily<Pkt>::needData(std::size_t n, const char* who) {
  if (dataLength() >= n) return true;
  reportShort(*this, who, dataLength(), n);
  returncode = MSG_DECODE_ERR;
  return false;
}

template <class Pkt>
void CspFamily<Pkt>::Decode() {
  if (csp.status != 0) returncode = MSG_CSP_ERR;
}

// A failed reply gets the base dump instead of the titled fields, but the status text closes the
// dump in both cases. The fields start at byte 4 of the record, the status byte.
template <class Pkt>
void CspFamily<Pkt>::dumpUnder(std::ostream& os, const char* title) const {
  if (returncode != 0) {
    baseDump(os);
  } else {
    os << title;
    dumpfields(os, reinterpret_cast<const std::uint8_t*>(&csp) + 4, "bbbb", kCspNames,
               sizeof(csp) - 4);
  }
  os << cspErrText(csp.status) << " : --------------------------------------------" << std::endl;
}

// The template bodies stand in this source file, so a further packet type needs its own
// instantiation here or its users will not link.
template class CspFamily<CSP_PKT>;
template class CspFamily<CSP2_PKT>;
template class CspFamily<CspAnswer_PKT>;

void CSP_MSG::dump(std::ostream& os) const {
  dumpUnder(os, "CSP MSG DUMP START: --------------------------------------------\n");
}

void CSP2_MSG::dump(std::ostream& os) const { dumpUnder(os, kLargeTitle); }

// Both pointers lead into csp.b of this same message, so there is nothing to free.
GetCECMTMS_MSG::~GetCECMTMS_MSG() {
  machine = nullptr;
  sn = nullptr;
}

bool GetCspSysInfo_MSG::isReady(unsigned int chip) const {
  // Device 0 is the most significant bit, so device 2 tests 0x20000000. The device number has to
  // be 0 to 31 for the shift to be defined.
  return (adapter_ready >> (31 - ChipToDev(chip))) & 1u;
}

bool GetSmaLinkInfo_MSG::isPresent(unsigned int chip) const {
  return (SMApresent >> (31 - ChipToDev(chip))) & 1u;
}

bool GetSmaLinkInfo_MSG::isFunctional(unsigned int chip) const {
  return (SMAfunctional >> (31 - ChipToDev(chip))) & 1u;
}

// The index counts entries in the order received, not device numbers. An index past the end is
// logged and leaves link untouched.
int GetSmaLinkInfo_MSG::Extract(unsigned int i, SMAlink_t& link) const {
  if (i >= smainfo.size()) {
    std::ostringstream os;
    os << "GetSmaLinkInfo_MSG::Extract no link entry " << i << " of " << smainfo.size();
    orvError(os.str());
    return -1;
  }
  const SmaLinkInfo& e = smainfo[i];
  // Only the top byte counts: 0x00123456 means timing is good, 0x01000000 means it is not.
  link.link0Timing = (e.link0status >> 24) == 0;
  link.link1Timing = (e.link1status >> 24) == 0;
  // The adapter's own location is the 32 bits of mac0a from bit 20 up, while the neighbours'
  // locations are the low 32 bits of the status registers.
  link.SMAloc = unpackLoc(static_cast<std::uint32_t>(e.mac0a >> 20));
  link.port0_nbr_loc = unpackLoc(static_cast<std::uint32_t>(e.mac0status));
  link.port1_nbr_loc = unpackLoc(static_cast<std::uint32_t>(e.mac1status));
  // The neighbour's port is in bits 33 to 35: an upper word of 0x0000000A gives 5.
  link.port0_nbr_port = static_cast<std::uint8_t>((e.mac0status >> 33) & 7);
  link.port1_nbr_port = static_cast<std::uint8_t>((e.mac1status >> 33) & 7);
  // Bit 57 is the link enable and bit 58 the port enable, so a register of 0x0600000000000000 has
  // both set.
  link.port0_link_enable = static_cast<std::uint8_t>((e.mac0a >> 57) & 1);
  link.port0_port_enable = static_cast<std::uint8_t>((e.mac0a >> 58) & 1);
  link.port1_link_enable = static_cast<std::uint8_t>((e.mac1a >> 57) & 1);
  link.port1_port_enable = static_cast<std::uint8_t>((e.mac1a >> 58) & 1);
  link.physicalID_reg = static_cast<std::uint16_t>(e.physid >> 16);
  return 0;
}

std::uint64_t GetSmaLinkInfo_MSG::Mac1Status(unsigned int i) const {
  // A missing entry gives 0 without a log line, so the result alone does not tell it from a
  // register that is zero.
  return i < smainfo.size() ? smainfo[i].mac1status : 0;
}

SCOMRegister_MSG::SCOMRegister_MSG() {}

// Reads 72 bytes at fixed offsets without checking, so the caller must have made sure they are
// there. toWire uses the same offsets, and the two must change together.
void SmaLinkInfo::fromWire(const std::uint8_t* in) {
  smadevice = getBe32(in + 0);
  chipid = getBe32(in + 4);
  mac0a = getBe64(in + 8);
  mac0b = getBe64(in + 16);
  mac0status = getBe64(in + 24);
  mac1a = getBe64(in + 32);
  mac1b = getBe64(in + 40);
  mac1status = getBe64(in + 48);
  link0status = getBe32(in + 56);
  link1status = getBe32(in + 60);
  physid = getBe32(in + 64);
  pad1 = getBe32(in + 68);
}

void SmaLinkInfo::toWire(std::uint8_t* out) const {
  putBe32(out + 0, smadevice);
  putBe32(out + 4, chipid);
  putBe64(out + 8, mac0a);
  putBe64(out + 16, mac0b);
  putBe64(out + 24, mac0status);
  putBe64(out + 32, mac1a);
  putBe64(out + 40, mac1b);
  putBe64(out + 48, mac1status);
  putBe32(out + 56, link0status);
  putBe32(out + 60, link1status);
  putBe32(out + 64, physid);
  putBe32(out + 68, pad1);
}

// ---------------------------------------------------------------------------
// Leaf decodings and dumps of the CSP replies.

namespace {

// This only logs; the caller limits its own loop and sets the return code.
void reportClip(const MSG& m, const char* who, const char* what, std::size_t claimed,
                std::size_t fit) {
  std::ostringstream os;
  os << who << "::Decode " << m.msgtypestr() << " names " << claimed << " " << what << ", only "
     << fit << " fit; the rest is dropped";
  orvError(os.str());
}

// The record's 32 bytes in the console's own order (little-endian), as the
// field printer's lower-case letters read them.
void scomImage(const MP_Regs_Cmd_t& r, std::uint8_t* out) {
  out[0] = r.isValid;
  out[1] = r.cmd;
  out[2] = r.reserved1;
  out[3] = r.chipSelectMode;
  putLe32(out + 4, r.chipID);
  putLe32(out + 8, r.SCOMaddr);
  putLe32(out + 12, r.reserved2);
  putLe64(out + 16, r.regval);
  putLe64(out + 24, r.dataMask);
}

// Location-code number to cage, one map per frame variant.
struct CageMapEntry {
  std::uint8_t k;
  std::uint8_t cage;
};
constexpr CageMapEntry kKestrinCages[] = {{11, 2}, {12, 1}, {13, 6}, {14, 5},
                                          {21, 3}, {22, 4}, {23, 7}, {24, 8}};
// Numbers 18 and 32 both map to cage 0, which is a found entry, unlike the 255 CageOf returns for
// an unknown number.
constexpr CageMapEntry kNormalCages[] = {{1, 1},   {2, 2},   {5, 3},   {6, 4},   {9, 5},  {10, 6},
                                         {13, 7},  {14, 8},  {18, 0},  {19, 9},  {20, 10}, {23, 11},
                                         {24, 12}, {27, 13}, {28, 14}, {31, 15}, {32, 0}};

// The decimal number after the first '.' of the text, modulo 256; -1
// without a '.'.
int locationNumber(const char* text) {
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) return -1;
  unsigned int k = 0;
  // Reading stops at the first non-digit: "U1.14-P1" gives 14 and "U1.300" gives 300 - 256 = 44. A
  // '.' without digits gives 0, which neither map contains.
  for (const char* p = dot + 1; *p >= '0' && *p <= '9'; ++p) k = (k * 10 + (*p - '0')) & 0xffu;
  return static_cast<int>(k);
}

}  // namespace

void GetSmaLinkInfo_MSG::Decode() {
  CSP2_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(8, "GetSmaLinkInfo_MSG")) return;
  SMApresent = getBe32(csp.b);
  SMAfunctional = getBe32(csp.b + 4);
  // One entry is expected for each functional adapter, so a mask of 0xC0000000 means two. Adapters
  // that are present but not functional have no entry.
  const std::size_t n = static_cast<std::size_t>(__builtin_popcount(SMAfunctional));
  // needData(8) above keeps the subtraction from wrapping. With 152 data bytes, (152 - 8) / 72
  // leaves room for two entries.
  const std::size_t fit = std::min(kMaxEntries, (dataLength() - 8) / SmaLinkInfo::kWireSize);
  smainfo.clear();
  for (std::size_t i = 0; i < std::min(n, fit); ++i) {
    SmaLinkInfo e;
    e.fromWire(csp.b + 8 + SmaLinkInfo::kWireSize * i);
    smainfo.push_back(e);
  }
  // The entries that did fit stay in smainfo, but the decode error marks the list as incomplete.
  if (n > fit) {
    reportClip(*this, "GetSmaLinkInfo_MSG", "adapter entries", n, fit);
    returncode = MSG_DECODE_ERR;
  }
}

void GetSmaLinkInfo_MSG::dump(std::ostream& os) const {
  CSP2_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex << std::showbase << "SMA present " << SMApresent << " - SMA functional "
     << SMAfunctional << std::endl;
  for (const SmaLinkInfo& e : smainfo) {
    os << "smadevice: " << e.smadevice << std::endl;
    os << "chipid:    " << e.chipid << std::endl;
    os << "mac0a:     " << e.mac0a << std::endl;
    os << "mac0b:     " << e.mac0b << std::endl;
    os << "mac0stat:  " << e.mac0status << std::endl;
    os << "mac1a:     " << e.mac1a << std::endl;
    os << "mac1b:     " << e.mac1b << std::endl;
    os << "mac1stat:  " << e.mac1status << std::endl;
    os << "link0stat: " << e.link0status << std::endl;
    os << "link1stat: " << e.link1status << std::endl;
    os << "physid:    " << e.physid << std::endl;
  }
  os << std::noshowbase;
}

void SCOMRegister_MSG::Decode() {
  CSP2_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(2, "SCOMRegister_MSG")) return;
  const std::size_t n = getBe16(csp.b);
  // The request's n records come back first; the results follow them.
  const std::size_t first = 4 + MP_Regs_Cmd_t::kWireSize * n;
  const std::size_t have = dataLength();
  // For n = 2 the results start at 4 + 2 * 32 = 68. A reply of 100 data bytes then holds only one
  // result, and one that ends at or before 68 holds none.
  const std::size_t fit = have > first ? (have - first) / MP_Regs_Cmd_t::kWireSize : 0;
  scomlist.clear();
  for (std::size_t i = 0; i < std::min(n, fit); ++i) {
    MP_Regs_Cmd_t r;
    r.fromWire(csp.b + first + MP_Regs_Cmd_t::kWireSize * i);
    scomlist.push_back(r);
  }
  if (n > fit) {
    reportClip(*this, "SCOMRegister_MSG", "result records", n, fit);
    returncode = MSG_DECODE_ERR;
  }
}

void SCOMRegister_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Entry valid  ", "R/W/M        ", "reserved     ",
                                       "selectmode   ", "chip id      ", "SCOM Address ",
                                       "reserved     ", "Data         ", "Mask         "};
  CSP2_MSG::dump(os);
  if (returncode != 0) return;
  for (const MP_Regs_Cmd_t& r : scomlist) {
    std::uint8_t image[MP_Regs_Cmd_t::kWireSize];
    scomImage(r, image);
    // The letters follow scomImage's layout: four single bytes, three 32-bit values, two 64-bit
    // values, 32 bytes in all. A change to one needs the other.
    dumpfields(os, image, "bbbbiiihh", kNames, sizeof image);
  }
}

void OpenReadTable_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(8, "OpenReadTable_MSG")) return;
  filesize = getBe32(csp.b + 4);
  // The size comes from any reply, but the id only from another console's; for an own reply fileid
  // keeps the value it already had.
  if (othersReply(*this)) fileid = getBe32(csp.b);
}

void OpenReadTable_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex << "Stored File ID " << fileid << " File size " << filesize << std::endl;
}

void OpenWriteTable_MSG::Decode() {
  CSP_MSG::Decode();
  // An own reply leaves before needData, so it may come without data and still decode without
  // error.
  if (returncode != 0 || !othersReply(*this)) return;
  if (needData(4, "OpenWriteTable_MSG")) fileid = getBe32(csp.b);
}

void OpenWriteTable_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex << "Stored File Id " << fileid << " Stored Read Offset " << realoffset
     << std::endl;
}

WriteTableEntries_MSG::WriteTableEntries_MSG(const WriteTableEntries_MSG& o)
    : CspFamily(o), fileid(o.fileid) {
  // The long record has a single owner, so a copy allocates its own. longRecord starts it from
  // csp, and the memcpy then replaces all of it.
  if (o.long_ != nullptr) std::memcpy(longRecord(o.longSize_), o.long_.get(), o.longSize_);
}

WriteTableEntries_MSG& WriteTableEntries_MSG::operator=(const WriteTableEntries_MSG& o) {
  // Without this test, self-assignment would free the long record before copying from it.
  if (this == &o) return *this;
  CspFamily::operator=(o);
  fileid = o.fileid;
  // The old buffer has to go first: longRecord would reuse a larger one and keep its size, and
  // payloadCapacity would then differ from the source's.
  long_.reset();
  longSize_ = 0;
  if (o.long_ != nullptr) std::memcpy(longRecord(o.longSize_), o.long_.get(), o.longSize_);
  return *this;
}

// Once a long record exists it takes the place of csp as the payload. This and payloadCapacity
// test the same pointer so that address and size always belong together.
std::uint8_t* WriteTableEntries_MSG::payloadBytes() {
  return long_ != nullptr ? long_.get() : CspFamily::payloadBytes();
}

std::size_t WriteTableEntries_MSG::payloadCapacity() const {
  return long_ != nullptr ? longSize_ : sizeof(csp);
}

// Returns a buffer of at least n bytes that keeps what the message held; the new bytes are zero.
// It never shrinks, and growing invalidates pointers returned earlier. The first call must ask for
// at least sizeof csp, since that much is copied in.
std::uint8_t* WriteTableEntries_MSG::longRecord(std::size_t n) {
  if (long_ != nullptr && longSize_ >= n) return long_.get();
  auto grown = std::make_unique<std::uint8_t[]>(n);  // zeros
  if (long_ != nullptr) std::memcpy(grown.get(), long_.get(), longSize_);
  else std::memcpy(grown.get(), &csp, sizeof csp);
  long_ = std::move(grown);
  longSize_ = n;
  return long_.get();
}

// Copies the start of the long record back into csp, where the decoders and dumps look. It needs
// long_ to be set.
void WriteTableEntries_MSG::showHead() { std::memcpy(static_cast<void*>(&csp), long_.get(), sizeof csp); }

void WriteTableEntries_MSG::setData(const std::uint8_t* data, std::size_t n) {
  constexpr std::size_t kAt = offsetof(CspAnswer_PKT, b) + 12;  // after table, offset, count
  // Data beyond what a CSP2_PKT can hold is cut off without a log line or return value.
  n = std::min(n, sizeof(CSP2_PKT) - kAt);
  if (kAt + n <= sizeof csp) {
    std::memcpy(csp.b + 12, data, n);
    return;
  }
  // Growing first carries over the table, offset and count already written; the data then goes
  // behind them, and showHead brings its beginning into csp.
  std::memcpy(longRecord(kAt + n) + kAt, data, n);
  showHead();
}

int WriteTableEntries_MSG::setAnswer(const void* data, std::size_t len) {
  if (len <= sizeof csp) {
    // `csp` already holds the record's first bytes: the answer goes over
    // them as it would over the long record.
    long_.reset();
    longSize_ = 0;
    return setPayload(data, len, 0);
  }
  // The long record must exist before setPayload, because payloadBytes and payloadCapacity switch
  // to it only then. Without showHead afterwards, Decode would test the status byte of the request
  // still in csp.
  longRecord(sizeof(CSP2_PKT));
  const int rc = setPayload(data, len, 0);
  showHead();
  return rc;
}

void WriteTableEntries_MSG::Decode() {
  CspFamily::Decode();
  if (returncode != 0 || !othersReply(*this)) return;
  if (needData(4, "WriteTableEntries_MSG")) fileid = getBe32(csp.b);
}

void WriteTableEntries_MSG::dump(std::ostream& os) const {
  dumpUnder(os, kLargeTitle);
  if (returncode != 0) return;
  os << std::hex << "File Id " << fileid << std::endl;
}

void CloseTableEntries_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0 || !othersReply(*this)) return;
  if (needData(4, "CloseTableEntries_MSG")) fileid = getBe32(csp.b);
}

void CloseTableEntries_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"File ID             ", "Disposition         ",
                                       "Extended Error Code "};
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex << "Stored File Id " << fileid << std::endl;
  // "IBB" covers 4 + 1 + 1 = 6 bytes; the minimum keeps a shorter reply from being printed past
  // its end.
  dumpfields(os, csp.b, "IBB", kNames, std::min<std::size_t>(6, dataLength()));
}

void ReadTableEntries_MSG::Decode() {
  // Cleared before any check, so a failed decoding does not leave a pointer from an earlier one.
  dataoffset = nullptr;
  CSP2_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(12, "ReadTableEntries_MSG")) return;
  if (othersReply(*this)) {
    fileid = getBe32(csp.b);
    realoffset = getBe32(csp.b + 4);
  }
  bytecount = getBe32(csp.b + 8);
  // This points into the message's own record, so it must not be used after the message is gone or
  // its record refilled.
  dataoffset = csp.b + 12;
  const std::size_t fit = dataLength() - 12;
  if (bytecount > fit) {
    reportClip(*this, "ReadTableEntries_MSG", "data bytes", bytecount, fit);
    // The count is lowered to what arrived, so bytecount bytes can be read from dataoffset even
    // after an error. A claim of 512 in a reply with 112 data bytes becomes 100.
    bytecount = static_cast<std::uint32_t>(fit);
    returncode = MSG_DECODE_ERR;
  }
}

void ReadTableEntries_MSG::dump(std::ostream& os) const {
  CSP2_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex << "File Id " << fileid << "Read Offset " << realoffset << std::endl;
  os << "Byte Count" << bytecount << std::endl;
  if (dataoffset != nullptr)
    os << " dataoffset" << static_cast<char>(*dataoffset) << std::endl;
  else
    os << " dataoffset not set yet, m->decode not called." << std::endl;
}

void GetSmaErrors_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(2, "GetSmaErrors_MSG")) return;
  const std::size_t n = csp.b[1];
  const std::size_t have = dataLength();
  // The ids start at offset 4, so 12 data bytes hold two. The subtraction needs the guard because
  // needData asked for only two bytes.
  const std::size_t fit = have > 4 ? (have - 4) / 4 : 0;
  for (std::size_t i = 0; i < std::min(n, fit); ++i) fileids.push_back(getBe32(csp.b + 4 + 4 * i));
  if (n > fit) {
    reportClip(*this, "GetSmaErrors_MSG", "error file ids", n, fit);
    returncode = MSG_DECODE_ERR;
  }
}

void GetSmaErrors_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex;
  for (std::uint32_t id : fileids) os << "Retrieved file id " << id << std::endl;
}

void GetSmaVpd_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  // VPData is filled whole or left as it was; a short reply is not copied in part.
  if (needData(sizeof VPData, "GetSmaVpd_MSG")) std::memcpy(VPData, csp.b, sizeof VPData);
}

void GetSmaVpd_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  os << std::hex << std::setfill('0') << "VPD DATA - ";
  for (std::uint8_t v : VPData) os << "[" << std::setw(2) << static_cast<unsigned int>(v) << "]";
  os << std::endl;
}

void GetCECMTMS_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(sizeof mtms, "GetCECMTMS_MSG")) return;
  // The raw copy is taken before the terminating zeros are written into csp.b, so mtms keeps the
  // bytes as received.
  std::memcpy(mtms, csp.b, sizeof mtms);
  const std::size_t have = dataLength();
  // The machine text must end before the serial starts.
  if (std::memchr(csp.b, 0, 9) == nullptr) csp.b[8] = 0;
  // If the first nine bytes held no zero, byte 8 has just become one, so the machine text has at
  // most eight characters and cannot run into the serial at byte 9.
  machine = boundText(csp.b, 0, have, sizeof csp.b);
  sn = boundText(csp.b, 9, have, sizeof csp.b);
}

void GetCECMTMS_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0 || machine == nullptr || sn == nullptr || *machine == 0 || *sn == 0) return;
  os << "MTMS - Machine " << machine << " Serial No. " << sn << std::endl;
}

std::uint8_t GetCECLocationCode_MSG::CageOf(unsigned int k, bool kestrinPMU) {
  // Number 14 gives cage 5 in the Kestrin map but cage 8 in the normal one; a number missing from
  // the chosen map gives 255.
  k &= 0xffu;
  if (kestrinPMU) {
    for (const CageMapEntry& e : kKestrinCages)
      if (e.k == k) return e.cage;
  } else {
    for (const CageMapEntry& e : kNormalCages)
      if (e.k == k) return e.cage;
  }
  return 255;
}

void GetCECLocationCode_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(1, "GetCECLocationCode_MSG")) return;
  // The text has to be terminated before locationNumber searches it, since strchr reads on until
  // it meets a zero.
  locode = boundText(csp.b, 0, dataLength(), sizeof csp.b);
  const int k = locationNumber(locode);
  // A code without a '.' is logged but leaves returncode at zero, so callers have to look at cage
  // for 255.
  if (k < 0) {
    orvError(std::string("GetCECLocationCode_MSG::Decode location code \"") + locode +
             "\" has no '.'; no cage");
    cage = 255;
    return;
  }
  cage = CageOf(static_cast<unsigned int>(k), cspKestrinPMU());
}

void GetCECLocationCode_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0 || locode == nullptr) return;
  os << "Location Code " << locode << " Cage " << std::hex << static_cast<unsigned int>(cage)
     << std::endl;
}

void GetCspSysInfo_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  // The mask read last occupies bytes 12 to 15, hence 16 bytes; the first eight are not used here.
  if (!needData(16, "GetCspSysInfo_MSG")) return;
  stateInfo = csp.b[8];
  adapter_ready = getBe32(csp.b + 12);
}

void GetCspSysInfo_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"State Info:     ", "pad             ", "pad             ",
                                       "pad             ", "adapter ready : "};
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  const std::size_t have = dataLength();
  // The fields begin at byte 8, and the guard keeps the remaining length from wrapping when fewer
  // bytes arrived.
  dumpfields(os, csp.b + 8, "BBBBI", kNames, have > 8 ? have - 8 : 0);
  for (unsigned int chip = 0; chip < 8; ++chip)
    os << "Adapter " << chip << " isReady " << (isReady(chip) ? 1 : 0) << std::endl;
}

void GetPollFreq_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(4, "GetPollFreq_MSG")) return;
  freq = getBe16(csp.b);
  timeout = csp.b[2];
  stat = csp.b[3];
  // The name may be absent: with exactly four data bytes boundText writes a zero at b[4] and
  // qelname is an empty string. It points into the record, like the other texts.
  qelname = boundText(csp.b, 4, dataLength(), sizeof csp.b);
}

void GetPollFreq_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Poll Frequency  ", "Timeout         ",
                                       "Connect Status  ", "Qel Name        "};
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  dumpfields(os, csp.b, "SBBx", kNames, dataLength());
}

void GetTraceLog_MSG::Decode() {
  CSP2_MSG::Decode();
  if (returncode != 0) return;
  if (needData(2, "GetTraceLog_MSG")) size = getBe16(csp.b);
}

void GetTraceLog_MSG::dump(std::ostream& os) const {
  // The base dump is printed for good replies too, in place of the family dump, so no status text
  // line appears here.
  baseDump(os);
  if (returncode != 0) return;
  os << "\nCommand Trace Log size :" << std::hex << size << std::endl;
}

void GetCECTOD_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  // Two bytes of year and one each for month, day, hour, minute and second make seven. They are
  // taken as plain binary, so 0x07E8 is the year 2024.
  if (!needData(7, "GetCECTOD_MSG")) return;
  year = getBe16(csp.b);
  month = csp.b[2];
  day = csp.b[3];
  hour = csp.b[4];
  min = csp.b[5];
  sec = csp.b[6];
}

void GetCECTOD_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Year ", "Month", "Day  ", "Hour ", "Min  ", "Sec  "};
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  dumpfields(os, csp.b, "Sbbbbb", kNames, dataLength());
}

void GetFrameNumber_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (needData(2, "GetFrameNumber_MSG")) frame = getBe16(csp.b);
}

void GetFrameNumber_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Frame  "};
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  dumpfields(os, csp.b, "S", kNames, dataLength());
}

namespace {

// Both event replies have the same two words, so their dumps share these names.
const char* const kEventNames[] = {"Events  ", "Handler "};

}  // namespace

void GetEventNote_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(8, "GetEventNote_MSG")) return;
  events = getBe32(csp.b);
  handler = getBe32(csp.b + 4);
}

void GetEventNote_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  dumpfields(os, csp.b, "II", kEventNames, dataLength());
}

// Reads the same layout as GetEventNote_MSG, but into this class's own members; a change of the
// layout concerns both.
void OrvGetEvent_MSG::Decode() {
  CSP_MSG::Decode();
  if (returncode != 0) return;
  if (!needData(8, "OrvGetEvent_MSG")) return;
  events = getBe32(csp.b);
  handler = getBe32(csp.b + 4);
}

void OrvGetEvent_MSG::dump(std::ostream& os) const {
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  dumpfields(os, csp.b, "II", kEventNames, dataLength());
}

// This class's delay is not decoded into a member here; the dump prints the first data byte
// straight from the record.
void SetIplDelay_MSG::dump(std::ostream& os) const {
  static const char* const kNames[] = {"Delay  "};
  CSP_MSG::dump(os);
  if (returncode != 0) return;
  dumpfields(os, csp.b, "b", kNames, dataLength());
}
