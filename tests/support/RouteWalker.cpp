/*
 * Turns a cluster model into two flat tables that give, for each port of each switch chip and
 * adapter, the device and port at its far end, then follows route words through them. The
 * constructor enters on-board links, cables and partner links in that order, as the last step
 * looks for ports still empty. Both public walks share one loop, which differs only in whether the
 * last port named is followed. A bad route is reported in the Walk's fault text and not by an
 * exception.
 */
#include "RouteWalker.h"

#include <map>
#include <utility>

namespace orvtest {

namespace {

constexpr unsigned kChips = hwsim::kChipsPerBoard;
constexpr unsigned kPorts = hwsim::kPortsPerChip;
constexpr unsigned kAdapterPorts = 2;

// Nibble 0 is the top four bits and nibble 15 the lowest. A route starting 0x052F has 5 as nibble
// 1, 2 as nibble 2 and the terminator as nibble 3.
unsigned nibble(std::uint64_t route, int i) { return static_cast<unsigned>(route >> (60 - 4 * i)) & 0xFu; }

}  // namespace

RouteWalker::RouteWalker(const hwsim::ClusterModel& model, const hwsim::GenerateOptions& options)
    : options_(options),
      switchPorts_(model.switches.size() * kChips * kPorts),
      adapterPorts_(model.cecs.size() * hwsim::kAdaptersPerCec * kAdapterPorts) {
  // Cables name boards and CECs by frame and cage; these maps turn that into the model index used
  // in the tables.
  std::map<std::pair<unsigned, unsigned>, unsigned> boardAt, cecAt;
  for (unsigned b = 0; b < model.switches.size(); ++b) boardAt[{model.switches[b].frame, model.switches[b].cage}] = b;
  for (unsigned c = 0; c < model.cecs.size(); ++c) cecAt[{model.cecs[c].frame, model.cecs[c].cage}] = c;

  auto slot = [&](const Device& d, unsigned port) -> Far* {
    if (d.kind == Device::Switch) return &switchPorts_[(d.unit * kChips + d.chip) * kPorts + port];
    return &adapterPorts_[(d.unit * hwsim::kAdaptersPerCec + d.chip) * kAdapterPorts + port];
  };
  auto join = [&](const Device& a, unsigned pa, const Device& b, unsigned pb) {
    *slot(a, pa) = Far{b, pb};
    *slot(b, pb) = Far{a, pa};
  };
  // On-board links.
  for (unsigned b = 0; b < model.switches.size(); ++b)
    for (unsigned c = 0; c < 4; ++c)
      for (unsigned j = 0; j < 4; ++j)
        join(Device{Device::Switch, b, c}, 4 + j, Device{Device::Switch, b, 4 + j}, 4 + c);
  // Cables.
  auto device = [&](const hwsim::CableEnd& e, Device& d) {
    if (e.kind == hwsim::EndKind::Switch) {
      auto it = boardAt.find({e.frame, e.cage});
      // Range checks belong here because slot() indexes without any; a cable that fails them is
      // skipped whole.
      if (it == boardAt.end() || e.chip >= kChips || e.port >= kPorts) return false;
      d = Device{Device::Switch, it->second, e.chip};
      return true;
    }
    if (e.kind == hwsim::EndKind::Adapter) {
      auto it = cecAt.find({e.frame, e.cage});
      if (it == cecAt.end() || e.chip >= hwsim::kAdaptersPerCec || e.port >= kAdapterPorts) return false;
      d = Device{Device::Adapter, it->second, e.chip};
      return true;
    }
    return false;
  };
  for (const hwsim::Cable& cable : model.cables) {
    Device a, b;
    if (device(cable.a, a) && device(cable.b, b)) join(a, cable.a.port, b, cable.b.port);
  }
  // Partner links of the adapter pairs, where nothing else is cabled.
  for (unsigned c = 0; c < model.cecs.size(); ++c)
    for (unsigned a = 0; a < hwsim::kAdaptersPerCec; a += 2) {
      if (!model.cecs[c].adapters[a].present || !model.cecs[c].adapters[a + 1].present) continue;
      Device x{Device::Adapter, c, a}, y{Device::Adapter, c, a + 1};
      // An empty entry has kind None, so a pair with port 1 cabled on either side keeps that
      // cabling.
      if (slot(x, 1)->dev.kind == Device::None && slot(y, 1)->dev.kind == Device::None) join(x, 1, y, 1);
    }
}

RouteWalker::Device RouteWalker::endpointChip(unsigned plane, unsigned i) const {
  // Connection 37 is slot 5 of board 3, so chip 4 + 5/4 = 5.
  return Device{Device::Switch, hwsim::nsbIndex(options_, plane, i / 16 + 1), 4 + (i % 16) / 4};
}

const RouteWalker::Far* RouteWalker::link(const Device& d, unsigned port) const {
  const Far* f = nullptr;
  // Only the port is checked, since it comes from the route; unit and chip must already be valid
  // for the model.
  if (d.kind == Device::Switch && port < kPorts) f = &switchPorts_[(d.unit * kChips + d.chip) * kPorts + port];
  if (d.kind == Device::Adapter && port < kAdapterPorts)
    f = &adapterPorts_[(d.unit * hwsim::kAdaptersPerCec + d.chip) * kAdapterPorts + port];
  return f && f->dev.kind != Device::None ? f : nullptr;
}

RouteWalker::Walk RouteWalker::follow(Device cur, std::uint64_t route, int i, bool lastPortOpen) const {
  Walk w;
  // Room for the start, up to 15 hops for nibbles 1 to 15, and the adapter that fromAdapter puts
  // in front.
  w.path.reserve(17);
  w.path.push_back(cur);
  for (; i <= 15; ++i) {
    const unsigned port = nibble(route, i);
    if (port == 0xF) {
      // Reached only when the very first nibble is 0xF, because the look-ahead below ends such a
      // walk one nibble before the terminator.
      if (lastPortOpen) {
        w.fault = "no port before the terminator";
        return w;
      }
      w.ok = true;
      w.end = cur;
      return w;
    }
    w.lastPort = port;
    // The last port is recorded but not followed, so it need not be cabled. Ports 5, 2, 0xF cross
    // one link by port 5 and end on the next chip with lastPort 2. Testing i == 15 first keeps
    // nibble() from being asked for a sixteenth, which would shift by a negative amount.
    if (lastPortOpen && (i == 15 || nibble(route, i + 1) == 0xF)) {
      w.ok = true;
      w.end = cur;
      return w;
    }
    const Far* f = link(cur, port);
    if (f == nullptr) {
      w.fault = describe(cur) + " port " + std::to_string(port) + " leads nowhere";
      return w;
    }
    // Adapter walks have no such check and may pass through an adapter, as a route over the
    // partner does.
    if (lastPortOpen && f->dev.kind != Device::Switch) {
      w.fault = describe(cur) + " port " + std::to_string(port) + " reaches an adapter before the end";
      return w;
    }
    cur = f->dev;
    w.path.push_back(cur);
  }
  // Only an adapter walk gets here; a switch walk ends at nibble 15 at the latest.
  w.fault = "no terminator";
  return w;
}

RouteWalker::Walk RouteWalker::fromSwitchPort(unsigned plane, unsigned src, std::uint64_t route) const {
  return follow(endpointChip(plane, src), route, 1, true);
}

RouteWalker::Walk RouteWalker::fromAdapter(unsigned cec, unsigned chip, std::uint64_t route) const {
  const Device start{Device::Adapter, cec, chip};
  // Nibble 15 picks the first port, so such a route needs its 0xF earlier.
  const unsigned first = nibble(route, 15) == 1 ? 1 : 0;
  const Far* f = link(start, first);
  if (f == nullptr) {
    Walk w;
    w.path.push_back(start);
    w.fault = describe(start) + " port " + std::to_string(first) + " leads nowhere";
    return w;
  }
  // The first hop is already taken, so the walk begins at the far device with nibble 1, and the
  // adapter is put at the front of the path afterwards.
  Walk w = follow(f->dev, route, 1, false);
  w.path.insert(w.path.begin(), start);
  return w;
}

std::string RouteWalker::describe(const Device& d) {
  switch (d.kind) {
    case Device::Switch: return "board " + std::to_string(d.unit) + " chip " + std::to_string(d.chip);
    case Device::Adapter: return "cec " + std::to_string(d.unit) + " adapter " + std::to_string(d.chip);
    default: return "nothing";
  }
}

}  // namespace orvtest
