// A command that takes no numbers: one request to SET's location, and a
// completion line after its reply. The keyword classes without numbers of
// the DCA, BPA, CSP and event groups are this with their own builder.
#pragma once

#include <functional>

#include "Command.h"

class PlainRequestCmd : public Command {
 public:
  using Builder = std::function<int(PktLib&, loc_id_t)>;
  PlainRequestCmd(PktTbl& t, Builder build, std::uint8_t type, const char* ok);
  int execute(std::vector<int> args) override;  // numbers on the line are ignored

 private:
  Builder build_;
  std::uint8_t type_;
  const char* ok_;
};
