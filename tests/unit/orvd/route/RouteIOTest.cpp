// Routing's table transfer, request by request: what each operation
// releases to the output queue (table, offset, size, mode, tag, data bytes),
// read back from the requests the way the service processor or the switch
// board's controller receives them, the request counts the route task waits
// for, and what a backup console builds.
//
// The expected requests are written from the table layouts and the load
// rule by hand, never from routeIO's own helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AdapterRoutes.h"
#include "CSP_MSG.h"
#include "DCA_MSG.h"
#include "DeviceDB.h"
#include "MltGeneration.h"
#include "MsgTypes.h"
#include "PktLib.h"
#include "ORV_Glob.h"
#include "OrvEndian.h"
#include "PathTable.h"
#include "ProcessTransport.h"
#include "QelEnv.h"
#include "QueueDrain.h"
#include "RouteLogging.h"
#include "TestSupport.h"
#include "routeIO.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using orvtest::drain;

// The locations that adapter() builds share this one frame and cage, so two adapters in a test
// differ by chip number alone and their table offsets can be compared directly.
constexpr unsigned kFrame = 7, kCage = 3;

loc_id_t adapter(unsigned chip) { return loc_id_t::make(kFrame, kCage, chip, SMA); }

// The device database lists the adapter of `chip` in the CEC.
void addAdapter(unsigned chip) {
  // ASSERT_EQ leaves only this helper when it fails. The calling test is marked failed but runs
  // on, so a later mismatch there may merely follow from an adapter that was not entered.
  ASSERT_EQ(DeviceDB().createSMAEntries(devdb::loc_id_t(adapter(chip).word)), 0);
}
const loc_id_t kBoard = loc_id_t::make(1, 2);

// One request as its receiver sees it.
struct Req {
  // The defaults matter: decode() fills in just what a request type carries, so a zero in a field
  // may mean that the request has no such field.
  std::uint8_t type = 0, user1 = 0, user2 = 0;
  std::uint32_t table = 0;
  std::uint32_t offset = 0;  // open: the real offset; write: within the region; read: the real offset
  std::uint32_t size = 0;    // open: the region; write and read: the bytes
  std::uint8_t mode = 0;     // open mode or close mode
  Bytes data;                // write: the entries; SCOM: the record; DCA: the data area
  int code = 0;              // the return code a refused request carries
};

// Turns a message back into its fields by reading the raw payload at fixed positions, independent
// of the code that built it. The header supplies type, tags and return code; the payload is then
// split by the major code and, for the CSP kind, by message type.
Req decode(const MSG& m) {
  const Bytes p = orvtest::payloadOf(m);
  Req r;
  r.type = m.hw.msgtype;
  r.user1 = m.hw.user1;
  r.user2 = m.hw.user2;
  r.code = m.returncode;
  if (m.hw.major == 0x80) {  // DCA pass-through: 15-byte head, then the data area
    if (p.size() > DCA_MSG::kDataOffset) r.data.assign(p.begin() + DCA_MSG::kDataOffset, p.end());
    return r;
  }
  // A payload too short for the 8-byte head still yields the header fields and the return code,
  // which is enough to examine a refused request.
  if (p.size() < 8) return r;
  const std::uint8_t* b = p.data() + 8;  // after the CSP head
  const std::size_t n = p.size() - 8;
  // Reads one big-endian word, or 0 when the payload ends before its fourth byte. A truncated
  // request therefore shows up as a failed comparison and not as a read past the buffer.
  auto be32 = [&](std::size_t at) { return n >= at + 4 ? orv::getBe32(b + at) : 0u; };
  switch (r.type) {
    case CSP_OPENWRITETABLE:
      // Three 4-byte words come first, so the mode is byte 12 of the body and needs at least 13
      // bytes to be present.
      r.table = be32(0), r.offset = be32(4), r.size = be32(8), r.mode = n > 12 ? b[12] : 0;
      break;
    case CSP_WRITETBL:
      r.table = be32(0), r.offset = be32(4), r.size = be32(8);
      // Whatever follows the three words is taken as entries. The length is not cut to r.size, so
      // a test can compare the announced size with the bytes really carried.
      if (n > 12) r.data.assign(b + 12, b + n);
      break;
    case CSP_READTBL:
      r.table = be32(0), r.offset = be32(4), r.size = be32(8);
      break;
    case CSP_OPENREADTABLE:
      r.table = be32(0);
      break;
    case CSP_CLOSETBL:
      r.table = be32(0), r.mode = n > 4 ? b[4] : 0;
      break;
    case CSP_ACCESSSCOMREG:
      // The 32-byte record starts after the first four bytes of the body. If it is incomplete,
      // data stays empty, and the .at() calls in the register tests then throw instead of reading
      // stray memory.
      if (n >= 4 + 32) r.data.assign(b + 4, b + 4 + 32);
      break;
    default:
      break;
  }
  return r;
}

// Takes the messages by value, so they are freed on return. Each Req owns copies of its bytes and
// stays valid afterwards.
std::vector<Req> decodeAll(std::vector<std::unique_ptr<MSG>> msgs) {
  std::vector<Req> out;
  for (const auto& m : msgs) out.push_back(decode(*m));
  return out;
}

Bytes be64(std::uint64_t v) {
  Bytes b(8);
  orv::putBe64(b.data(), v);
  return b;
}

// A route word that names its set and destination, so that a word in the
// wrong place shows.
std::uint64_t routeWord(int k, int d) {
  // The set lands in the top byte and the destination from bit 20 up, clear of the constant low
  // bits. For set 3 and destination 5 the word is 0xA300000000505A5A. Every byte order or
  // placement error changes the comparison.
  return (0xA0ull + static_cast<std::uint64_t>(k)) << 56 | static_cast<std::uint64_t>(d) << 20 | 0x5a5aull;
}

// Returns a reference so that the caller can fill the set in place. Any k outside 0 to 2 selects
// route3, so callers keep k within 0 to 3.
std::vector<std::uint64_t>& routeSet(AdapterRoutes& ar, int k) {
  switch (k) {
    case 0: return ar.route0;
    case 1: return ar.route1;
    case 2: return ar.route2;
    default: return ar.route3;
  }
}

// The four route sets of adapter 5 with every entry filled.
std::unique_ptr<AdapterRoutes> filledRoutes() {
  // All 1024 entries of each set are filled although the topology is TOP_512, because the load
  // cases go up to the full table. The endpoint count passed to the download, not this object,
  // decides how many entries are sent.
  auto ar = std::make_unique<AdapterRoutes>(TOP_512, 5);
  for (int k = 0; k < 4; ++k)
    for (int d = 0; d < 1024; ++d) routeSet(*ar, k)[static_cast<std::size_t>(d)] = routeWord(k, d);
  return ar;
}

std::unique_ptr<PathTable> filledPaths() {
  // The path test takes its expected words from getPath() on this same object, so it checks the
  // transfer of the words and not how they were generated.
  auto pt = std::make_unique<PathTable>(TOP_512);
  pt->setPathTable(5, 2);
  return pt;
}

// Common ground for the transfer tests: io sends through pkt, accepted requests land on
// OUTPUT_MSGQ and refused ones on ROUTE_MSGQ. Both queues, the SNM flag and the device database
// outlive a single test, which is why they are reset on both sides of it. Reading a queue with
// released() or answered() also empties it, so each call shows just what was sent since the
// previous one.
class RouteIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The downloads send nothing unless this flag is set, and the backup tests clear it, so each
    // test starts from the sending state.
    ORV_Glob::setSNM(true);
    // Every trace line is written, so that each line's values meet its format.
    logging->setTraceLevel(4);
    drain(OUTPUT_MSGQ);
    drain(ROUTE_MSGQ);
  }
  void TearDown() override {
    // Restored here as well as in SetUp, so that a backup test cannot leave the cleared flag to
    // tests outside this fixture.
    ORV_Glob::setSNM(true);
    drain(OUTPUT_MSGQ);
    drain(ROUTE_MSGQ);
    // Drops the adapters entered by addAdapter(). Left in place, they would change which valid
    // words a later clearMPflags() call writes.
    DeviceDB().clearTables();
  }

  // What the operation released to the output queue, in order.
  static std::vector<Req> released() { return decodeAll(drain(OUTPUT_MSGQ)); }
  // What came back at once on the route queue.
  static std::vector<Req> answered() { return decodeAll(drain(ROUTE_MSGQ)); }

  // Members are built in the order of declaration, and io is given both pkt and the log pointer.
  // Moving io ahead of either would hand it an object that does not exist yet.
  std::unique_ptr<RouteLogging> logging = std::make_unique<RouteLogging>();
  PktLib pkt{ROUTE_MSGQ, orvtest::processTransport()};
  routeIO io{pkt, logging.get()};
};

// --- route and path tables -------------------------------------------------

// Load sizes in entries of one run, by the load rule.
struct LoadCase {
  // Passed as the endpoint count of the download; loads lists the entries expected in each
  // successive write for one route set or for the path table.
  int endpoints;
  std::vector<int> loads;
};
// A run is cut into pieces of 128 with the remainder last, so 200 endpoints give 128 and 72. Zero
// and negative counts do not mean nothing to send: they still produce one load of 128.
const LoadCase kLoadCases[] = {
    {1, {1}},
    {16, {16}},
    {128, {128}},
    {129, {128, 1}},
    {200, {128, 72}},
    {512, {128, 128, 128, 128}},
    {1024, {128, 128, 128, 128, 128, 128, 128, 128}},
    {0, {128}},
    {-1, {128}},
    // More than the table holds is cut at its 1024 entries.
    {2000, {128, 128, 128, 128, 128, 128, 128, 128}},
};

TEST_F(RouteIOTest, RouteSetsGoOutInLoadsOfAtMost128Entries) {
  auto ar = filledRoutes();
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE("endpoints " + std::to_string(c.endpoints));
    // An impossible starting count shows that the call sets the value and does not add to it. For
    // 16 endpoints the result must be 6; adding would give 1.
    int magic = -5;
    EXPECT_EQ(io.downloadRoutes(ar.get(), adapter(0), c.endpoints, 1, magic), 0);
    const std::vector<Req> r = released();
    // Four route sets, each with the same loads, between one open and one close. With 200
    // endpoints that is 8 writes and 10 requests in all.
    const std::size_t writes = 4 * c.loads.size();
    ASSERT_EQ(r.size(), writes + 2);
    EXPECT_EQ(magic, static_cast<int>(writes + 2)) << "every request is one reply to wait for";
    EXPECT_TRUE(answered().empty());

    EXPECT_EQ(+r[0].type, CSP_OPENWRITETABLE);
    EXPECT_EQ(r[0].table, 5u);
    EXPECT_EQ(r[0].offset, 0u);
    // The open covers the adapter's whole region whatever the endpoint count: 4 sets of 1024
    // entries of 8 bytes make 0x8000.
    EXPECT_EQ(r[0].size, 0x8000u);
    EXPECT_EQ(+r[0].mode, 0x81);
    std::size_t i = 1;
    for (int k = 0; k < 4; ++k) {
      // Each set starts at its own multiple of 0x2000, even when the set before it was only partly
      // written. Packing the sets together would put sets 1 to 3 in the wrong place for every
      // count below 1024.
      std::uint32_t offset = 0x2000u * static_cast<std::uint32_t>(k);
      int dest = 0;
      for (int load : c.loads) {
        const Req& w = r[i++];
        EXPECT_EQ(+w.type, CSP_WRITETBL);
        EXPECT_EQ(w.table, 5u);
        EXPECT_EQ(w.offset, offset) << "set " << k;
        ASSERT_EQ(w.size, 8u * static_cast<std::uint32_t>(load));
        Bytes expected;
        // dest keeps counting across the loads of one set. With 200 endpoints the second load
        // begins at destination 128 and offset 0x400, so a load that restarted at destination 0
        // would be caught.
        for (int e = 0; e < load; ++e, ++dest) {
          Bytes b = be64(routeWord(k, dest));
          expected.insert(expected.end(), b.begin(), b.end());
        }
        EXPECT_EQ(w.data, expected) << "set " << k << " big-endian, destinations in order";
        offset += w.size;
      }
    }
    EXPECT_EQ(+r.back().type, CSP_CLOSETBL);
    EXPECT_EQ(+r.back().mode, 1);
    for (const Req& q : r) {
      EXPECT_EQ(+q.user1, 1) << "the commit flag tags every request";
      EXPECT_EQ(+q.user2, 0);
    }
  }
}

// The path table follows the same load rule but has a single run, so the request count is the
// number of loads plus open and close: 4 for 200 endpoints.
TEST_F(RouteIOTest, PathTableGoesOutInLoadsOfAtMost128Entries) {
  auto pt = filledPaths();
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE("endpoints " + std::to_string(c.endpoints));
    int magic = -5;
    EXPECT_EQ(io.downloadPaths(pt.get(), adapter(0), c.endpoints, 2, magic), 0);
    const std::vector<Req> r = released();
    ASSERT_EQ(r.size(), c.loads.size() + 2);
    EXPECT_EQ(magic, static_cast<int>(c.loads.size() + 2));
    EXPECT_EQ(r[0].table, 6u);
    // One run of 1024 entries of 8 bytes, a quarter of the route region.
    EXPECT_EQ(r[0].size, 0x2000u);
    EXPECT_EQ(+r[0].mode, 0x81);
    std::uint32_t offset = 0;
    int dest = 0;
    for (std::size_t i = 0; i < c.loads.size(); ++i) {
      const Req& w = r[i + 1];
      EXPECT_EQ(w.table, 6u);
      EXPECT_EQ(w.offset, offset);
      ASSERT_EQ(w.size, 8u * static_cast<std::uint32_t>(c.loads[i]));
      for (int e = 0; e < c.loads[i]; ++e, ++dest)
        EXPECT_EQ(Bytes(w.data.begin() + 8 * e, w.data.begin() + 8 * e + 8), be64(pt->getPath(dest)));
      offset += w.size;
    }
    EXPECT_EQ(+r.back().type, CSP_CLOSETBL);
    EXPECT_EQ(r.back().table, 6u);
    for (const Req& q : r) EXPECT_EQ(+q.user1, 2);
  }
}

// The slice is the chip number times 0x8000 for routes and times 0x2000 for paths, so chip 3 opens
// at 0x18000 and 0x6000. Only the open carries that base; adding it to the writes too would apply
// it twice.
TEST_F(RouteIOTest, OpensNameTheAdapterSliceWhileWritesCountFromTheRegion) {
  auto ar = filledRoutes();
  auto pt = filledPaths();
  const struct {
    unsigned chip;
    std::uint32_t routeOpen, pathOpen;
  } cases[] = {{0, 0, 0}, {3, 0x18000, 0x6000}, {7, 0x38000, 0xE000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("chip " + std::to_string(c.chip));
    int magic = 0;
    io.downloadRoutes(ar.get(), adapter(c.chip), 16, 1, magic);
    std::vector<Req> r = released();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].offset, c.routeOpen);
    // These offsets are the same for every chip, because a write counts from the start of the
    // region that was opened.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r[1 + k].offset, 0x2000u * static_cast<std::uint32_t>(k));
    io.downloadPaths(pt.get(), adapter(c.chip), 16, 1, magic);
    r = released();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].offset, c.pathOpen);
    EXPECT_EQ(r[1].offset, 0u);
  }
}

TEST_F(RouteIOTest, LinkUpAndRecablingDownloadsEndWithAnUpdateFromFlash) {
  auto ar = filledRoutes();
  auto pt = filledPaths();
  // Flags 1 and 2 end with the plain close. Flags 3 and 0x19 add the update requests after it.
  for (std::uint8_t flag : {1, 2, 3, 0x19}) {
    SCOPED_TRACE("commit flag " + std::to_string(flag));
    const bool update = flag == 3 || flag == 0x19;
    int magic = 0;
    io.downloadRoutes(ar.get(), adapter(3), 16, flag, magic);
    // For 16 endpoints the count is 4 writes plus open and close. When updates follow, 14 requests
    // go out but the caller still waits for 6 replies.
    EXPECT_EQ(magic, 6) << "the updates are not counted";
    std::vector<Req> r = released();
    ASSERT_EQ(r.size(), update ? 6u + 8u : 6u);
    // One open and close pair per route set, placed after the six download requests. The loop
    // condition also tests update, so nothing past r[5] is read for the flags without updates.
    for (std::size_t p = 0; update && p < 4; ++p) {
      const Req& open = r[6 + 2 * p];
      const Req& close = r[7 + 2 * p];
      EXPECT_EQ(+open.type, CSP_OPENWRITETABLE);
      EXPECT_EQ(open.table, 5u);
      EXPECT_EQ(open.offset, 0x18000u + 0x2000u * static_cast<std::uint32_t>(p));
      // Just the 16 entries in use are updated, 16 times 8 bytes, not the whole set.
      EXPECT_EQ(open.size, 128u);
      EXPECT_EQ(+open.mode, 0x82);
      EXPECT_EQ(+close.type, CSP_CLOSETBL);
      EXPECT_EQ(+close.mode, 1);
      // The updates carry their own tag, not the commit flag of the download, so their replies can
      // be told apart from the counted ones.
      EXPECT_EQ(+open.user1, 0x13);
      EXPECT_EQ(+close.user1, 0x13);
    }

    io.downloadPaths(pt.get(), adapter(3), 16, flag, magic);
    EXPECT_EQ(magic, 3);
    r = released();
    // The path table has one run, hence one update pair after the three download requests.
    ASSERT_EQ(r.size(), update ? 5u : 3u);
    if (update) {
      EXPECT_EQ(r[3].table, 6u);
      EXPECT_EQ(r[3].offset, 0x6000u);
      EXPECT_EQ(r[3].size, 128u);
      EXPECT_EQ(+r[3].mode, 0x82);
      EXPECT_EQ(+r[4].user1, 0x13);
    }
  }
}

TEST_F(RouteIOTest, UpdateFromFlashOpensTheRangeWithoutWriting) {
  // Table argument 0 selects the route table, and both 1 and 7 select the path table, so any
  // nonzero value tried here acts like 1.
  const struct {
    int table;
    std::uint32_t id;
  } cases[] = {{0, 5}, {1, 6}, {7, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("table " + std::to_string(c.table));
    // The third argument is an entry index and the fourth a number of entries. For the route
    // table, entry 0x400 + 10 is destination 10 of set 1; on chip 1 that gives byte offset 0x8000
    // + 0x2050 = 0xA050, and 20 entries give 160 bytes.
    EXPECT_EQ(io.updateHWfromFlash(adapter(1), c.table, 0x400 + 10, 20), 0);
    const std::vector<Req> r = released();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].table, c.id);
    const std::uint32_t slice = c.id == 5 ? 0x8000u : 0x2000u;
    EXPECT_EQ(r[0].offset, slice + (0x400u + 10u) * 8u);
    EXPECT_EQ(r[0].size, 160u);
    EXPECT_EQ(+r[0].mode, 0x82);
    EXPECT_EQ(+r[1].type, CSP_CLOSETBL);
    EXPECT_EQ(+r[1].mode, 1);
  }
}

// Uploads differ from downloads in where the address goes: the open for reading is checked by
// table alone, and each read names its full offset, slice included.
TEST_F(RouteIOTest, UploadsReadTheRunBackFromTheSlice) {
  EXPECT_EQ(io.uploadRoutes(adapter(2), 16, 2), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(+r[0].type, CSP_OPENREADTABLE);
  EXPECT_EQ(r[0].table, 5u);
  EXPECT_EQ(+r[1].type, CSP_READTBL);
  // Two slices of 0x8000 plus two sets of 0x2000 come to 0x14000.
  EXPECT_EQ(r[1].offset, 2u * 0x8000u + 0x4000u) << "route set 2 of adapter 2";
  EXPECT_EQ(r[1].size, 128u);
  EXPECT_EQ(+r[2].mode, 0x80);
  for (const Req& q : r) EXPECT_EQ(+q.user1, 0);

  EXPECT_EQ(io.uploadPaths(adapter(1), 200), 0);
  r = released();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].table, 6u);
  EXPECT_EQ(r[1].offset, 0x2000u);
  // The 128-entry limit applies to reads as well: 200 entries become 1024 and 576 bytes, the
  // second read starting where the first ends.
  EXPECT_EQ(r[1].size, 1024u);
  EXPECT_EQ(r[2].offset, 0x2000u + 1024u);
  EXPECT_EQ(r[2].size, 576u);
  EXPECT_EQ(+r[3].mode, 0x80);
}

// --- MP flags --------------------------------------------------------------

TEST_F(RouteIOTest, ValidWordsGoLeastSignificantByteFirst) {
  // The third argument picks the word: 0 for the route word, nonzero for the path word. Route
  // words start at 0x30 with four bytes per chip, so chip 2 is at 0x38.
  EXPECT_EQ(io.downloadMPflags(adapter(2), 8, 0, 0x19), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].table, 3u);
  EXPECT_EQ(r[0].offset, 0x38u);
  EXPECT_EQ(r[0].size, 4u);
  EXPECT_EQ(+r[0].mode, 0x81);
  EXPECT_EQ(+r[0].user1, 0x19);
  EXPECT_EQ(r[1].offset, 0u);
  EXPECT_EQ(r[1].data, (Bytes{8, 0, 0, 0}));
  EXPECT_EQ(+r[1].user1, 0) << "the write carries no tag";
  EXPECT_EQ(+r[2].mode, 1);
  EXPECT_EQ(+r[2].user1, 0x19);

  // Four different bytes reveal the order, which the value 8 above could not do in full. Path
  // words start at 0x70, and 0x70 + 4 * 7 is 0x8C.
  io.downloadMPflags(adapter(7), 0x01020304, 1, 0);
  r = released();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].offset, 0x8Cu) << "the path word of chip 7";
  EXPECT_EQ(r[1].data, (Bytes{4, 3, 2, 1}));

  EXPECT_EQ(io.uploadMPflags(adapter(4), 0), 0);
  r = released();
  ASSERT_EQ(r.size(), 3u);
  // The read fetches the eight words of all chips from 0x30, so the chip in the given location
  // does not shift the offset.
  EXPECT_EQ(r[1].offset, 0x30u) << "table 3 has no slices";
  EXPECT_EQ(r[1].size, 32u);
  io.uploadMPflags(adapter(4), 5);
  EXPECT_EQ(released().at(1).offset, 0x70u);
}

// The 24 words from 0x30: route words of chips 0-7, eight zero words, path
// words of chips 0-7, each least significant byte first.
Bytes validWords(const std::vector<std::uint32_t>& perChip) {
  // 24 words of four bytes are 0x60 bytes. The buffer starts as zeros, and the middle eight words
  // are left that way.
  Bytes b(0x60, 0);
  for (std::size_t c = 0; c < 8; ++c) {
    orv::putLe32(b.data() + 4 * c, perChip[c]);
    // Sixteen words further on is the same chip's path word. For chip 2 the two words sit at 8 and
    // 72 in this buffer, which are 0x38 and 0x78 in the table. perChip needs eight values, since
    // its index is not checked.
    orv::putLe32(b.data() + 4 * (16 + c), perChip[c]);
  }
  return b;
}

TEST_F(RouteIOTest, ClearingInvalidatesTheListedAdaptersAndTheAbsentOnes) {
  // Chips 0 to 3 are known to the database and 4 to 7 are not. With 1 and 3 listed, just 0 and 2
  // keep a valid word.
  for (unsigned chip : {0u, 1u, 2u, 3u}) addAdapter(chip);
  // The list names chips only: another CEC's location of chip 3 counts.
  std::list<loc_id_t> listed = {adapter(1), loc_id_t::make(9, 9, 3, SMA)};
  EXPECT_EQ(io.clearMPflags(listed, 2), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].table, 3u);
  EXPECT_EQ(r[0].offset, 0x30u);
  EXPECT_EQ(r[0].size, 0x60u);
  EXPECT_EQ(r[1].offset, 0u);
  // The second argument of clearMPflags() is the value written for the adapters that stay valid,
  // here 2. Listed and absent chips get 0, in the route words and the path words alike.
  EXPECT_EQ(r[1].data, validWords({2, 0, 2, 0, 0, 0, 0, 0}));
  // The tag is fixed for this operation and does not follow the value 2 that was passed in.
  for (const Req& q : r) EXPECT_EQ(+q.user1, 0x27);

  DeviceDB().clearTables();
  std::list<loc_id_t> one = {adapter(1)};
  io.clearMPflags(one, 2);
  r = released();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].data, validWords({0, 0, 0, 0, 0, 0, 0, 0})) << "no adapter known: none marked valid";

  std::list<loc_id_t> none;
  EXPECT_EQ(io.clearMPflags(none, 2), 0);
  EXPECT_TRUE(released().empty()) << "no location names a CEC";
}

// --- adapter and switch registers --------------------------------------------

TEST_F(RouteIOTest, MPavailWritesBit60UnderItsMask) {
  EXPECT_EQ(io.setMPavail(adapter(3)), 0);
  const std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(+r[0].type, CSP_ACCESSSCOMREG);
  // The 32 bytes are eight control bytes, the register address 0x6050 in the next four, four zero
  // bytes, then value and mask. Bit 60 counted from the least significant end is 0x10 in the first
  // byte of a big-endian word, and value and mask both hold that one bit.
  const Bytes expected = {1, 2, 0, 1, 0, 0, 0, 7,  // valid, write under mask, by device number: chip 3 is device 7
                          0, 0, 0x60, 0x50, 0, 0, 0, 0,
                          0x10, 0, 0, 0, 0, 0, 0, 0,
                          0x10, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(r[0].data, expected);
}

TEST_F(RouteIOTest, BroadcastRegistersTakeTheValueAsItIs) {
  EXPECT_EQ(io.downloadBcast(adapter(0), 0x0000100000000000ull, 9), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 4u);
  // The four registers are 0x10 apart, and each gets a request of its own carrying the same value.
  const std::uint32_t addrs[4] = {0x28840, 0x28850, 0x28860, 0x28870};
  for (std::size_t i = 0; i < 4; ++i) {
    // Byte 1 of the record is the operation: 1 for this plain write, 0 for a read and 2 for the
    // write under mask used by setMPavail().
    EXPECT_EQ(+r[i].data.at(1), 1) << "a write";
    EXPECT_EQ(orv::getBe32(r[i].data.data() + 8), addrs[i]);
    EXPECT_EQ(Bytes(r[i].data.begin() + 16, r[i].data.begin() + 24), (Bytes{0, 0, 0x10, 0, 0, 0, 0, 0}))
        << "most significant byte first, like every SCOM value";
  }
  EXPECT_EQ(io.uploadBcast(adapter(0), 0), 0);
  r = released();
  ASSERT_EQ(r.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(+r[i].data.at(1), 0) << "a read";
    EXPECT_EQ(orv::getBe32(r[i].data.data() + 8), addrs[i]);
  }
}

TEST_F(RouteIOTest, MltValuesGoToTheEightChipsInOneRequest) {
  MltGeneration gen(TOP_16);
  gen.generateMltEntries();
  std::vector<std::uint32_t> mlt;
  gen.getMltEntry(1, mlt);
  ASSERT_EQ(mlt.size(), 8u);
  EXPECT_EQ(io.downloadMLT(kBoard, mlt), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(+r[0].type, DCA_SWJTAGMULTI);
  // The request begins with the two bytes 0x00 0x92, followed by eight values of four bytes, 34
  // bytes in total.
  Bytes expected = {0x00, 0x92};
  for (std::uint32_t v : mlt)
    for (int s = 24; s >= 0; s -= 8) expected.push_back(static_cast<std::uint8_t>(v >> s));
  EXPECT_EQ(r[0].data, expected) << "chip i takes value i";

  // The call still returns 0 with one value too few. The refusal is visible only as a message on
  // the route queue carrying MSG_PARAM_ERR, so a caller that looks at the return value alone would
  // miss it.
  mlt.pop_back();
  EXPECT_EQ(io.downloadMLT(kBoard, mlt), 0);
  EXPECT_TRUE(released().empty());
  r = answered();
  ASSERT_EQ(r.size(), 1u) << "seven values come back at once";
  EXPECT_EQ(r[0].code, MSG_PARAM_ERR);

  EXPECT_EQ(io.uploadMLT(kBoard), 0);
  r = released();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(+r[0].type, DCA_SWJTAGREAD);
  EXPECT_EQ(r[0].data, (Bytes{0x00, 0x34, 0x00, 0x44, 0x00, 0x92}));
}

// --- backup console ----------------------------------------------------------

std::string routeLogText() { return orvtest::readFile(qel::qelPath("/var/qel/log/ORV_Route.log")); }

TEST_F(RouteIOTest, ABackupChangesNothingButStillReads) {
  ORV_Glob::setSNM(false);
  const std::size_t logMark = routeLogText().size();
  auto ar = filledRoutes();
  auto pt = filledPaths();
  addAdapter(0);
  // A recognisable value, because on a backup the count must be left alone and not be set to zero.
  int magic = 77;
  EXPECT_EQ(io.downloadRoutes(ar.get(), adapter(0), 16, 0x19, magic), 0);
  EXPECT_EQ(io.downloadPaths(pt.get(), adapter(0), 16, 0x19, magic), 0);
  EXPECT_EQ(magic, 77) << "the count the route task keeps stays";
  std::list<loc_id_t> listed = {adapter(0)};
  std::vector<std::uint32_t> mlt(8, 1);
  // Each refused operation returns 0, just as a successful one does. The empty queues and the log
  // lines below are what tell the two apart.
  EXPECT_EQ(io.updateHWfromFlash(adapter(0), 0, 0, 16), 0);
  EXPECT_EQ(io.downloadMPflags(adapter(0), 1, 0, 1), 0);
  EXPECT_EQ(io.uploadMPflags(adapter(0), 0), 0);
  EXPECT_EQ(io.clearMPflags(listed, 1), 0);
  EXPECT_EQ(io.setMPavail(adapter(0)), 0);
  EXPECT_EQ(io.downloadBcast(adapter(0), 1, 0), 0);
  EXPECT_EQ(io.uploadBcast(adapter(0), 0), 0);
  EXPECT_EQ(io.downloadMLT(kBoard, mlt), 0);
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(answered().empty()) << "nothing built, so nothing refused either";
  const std::string log = routeLogText().substr(logMark);
  for (const char* line :
       {"downloadRoutes - Not SNM, no download\n", "downloadPaths - Not SNM, no download\n",
        "updateHWfromFlash. Not SNM, no download\n", "downloadMPflags. Not SNM, no download\n",
        "uploadMPflags Not SNM, no upload\n", "clearMPflags. Not SNM, no download\n",
        "setMPavail - Not SNM, no download\n", "downloadBcast - Not SNM, no download\n",
        "uploadBcast - Not SNM, no upload\n", "downloadMLT - Not SNM, no download\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Reading back is still allowed on a backup. The open and the read go out, while the close is
  // turned away and comes back on the route queue with MSG_NOT_SNM.
  io.uploadRoutes(adapter(0), 16, 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 2u) << "the open and the read go out";
  EXPECT_EQ(+r[0].type, CSP_OPENREADTABLE);
  EXPECT_EQ(+r[1].type, CSP_READTBL);
  r = answered();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(+r[0].type, CSP_CLOSETBL);
  EXPECT_EQ(r[0].code, MSG_NOT_SNM);

  io.uploadMLT(kBoard);
  r = released();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(+r[0].type, DCA_SWJTAGREAD);
}

}  // namespace

// --- delta transfers ---------------------------------------------------------

namespace {

// Eight words for the destinations {5, 40}: word 4j + k names set k and its
// destination; only route sets 0 and 3 of destination 5 are to be written.
const std::vector<int> kTwoIndices{5, 40};
// The words are grouped by destination and not by set: words 0 to 3 belong to destination 5 and
// words 4 to 7 to destination 40.
std::vector<std::uint64_t> twoRows() {
  std::vector<std::uint64_t> w;
  for (int d : kTwoIndices)
    for (int k = 0; k < 4; ++k) w.push_back(routeWord(k, d));
  return w;
}
// Flag i belongs to word i, so words 0 and 3 are picked. Destination 40 has no flag set and must
// not appear in any request.
const std::vector<bool> kTwoFlags{true, false, false, true, false, false, false, false};

}  // namespace

TEST_F(RouteIOTest, DeltaRoutesWriteOnlyTheValidWords) {
  struct Case {
    // The first case goes to table 5 and, with commit 3, is followed by updates; the second goes
    // to table 0x8005 with mode 2 and has none.
    unsigned char origin, commit;
    std::uint32_t table;
    std::uint8_t mode;
    bool updates;
    int result;
  };
  for (const Case c : {Case{1, 3, 5, 0x81, true, 8}, Case{2, 2, 0x8005, 2, false, 4}}) {
    SCOPED_TRACE("origin " + std::to_string(c.origin));
    // The result is the number of requests released, updates included: open, two writes, close and
    // two update pairs make 8. This differs from downloadRoutes(), whose count leaves the updates
    // out.
    EXPECT_EQ(io.dlValidDeltaRoutes(adapter(1), twoRows(), kTwoIndices, kTwoFlags, c.origin, c.commit), c.result);
    const std::vector<Req> r = released();
    ASSERT_EQ(r.size(), c.updates ? 8u : 4u);
    EXPECT_EQ(r[0].type, CSP_OPENWRITETABLE);
    EXPECT_EQ(r[0].table, c.table);
    EXPECT_EQ(r[0].offset, 0x8000u) << "the slice of chip 1";
    EXPECT_EQ(r[0].size, 0x8000u);
    EXPECT_EQ(r[0].mode, c.mode);
    EXPECT_EQ(r[1].type, CSP_WRITETBL);
    // One open spans the slice, so each write must say where its entry lies: 5 * 8 is 0x28 for set
    // 0, and 3 * 0x2000 + 0x28 is 0x6028 for set 3.
    EXPECT_EQ(r[1].offset, 0x28u);
    EXPECT_EQ(r[1].data, be64(routeWord(0, 5)));
    EXPECT_EQ(r[2].offset, 0x6028u);
    EXPECT_EQ(r[2].data, be64(routeWord(3, 5)));
    EXPECT_EQ(r[3].type, CSP_CLOSETBL);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[static_cast<std::size_t>(i)].user1, 7);
    // Without updates there are just four requests, so reading r[4] and beyond would run past the
    // vector.
    if (!c.updates) continue;
    // Entries 5 and 0xC05 (route set 3), one each, from the flash copy.
    EXPECT_EQ(r[4].type, CSP_OPENWRITETABLE);
    EXPECT_EQ(r[4].table, 5u);
    EXPECT_EQ(r[4].offset, 0x8000u + 5 * 8);
    EXPECT_EQ(r[4].size, 8u);
    EXPECT_EQ(r[4].mode, 0x82);
    // Entry 0xC05 is 3 * 1024 + 5, the same place as offset 0x6028 above, expressed as an index.
    EXPECT_EQ(r[6].offset, 0x8000u + 0xC05 * 8);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(r[static_cast<std::size_t>(i)].user1, 0x13);
  }
  // No flag: the open and the close.
  EXPECT_EQ(io.dlValidDeltaRoutes(adapter(1), twoRows(), kTwoIndices, std::vector<bool>(8, false), 1, 3), 2);
  EXPECT_EQ(released().size(), 2u);
  // Six words are not four per destination.
  std::vector<std::uint64_t> six = twoRows();
  // Two destinations need eight words. The flags are shortened to match the words, so the
  // disagreement with the destinations is what gets refused, and it is refused before any request
  // goes out.
  six.resize(6);
  EXPECT_EQ(io.dlValidDeltaRoutes(adapter(1), six, kTwoIndices, std::vector<bool>(6, true), 1, 3), -1);
  EXPECT_TRUE(released().empty());
}

TEST_F(RouteIOTest, RerouteDeltasOpenEachEntryOnItsOwn) {
  // Two flagged words with an open, a write and a close each give 6. No request spans both
  // entries.
  EXPECT_EQ(io.dlValidAdapDeltas(adapter(1), twoRows(), kTwoIndices, kTwoFlags), 6);
  const std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 6u);
  const std::uint32_t entries[2] = {0x28, 0x6028};
  const std::uint64_t words[2] = {routeWord(0, 5), routeWord(3, 5)};
  for (int t = 0; t < 2; ++t) {
    const Req& open = r[static_cast<std::size_t>(3 * t)];
    const Req& write = r[static_cast<std::size_t>(3 * t + 1)];
    const Req& close = r[static_cast<std::size_t>(3 * t + 2)];
    EXPECT_EQ(open.type, CSP_OPENWRITETABLE);
    EXPECT_EQ(open.table, 0x8005u);
    EXPECT_EQ(open.offset, 0x8000u + entries[t]);
    EXPECT_EQ(open.size, 8u);
    EXPECT_EQ(open.mode, 2);
    // The region opened is the single 8-byte entry itself, so the write starts at 0. The position
    // is in the open instead: 0x8028 for the first entry and 0xE028 for the second on chip 1.
    EXPECT_EQ(write.offset, 0u);
    EXPECT_EQ(write.data, be64(words[t]));
    EXPECT_EQ(close.type, CSP_CLOSETBL);
  }
  for (const Req& q : r) EXPECT_EQ(q.user1, 0x29);
}

TEST_F(RouteIOTest, TestFileRoutesAndPathsGoOutAsRuns) {
  // Four words for destination 300: one entry of each route set.
  std::vector<std::uint64_t> four;
  // One word per route set, in set order, all for the same destination.
  for (int k = 0; k < 4; ++k) four.push_back(routeWord(k, 300));
  EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), four, {300}, 1, 2, 2), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].table, 0x8005u);
  EXPECT_EQ(r[0].mode, 2);
  // Destination 300 is 300 * 8 = 0x960 bytes into each set, and the sets are 0x2000 apart.
  const std::uint32_t offsets[4] = {0x960, 0x2960, 0x4960, 0x6960};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(r[static_cast<std::size_t>(k + 1)].offset, offsets[k]);
    EXPECT_EQ(r[static_cast<std::size_t>(k + 1)].data, be64(routeWord(k, 300)));
  }
  // A fifth word cannot be shared out over four sets with runs of one entry, so the call returns
  // -1.
  four.push_back(0);
  EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), four, {300}, 1, 2, 2), -1);
  EXPECT_TRUE(released().empty());
  // A run that would leave its route set.
  EXPECT_EQ(io.downloadDeltaRoutes(adapter(0), std::vector<std::uint64_t>(8, 1), {1023}, 2, 2, 2), -1);
  // Entry 1023 is the last of a set, so a run of two would spill into the next one. Eight words
  // are the right number for four runs of two, which leaves the range as the reason for the
  // refusal.
  EXPECT_TRUE(released().empty());

  std::vector<std::uint64_t> paths(300);
  // Each word carries its own index in the low bits, so a load that starts at the wrong word is
  // noticed.
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = 0x2400000000000000ull | i;
  EXPECT_EQ(io.downloadDeltaPaths(adapter(2), paths, 0), 0);
  r = released();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].table, 0x8006u);
  EXPECT_EQ(r[0].offset, 2 * 0x2000u);
  // The open covers exactly the 300 words given, 2400 bytes, and not the full path region.
  EXPECT_EQ(r[0].size, 2400u);
  EXPECT_EQ(r[0].mode, 0x82);
  // 300 entries split into 128, 128 and 44, the last being 352 bytes.
  const std::uint32_t at[3] = {0, 1024, 2048}, bytes[3] = {1024, 1024, 352};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[static_cast<std::size_t>(i + 1)].offset, at[i]);
    EXPECT_EQ(r[static_cast<std::size_t>(i + 1)].size, bytes[i]);
  }
  EXPECT_EQ(Bytes(r[2].data.begin(), r[2].data.begin() + 8), be64(paths[128]));
  for (const Req& q : r) EXPECT_EQ(q.user1, 7);
}

TEST_F(RouteIOTest, DeltaReadBackReadsTheAdaptersOwnTables) {
  // After the location come the first entry, the table (0 routes, 1 paths), the route set, the
  // number of entries and the tag. Here that means 16 entries of set 2, which starts at 0x4000.
  EXPECT_EQ(io.uploadDeltas(adapter(0), 0, 0, 2, 16, 9), 0);
  std::vector<Req> r = released();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].type, CSP_OPENREADTABLE);
  EXPECT_EQ(r[0].table, 0x8005u);
  EXPECT_EQ(r[1].type, CSP_READTBL);
  EXPECT_EQ(r[1].offset, 0x4000u);
  EXPECT_EQ(r[1].size, 128u);
  EXPECT_EQ(r[2].mode, 0x80);
  EXPECT_EQ(r[2].user1, 9);
  // Route sets run from 0 to 3 and the table is 0 or 1. The two calls each break one of these
  // limits and must send nothing.
  EXPECT_EQ(io.uploadDeltas(adapter(0), 0, 0, 4, 16, 9), -1);
  EXPECT_EQ(io.uploadDeltas(adapter(0), 0, 2, 0, 16, 9), -1);
  EXPECT_TRUE(released().empty());
  // The path entry of the bad-path read-back, tagged 0x21, on a backup too.
  ORV_Glob::setSNM(false);
  io.uploadDeltas(adapter(3), 7, 1, 0, 1, 0x21);
  r = decodeAll(drain(OUTPUT_MSGQ));
  // On a backup some requests may come back on the route queue instead of going out. Both queues
  // are joined because this check is about the content of the read, not about where it ended up.
  std::vector<Req> back = answered();
  r.insert(r.end(), back.begin(), back.end());
  const auto read = std::find_if(r.begin(), r.end(), [](const Req& q) { return q.type == CSP_READTBL; });
  ASSERT_NE(read, r.end());
  EXPECT_EQ(read->table, 0x8006u);
  // The path slice of chip 3 plus entry 7: 0x6000 + 0x38 = 0x6038.
  EXPECT_EQ(read->offset, 3 * 0x2000u + 7 * 8);
  EXPECT_EQ(read->user1, 0x21);
}

TEST_F(RouteIOTest, ABackupWritesNoDelta) {
  ORV_Glob::setSNM(false);
  // On a backup the result is 0, neither the request count nor the -1 of bad arguments. A caller
  // can thus tell that nothing was sent without taking it for an error.
  EXPECT_EQ(io.dlValidDeltaRoutes(adapter(1), twoRows(), kTwoIndices, kTwoFlags, 1, 3), 0);
  EXPECT_EQ(io.dlValidAdapDeltas(adapter(1), twoRows(), kTwoIndices, kTwoFlags), 0);
  EXPECT_EQ(io.downloadDeltaRoutes(adapter(1), std::vector<std::uint64_t>(4, 1), {3}, 1, 2, 2), 0);
  EXPECT_EQ(io.downloadDeltaPaths(adapter(1), std::vector<std::uint64_t>(4, 1), 0), 0);
  EXPECT_TRUE(released().empty());
  EXPECT_TRUE(answered().empty());
}

// --- test input files --------------------------------------------------------

TEST(RouteIOFiles, WordsNeedWhiteSpaceAfterThemAndAnyOtherTokenEndsTheReading) {
  // The expected words are those read before the stop, and bad is the whole token that stopped it.
  // For "1 12g4 3" this is "12g4", not just the letter. A number cut off by the end of the text is
  // dropped without being reported as bad.
  const struct {
    const char* text;
    std::vector<std::uint64_t> words;
    const char* bad;
  } cases[] = {
      {"0 1 2 3\n", {0, 1, 2, 3}, ""},
      {"0 1 2 3", {0, 1, 2}, ""},  // the last number runs into the end
      {"000000000000000F\t00000000000000a0\n", {0xF, 0xA0}, ""},
      {"ffffffffffffffff\n", {~0ull}, ""},
      {"1 2 zz 3\n", {1, 2}, "zz"},
      {"1 12g4 3\n", {1}, "12g4"},
      {"0x10 0XaB\n", {0x10, 0xAB}, ""},
      {"0x \n", {}, "0x"},
      {"10000000000000000\n", {}, "10000000000000000"},  // wider than 64 bits
      {"", {}, ""},
      {" \n\t\n", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint64_t> words{99};  // what was there stays in front
    std::string bad;
    // The return value counts the words added by this call, not the size of the vector, which
    // already holds 99.
    EXPECT_EQ(routeIO::parseWords(c.text, words, bad), static_cast<int>(c.words.size()));
    std::vector<std::uint64_t> want{99};
    want.insert(want.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(words, want);
    EXPECT_EQ(bad, c.bad);
  }
}

// Adds the two input files to the transfer fixture. The tests write real files at the paths
// routeIO reads, so these must not survive from one test to the next.
class RouteIOFileTest : public RouteIOTest {
 protected:
  void SetUp() override {
    RouteIOTest::SetUp();
    routes = qel::qelPath("/tmp/Routing.routes.in");
    paths = qel::qelPath("/tmp/Routing.paths.in");
    std::filesystem::create_directories(std::filesystem::path(routes).parent_path());
    // A file left by an interrupted run would defeat the case that expects it to be missing.
    std::filesystem::remove(routes);
    std::filesystem::remove(paths);
    logPath = qel::qelPath("/var/qel/log/ORV_Route.log");
    // Works because logFrom is still 0 here, so log() returns the whole file and its size becomes
    // the mark. The path has to be set first.
    logFrom = log().size();
  }
  void TearDown() override {
    std::filesystem::remove(routes);
    std::filesystem::remove(paths);
    RouteIOTest::TearDown();
  }
  static void write(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before the mode changes and before anything reads it.
    std::ofstream(path) << text;
    // The mode of a newly created file is subject to the umask, so it is set explicitly to get
    // exactly the bits a case asks for.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::string log() const {
    const std::string all = orvtest::readFile(logPath);
    // substr() throws when the start lies beyond the end. The minimum turns a log that has become
    // shorter than the mark into an empty result.
    return all.substr(std::min(logFrom, all.size()));
  }
  std::string routes, paths, logPath;
  std::size_t logFrom = 0;
};

TEST_F(RouteIOFileTest, TheFilesAppendTheirWordsAndCountThem) {
  write(routes, "0 1 2 3\n");
  // The 7 already present has to stay in front. amt then reports 4, the words read, although the
  // vector holds five.
  std::vector<std::uint64_t> regs{7};
  int amt = -1;
  EXPECT_EQ(io.getRoutesFromFile(regs, amt), 0);
  EXPECT_EQ(amt, 4);
  EXPECT_EQ(regs, (std::vector<std::uint64_t>{7, 0, 1, 2, 3}));
  EXPECT_NE(log().find("getRoutesFromFile. regs in vector: 4"), std::string::npos);
  // Two words are accepted here: reading does not ask for a multiple of four. The 0x prefix is
  // optional for each word.
  write(paths, "0x24000000000001 a\n");
  regs.clear();
  EXPECT_EQ(io.getPathsFromFile(regs, amt), 0);
  EXPECT_EQ(amt, 2);
  EXPECT_EQ(regs, (std::vector<std::uint64_t>{0x24000000000001ull, 0xA}));
  EXPECT_NE(log().find("getPathsFromFile. regs in vector: 2"), std::string::npos);
  EXPECT_TRUE(released().empty()) << "reading sends nothing";
}

TEST_F(RouteIOFileTest, AMissingUntrustedOrLinkedFileIsNotRead) {
  // Both values are checked once more at the end, so none of the refused files in between may have
  // touched them.
  std::vector<std::uint64_t> regs{5};
  int amt = 9;
  EXPECT_EQ(io.getPathsFromFile(regs, amt), -1);
  EXPECT_NE(log().find("getPathsFromFile. Cannot open " + paths), std::string::npos);
  // 0664 lets the group write the file and 0646 lets others write it. Either bit alone is enough
  // for a refusal.
  for (mode_t mode : {mode_t{0664}, mode_t{0646}}) {
    SCOPED_TRACE(mode);
    write(routes, "1 2 3 4\n", mode);
    EXPECT_EQ(io.getRoutesFromFile(regs, amt), -1);
    EXPECT_NE(log().find("getRoutesFromFile. ERROR - " + routes + " refused"), std::string::npos);
  }
  // A symbolic link to a sound file is not followed; nor is a directory read.
  write(paths + ".real", "1 2\n");
  // The target has the default mode 0644 and valid words, so the link itself is the one thing that
  // can cause the refusal.
  std::filesystem::create_symlink(paths + ".real", paths);
  EXPECT_EQ(io.getPathsFromFile(regs, amt), -1);
  // This removes the link and not its target, which goes in the next step. The name must be free
  // before a directory can be created under it.
  std::filesystem::remove(paths);
  std::filesystem::remove(paths + ".real");
  std::filesystem::create_directory(paths);
  EXPECT_EQ(io.getPathsFromFile(regs, amt), -1);
  EXPECT_EQ(regs, std::vector<std::uint64_t>{5});
  EXPECT_EQ(amt, 9);
}
