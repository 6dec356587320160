// The transport's knobs, in one place: filled before the transport is
// built (the daemon's time-outs from the configuration file, the rest at
// their defaults) and handed to it, which keeps them unchanged and lets
// everyone read them without a lock (Transport::linkSettings). Tests and
// benches build a transport of their own with the settings they need.
#pragma once

struct LinkSettings {
  static constexpr int kDefaultXferTimeout = 20;  // seconds
  static constexpr int kDefaultBusyDelay = 30;    // seconds
  static constexpr int kMopsExtra = 30;           // seconds added to an adapter request's time-out

  // Request time-out unit (ZOV_APP_TIMEOUT), seconds.
  int xferTimeout = kDefaultXferTimeout;
  // Busy re-send delay of CSP requests (CSP_HDWR_BUSY_TIMEOUT), seconds.
  int busyDelay = kDefaultBusyDelay;
  // How long the synchronous start-up loop looks for its answer before it
  // sleeps: the hardware server answers a lone request in a few tens of
  // microseconds, while waking a sleeping thread costs about as much again.
  long syncSpinMicros = 200;
  // The reader hand-off (ReaderHandoff.h): how long no task must have read
  // before the input thread takes the socket back; how long a reading task
  // waits in one look before it sees to its queue again; how long it reads
  // at most before it leaves the socket to the input thread. Scaled.
  long readerLingerMicros = 2000;
  long readSliceMicros = 1000;
  long mostReadMicros = 20000;
  // The send schedule (SendSchedule.h): how long a hold on the output
  // loop's sending stands at most (scaled).
  long holdBoundMicros = 1000;
  // A task's packet library: a step this quick after its last take counts
  // as a run of quick steps, whose requests may be held; a hold of its own
  // stands at most this long before it leaves the sending to the output
  // loop. Unscaled microseconds.
  long quickStepMicros = 25;
  long mostHoldMicros = 250;
};
