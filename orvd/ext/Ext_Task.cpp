/*
 * Runs the external interface's thread body: one server object lives for the whole call, and its
 * result becomes the thread's.
 */
#include "Ext_Task.h"

#include "ExtTrace.h"
#include "ORV_Glob.h"
#include "OrvExt.h"

int Ext_Task::svc() {
  static constexpr char kFn[] = "Ext_Task::svc()";
  Running running;
  // Built ahead of the first trace line, which goes through the server's tracer.
  OrvExt server(pkt, tables_);
  ORV_Glob::Trace("int Ext_Task::svc ()");
  EXT_TRACE(server.tracer(), kFn, "ORV_EXT thread Started");
  int rc = server.startServer();
  EXT_TRACE(server.tracer(), kFn, "ORV_EXT thread Ended");
  return rc;
}

int Ext_Task::close(unsigned int flags) {
  ORV_Glob::Trace("int Ext_Task::close (unsigned int)");
  return ORV_Task::close(flags);
}
