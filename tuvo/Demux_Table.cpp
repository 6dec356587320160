/*
 * Keeps the handlers in a dense array whose first demux_size rows are in use, and turns those rows
 * into select() sets on request. Registration appends, removal closes the gap, and conversion asks
 * every handler for its current handle. Each step is logged.
 */
#include "Demux_Table.h"

#include <cerrno>

#include "TuvoLog.h"

int Demux_Table::register_ev(Event_Handler* handler, unsigned int mask) {
  int handle = handler->get_handle();
  tuvo::LogLine() << "\tDemux_Table::register_ev - demux_size=" << demux_size << " sock=" << handle;
  if (demux_size >= SETSIZE) {
    tuvo::LogLine() << "\t___Demux_Table::register_ev - ERROR demux_size > SETSIZE___";
    // Set after the log statement has ended, directly before returning.
    errno = ENOSPC;
    return -1;
  }
  if (!fits(handle)) {
    tuvo::LogLine() << "\t___Demux_Table::register_ev - ERROR sock=" << handle << " does not fit the wait sets___";
    errno = EBADF;
    return -1;
  }
  event_table[demux_size].event = handler;
  event_table[demux_size].type = mask;
  ++demux_size;
  return 0;
}

int Demux_Table::remove_ev(Event_Handler* handler, unsigned int /*mask*/) {
  tuvo::LogLine() << "\tDemux_Table::remove_ev - demux_size=" << demux_size;
  for (int i = 0; i < demux_size; ++i) {
    if (event_table[i].event != handler) continue;
    tuvo::LogLine() << "\tDemux_Table::remove_ev - found event.";
    // Closing the gap keeps registration order: removing A from A, B, C leaves B, C, and the
    // vacated third row is then cleared. A second row of the same handler stays.
    for (int j = i; j + 1 < demux_size; ++j) event_table[j] = event_table[j + 1];
    --demux_size;
    event_table[demux_size] = Event_Map{};
    tuvo::LogLine() << "\tDemux_Table::remove_ev - exit. demux_size=" << demux_size;
    return 0;
  }
  tuvo::LogLine() << "\t___Demux_Table::remove_ev - no ev found in event_table";
  return -1;
}

int Demux_Table::convert_to_fdsets(fd_set& rd, fd_set& wr, fd_set& ex) {
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  int largest = 0;
  for (int i = 0; i < demux_size; ++i) {
    // Asked anew on each call, because a handler may have changed its handle since registering.
    int handle = event_table[i].event->get_handle();
    if (!fits(handle)) {
      tuvo::LogLine() << "\t___Demux_Table::convert_to_fdsets - ERROR sock=" << handle
                      << " does not fit the wait sets, not watched___";
      continue;
    }
    unsigned int type = event_table[i].type;
    if (type & (READ_MASK | ACCEPT_MASK)) FD_SET(handle, &rd);
    if (type & WRITE_MASK) FD_SET(handle, &wr);
    if (type & EXCEPT_MASK) FD_SET(handle, &ex);
    if (handle > largest) largest = handle;
  }
  // An empty table gives 0 too, so the result alone does not tell whether handle 0 is watched.
  return largest;
}

bool Demux_Table::contains(const Event_Handler* handler) const {
  for (int i = 0; i < demux_size; ++i)
    if (event_table[i].event == handler) return true;
  return false;
}
