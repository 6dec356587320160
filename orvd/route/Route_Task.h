// The route task: the thread that owns ROUTE_MSGQ (queue 3). Its body is
// the route controller's loop (ORV_Route.h), which ends on the exit
// message.
//
// One object, orvTasks().ORV_Route (orvd/ORV_Tasks.h); after ThreadStartup
// only its own thread uses it and the controller it makes. The task owns
// the route state: its packet library (`pkt`, queue 3), which it hands to
// the controller, and the controller, which hands it on to the table
// transfer. The shared tables it is handed by the task set go on to the
// controller.
#pragma once

#include <memory>

#include "ORV_Task.h"

class ORV_Route;
struct SharedTables;

class Route_Task : public ORV_Task {
 public:
  Route_Task(SharedTables& tables, Transport& transport);
  ~Route_Task() override;

  // Makes the controller and runs its loop; 0 after the exit message.
  int svc() override;
  int close(unsigned int flags) override;

 private:
  SharedTables& tables_;
  // Made by svc and kept for the object's life.
  std::unique_ptr<ORV_Route> route;
};
