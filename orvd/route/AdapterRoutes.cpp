// AdapterRoutes: generation and modification of the four tables. The route
// checks are in AdapterRouteChecks.cpp.
#include "AdapterRoutes.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "Endpoint.h"
#include "RouteLogging.h"
#include "RouteWord.h"

namespace {

constexpr std::uint16_t kLow = 0x7FF;
const loc_id_t kNoLoc(0);

inline RouteWord inForm(RouteWord w, int form) {
  switch (form) {
    case 1:  // S1: leave through the adapter's sister
      w.insertRouteNibble(0);
      w.setRouteNibble(15, 1);
      break;
    case 2:  // S2: arrive through the destination's sister
      w.insertRouteNibble(1);
      break;
    case 3:  // S3: both
      w.insertRouteNibble(0);
      w.insertRouteNibble(1);
      w.setRouteNibble(15, 1);
      break;
    default: break;
  }
  return w;
}

// The four routes of a route set into entry i of the four tables, in form
// F (as inForm; 0 direct).
template <int F>
inline void putRoutes(std::uint64_t* const* rows, std::size_t i, const RouteSet& in) {
  for (int k = 0; k < 4; ++k) rows[k][i] = inForm(in.route[k], F).route;
}

// The route sets of one endpoint by index within its plane, as copyRoutes
// bounds them: none for no endpoint or an index outside 0 to min(N, 512)-1.
class SetsOf {
 public:
  SetsOf(const Endpoint* ep, int num_endpoints)
      : sets(ep == nullptr ? nullptr : ep->routes.data()),
        count(ep == nullptr ? 0 : std::min(num_endpoints, Endpoint::kRoutes)) {}
  const RouteSet* at(int c) const { return c >= 0 && c < count ? sets + c : nullptr; }

 private:
  const RouteSet* sets;
  int count;
};

// The table's destination lines (" %d       %d       %d ": index, scn,
// pcn; route log only), made while the loop runs and written in one piece
// after it: a table has up to 1024 of them, and one write per line cost
// more than the generation itself.
class DestinationLines {
 public:
  DestinationLines() : on(routeTracing(0x82)) {}
  // The lines of destinations 0 to n-1.
  void add(int n, const std::vector<std::uint16_t>& epscn, const std::vector<std::uint16_t>& eppcn) {
    if (!on) return;
    for (int i = 0; i < n; ++i) add(i, epscn[static_cast<std::size_t>(i)], eppcn[static_cast<std::size_t>(i)]);
  }
  ~DestinationLines() {
    if (on && logIt != nullptr) logIt->RouteLogLines(text);
  }
  DestinationLines(const DestinationLines&) = delete;
  DestinationLines& operator=(const DestinationLines&) = delete;

 private:
  void add(int i, std::uint16_t scn, std::uint16_t pcn) {
    text += ' ';
    number(i);
    text += "       ";
    number(scn);
    text += "       ";
    number(pcn);
    text += " \n";
  }
  void number(int v) {
    char b[16];
    const auto r = std::to_chars(b, b + sizeof b, v);
    text.append(b, static_cast<std::size_t>(r.ptr - b));
  }
  bool on;
  std::string text;
};

}  // namespace

AdapterRoutes::AdapterRoutes(Topology_t _topology, int src_id)
    : topology(_topology),
      loc(0),
      adapt_id(src_id),
      num_endpoints(16 * static_cast<int>(_topology)),
      route0(kTableSize),
      route1(kTableSize),
      route2(kTableSize),
      route3(kTableSize) {}

bool AdapterRoutes::copyRoutes(int i, const Endpoint* ep, int c, Form form) {
  if (ep == nullptr || i < 0 || i >= kTableSize || c < 0 || c >= std::min(num_endpoints, Endpoint::kRoutes))
    return false;
  const auto ci = static_cast<std::size_t>(c), ii = static_cast<std::size_t>(i);
  const RouteSet& in = ep->routes[ci];
  std::uint64_t* const rows[4] = {route0.data(), route1.data(), route2.data(), route3.data()};
  switch (form) {
    case Form::Direct: putRoutes<0>(rows, ii, in); break;
    case Form::S1: putRoutes<1>(rows, ii, in); break;
    case Form::S2: putRoutes<2>(rows, ii, in); break;
    case Form::S3: putRoutes<3>(rows, ii, in); break;
  }
  return true;
}

void AdapterRoutes::writeSisterEntry() {
  if (pair_id < 0 || pair_id >= kTableSize) return;
  for (int k = 0; k < 4; ++k) row(k)[pair_id] = kSisterRoute;
}

void AdapterRoutes::heading(const char* title, bool withN) {
  if (withN) routeTrace(kNoLoc, title, static_cast<std::uint64_t>(num_endpoints), 4, __FILE__, __LINE__, 0x02);
  else routeTrace(kNoLoc, title, 4, __FILE__, __LINE__, 0x02);
  routeTrace(kNoLoc, " Index     scn       pcn ", 4, __FILE__, __LINE__, 0x82);
}

// ---- generation -------------------------------------------------------------

void AdapterRoutes::generateSinglePlaneRoutes(const Endpoint* my_conn, const Endpoint* pair_conn,
                                              const std::vector<std::uint16_t>& epscn,
                                              const std::vector<std::uint16_t>& eppcn) {
  if (pair_conn == nullptr) return generateSinglePlaneRoutes(my_conn, epscn, eppcn);
  heading("generatelSinglePlaneRoutes:", false);
  const int n = std::min({num_endpoints, kTableSize, static_cast<int>(epscn.size()), static_cast<int>(eppcn.size())});
  DestinationLines().add(n, epscn, eppcn);
  const SetsOf mine(my_conn, num_endpoints), pair(pair_conn, num_endpoints);
  std::uint64_t* const rows[4] = {route0.data(), route1.data(), route2.data(), route3.data()};
  for (int i = 0; i < n; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (epscn[ii] != kRouteNone) {
      if (const RouteSet* in = mine.at(epscn[ii] & kLow)) putRoutes<0>(rows, ii, *in);
    } else if (eppcn[ii] != kRouteNone) {
      if (const RouteSet* in = pair.at(eppcn[ii] & kLow)) putRoutes<3>(rows, ii, *in);
    }
  }
  writeSisterEntry();
}

void AdapterRoutes::generateSinglePlaneRoutes(const Endpoint* my_conn, const std::vector<std::uint16_t>& epscn,
                                              const std::vector<std::uint16_t>& eppcn) {
  heading("generatelSinglePlaneRoutes:", false);
  const int n = std::min({num_endpoints, kTableSize, static_cast<int>(epscn.size()), static_cast<int>(eppcn.size())});
  DestinationLines().add(n, epscn, eppcn);
  for (int i = 0; i < n; ++i) {
    if (epscn[i] != kRouteNone) copyRoutes(i, my_conn, epscn[i] & kLow, Form::Direct);
    else if (eppcn[i] != kRouteNone) copyRoutes(i, my_conn, eppcn[i] & kLow, Form::S2);
  }
}

void AdapterRoutes::generateDualPlaneRoutes(const Endpoint* my_conn, const Endpoint* pair_conn,
                                            const std::vector<std::uint16_t>& epscn,
                                            const std::vector<std::uint16_t>& eppcn) {
  if (pair_conn == nullptr) return generateDualPlaneRoutes(my_conn, epscn, eppcn);
  heading("generatelDualPlaneRoutes. num_endpoints: %d", true);
  const int n = std::min({2 * num_endpoints, kTableSize, static_cast<int>(epscn.size()), static_cast<int>(eppcn.size())});
  DestinationLines().add(n, epscn, eppcn);
  // As copyAcross: the first plane's destinations from the endpoint on it,
  // the second's from the other; the sister's side in form S1.
  const bool plane0 = my_conn != nullptr && my_conn->ep_scn < num_endpoints;
  const SetsOf first(plane0 ? my_conn : pair_conn, num_endpoints);
  const SetsOf second(plane0 ? pair_conn : my_conn, num_endpoints);
  const int N = num_endpoints;
  std::uint64_t* const rows[4] = {route0.data(), route1.data(), route2.data(), route3.data()};
  for (int i = 0; i < n; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (epscn[ii] == kRouteNone) continue;
    const int c = epscn[ii] & kLow;
    const RouteSet* in = c < N ? first.at(c) : second.at(c - N);
    if (in == nullptr) continue;
    if ((c < N) == plane0) putRoutes<0>(rows, ii, *in);
    else putRoutes<1>(rows, ii, *in);
  }
  writeSisterEntry();
}

void AdapterRoutes::generateDualPlaneRoutes(const Endpoint* my_conn, const std::vector<std::uint16_t>& epscn,
                                            const std::vector<std::uint16_t>& eppcn) {
  heading("generatelDuelPlaneRoutes:", false);
  const int n = std::min({2 * num_endpoints, kTableSize, static_cast<int>(epscn.size()), static_cast<int>(eppcn.size())});
  DestinationLines().add(n, epscn, eppcn);
  for (int i = 0; i < n; ++i)
    if (epscn[i] != kRouteNone) copyAlone(i, epscn[i] & kLow, eppcn[i], my_conn);
}

void AdapterRoutes::copyAcross(int i, int c, const Endpoint* mine, const Endpoint* pair) {
  const int N = num_endpoints;
  const bool plane0 = mine != nullptr && mine->ep_scn < N;
  if (c < N) copyRoutes(i, plane0 ? mine : pair, c, plane0 ? Form::Direct : Form::S1);
  else copyRoutes(i, plane0 ? pair : mine, c - N, plane0 ? Form::S1 : Form::Direct);
}

void AdapterRoutes::copyAlone(int i, int c, std::uint16_t pcn, const Endpoint* mine) {
  const int N = num_endpoints;
  const bool plane0 = mine != nullptr && mine->ep_scn < N;
  if (plane0 ? c < N : c >= N) {
    copyRoutes(i, mine, plane0 ? c : c - N, Form::Direct);
  } else if (pcn != kRouteNone) {
    const int p = pcn & kLow;
    copyRoutes(i, mine, plane0 ? p : p - N, Form::S2);
  }
}

// ---- modification -------------------------------------------------------------

int AdapterRoutes::modifySinglePlaneRoutes(const Endpoint* src_conn, const Endpoint*, std::uint16_t dest,
                                           std::uint16_t dest_scn, std::uint16_t dest_pcn) {
  return modifySinglePlaneRoutes(src_conn, dest, dest_scn, dest_pcn);
}

int AdapterRoutes::modifySinglePlaneRoutes(const Endpoint* src_conn, std::uint16_t dest, std::uint16_t dest_scn,
                                           std::uint16_t) {
  if (dest_scn != kRouteNone) copyRoutes(dest, src_conn, dest_scn & kLow, Form::Direct);
  return 0;
}

int AdapterRoutes::modifyDualPlaneRoutes(const Endpoint* src_conn, const Endpoint* pair_conn, std::uint16_t dest,
                                         std::uint16_t dest_scn, std::uint16_t) {
  if (dest_scn != kRouteNone) copyAcross(dest, dest_scn & kLow, src_conn, pair_conn);
  return 0;
}

int AdapterRoutes::modifyDualPlaneRoutes(const Endpoint* src_conn, std::uint16_t dest, std::uint16_t dest_scn,
                                         std::uint16_t dest_pcn) {
  if (dest_scn != kRouteNone) copyAlone(dest, dest_scn & kLow, dest_pcn, src_conn);
  return 0;
}

std::uint64_t AdapterRoutes::getRoute(int dest, int route_num) const {
  if (dest < 0 || dest >= kTableSize || route_num < 0 || route_num > 3) return 0;
  const std::vector<std::uint64_t>& t = route_num == 0 ? route0 : route_num == 1 ? route1 : route_num == 2 ? route2 : route3;
  return t[static_cast<std::size_t>(dest)];
}

void AdapterRoutes::updateRoutes() {
  routeTrace(kNoLoc, "updateRoutes: updating routes for adapter %d", static_cast<std::uint64_t>(adapt_id), 4,
             __FILE__, __LINE__, 0x82);
}

void AdapterRoutes::updateRoutes(int) { updateRoutes(); }

void AdapterRoutes::updateRoutes(int, int) { updateRoutes(); }
