// A task's dispatch table: message type (the header's msgtype, 0-255) to
// the member function of the task that handles it. A handler takes the
// message (`Arg` MSG*, the default) or whatever the task hands its handlers
// (the external interface: the client's connection record), and returns
// nothing (`Result` void, the default) or what its task's loop acts on (the
// bring-up core: 0 go on, else end the loop). The pattern of every
// task that serves a queue: the task builds its table once, explicitly, in
// one function of its own listing every entry (Comm_Task::MakeHandlers is
// the example); nothing registers itself during static construction, where
// the linker would drop the objects of a static library that nothing
// references.
//
// Owned by its task object; built before the task's thread starts and only
// read afterwards, by that thread. A lookup is one array index.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "OrvLog.h"

class MSG;

template <class Task, class Arg = MSG*, class Result = void>
class DispatchTable {
 public:
  // With MSG*: takes the message; neither keeps nor deletes it (the
  // dispatcher does).
  using Handler = Result (Task::*)(Arg arg);
  struct Entry {
    std::uint8_t type;
    Handler handler;
  };

  DispatchTable(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) add(e.type, e.handler);
  }

  // One type, or every type of first..last, to `handler`. A type takes one
  // handler only (asserted: the table is written in code).
  void add(std::uint8_t type, Handler handler) {
    ORV_ASSERT(handlers_[type] == nullptr, "message type " + std::to_string(type) + " has two handlers");
    handlers_[type] = handler;
  }
  void addRange(std::uint8_t first, std::uint8_t last, Handler handler) {
    for (unsigned t = first; t <= last; ++t) add(static_cast<std::uint8_t>(t), handler);
  }

  // The handler of `type`, or null when the task does not serve it.
  Handler find(std::uint8_t type) const { return handlers_[type]; }

 private:
  std::array<Handler, 256> handlers_{};
};
