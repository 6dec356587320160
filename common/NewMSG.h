// The message factory: the object of the right class for a type code.
//
// Used by the transport to build the object of a broadcast (another
// console's request or reply) and by whoever needs a message by type. The
// caller owns the new object. Safe from any thread.
#pragma once

#include "BPA_MSG.h"
#include "CSP_ASYNC_MSG.h"
#include "CSP_MSG.h"
#include "DCA_ASYNC_MSG.h"
#include "DCA_MSG.h"
#include "HW_MSG.h"
#include "MSG.h"
#include "Orv_MSG.h"

// A new message of the class of `type`, its header `msgtype` set to the
// code (with a trace line); null, and no line, for a code no class carries.
MSG* NewMSG(unsigned char type);
