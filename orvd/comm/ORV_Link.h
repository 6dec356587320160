// The daemon's transport to the hardware server (orvd/link), as comm sees
// it: the one Transport made at start-up and the log sink through which
// the link writes the daemon log.
//
// orvTransport() is built by main once the settings are read, on the main
// thread before any other thread runs, on the process's output and
// in-flight queues, and lives until the process ends (detached threads may
// use it to the end). It is handed to
// the main thread's loops, the input task and, through their packet
// libraries, the tasks; a packet library built without one uses it. A test
// builds a transport of its own and hands it where it drives one.
#pragma once

class Transport;

struct LinkSettings;

// Builds the daemon's transport with `settings` at the first call of
// either (main, once the configuration is read); later calls return it.
Transport& orvTransport(const LinkSettings& settings);
Transport& orvTransport();

// Makes the daemon log the link's log sink (orvStartup).
void installLinkLog();
