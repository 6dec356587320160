// ExtServer, part two: the handlers that answer at once from the daemon's
// own state: the three tables of the device database, the console list and
// the RPM name.

#include <cstdio>
#include <cstring>
#include <list>
#include <vector>

#include "ExtRecords.h"
#include "ExtServer.h"
#include "ExtTrace.h"
#include "ORV_Glob.h"
#include "QelEnv.h"
#include "QelFile.h"

namespace {

// The casts to uint16_t in the handlers rely on this limit: fitting() keeps the record count times
// its unit at or below 65,535, so no length wraps.
constexpr std::size_t kMaxCount = 0xffff;  // what hw.length can count

// Of `have` records of `size` bytes, how many a reply can carry when
// hw.length counts records (size 1) or bytes.
std::size_t fitting(std::size_t have, std::size_t unit) { return std::min(have, kMaxCount / unit); }

constexpr char kRpmFile[] = "/opt/qel/data/SNM_RPM";
// The reply has this fixed size whatever the file holds, and its last byte is always zero.
constexpr int kRpmBytes = 30;

}  // namespace

// `count` must not exceed the number of entries: room is reserved for `count` records, and any
// left unfilled would be sent as it stands. `length` is passed separately because some tables
// count records in it and others bytes.
template <class List, class Encode>
void ExtServer::writeTable(ConnectionRecord& c, const char* func, std::uint16_t length, const List& entries,
                           std::size_t count, std::size_t size, Encode encode) {
  c.x.hw.length = length;
  if (replyHeader(c) < 0) {
    tr.line(func, "%s Wrote error errno = %d", func, errno);
    return;
  }
  // An empty table is answered by the header alone.
  if (count == 0) return;
  // The records are encoded straight into the connection's output.
  std::uint8_t* out = replySpace(c, count * size);
  if (out == nullptr) {
    tr.line(func, "%s Wrote error errno = %d", func, errno);
    return;
  }
  std::size_t i = 0;
  for (const auto& entry : entries) {
    // The test uses the value before the increment: with `count` 2 and three entries, those at 0
    // and 1 are encoded and the loop ends at the third.
    if (i++ == count) break;
    // encode() has to fill exactly `size` bytes, since `out` moves on by that much whatever was
    // written.
    encode(entry, out);
    out += size;
  }
  // Called only once all records are in place, because it may send the output at once.
  replied(c);
}

void ExtServer::dumpDeviceTable(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::dumpDeviceTable";
  std::list<DeviceTblEntry> entries;
  // A nonzero result is not an error for the client: the list is cleared, so that nothing partial
  // is sent, and the reply is a header with a count of 0.
  if (db.ListDeviceTblEntry(entries) != 0) {
    tr.line(kFn, "%s The Device table is empty", kFn);
    entries.clear();
  }
  // The unit is 1 because hw.length counts records here: of 70,000 devices the first 65,535 are
  // sent.
  const std::size_t count = fitting(entries.size(), 1);
  if (count < entries.size())
    tr.line(kFn, "%s the device table has %zu entries, the first %zu are sent", kFn, entries.size(), count);
  writeTable(*c, kFn, static_cast<std::uint16_t>(count), entries, count, DeviceRecord::kSize,
             [](const DeviceTblEntry& e, std::uint8_t* out) {
               DeviceRecord r;
               r.dev_id = e.loc_id;
               r.pid = 0;
               r.status = e.status;
               r.dev_errbits = e.chip_reporting_mask;
               r.plane_id = e.plane_id;
               r.toWire(out);
             });
}

void ExtServer::dumpLinkTable(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::dumpLinkTable";
  std::list<LinkTblEntry> entries;
  if (db.ListLinkTblEntry(entries) != 0) {
    tr.line(kFn, "%s The Link Table is empty", kFn);
    entries.clear();
  }
  // As in the device table, the length counts links and not bytes, so the size of a record does
  // not lower the limit.
  const std::size_t count = fitting(entries.size(), 1);
  if (count < entries.size())
    tr.line(kFn, "%s the link table has %zu entries, the first %zu are sent", kFn, entries.size(), count);
  writeTable(*c, kFn, static_cast<std::uint16_t>(count), entries, count, LinkRecord::kSize,
             [](const LinkTblEntry& e, std::uint8_t* out) {
               LinkRecord r;
               r.lnk_id = e.lnk_id.loc_id;
               r.port = e.lnk_id.port;
               r.neighbor_id = e.neighbor_id.loc_id;
               r.neighbor_port = e.neighbor_id.port;
               r.riser = e.riser_type;
               r.status = e.status;
               r.link_errbits = e.link_reporting_mask;
               r.toWire(out);
             });
}

// Compares the boards found in the device table with those the networks claim, and adds a record
// for the difference. Both listings are taken before anything is queued, because the header has to
// carry the final length.
void ExtServer::dumpNetworkTable(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::dumpNetworkTable";
  constexpr unsigned kChipsPerBoard = 8;
  constexpr unsigned kEndpointsPerBoard = 16;

  std::uint64_t boards = 0;
  std::list<DeviceTblEntry> devices;
  if (db.ListDeviceTblEntry(devices) == 0) {
    for (const DeviceTblEntry& d : devices)
      if (d.loc_id.type() == NSB) ++boards;
    // Counts devices first, then turns them into whole boards; the division rounds down, so 20
    // devices make 2 boards.
    boards /= kChipsPerBoard;
  }
  std::list<NetworkTblEntry> networks;
  const bool listed = db.ListNetworkTblEntry(networks) == 0;
  // A network listing without a result ends the request only if no board was found either.
  // Otherwise the boards alone still produce a record below.
  if (!listed && boards == 0) {
    tr.line(kFn, "%s The network table is empty", kFn);
    c->x.hw.length = 0;
    if (replyHeader(*c) < 0) tr.line(kFn, "%s Wrote error errno = %d", kFn, errno);
    return;
  }
  std::uint64_t counted = 0;
  // Widening the first operand makes each addition 64 bits wide, so large counts do not wrap.
  for (const NetworkTblEntry& n : networks) counted += std::uint64_t{n.logical.num_ISBs} + n.logical.num_NSBs;
  // The test also keeps the unsigned subtractions below from wrapping. For example, 40 devices
  // make 5 boards; if the networks account for 3, the extra record gets 2 NSBs and 2 x 16 = 32
  // endpoints.
  if (boards > counted) {
    // The boards that no network accounts for, as one more network 0.
    NetworkTblEntry rest;
    rest.network_id = 0;
    rest.num_planes = 1;
    rest.plane_id = 0;
    rest.logical.num_ISBs = 0;
    rest.logical.num_NSBs = static_cast<std::uint32_t>(boards - counted);
    rest.logical.num_endpoints = static_cast<std::uint32_t>(kEndpointsPerBoard * (boards - counted));
    // Being last, the extra record is the first to go when the table has to be cut.
    networks.push_back(rest);
  }
  // hw.length counts bytes here, so the limit is divided by the record size: records of 24 bytes,
  // say, would allow 2,730 of them, 65,520 bytes.
  const std::size_t count = fitting(networks.size(), NetworkRecord::kSize);
  if (count < networks.size())
    tr.line(kFn, "%s the network table has %zu entries, the first %zu are sent", kFn, networks.size(),
              count);
  writeTable(*c, kFn, static_cast<std::uint16_t>(count * NetworkRecord::kSize), networks, count,
             NetworkRecord::kSize, [](const NetworkTblEntry& e, std::uint8_t* out) {
               NetworkRecord r;
               r.network = e.network_id;
               r.num_planes = e.num_planes;
               r.plane_id = e.plane_id;
               r.num_ISBs = e.logical.num_ISBs;
               r.num_NSBs = e.logical.num_NSBs;
               r.num_endpoints = e.logical.num_endpoints;
               r.toWire(out);
             });
}

void ExtServer::dumpListZOV(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::dumpListZOV";
  std::vector<HsRegisterItem> consoles;
  ORV_Glob::GetHsRegLst(consoles);  // a copy taken under ORV_Glob::lock; no write while it is held
  // Also a length in bytes, cut to whole records. With no console registered, only the header goes
  // back.
  const std::size_t count = fitting(consoles.size(), kHsRegisterItemSize);
  writeTable(*c, kFn, static_cast<std::uint16_t>(count * kHsRegisterItemSize), consoles, count,
             kHsRegisterItemSize, [](const HsRegisterItem& item, std::uint8_t* out) { encodeHsRegisterItem(item, out); });
}

void ExtServer::getRPMname(ConnIter c) {
  static constexpr char kFn[] = "ExtServer::getRPMname";
  char* text = reinterpret_cast<char*>(c->x.payload);
  // The payload buffer still holds what the client sent; clearing it makes a missing file answer
  // with 30 zero bytes instead of an echo.
  std::memset(text, 0, kRpmBytes);
  // Its first line, at most kRpmBytes - 1 bytes; anything but a regular
  // file answers as a missing file.
  qel::RegularFile f;
  if (f.openRead(qel::qelPath(kRpmFile)) == 0) {
    // At most 29 bytes are read, which leaves room for the closing zero. A failed read counts as
    // an empty file.
    long n = f.readUpTo(text, kRpmBytes - 1);
    if (n < 0) n = 0;
    // The newline itself is kept: for "ABC\nxyz" it stands at 3, so `n` becomes 4.
    if (const void* nl = std::memchr(text, '\n', static_cast<std::size_t>(n)))
      n = static_cast<const char*>(nl) - text + 1;
    // Wipes what was read beyond the first line, and any bytes left by a failed read.
    std::memset(text + n, 0, static_cast<std::size_t>(kRpmBytes - n));
  } else if (errno == qel::kNotRegular) {
    tr.line(kFn, "%s %s is not a regular file, answered as missing", kFn, kRpmFile);
  }
  // Set on every path, so the client can expect 30 bytes after the header whether or not the file
  // was found.
  c->x.hw.length = kRpmBytes;
  if (replyHeader(*c) < 0) {
    tr.line(kFn, "%s Wrote error errno = %d", kFn, errno);
    return;
  }
  if (reply(*c, text, kRpmBytes) < 0) tr.line(kFn, "%s Wrote error errno = %d", kFn, errno);
}
