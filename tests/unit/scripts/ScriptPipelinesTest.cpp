// The scripts run under `set -o pipefail`: a pipeline whose consumer may
// end before its producer has written everything (head, grep -q or -m, sed
// with q, awk with exit) ends in SIGPIPE (status 141) on a busy machine and
// stops the script. No stage behind a pipe in scripts/ may be one of them;
// a script takes its lines with the producer itself, awk 'NR<=8' or sed -n.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The stages after the first of each pipeline on a line ("||" is no pipe).
std::vector<std::string> consumers(const std::string& line) {
  std::vector<std::string> out;
  bool quoted1 = false, quoted2 = false;
  std::string cur;
  bool first = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' && !quoted2) quoted1 = !quoted1;
    if (c == '"' && !quoted1) quoted2 = !quoted2;
    if (c == '#' && !quoted1 && !quoted2 && (i == 0 || line[i - 1] == ' ')) break;
    if (c == '|' && !quoted1 && !quoted2) {
      if (i + 1 < line.size() && line[i + 1] == '|') {
        cur += "||";
        ++i;
        continue;
      }
      if (!first) out.push_back(cur);
      first = false;
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  if (!first) out.push_back(cur);
  return out;
}

bool endsEarly(const std::string& stage) {
  static const std::regex early(
      R"(^\s*(head\b|grep\b[^|;]*\s-[a-zA-Z]*[qm]|sed\b.*[;'\s]q\b|awk\b.*\bexit\b))");
  return std::regex_search(stage, early);
}

TEST(ScriptPipelines, NoStageBehindAPipeEndsBeforeItsProducer) {
  // The checker itself, on the forms it must tell apart.
  EXPECT_TRUE(endsEarly(consumers("grep x f | head -8").at(0)));
  EXPECT_TRUE(endsEarly(consumers("control csp 1 2 | grep -q closed || return 1").at(0)));
  EXPECT_TRUE(endsEarly(consumers("sort -rn | head -1 | cut -d' ' -f2-").at(0)));
  EXPECT_FALSE(endsEarly(consumers("grep x f | awk 'NR <= 8' | paste -sd' '").at(0)));
  EXPECT_FALSE(endsEarly(consumers("sort -rn | sed -n '1s/^[^ ]* //p'").at(0)));
  EXPECT_TRUE(consumers("grep -m1 x f || true").empty());

  int scripts = 0;
  for (const auto& e : std::filesystem::directory_iterator(ORV_SCRIPTS_DIR)) {
    if (!e.is_regular_file()) continue;
    ++scripts;
    std::ifstream in(e.path());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      for (const std::string& stage : consumers(line))
        EXPECT_FALSE(endsEarly(stage)) << e.path().filename().string() << ":" << n << ": " << line;
    }
  }
  EXPECT_GT(scripts, 0);
}

}  // namespace
