// Two small records of route generation: the route status of one source
// adapter, and one entry of a list of bad links.
//
// `RouteStatus` keeps one value per destination (0xFFFF when made); its
// accessors are stubs that record nothing and read 0. `BadLinks` entries
// form a singly linked list per plane, built from the device database's bad
// links; setBadLinkLevel, called on the head, gives every entry its level in
// the network (0 adapter to end chip, 1 end chip to middle chip, 2 middle
// chip to intermediate board, 3 on the intermediate board) and writes the
// list into the route log. An entry frees only itself: whoever drops a list
// frees every entry (freeBadLinks).
//
// Owned by route generation. Not thread safe: the route thread alone uses
// them.
#pragma once

#include <cstdint>
#include <vector>

#include "LocId.h"

class RouteStatus {
 public:
  RouteStatus(int _src, int eps);
  void setStatus(int dest_id, std::uint16_t status);
  std::uint16_t getStatus(int dest_id) const;

  int src_id;
  std::vector<std::uint16_t> status;
};

class RouteLogging;

class BadLinks {
 public:
  BadLinks() = default;
  // Fills this entry; `bad_link` is not used; `level` is left to
  // setBadLinkLevel.
  void addBadLink(BadLinks* bad_link, int net, std::uint32_t pl, std::uint16_t swnum, std::uint32_t lc,
                  std::uint32_t lp, std::uint32_t typ);
  // On the head of a list: the level of every entry, and the list as a
  // table in the route log of `log` (none: no table).
  void setBadLinkLevel(RouteLogging* log);

  int network = 0;
  std::uint32_t plane = 0;
  std::uint16_t board = 0;
  std::uint32_t level = 0;
  std::uint32_t chip = 0;
  std::uint32_t port = 0;
  dev_type_t type = NSB;
  BadLinks* other_end = nullptr;
  BadLinks* next = nullptr;
};

// Frees every entry of the list that starts at `head`.
void freeBadLinks(BadLinks* head);
