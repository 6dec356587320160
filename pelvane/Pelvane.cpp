// pelvane's command line and its modes.

#include "Pelvane.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "LocCode.h"

namespace pelvane {

namespace {

// Text without leading digits becomes 0, which counts as a given value, while "-1" reads as an
// option that was not given.
int number(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// The first word the value begins with selects its code; none leaves `var`.
void pickWord(const char* value, const std::vector<std::pair<const char*, int>>& words, int& var) {
  // The match is by prefix, so "switches" selects switch. A new word that begins with an existing
  // one must stand before it in the list, or the shorter word wins.
  for (const auto& [word, code] : words)
    if (std::strncmp(value, word, std::strlen(word)) == 0) {
      var = code;
      return;
    }
}

// Relies on the -1 that the option members start with.
bool given(int v) { return v != -1; }

}  // namespace

int Pelvane::usage() { return 0; }

bool Pelvane::parse(int argc, char** argv) {
  // argc includes the program name, so this asks for at least two arguments.
  if (argc < 3) {
    prc = 2;
    return false;
  }
  optind = 0;  // a fresh scan, also when parse runs again in one process
  opterr = 1;
  for (int c; (c = ::getopt(argc, argv, "y:f:c:r:t:h:p:a:m:n:d:i:")) != -1;) {
    switch (c) {
      case 'y':
        pickWord(optarg, {{"cec", kCec}, {"switch", kSwitch}, {"bpa", kBpa}, {"netvpd", kNetvpd}, {"all", kAll},
                          {"physical", kPhysical}},
                 type);
        break;
      case 'r':
        pickWord(optarg, {{"dca", kDca}, {"planar", kPlanar}, {"riser", kRiser}, {"adapter", kAdapter},
                          {"bpc", kBpc}, {"bpd", kBpd}, {"bpr", kBpr}, {"ibf", kIbf}, {"epo_sw", kEpoSw}},
                 fruid);
        break;
      case 'f': frame = number(optarg); break;
      case 'c': cage = number(optarg); break;
      case 't': mtime = number(optarg); break;
      case 'h': partnum = number(optarg); break;
      case 'p': port = number(optarg); break;
      case 'a': bpanum = number(optarg); break;
      // Keeps a pointer into argv rather than a copy, so argv must outlive processFlags.
      case 'm': mtmsid = optarg; break;
      case 'n': network = number(optarg); break;
      case 'd': devtype = number(optarg); break;
      case 'i': chip = number(optarg); break;
      default: out_ << usage() << "\n"; break;
    }
  }
  return true;
}

// Returns 0 even when the frame or cage is absent; processFlags recognises that case by prc being
// 2.
int Pelvane::physicalMode() {
  if (!given(frame) || !given(cage)) {
    prc = 2;
    return 0;
  }
  loc_id_t loc;
  // Chip, kind and port count only as a complete set. With one or two of them the id gets the
  // 15/15 filler and frameOnly is false as well, so a partial set does not produce the frame form.
  const bool all = given(chip) && given(devtype) && given(port);
  if (all)
    loc = loc_id_t::make(static_cast<unsigned>(frame), static_cast<unsigned>(cage), static_cast<unsigned>(chip),
                         static_cast<unsigned>(devtype));
  else
    loc = loc_id_t::make(static_cast<unsigned>(frame), static_cast<unsigned>(cage), 15, 15);
  const bool frameOnly = !given(chip) && !given(devtype) && !given(port);
  out_ << createLocCode(loc, port, kFormatFrameCage, frameOnly) << "\n";
  return 0;
}

// Returns the mode's rc; prc set for the cases it decides.
int Pelvane::fruByPosition(vpdDB& db, int& rc) {
  // A return of -1 means that no branch knows this record type and FRU kind, which processFlags
  // turns into exit code 2. A return of 0 means the request was recognised, even if nothing was
  // printed.
  const unsigned f = static_cast<unsigned>(frame), c = static_cast<unsigned>(cage);
  if (type == kBpa && (bpanum == 1 || bpanum == 2) && (fruid == kBpd || fruid == kBpr || fruid == kIbf)) {
    bpaVPD bpa;
    rc = db.getBPAvpd(f, c, bpa);
    if (fruid == kIbf) return 0;
    // The record holds three FRUs of each power kind.
    if (partnum < 0 || partnum > 2) {
      prc = 1;
      return 0;
    }
    const fru_stanza* list = fruid == kBpd ? (bpanum == 1 ? bpa.bpd1_fru : bpa.bpd2_fru)
                                           : (bpanum == 1 ? bpa.bpr1_fru : bpa.bpr2_fru);
    partLine(bpa.frame_mtms, list[partnum]);
    return 0;
  }
  if (type == kSwitch && (fruid == kDca || fruid == kRiser)) {
    chassisVPD sw;
    rc = db.getSwitchvpd(f, c, sw);
    if (fruid == kDca) {
      if (partnum == 1) partLine(sw.sw_mtms, sw.dca1_fru);
      else if (partnum == 2) partLine(sw.sw_mtms, sw.dca2_fru);
      return 0;
    }
    // The cast turns a negative number into a very large one, so this single comparison rejects
    // both ends of the range.
    if (static_cast<unsigned>(partnum) < 16u) partLine(sw.sw_mtms, sw.riser[partnum].riser_fru);
    else prc = 1;
    return 0;
  }
  if (type == kSwitch && fruid == kAdapter) {
    std::list<smaVPD> adapters;
    // Here partnum goes to the lookup unchanged, and the answer is not the adapter's part line but
    // the MTMS of the switch board each adapter is connected to. A neighbour without a record sets
    // prc to 1 and the remaining adapters are still printed.
    rc = db.getSMAvpd(f, c, static_cast<unsigned>(partnum), adapters);
    if (adapters.empty()) prc = 1;
    for (const smaVPD& a : adapters) {
      chassisVPD sw;
      if (db.getSwitchvpd(a.neighbor_id.frame(), a.neighbor_id.uid(), sw) != 0) {
        prc = 1;
        continue;
      }
      outputmtms(sw.sw_mtms, sw.loc_id);
    }
    return 0;
  }
  if (type == kCec && fruid == kAdapter) {
    // Splits the position into the half of the CEC to query and an index into the adapters
    // returned. Positions 0, 1, 4, 5 are indexes 0 to 3 of half 1, and 2, 3, 6, 7 are indexes 0 to
    // 3 of half 2; position 6 is therefore the third adapter of half 2.
    int half = 0, index = 0;
    switch (partnum) {
      case 0: case 1: half = 1; index = partnum; break;
      case 4: case 5: half = 1; index = partnum - 2; break;
      case 2: case 3: half = 2; index = partnum - 2; break;
      case 6: case 7: half = 2; index = partnum - 4; break;
      default: prc = 1; return 0;
    }
    std::list<smaVPD> adapters;
    rc = db.getSMAvpd(f, c, static_cast<unsigned>(half), adapters);
    // An index past the adapters found prints nothing.
    if (index >= static_cast<int>(adapters.size())) {
      prc = 1;
      return 0;
    }
    auto it = adapters.begin();
    std::advance(it, index);
    partLine(it->cec_mtms, it->sma_fru);
    return 0;
  }
  return -1;
}

// Follows the same return convention as fruByPosition, for the FRUs that need no part number.
int Pelvane::fruWithoutPosition(vpdDB& db, int& rc) {
  const unsigned f = static_cast<unsigned>(frame), c = static_cast<unsigned>(cage);
  if (type == kBpa && (bpanum == 1 || bpanum == 2) && (fruid == kBpc || fruid == kEpoSw)) {
    bpaVPD bpa;
    rc = db.getBPAvpd(f, c, bpa);
    if (fruid == kBpc) partLine(bpa.frame_mtms, bpanum == 1 ? bpa.bpc1_fru : bpa.bpc2_fru);
    return 0;
  }
  if (type == kSwitch && fruid == kPlanar) {
    chassisVPD sw;
    rc = db.getSwitchvpd(f, c, sw);
    partLine(sw.sw_mtms, sw.sw_fru);
    return 0;
  }
  return -1;
}

// For a frame or a switch the lookup's own result is dropped: outputmtms decides from the record's
// location id, setting prc to 1 when frame and cage are both 0. A CEC has no record of its own
// here, so its MTMS is taken from the first adapter of half 1.
int Pelvane::recordMtms(vpdDB& db, int& rc) {
  const unsigned f = static_cast<unsigned>(frame), c = static_cast<unsigned>(cage);
  if (type == kBpa) {
    bpaVPD bpa;
    db.getBPAvpd(f, c, bpa);
    rc = outputmtms(bpa.frame_mtms, bpa.loc_id);
  } else if (type == kSwitch) {
    chassisVPD sw;
    db.getSwitchvpd(f, c, sw);
    rc = outputmtms(sw.sw_mtms, sw.loc_id);
  } else if (type == kCec) {
    std::list<smaVPD> adapters;
    rc = db.getSMAvpd(f, c, 1, adapters);
    if (rc == 0 && !adapters.empty()) rc = outputmtms(adapters.front().cec_mtms, adapters.front().loc_id);
  } else {
    return -1;
  }
  return 0;
}

int Pelvane::cecChange(vpdDB& db, int& rc) {
  if (type != kCec) return -1;
  long when = 0;
  rc = db.getCECtimestamp(when);
  // Without the file's time there is nothing to compare.
  if (rc != 0) {
    prc = 1;
    return 0;
  }
  // Equal times count as unchanged, so the time printed below can be passed back as the next -t
  // value. With -t 1000, a file time of 1000 prints NoChange and 1001 prints 1001 followed by the
  // CEC lines.
  if (when <= mtime) {
    out_ << "NoChange\n";
    return 0;
  }
  out_ << when << "\n";
  std::list<loc_id_t> ids;
  std::list<mtms> texts;
  rc = db.getCECmtms(ids, texts);
  if (texts.empty()) prc = 1;
  auto id = ids.begin();
  // The two lists run in parallel, the n-th id belonging to the n-th MTMS; the loop stops at the
  // shorter one.
  for (auto m = texts.begin(); m != texts.end() && id != ids.end(); ++m, ++id) outputmtms(*m, *id);
  return 0;
}

int Pelvane::networkListing(vpdDB& db, int& rc) {
  if (type != kBpa && type != kSwitch && type != kNetvpd) return -1;
  if (type == kNetvpd) {
    // Runs before any stanza is written, because outputnetvpdSW reads zov to name the consoles of
    // each frame. The int exceptions are converted here so that main sees only an exit code.
    try {
      getzovmtms();
    } catch (int code) {
      std::cerr << "pelvane: the hardware server cannot be reached (" << code << ")\n";
      throw PelvaneExit{4};
    }
  }
  auto frames = std::make_unique<int[]>(kSwitchPairs);
  auto cages = std::make_unique<int[]>(kSwitchPairs);
  getSwitchList(network, frames.get(), cages.get());
  // Keeps the first entry of each frame and zeroes the later ones: frames 5, 5, 7 become 5, 0, 7.
  // Zero is the hole value that the loops below skip.
  auto onePerFrame = [&] {
    for (int i = 0; i < kSwitchPairs; ++i)
      for (int j = i + 1; frames[i] != 0 && j < kSwitchPairs; ++j)
        if (frames[j] == frames[i]) frames[j] = cages[j] = 0;
  };
  bool looked = false;
  if (type == kBpa) {
    onePerFrame();
    for (int i = 0; i < kSwitchPairs; ++i) {
      if (frames[i] == 0) continue;
      bpaVPD bpa;
      // A frame's BPA record is looked up under cage 255, not under the cage of a switch board.
      db.getBPAvpd(static_cast<unsigned>(frames[i]), 255u, bpa);
      rc = outputmtms(bpa.frame_mtms, bpa.loc_id);
      looked = true;
    }
  } else if (type == kSwitch) {
    for (int i = 0; i < kSwitchPairs; ++i) {
      if (frames[i] == 0 || cages[i] == 0) continue;
      chassisVPD sw;
      db.getSwitchvpd(static_cast<unsigned>(frames[i]), static_cast<unsigned>(cages[i]), sw);
      rc = outputmtms(sw.sw_mtms, sw.loc_id);
      looked = true;
    }
  } else {
    for (int i = 0; i < kSwitchPairs; ++i) {
      if (frames[i] == 0 || cages[i] == 0) continue;
      chassisVPD sw;
      bpaVPD bpa;
      db.getSwitchvpd(static_cast<unsigned>(frames[i]), static_cast<unsigned>(cages[i]), sw);
      db.getBPAvpd(static_cast<unsigned>(frames[i]), 255u, bpa);
      rc = outputnetvpdSW(sw, bpa);
      looked = true;
    }
    // Must come after the switch loop, since it also clears the cages of further boards in a
    // frame, and those boards would then get no stanza.
    onePerFrame();
    for (int i = 0; i < kSwitchPairs; ++i) {
      if (frames[i] == 0 || cages[i] == 0) continue;
      bpaVPD bpa;
      db.getBPAvpd(static_cast<unsigned>(frames[i]), 255u, bpa);
      rc = outputnetvpdBPA(bpa);
    }
  }
  // The listing's outcome: 0 once an entry was looked up (missing records
  // print nothing), else nothing usable.
  if (looked) {
    // outputmtms may have set prc to 1 for a single missing record, and that must not fail the
    // whole listing. Other codes are kept.
    prc = prc == 1 ? 0 : prc;
    rc = 0;
  } else {
    // With prc still 0, this -1 makes processFlags end with exit code 2.
    rc = -1;
  }
  return 0;
}

// Picks the mode from the options given, testing the more specific combinations first, so the
// order of the branches is part of the command line's meaning. For example, -t wins over a frame
// alone but loses to a frame with a cage. The return value is 0 throughout; the outcome is in prc
// or in a thrown PelvaneExit.
int Pelvane::processFlags() {
  int rc = -1;
  std::unique_ptr<vpdDB> db;
  try {
    db = std::make_unique<vpdDB>(1);
  } catch (int) {
    throw PelvaneExit{3};
  }
  const bool f = given(frame), c = given(cage);
  // Stays -1 unless a branch accepts the request, including when a branch is entered with a record
  // type it does not serve.
  int handled = -1;
  if (type == kPhysical) {
    handled = physicalMode();
    rc = prc == 2 ? -1 : 0;
  } else if (f && c && given(fruid) && given(partnum)) {
    handled = fruByPosition(*db, rc);
  } else if (f && c && given(fruid)) {
    handled = fruWithoutPosition(*db, rc);
  } else if (f && c) {
    handled = recordMtms(*db, rc);
  } else if (given(mtime)) {
    handled = cecChange(*db, rc);
  } else if (f) {
    if (type == kSwitch) {
      std::list<chassisVPD> list;
      rc = db->getSwitchvpd(static_cast<unsigned>(frame), list);
      if (list.empty()) prc = 1;
      for (const chassisVPD& sw : list) outputmtms(sw.sw_mtms, sw.loc_id);
      handled = 0;
    }
  } else if (mtmsid != nullptr) {
    if (type == kBpa || type == kSwitch) {
      // The type-model is the first characters, up to 8; the serial what
      // stands from the tenth on (none in a text under ten characters).
      mtms key;
      // The character at index 8 is a separator and is skipped whatever it is, so the
      // "type-model*serial" text printed by outputmtms can be given back here: "ZX00-A04*1234567"
      // splits into "ZX00-A04" and "1234567".
      const std::size_t len = std::strlen(mtmsid);
      key.setTM(mtmsid, static_cast<int>(std::min<std::size_t>(len, 8)));
      if (len > 9) key.setSE(mtmsid + 9, static_cast<int>(std::min<std::size_t>(len - 9, 7)));
      if (type == kBpa) {
        bpaVPD bpa;
        if (db->getBPAvpd(key, bpa) != 0) prc = 1;
        else rc = outputmtms(bpa.frame_mtms, bpa.loc_id);
      } else {
        chassisVPD sw;
        if (db->getSwitchvpd(key, sw) != 0) prc = 1;
        else rc = outputmtms(sw.sw_mtms, sw.loc_id);
      }
      // rc is still -1 when the lookup failed; prc already holds 1 for that, and the 4 keeps the
      // closing check from treating it as an unset result.
      if (rc == -1) rc = 4;
      handled = 0;
    }
  } else if (given(network)) {
    handled = networkListing(*db, rc);
  } else if (type == kAll) {
    db->showVPD(CHASSIS_TABLE);
    db->showVPD(SMA_TABLE);
    db->showVPD(BPA_TABLE);
    rc = 0;
    handled = 0;
  }
  if (handled != 0 || rc == -1) {
    // A mode that ran but found nothing keeps its exit code; no mode is 2.
    if (handled != 0 || prc == 0) prc = 2;
  }
  return 0;
}

}  // namespace pelvane
