// Cable labels and port classes of switch boards and adapters.
#include "Topology.h"

#include <cstdio>

namespace {

// Connector of ports 0-1 and of ports 2-3, by switch chip.
constexpr unsigned kSwitchConnector[8][2] = {{10, 9}, {6, 5},   {14, 13}, {2, 1},
                                             {16, 15}, {4, 3}, {12, 11}, {8, 7}};
// Book and port of each adapter chip.
constexpr unsigned kAdapterBook[8] = {1, 1, 4, 4, 1, 1, 4, 4};
constexpr unsigned kAdapterPort[8] = {3, 4, 3, 4, 1, 2, 1, 2};

}  // namespace

void getSwitchPort(int chip, int port, unsigned int* rSlot, unsigned int* tVal) {
  if (chip >= 0 && chip <= 7) *rSlot = kSwitchConnector[chip][port == 0 || port == 1 ? 0 : 1];
  *tVal = (port == 0 || port == 2) ? 1 : 2;
}

void getAdapterPort(int chip, unsigned int* hBook, unsigned int* qVal) {
  if (chip < 0 || chip > 7) return;
  *hBook = kAdapterBook[chip];
  *qVal = kAdapterPort[chip];
}

bool s2sPort(int chip, int port) {
  return !(chip >= 4 && chip <= 7 && port >= 0 && port <= 3);
}

std::string switchPortLabel(int chip, int port) {
  unsigned slot = 0, t = 0;
  getSwitchPort(chip, port, &slot, &t);
  char b[24];
  std::snprintf(b, sizeof b, "C%u-T%u", slot, t);
  return b;
}

std::string adapterPortLabel(int chip) {
  unsigned h = 0, q = 0;
  getAdapterPort(chip, &h, &q);
  char b[24];
  std::snprintf(b, sizeof b, "H%u-Q%u", h, q);
  return b;
}
