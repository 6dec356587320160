#include "Quorrin.h"

#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ExtClnt.h"
#include "MsgTypes.h"
#include "TimeScale.h"

namespace quorrin {
namespace {

constexpr const char* kTraceFile = "quorrin.cpp";

constexpr int kUsage = 1;
constexpr int kCommFailure = ExtClnt::kCommFailure;
constexpr int kImageMissing = ExtClnt::kImageMissing;
constexpr int kEmpty = ExtClnt::kEmpty;

constexpr int kTries = 3;
constexpr std::chrono::seconds kTryPause{2};

constexpr const char* kOptions = "dlnHS:f:c:Et:h:p:kIw:e:y:q:r:si:C:L:R:D:T:P";

constexpr const char kUsageText[] =
    "\n"
    "Usage options: \n"
    "\n"
    "    1) quorrin dump -d: dump the device table entries \n"
    "\n"
    "    2) quorrin dump -l: dump the link table entries \n"
    "\n"
    "    3) quorrin dump -n: dump the network table entries \n"
    "\n"
    "    4) quorrin dump -H: Lists all the ZOVs registered to manage the system \n"
    "\n"
    "    5) quorrin pwr -S <state> -f <frame> -c <cage>: used to power ON or OFF the switch boards \n"
    "                 <state>        0 - PowerOFF the switch \n"
    "                                1 - PowerON the switch \n"
    "\n"
    "    6) quorrin pwr -E -f <frame> -c <cage> : query switch board power environmentals \n"
    "\n"
    "    7) quorrin diag -t <test_type> -f <frame> -c <cage> -h <chip> -p <port>: run a diagnostic test on the requested link \n"
    "  \t          <test type>    0 - Verify link test \n"
    "                                1 - Line test \n"
    "                                2 - Wrap tool assembly \n"
    "                                3 - Wrap plug on cable \n"
    "                                4 - Wrap plug on adapter \n"
    "                                5 - Wrap riser card \n"
    "                                6 - Start the wrap test \n"
    "                                7 - Cancel the wrap test \n"
    "\n"
    "    8) quorrin orv -k :  exit the orv deamon \n"
    "\n"
    "    9) quorrin orv -I -w <network> -e <plane> -y <type> -f <frame> -c <cage> -h <chip> -p <port> -q <id > -r <read/write> -i <ep_id>:  used for orvd internal component\n"
    "                 <type>         0 - NSB  \n"
    "                                1 - SMA  \n"
    "                                2 - ISB  \n"
    "                                3 - BPA  \n"
    "                                4 - DCA  \n"
    "                                5 - CHASSIS  \n"
    "                                6 - BOARD    \n"
    "                                7 - RISER \n"
    "                 <component id> 0 - OUTPUT_MSGQ  \n"
    "                                1 - INIT_MSGQ \n"
    "                                2 - RECOV_MSGQ  \n"
    "                                3 - ROUTE_MSGQ \n"
    "                                4 - DIAGS_MSGQ   \n"
    "                                5 - EXT_MSGQ \n"
    "                   (read/write> 1 - WRITE, 0 (default) - READ \n"
    "\n"
    "  10) quorrin orv -s:  run orv script\n"
    "\n"
    "  11) quorrin led -C <led command name> -f <frame> -c <cage> [-S<state>] [-R <ring select>] [-L <location code>] \n"
    "\n"
    "  12) quorrin adptucode -D <list of CEC ids> -T <timestamp> \n"
    "\n"
    "  13) quorrin adptucode -P \n"
    "\n"
    "*****************************************************************************\n"
    "NOTE: the valid chip and port number are between 0 to 7 \n"
    "******************************************************************************\n"
    ;

enum class Command { Dump, Diag, Pwr, Orv, Led, AdptUcode };

// Command words, tested in this order; an argument matches when it begins
// with the word.
struct CommandWord {
  const char* word;
  Command command;
};
constexpr CommandWord kCommandWords[] = {
    {"dump", Command::Dump}, {"diag", Command::Diag}, {"pwr", Command::Pwr},
    {"orv", Command::Orv},   {"led", Command::Led},   {"adptucode", Command::AdptUcode},
};

// LED command names and their request codes, tested in this order; an
// argument selects the first name it begins with.
struct LedName {
  const char* name;
  std::uint8_t code;
};
constexpr LedName kLedNames[] = {
    {"IsSystemAttentionSupported", DCA_ATTNSUPPORT}, {"GetSystemAttentionList", DCA_ATTNLIST},
    {"SetSystemAttentionState", DCA_ATTNSETSTATE},   {"GetSystemAttentionState", DCA_ATTNGETSTATE},
    {"IsIdentifySupported", DCA_LEDSUPPORT},         {"GetIdentifyList", DCA_LEDLIST},
    {"SetIdentifyState", DCA_LEDSETSTATE},           {"GetIdentifyState", DCA_LEDGETSTATE},
};

// What each diagnostic test type is called in its trace line.
constexpr const char* kDiagWords[] = {
    "verify link",          "do line test",    "wrap tool assembly", "wrap plug on cable",
    "wrap plug on adapter", "wrap riser card", "start wrap test",    "cancel wrap test",
};

bool beginsWith(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

// The options as given; numbers default as the usage says.
struct Options {
  char dump = 0;  // the last of d, l, n, H
  enum class Power { None, On, Off, Env } power = Power::None;  // the last of -S and -E
  int state = -1;
  int frame = -1;
  int cage = -1;
  int chip = -1;
  int port = -1;
  int test = 0;
  bool exit = false;
  bool internal = false;
  bool script = false;
  int network = -1;
  int plane = -1;
  int type = -1;
  int queue = -1;
  int readWrite = 0;
  int endpoint = -1;
  int ring = -1;
  std::optional<std::string> ledName;
  std::string locationCode;  // empty: 30 zero bytes
  std::optional<std::string> ids;
  std::optional<std::string> timestamp;
  bool levels = false;
};

// A signed decimal integer that fits an int, and nothing else.
bool readNumber(const char* text, int& value) {
  if (text == nullptr || *text == '\0') return false;
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digits == '\0') return false;
  for (const char* p = digits; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// Reads every option; false on an unknown option, a missing value or a
// number option that is not a decimal integer (the option reader has
// complained about the first two on standard error).
bool readOptions(int argc, char** argv, Options& o) {
  opterr = 1;
  optind = 1;
  int c = 0;
  while ((c = ::getopt(argc, argv, kOptions)) != -1) {
    int* number = nullptr;
    switch (c) {
      case 'd':
      case 'l':
      case 'n':
      case 'H':
        o.dump = static_cast<char>(c);
        break;
      case 'S':
        if (!readNumber(optarg, o.state)) return false;
        o.power = o.state == 1 ? Options::Power::On : o.state == 0 ? Options::Power::Off : Options::Power::None;
        break;
      case 'E':
        o.power = Options::Power::Env;
        break;
      case 'f': number = &o.frame; break;
      case 'c': number = &o.cage; break;
      case 'h': number = &o.chip; break;
      case 'p': number = &o.port; break;
      case 't': number = &o.test; break;
      case 'w': number = &o.network; break;
      case 'e': number = &o.plane; break;
      case 'y': number = &o.type; break;
      case 'q': number = &o.queue; break;
      case 'r': number = &o.readWrite; break;
      case 'i': number = &o.endpoint; break;
      case 'R': number = &o.ring; break;
      case 'k': o.exit = true; break;
      case 'I': o.internal = true; break;
      case 's': o.script = true; break;
      case 'C': o.ledName = optarg; break;
      case 'L': o.locationCode = optarg; break;
      case 'D': o.ids = optarg; break;
      case 'T': o.timestamp = optarg; break;
      case 'P': o.levels = true; break;
      default:
        return false;
    }
    if (number != nullptr && !readNumber(optarg, *number)) {
      std::fprintf(stderr, "%s: option -%c takes a decimal number, not '%s'\n", argv[0], c, optarg);
      return false;
    }
  }
  return true;
}

// A frame and cage that fit their fields of the location word.
bool validFrameCage(const Options& o) { return o.frame >= 0 && o.frame <= 4095 && o.cage >= 0 && o.cage <= 255; }

// A microcode timestamp that names a file of the image folder and keeps
// the request text "ids|timestamp|" in shape.
bool validTimestamp(const std::string& t) {
  if (t == "." || t == "..") return false;
  for (unsigned char ch : t)
    if (ch == '/' || ch == '|' || std::isspace(ch) || std::iscntrl(ch)) return false;
  return true;
}

// The host name of a console's address, or nothing when it doesn't resolve.
std::optional<std::string> hostOf(std::uint32_t ip) {
  in_addr addr{};
  addr.s_addr = htonl(ip);
  hostent entry{};
  hostent* found = nullptr;
  std::vector<char> buffer(4096);
  int herr = 0;
  if (::gethostbyaddr_r(&addr, sizeof addr, AF_INET, &entry, buffer.data(), buffer.size(), &found, &herr) != 0 ||
      found == nullptr || found->h_name == nullptr)
    return std::nullopt;
  return std::string(found->h_name);
}

class Runner {
 public:
  Runner(ExtClnt& client, const Options& o, std::FILE* out) : client_(client), o_(o), out_(out) {}

  int dump() {
    static constexpr const char* kEntity = "quorrin::processDUMP";
    switch (o_.dump) {
      case 'd':
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to dump the device table ");
        return client_.dumpDeviceTable();
      case 'l':
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to dump the link table ");
        return client_.dumpLinkTable();
      case 'n':
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to dump the network table ");
        return client_.dumpNetworkTable();
      default:
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to dump the list of ZOVs");
        return consoles();
    }
  }

  // Each console's address and start time, then, when its address
  // resolves, its daemon's version text; no line end is added.
  int consoles() {
    std::vector<HsRegisterItem> list;
    int rc = client_.dumpListZOV(list);
    if (rc != 0) return rc;
    for (const auto& console : list) {
      std::fprintf(out_, "%u %d %d ", console.ip, console.sec, console.usec);
      if (auto name = hostOf(console.ip)) client_.printRPMversion(*name);
    }
    return 0;
  }

  int power() {
    static constexpr const char* kEntity = "quorrin::processPwr";
    switch (o_.power) {
      case Options::Power::On:
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to power on the switch for frame %d, cage %d", o_.frame,
                  o_.cage);
        return client_.powerOnSwitch(o_.frame, o_.cage);
      case Options::Power::Off:
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to power off the switch for frame %d, cage %d", o_.frame,
                  o_.cage);
        return client_.powerOffSwitch(o_.frame, o_.cage);
      default:
        client_.tracer().trace({kEntity, kTraceFile}, "Got command to query power environment for frame %d, cage %d",
                  o_.frame, o_.cage);
        return client_.powerEnvironment(o_.frame, o_.cage);
    }
  }

  // The test goes to every backup console whose address resolves, in list
  // order, then to the master; the master's code is the result.
  int diag() {
    client_.tracer().trace({"quorrin::processPwr", kTraceFile}, "Got diags command to %s for frame %d, cage %d, chip %d, port %d",
              kDiagWords[o_.test], o_.frame, o_.cage, o_.chip, o_.port);
    const loc_id_t loc = loc_id_t::make(static_cast<std::uint32_t>(o_.frame), static_cast<std::uint32_t>(o_.cage),
                                        static_cast<std::uint32_t>(o_.chip));
    const auto code = static_cast<std::uint8_t>(EXT_LINK_TEST + o_.test);
    std::string master;
    std::vector<HsRegisterItem> list;
    int rc = consoleList(list, master);
    if (rc != 0) return rc;
    for (std::size_t i = 1; i < list.size(); ++i)
      if (auto name = hostOf(list[i].ip)) client_.diagTests(loc, o_.port, code, *name);
    int result = client_.diagTests(loc, o_.port, code, master);
    if (result != kCommFailure) std::fprintf(out_, "%d", result);
    return result;
  }

  // -k, -s and -I in that order; the result is the last one's.
  int orv() {
    int result = 0;
    if (o_.exit) result = client_.orvExit();
    if (o_.script) result = client_.orvScript();
    if (o_.internal) {
      // Each option is cut to its field; one left at -1 fills it with ones.
      loc_id_t loc;
      loc.setChip(static_cast<std::uint32_t>(o_.chip))
          .setUid(static_cast<std::uint32_t>(o_.cage))
          .setFrame(static_cast<std::uint32_t>(o_.frame))
          .setType(static_cast<std::uint32_t>(o_.type))
          .setPlane(static_cast<std::uint32_t>(o_.plane))
          .setNetwork(static_cast<std::uint32_t>(o_.network));
      result = client_.orvInternal(loc, o_.port, o_.queue, o_.readWrite, o_.endpoint);
    }
    return result;
  }

  int led(std::uint8_t code) {
    return client_.ledCommands(code, o_.frame, o_.cage, o_.ring, o_.state, o_.locationCode);
  }

  // The level list, or the change sent to the master console only.
  int adapterUcode() {
    client_.tracer().trace({"quorrin::processAdapterUcode", kTraceFile}, "Got command to process adapter ucode level ");
    if (o_.levels) return client_.dumpUcodeLevel();
    std::string master;
    std::vector<HsRegisterItem> list;
    int rc = consoleList(list, master);
    if (rc != 0) return rc;
    int result = client_.changeAdapterUcode(*o_.ids, *o_.timestamp, master);
    if (result != 0 && result != kCommFailure) std::fprintf(out_, "%d\n", result);
    return result;
  }

 private:
  // The registration list of this console's daemon and the master's host
  // name: 50 when the master's address doesn't resolve, 56 for a list
  // without consoles.
  int consoleList(std::vector<HsRegisterItem>& list, std::string& master) {
    int rc = client_.dumpListZOV(list);
    if (rc != 0) return rc;
    if (list.empty()) return kEmpty;
    auto name = hostOf(list.front().ip);
    if (!name) return kCommFailure;
    master = *name;
    return 0;
  }

  ExtClnt& client_;
  const Options& o_;
  std::FILE* out_;
};

}  // namespace

void printUsage(std::FILE* out, bool lineEnd) {
  std::fputs(kUsageText, out);
  std::fputs(lineEnd ? "0\n" : "0", out);
}

int quorrinMain(int argc, char** argv, ExtClnt& client, std::FILE* out) {
  if (argc < 3) {
    printUsage(out, true);
    return kUsage;
  }
  const CommandWord* word = nullptr;
  for (const auto& w : kCommandWords)
    if (beginsWith(argv[1], w.word)) {
      word = &w;
      break;
    }
  Options o;
  if (word == nullptr || !readOptions(argc, argv, o)) {
    printUsage(out, true);
    return kUsage;
  }

  // The checks: a usage error ends the program before any connection.
  std::uint8_t ledCode = 0;
  switch (word->command) {
    case Command::Dump:
      if (o.dump == 0) {
        printUsage(out, true);
        return kUsage;
      }
      break;
    case Command::Pwr:
      // A frame or cage outside its field would name another location.
      if (!validFrameCage(o) || o.power == Options::Power::None) {
        printUsage(out, true);
        return kUsage;
      }
      break;
    case Command::Diag:
      if (!validFrameCage(o) || o.chip < 0 || o.chip > 7 || o.port < 0 || o.port > 7 || o.test < 0 || o.test > 7) {
        printUsage(out, true);
        return kUsage;
      }
      break;
    case Command::Orv:
      break;
    case Command::Led: {
      const LedName* led = nullptr;
      if (o.ledName)
        for (const auto& n : kLedNames)
          if (beginsWith(o.ledName->c_str(), n.name)) {
            led = &n;
            break;
          }
      if (!validFrameCage(o) || led == nullptr) {
        printUsage(out, false);
        return kUsage;
      }
      ledCode = led->code;
      break;
    }
    case Command::AdptUcode:
      if (o.levels) break;
      // The request text "ids|timestamp|" must fit the payload, and a '|' in
      // the ids would move the daemon to another timestamp than the one
      // checked here.
      if (!o.ids || !o.timestamp || o.ids->find('|') != std::string::npos ||
          o.ids->size() + o.timestamp->size() + 2 > XFER_PAYLOAD_SIZE) {
        printUsage(out, false);
        return kUsage;
      }
      if (!validTimestamp(*o.timestamp)) {
        client.tracer().trace({"quorrin::processAdapterUcode", kTraceFile},
                  "the timestamp %s does not name a file of the image folder", o.timestamp->c_str());
        std::fprintf(out, "%d\n", kImageMissing);
        return kImageMissing;
      }
      break;
  }

  Runner runner(client, o, out);
  int result = kCommFailure;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    // Every try starts from this console's own daemon.
    client.hostname = "localhost";
    switch (word->command) {
      case Command::Dump: result = runner.dump(); break;
      case Command::Pwr: result = runner.power(); break;
      case Command::Diag: result = runner.diag(); break;
      case Command::Orv: result = runner.orv(); break;
      case Command::Led: result = runner.led(ledCode); break;
      case Command::AdptUcode: result = runner.adapterUcode(); break;
    }
    if (result != kCommFailure) break;
    std::fflush(out);
    tuvo::scaledSleep(kTryPause);
  }
  if (result == kCommFailure && word->command != Command::Dump) std::fprintf(out, "%d\n", kCommFailure);
  return result;
}

}  // namespace quorrin
