// The reactor's table of event handlers: up to 1024 rows of (handler, event
// mask), in registration order, and their translation into the three wait
// sets of select().
//
// Handles must fit the wait sets (0..1023): a registration whose handle does
// not fit is refused, and a row whose handle has since moved out of range is
// left out of the sets, so the sets are never written past their end.
//
// Not thread safe: used only by the thread that runs its reactor. Handlers
// are not owned.
#pragma once

#include <sys/select.h>

#include <cstdint>

#include "Event_Handler.h"

struct Event_Map {
  Event_Handler* event = nullptr;  // not owned
  unsigned int type = 0;           // event mask
};

class Demux_Table {
 public:
  static constexpr int SETSIZE = 1024;
  static_assert(SETSIZE <= FD_SETSIZE, "the table's handles must fit a wait set");

  // Appends a row (a handler registered twice gets two rows). 0, or -1 when
  // the table is full or the handle does not fit the wait sets.
  int register_ev(Event_Handler* handler, unsigned int mask);
  // Removes the handler's first row, whatever its mask. 0, or -1 when the
  // handler has no row. Moves the later rows up (linear).
  int remove_ev(Event_Handler* handler, unsigned int mask);
  // Clears and fills the read (masks 1 and 8), write (2) and exception (4)
  // sets; returns the largest handle put in, at least 0.
  int convert_to_fdsets(fd_set& rd, fd_set& wr, fd_set& ex);

  std::int32_t size() const { return demux_size; }
  const Event_Map& row(int i) const { return event_table[i]; }
  bool contains(const Event_Handler* handler) const;  // linear

  static bool fits(int handle) { return handle >= 0 && handle < SETSIZE; }

 private:
  Event_Map event_table[SETSIZE];
  std::int32_t demux_size = 0;
};
