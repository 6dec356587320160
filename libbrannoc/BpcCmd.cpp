/*
 * Sends commands to a frame's BPA through a HwServrComm client and turns the raw replies into
 * numbers and strings. Each command goes through passThru(), which yields a return code and a
 * reply pointer; callers look at the code first, then at the pointer, then at replyLength() where
 * the size matters. The reply length is held by the client rather than by the reply, so a reply
 * has to be decoded before the next command is sent. Most methods pass a non-zero code straight on
 * and leave their outputs unwritten, while the CSP deactivations fold every failure into one code.
 */
#include "BpcCmd.h"

#include <algorithm>
#include <vector>

#include "HwServrComm.h"

namespace {

// EBCDIC to ASCII as the POSIX dd utility converts (conv=ascii): a
// permutation of the 256 byte values.
constexpr unsigned char kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x5B, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x5D, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0x7C, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// One frame record: type at 0, type-model at 1-8, serial at 9-15, an optional extra character at
// 16 and the two status bytes at 17 and 18.
constexpr std::size_t kInfoRecord = 19;
constexpr std::size_t kMtmsBytes = 15;
constexpr int kCecCage = 0x10;

std::string chars(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

BpcCmd::BpcCmd() {
  try {
    client_ = new HwServrComm;
  } catch (...) {
    throw kBpcNoClient;
  }
}

// Takes ownership: the destructor deletes the client, so it must come from new and must not be
// deleted by the caller.
BpcCmd::BpcCmd(HwServrComm* client) : client_(client) {
  if (client_ == nullptr) throw kBpcNoClient;
}

BpcCmd::~BpcCmd() { delete client_; }

unsigned char BpcCmd::EBCDICtoASCII(unsigned char c) { return kEbcdicToAscii[c]; }

unsigned char* BpcCmd::passThru(int& rc, unsigned long bpa, unsigned char target,
                                std::initializer_list<unsigned char> cmd) {
  // The elements of an initializer list are const; the vector gives the client a writable buffer
  // that lives until the call returns.
  std::vector<unsigned char> bytes(cmd);
  rc = 0;
  return client_->retriveBpaPassThruCmd(&rc, bpa, target, true, bytes.data(),
                                        static_cast<unsigned short>(bytes.size()));
}

unsigned BpcCmd::replyLength() const {
  unsigned n = client_->payload_length();
  // The first two payload bytes are not counted as reply data. Without the test a payload of 0 or
  // 1 bytes would wrap to a huge unsigned length and defeat the bounds checks built on it.
  return n > 2 ? n - 2 : 0;
}

int BpcCmd::getBpaMtms(unsigned long bpa, std::string& mtms) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF, {0x31, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x0F});
  if (rc != 0) return rc;
  // Fewer than the 15 bytes asked for is no MTMS.
  if (r == nullptr || replyLength() < kMtmsBytes) return kBpcNoMtms;
  mtms = chars(r, 8) + "*" + chars(r + 8, 7);
  return 0;
}

// Fills all kFrameInfoEntries slots whatever the reply holds. The division drops a trailing
// partial record: 40 bytes give 2 records, and the last 2 bytes are ignored.
void BpcCmd::decodeFrameInfo(const unsigned char* reply, unsigned length, int types[kFrameInfoEntries],
                             std::string mtms[kFrameInfoEntries], int status1[kFrameInfoEntries],
                             int status2[kFrameInfoEntries]) {
  std::size_t records = reply == nullptr ? 0 : std::min<std::size_t>(length / kInfoRecord, kFrameInfoEntries);
  for (std::size_t i = 0; i < kFrameInfoEntries; ++i) {
    if (i >= records) {
      // Marks an unused slot. The value differs from kCecCage, so getCecMtms() passes over it.
      types[i] = 0xFF;
      mtms[i].clear();
      status1[i] = 0;
      status2[i] = 0;
      continue;
    }
    const unsigned char* rec = reply + i * kInfoRecord;
    types[i] = rec[0];
    status1[i] = rec[17];
    status2[i] = rec[18];
    std::string text;
    // A CEC cage's type-model is mixed: bytes 1-4 are taken as they are, byte 5 is replaced by the
    // dash, and bytes 6-8 are converted from EBCDIC. Both branches give 8 characters, so the
    // asterisk stands at the same place in each text.
    if (rec[0] == kCecCage) {
      text = chars(rec + 1, 4) + "-";
      for (int b = 6; b <= 8; ++b) text.push_back(static_cast<char>(EBCDICtoASCII(rec[b])));
    } else {
      text = chars(rec + 1, 8);
    }
    text += "*" + chars(rec + 9, 7);
    if (rec[16] != 0) text.push_back(static_cast<char>(rec[16]));
    mtms[i] = text;
  }
}

int BpcCmd::getFrameInfo(unsigned long bpa, int types[kFrameInfoEntries], std::string mtms[kFrameInfoEntries],
                         int status1[kFrameInfoEntries], int status2[kFrameInfoEntries]) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF, {0x9C, 0x00});
  if (rc != 0) return rc;
  if (r == nullptr) return kBpcNoReply;
  decodeFrameInfo(r, replyLength(), types, mtms, status1, status2);
  return 0;
}

// Each CEC keeps the index of its frame record and other entries of mtms are left alone, so count
// is not the length of a filled prefix. With cages at records 0 and 3, mtms[0] and mtms[3] are
// written and count is 2.
int BpcCmd::getCecMtms(unsigned long bpa, int& zero, std::string mtms[kFrameInfoEntries], int& count) {
  zero = 0;
  count = 0;
  int types[kFrameInfoEntries];
  std::string texts[kFrameInfoEntries];
  int s1[kFrameInfoEntries];
  int s2[kFrameInfoEntries];
  int rc = getFrameInfo(bpa, types, texts, s1, s2);
  if (rc != 0) return rc;
  for (int i = 0; i < kFrameInfoEntries; ++i) {
    if (types[i] != kCecCage) continue;
    mtms[i] = texts[i];
    ++count;
  }
  return 0;
}

int BpcCmd::pollIoStatus(unsigned long bpa, int& status) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF, {0x91, 0x00});
  if (rc != 0) return rc;
  if (r == nullptr) return kBpcNoReply;
  status = r[0];
  return 0;
}

int BpcCmd::powerOnAllIo(unsigned long bpa) {
  int rc = 0;
  passThru(rc, bpa, 0xFF, {0x89, 0x00});
  return rc;
}

int BpcCmd::deactFru(unsigned long bpa, unsigned char target, unsigned char fru) {
  int rc = 0;
  passThru(rc, bpa, target, {0x10, 0x00, target, fru});
  return rc;
}

int BpcCmd::actFru(unsigned long bpa, unsigned char target, unsigned char fru) {
  int rc = 0;
  passThru(rc, bpa, target, {0x11, 0x00, target, fru});
  return rc;
}

// The order is fixed: FRU 0x91 of target2 is only tried once 0x90 of target1 was deactivated
// without error.
int BpcCmd::deactivateIoBC(unsigned long bpa, unsigned char target1, unsigned char target2) {
  int rc = deactFru(bpa, target1, 0x90);
  if (rc != 0) return rc;
  return deactFru(bpa, target2, 0x91);
}

// Resets by switching the same FRU off and on again. If the activation fails, its code is returned
// with the deactivation already carried out.
int BpcCmd::pinholeReset(unsigned long bpa, unsigned char target) {
  int rc = deactFru(bpa, target, 0x90);
  if (rc != 0) return rc;
  return actFru(bpa, target, 0x90);
}

// Byte 1 is counted by byte 0 but is not an id, so the list starts at byte 2: a count of 3 gives
// the ids in bytes 2 and 3, and a count of 0 or 1 gives none. The ids are copied out, so callers
// can send further commands while walking the list.
std::vector<unsigned char> BpcCmd::cspFruList(const unsigned char* reply) const {
  std::vector<unsigned char> ids;
  if (reply == nullptr) return ids;
  // Byte 0 counts the bytes that follow; never more ids than the reply holds.
  const unsigned length = replyLength();
  const unsigned n = std::min<unsigned>(reply[0], length > 0 ? length - 1 : 0);
  for (unsigned i = 2; i <= n; ++i) ids.push_back(reply[i]);
  return ids;
}

// Goes on through the list after a failure, so one stubborn FRU does not keep the others powered;
// the individual codes are not reported.
int BpcCmd::deactivateCsp(unsigned long bpa, unsigned char target) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, target, {0x34, 0x00, target});
  if (rc != 0 || r == nullptr) return kBpcCspDeactFailed;
  bool failed = false;
  for (unsigned char fru : cspFruList(r))
    if (deactFru(bpa, target, fru) != 0) failed = true;
  return failed ? kBpcCspDeactFailed : 0;
}

// Works through bpa1 first, then asks bpa2 for its own list and deactivates what is not yet done.
// If bpa1 fails on 0x91 but succeeds on 0x90, and bpa2 lists both, only 0x91 is sent again, and
// its success there makes the result 0.
int BpcCmd::deactivateCsp(unsigned long bpa1, unsigned long bpa2, unsigned char target) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa1, target, {0x34, 0x00, target});
  const bool firstFailed = rc != 0 || r == nullptr;
  std::vector<unsigned char> done;
  if (!firstFailed)
    for (unsigned char fru : cspFruList(r))
      if (deactFru(bpa1, target, fru) == 0) done.push_back(fru);
  // The second pass-through starts from a cleared code: a failed last
  // deactivation through the first BPA is retried through the second.
  r = passThru(rc, bpa2, target, {0x34, 0x00, target});
  // A list that could not be read through either BPA counts as failure even if the other BPA did
  // its work. A single FRU's failure through bpa1 does not count by itself.
  bool failed = firstFailed || rc != 0 || r == nullptr;
  if (rc == 0 && r != nullptr) {
    std::vector<unsigned char> left = cspFruList(r);
    for (unsigned char fru : left)
      if (std::find(done.begin(), done.end(), fru) == done.end() && deactFru(bpa2, target, fru) != 0) failed = true;
  }
  return failed ? kBpcCspDeactFailed : 0;
}

int BpcCmd::getFrameNumber(unsigned long bpa, int& frame) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF, {0x64, 0x00});
  if (rc != 0) return rc;
  if (r == nullptr || replyLength() < 2) return kBpcNoReply;
  // The frame number is sent high byte first: 0x01, 0x2C is 300. setFrameNumber() writes the same
  // order and keeps only the low 16 bits.
  frame = r[0] * 256 + r[1];
  return 0;
}

int BpcCmd::setFrameNumber(unsigned long bpa, int frame) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF,
                              {0x63, 0x00, static_cast<unsigned char>((frame >> 8) & 0xFF),
                               static_cast<unsigned char>(frame & 0xFF)});
  if (rc == 0) return 0;
  // Packs both causes into one value, the return code above the reply's first byte: code 5 with
  // reply byte 0x21 gives 0x0521. The low byte is 0 when there is no reply.
  return (rc << 8) | (r != nullptr ? r[0] : 0);
}

int BpcCmd::getEnvironmentalInfo(unsigned long bpa, int values[17]) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF, {0x26, 0x00, 0x01});
  if (rc != 0) return rc;
  if (r == nullptr) return kBpcNoReply;
  const unsigned n = replyLength();
  // A short reply is padded with zeros, so the caller cannot tell a missing value from a reading
  // of 0.
  for (unsigned i = 0; i < 17; ++i) values[i] = i < n ? r[i] : 0;
  return 0;
}

int BpcCmd::getEnvironmentalInfo2(unsigned long bpa, int values[6]) {
  int rc = 0;
  unsigned char* r = passThru(rc, bpa, 0xFF, {0x26, 0x00, 0x02});
  if (rc != 0) return rc;
  if (r == nullptr) return kBpcNoReply;
  const unsigned n = replyLength();
  // Each value is two bytes, high byte first, and is used only when both are present: a 5-byte
  // reply fills values 0 and 1, and the odd fifth byte is dropped.
  for (unsigned i = 0; i < 6; ++i) values[i] = 2 * i + 1 < n ? (r[2 * i] << 8) | r[2 * i + 1] : 0;
  return 0;
}
