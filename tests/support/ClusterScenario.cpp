// A generated cluster in hwsim with one or two consoles on it.
#include "ClusterScenario.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvtest {

// Builds the hwsim command line, runs it as a child process and returns what that process wrote to
// `path`. The entries of shape.options go in before --out.
std::string generateCluster(const ClusterShape& shape, const std::string& path) {
  std::vector<std::string> argv{binPath("hwsim"),         "--generate", "--boards", std::to_string(shape.boards),
                                "--cecs",                 std::to_string(shape.cecs), "--planes",
                                std::to_string(shape.planes)};
  // A negative seed leaves --seed off the command line; 0 is passed on like any larger number.
  if (shape.seed >= 0) {
    argv.push_back("--seed");
    argv.push_back(std::to_string(shape.seed));
  }
  argv.insert(argv.end(), shape.options.begin(), shape.options.end());
  argv.push_back("--out");
  argv.push_back(path);
  Child gen(argv);
  // As long as the harness waits for a daemon: a sanitizer build on a
  // loaded machine generates a large cluster slowly.
  const auto status = gen.wait(std::chrono::seconds(90));
  // The status is an optional, and an empty one compares unequal to 0, so this one test catches
  // both a child still running after 90 seconds and a nonzero exit status.
  if (status != 0)
    throw std::runtime_error("hwsim --generate failed (" +
                             (status ? "status " + std::to_string(*status) : std::string("still running")) +
                             "): " + gen.err());
  return readFile(path);
}

ClusterScenario::ClusterScenario(ClusterShape shape, Options options) : ClusterScenario(std::move(options)) {
  generate(shape);
}

// path_ is computed from options_ and root_, so both must stay declared before it in the class:
// members are initialized in declaration order.
ClusterScenario::ClusterScenario(Options options) : options_(std::move(options)), path_(root_.path(options_.file)) {}

const std::string& ClusterScenario::generate(const ClusterShape& shape) {
  shape_ = shape;
  // The generator has already written path_. Going through rewriteCluster() writes the same text
  // again, but keeps text_, the file and cecs_ in step.
  rewriteCluster(generateCluster(shape_, path_));
  return text_;
}

ClusterScenario::~ClusterScenario() {
  if (backup_) backup_->stop();
  if (master_) master_->stop();
}

void ClusterScenario::rewriteCluster(const std::string& text) {
  text_ = text;
  writeFile(path_, text_);
  cecs_ = clusterCecs(text_);
}

HwsimProcess& ClusterScenario::startHwsim(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = args;
  if (options_.twoConsoles) argv.insert(argv.begin(), {"--listen", "0.0.0.0"});
  std::map<std::string, std::string> e = env;
  // emplace() leaves an existing key alone, so a QEL_TIME_SCALE given in `env` wins over
  // options_.scale.
  if (!options_.scale.empty()) e.emplace("QEL_TIME_SCALE", options_.scale);
  hw_ = std::make_unique<HwsimProcess>(root_, path_, argv, e);
  return *hw_;
}

OrvdProcess& ClusterScenario::start(std::unique_ptr<OrvdProcess>& slot, const TempRoot& root, const char* host,
                                    OrvdOptions options) {
  // hw_ is dereferenced below, so startHwsim() has to come before either console.
  if (!hw_) throw std::logic_error("a console started before hwsim");
  // A QEL_HWSERVER_HOST the caller already put in options.env is kept.
  if (options_.twoConsoles) options.env.emplace("QEL_HWSERVER_HOST", host);
  slot = std::make_unique<OrvdProcess>(root, *hw_, std::move(options));
  return *slot;
}

OrvdProcess& ClusterScenario::startMaster(OrvdOptions options) {
  return start(master_, root_, kMasterHost, std::move(options));
}

OrvdProcess& ClusterScenario::startBackup(OrvdOptions options) {
  if (!options_.twoConsoles) throw std::logic_error("a backup console in a one-console scenario");
  return start(backup_, backupRoot_, kBackupHost, std::move(options));
}

bool ClusterScenario::waitOperational(const OrvdProcess& console, std::chrono::milliseconds timeout) {
  return console.waitForLog("ORV_Init.log", kOperational, 1, timeout);
}

}  // namespace orvtest
