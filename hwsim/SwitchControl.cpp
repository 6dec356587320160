/*
 * Parses one control-port line, changes cables, risers or chips in the cluster model, and sends
 * the asyncs that follow. The entry point filters on six command words and calls run(), which
 * snapshots the link status of the boards, makes the change and compares the two states to report
 * ports that came up. Bad input is thrown as BadLine and becomes the ERR answer. The checks come
 * ahead of the change in each command, so a line they refuse leaves the model as it was.
 */
#include "SwitchControl.h"

#include "BpcPayload.h"
#include "ChipRegisters.h"
#include "LineWords.h"
#include "Simulator.h"

#include <array>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

namespace hwsim {

namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream s(line);
  for (std::string x; s >> x;) w.push_back(x);
  return w;
}

unsigned number(const std::string& w, unsigned max, const char* what) {
  return static_cast<unsigned>(parseNumber(w, max, what));
}

// "sw:F:C:CHIP:PORT", "sma:F:C:ADAPTER:PORT" or "wrap".
CableEnd end(const std::string& w) {
  if (w == "wrap") return CableEnd{};
  std::vector<std::string> p;
  std::stringstream s(w);
  for (std::string x; std::getline(s, x, ':');) p.push_back(x);
  if (p.size() != 5 || (p[0] != "sw" && p[0] != "sma")) throw BadLine{"bad cable end \"" + w + "\""};
  CableEnd e;
  e.kind = p[0] == "sw" ? EndKind::Switch : EndKind::Adapter;
  e.frame = number(p[1], kMaxFrame, "frame");
  e.cage = number(p[2], 0xff, "cage");
  e.chip = number(p[3], e.kind == EndKind::Switch ? kChipsPerBoard - 1 : kAdaptersPerCec - 1, "chip");
  e.port = number(p[4], e.kind == EndKind::Switch ? kCablePortsPerChip - 1 : kPortsPerChip - 1, "port");
  return e;
}

void checkEnd(const ClusterModel& m, const CableEnd& e, bool mustBeFree) {
  if (e.kind == EndKind::Switch && !m.switchAt(e.frame, e.cage)) throw BadLine{"no switch board at " + describe(e)};
  if (e.kind == EndKind::Adapter && !m.cecAt(e.frame, e.cage)) throw BadLine{"no CEC at " + describe(e)};
  // A wrap plug is exempt: it has no position that could be taken, and many cables may end in one.
  if (mustBeFree && e.kind != EndKind::Wrap && m.farEnd(e)) throw BadLine{describe(e) + " is cabled already"};
}

// The cable with an end at `e`: its index and which end.
std::pair<std::size_t, bool> cableAt(const ClusterModel& m, const CableEnd& e) {
  // A wrap is not matched as a far end, because several cables can share it and the word would
  // pick whichever came first. The index holds until the vector next changes.
  for (std::size_t i = 0; i < m.cables.size(); ++i) {
    if (m.cables[i].a == e) return {i, true};
    if (m.cables[i].b == e && e.kind != EndKind::Wrap) return {i, false};
  }
  throw BadLine{"nothing is cabled at " + describe(e)};
}

using Links = std::map<std::pair<unsigned, unsigned>, std::array<std::uint8_t, kChipsPerBoard>>;

Links linkStatuses(const ClusterModel& m) {
  Links out;
  for (const SwitchBoard& b : m.switches)
    for (unsigned c = 0; c < kChipsPerBoard; ++c) out[{b.frame, b.cage}][c] = linkStatus(m, b, c);
  return out;
}

// AD_SWITCHLINKUP from every board with ports up now that were not before.
void sendLinkUps(Simulator& sim, const Links& before) {
  ClusterModel& m = sim.model();
  for (SwitchBoard& b : m.switches) {
    // at() throws for an unknown board, so the snapshot must cover the same boards. None of the
    // commands here adds one.
    const auto& was = before.at({b.frame, b.cage});
    std::vector<std::uint8_t> fresh(kChipsPerBoard), now(kChipsPerBoard);
    bool any = false;
    for (unsigned c = 0; c < kChipsPerBoard; ++c) {
      now[c] = linkStatus(m, b, c);
      // Keeps the bits that are set now and were clear before: was 0x05, now 0x06 gives 0x06 &
      // ~0x05 = 0x02. A port that went down leaves no bit, so a board that merely lost links sends
      // nothing.
      fresh[c] = static_cast<std::uint8_t>(now[c] & ~was[c]);
      any = any || fresh[c] != 0;
    }
    if (!any) continue;
    const PowerFrame* f = m.frame(b.frame);
    const VirtualPort* via = f ? upBpaPort(*f) : nullptr;
    // Without a BPA port that is up the async is dropped, not queued. The next command's snapshot
    // already counts these ports as up, so it will not report them either.
    if (!via) continue;
    fresh.insert(fresh.end(), now.begin(), now.end());
    sim.sendAsync(dcaAsync(b, via->vport, kDcaAsyncLink, fresh));
  }
}

SwitchBoard& boardAt(ClusterModel& m, const std::string& frame, const std::string& cage) {
  SwitchBoard* b = m.switchAt(number(frame, kMaxFrame, "frame"), number(cage, 0xff, "cage"));
  if (!b) throw BadLine{"no switch board in frame " + frame + " cage " + cage};
  return *b;
}

void run(Simulator& sim, const std::vector<std::string>& w) {
  ClusterModel& m = sim.model();
  const std::string& cmd = w[0];
  auto need = [&](std::size_t n) {
    if (w.size() != n) throw BadLine{cmd + " takes " + std::to_string(n - 1) + " words"};
  };
  // Has to be taken before the branches touch the model; later it would hold the new links and
  // sendLinkUps() would find nothing fresh.
  const Links before = linkStatuses(m);
  if (cmd == "cable") {
    need(3);
    Cable k{end(w[1]), end(w[2])};
    // Keeps a wrap on the b side, where cableAt() ignores it. If a is still a wrap after the swap,
    // both words were wraps.
    if (k.a.kind == EndKind::Wrap) std::swap(k.a, k.b);
    if (k.a.kind == EndKind::Wrap) throw BadLine{"a cable needs a near end"};
    checkEnd(m, k.a, true);
    checkEnd(m, k.b, true);
    m.cables.push_back(k);
  } else if (cmd == "uncable") {
    need(2);
    CableEnd e = end(w[1]);
    auto [i, isA] = cableAt(m, e);
    (void)isA;
    m.cables.erase(m.cables.begin() + static_cast<std::ptrdiff_t>(i));
  } else if (cmd == "recable") {
    need(3);
    CableEnd from = end(w[1]), to = end(w[2]);
    if (to.kind == EndKind::Wrap) throw BadLine{"a cable end moves to a port"};
    checkEnd(m, to, true);
    auto [i, isA] = cableAt(m, from);
    (isA ? m.cables[i].a : m.cables[i].b) = to;
  } else if (cmd == "line") {
    need(3);
    if (w[2] != "faulty" && w[2] != "whole") throw BadLine{"line END faulty|whole"};
    auto [i, isA] = cableAt(m, end(w[1]));
    (void)isA;
    m.cables[i].faulty = w[2] == "faulty";
  } else if (cmd == "riser") {
    need(5);
    SwitchBoard& b = boardAt(m, w[1], w[2]);
    unsigned r = number(w[3], kRisersPerBoard - 1, "riser");
    std::uint8_t id = static_cast<std::uint8_t>(number(w[4], 0xff, "riser id byte"));
    std::vector<std::uint8_t> event;
    // The event carries the id bytes before the change, then those after it, so this loop must run
    // before riserIds is written and the second one after.
    for (unsigned i = 0; i < kRisersPerBoard; ++i) event.push_back(riserIdByte(b, i));
    b.riserIds[r] = id;
    // Bit 7 of the id byte is mirrored in the presence mask: 0x85 in position 3 sets 0x0008, 0x05
    // there clears it.
    if (id & 0x80) b.risers = static_cast<std::uint16_t>(b.risers | (1u << r));
    else b.risers = static_cast<std::uint16_t>(b.risers & ~(1u << r));
    for (unsigned i = 0; i < kRisersPerBoard; ++i) event.push_back(riserIdByte(b, i));
    const PowerFrame* f = m.frame(b.frame);
    const VirtualPort* via = f ? upBpaPort(*f) : nullptr;
    if (via) sim.sendAsync(dcaAsync(b, via->vport, kDcaAsyncRiser, event));
  } else {  // chip
    // The caller lets six words through, so what is left here is chip. This minimum makes w[4] and
    // w[5] exist before need() settles the exact count.
    if (w.size() < 6) throw BadLine{"chip FRAME CAGE CHIP mute on|off | rcvr PORT HALF|clear"};
    SwitchBoard& b = boardAt(m, w[1], w[2]);
    SwitchChip& c = b.chips[number(w[3], kChipsPerBoard - 1, "chip")];
    if (w[4] == "mute") {
      need(6);
      if (w[5] != "on" && w[5] != "off") throw BadLine{"mute on or off"};
      c.mute = w[5] == "on";
    } else if (w[4] == "rcvr") {
      need(7);
      unsigned port = number(w[5], kPortsPerChip - 1, "port");
      // Since C++17 the right side of the assignment is evaluated first, so a HALF that is refused
      // leaves no zero entry in the map.
      if (w[6] == "clear") c.rcvr.erase(port);
      else c.rcvr[port] = static_cast<std::uint16_t>(number(w[6], 0xffff, "receiver state"));
    } else {
      throw BadLine{"chip sets mute or rcvr"};
    }
  }
  sendLinkUps(sim, before);
}

}  // namespace

std::optional<std::string> runSwitchControlCommand(Simulator& sim, const std::string& line) {
  std::vector<std::string> w = split(line);
  if (w.empty()) return std::nullopt;
  if (w[0] != "cable" && w[0] != "uncable" && w[0] != "recable" && w[0] != "line" && w[0] != "riser" &&
      w[0] != "chip")
    return std::nullopt;
  try {
    run(sim, w);
  } catch (const BadLine& e) {
    return "ERR " + e.text + "\n";
  }
  return std::string("OK\n");
}

}  // namespace hwsim
