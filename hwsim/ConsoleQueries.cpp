// The hardware server's queries about the management consoles, as the
// console's tools ask them: class 0x10, the minor the query's first code;
// the good answer carries the query's minor + 1, a failure minor + 2 with a
// little-endian u32 error code.
//
//   0x26  the registered consoles: one 4-byte address per entry of the
//         registration list, as the list carries it
//   0x2C  the BPA ports a console manages (data: its 4 address bytes): the
//         ports of the frames its description assigns, else every BPA port
//   0x2F  a console's MTMS (data: its address): 15 bytes, bytes 0-3 type,
//         4-6 model, 7 blank, 8-14 serial; from its description, else made
//         from its address
//
// A console is known when it is registered or described.

#include "OrvEndian.h"
#include "Dispatch.h"
#include "Simulator.h"

#include <cstdio>

namespace hwsim {

namespace {

inline constexpr std::uint8_t kQueryConsoles = 0x26;
inline constexpr std::uint8_t kQueryConsoleBpas = 0x2C;
inline constexpr std::uint8_t kQueryConsoleMtms = 0x2F;

Answer failure(const HwHeader& request, std::uint32_t code) {
  Answer a;
  a.major = kMajorQuery;
  a.minor = static_cast<std::uint8_t>(request.minor + 2);
  orv::appendLe32(a.payload, code);
  return a;
}

const ConsoleInfo* described(const ClusterModel& m, std::uint32_t ip) {
  for (const ConsoleInfo& c : m.consoles)
    if (c.ip == ip) return &c;
  return nullptr;
}

// The console the query's data names, when it is known.
bool knownConsole(RequestContext& ctx, std::uint32_t& ip) {
  if (ctx.payload().size() < 4) return false;
  ip = orv::getLe32(ctx.payload().data());
  if (described(ctx.model(), ip)) return true;
  for (const RegEntry& e : ctx.simulator().registrations())
    if (e.ip == ip) return true;
  return false;
}

Answer consoles(RequestContext& ctx) {
  std::vector<std::uint8_t> p;
  for (const RegEntry& e : ctx.simulator().registrations()) orv::appendLe32(p, e.ip);
  return Answer::good(ctx.header(), std::move(p));
}

Answer consoleBpas(RequestContext& ctx) {
  std::uint32_t ip = 0;
  if (!knownConsole(ctx, ip)) return failure(ctx.header(), kHsErrNoPort);
  const ClusterModel& m = ctx.model();
  const ConsoleInfo* c = described(m, ip);
  std::vector<std::uint8_t> p;
  for (const PowerFrame& f : m.frames) {
    bool mine = !c || c->frames.empty();
    if (c)
      for (unsigned n : c->frames) mine = mine || n == f.number;
    if (!mine) continue;
    for (const VirtualPort& v : f.bpas)
      if (v.up) orv::appendLe32(p, v.vport);
  }
  return Answer::good(ctx.header(), std::move(p));
}

Answer consoleMtms(RequestContext& ctx) {
  std::uint32_t ip = 0;
  if (!knownConsole(ctx, ip)) return failure(ctx.header(), kHsErrNoPort);
  const ConsoleInfo* c = described(ctx.model(), ip);
  std::string text;
  if (c && !c->mtms.empty()) {
    text = c->mtms;
  } else {
    char serial[8];
    std::snprintf(serial, sizeof serial, "%07u", ip % 10000000u);
    text = std::string("7315C03 ") + serial;
  }
  text.resize(kMtmsSize, ' ');
  return Answer::good(ctx.header(), std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

void addConsoleQueryHandlers(Dispatch& table) {
  table.add(kMajorQuery, kQueryConsoles, Dispatch::kAnyType, consoles);
  table.add(kMajorQuery, kQueryConsoleBpas, Dispatch::kAnyType, consoleBpas);
  table.add(kMajorQuery, kQueryConsoleMtms, Dispatch::kAnyType, consoleMtms);
}

}  // namespace hwsim
