// The daemon's explicit start-up: the one call that main makes first and
// that test programs make through orvtest::DaemonEnvironment
// (tests/support/DaemonEnvironment.h). Nothing in the daemon does work
// during static construction; what would have is done here, in this order:
// the queue table, the daemon log "/var/qel/log/ORV_Comm.log" (its path
// through QEL_ROOT as it stands at the call) with the message library's log
// lines and the link's routed to it, and the reply hooks through which the message
// decodings of common/ ask the daemon whether a reply answers this console
// and which frame variant's cage map holds.
//
// Main thread, before any other thread exists. Later calls do nothing.
#pragma once

void orvStartup();
