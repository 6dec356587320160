/*
 * Finds frames through the ports that one HwServrComm reports, then answers list, level and
 * install requests about them. exploreFrames reads the port list, asks each port for its MTMS and
 * frame number and groups ports with the same pair into one Frame; the requests by MTMS run it
 * first and then use findFrame. The requests by port build a local Frame instead. Replies come
 * through that one HwServrComm, so a reply is read before deletePayload and before the next
 * command is sent.
 */
#include "UCode.h"

#include <cstdio>
#include <sstream>

#include "Dcf.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "Pause.h"
#include "UcodeTrace.h"

namespace ucode {

namespace {
std::string hexText(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}
}  // namespace

// Printable ASCII bytes are copied and others become unpadded hexadecimal, so the result can be
// longer than n: 0x1F gives "1f". Fifteen zero bytes and fifteen '0' characters both give fifteen
// zeros, which retriveBpaMtms uses to choose its second location.
std::string renderMtms(const unsigned char* bytes, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] <= 0x7E) s.push_back(static_cast<char>(bytes[i]));
    else s += hexText(bytes[i]);
  }
  return s;
}

UCode::UCode() {
  UcodeTrace::instance().setMtms("");
  try {
    hw_server_comm = std::make_unique<HwServrComm>();
  } catch (const std::bad_alloc&) {
    throw kNoClient;
  }
}

UCode::~UCode() = default;

// Returns the 15-byte MTMS as text and the outcome in *rc. A failure gives an empty string and a
// nonzero code, but kPmuFrame comes with the MTMS filled in, so callers must test the code and not
// just the text.
std::string UCode::retriveBpaMtms(std::uint32_t port, int* rc) {
  HwServrComm& h = *hw_server_comm;
  auto pass = [&](std::vector<unsigned char> c) {
    *rc = 0;
    return h.retriveBpaPassThruCmd(rc, port, 0xFF, true, c.data(), static_cast<unsigned short>(c.size()));
  };
  unsigned char* r = pass({0x9C, 0x00});
  if (*rc == 0x53) {
    FRAME_TRACE(2, "UCode::retriveBpaMtms: Found BPC vp 0x%x in boot-mode (0x%x).", port, *rc);
    h.deletePayload();
    // Counts every command sent in both rounds, successful ones too. The first command can thus be
    // sent three times, but once three sends are used up a failing command is not repeated; only
    // the busy wait below goes on without regard to it.
    int budget = 3;
    unsigned char location = 0x6C;
    for (int round = 0; round < 2; ++round) {
      const std::vector<std::vector<unsigned char>> cmds = {{0x78, 0x00, 0x00, 0x04, 0x00, 0x32, 0x02, 0x0F, location},
                                                            {0x78, 0x00, 0x00, 0x11, 0x00, 0x25, 0x01, 0x40},
                                                            {0x78, 0x00, 0x00, 0x03, 0x00, 0x25, 0x01},
                                                            {0x78, 0x00, 0x00, 0x03, 0x01, 0x00, 0x0F}};
      for (std::size_t i = 0; i < cmds.size(); ++i) {
        int busy = 0;
        for (;;) {
          r = pass(cmds[i]);
          --budget;
          if (i == 2 && (*rc & 0x40)) {
            // Bit 0x40 on the third command is taken as busy: the reply is dropped and the same
            // command sent again after a second, before time scaling. With a limit of N it is sent
            // at most N + 1 times in a round, and the last busy code then ends the read.
            if (++busy > kBootModeBusyLimit) break;
            h.deletePayload();
            pause(1000);
            continue;
          }
          // Any code without the busy bit counts as success for this command.
          if (i == 2) *rc = 0;
          if (*rc == 0 || budget <= 0) break;
          h.deletePayload();
        }
        if (*rc != 0) {
          FRAME_TRACE(2, "UCode::retriveBpaMtms: vp=%x (boot-mode) Failed after command[%zu] retry. rc = 0x%x.", port, i,
                      *rc);
          break;
        }
        if (i + 1 < cmds.size()) h.deletePayload();
      }
      if (*rc != 0) break;
      // Two bytes of the payload length are not counted as data, so 17 means 15; the guard keeps a
      // length of 0 or 1 from wrapping to a huge unsigned value.
      const unsigned len = h.payload_length() > 2 ? h.payload_length() - 2u : 0u;
      // Fifteen zeros in the first round lead to one more read with 0x40 as the location byte; in
      // the second round they are accepted as the MTMS.
      if (round == 0 && r != nullptr && renderMtms(r, std::min(15u, len)) == "000000000000000") {
        h.deletePayload();
        FRAME_TRACE(2, "UCode::retriveBpaMtms: vp=%x (boot-mode) Read MTMS from old location.", port);
        location = 0x40;
        continue;
      }
      // The boot-mode reply holds the 15 MTMS bytes alone.
      if (r == nullptr) break;
      std::string mtms = renderMtms(r, std::min(15u, len));
      h.deletePayload();
      return mtms;
    }
  }
  if (*rc == 0 && r == nullptr) *rc = kNoMtms;
  if (*rc != 0) {
    FRAME_TRACE(2, "UCode::retriveBpaMtms: vp=%x Failed. rc=%u (0x%x).", port, *rc, *rc);
    h.deletePayload();
    return "";
  }
  const unsigned len = h.payload_length() > 2 ? h.payload_length() - 2u : 0u;
  // One leading byte and 15 MTMS bytes are needed, so the whole payload must be at least 18 long.
  if (len < 16) {
    *rc = kNoMtms;
    h.deletePayload();
    return "";
  }
  if (r[0] == 2) *rc = kPmuFrame;
  std::string mtms = renderMtms(r + 1, 15);
  h.deletePayload();
  return mtms;
}

// Both a failed command and a reply too short for two bytes give 0xFFFF, but only the failed
// command is traced. The number is read high byte first, so 0x01 0x02 is 258.
std::uint16_t UCode::retriveBpaId(std::uint32_t port, int* rc) {
  std::vector<unsigned char> c{0x64, 0x00};
  *rc = 0;
  unsigned char* r = hw_server_comm->retriveBpaPassThruCmd(rc, port, 0xFF, true, c.data(), 2);
  std::uint16_t id = 0xFFFF;
  if (*rc != 0) {
    FRAME_TRACE(2, "Frame::retriveBpaId: vp=0x%x - failed retrive frame number. rc=%u. continue.", port, *rc);
  } else if (r != nullptr && hw_server_comm->payload_length() >= 4) {
    id = static_cast<std::uint16_t>((r[0] << 8) | r[1]);
  }
  hw_server_comm->deletePayload();
  return id;
}

// Adds the frames that match the filter, or all for an empty one. A nonzero return means the port
// list itself could not be read or had a bad length; a port that fails is traced and skipped, and
// no ports at all is a success with no frames added.
int UCode::exploreFrames(const std::string& filter) {
  int rc = 0;
  unsigned char* list = hw_server_comm->retriveBpaList(&rc);
  if (list == nullptr && rc != 0) {
    FRAME_TRACE(2, "UCode::exploreFrames: Failed to retrive BPA list. rc=%d (0x%x).", rc, rc);
    return rc;
  }
  if (list == nullptr || hw_server_comm->payload_length() == 0) {
    FRAME_TRACE(2, "UCode::exploreFrames: No BPA attached.");
    hw_server_comm->deletePayload();
    return 0;
  }
  const unsigned bytes = hw_server_comm->payload_length();
  if (bytes % 4 != 0) {
    hw_server_comm->deletePayload();
    FRAME_TRACE(2, "UCode::exploreFrames: List is not of 4 byte ports. rc=%d (0x%x).", kBadBpaList, kBadBpaList);
    return kBadBpaList;
  }
  // Each port is read low byte first, so 01 02 00 00 is 0x201. They are copied out because the
  // loop sends new commands through the same HwServrComm.
  std::vector<std::uint32_t> ports;
  for (unsigned i = 0; i < bytes / 4; ++i)
    ports.push_back(static_cast<std::uint32_t>(list[4 * i]) | (static_cast<std::uint32_t>(list[4 * i + 1]) << 8) |
                    (static_cast<std::uint32_t>(list[4 * i + 2]) << 16) |
                    (static_cast<std::uint32_t>(list[4 * i + 3]) << 24));
  hw_server_comm->deletePayload();
  FRAME_TRACE(1, "UCode::exploreFrames: found %zu BPCs.", ports.size());
  for (std::uint32_t port : ports) {
    int code = 0;
    std::string mtms = retriveBpaMtms(port, &code);
    if (code == 0 && mtms.empty()) code = kNoMtms;
    if (code == kNoMtms) {
      FRAME_TRACE(2, "UCode::exploreFrames: No Frame MTMS. rc=%d (0x%x).", code, code);
      continue;
    }
    if (code == kPmuFrame) {
      FRAME_TRACE(2, "UCode::exploreFrames: Found Kestrin PMU - ignore frame. rc=%d (0x%x).", code, code);
      continue;
    }
    if (code != 0) {
      FRAME_TRACE(2, "UCode::exploreFrames: Failed. rc=%d (0x%x).", code, code);
      continue;
    }
    UcodeTrace::instance().setMtms(mtms);
    const std::uint16_t id = retriveBpaId(port, &code);
    FRAME_TRACE(1, "UCode::exploreFrames: Found BPA. mtms=%s, frame-id=%u, on vport=0x%x.", mtms.c_str(), id, port);
    const FrameMap key{mtms, id};
    const bool wanted = filter.empty() || filter == mtms;
    Frame* existing = nullptr;
    for (auto& [k, f] : frames)
      if (k.equals(key)) {
        existing = &f;
        break;
      }
    if (existing) {
      if (!wanted) continue;
      if (existing->addBpa(port) == 0)
        FRAME_TRACE(1, "UCode::listFrames: Add to frame: mtms=%s, id=%u. Second vport=0x%x.", mtms.c_str(), id, port);
      else
        FRAME_TRACE(2, "UCode::listFrames: Error - more than 2 virtual ports with same mtms=%s, id=%u. third vport=0x%x.",
                    mtms.c_str(), id, port);
    } else if (wanted) {
      frames.emplace(key, Frame(port, mtms, id, hw_server_comm.get()));
      FRAME_TRACE(1, "UCode::listFrames: New frame: mtms=%s, id=%u. First vport=0x%x.", mtms.c_str(), id, port);
    }
  }
  FRAME_TRACE(1, "UCode::exploreFrames: Found %zu frames.", frames.size());
  // Exploring waits until the ports are grouped, so a frame with two ports has both by then.
  for (auto& [k, f] : frames) f.explore();
  return 0;
}

// Compares the MTMS alone, so of two frames that differ only in number the first in map order is
// returned. The pointer refers into frames.
Frame* UCode::findFrame(const std::string& mtms) {
  for (auto& [k, f] : frames)
    if (k.mtms == mtms) return &f;
  return nullptr;
}

// A failed exploration is only traced, and with no frames the answer is empty, without the
// heading.
std::string UCode::listFrames() {
  FRAME_TRACE(1, "UCode::listFrames: Run Command - mendrel listframes.");
  int rc = exploreFrames("");
  if (rc != 0) FRAME_TRACE(2, "UCode::listFrames: exploreFrames failed. rc=%u.", rc);
  std::string out;
  if (!frames.empty()) {
    out = "Frame-MTMS Frame-ID Installed-Version Status Port-Numbers\n";
    for (auto& [k, f] : frames) {
      // Fifteen blanks and their separator are written as "-" and fifteen blanks.
      std::string m = k.mtms == std::string(15, ' ') ? "-" + std::string(15, ' ') : k.mtms + " ";
      out += m + std::to_string(k.id) + " " + hexText(f.getUcodeLevel()) + " " + std::to_string(f.getStatus()) +
             " " + hexText(f.getVirtualPort(EPRIMARY));
      if (f.getVirtualPort(ESECONDARY) != NO_BPC_PORT) out += "," + hexText(f.getVirtualPort(ESECONDARY));
      out += "\n";
    }
  }
  FRAME_TRACE(1, "UCode::listframes: answer=%s.", out.c_str());
  return out;
}

std::string UCode::fruLines(Frame& f, int expected) {
  if (f.getNumFrus() == 0) return "";
  std::string out = "Fru_Id Fru_Type Fru_Cage Fru_Bpa_Addr Fru_Ucode_Level Expected_Ucode_Level\n";
  // -1 asks for the frame's own level. A level of 0xFFFFFFFF becomes -1 in the cast, so the test
  // below loads no Dcf for it.
  const int version = expected != -1 ? expected : static_cast<int>(f.getUcodeLevel());
  std::unique_ptr<Dcf> dcf;
  if (version > 0) {
    try {
      dcf = std::make_unique<Dcf>(version);
    } catch (int) {
    }
  }
  for (int side = EPRIMARY; side <= ESECONDARY; ++side)
    for (unsigned i = 0; i < static_cast<unsigned>(f.getNumFrus(side)); ++i) {
      Fru* u = f.getFru(side, i);
      // Without a readable Dcf the table is still written, with ffffffff as the expected level.
      const std::uint32_t want = dcf ? dcf->getFruUcodeLevel(u->getFruType()) : 0xFFFFFFFFu;
      out += hexText(u->getFruId()) + " " + hexText(u->getFruType()) + " " + hexText(u->getCageId()) + " " +
             hexText(u->getFruPortAddr()) + " " + hexText(u->getUcodeLevel()) + " " + hexText(want) + "\n";
    }
  return out;
}

std::string UCode::listFrus(const std::string& mtms, int expected) {
  if (expected != -1)
    FRAME_TRACE(1, "UCode::listFrus: Run Command - mendrel listfrus -m %s -e 0x%x.", mtms.c_str(), expected);
  else
    FRAME_TRACE(1, "UCode::listFrus: Run Command - mendrel listfrus -m %s.", mtms.c_str());
  int rc = exploreFrames(mtms);
  if (rc != 0) {
    FRAME_TRACE(2, "UCode::listFrus: exploreFrames mtms=%s failed. rc=%u.", mtms.c_str(), rc);
    return "";
  }
  Frame* f = findFrame(mtms);
  if (f == nullptr) {
    FRAME_TRACE(0x10, "UCode::listFrus: frame=%s not found. returned=%u.", mtms.c_str(), kFrameNotFound);
    return "";
  }
  FRAME_TRACE(1, "UCode::listFrus: frame=%s - ucode level=0x%x.", mtms.c_str(), f->getUcodeLevel());
  std::string out = "Frame " + mtms + " Ucode-level 0x" + hexText(f->getUcodeLevel()) + " Status " +
                    std::to_string(f->getStatus()) + "\n";
  out += fruLines(*f, expected);
  FRAME_TRACE(1, "UCode::listfrus: answer=%s", out.c_str());
  return out;
}

// Asks this one port without reading the port list or an MTMS, so the answer has no frame line
// before the table.
std::string UCode::listFrus(std::uint32_t port, int expected) {
  if (expected != -1)
    FRAME_TRACE(1, "UCode::listFrus: Run Command - mendrel listfrus -p 0x%x -e 0x%x.", port, expected);
  else
    FRAME_TRACE(1, "UCode::listFrus: Run Command - mendrel listfrus -p 0x%x.", port);
  Frame f(port, "", NO_FRAME_NO, hw_server_comm.get());
  f.explore();
  std::string out = fruLines(f, expected);
  FRAME_TRACE(1, "UCode::listfrus: answer=%s", out.c_str());
  return out;
}

int UCode::queryLevel(const std::string& mtms) {
  FRAME_TRACE(1, "UCode::queryLevel: Run Command - mendrel querylevel -m %s.", mtms.c_str());
  int rc = exploreFrames(mtms);
  // No early return here: a failed exploration adds no frames, so on a new object the lookup ends
  // in -1.
  if (rc != 0) FRAME_TRACE(2, "UCode::queryLevel: exploreFrames failed. rc=%u.", rc);
  Frame* f = findFrame(mtms);
  if (f == nullptr) {
    FRAME_TRACE(0x10, "UCode::queryLevel: frame=%s not found. returned=%u.", mtms.c_str(), kFrameNotFound);
    return -1;
  }
  FRAME_TRACE(1, "UCode::querylevel: frame=%s - ucode level=0x%x.", mtms.c_str(), f->getUcodeLevel());
  return static_cast<int>(f->getUcodeLevel());
}

int UCode::queryLevel(std::uint32_t port) {
  Frame f(port, "", NO_FRAME_NO, hw_server_comm.get());
  f.explore();
  return static_cast<int>(f.getUcodeLevel());
}

// The answer is six fields: the code, the faulted value, then the failed, not redundant, skipped
// and need-install texts. When no frame is found the code is followed by five zeros and nothing is
// recorded.
std::string UCode::updateFrame(int version, const std::string& mtms) {
  FRAME_TRACE(1, "UCode::updateFrame(mtms=%s): Run Command - mendrel installframe 0x%x -m %s.", mtms.c_str(), version,
              mtms.c_str());
  int rc = exploreFrames(mtms);
  if (rc != 0) {
    FRAME_TRACE(0x10, "UCode::updateFrame(mtms=%s): exploreFrames returned=%u (0x%x).", mtms.c_str(), rc, rc);
    return std::to_string(rc) + " 0 0 0 0 0\n";
  }
  Frame* f = findFrame(mtms);
  if (f == nullptr) {
    FRAME_TRACE(0x10, "UCode::updateFrame(mtms=%s): not found. returned=%u (0x%x).", mtms.c_str(), kFrameNotFound,
                kFrameNotFound);
    return std::to_string(kFrameNotFound) + " 0 0 0 0 0\n";
  }
  long faulted = 0;
  rc = f->install(version, &faulted);
  FRAME_TRACE(4, "UCode::updateFrame(mtms=%s): frame install version=0x%x rc=%u (0x%x).", mtms.c_str(), version, rc, rc);
  // Keeps the columns in place: a code of 0 with no texts gives "0 0 0 0 0 0".
  auto field = [](const std::string& s) { return s.empty() ? std::string("0") : s; };
  std::string line = std::to_string(rc) + " " + std::to_string(rc != 0 ? faulted : 0) + " " +
                     field(f->getInfoFailed()) + " " + field(f->getInfoNotRedundant()) + " " +
                     field(f->getInfoSkipped()) + " " + field(f->getInfoNeedInst());
  // Recorded whatever the install returned; the line goes without its newline because
  // modifyLastInstallDate adds one.
  modifyLastInstallDate(version, line);
  FRAME_TRACE(1, "UCode::updateFrame(%s,%x,%x:%x): answer=%s.", mtms.c_str(), version, f->getVirtualPort(EPRIMARY),
              f->getVirtualPort(ESECONDARY), line.c_str());
  return line + "\n";
}

// Nothing is installed until both ports are given, the frame is not a PMU one, the Dcf loads and
// it holds the type; each of these checks returns its own code.
int UCode::updateFru(int version, int type, std::uint32_t port, std::uint32_t second) {
  if (second != NO_BPC_PORT)
    FRAME_TRACE(1, "UCode::updateFru: Run Command - mendrel installfru 0x%x 0x%x -p 0x%x -p 0x%x.", version, type, port,
                second);
  else
    FRAME_TRACE(1, "UCode::updateFru: Run Command - mendrel installfru 0x%x 0x%x -p 0x%x.", version, type, port);
  if (second == NO_BPC_PORT) {
    FRAME_TRACE(2, "UCode::updateFru: dcf ver=0x%x, fru type=0x%x. No second BPA port given. rc=%u (0x%x). Exit.", version,
                type, kOneBpa, kOneBpa);
    return kOneBpa;
  }
  int rc = 0;
  std::string mtms = retriveBpaMtms(port, &rc);
  // The second port is tried when the first fails or gives no text, but not when it answers
  // kPmuFrame. If neither gives an MTMS the update goes on with an empty one.
  if ((rc != 0 && rc != kPmuFrame) || mtms.empty()) mtms = retriveBpaMtms(second, &rc);
  if (rc == kPmuFrame) {
    FRAME_TRACE(2, "UCode::updateFru: Found Kestrin PMU - ignore frame. rc=%d (0x%x).", rc, rc);
    return kPmuFrame;
  }
  UcodeTrace::instance().setMtms(mtms);
  std::unique_ptr<Dcf> dcf;
  try {
    dcf = std::make_unique<Dcf>(version);
  } catch (int code) {
    FRAME_TRACE(2, "UCode::updateFru: dcf-ver=0x%x, fru type=0x%x. Exception openning DCF. rc = %d (0x%x). Exit.", version,
                type, code, code);
    return code;
  }
  if (!dcf->isFruTypeInDcf(type)) {
    FRAME_TRACE(2, "UCode::updateFru: dcf ver=0x%x, fru type=0x%x. Requested type not in DCF. rc=%u (0x%x). Exit.",
                version, type, kTypeNotInDcf, kTypeNotInDcf);
    return kTypeNotInDcf;
  }
  std::uint16_t id = retriveBpaId(port, &rc);
  // A number of 0 counts as no answer, so the second port is asked then too.
  if (rc != 0 || id == 0) id = retriveBpaId(second, &rc);
  Frame f(port, mtms, id, hw_server_comm.get());
  // The second port must be in the frame before it explores itself.
  f.addBpa(second);
  f.explore();
  rc = f.installFruType(dcf->getDcfFru(type), type);
  FRAME_TRACE(2, "UCode::updateFru: dcf ver=0x%x, fru type=0x%x. After installFruType rc=%u (0x%x).", version, type, rc,
              rc);
  return rc;
}

}  // namespace ucode
