/*
 * Ties the recovery driver to the task's thread: svc() makes sure the unit exists, runs the driver
 * to its end and returns its result.
 */
#include "Recov_Task.h"

#include "ORV_Glob.h"
#include "ORV_Recov.h"
#include "RecovServices.h"
#include "RecovUnit.h"

Recov_Task::Recov_Task(SharedTables& tables, Transport& transport) : ORV_Task(RECOV_MSGQ, transport), tables_(tables) {}

Recov_Task::~Recov_Task() = default;

void Recov_Task::startup() {
  if (!unit_) unit_ = std::make_unique<RecovUnit>(pkt, tables_);
}

int Recov_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Recov_Task::svc ()");
  startup();
  int rc = 0;
  {
    RecovServices services(tables_);
    ORV_Recov recov(*unit_, services);
    rc = recov.main();
  }
  // Logged after the block has destroyed the driver and the services; the unit outlives both.
  unit_->log({lnk_id_t{}, 0, kRecovExitLevel}, "Thread exiting with return code = %d", rc);
  return rc;
}

int Recov_Task::close(unsigned int) {
  ORV_Glob::Trace("int Recov_Task::close (unsigned int)");
  return ORV_Task::close(0);
}
