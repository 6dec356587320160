/*
 * Turns a command line into one action on the power and cooling FRUs of a frame: list ports, list
 * FRUs, check a download or carry it out. run() parses the options, opens the hardware-server
 * connection if the action needs it and hands over to one mode. Checking and installing share
 * canInstall(), which tests the port, lists the matching FRUs, opens the DCF and compares code
 * levels. The steps talk through the table frus: entry 0 first holds the request, with -1 for
 * "any", and is then overwritten by the FRUs found. Results reach the user as text, and failures
 * inside are negative codes that checkMessage() words.
 */
#include "Dunmarl.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <set>
#include <sstream>

#include "Dcf.h"
#include "Fru.h"
#include "HwServrComm.h"
#include "Pause.h"
#include "TimeScale.h"
#include "UcodeTrace.h"

// dunmarl's own lines go out under its component.
#define INST_TRACE(level, ...) \
  ::ucode::UcodeTrace::instance().line("Inst_Ucode", level, __FILE__, __LINE__, nullptr, __VA_ARGS__)

namespace dunmarl {

namespace {

using ucode::Dcf;
using ucode::DcfFru;

void sleepMs(long ms) { ::ucode::pause(ms); }

// Hexadecimal as a 32-bit number (-1 is ffffffff).
std::string hex(long long v) {
  // The stream is a local one, so printing through hex() neither depends on nor changes the number
  // base that out_ currently has.
  std::ostringstream o;
  o << std::hex << static_cast<std::uint32_t>(v);
  return o.str();
}

// Stands for "no MTMS read". listVports() compares against this exact text when it counts frames,
// so both places must use the constant.
const char* const kNoMtms = "-               ";

// Sends one command through the port to `target`. `cmd` is taken by value so that its bytes stay
// alive for the whole call, and rc is cleared first so that no code of an earlier command is left
// in it. The reply is reached through hws, so callers copy what they need before deletePayload().
unsigned char* pass(HwServrComm& hws, int& rc, std::uint32_t port, unsigned char target,
                    std::vector<unsigned char> cmd) {
  rc = 0;
  return hws.retriveBpaPassThruCmd(&rc, port, target, true, cmd.data(), static_cast<unsigned short>(cmd.size()));
}

// The last two bytes of a payload are not counted as reply data: a payload of 9 bytes gives 7. The
// test keeps the unsigned subtraction from wrapping when the payload has fewer than two bytes.
unsigned replyLength(HwServrComm& hws) { return hws.payload_length() > 2 ? hws.payload_length() - 2u : 0u; }

// Printable characters as they are, others as hex numbers.
std::string mtmsText(const unsigned char* r, unsigned n) {
  // A byte outside 0x20 to 0x7E adds its hex digits without padding, so 41 00 42 becomes "A0B".
  // Fifteen zero bytes therefore give fifteen '0' characters, the same text as fifteen ASCII
  // zeros, and retriveBootModeMtms() relies on this to notice an empty reading.
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    if (r[i] >= 0x20 && r[i] <= 0x7E) s.push_back(static_cast<char>(r[i]));
    else s += hex(r[i]);
  }
  return s;
}

}  // namespace

// Also printed after each argument error in run(), so it must not need a connection or any parsed
// option.
void Dunmarl::printUsage() {
  out_ << "Usage: dunmarl --h | --i | -lp | -lf -p <virtual-port> | -lv | -ld [--force] -v <dcf-version> [-a | -t "
          "<fru-type> | -i <fru-id> | -c <cage-id>] -p <virtual-port> | -d [--force] -v <dcf-version> -a | [-t "
          "<fru-type> | -i <fru-id> | -c <cage-id>] -p <virtual-port>\n\n";
  out_ << "Commands:\n";
  out_ << "\t--h:\thelp. \n\t--i:\tinstall instructions. \n\t-lp:\tlist vports (connections to frame). \n"
          "\t-lf:\tlist FRUs with their current code level. \n"
          "\t-lv:\tlist versions on local ZOV ready to install (see --i for dravick rpm install). \n"
          "\t-ld:\tcheck download to FRUs without downloading. \n\t-d:\tdownload FRUs.\n\n";
  out_ << "Options:\n";
  out_ << "\t--force: flag to download FRUs that are with the same version.\n\n";
  out_ << "\t-a: flag to download all FRUs in selected frame. (without specifing -t, -i or -c.\n";
  out_ << "\t    If one of them are requested this flag is ignored.\n\n";
  out_ << "Arguments:\n";
  out_ << "\t<dcf-version>:\t(hex) Version of the dcf file containing the desired FRU version to be installed.\n"
          "\t\t\tThe dcf files are at: /var/qel/correctiveservice/frame/dcf.<dcf-version>.\n"
          "\t\t\tExample: for dcf.b014 <dcf-version> is 0xb014.\n\n";
  out_ << "\t<fru-type>:\t(hex) Which FRU in the frame to install.\n"
          "\t\t\tExamples: BPC=0xf6, BPR=0xfd, MDA-F=0x52, MDA-BC=0x54, MDA-BR=0x53,\n"
          "\t\t\tDCA-RH=0x43, DCA-F=0x46, DCA-BC=0x47, DCA-RHP=0x48, DCA-IH=0x4b\n\n";
  out_ << "\t<fru-id>:\t(hex) Which FRU in the frame to install.\n"
          "\t\t\tExamples: BPC=0x80, BPR=0x88-0x8a, DCA=0x90-0x95, MDA-BR=0x8f, MDA-BC=0x98-0x99\n\n";
  out_ << "\t<cage-id>:\t(hex) Which cage to install the FRUs within it.\n"
          "\t\t\tExamples: BPA is in cage=0xff\n\n";
  out_ << "\t<virtual-port>:\t(hex) Hardware-server virtual port to the frame.\n\n";
  out_ << "\nExamples:\n";
  out_ << "\tTo list vports:\n\t\tdunmarl -lp\n";
  out_ << "\t\t\tanswer: found 1 BPCs:  (0x) fffffe0a\n";
  out_ << "\tTo list frus on frame connected to ZOV by virtual port fffffe0a:\n\t\tdunmarl -lf -p fffffe0a\n";
  out_ << "\t\t\tanswer: found 8 FRUs:\n\t\t\t\tid\ttype\tcage\tucode\n";
  out_ << "\t\t\t\t0. id: 0x80     type: 0xf6      cage: 0xff      ucode: 0x3118\n"
          "\t\t\t\t1. id: 0x88     type: 0xfd      cage: 0xff      ucode: 0x3118\n"
          "\t\t\t\t2. id: 0x89     type: 0xfd      cage: 0xff      ucode: 0x3118\n"
          "\t\t\t\t3. id: 0x8f     type: 0x53      cage: 0xff      ucode: 0x3118\n"
          "\t\t\t\t4. id: 0x90     type: 0x46      cage: 0x7       ucode: 0xe423\n"
          "\t\t\t\t5. id: 0x91     type: 0x46      cage: 0x7       ucode: 0xe423\n"
          "\t\t\t\t6. id: 0x90     type: 0x46      cage: 0xf       ucode: 0xe423\n"
          "\t\t\t\t7. id: 0x91     type: 0x46      cage: 0xf       ucode: 0xe423\n";
  out_ << "\tTo list the ucode version on local ZOV ready to be installed:\n\t\tdunmarl -lv\n";
  out_ << "\t\t\tanswer: Found Version: 2533.\n";
  out_ << "\tTo only list and check install of FRU list: \n\t\tdunmarl -ld -v 2533 -t 46 -p fffffe0a\n";
  for (const char* c : {"0x7", "0x7", "0xf", "0xf"})
    out_ << "\t\t\t\t fru-id=0x90, fru-type=0x46, fru-cage=" << c
         << " ---> ucode level: current=0xe423, requested=0xe523--------> needs-install=1.\n";
  out_ << "\t\t\t\t Proceed to install Fru.\n";
  out_ << "\tTo install the 4 DCA-Fs (type 0x46): \n\t\tdunmarl -d -v 2533 -t 46 -p fffffe0a\n";
  out_ << "\t\t\t\t installFru: installed 4 FRUs.\n";
  out_ << "\tTo install the 2 DCA-Fs (type 0x46, cage 7): \n\t\tdunmarl -d -v 2533 -t 46 -c 7 -p fffffe0a\n";
  out_ << "\tTo install the 1 DCA-Fs (type 0x46, cage 0x7, fru-id 0x90): \n"
          "\t\tdunmarl -d -v 2533 -t 46 -c 7 -i 90 -p fffffe0a\n";
}

void Dunmarl::printInstallInstructions() {
  out_ << "For usage: \n\tdunmarl --h\n";
  out_ << "For install instructions: \n\tdunmarl --i\n";
  out_ << "dunmarl can run independent to base ZOV as long as the install requirement are satisfied:\n\n";
  out_ << "Shared libraries you will need:\t(linked to /usr/lib/ or in LD_LIBRARY_PATH)\n";
  out_ << "\t1. /opt/qel/lib/libcarrick.so\n";
  out_ << "\t2. /opt/qel/lib/libquaddle.so\n";
  out_ << "Daemons used:\n";
  out_ << "\t1. calbrun\tMUST\n";
  out_ << "\t2. sennad\tOPTIONAL\tTrace file: /var/qel/log/orvtrace.txt\n";
  out_ << "Ucode files:\n";
  out_ << "\tThe ucode files per frame are gathered into an RPM named dravick.\n";
  out_ << "\tftp dravick*.rpm to your ZOV, and as root install it: 'rpm -ivh dravick*.rpm'\n";
  out_ << "Last fix:\n";
  out_ << "\t12/01/02\tcould not download BPC cause force flag was not ON.\n";
  out_ << "\t12/18/02\tadd --i and -lv options for install instructions and list of available versions on this ZOV.\n";
  out_ << "\t03/12/03\tchange input port from decimal to hexadecimal.\n";
}

// The DCF versions of the directory, read by the program itself.
int Dunmarl::listVersions() {
  // `readable` tells a directory that could not be read from one that holds no DCF, and each gets
  // its own advice. Neither case is an error to the caller: the result is 0 throughout.
  bool readable = false;
  std::vector<unsigned> versions = Dcf::versionsInDirectory(&readable);
  if (!readable) {
    out_ << "No dcf files found in directory: /var/qel/correctiveservice/frame. Try install Hardware rpm.\n";
    return 0;
  }
  if (versions.empty()) {
    out_ << "No versions available on your ZOV. Install desired dravick*.rpm, and try again.\n";
    return 0;
  }
  // substr(4) drops the leading "dcf." of the file name, so dcf.b014 is listed as b014, the form
  // that -v accepts.
  for (unsigned v : versions) out_ << "Found Version: " << Dcf::fileName(static_cast<int>(v)).substr(4) << ".\n";
  return 0;
}

// Reads the MTMS of a BPC in boot mode with a sequence of four commands, the last of which returns
// the text. The sequence runs a second time with another location byte if the first reading is all
// zeros. A command that fails for good ends the whole attempt with kNoMtms.
std::string Dunmarl::retriveBootModeMtms(HwServrComm& hws, std::uint32_t port) {
  std::string result = kNoMtms;
  // One budget for all commands of both passes, lowered by every send, busy polls included. It
  // limits retries, not successful commands: a first command that keeps failing is sent three
  // times, while after three successful sends a failure of the fourth is final. Hence a failure in
  // the second pass is not retried.
  int budget = 3;
  unsigned char location = 0x6C;
  for (int pass2 = 0; pass2 < 2; ++pass2) {
    // Built anew in each pass because the first command carries `location`, which changes between
    // the passes.
    const std::vector<std::vector<unsigned char>> cmds = {
        {0x78, 0x00, 0x00, 0x04, 0x00, 0x32, 0x02, 0x0F, location},
        {0x78, 0x00, 0x00, 0x11, 0x00, 0x25, 0x01, 0x40},
        {0x78, 0x00, 0x00, 0x03, 0x00, 0x25, 0x01},
        {0x78, 0x00, 0x00, 0x03, 0x01, 0x00, 0x0F}};
    std::string reading;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      int rc = 0;
      unsigned char* r = nullptr;
      int busy = 0;
      for (;;) {
        r = pass(hws, rc, port, 0xFF, cmds[i]);
        --budget;
        // Only the third command can be answered "busy" (bit 0x40). It is then sent again after a
        // second, whatever the budget, until the busy limit is passed; leaving the loop there
        // keeps rc nonzero, so the read counts as failed.
        if (i == 2 && (rc & 0x40)) {
          if (++busy > ::ucode::kBootModeBusyLimit) break;
          hws.deletePayload();
          sleepMs(1000);
          continue;
        }
        if (i == 2) rc = 0;  // any other code of the trigger read counts as done
        if (rc == 0 || budget <= 0) break;
        hws.deletePayload();
      }
      if (rc != 0) {
        INST_TRACE(2, "retriveBootModeMtms: vp=0x%x (boot-mode) Failed after command[%zu] retry. rc = 0x%x.", port, i,
                   rc);
        hws.deletePayload();
        return result;
      }
      // Only the fourth reply holds the text. It is copied here, at most 15 characters, because
      // the payload is released on the next line.
      if (i == 3) reading = r ? mtmsText(r, std::min(15u, replyLength(hws))) : std::string();
      hws.deletePayload();
    }
    // All zeros in the first pass mean that nothing was found at 0x6C, so the sequence is repeated
    // with 0x40. The reading of the second pass is returned as it is, even if it is zeros again.
    if (pass2 == 0 && reading == "000000000000000") {
      ::ucode::UcodeTrace::instance().line("Inst_Ucode", 0x80, __FILE__, __LINE__, nullptr,
                                           "retriveBootModeMtms: (boot-mode) Read MTMS from old location.");
      location = 0x40;
      continue;
    }
    return reading;
  }
  return result;
}

// Lists the ports of all attached BPCs, then asks each one for its frame id and MTMS. A port that
// answers neither is still listed, with ffffffff and the placeholder. The result is 0, -20 when
// the list could not be had, or -21 when it is empty.
int Dunmarl::listVports(HwServrComm& hws) {
  out_ << "listVports: ";
  INST_TRACE(1, "Run command: listVports");
  int rc = 0;
  unsigned char* list = hws.retriveBpaList(&rc);
  const unsigned bytes = hws.payload_length();
  // A null list with rc 0 means that there are no BPCs; a null list with a code, or a length that
  // is no multiple of 4, is a failure of the server. The order of the two tests keeps these cases
  // apart.
  if (list == nullptr && rc == 0) {
    out_ << "\n No BPCs attached.\n";
    return -21;
  }
  if (list == nullptr || bytes % 4 != 0) {
    out_ << "\n Hardware server failed to list BPCs.\n";
    return -20;
  }
  // Each port is four bytes, least significant first: 0a fe ff ff is port fffffe0a. All of them
  // are copied out before the payload is released, since the queries below bring payloads of their
  // own.
  std::vector<std::uint32_t> ports;
  for (unsigned i = 0; i < bytes / 4; ++i)
    ports.push_back(static_cast<std::uint32_t>(list[4 * i]) | (static_cast<std::uint32_t>(list[4 * i + 1]) << 8) |
                    (static_cast<std::uint32_t>(list[4 * i + 2]) << 16) |
                    (static_cast<std::uint32_t>(list[4 * i + 3]) << 24));
  hws.deletePayload();
  if (ports.empty()) {
    out_ << "\n No BPCs attached.\n";
    return -21;
  }
  // One entry per port in the order of `ports`, so that found[i] describes ports[i] in the output.
  std::vector<std::pair<std::uint32_t, std::string>> found;
  for (std::uint32_t p : ports) {
    std::uint32_t id = 0xFFFFFFFFu;
    unsigned char* r = pass(hws, rc, p, 0xFF, {0x64, 0x00});
    // The id is taken only from a payload of exactly four bytes, two of data and the two trailing
    // ones: 00 01 gives id 1. Otherwise it stays ffffffff, which marks the id as unknown.
    if (rc == 0 && r != nullptr && hws.payload_length() == 4) id = (r[0] << 8) | r[1];
    hws.deletePayload();
    std::string mtms = kNoMtms;
    r = pass(hws, rc, p, 0xFF, {0x31, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x0F});
    if (rc == 0 && r != nullptr) {
      mtms = mtmsText(r, std::min(15u, replyLength(hws)));
      hws.deletePayload();
    } else if (rc == 0x53) {
      hws.deletePayload();
      ::ucode::UcodeTrace::instance().line("Inst_Ucode", 2, __FILE__, __LINE__, nullptr,
                                           "listVports: Found BPC port %u in boot-mode (0x%x).", p, rc);
      mtms = retriveBootModeMtms(hws, p);
    } else {
      hws.deletePayload();
    }
    found.emplace_back(id, mtms);
  }
  // Two BPCs with the same id and MTMS belong to one frame, and the set keeps such a pair once.
  // Ports with neither value known are left out, so that they do not add a frame of their own: two
  // BPCs of one frame plus a silent one print "3 BPCs (on 1 frames)".
  std::set<std::pair<std::uint32_t, std::string>> frames;
  for (const auto& f : found)
    if (!(f.first == 0xFFFFFFFFu && f.second == kNoMtms)) frames.insert(f);
  out_ << std::dec << "\n found " << ports.size() << " BPCs (on " << frames.size() << " frames) 0x:\t";
  for (std::size_t i = 0; i < ports.size(); ++i)
    out_ << hex(ports[i]) << " (frame: id=" << hex(found[i].first) << ", mtms=" << found[i].second
         << (i + 1 < ports.size() ? "), " : ")");
  out_ << "\n";
  return 0;
}

// Asks the FRU's cage for the level, type and port of one FRU and fills them into f. On an error
// or a reply shorter than 7 bytes f is left as it was, so the caller presets the fields to -1 to
// recognise this. f.fru_id and f.fru_cage must be set beforehand.
int Dunmarl::retriveFruInfo(HwServrComm& hws, std::uint32_t port, FruInfo& f) {
  int rc = 0;
  unsigned char* r = pass(hws, rc, port, static_cast<unsigned char>(f.fru_cage),
                          {0xA2, 0x00, static_cast<unsigned char>(f.fru_cage), static_cast<unsigned char>(f.fru_id), 0x03});
  INST_TRACE(1, "retriveFruInfo: (0xA2) vp=0x%x id=0x%x cage=0x%x, returned=%d (0x%x)", port, f.fru_id, f.fru_cage, rc,
             rc);
  if (rc == 0 && r != nullptr && replyLength(hws) >= 7) {
    // Both numbers are big-endian: a reply starting 00 00 e4 23 00 46 gives level 0xe423 and type
    // 0x46.
    f.fru_ucode = static_cast<int>((static_cast<std::uint32_t>(r[0]) << 24) | (static_cast<std::uint32_t>(r[1]) << 16) |
                                   (static_cast<std::uint32_t>(r[2]) << 8) | r[3]);
    f.fru_type = (r[4] << 8) | r[5];
    f.fru_port = r[6];
  }
  hws.deletePayload();
  return rc;
}

// Reads the FRU list `r`, asks for the details of each FRU and stores those wanted in frus from
// index 0; the result is their number. This overwrites the request kept in frus[0], so a caller
// must take out id, type and cage first. With `filter` set, -1 in one of the three accepts any
// value.
int Dunmarl::walkFruList(HwServrComm& hws, std::uint32_t port, const unsigned char* r, unsigned len, bool filter,
                         int id, int type, int cage) {
  std::vector<FruInfo> found;
  bool cut = false;
  // The list consists of groups: a length byte, a cage, then the ids. The length does not count
  // itself, so 03 07 90 91 is cage 7 with FRUs 90 and 91, and the next group starts at offset 4. A
  // zero length or a group without its cage byte ends the list.
  for (unsigned at = 0; at < len;) {
    const unsigned n = r[at];
    if (n == 0 || at + 1 >= len) break;
    const int groupCage = r[at + 1];
    // The length byte comes from the frame, so each id is also checked against `len`; a group that
    // claims more than there is just ends early. Zero ids are skipped.
    for (unsigned k = 2; k <= n && at + k < len; ++k) {
      if (r[at + k] == 0) continue;
      // The cap keeps later writes to frus within kMaxFrus entries. The walk goes on past it only
      // to learn that there were more, which is reported below.
      if (found.size() >= static_cast<std::size_t>(kMaxFrus)) {
        cut = true;
        continue;
      }
      FruInfo f;
      f.fru_id = r[at + k];
      f.fru_cage = groupCage;
      f.fru_type = -1;
      f.fru_ucode = -1;
      f.fru_port = -1;
      found.push_back(f);
    }
    at += n + 1;
  }
  // The payload is released only after the whole list is in `found`, because retriveFruInfo()
  // sends commands of its own and releases their replies.
  hws.deletePayload();
  if (cut) out_ << " The frame lists more than " << std::dec << kMaxFrus << " FRUs: the others are not taken.\n";
  int kept = 0;
  for (FruInfo f : found) {
    // The details come before the filter because the type is known only from this reply. The code
    // is not checked: a silent FRU keeps type -1, so it is dropped when a certain type is asked
    // for and kept when any type will do.
    retriveFruInfo(hws, port, f);
    if (filter && !((id == -1 || id == f.fru_id) && (type == -1 || type == f.fru_type) &&
                    (cage == -1 || cage == f.fru_cage)))
      continue;
    frus[kept++] = f;
  }
  return kept;
}

// Prints every FRU of the frame with its level, without a filter. Both a code from the BPC and an
// absent reply give -11. std::hex stays in force on out_, so rc and the payload bytes also come
// out in hex.
int Dunmarl::listFrus(HwServrComm& hws, std::uint32_t port) {
  out_ << "listFrus: vp=0x" << std::hex << port;
  int rc = 0;
  unsigned char* r = pass(hws, rc, port, 0xFF, {0x35, 0x00});
  INST_TRACE(1, "listFrus: vp=0x%x (0x35-frulist) rc=%d (0x%x)", port, rc, rc);
  if (rc != 0) {
    out_ << "listFrus: 0x35 returned: rc= " << rc << " payload: 0x";
    for (unsigned i = 0; i < hws.payload_length(); ++i)
      out_ << std::setw(2) << std::setfill('0') << unsigned{hws.getPayload()[i]};
    // setw() lasts for one value, but setfill() stays, so the blank is put back for later output.
    out_ << std::setfill(' ') << "\n Bpc is not ready to list frus.\n";
    hws.deletePayload();
    return -11;
  }
  if (r == nullptr) {
    out_ << "listFrus: hws->retriveBpaPassThruCmd failed on vport = " << port << "\n Bpc is not ready to list frus.\n";
    hws.deletePayload();
    return -11;
  }
  // A copy, because walkFruList() releases the payload.
  std::vector<unsigned char> copy(r, r + replyLength(hws));
  const int n = walkFruList(hws, port, copy.data(), static_cast<unsigned>(copy.size()), false, -1, -1, -1);
  // std::hex is set again because walkFruList() may have switched out_ to decimal for its message.
  // It also applies to the running index: the eleventh FRU is number a.
  out_ << std::hex << "\n found " << n << " FRUs:\n\tid\ttype\tcage\tucode\n";
  for (int i = 0; i < n; ++i)
    out_ << i << ". id: 0x" << frus[i].fru_id << "\ttype: 0x" << frus[i].fru_type << "\tcage: 0x" << frus[i].fru_cage
         << "\tucode: 0x" << static_cast<std::uint32_t>(frus[i].fru_ucode) << "\n";
  return 0;
}

// Checks that the port answers before anything else is tried. Codes 0x4A and 0x53 also pass when
// the BPC or the whole frame is to be installed, because findReqFruInFrame() takes them as a BPC
// that an install can recover. For any other FRU they give -10.
int Dunmarl::testReqVport(HwServrComm& hws, std::uint32_t port, bool wholeOrBpc) {
  int rc = 0;
  pass(hws, rc, port, 0xFF, {0x0A, 0x00});
  hws.deletePayload();
  INST_TRACE(1, "testReqVport: (0x0A) vp= 0x%x returned=%d", port, rc);
  const bool ok = rc == 0 || (wholeOrBpc && (rc == 0x4A || rc == 0x53));
  return ok ? 0 : -10;
}

// Puts the FRUs that match the request into frus and returns their number, -11 when the BPC cannot
// list them or -12 when none matches. A BPC in need of recovery cannot give a list: then
// bpcRecovery_ is set, 1 is returned and frus still holds the request.
int Dunmarl::findReqFruInFrame(HwServrComm& hws, std::uint32_t port, int& cageReq) {
  // Taken out first, since walkFruList() writes its results over frus[0].
  const int id = frus[0].fru_id, type = frus[0].fru_type;
  const bool bpc = type == 0xF6 || id == 0x80;
  // Decided before the next line changes cageReq, as it needs the cage that was asked for.
  const bool whole = id == -1 && type == -1 && cageReq == -1;
  // A BPC is in cage 0xff, so a request for it is matched there whatever cage was given.
  if (bpc) cageReq = 0xFF;
  int rc = 0;
  unsigned char* r = pass(hws, rc, port, 0xFF, {0x35, 0x00});
  INST_TRACE(1, "findReqFruInFrame: vp=0x%x (0x35-frulist) rc=%d (0x%x)", port, rc, rc);
  if ((whole || bpc) && (rc == 0x4A || rc == 0x53)) {
    INST_TRACE(1, "findReqFruInFrame: vp=0x%x. BPC needs install to recover.", port);
    hws.deletePayload();
    bpcRecovery_ = true;
    return 1;
  }
  if (rc != 0) {
    out_ << "findReqFruInFrame: 0x35 returned:";
    for (unsigned i = 0; i < hws.payload_length(); ++i) out_ << " " << hex(hws.getPayload()[i]);
    out_ << "\n";
    INST_TRACE(1, "findReqFruInFrame: vp=0x%x. BPC not ready to install.", port);
    hws.deletePayload();
    return -11;
  }
  INST_TRACE(1, "findReqFruInFrame: vp=0x%x. Found %d FRUs in frame.", port, static_cast<int>(replyLength(hws)));
  if (r == nullptr) {
    out_ << "findReqFruInFrame: hws->retriveBpaPassThruCmd failed on vport = " << hex(port) << "\n";
    hws.deletePayload();
    return -11;
  }
  std::vector<unsigned char> copy(r, r + replyLength(hws));
  const int kept = walkFruList(hws, port, copy.data(), static_cast<unsigned>(copy.size()), true, id, type, cageReq);
  // Zero becomes -12, so a caller that gets no negative code has at least one entry in frus.
  return kept == 0 ? -12 : kept;
}

// Turns what the Dcf constructor throws into the codes that checkMessage() knows; other thrown
// numbers pass through unchanged. On failure `dcf` is not assigned and stays as the caller passed
// it.
int Dunmarl::openDcf(std::unique_ptr<Dcf>& dcf, int version) {
  int rc = 0;
  try {
    dcf = std::make_unique<Dcf>(version);
  } catch (int code) {
    out_ << "openDcf: new Dcf(0x" << hex(version) << ") exception: " << std::dec << code << "\n";
    if (code == ucode::kDcfNotFound) {
      INST_TRACE(1, "openDcf: ver=0x%x. DCF not found.", version);
      rc = -13;
    } else if (code == ucode::kDcfMismatch) {
      INST_TRACE(1, "openDcf: ver=0x%x. DCF version mismatch.", version);
      rc = -14;
    } else {
      rc = code;
    }
  } catch (const std::bad_alloc&) {
    rc = -15;
  }
  if (rc != 0) out_ << " Failed to open DCF=0x" << hex(version) << ". rc=" << std::dec << rc << "\n";
  return rc;
}

// Any difference counts, not only a higher level, so an older DCF leads to a downgrade. Current
// e423 and requested e523 give true. An unread level is ffffffff and so differs from any normal
// one. Without a DCF record the answer is false and nothing is printed.
bool Dunmarl::isFruNeedsUpdate(const DcfFru* rec, const FruInfo& f) {
  if (rec == nullptr) return false;
  const bool needs = static_cast<std::uint32_t>(rec->code_level) != static_cast<std::uint32_t>(f.fru_ucode);
  out_ << " ---> ucode level: current=0x" << hex(static_cast<std::uint32_t>(f.fru_ucode)) << ", requested=0x"
       << hex(rec->code_level) << "--------> needs-install=" << (needs ? 1 : 0);
  return needs;
}

// Decides what is to be installed, without changing anything on the frame. The request is in
// frus[0]; on return the first `count` entries of frus are the FRUs to install. The result is 0,
// -19 if all are at the requested level or not in the DCF, -23 if the BPC must be recovered first,
// or the code of the step that failed. `dcf` is also filled for -19 and -23, as the caller may go
// on to install.
int Dunmarl::canInstall(HwServrComm& hws, std::uint32_t port, std::unique_ptr<Dcf>& dcf, int version, int& count) {
  const bool whole = frus[0].fru_id == -1 && frus[0].fru_type == -1 && frus[0].fru_cage == -1;
  const bool bpc = frus[0].fru_type == 0xF6 || frus[0].fru_id == 0x80;
  if (testReqVport(hws, port, whole || bpc) != 0) return -10;
  out_ << " vport found active.\n";
  int cage = frus[0].fru_cage;
  // Cleared for each call, because installMode() may come here a second time after a recovery.
  bpcRecovery_ = false;
  const int found = findReqFruInFrame(hws, port, cage);
  if (found < 0) return found;
  out_ << " Found in frame: " << std::dec << found << " FRUs.\n";
  int rc = openDcf(dcf, version);
  if (rc != 0) return rc;
  if (bpcRecovery_) {
    // The BPC alone, its level unknown.
    frus[0] = FruInfo{0x80, 0xF6, -1, 0xFF, -1, 0};
    // For a whole frame the other FRUs are not known until the BPC works again, so the caller is
    // told to recover it first and return. A request for the BPC alone goes on to the comparison
    // below with this single entry.
    if (whole) {
      out_ << " Recovering BPC.\n";
      count = 1;
      return -23;
    }
  }
  int update = 0;
  for (int i = 0; i < found; ++i) {
    // A copy, because the shift below overwrites frus[i].
    FruInfo f = frus[i];
    out_ << " fru-id=0x" << hex(f.fru_id) << ", fru-type=0x" << hex(f.fru_type) << ", fru-cage=0x" << hex(f.fru_cage);
    if (isFruNeedsUpdate(dcf->getDcfFru(f.fru_type), f)) {
      // Those that need it move to the front, in order.
      for (int j = i; j > update; --j) frus[j] = frus[j - 1];
      // If of A, B, C only C needs an update, the table becomes C, A, B with update 1. Entries
      // behind i are not touched, so the loop still meets each FRU once.
      frus[update++] = f;
    }
    out_ << ".\n";
  }
  out_ << " From " << std::dec << found << " frus found in frame vp=" << hex(port)
       << "(with requested id/type/cage): " << update << " were found in DCF and are in need of update.\n";
  // When some FRUs need the update, count covers just those at the front. When none does, it
  // covers all that were found, which is what the force option then installs.
  count = update == 0 ? found : update;
  return update == 0 ? -19 : 0;
}

// Sent before a download; clearMinlic() is the counterpart. The code is only traced, so a refusal
// does not stop the install. The second of waiting comes before any further command.
void Dunmarl::setMinlic(HwServrComm& hws, std::uint32_t port) {
  int rc = 0;
  pass(hws, rc, port, 0xFF, {0x12, 0x00, 0x01});
  hws.deletePayload();
  sleepMs(1000);
  INST_TRACE(1, "setMinlic: (0x12) vp=0x%x returned=%d (0x%x)", port, rc, rc);
}

// Ends what setMinlic() began, with 0 as the last byte instead of 1. It then waits 30 seconds, so
// every installFru() call takes at least that long, even if it had nothing to install.
void Dunmarl::clearMinlic(HwServrComm& hws, std::uint32_t port) {
  int rc = 0;
  pass(hws, rc, port, 0xFF, {0x12, 0x00, 0x00});
  hws.deletePayload();
  sleepMs(30000);
  INST_TRACE(1, "clearMinlic: (0x12) vp=0x%x returned=%d (0x%x)", port, rc, rc);
}

// Installs the first `count` entries of frus and leaves each result in fru_inst_rc, which
// installMode() prints. Returns the code of the last download that failed, or 0; a later success
// does not clear it, and a FRU skipped for lack of a DCF record is no failure.
int Dunmarl::installFru(HwServrComm& hws, std::uint32_t port, const Dcf& dcf, int count) {
  INST_TRACE(1, "installFru: vp=0x%x number of frus=%d", port, count);
  int lastFailure = 0, installed = 0;
  bool minlicForOthers = false;
  // Three passes over the same table fix the order: type 0xf6 (BPC) first, then 0xfd (BPR), then
  // everything else. With 46, fd, f6 in the table, f6 is loaded first and 46 last.
  for (int loop = 0; loop < 3; ++loop) {
    for (int i = 0; i < count; ++i) {
      FruInfo& f = frus[i];
      const bool inPass = loop == 0 ? f.fru_type == 0xF6 : loop == 1 ? f.fru_type == 0xFD
                                                                     : f.fru_type != 0xF6 && f.fru_type != 0xFD;
      if (!inPass) continue;
      const DcfFru* rec = dcf.getDcfFru(f.fru_type);
      // A FRU whose type the DCF does not know has nothing to install.
      if (rec == nullptr) {
        out_ << "installFru: no DCF record for type: 0x" << hex(f.fru_type) << " id: 0x" << hex(f.fru_id)
             << " - skipped.\n";
        continue;
      }
      out_ << "installFru: About to install type: 0x" << hex(f.fru_type) << " id: 0x" << hex(f.fru_id)
           << " cage: 0x" << hex(f.fru_cage) << " loop=" << loop << "\n";
      ucode::Fru fru(static_cast<unsigned char>(f.fru_cage), static_cast<unsigned char>(f.fru_id), port,
                     ucode::NO_BPC_PORT, &hws);
      // Tells the Fru object why it is loaded: level 0 means corrupted code, anything else, an
      // unread level of -1 included, a mismatch.
      if (f.fru_ucode != 0) fru.mismatch();
      else fru.corrupted();
      if (f.fru_type == 0xF6 || f.fru_type == 0xFD || f.fru_type == 0x50 || f.fru_type == 0x54) fru.forceBootMode();
      // A failure here is reported but does not stop the download: the level is only used for the
      // trace, and rc is set anew below.
      int rc = fru.retriveUcodeLevel();
      if (rc != 0) {
        out_ << "installFru: retriveUcodeLevel() failed. type: 0x" << hex(f.fru_type) << " id: 0x" << hex(f.fru_id)
             << ". rc=0x" << hex(rc) << "\n";
        INST_TRACE(1, "installFru: retriveUcodeLevel() failed. vp=0x%x id=0x%x type=0x%x cage=0x%x. rc = %d", port,
                   f.fru_id, f.fru_type, f.fru_cage, rc);
      }
      INST_TRACE(1, "installFru: about to install: vp=0x%x id=0x%x type=0x%x cage=0x%x level=0x%x, with level=0x%x",
                 port, f.fru_id, f.fru_type, f.fru_cage, fru.getUcodeLevel(), rec->code_level);
      // Sent before each BPC, but only once for all other types together. For f6, fd, fd, 46 it
      // goes out twice: before f6 and before the first fd.
      if (f.fru_type == 0xF6 || !minlicForOthers) {
        setMinlic(hws, port);
        if (f.fru_type != 0xF6) minlicForOthers = true;
      }
      rc = fru.downloadUcode(rec, 0);
      f.fru_inst_rc = rc;
      if (rc != 0) {
        INST_TRACE(1, "installFru: fru->downloadUcode() failed. vp=0x%x id=0x%x type=0x%x cage=0x%x. rc=%d (0x%x)", port,
                   f.fru_id, f.fru_type, f.fru_cage, rc, rc);
        out_ << "installFru: install fru failed: vp=0x" << hex(port) << " id=0x" << hex(f.fru_id) << " type=0x"
             << hex(f.fru_type) << " cage=0x" << hex(f.fru_cage) << ". rc=" << std::dec << rc << " (0x" << hex(rc)
             << ").\n";
        // Only the inner loop ends: a BPR that fails holds back the remaining BPRs, but the FRUs
        // of the third pass are still tried.
        lastFailure = rc;
        break;  // the rest of this pass waits; the next pass runs
      }
      fru.installed();
      ++installed;
      out_ << "\tinstallFru: install fru succedded: vp=0x" << hex(port) << " id=0x" << hex(f.fru_id) << " type=0x"
           << hex(f.fru_type) << " cage=0x" << hex(f.fru_cage) << ".\n";
    }
  }
  // Reached after failures as well, since the loops above have no early return.
  clearMinlic(hws, port);
  out_ << "installFru: installed " << std::dec << installed << " FRUs.\n";
  return lastFailure;
}

// Words a canInstall() code for the user. `install` picks the text for a real install or for a
// check; `count` shows only in the success text of an install, and `version` only for DCF faults.
// Codes not listed, such as other numbers thrown by Dcf or the -99 of installMode(), get the
// general text.
std::string Dunmarl::checkMessage(int rc, int version, bool install, int count) {
  switch (rc) {
    case 0:
      return install ? "\n Proceed to install Frus (number=" + std::to_string(count) + ")." : "\n Proceed to install Fru.";
    case -10: return "\n Invalid Vport.";
    case -11: return "\n Bpc is not ready to install.";
    case -12: return "\n Invalid Fru. No such Fru on frame.";
    case -13: return "\n dcf." + hex(version) + " was not found.";
    case -14: return "\n Fault in dcf." + hex(version) + ": file version mismatch.";
    case -15: return "\n Internal error. Allocation failed.";
    case -19: return "\n Not an error. Install not needed, requested level already installed on requested FRU.";
    case -23:
      return install ? "\n Continue to recover BPC." : "\n BPC needs recovering. install BPC (-t f6) or all frame (-a).";
    default:
      return install ? "\n Undefined error during install of FRU." : "\n Undefined error during listing FRUs to install.";
  }
}

// The dry run of -ld: it goes as far as canInstall() and prints the verdict, but downloads
// nothing. The verdict is in the text alone, as the result is 0 in each case.
int Dunmarl::checkMode(HwServrComm& hws) {
  const std::uint32_t port = static_cast<std::uint32_t>(port_);
  // With -a each selector is "any", and -t, -i and -c given beside it have no effect here.
  frus[0] = all_ ? FruInfo{-1, -1, -1, -1, -1, 0} : FruInfo{id_, type_, -1, cage_, -1, 0};
  INST_TRACE(1, "Run: listFrusToInstall: vp=0x%x, ver=0x%x, tp=0x%x, id=0x%x, cg=0x%x.", port, version_,
             frus[0].fru_type, frus[0].fru_id, frus[0].fru_cage);
  std::unique_ptr<Dcf> dcf;
  int count = 0;
  const int rc = canInstall(hws, port, dcf, version_, count);
  std::string msg = checkMessage(rc, version_, false, count);
  if (rc == -19 && force_) msg += "\n\t force option is ON - install anyway.";
  out_ << msg << "\n";
  INST_TRACE(1, "listFrusToInstall: vp=0x%x. canInstall rc=%d (0x%x), NumFrus=%d - %s", port, rc, rc, count, msg.c_str());
  return 0;
}

void Dunmarl::printCmd(int version, int type, int id, int cage, std::uint32_t port, bool all) {
  out_ << "Install requeset of dcf-version=0x" << hex(version) << ", " << " on fru-type=0x" << hex(type) << ", "
       << "fru-id=0x" << hex(id) << ", " << "fru-cage=0x" << hex(cage) << ", " << "virtual-port=" << hex(port)
       << ", all-frame=" << (all ? 1 : 0) << "\n";
  INST_TRACE(1,
             "Run command: Install Fru: vp=0x%x, request: dcf-version=0x%x, fru-type=0x%x, fru-id=0x%x, fru-cage=0x%x, "
             "all-frame=%u",
             port, version, type, id, cage, all ? 1u : 0u);
}

// Installs what was requested. Normally one cycle is enough; if a whole-frame request finds the
// BPC in need of recovery, the first cycle loads the BPC alone and the second installs the rest of
// the frame. The result is 0 even after a failed install, which is reported in the output.
int Dunmarl::installMode(HwServrComm& hws) {
  const std::uint32_t port = static_cast<std::uint32_t>(port_);
  int type = all_ ? -1 : type_, id = all_ ? -1 : id_, cage = all_ ? -1 : cage_;
  printCmd(version_, type, id, cage, port, all_);
  INST_TRACE(1, "Run: installReqFrus: vp=0x%x, ver=0x%x, tp=0x%x, id=0x%x, cg=0x%x.", port, version_, type, id, cage);
  for (int cycle = 0; cycle < 2; ++cycle) {
    // Written anew in each cycle, because the first one left the FRUs it found in the table.
    frus[0] = FruInfo{id, type, -1, cage, -1, 0};
    std::unique_ptr<Dcf> dcf;
    int count = 0;
    int rc = canInstall(hws, port, dcf, version_, count);
    bool again = false;
    std::string msg = checkMessage(rc, version_, true, count);
    if (rc == -23) {
      // One recovery per run: a BPC that needs it again is not reloaded again.
      if (recovered_) {
        // -99 has no text of its own, so the general error is shown. rc stays -23, which skips the
        // install and ends the loop.
        msg = checkMessage(-99, version_, true, count);
      } else {
        recovered_ = true;
        again = true;
        // Cleared so that the install below runs, with the BPC as the single entry that
        // canInstall() left in frus.
        rc = 0;
      }
    } else if (rc == -19 && force_) {
      msg += "\n\t force option is ON - install anyway.";
      // canInstall() has set count to all FRUs found, so those already at the level are loaded
      // again. A FRU without a DCF record is then skipped by installFru().
      rc = 0;
    }
    out_ << msg << "\n";
    INST_TRACE(1, "installReqFrus: vp=0x%x. canInstall rc=%d (0x%x), NumFrus=%d - %s", port, rc, rc, count, msg.c_str());
    if (rc == 0 && dcf) {
      out_ << " Continue to install " << std::dec << count << " frus.\n";
      const int irc = installFru(hws, port, *dcf, count);
      INST_TRACE(1, "installReqFrus: vp=0x%x. installFru returned=0x%x, NumFrus=%d", port, irc, count);
      if (irc == 0) {
        out_ << " " << std::dec << count << " Fru(s) installed successfully.\n";
      } else {
        out_ << "\n One Fru failed to install. rc=" << std::dec << irc << ".\n";
        for (int i = 0; i < count; ++i)
          out_ << " Fru: type 0x" << hex(frus[i].fru_type) << ", id 0x" << hex(frus[i].fru_id) << ", cage 0x"
               << hex(frus[i].fru_cage) << "---> install returned " << std::dec << frus[i].fru_inst_rc << "\n";
      }
    }
    // After a recovery the second cycle runs even if loading the BPC failed; canInstall() then
    // judges the frame afresh.
    if (!again) break;
    // The frame follows the reloaded BPC.
    type = id = cage = -1;
  }
  return 0;
}

// Reads all options first, then carries out one action. Each way out returns 0, so a script has to
// read the output to learn whether an action worked.
int Dunmarl::run(int argc, char** argv) {
  if (argc < 2) {
    printUsage();
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Help is printed as soon as it is met, so arguments after it are not looked at, while an
    // unknown argument before it ends the run first.
    if (a == "--h") {
      printUsage();
      return 0;
    }
    if (a == "--i") {
      printInstallInstructions();
      return 0;
    }
    if (a == "--force") { force_ = true; continue; }
    if (a == "-d") { d_ = true; continue; }
    if (a == "-lp") { lp_ = true; continue; }
    if (a == "-lf") { lf_ = true; continue; }
    if (a == "-lv") { lv_ = true; continue; }
    if (a == "-ld") { ld_ = true; continue; }
    if (a == "-a") { all_ = true; continue; }
    if (a != "-v" && a != "-t" && a != "-i" && a != "-c" && a != "-p") {
      out_ << "Unknown argument: " << a << ".\n";
      printUsage();
      return 0;
    }
    if (i + 1 >= argc) {
      out_ << "Missing argument.\n";
      printUsage();
      return 0;
    }
    // Values are hexadecimal with or without 0x: "46" and "0x46" are both 70. Text without hex
    // digits gives 0, not an error. The port is masked to 32 bits and kept in a wider type, so
    // that fffffe0a is 4294966794 and even ffffffff differs from -1, which means "not given".
    const char* v = argv[++i];
    const long long n = std::strtoll(v, nullptr, 16);
    if (a == "-v") version_ = static_cast<int>(n);
    else if (a == "-t") type_ = static_cast<int>(n);
    else if (a == "-i") id_ = static_cast<int>(n);
    else if (a == "-c") cage_ = static_cast<int>(n);
    else port_ = static_cast<long long>(std::strtoull(v, nullptr, 16) & 0xFFFFFFFFull);
  }
  ucode::UcodeTrace::instance().setHost(ucode::canonicalHostName());
  ucode::UcodeTrace::instance().setMtms("dunmarl");
  for (FruInfo& f : frus) f = FruInfo{};
  std::unique_ptr<HwServrComm> hws;
  // -lv alone needs no connection, so it also works where the hardware server is not running. For
  // the other actions the connection is opened before their arguments are checked.
  if (d_ || lp_ || lf_ || ld_) {
    try {
      hws = std::make_unique<HwServrComm>();
    } catch (int) {
      out_ << "Failed to open connection to hardware-server.\n";
      return 0;
    }
  }
  // The order of these tests decides when several actions are given: -lv, -lp, -lf, -ld, then -d.
  // Thus -ld together with -d only checks.
  if (lv_) return listVersions();
  // The comma drops the code of listVports(), which has already printed its own message.
  if (lp_) return listVports(*hws), 0;
  if (lf_) {
    if (port_ == -1) {
      out_ << "Missing port argument.\n";
      printUsage();
      return 0;
    }
    listFrus(*hws, static_cast<std::uint32_t>(port_));
    return 0;
  }
  const bool some = type_ != -1 || id_ != -1 || cage_ != -1;
  if (ld_) {
    if (port_ == -1 || version_ == -1 || (!all_ && !some)) {
      out_ << "Missing argument.\n";
      printUsage();
      return 0;
    }
    return checkMode(*hws);
  }
  if (d_) {
    if (port_ == -1 || version_ == -1) {
      out_ << "Missing argument.\n";
      printUsage();
      return 0;
    }
    // An install takes either the whole frame or selectors, never both, so that a forgotten -a
    // cannot widen a download meant for one FRU.
    if (all_ && some) {
      out_ << "Conflicting parameters. Giveup.\n";
      printUsage();
      return 0;
    }
    if (!all_ && !some) {
      out_ << "Missing argument.\n";
      printUsage();
      return 0;
    }
    return installMode(*hws);
  }
  out_ << "Missing argument.\n";
  printUsage();
  return 0;
}

}  // namespace dunmarl
