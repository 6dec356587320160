/*
 * Serves keywords that differ just in request, awaited reply type and completion text, all handed
 * to the constructor.
 */
#include "PlainRequestCmd.h"

#include <ostream>

#include "ScriptState.h"

PlainRequestCmd::PlainRequestCmd(PktTbl& t, Builder build, std::uint8_t type, const char* ok)
    : Command(t), build_(std::move(build)), type_(type), ok_(ok) {}

int PlainRequestCmd::execute(std::vector<int>) {
  build_(pkt, state().testloc);
  return complete(type_, [&](MSG&) { out() << ok_ << '\n'; });
}
