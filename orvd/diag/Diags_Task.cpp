/*
 * Assembles the diagnostics thread's objects from the bottom up, each built on those made before
 * it, then gives the thread to the request loop until that loop returns.
 */
#include "Diags_Task.h"

#include "DiagLink.h"
#include "DiagTrace.h"
#include "Diags.h"
#include "ORV_Diag.h"
#include "ORV_Glob.h"

namespace {
constexpr DiagTrace::Origin kSvc{"Diags_Task::svc", "diags_task", "1.6"};
}  // namespace

Diags_Task::Diags_Task(Transport& transport) : ORV_Task(4, transport) {}

// Defined here because unique_ptr needs the complete types to delete them.
Diags_Task::~Diags_Task() = default;

int Diags_Task::svc() {
  Running running;
  ORV_Glob::Trace("int Diags_Task::svc ()");
  tr = std::make_unique<DiagTrace>();
  link = std::make_unique<DiagLink>(pkt, *tr);
  newDiags = std::make_unique<Diags>(*link, *tr);
  loop = std::make_unique<ORV_Diag>(pkt, *link, *tr, *newDiags);
  DIAG_TRACE(*tr, kSvc, loc_id_t{}, 0, "ORV_Diag calling main() function\n");
  int rc = loop->main();
  if (rc != 0) DIAG_TRACE(*tr, kSvc, loc_id_t{}, 0, "ORV_Diag thread exiting, %d returned from main\n", rc);
  // A nonzero code from the loop is traced but not passed on.
  return 0;
}

int Diags_Task::close(unsigned int flags) { return ORV_Task::close(flags); }
