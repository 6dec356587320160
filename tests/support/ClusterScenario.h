// A generated cluster in hwsim with one or two consoles on it, so that a
// scenario reads as its steps:
//
//   ClusterScenario s({.boards = 4, .cecs = 8, .planes = 2});
//   s.startHwsim();
//   OrvdProcess& master = s.startMaster();
//   ASSERT_TRUE(s.waitOperational(master));
//   ... s.ctl().command("uncable ..."); master.waitForLog(kRouteLog, "...") ...
//
// With two consoles (Options::twoConsoles) hwsim listens on every address
// and each console has a root of its own and reaches hwsim at an address
// of its own, the master at 127.0.0.1 and the backup at 127.0.0.2, so that
// hwsim's registration list and record tell them apart.
//
// The consoles are stopped (backup first) when the scenario ends. One
// object per test thread; not thread safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HwsimControl.h"
#include "OrvdProcess.h"
#include "TestSupport.h"

namespace orvtest {

// What hwsim --generate is asked for.
struct ClusterShape {
  unsigned boards = 4;  // NSBs a plane
  unsigned cecs = 8;
  unsigned planes = 2;
  int seed = -1;                     // -1: the generator's own
  std::vector<std::string> options;  // further generator options ({"--bpas", "2"})
};

// Writes the description of `shape` to `path` through hwsim --generate and
// returns its text; throws std::runtime_error with hwsim's error output
// when the generator fails.
std::string generateCluster(const ClusterShape& shape, const std::string& path);

// The address each console reaches hwsim at, in the two-console setup.
inline constexpr const char* kMasterHost = "127.0.0.1";
inline constexpr const char* kBackupHost = "127.0.0.2";
inline constexpr std::uint32_t kMasterIp = 0x7f000001u;
inline constexpr std::uint32_t kBackupIp = 0x7f000002u;

// How a scenario sets its cluster up.
struct ScenarioOptions {
  std::string file = "/generated.cluster";  // the description, below the master's root
  bool twoConsoles = false;                 // hwsim on every address, a root for each console
  std::string scale = "100";                // hwsim's time scale; "": its environment's
};

class ClusterScenario {
 public:
  using Options = ScenarioOptions;

  // Generates the cluster into the master's root; hwsim is not started yet,
  // so that a scenario may add to the description first.
  explicit ClusterScenario(ClusterShape shape = {}, Options options = {});
  // The roots alone, for a fixture that knows its cluster only later
  // (generate()).
  explicit ClusterScenario(Options options);
  ~ClusterScenario();  // stops the consoles, the backup first
  ClusterScenario(const ClusterScenario&) = delete;
  ClusterScenario& operator=(const ClusterScenario&) = delete;

  const ClusterShape& shape() const { return shape_; }
  // The master's root (the one console's) and the backup's.
  const TempRoot& root() const { return root_; }
  const TempRoot& backupRoot() const { return backupRoot_; }
  const std::string& clusterPath() const { return path_; }
  const std::string& clusterText() const { return text_; }
  // The description's CECs, in its order.
  const std::vector<ClusterCec>& cecs() const { return cecs_; }
  // Generates the description of `shape` (before startHwsim) and returns it.
  const std::string& generate(const ClusterShape& shape);
  // Replaces the description (before startHwsim): a fixture's own cluster
  // in place of a generated one, or the generated one changed.
  void rewriteCluster(const std::string& text);

  // Starts hwsim on the description; `args` and `env` are added to its own
  // (the time scale, --listen 0.0.0.0 with two consoles).
  HwsimProcess& startHwsim(const std::vector<std::string>& args = {},
                           const std::map<std::string, std::string>& env = {});
  HwsimProcess& hw() { return *hw_; }
  HwsimControl& ctl() { return hw_->control(); }

  // A console against hwsim: the master in root(), the backup in
  // backupRoot() (two consoles only), each at its own address.
  OrvdProcess& startMaster(OrvdOptions options = {});
  OrvdProcess& startBackup(OrvdOptions options = {});
  OrvdProcess& master() { return *master_; }
  OrvdProcess& backup() { return *backup_; }
  bool hasMaster() const { return master_ != nullptr; }
  bool hasBackup() const { return backup_ != nullptr; }

  // Waits until the console's bring-up has reached OPERATIONAL.
  static bool waitOperational(const OrvdProcess& console,
                              std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // Waits until the master console's bring-up has handled `links` switch
  // ports coming up (the enables of each written, the recovery task told)
  // and every write it made for them is answered: its list of switch events
  // stood empty after the last of them. The ports' error enables are in
  // the hardware then, and the bring-up writes none of them again.
  static bool waitLinkEnables(const OrvdProcess& console, int links,
                              std::chrono::milliseconds timeout = std::chrono::seconds(90));

 private:
  OrvdProcess& start(std::unique_ptr<OrvdProcess>& slot, const TempRoot& root, const char* host,
                     OrvdOptions options);

  ClusterShape shape_;
  Options options_;
  TempRoot root_, backupRoot_;
  std::string path_, text_;
  std::vector<ClusterCec> cecs_;
  std::unique_ptr<HwsimProcess> hw_;
  std::unique_ptr<OrvdProcess> master_, backup_;
};

}  // namespace orvtest
