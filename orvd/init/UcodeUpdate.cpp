// The adapter microcode update records, not yet read.
#include "UcodeUpdate.h"

int UcodeUpdate::ucodeRead(std::list<ucodeInfo>&) { return -1; }

void UcodeUpdate::ucodeUpdate(int, int) {}
