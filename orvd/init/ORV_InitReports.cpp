// ORV_Init, part seven: the init log's reports: the object lists, the
// "Initialization Snapshot" summary, the network table, a service
// processor's command trace log and the scratchpad read back for scripts.
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "CSPInit.h"
#include "CSP_MSG.h"
#include "CecStates.h"
#include "InitGlobals.h"
#include "ORV_Init.h"
#include "SMAEvent.h"
#include "SwitchEvent.h"
#include "SwitchInit.h"

namespace {

// The trace log's header before its 16-byte entries.
constexpr unsigned kTraceHeader = 32;
constexpr std::uint32_t kScratchpadBytes = 64;

}  // namespace

void ORV_Init::PrintSwInitList() {
  // Runs after every message: the whole list goes out in one write, each
  // board's line made again only when its values changed.
  InitLogBatch out(stepLines);
  out.add({4}, "\nSwitchInit list (size is %d):\n", static_cast<int>(SwInitList.size()));
  for (const SwitchInit& s : SwInitList) {
    loc_id_t l = s.locid;
    out.addLine({4}, keptSwitchLine(s.listLine, switchLineKey(s),
                                    "  nw/p %d/%d type %d f%d-%d chip %d state: %d switch_init_state %02x "
                                    "chip_error_mask %02x\n",
                                    l.network(), l.plane(), l.type(), l.frame(), l.uid(), l.chip(),
                                    static_cast<int>(s.state), s.switch_init_state, s.chip_error_mask));
  }
}

void ORV_Init::PrintSwitchEventList() {
  initTrace({4}, "\nSwitchEvent list (size is %d):\n", static_cast<int>(SwEventList.size()));
  for (SwitchEvent& e : SwEventList) {
    loc_id_t l = e.locid;
    initTrace({4}, "  f%d-%d chip %d event_id %02x\n", l.frame(), l.uid(), l.chip(), e.EventCount);
    e.printACKs();
  }
}

void ORV_Init::PrintSmaACKS() {
  for (SMAEvent& e : SMAEventList) e.printACKs();
}

unsigned int ORV_Init::countSmasInMap(loc_id_t cec) {
  devdb::loc_id_t l = cec;
  devDB.getNetworkPlane(l);
  if (l.network() == 0) return 0;
  unsigned n = 0;
  for (unsigned chip = 0; chip < 8; ++chip) {
    devdb::loc_id_t a = l;
    a.setChip(chip);
    std::uint16_t scn = 0, epid = 0;
    if (EPmap.getEPinfo(a, scn, epid) == 0) ++n;
  }
  return n;
}

unsigned int ORV_Init::summarySmasInMap(std::size_t index, loc_id_t cec) {
  // The count answers from the device database's wiring and the endpoint
  // map's entries only.
  if (summarySmas.size() <= index) summarySmas.resize(index + 1);
  return summarySmas[index].get({std::uint64_t{cec.word}, devDB.linkChangeCount(), EPmap.idChangeCount()},
                                [&](unsigned& count) { count = countSmasInMap(cec); });
}

void ORV_Init::summaryReport() {
  // Written after every CEC event with a line or two per CEC: the whole
  // report goes out in one write.
  InitLogBatch out(stepLines);
  const std::string rule(82, '-');
  out.add({1}, "%s\n", rule.c_str());
  out.add({1}, "                       Initialization Snapshot\n");
  char phrase[32];
  std::snprintf(phrase, sizeof phrase, "%s", TopoRecognized ? "" : " not");
  out.add({1}, "Current Initialization state: %s\nTopology Recognition has%s run\n", StateStr(state), phrase);
  // The tally walks every device and link: its lines are made again only
  // after a change it reads (the count is taken before the walk).
  const SwitchSummaryLines& sw = switchSummary.get(devDB.statusChangeCount(), [&](SwitchSummaryLines& lines) {
    std::vector<sw_sum> sums;
    std::vector<devdb::loc_id_t> uninit;
    unsigned miswires = 0;
    devDB.SwitchSummary(sums, uninit, miswires);
    lines.totals.clear();
    lines.totals.add({1}, "Total switch boards: %d\tUninitialized switch boards: %d\tTotal Miswires: %d\n",
                     static_cast<int>(sums.size()), static_cast<int>(uninit.size()), static_cast<int>(miswires));
    lines.links.clear();
    if (!sums.empty()) {
      lines.links.add({1}, "\nSwitch Link summary:\n");
      for (const sw_sum& s : sums)
        lines.links.add({1}, "f%d-%d Good: s2s %d\tonboard %d\tsw-to-sma %d\tBad: s2s %d\tonboard %d\tsw-to-sma %d\tmiswired %d\n",
                        s.loc.frame(), s.loc.uid(), s.s2sok, s.onboardok, s.smaok, s.s2serr, s.onboarderr, s.smaerr,
                        s.miswires);
    }
  });
  out.append(sw.totals);
  if (idNetworksRC == 4095)
    std::snprintf(phrase, sizeof phrase, "not run");
  else
    std::snprintf(phrase, sizeof phrase, "run. Last idNetworks() rc: %d", idNetworksRC);
  out.add({1}, "\nNetwork Identification has %s\n", phrase);
  int networks = devDB.numNetworks();
  out.add({1}, "Networks defined: %d\n", networks);
  if (networks != 0) {
    for (int n = 1; n <= networks; ++n) {
      std::vector<int> planes;
      devDB.numPlanes(n, planes);
      out.add({1}, "Network %d: %d planes\n", n, static_cast<int>(planes.size()));
    }
    out.add({1}, "\n");
  }
  out.append(sw.links);
  if (std::size_t cecs = tables.cecs.size(); cecs != 0) {
    out.add({1}, "\nCEC summary:\n");
    // Written for every CEC after every CEC event: each CEC's two lines
    // are made again only when one of their values changed.
    if (summaryCecs.size() < cecs) summaryCecs.resize(cecs);
    for (std::size_t i = 0; i < cecs; ++i) {
      CecState e = tables.cecs.entryAt(i);
      CecSumData d = tables.cecs.dataAt(i);
      const unsigned mapped = summarySmasInMap(i, e.locid);
      const CecSummaryKey key{std::uint32_t{e.locid.word}, e.state, d.tableDownLoadErrors, d.totalSmas, mapped, e.SMAucodeLevel};
      out.append(summaryCecs[i].get(key, [&](InitLogLines& lines) {
        lines.clear();
        lines.add({1}, "CEC f%d-%d state: %s\t\tDownload errors: %d Ucode level: %s\n", e.locid.frame(),
                  e.locid.uid(), e.CecStateStr(), d.tableDownLoadErrors, e.SMAucodeLevel.c_str());
        lines.add({1}, "    SMAs total %d\tin EPmap %d\n", d.totalSmas, mapped);
      }));
    }
  }
  out.add({1}, "%s\n", rule.c_str());
  printSummary = false;
}

void ORV_Init::dumpHcaTrace(MSG* m) {
  auto* r = dynamic_cast<GetTraceLog_MSG*>(m);
  if (!r) return;
  const unsigned size = (unsigned{r->csp.b[0]} << 8) | r->csp.b[1];
  const std::size_t received = r->dataLength();
  // The size counts the header and the entries after the two size bytes;
  // all of it must have come, and the header at least.
  if (size < kTraceHeader || size + 2 > received) {
    initTrace({1}, "dumpHcaTrace: Insane value %d for trace data size, packet length is %d\n", size,
              static_cast<int>(received));
    return;
  }
  const unsigned data = size - kTraceHeader;
  initTrace({1}, "HCA Trace: data size %d, %d trace entries\n", data, data / 16);
  const std::uint8_t* p = r->csp.b + 2 + kTraceHeader;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned row = 0; row < data / 64; ++row) {
    std::string text;
    for (unsigned entry = 0; entry < 4; ++entry) {
      for (unsigned b = 0; b < 16; ++b) {
        std::uint8_t v = p[row * 64 + entry * 16 + b];
        text += kHex[v >> 4];
        text += kHex[v & 15];
      }
      text += ' ';
    }
    text += '\n';
    initTrace({1}, "%s", text.c_str());
  }
}

void ORV_Init::dumpNetworkTable() {
  std::list<NetworkTblEntry> table;
  devDB.ListNetworkTblEntry(table);
  if (table.empty()) {
    initTrace({4}, "Network Table is empty\n");
    return;
  }
  initTrace({4}, "Network Table:\n");
  for (const NetworkTblEntry& e : table)
    initTrace({4}, "network id %d num_planes %d plane_id %d log ISBs %d log NSBs %d log endpoints %d phy ISBs %d phy "
              "NSBs %d phy endpoints %d\n", e.network_id, e.num_planes, e.plane_id, e.logical.num_ISBs,
              e.logical.num_NSBs, e.logical.num_endpoints, e.physical.num_ISBs, e.physical.num_NSBs,
              e.physical.num_endpoints);
}

void printCSPscratchpad(ReadTableEntries_MSG* m) {
  // Only a good reply holding all eight entries is printed.
  if (!m || m->GetRet() != 0 || !m->dataoffset || m->bytecount < kScratchpadBytes) return;
  loc_id_t l = m->hw.loc;
  TraceCopy copy{4, l.word};
  initTrace(copy, "Read back CSP scratchpad for f%d-%d\n", l.frame(), l.uid());
  for (unsigned chip = 0; chip < 8; ++chip) {
    SMAstate_t s = decodeScratch(m->dataoffset + 8 * chip);
    initTrace(copy, "Chip %d: network %d epid %d scn %d valid %d\n", chip, s.network, s.epid, s.scn, s.valid);
  }
}
