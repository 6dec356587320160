// Which CEC models number their cages in the location code: the start-up
// discovery and the communication task ask this of every machine
// type-model answer before they know a CEC's cage.
#include <cstring>
#include <string>

#include "CSP_MSG.h"
#include "Comm_Task.h"
#include "MsgTypes.h"
#include "ORV_Glob.h"

bool Comm_Task::NeedsLocCode(MSG* m) {
  static const char* const kNoLocation =
      "This CSP will not process the Location Code since the MTMS does match.";
  auto* reply = dynamic_cast<GetCECMTMS_MSG*>(m);
  if (m == nullptr || reply == nullptr || m->hw.msgtype != CSP_GETCECMTMS) {
    ORV_Glob::Log(kNoLocation);
    return false;
  }
  // The type-model text: at most the first 10 bytes of the MTMS field, up
  // to the first NUL.
  const char* field = reinterpret_cast<const char*>(reply->mtms);
  const std::string machine(field, strnlen(field, 10));
  if (machine == "ZX00-A06" || machine == "ZX00-A07") {
    ORV_Glob::Log("This Kestrin PMU needs a Location Code to finish processing.");
    ORV_Glob::KestrinPMU = true;
    return true;
  }
  if (machine == "ZX00-A01" || machine == "ZX00-A02" || machine == "ZX00-A03") {
    ORV_Glob::Log("This CSP needs a Location Code to finish processing.");
    return true;
  }
  ORV_Glob::Log(kNoLocation);
  return false;
}
