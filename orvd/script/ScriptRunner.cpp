#include "ScriptRunner.h"

#include <memory>
#include <vector>

#include "MSG.h"
#include "MSGQ.h"
#include "MsgTypes.h"
#include "PktTbl.h"

void ScriptRunner::run() {
  std::vector<std::unique_ptr<MSG>> aside;
  {
    PktTbl tbl(state_, *tables_, link_);
    tbl.RunTest();
    aside = tbl.TakeSetAside();
  }
  restore(std::move(aside));
}

void ScriptRunner::restore(std::vector<std::unique_ptr<MSG>> aside) {
  // Inserted at the head from the last to the first, so they come out in
  // the order they arrived, ahead of what came after the run.
  for (auto it = aside.rbegin(); it != aside.rend(); ++it) MSGtbl::InsertMsg(SYS_MSGQ, it->release());
}
