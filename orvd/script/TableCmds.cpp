/*
 * Turns script lines into CSP table requests and prints what comes back. A command's execute
 * checks the argument count, has getargs store the numbers in members, sends one request through
 * pkt for the script's testloc and gives complete the expected reply type with a callback that
 * prints the outcome. The read callback uses those members again, so getargs must run before the
 * request goes out. A write first fills its buffer, from an entries file for route and path tables
 * or from a fill word for others, and sends nothing if that step fails.
 */
#include "TableCmds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "CSP_MSG.h"
#include "MsgTypes.h"
#include "OrvEndian.h"
#include "QelEnv.h"
#include "QelFile.h"
#include "ScriptState.h"

namespace {

constexpr std::size_t kReplyArea = 1388;  // most data bytes of one table read
constexpr std::uint32_t kSection = 8192;  // bytes between the route file's sections
// The most an entries file may hold: every entry of a route table's four
// sections, each written out with room to spare.
constexpr std::size_t kEntriesFileBytes = 4 * 1024 * 64;

std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }

}  // namespace

bool isRouteTable(std::uint32_t fileid) { return fileid == 5 || fileid == 0x8005; }
bool isPathTable(std::uint32_t fileid) { return fileid == 6 || fileid == 0x8006; }

TableIdCmd::TableIdCmd(PktTbl& t, Kind kind) : Command(t), kind_(kind) {}

int TableIdCmd::getargs(std::vector<int> args) {
  fileid = u(args[0]);
  return 0;
}

int TableIdCmd::execute(std::vector<int> args) {
  if (tooFew(args, 1)) return 0;
  getargs(args);
  const loc_id_t loc = state().testloc;
  switch (kind_) {
    case Kind::Size:
      pkt.GetFilesize(loc, fileid);
      return complete(CSP_GETFILESIZE, [&](MSG&) { out() << "CSP Table Get filesize OK\n"; });
    case Kind::OpenRead:
      pkt.OpenReadTable(loc, fileid, 0);
      return complete(CSP_OPENREADTABLE, [&](MSG&) { out() << "CSP Table Open Read OK\n"; });
    case Kind::Close:
      pkt.CloseTableEntries(loc, fileid, 1, 0, 0);
      return complete(CSP_CLOSETBL, [&](MSG&) { out() << "CSP Table Close OK\n"; });
    case Kind::Errors:
      // The request takes one byte, so only the low eight bits of the id go out: 0x8005 is sent as
      // 5.
      pkt.GetSmaErrors(loc, static_cast<std::uint8_t>(fileid & 0xFF));
      return complete(CSP_GETSMAERRORFILE, [&](MSG&) { out() << "CSP Get SMA Errors File Ids OK\n"; });
  }
  return 0;
}

int TWOpenCmd::getargs(std::vector<int> args) {
  fileid = u(args[0]);
  offset = u(args[1]);
  size = u(args[2]);
  return 0;
}

int TWOpenCmd::execute(std::vector<int> args) {
  if (tooFew(args, 3)) return 0;
  getargs(args);
  out() << std::dec << "TOPEN args. fileid=" << fileid << " offset=" << offset << " size=" << size << '\n';
  pkt.OpenWriteTable(state().testloc, fileid, offset, size, 0x80, 0, 0);
  return complete(CSP_OPENWRITETABLE, [&](MSG&) { out() << "CSP Table Open Write OK\n"; });
}

int TReadCmd::getargs(std::vector<int> args) {
  fileid = u(args[0]);
  offset = u(args[1]);
  size = u(args[2]);
  return 0;
}

int TReadCmd::execute(std::vector<int> args) {
  if (tooFew(args, 3)) return 0;
  getargs(args);
  pkt.ReadTableEntries(state().testloc, fileid, offset, size, 0);
  return complete(CSP_READTBL, [&](MSG& m) {
    if (m.returncode != 0) return;
    auto& reply = static_cast<ReadTableEntries_MSG&>(m);
    // Only what the reply carried: the line's size, the reply's byte count
    // and the data area bound it.
    std::size_t have = reply.dataoffset ? std::min<std::size_t>({size, reply.bytecount, kReplyArea}) : 0;
    std::ostream& o = out();
    if (isRouteTable(fileid) || isPathTable(fileid)) {
      // Only whole entries are shown: with 20 bytes at hand, those at 0 and 8 print and the last
      // four bytes are dropped.
      for (std::size_t i = 0; i + 8 <= have && i < size / 8 * 8; i += 8) {
        std::uint8_t e[8];
        std::memcpy(e, reply.dataoffset + i, 8);
        PktLib::EndianConvert(e, "h");
        std::memcpy(&dbword, e, 8);
        o << "0x" << std::hex << static_cast<std::uint64_t>(dbword) << '\n';
      }
    } else {
      o << "Data: size=" << std::hex << size << '\n';
      for (std::size_t i = 0; i + 4 <= have && i < size / 4 * 4; i += 4) {
        std::memcpy(&intword, reply.dataoffset + i, 4);
        o << std::hex << offset + i << " - 0x" << intword << '\n';
      }
    }
    o << "CSP Table Read OK\n";
  });
}

// Walks the file as blank-separated tokens: hex numbers are entries, other tokens are labels. In
// the route file a label is followed by a hex section number, and only entries under the section
// equal to subtable are taken; those before the first label count as section 0.
int TWriteCmd::readEntries(bool route) {
  const char* name = route ? Routefile : Pathfile;
  std::ostream& o = out();
  std::string text;
  if (qel::readRegularFile(qel::qelPath(name), kEntriesFileBytes, text) != 0) {
    if (errno == ENOENT)
      o << "Cannot open " << name << '\n';
    else
      o << "Cannot open " << name << ": " << qel::fileError(errno) << '\n';
    return -1;
  }
  std::istringstream f(text);
  std::uint32_t section = 0, sectionOffset = 0;
  std::size_t pos = 0;
  bool hexNow = false;  // the stream writes hexadecimal once the first entry is shown
  for (;;) {
    std::uint64_t v = 0;
    if (!(f >> std::hex >> v)) {
      if (f.eof()) break;
      // Clear the failure first, or the same token could not be read again as a word.
      f.clear();
      if (!(f >> buf)) break;
      if (!route) {
        o << "Saw a " << buf << '\n';
        continue;
      }
      std::uint32_t next = 0;
      if (!(f >> std::hex >> next)) {
        if (f.eof()) break;
        f.clear();
        continue;
      }
      section = next;
      sectionOffset = section * kSection;
      // The section prints in the base the stream is in: 16 shows as 16 before the first entry and
      // as 10 after it. The offset is decimal throughout.
      o << "Saw a " << buf << " fudge=" << (hexNow ? std::hex : std::dec) << section << " new offset=" << std::dec
        << sectionOffset << '\n';
      if (hexNow) o << std::hex;
      continue;
    }
    dbword = static_cast<std::int64_t>(v);
    if (route && section != subtable) continue;
    // The buffer takes 1024 / 8 = 128 entries; a 129th chosen one refuses the whole write rather
    // than cutting it short.
    if (pos + 8 > kBuffer) {
      o << std::dec << "TWRITE: more than " << kBuffer / 8 << " entries for one write; nothing sent\n";
      return 1;
    }
    orv::putBe64(&buffer[pos], v);
    if (pos == 0) {
      o << (route ? "First route=0x" : "First path=0x") << std::hex << v << '\n';
      hexNow = true;
    }
    pos += 8;
    // The section's place replaces the offset given on the line once an entry of it is found; path
    // writes keep the line's offset.
    if (route) offset = sectionOffset;
  }
  o << std::dec << (route ? "Number of routes=" : "Number of paths=") << pos / 8 << '\n';
  return 0;
}

int TWriteCmd::getargs(std::vector<int> args) {
  // These zeros pad the write: the line's size, not the entry count, sets its length, so 3 entries
  // with size 64 send 24 bytes of entries and 40 zero bytes.
  std::memset(buffer, 0, sizeof buffer);
  fileid = u(args[0]);
  offset = u(args[1]);
  size = u(args[2]);
  std::ostream& o = out();
  o << std::dec << "TWRITE args. fileid=" << fileid << " offset=" << offset << " size=" << size << '\n';
  if (size > kBuffer) {
    o << "TWRITE: a write holds at most " << kBuffer << " bytes; nothing sent\n";
    return 1;
  }
  if (isRouteTable(fileid)) {
    if (args.size() == 4) {
      subtable = u(args[3]);
      o << "Route subtable=" << subtable << '\n';
    }
    return readEntries(true);
  }
  if (isPathTable(fileid)) return readEntries(false);
  if (args.size() < 4) {
    o << "TWRITE: the line needs a fill word for table " << fileid << "; nothing sent\n";
    return 1;
  }
  o << "Not Route or Path. id=" << fileid << '\n';
  const std::uint32_t fill = u(args[3]);
  // Only whole words are filled: size 10 sets bytes 0 to 7 and leaves 8 and 9 zero.
  for (std::size_t i = 0; i + 4 <= size; i += 4) std::memcpy(&buffer[i], &fill, 4);
  return 0;
}

int TWriteCmd::execute(std::vector<int> args) {
  if (tooFew(args, 3)) return 0;
  int rc = getargs(args);
  if (rc == -1) return -1;
  if (rc != 0) return 0;
  // Printed after getargs because a route file may have changed offset.
  out() << std::dec << "Real Offset=" << offset << '\n';
  pkt.WriteTableEntries(state().testloc, fileid, offset, size, buffer, 0, 0);
  return complete(CSP_WRITETBL, [&](MSG&) { out() << "CSP Table Write OK\n"; });
}
