#include "vpdDB.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "QelEnv.h"
#include "Traceit.h"
#include "VpdImage.h"

namespace {

constexpr const char* kChassisPath = "/opt/qel/data/chassis_vpd.db";
constexpr const char* kBpaPath = "/opt/qel/data/bpa_vpd.db";
constexpr const char* kSmaPath = "/opt/qel/data/sma_vpd.db";

constexpr unsigned int kLevelInfo = 1;
constexpr unsigned int kLevelError = 64;

// Key masks over the location word: frame and cage; for adapters also chip.
constexpr std::uint32_t kFrameCageMask = 0xFFFFF0u;
constexpr std::uint32_t kFrameCageChipMask = 0xFFFFFFu;

// The trace client of the class, created on first use, and the host name
// that every trace line carries (filled by each constructor).
Traceit& vpdTracer() {
  static Traceit vpd_tr;
  return vpd_tr;
}
std::mutex hostnameMutex;
char vpd_hostname[255] = {};

void fillHostname() {
  char name[sizeof vpd_hostname] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::lock_guard<std::mutex> hold(hostnameMutex);
  std::memcpy(vpd_hostname, name, sizeof vpd_hostname);
}

// Formats the message (at most 255 characters) and sends one trace record.
__attribute__((format(printf, 5, 6))) void trace(unsigned int level, const char* entity,
                                                  std::uint32_t loc, unsigned int line,
                                                  const char* fmt, ...) {
  char msg[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, args);
  va_end(args);
  char host[sizeof vpd_hostname];
  {
    std::lock_guard<std::mutex> hold(hostnameMutex);
    std::memcpy(host, vpd_hostname, sizeof host);
  }
  host[sizeof host - 1] = '\0';
  timeval now{};
  ::gettimeofday(&now, nullptr);
  vpdTracer().Trace(level, 1, entity, loc, 0, "ORV_VPD", "vpdDB.cpp", "1.3", line, host, 0, now, 0, 0,
                    "", "%s", msg);
}

#define VPD_TRACE(level, entity, loc, ...) trace(level, entity, loc, __LINE__, __VA_ARGS__)

// Reads up to `size` bytes at `off`; returns the count (short only at the
// end of the file), or -1 on a read error.
ssize_t readAt(int fd, std::uint8_t* buf, std::size_t size, off_t off) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf + got, size - got, off + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Writes the whole record at `off`: one positioned write, repeated only for
// the rest of a short write. False when the record could not be written.
bool writeAt(int fd, const std::uint8_t* buf, std::size_t size, off_t off) {
  std::size_t put = 0;
  while (put < size) {
    ssize_t n = ::pwrite(fd, buf + put, size - put, off + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

template <class Rec>
struct Table;
template <>
struct Table<smaVPD> {
  static constexpr std::size_t size = vpdimage::kSmaSize;
  static constexpr const char* name = "smaTbl";
};
template <>
struct Table<bpaVPD> {
  static constexpr std::size_t size = vpdimage::kBpaSize;
  static constexpr const char* name = "bpaTbl";
};
template <>
struct Table<chassisVPD> {
  static constexpr std::size_t size = vpdimage::kChassisSize;
  static constexpr const char* name = "chassisTbl";
};

// Reads the whole records of a file from the first on and hands each to
// `visit` until it returns false. A trailing partial record (a write in
// progress or an interrupted one) ends the scan like the end of the file.
// Returns the number of records read.
template <class Rec, class Visit>
int scan(int fd, const char* entity, Visit visit) {
  constexpr std::size_t size = Table<Rec>::size;
  std::uint8_t image[size];
  int count = 0;
  for (off_t off = 0;; off += static_cast<off_t>(size)) {
    ssize_t n = readAt(fd, image, size, off);
    if (n < 0) {
      VPD_TRACE(kLevelError, entity, 0, "Failed to read the %s", Table<Rec>::name);
      return count;
    }
    if (static_cast<std::size_t>(n) < size) return count;
    Rec rec;
    vpdimage::decode(image, rec);
    ++count;
    if (!visit(static_cast<const Rec&>(rec))) return count;
  }
}

// Stores one record image under its key: over the first record with the
// same key, else after the last whole record. 0 when written, -1 otherwise.
int store(int fd, const std::uint8_t* image, std::size_t size, std::uint32_t mask, const char* name,
          std::uint32_t loc, vpdDB::Places* places) {
  if (places != nullptr) {
    // The writer's own file: where the scan below would land is known
    // without reading it.
    auto found = places->first.find(loc & mask);
    const std::size_t at = found != places->first.end() ? found->second : places->keys.size();
    if (!writeAt(fd, image, size, static_cast<off_t>(at * size))) {
      VPD_TRACE(kLevelError, "putVPD", loc, "Failed to write to the %s", name);
      return -1;
    }
    const std::uint32_t held = vpdimage::locWord(image) & mask;
    if (at == places->keys.size()) {
      places->keys.push_back(held);
      places->first.emplace(held, at);  // an earlier record of the key stays first
    } else if (places->keys[at] != held) {
      // The record took another key (the caller's location and the
      // record's own differ): both keys' first records are found again.
      const std::uint32_t was = places->keys[at];
      places->keys[at] = held;
      places->first.erase(was);
      for (std::size_t i = at + 1; i < places->keys.size(); ++i)
        if (places->keys[i] == was) {
          places->first.emplace(was, i);
          break;
        }
      auto h = places->first.find(held);
      if (h == places->first.end() || h->second > at) places->first[held] = at;
    }
    return 0;
  }
  std::uint8_t buf[vpdimage::kChassisSize];
  off_t off = 0;
  for (;; off += static_cast<off_t>(size)) {
    ssize_t n = readAt(fd, buf, size, off);
    if (n < 0) {
      // Without the file's contents the key's place is unknown; writing
      // anyway could leave the key twice.
      VPD_TRACE(kLevelError, "putVPD", loc, "Failed to read the %s", name);
      return -1;
    }
    if (static_cast<std::size_t>(n) < size) break;  // end of the whole records: append
    if ((vpdimage::locWord(buf) & mask) == (loc & mask)) break;
  }
  if (!writeAt(fd, image, size, off)) {
    VPD_TRACE(kLevelError, "putVPD", loc, "Failed to write to the %s", name);
    return -1;
  }
  return 0;
}

bool sameFrameCage(loc_id_t loc, unsigned int frame, unsigned int cage) {
  return loc.frame() == frame && loc.uid() == cage;
}

// What a getter's scan came to: the records read and whether one matched.
// Both "empty" and "no match" answer 4, each traced by the getter.
struct Lookup {
  int records = 0;
  bool found = false;
  int answer() const { return found ? 0 : 4; }
};

// Hands each record that `match` accepts to `take` until `take` returns
// false (a getter of one record stops at the first match).
template <class Rec, class Match, class Take>
Lookup lookup(int fd, const char* entity, Match match, Take take) {
  Lookup l;
  l.records = scan<Rec>(fd, entity, [&](const Rec& r) {
    if (!match(r)) return true;
    l.found = true;
    return static_cast<bool>(take(r));
  });
  return l;
}

// The two kinds of `take`: keep every match, or only the first.
template <class Rec>
auto appendTo(std::list<Rec>& out) {
  return [&out](const Rec& r) {
    out.push_back(r);
    return true;
  };
}
template <class Rec>
auto firstInto(Rec& out) {
  return [&out](const Rec& r) {
    out = r;
    return false;
  };
}

// ---- dump texts ----

template <std::size_t N>
void printField(std::ostream& os, const char (&field)[N], std::size_t max) {
  for (std::size_t i = 0; i < max && i < N; ++i) {
    if (!std::isprint(static_cast<unsigned char>(field[i]))) break;
    os << field[i];
  }
}
template <std::size_t N>
void printText(std::ostream& os, const char (&field)[N]) {
  printField(os, field, N - 1);
}

void printLoc(std::ostream& os, loc_id_t l) {
  os << " nwk " << l.network() << " plane " << l.plane() << " type " << l.type() << " frame " << l.frame()
     << " slot " << l.uid() << " chip " << l.chip() << " ";
}

void printFru(std::ostream& os, const fru_stanza& f) {
  printText(os, f.ds);
  os << " ";
  printText(os, f.pn);
  os << " ";
  printText(os, f.ec);
  os << " ";
  printText(os, f.fn);
  os << " ";
  printText(os, f.sn);
  os << " ";
  printText(os, f.cc);
  os << " ";
  printText(os, f.yl);
}

void printMtms(std::ostream& os, const mtms& m) {
  printText(os, m.tm);
  os << "*";
  printText(os, m.se);
}

void printStampAndEnd(std::ostream& os, const char (&stamp)[kTimestampWidth]) {
  printField(os, stamp, kTimestampWidth);
  os << std::endl << std::endl;
}

void printSma(std::ostream& os, const smaVPD& r) {
  os << "location id: ";
  printLoc(os, r.loc_id);
  os << "\nsma fru:     ";
  printFru(os, r.sma_fru);
  os << "\nCEC_mtms:    ";
  printMtms(os, r.cec_mtms);
  os << "\nneighbor_id: ";
  printLoc(os, r.neighbor_id);
  os << "\ntimestamp: ";
  printStampAndEnd(os, r.timestamp);
}

void printBpaSide(std::ostream& os, const fru_stanza (&bpr)[3], const fru_stanza (&bpd)[3]) {
  for (const fru_stanza& f : bpr) {
    os << "bpr fru:       ";
    printFru(os, f);
    os << " \n";
  }
  for (const fru_stanza& f : bpd) {
    os << "bpd fru:       ";
    printFru(os, f);
    os << " \n";
  }
}

void printBpa(std::ostream& os, const bpaVPD& r) {
  os << "location id:   ";
  printLoc(os, r.loc_id);
  os << "\nframe mtms:    ";
  printMtms(os, r.frame_mtms);
  os << "\nbpa1:  \nbpc fru:       ";
  printFru(os, r.bpc1_fru);
  os << "\n";
  printBpaSide(os, r.bpr1_fru, r.bpd1_fru);
  os << "bpa2: \nbpc fru:      ";
  printFru(os, r.bpc2_fru);
  os << "\n";
  printBpaSide(os, r.bpr2_fru, r.bpd2_fru);
  printStampAndEnd(os, r.timestamp);
}

void printChassis(std::ostream& os, const chassisVPD& r) {
  os << "location id: ";
  printLoc(os, r.loc_id);
  os << "\nswitch mtms:\n ";
  printMtms(os, r.sw_mtms);
  os << "\nswitch fru: \n ";
  printFru(os, r.sw_fru);
  os << "\ndca1 fru: \n ";
  printFru(os, r.dca1_fru);
  os << "\ndca2 fru: \n ";
  printFru(os, r.dca2_fru);
  os << "\nriser card data include neighbor info:  \n";
  for (const riser_vpd_t& s : r.riser) {
    os << "\nneighbor1: ";
    printLoc(os, s.nbr1);
    os << " port " << s.port1 << "\nneighbor2: ";
    printLoc(os, s.nbr2);
    os << " port " << s.port2 << "\nriser fru: ";
    printFru(os, s.riser_fru);
    os << "\n";
  }
  printStampAndEnd(os, r.timestamp);
}

}  // namespace

// ---- construction ----

vpdDB::vpdDB() {
  fillHostname();
  const std::string chassis = qel::qelPath(kChassisPath);
  const std::string bpa = qel::qelPath(kBpaPath);
  const std::string sma = qel::qelPath(kSmaPath);
  // A fresh root may lack the data folder; a failure shows at the open.
  qel::makeParentDirs(chassis);
  qel::makeParentDirs(bpa);
  qel::makeParentDirs(sma);
  renameFiles(chassis.c_str());
  renameFiles(bpa.c_str());
  renameFiles(sma.c_str());
  const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  openOrThrow(chassisTbl, chassis.c_str(), flags, "chassisTbl");
  openOrThrow(bpaTbl, bpa.c_str(), flags, "bpaTbl");
  openOrThrow(smaTbl, sma.c_str(), flags, "smaTbl");
  writer_ = true;
}

vpdDB::vpdDB(int /*read*/) {
  fillHostname();
  const int flags = O_RDONLY | O_CLOEXEC;
  openOrThrow(chassisTbl, qel::qelPath(kChassisPath).c_str(), flags, "chassisTbl");
  openOrThrow(bpaTbl, qel::qelPath(kBpaPath).c_str(), flags, "bpaTbl");
  openOrThrow(smaTbl, qel::qelPath(kSmaPath).c_str(), flags, "smaTbl");
}

vpdDB::~vpdDB() { closeAll(); }

void vpdDB::closeAll() {
  for (int* fd : {&chassisTbl, &bpaTbl, &smaTbl}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void vpdDB::openOrThrow(int& fd, const char* path, int flags, const char* name) {
  // Not blocking in the open itself (a FIFO would wait there for a writer);
  // anything but a regular file is refused: a FIFO or a device never ends
  // a scan.
  fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, 0664);
  if (fd >= 0) {
    struct stat st{};
    const int now = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now != -1 && ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == 0)
      return;
    VPD_TRACE(kLevelError, "vpdDB", 0, "The %s is not a regular file", name);
  } else {
    VPD_TRACE(kLevelError, "vpdDB", 0, "Failed to open the %s", name);
  }
  closeAll();  // no destructor runs for a constructor that throws
  throw 1;
}

// Keeps an existing file as "<path>.old", replacing an older copy. A path
// that can't be read is left alone; a failed rename is ignored (the open
// that follows truncates the file).
void vpdDB::renameFiles(const char* table_name) {
  int fd = ::open(table_name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  ::close(fd);
  const std::string old = std::string(table_name) + ".old";
  ::rename(table_name, old.c_str());
}

// ---- writing ----

int vpdDB::putVPD(loc_id_t loc_id, const void* vpd_data) {
  const std::uint32_t loc = loc_id.word;
  if (vpd_data == nullptr) {
    VPD_TRACE(kLevelInfo, "putVPD", loc, "no record to store for type %u", loc_id.type());
    return -1;
  }
  switch (loc_id.type()) {
    case BPA: {
      std::uint8_t image[vpdimage::kBpaSize];
      vpdimage::encode(*static_cast<const bpaVPD*>(vpd_data), image);
      return store(bpaTbl, image, sizeof image, kFrameCageMask, "bpaTbl", loc, writer_ ? &bpaPlaces : nullptr);
    }
    case SMA: {
      std::uint8_t image[vpdimage::kSmaSize];
      vpdimage::encode(*static_cast<const smaVPD*>(vpd_data), image);
      return store(smaTbl, image, sizeof image, kFrameCageChipMask, "smaTbl", loc, writer_ ? &smaPlaces : nullptr);
    }
    case CHASSIS: {
      std::uint8_t image[vpdimage::kChassisSize];
      vpdimage::encode(*static_cast<const chassisVPD*>(vpd_data), image);
      return store(chassisTbl, image, sizeof image, kFrameCageMask, "chassisTbl", loc,
                   writer_ ? &chassisPlaces : nullptr);
    }
    default:
      VPD_TRACE(kLevelInfo, "putVPD", loc, "unknow type, %d\n", static_cast<int>(loc_id.type()));
      return -1;
  }
}

// ---- reading ----

int vpdDB::getCECmtms(std::list<loc_id_t>& id_list, std::list<mtms>& mtms_list) {
  bool first = true;
  int n = scan<smaVPD>(smaTbl, "getCECmtms", [&](const smaVPD& r) {
    bool listed = false;
    if (!first) {
      for (const loc_id_t& id : id_list) {
        if (sameFrameCage(id, r.loc_id.frame(), r.loc_id.uid())) {
          listed = true;
          break;
        }
      }
    }
    first = false;
    if (!listed) {
      id_list.push_back(r.loc_id);
      mtms_list.push_back(r.cec_mtms);
    }
    return true;
  });
  if (n == 0) {
    VPD_TRACE(kLevelInfo, "getCECmtms", 0, "The sma table is empty");
    return 4;
  }
  return 0;
}

int vpdDB::getSMAvpd(unsigned int frame, unsigned int cage, unsigned int adapter,
                     std::list<smaVPD>& vpd_list) {
  // Adapter 1 is chips 0, 1, 4 and 5; adapter 2 is chips 2, 3, 6 and 7.
  auto inAdapter = [adapter](unsigned int chip) {
    if (adapter == 1) return chip == 0 || chip == 1 || chip == 4 || chip == 5;
    if (adapter == 2) return chip == 2 || chip == 3 || chip == 6 || chip == 7;
    return false;
  };
  const Lookup l = lookup<smaVPD>(
      smaTbl, "getSMAvpd",
      [&](const smaVPD& r) { return sameFrameCage(r.loc_id, frame, cage) && inAdapter(r.loc_id.chip()); },
      appendTo(vpd_list));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getSMAvpd", 0, "The sma table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getSMAvpd", 0, "The specified frame %d, cage %d is not in the smaTbl", frame, cage);
  }
  return l.answer();
}

int vpdDB::getBPAvpdNW(unsigned int network, std::list<bpaVPD>& bpa_list) {
  const Lookup l = lookup<bpaVPD>(
      bpaTbl, "getBPAvpdNW", [&](const bpaVPD& r) { return r.loc_id.network() == network; }, appendTo(bpa_list));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getBPAvpdNW", 0, "The bpa table is empty ");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getBPAvpdNW", 0, "The specified network %d is not find in the bpaTbl", network);
  }
  return l.answer();
}

int vpdDB::getBPAvpd(unsigned int frame, unsigned int cage, bpaVPD& bpa_vpd) {
  const Lookup l = lookup<bpaVPD>(
      bpaTbl, "getBPAvpd", [&](const bpaVPD& r) { return sameFrameCage(r.loc_id, frame, cage); },
      firstInto(bpa_vpd));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getBPAvpd", 0, "The bpa table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getBPAvpd", 0, "The specified frame %d, cage %d is not find in the bpaTbl", frame,
              cage);
  }
  return l.answer();
}

int vpdDB::getBPAvpd(mtms frame_mtms, bpaVPD& bpa_vpd) {
  const Lookup l = lookup<bpaVPD>(
      bpaTbl, "getBPAvpd", [&](const bpaVPD& r) { return r.frame_mtms == frame_mtms; }, firstInto(bpa_vpd));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getBPAvpd", 0, "The bpa table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getBPAvpd", 0, "The specified mtms is not find in the bpaTbl");
  }
  return l.answer();
}

int vpdDB::getSwitchvpd(unsigned int frame, unsigned int cage, chassisVPD& switch_vpd) {
  const Lookup l = lookup<chassisVPD>(
      chassisTbl, "getSwitchvpd", [&](const chassisVPD& r) { return sameFrameCage(r.loc_id, frame, cage); },
      firstInto(switch_vpd));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getSwitchvpd", 0, "The switch chassis table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getSwitchvpd", 0, "The specified frame %d, cage %d is not find in the chassisTable",
              frame, cage);
  }
  return l.answer();
}

int vpdDB::getSwitchvpd(unsigned int frame, std::list<chassisVPD>& vpd_list) {
  const Lookup l = lookup<chassisVPD>(
      chassisTbl, "getSwitchvpd", [&](const chassisVPD& r) { return r.loc_id.frame() == frame; },
      appendTo(vpd_list));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getSwitchvpd", 0, "The switch chassis table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getSwitchvpd", 0, "The specified frame %d is not find in the chassisTable", frame);
  }
  return l.answer();
}

int vpdDB::getSwitchvpdNW(unsigned int network, std::list<chassisVPD>& vpd_list) {
  const Lookup l = lookup<chassisVPD>(
      chassisTbl, "getSwitchvpdNW", [&](const chassisVPD& r) { return r.loc_id.network() == network; },
      appendTo(vpd_list));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getSwitchvpdNW", 0, "The switch chassis table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getSwitchvpdNW", 0, "The specified network %d is not find in the chassisTable",
              network);
  }
  return l.answer();
}

int vpdDB::getSwitchvpd(mtms sw_mtms, chassisVPD& switch_vpd) {
  const Lookup l = lookup<chassisVPD>(
      chassisTbl, "getSwitchvpd", [&](const chassisVPD& r) { return r.sw_mtms == sw_mtms; },
      firstInto(switch_vpd));
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getSwitchvpd", 0, "The switch chassis table is empty ");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getSwitchvpd", 0, "The specified switch mtms not find in the chassisTable");
  }
  return l.answer();
}

int vpdDB::getSwitchmtms(unsigned int frame, std::list<mtms>& switch_mtms) {
  const Lookup l = lookup<chassisVPD>(
      chassisTbl, "getSwitchmtms", [&](const chassisVPD& r) { return r.loc_id.frame() == frame; },
      [&](const chassisVPD& r) {
        switch_mtms.push_back(r.sw_mtms);
        return true;
      });
  if (l.records == 0) {
    VPD_TRACE(kLevelInfo, "getSwitchmtms", 0, "The switch chassis table is empty");
  } else if (!l.found) {
    VPD_TRACE(kLevelInfo, "getSwitchmtms", 0, "The specified frame %d is not in the chassis table", frame);
  }
  return l.answer();
}

int vpdDB::getCECtimestamp(long& cec_time) {
  struct stat st{};
  if (::stat(qel::qelPath(kSmaPath).c_str(), &st) != 0) {
    VPD_TRACE(kLevelInfo, "getCECtimestamp", 0, "the file status is not available");
    return -1;
  }
  cec_time = static_cast<long>(st.st_mtime);
  return 0;
}

// ---- dump ----

int vpdDB::showVPD(table_t table_name) {
  std::ostream& os = std::cout;
  int n = 0;
  switch (table_name) {
    case SMA_TABLE:
      os << "show SMA table:" << std::endl;
      n = scan<smaVPD>(smaTbl, "showVPD", [&](const smaVPD& r) {
        printSma(os, r);
        return true;
      });
      if (n == 0) VPD_TRACE(kLevelInfo, "showVPD", 0, "The sma table is empty ");
      break;
    case CHASSIS_TABLE:
      os << "show chassis table:" << std::endl;
      n = scan<chassisVPD>(chassisTbl, "showVPD", [&](const chassisVPD& r) {
        printChassis(os, r);
        return true;
      });
      if (n == 0) VPD_TRACE(kLevelInfo, "showVPD", 0, "The switch chassis table is empty ");
      break;
    case BPA_TABLE:
      os << "show BPA table:" << std::endl;
      n = scan<bpaVPD>(bpaTbl, "showVPD", [&](const bpaVPD& r) {
        printBpa(os, r);
        return true;
      });
      if (n == 0) VPD_TRACE(kLevelInfo, "showVPD", 0, "The bpa table is empty ");
      break;
    default:
      VPD_TRACE(kLevelInfo, "showVPD", 0, "unknown table name %d", static_cast<int>(table_name));
      break;
  }
  return 0;
}
