// The bulk power assembly commands: the frame number through a BPA port,
// the FRU list and information, SEEPROM data, boundary power, voltages,
// currents and environmentals. Each sends one request to SET's frame (or
// to the port on its line) and writes its completion line after the reply.
#pragma once

#include <cstdint>

#include "NumbersCmd.h"
#include "PlainRequestCmd.h"

// GETBPAFRAME vport; SETBPAFRAME vport frame; FRUINFO fru; EEREAD fru;
// ENVIRONMENTAL version.
struct GetBpaFrameCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };
struct SetBpaFrameCmd : NumbersCmd<2> { using NumbersCmd::NumbersCmd; int send() override; };
struct FruInfoCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };
struct EEReadCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };
struct EnvironmentalCmd : NumbersCmd<1> { using NumbersCmd::NumbersCmd; int send() override; };

// VOLTS and CURRENT: a boundary and a group.
class ReadingCmd : public NumbersCmd<2> {
 protected:
  ReadingCmd(PktTbl& t, bool volts) : NumbersCmd(t), volts_(volts) {}

 private:
  int send() override;
  bool volts_;
};

struct VoltsCmd : ReadingCmd { explicit VoltsCmd(PktTbl& t) : ReadingCmd(t, true) {} };
struct CurrentCmd : ReadingCmd { explicit CurrentCmd(PktTbl& t) : ReadingCmd(t, false) {} };

struct BpaFruCmd : PlainRequestCmd { explicit BpaFruCmd(PktTbl& t); };
struct PwrOffCmd : PlainRequestCmd { explicit PwrOffCmd(PktTbl& t); };
struct PwrOnCmd : PlainRequestCmd { explicit PwrOnCmd(PktTbl& t); };
