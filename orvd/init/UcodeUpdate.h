// The adapter microcode update records
// ("/var/qel/correctiveservice/adapter/ucode.updates"): which CEC is to get
// which adapter microcode level.
//
// Until the microcode update is built no record is read: ucodeRead finds
// none and ucodeUpdate changes nothing. Any thread.
#pragma once

#include <list>

#include "CecStates.h"

class UcodeUpdate {
 public:
  // Fills `records` (frame, cage, level); -1 when there is no record file.
  static int ucodeRead(std::list<ucodeInfo>& records);
  // Removes the CEC's records.
  static void ucodeUpdate(int frame, int cage);
};
