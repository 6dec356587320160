// The route task's packet library: every request that routing sends is built
// on it, so every reply comes back to ROUTE_MSGQ (queue 3), where the route
// task takes it with the same library (its request list stays exact).
//
// Built on first use (nothing at static construction) and alive until the
// process ends. Thread: the route thread only; its pending list has no lock.
#pragma once

class PktLib;

// The one packet library of queue 3 (client -1, user 0).
PktLib& pktRt();
