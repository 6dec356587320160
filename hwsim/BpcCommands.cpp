// The table of BPC commands that handler files register for themselves.

#include "BpcPayload.h"

#include <map>

namespace hwsim {

namespace {

// A function-local static is built on first call, so registrations from other files' static
// initialisers find a ready map in whatever order they run.
std::map<std::uint8_t, BpcHandler>& table() {
  static std::map<std::uint8_t, BpcHandler> t;
  return t;
}

}  // namespace

// A second registration of the same command byte replaces the first.
BpcCommandRegistration::BpcCommandRegistration(std::uint8_t cmd, BpcHandler handler) {
  table()[cmd] = std::move(handler);
}

namespace {

const BpcTable& explicitTable() {
  static const BpcTable t = [] {
    BpcTable made;
    addEngineeringBpcCommands(made);
    return made;
  }();
  return t;
}

}  // namespace

// An explicitly entered command hides a self-registered one with the same byte.
const BpcHandler* findBpcCommand(std::uint8_t cmd) {
  auto entered = explicitTable().find(cmd);
  if (entered != explicitTable().end()) return &entered->second;
  auto it = table().find(cmd);
  return it == table().end() ? nullptr : &it->second;
}

}  // namespace hwsim
