// The table of message types: one row per type code 0-243 saying what the
// code means everywhere in the daemon (its name, the class that carries it,
// its device family, its transport handling and where an async of it goes).
//
// Every question about a type is a look-up here by the `MSG_TYPE` names;
// nowhere else does code switch on a type's number to learn what it is.
// The table is constant data, complete before the first thread starts, so
// every thread reads it without a lock.
#pragma once

#include <cstdint>

#include "MsgTypes.h"

class MSG;

// The device family of a type: which peer answers it and which reply
// header its answer carries.
enum class MsgFamily : std::uint8_t {
  None,      // reserved code
  Hs,        // the hardware server itself (registration, raw, port events)
  Bpa,       // bulk power assembly requests
  Dca,       // switch board (DCA) requests
  Csp,       // service processor requests
  Async,     // asyncs of the hardware server and the devices
  Internal,  // notices between the daemon's tasks
  Ext,       // external-interface requests
};

// Whether a request to a frame needs the virtual port of its target.
enum class VPortUse : std::uint8_t {
  Always,
  Never,      // addressed by the frame alone
  WhenUnset,  // only while the header names no virtual port yet
};

struct MsgTypeRow {
  const char* name = nullptr;
  // A new message of the class that carries the code (caller owns it);
  // null: no class does.
  MSG* (*make)() = nullptr;
  // A separate copy of an async of the type, undecoded (caller owns it);
  // null, or a null result for an object of another class: none.
  MSG* (*copy)(const MSG&) = nullptr;
  MsgFamily family = MsgFamily::None;
  // Served by the service processor's MOPS: its requests live longer.
  bool mops = false;
  VPortUse vport = VPortUse::Always;
  // The queue that receives a second copy of an async of the type; 0 none.
  std::uint8_t copyQueue = 0;
  // The tasks whose routing test holds for an async of the type, as bits
  // of their queue ids (asyncFor). While its port is up the first of the
  // diagnostics, recovery, route and init tasks named takes it; none
  // named: the communication task.
  std::uint16_t asyncTasks = 0;
  // How the diagnostics task names a message it receives; null: unknown.
  const char* diagText = nullptr;

  constexpr bool isFor(int queue) const { return (asyncTasks & (1u << queue)) != 0; }
};

// The bit of a task's queue in MsgTypeRow::asyncTasks.
constexpr std::uint16_t asyncFor(int queue) { return static_cast<std::uint16_t>(1u << queue); }

// The row of a type code; the row of MSG_ILLEGAL for a code above 243.
const MsgTypeRow& msgTypeRow(unsigned int code);

// A message of the code answers no request of this console: an async, an
// internal notice or an external-interface request (AH_VPORTDOWN and up,
// reserved codes and codes above the table included). The queues count
// these messages as asyncs.
constexpr bool isAsyncType(unsigned int code) { return code >= ASYNCH_START; }
