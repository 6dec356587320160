/*
 * Turns one text line from the control port into an action on the simulated cluster. The line is
 * split into words, the first picks one of four handlers, and the handler consumes the rest in
 * order. Handlers work directly on the model's boards and frames and write what they have to say
 * to a string stream. A bad argument is thrown as BadLine and becomes a single ERR line at the
 * dispatcher. Asyncs leave through a BPA port of the frame that is up, so without one the async
 * commands are refused.
 */
#include "DcaControl.h"

#include "BpcPayload.h"
#include "ByteOrder.h"
#include "DcaEngineering.h"
#include "HwFrame.h"
#include "LineWords.h"
#include "Simulator.h"
#include "TimeScale.h"

#include <optional>
#include <sstream>
#include <vector>

namespace hwsim {

namespace {

// Takes the next two words as frame and cage, so it has to run before a handler reads its other
// arguments. The reference points into the model: what a handler changes stays changed for later
// commands.
SwitchBoard& boardAt(Simulator& sim, Words& w) {
  unsigned frame = w.number("frame", kMaxFrame);
  unsigned cage = w.number("cage", 0xff);
  SwitchBoard* s = sim.model().switchAt(frame, cage);
  if (!s) throw BadLine{"no switch board in frame " + std::to_string(frame) + " cage " + std::to_string(cage)};
  return *s;
}

std::string hex(std::uint32_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

// dca FRAME CAGE [level N | resend MS [TIMES] | packets V1 V2]
void cmdDca(Simulator& sim, Words& w, std::ostringstream& o) {
  SwitchBoard& b = boardAt(sim, w);
  // Words after the cage mean a setting, which answers with OK alone; no further words means the
  // state is printed, one item per line.
  if (!w.done()) {
    std::string what = w.word("setting");
    if (what == "level") {
      b.interfaceLevel = static_cast<std::uint16_t>(w.number("interface level", 0xffff));
    } else if (what == "resend") {
      b.resendMs = w.number("pause", 3600000);
      // TIMES may be left out: "resend 500" gives a pause of 500 and one repeat.
      b.resendTimes = w.done() ? 1 : w.number("times", 1000);
      // A pause of 0 also empties the board's resends, so entries made under the earlier setting
      // do not outlive it.
      if (b.resendMs == 0) b.resends.clear();
    } else if (!engineeringSetting(b, what, w)) {
      throw BadLine{"dca sets level, resend or packets"};
    }
    if (!w.done()) throw BadLine{"unexpected words after the setting"};
    return;
  }
  o << "power " << (b.powered ? "on" : "off") << "\n";
  o << "level " << b.interfaceLevel << "\n";
  o << "risers " << hex(b.risers) << "\n";
  // The braces widen the byte to unsigned; streamed as it is, it would come out as a character,
  // not a number. The LED states below need the same.
  o << "attn " << unsigned{b.attnState} << "\n";
  o << "fsm " << toHex(b.fsm.data(), b.fsm.size()) << "\n";
  o << "unacked";
  for (std::uint16_t s : b.unacked) o << " " << s;
  o << "\n";
  o << "acks";
  for (const auto& [seq, n] : b.acks) o << " " << seq << ":" << n;
  o << "\n";
  o << "resend " << b.resendMs << " " << b.resendTimes << "\n";
  for (const auto& [code, state] : b.leds)
    o << "led " << (code.empty() ? "drawer" : code) << " " << unsigned{state} << "\n";
  engineeringLines(sim.model(), b, o);
}

// led FRAME CAGE: the state the BPC last set for a cage's LED.
void cmdLed(Simulator& sim, Words& w, std::ostringstream& o) {
  unsigned frame = w.number("frame", kMaxFrame);
  unsigned cage = w.number("cage", 0xff);
  const PowerFrame* f = sim.model().frame(frame);
  if (!f) throw BadLine{"no frame " + std::to_string(frame)};
  // A cage with no entry prints 0, the same as one whose stored state is 0.
  auto it = f->cageLeds.find(cage);
  o << "led " << (it == f->cageLeds.end() ? 0u : unsigned{it->second}) << "\n";
}

// dcaasync FRAME CAGE attn CHIP [KIND] [count=N [gap=MS]] | riser R on|off |
// link CHIP PORT ... | power | master, each with [seq=N] | repeat. An
// attention with count=N goes out N times with consecutive numbers, `gap`
// (scaled) apart, the first at once.
void cmdDcaAsync(Simulator& sim, Words& w, std::ostringstream& o) {
  SwitchBoard& b = boardAt(sim, w);
  const PowerFrame* f = sim.model().frame(b.frame);
  // The port is looked up before the async's own words are read, so without one even repeat is
  // refused and the board is left unchanged.
  const VirtualPort* via = f ? upBpaPort(*f) : nullptr;
  if (!via) throw BadLine{"no BPA port of frame " + std::to_string(b.frame) + " is up"};
  std::optional<std::uint64_t> seq, count, gap;
  // Passes go on until one takes nothing, which lets the three options come in any order. An
  // option already held is not asked for again.
  for (bool took = true; took;) {
    took = false;
    if (!seq && (seq = w.option("seq", 0xffff))) took = true;
    if (!count && (count = w.option("count", 100000))) took = true;
    if (!gap && (gap = w.option("gap", 600000))) took = true;
  }
  std::string kind = w.word("async kind");
  if ((count || gap) && kind != "attn") throw BadLine{"count and gap go with attn only"};
  if (gap && !count) throw BadLine{"gap goes with count"};
  // With a count of 0 the send loop would not run, yet the answer would still name a sequence
  // number.
  if (count && *count == 0) throw BadLine{"count must be at least 1"};
  if (kind == "repeat") {
    // The last async again, byte for byte: it waits for an acknowledgement again.
    if (!b.lastAsync) throw BadLine{"the board has sent no async"};
    if (!w.done() || seq) throw BadLine{"repeat takes nothing more"};
    // The stored frame carries its own sequence number, big-endian at payload bytes 6 and 7. That
    // is why repeat refuses seq=: the number is read back, not chosen.
    std::uint16_t last = getBe16(b.lastAsync->payload.data() + 6);
    b.unacked.insert(last);
    sim.sendAsync(*b.lastAsync);
    o << "seqno " << last << "\n";
    return;
  }
  // The branches below only fill in the letter and the event bytes; building and sending is shared
  // by all of them at the end.
  std::uint8_t letter = 0;
  std::vector<std::uint8_t> event;
  if (kind == "attn") {
    unsigned chip = w.number("chip", kChipsPerBoard - 1);
    std::uint8_t why = w.done() ? 0x01 : static_cast<std::uint8_t>(w.number("attention kind", 0xff));
    letter = kDcaAsyncAttention;
    event = chipAttentionEvent(b, chip, why);
  } else if (kind == "riser") {
    unsigned r = w.number("riser", kRisersPerBoard - 1);
    std::string state = w.word("riser state");
    if (state != "on" && state != "off") throw BadLine{"riser state must be on or off"};
    // The event is the id bytes of all risers before the change, followed by those after it. This
    // loop must therefore run before the mask and riserIds are touched, and the second one after
    // both. Riser numbers count from 0: "riser 3 on" sets mask bit 0x0008.
    for (unsigned i = 0; i < kRisersPerBoard; ++i) event.push_back(riserIdByte(b, i));
    if (state == "on") b.risers = static_cast<std::uint16_t>(b.risers | (1u << r));
    else b.risers = static_cast<std::uint16_t>(b.risers & ~(1u << r));
    b.riserIds.erase(r);  // a plain riser, or none
    for (unsigned i = 0; i < kRisersPerBoard; ++i) event.push_back(riserIdByte(b, i));
    letter = kDcaAsyncRiser;
  } else if (kind == "link") {
    // The named ports newly up, then every chip's current link status.
    std::vector<std::uint8_t> fresh(kChipsPerBoard, 0);
    if (w.done()) throw BadLine{"missing chip"};
    while (!w.done()) {
      unsigned chip = w.number("chip", kChipsPerBoard - 1);
      unsigned port = w.number("port", kPortsPerChip - 1);
      // One byte per chip, one bit per port: "link 2 0 2 3" makes fresh[2] 0x09 and leaves the
      // other chips at 0.
      fresh[chip] = static_cast<std::uint8_t>(fresh[chip] | (1u << port));
    }
    event = fresh;
    // The status half comes from the model alone; the ports named in the command are not checked
    // against it and do not alter it.
    for (unsigned c = 0; c < kChipsPerBoard; ++c) event.push_back(linkStatus(sim.model(), b, c));
    letter = kDcaAsyncLink;
  } else if (kind == "power") {
    letter = kDcaAsyncPowerComplete;
    event = powerCompleteEvent(b);
  } else if (kind == "master") {
    // This kind carries no event bytes.
    letter = kDcaAsyncMaster;
  } else {
    throw BadLine{"async kind must be attn, riser, link, power or master"};
  }
  if (!w.done()) throw BadLine{"unexpected words after the async"};
  std::optional<std::uint16_t> chosen;
  if (seq) chosen = static_cast<std::uint16_t>(*seq);
  const std::uint64_t times = count.value_or(1);
  for (std::uint64_t i = 0; i < times; ++i) {
    if (i > 0 && chosen) chosen = static_cast<std::uint16_t>(*chosen + 1 == 0 ? 1 : *chosen + 1);
    // Frames are built here for the whole series, including those sent later, so they all carry
    // the event gathered above, not the board's state at the time of sending.
    HwFrame f = dcaAsync(b, via->vport, letter, event, chosen);
    // The delay counts from now, not from the previous frame: count=3 gap=500 gives 0, 500 and
    // 1000 ms before scaling. Without a gap every delay is 0 and the whole series goes out at
    // once.
    const std::uint64_t after = i * gap.value_or(0);
    if (after == 0) sim.sendAsync(f);
    else sim.sendAsyncAfter(f, std::chrono::duration_cast<std::chrono::milliseconds>(tuvo::scaled(std::chrono::milliseconds(after))));
  }
  // One number is reported even for a series, read from the board after the last frame was built.
  o << "seqno " << b.asyncSeq << "\n";
}

// bpaasync FRAME [CAGE ...]: the BPC status of the cages named, or of every
// switch-board and CEC cage of the frame.
void cmdBpaAsync(Simulator& sim, Words& w, std::ostringstream&) {
  unsigned frame = w.number("frame", kMaxFrame);
  const PowerFrame* f = sim.model().frame(frame);
  if (!f) throw BadLine{"no frame " + std::to_string(frame)};
  std::vector<unsigned> cages;
  while (!w.done()) {
    unsigned cage = w.number("cage", 0xff);
    // Named cages must exist in the frame as a board or a CEC; a cage named twice is listed twice.
    if (!sim.model().switchAt(frame, cage) && !sim.model().cecAt(frame, cage))
      throw BadLine{"no switch board or CEC in frame " + std::to_string(frame) + " cage " + std::to_string(cage)};
    cages.push_back(cage);
  }
  // The default list holds the switch boards first, then the CECs, each in model order.
  if (cages.empty()) {
    for (const SwitchBoard& s : sim.model().switches)
      if (s.frame == frame) cages.push_back(s.cage);
    for (const Cec& c : sim.model().cecs)
      if (c.frame == frame) cages.push_back(c.cage);
  }
  // The limit is checked after the default list is filled, so it also covers a frame with more
  // than 32 cages of its own.
  if (cages.size() > 32) throw BadLine{"more cages than one status async holds"};
  const VirtualPort* via = upBpaPort(*f);
  if (!via) throw BadLine{"no BPA port of frame " + std::to_string(frame) + " is up"};
  sim.sendAsync(bpaStatusAsync(sim.model(), *f, via->vport, cages));
}

}  // namespace

std::optional<std::string> runPowerSideCommand(Simulator& sim, const std::string& line) {
  Words w = Words::ofLine(line);
  if (w.done()) return std::nullopt;
  std::string cmd = w.word("command");
  // The handlers share one signature so that a single try block below serves them all.
  void (*run)(Simulator&, Words&, std::ostringstream&) = nullptr;
  if (cmd == "dca") run = cmdDca;
  else if (cmd == "led") run = cmdLed;
  else if (cmd == "dcaasync") run = cmdDcaAsync;
  else if (cmd == "bpaasync") run = cmdBpaAsync;
  else return std::nullopt;
  std::ostringstream o;
  try {
    run(sim, w, o);
  } catch (const BadLine& e) {
    // Only the error line is returned; anything the handler had already written to the stream is
    // dropped.
    return "ERR " + e.text + "\n";
  }
  o << "OK\n";
  return o.str();
}

}  // namespace hwsim
