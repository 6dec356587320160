// The daemon's transport to the hardware server (orvd/link), as comm sees
// it: the one Transport made at start-up and the log sink through which
// the link writes the daemon log.
//
// main builds the daemon's transport once the settings are read, on the
// main thread before any other thread runs, on the process's output and
// in-flight queues; it lives until the process ends (detached threads may
// use it to the end). main hands it to its own loops and to the task set
// (ORV_Tasks), which hands it to each task. A test builds a transport of
// its own and hands it where it drives one.
#pragma once

class Transport;

struct LinkSettings;

// Builds the daemon's transport with `settings` at the first call (main,
// once the configuration is read); later calls return it.
Transport& orvTransport(const LinkSettings& settings);

// Makes the daemon log the link's log sink (orvStartup).
void installLinkLog();
