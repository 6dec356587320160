// Diags, part three: the probes of what sits behind one switch-chip port
// (the card in its riser slot, the riser's self-test, the riser kind the
// chip sees, the neighbour the port reports).
#include "DiagLink.h"
#include "DiagTables.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "MsgTypes.h"

using namespace diag;

namespace {

DiagTrace::Origin lv(const char* fn) { return {fn, "linkVerify", "1.28"}; }

constexpr char kNotSwitch[] =
    "%s: This not a SWITCH PLANAR location ID, can not retrieve the\nneighbor location ID.";

// A location word read from a chip register, with plane 0.
loc_id_t fromRegister(std::uint32_t w) {
  // Unpacks the word from the low end: chip in bits 0-3, uid in 4-11, frame in 12-23, type in
  // 24-27, network in 29-31; bit 28 is dropped. For example 0x21005012 gives chip 2, uid 1, frame
  // 5, type 1, network 1.
  loc_id_t l;
  l.setChip(w & 0xF).setUid((w >> 4) & 0xFF).setFrame((w >> 12) & 0xFFF).setType((w >> 24) & 0xF).setNetwork(
      (w >> 29) & 0x7);
  return l;
}

}  // namespace

// Maps the chip port to a riser slot, fetches the types of all 16 slots in one request and decodes
// the entry of that slot. A request that fails at any step gives RC_NO_RISER, the same code as an
// empty slot.
int Diags::queryRiserType(loc_id_t& loc, int port) {
  static const auto o = lv("queryRiserType");
  if (!isSwitchEnd(loc)) DIAG_TRACE(tr, o, loc, port, kNotSwitch, "queryRiserType");
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  DIAG_TRACE(tr, o, loc, port, "Query the riser card in slot %d\n", slot);
  // Slots count from 1, so the initial -1, or any other value below 1, means there is no slot to
  // ask about and no request is sent.
  if (slot < 1) return RC_NO_RISER;
  int rc = 0;
  DiagLink::DcaStatus status;
  std::uint8_t ids[16] = {};
  switch (link.riserInventory(loc, rc, status, ids)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "PktLib RiserInventory returned %d\n", RC_NO_RISER);
      return RC_NO_RISER;
    case DiagLink::Step::NotAnswered:
      return RC_NO_RISER;
    case DiagLink::Step::Reply:
      break;
  }
  // An answer can arrive and still carry an error: rc is the code inside the reply, separate from
  // the step result above. The status bytes are only traced.
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "Error (%02x %02x %02x ) in msg from frame %u, cage %u\n", status.status0,
               status.status1, status.status2, loc.frame(), loc.uid());
    return RC_NO_RISER;
  }
  DIAG_TRACE(tr, o, loc, port, "Riser slot =  %d\n", slot);
  for (int i = 0; i < 16; ++i) DIAG_TRACE(tr, o, loc, port, "Slot %d, Riser type =  0x%x\n", i, ids[i]);
  // Slots count from 1 and ids from 0, so slot 3 is found in ids[2]. The slot test above keeps
  // this index from going negative.
  const std::uint8_t risertype = ids[slot - 1];
  DIAG_TRACE(tr, o, loc, port, "risertype = 0x%02x\n", risertype);
  const int r = decodeRiserType(risertype);
  // These branches only choose the trace line; r is returned in every case. A type whose two low
  // bits are both set, and which is neither an empty slot nor a wrap card, gets no line here.
  if (r == RC_NO_RISER)
    DIAG_TRACE(tr, o, loc, port, "No card installed in slot %d\n", slot);
  else if (r == RC_WRAP_CARD)
    DIAG_TRACE(tr, o, loc, port, "Wrap card installed in slot %d\n", slot);
  else if ((risertype & 0x03) != 3)
    DIAG_TRACE(tr, o, loc, port, "Riser card installed in slot %d\n", slot);
  return r;
}

// Has two results: RC_OK when the signature equals kGoodRiserBist, and RC_NO_RISER for everything
// else. A caller therefore can't tell a missing riser from one with a bad signature; the trace
// holds the difference.
int Diags::readRiserBIST(loc_id_t& loc, int port) {
  static const auto o = lv("readRiserBIST");
  if (!isSwitchEnd(loc)) {
    DIAG_TRACE(tr, o, loc, port, kNotSwitch, "readRiserBIST");
    return RC_NO_RISER;
  }
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  DIAG_TRACE(tr, o, loc, port, "Query the riser card in slot %d\n", slot);
  if (slot < 1) return RC_NO_RISER;
  int rc = 0;
  DiagLink::DcaStatus status;
  std::uint8_t ring = 0;
  std::uint32_t signature = 0;
  // A request that was not built and one that was not answered are handled alike here, unlike in
  // the chip register reads.
  if (link.riserBist(loc, static_cast<std::uint8_t>(slot), rc, status, ring, signature) != DiagLink::Step::Reply) {
    DIAG_TRACE(tr, o, loc, port, "PktLib ReadRiserBist returned %d\n", RC_NO_RISER);
    return RC_NO_RISER;
  }
  if (rc != 0) {
    DIAG_TRACE(tr, o, loc, port, "Error (%02x %02x %02x ) in msg from frame %u, cage %u\n", status.status0,
               status.status1, status.status2, loc.frame(), loc.uid());
    return RC_NO_RISER;
  }
  DIAG_TRACE(tr, o, loc, port, "Riser %d signature %08x\n", slot, signature);
  if (signature == kGoodRiserBist) return RC_OK;
  DIAG_TRACE(tr, o, loc, port, "Riser %d signature %08x does not match expected %08x\n", ring, signature,
             kGoodRiserBist);
  return RC_NO_RISER;
}

// Reads the chip's riser type register and traces the kind found for one port. The kind does not
// affect the result: RC_OK means that the register was read, even when it shows no riser.
int Diags::testRiserSeating(loc_id_t& loc, int port) {
  static const auto o = lv("testRiserSeating");
  // Keeps the two-bit field inside the register's upper half: port 0 gives a shift of 30, port 7 a
  // shift of 16.
  if (port < 0 || port > 7 || loc.chip() > 7) return RC_READ;
  std::vector<std::uint32_t> v;
  bool ok = false;
  switch (link.read(loc, loc.chip(), {R_RISERTYPE}, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "JTag Read operation failed, rc = %d", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "Unexpected request (%d) originated from ZOV %d.", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  if (!ok) {
    DIAG_TRACE(tr, o, loc, port, "JTag Read operation failed, rc = %d", RC_READ);
    return RC_READ;
  }
  DIAG_TRACE(tr, o, loc, port, "Riser type = %x.", v[0]);
  // Two bits per port, with port 0 at the top. For port 3 the shift is 24 and the mask 0x03000000,
  // so a register value of 0x02000000 gives kind 2, the standard riser.
  const unsigned shift = 30 - 2 * static_cast<unsigned>(port);
  const std::uint32_t masked = v[0] & (0xC0000000u >> (2 * port));
  switch ((v[0] >> shift) & 3u) {
    case 0: DIAG_TRACE(tr, o, loc, port, "Varnel Quillon Bridge Chip installed."); break;
    case 1: DIAG_TRACE(tr, o, loc, port, "Undefined (probably optics) riser."); break;
    case 2: DIAG_TRACE(tr, o, loc, port, "Standard Varnel Quillon riser."); break;
    default:
      // masked holds the two bits where they stand in the register, not shifted down: port 3
      // without a riser traces 0x3000000.
      DIAG_TRACE(tr, o, loc, port, "No riser found, chip %u port %d results 0x%x.", loc.chip(), port, masked);
      break;
  }
  return RC_OK;
}

// Finds the neighbour from the chip's own registers, then asks a switch neighbour whether one of
// its ports points back. The last parameter is ignored. neigh is left untouched when the first
// read fails, but it is already filled in when the second one fails or finds no match.
int Diags::getNeighLocId(loc_id_t& loc, int port, loc_id_t& neigh, int) {
  static const auto o = lv("getNeighLocId");
  if (!isSwitchEnd(loc))
    DIAG_TRACE(tr, o, loc, port,
               "%s: This not a SWITCH PLANAR location ID, can not retrieve the neighbor location ID.",
               "getNeighLocId");
  if (port < 0 || port > 7 || loc.chip() > 7) return RC_READ;
  int slot = -1, rport = -1;
  diag::mapChipPortToJack(static_cast<int>(loc.chip()), port, slot, rport);
  const auto p = static_cast<std::uint32_t>(port);
  std::vector<std::uint32_t> v;
  bool ok = false;
  // One receiver register serves two ports, hence p / 2, while the neighbour registers have one
  // per port. Port 5 reads R_RCVR_0B + 2 and R_NBR_94 + 5. The results are picked up by position
  // below, so the order must stay.
  switch (link.read(loc, loc.chip(), {R_RCVR_0B + p / 2, R_LOCID, R_NBR_94 + p}, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "getNeighLocId", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "%s: Request (%d) originated from ZOV %d.", "getNeighLocId", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  if (!ok) {
    DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "getNeighLocId", RC_READ);
    return RC_READ;
  }
  const std::uint32_t recv_state = v[0], locid = v[1], neighbor_locid = v[2];
  DIAG_TRACE(tr, o, loc, port, "Chip location id = 0x%08x, neighbor location id = 0x%08x, recv state = 0x%08x",
             locid, neighbor_locid, recv_state);
  // Even and odd ports have their bit in different halves of the shared receiver register: port 4
  // tests 0x00800000, port 5 tests 0x80.
  const std::uint32_t timed = port % 2 == 0 ? 0x00800000u : 0x00000080u;
  if ((recv_state & timed) == 0 || locid != neighbor_locid)
    DIAG_TRACE(tr, o, loc, port, "No wrap plug is installed to chip %u, port %d  riser slot %d, riser port %d.",
               loc.chip(), port, slot, rport);
  // A port that reports its own chip as its neighbour is looped back on itself, which is how a
  // wrap plug shows.
  if (locid == neighbor_locid) {
    DIAG_TRACE(tr, o, loc, port, "A wrap plug is installed on chip %u, port %d  riser slot %d, riser port %d.",
               loc.chip(), port, slot, rport);
    // The caller's location is copied whole; rebuilding it from the register would replace its
    // plane with 0.
    neigh = loc;
    return RC_OK;
  }
  const loc_id_t own = fromRegister(locid);
  neigh = fromRegister(neighbor_locid);
  DIAG_TRACE(tr, o, loc, port, "Chip location: 0x%x.", locid);
  DIAG_TRACE(tr, o, loc, port, "network %u, frame %u, uid %u, chip %u", own.network(), own.frame(), own.uid(),
             own.chip());
  DIAG_TRACE(tr, o, loc, port, "Neighbor: 0x%x.", neighbor_locid);
  DIAG_TRACE(tr, o, loc, port, "network %u, frame %u, uid %u, chip %u", neigh.network(), neigh.frame(), neigh.uid(),
             neigh.chip());
  // An adapter neighbour is accepted on the word of this side alone; the read-back below is done
  // for other neighbours.
  if (isAdapterEnd(neigh)) {
    DIAG_TRACE(tr, o, loc, port, "%s: The neighbor is a SMA location ID, set the port number to 0.",
               "getNeighLocId");
    return RC_OK;
  }
  // Builds 16 addresses in pairs, the chip's own id followed by the neighbour id of port q. The
  // neighbour id of port q therefore lands at index 2q + 1, for example port 4 at v[9].
  std::vector<std::uint32_t> addrs;
  for (std::uint32_t q = 0; q < 8; ++q) {
    addrs.push_back(R_LOCID);
    addrs.push_back(R_NBR_94 + q);
  }
  // This read goes to the neighbour chip, though its traces still carry the location and port the
  // caller asked about.
  switch (link.read(neigh, neigh.chip(), addrs, v, ok)) {
    case DiagLink::Step::NotBuilt:
      DIAG_TRACE(tr, o, loc, port, "%s: JTag Read operation failed, rc = %d", "getNeighLocId", RC_READ);
      return RC_READ;
    case DiagLink::Step::NotAnswered:
      DIAG_TRACE(tr, o, loc, port, "%s: Request (%d) originated from ZOV %d.", "getNeighLocId", QV_ORVEXIT, 0);
      return RC_UNEXPECTED;
    case DiagLink::Step::Reply:
      break;
  }
  if (!ok) return RC_READ;
  // Steps over the odd entries, the neighbour ids. One port that names this chip is enough to
  // confirm the link, whichever port it is; RC_FAIL means that none of the eight does.
  for (std::size_t i = 1; i < v.size(); i += 2)
    if (v[i] == locid) return RC_OK;
  return RC_FAIL;
}
