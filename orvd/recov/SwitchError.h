// A switch chip error: the error record of one switch chip attention
// (AD_SWITCHCHIPATTENTION), built from the attention by createSwitchError.
//
// This first form decodes only what the recovery driver needs: the
// location (the board's frame and cage, the chip of payload byte 1,
// network and plane from the device database), the sequence number, the
// time of day and policy HARDWARE; the error table and the register
// analysis replace it.
//
// Owner: the recovery driver, one per attention on its stack; the message
// is borrowed. Thread: the recovery thread only.
#pragma once

#include "Error.h"

class MSG;

class SwitchError : public Error {
 public:
  explicit SwitchError(RecovUnit& unit);

  // Fills the error from the attention: 0, or -1 when the message is
  // missing or no switch attention, its location is not valid, or the
  // attention reads all ones (a powered-off switch).
  int createSwitchError(MSG* m, timeval received);
};
