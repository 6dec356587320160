/*
 * Fills bad-link entries, grades them by device type, chip and port, prints them as a table and
 * frees them. An entry must be filled before its successor is attached, because filling clears
 * next.
 */
#include "RouteStatus.h"

#include "RouteLogging.h"

namespace {
const loc_id_t kNoLoc(0);
}

// A negative eps gives an empty vector; cast directly, it would become a huge size.
RouteStatus::RouteStatus(int _src, int eps) : src_id(_src), status(eps > 0 ? static_cast<std::size_t>(eps) : 0, 0xFFFF) {}

void RouteStatus::setStatus(int, std::uint16_t) {}

std::uint16_t RouteStatus::getStatus(int) const { return 0; }

void BadLinks::addBadLink(BadLinks*, int net, std::uint32_t pl, std::uint16_t swnum, std::uint32_t lc,
                          std::uint32_t lp, std::uint32_t typ) {
  network = net;
  plane = pl;
  board = swnum;
  chip = lc;
  port = lp;
  type = static_cast<dev_type_t>(typ);
  next = nullptr;
}

void BadLinks::setBadLinkLevel(RouteLogging* log) {
  const auto routeTrace = [log](auto&&... a) {
    if (log != nullptr) log->RouteTrace(a...);
  };
  routeTrace(kNoLoc, "bad link #  network  plane  board  chip  port  level  type ", 4, __FILE__, __LINE__, 0x81);
  int n = 1;
  for (BadLinks* b = this; b != nullptr; b = b->next, ++n) {
    switch (b->type) {
      case SMA: b->level = 0; break;
      // Chip 5 port 2 gets 0, chip 5 port 6 gets 1; chip 2 port 6 gets 1, chip 2 port 1 gets 2.
      case NSB: b->level = b->chip >= 4 ? (b->port <= 3 ? 0 : 1) : (b->port >= 4 ? 1 : 2); break;
      case ISB: b->level = b->port <= 3 ? 2 : 3; break;
      // The entry keeps its earlier level and still gets its table row.
      default:
        routeTrace(kNoLoc, "setBadLinkLevel - Invalid link type: ", static_cast<std::uint64_t>(b->type), 4, __FILE__,
                   __LINE__, 0x81);
        break;
    }
    routeTrace(kNoLoc, "     %d         %d       %d      %d     %d     %d      %d      %d", n, b->network,
               static_cast<int>(b->plane), static_cast<int>(b->board), static_cast<int>(b->chip),
               static_cast<int>(b->port), static_cast<int>(b->level), static_cast<int>(b->type), 4, __FILE__,
               __LINE__, 0x81);
  }
}

void freeBadLinks(BadLinks* head) {
  while (head != nullptr) {
    // Taken first, since the delete ends the entry's life.
    BadLinks* next = head->next;
    delete head;
    head = next;
  }
}
