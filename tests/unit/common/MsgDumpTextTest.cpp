// The dump text of every message kind stays the same byte for byte: each
// class the factory builds is dumped with an empty payload, with a payload
// holding every byte value, and with an error return code; the text's
// length and hash are compared with those the reference formatting gave.
// With ORV_PRINT_DUMP_TABLE set, the test prints the table instead.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CSP_MSG.h"
#include "LogCapture.h"
#include "NewMSG.h"

namespace {

struct Row {
  unsigned code;
  int variant;
  std::size_t length;
  std::uint64_t hash;
};

#include "MsgDumpTextTable.inc"

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// One message of `code` with its header set to values that show in the dump.
std::unique_ptr<MSG> build(unsigned code, int variant) {
  std::unique_ptr<MSG> m(NewMSG(static_cast<unsigned char>(code)));
  if (!m) return m;
  m->tid = 0x3a;
  m->tseq = static_cast<std::int16_t>(variant == 2 ? -1 : 17);
  m->msgstate = variant == 0 ? MSG_REQUEST : MSG_REPLY;
  m->msgopcode = 3;
  m->retry = 1;
  m->clientfd = 9;
  m->returncode = variant == 2 ? 2 : 0;
  m->life.tv_sec = 3661;
  m->hw.major = 0x40;
  m->hw.minor = 0x1;
  m->hw.seqnum = 0xbeef;
  m->hw.ip = 0x0100007f;
  m->hw.vport = 7;
  m->hw.cageid = 2;
  m->hw.user1 = 0xab;
  m->hw.user2 = 0xff;
  m->hw.loc = loc_id_t::make(0x12, 1, 0, 3, 4, 5);
  // 7 is prime to 256, so any 256 bytes in a row hold every value.
  auto fill = [variant](std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + variant);
  };
  if (auto* w = dynamic_cast<WriteTableEntries_MSG*>(m.get())) {
    // A table write's record grows to the long one for a payload that needs it.
    std::vector<std::uint8_t> longest(sizeof(CSP2_PKT));
    fill(longest.data(), longest.size());
    w->setAnswer(longest.data(), longest.size());
  }
  const std::size_t cap = m->payloadCapacity();
  fill(m->payloadBytes(), cap);
  const std::size_t len = variant == 0 ? 0 : std::min<std::size_t>(cap, 0xffff);
  m->hw.length = static_cast<std::uint16_t>(len);
  return m;
}

}  // namespace

TEST(MsgDumpText, EveryKindDumpsTheReferenceText) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  LogCapture log;  // keeps the factory's trace lines off standard error
  if (std::getenv("ORV_PRINT_DUMP_TABLE") != nullptr) {
    for (unsigned c = 0; c < 256; ++c)
      for (int v = 0; v < 3; ++v)
        if (auto m = build(c, v)) {
          const std::string t = m->dumpText();
          std::printf("    {%u, %d, %zu, 0x%016llxull},\n", c, v, t.size(),
                      static_cast<unsigned long long>(fnv1a(t)));
        }
    return;
  }
  std::size_t checked = 0;
  for (const Row& r : kRows) {
    auto m = build(r.code, r.variant);
    ASSERT_TRUE(m) << r.code;
    const std::string t = m->dumpText();
    EXPECT_EQ(t.size(), r.length) << "code " << r.code << " variant " << r.variant;
    EXPECT_EQ(fnv1a(t), r.hash) << "code " << r.code << " variant " << r.variant;
    // A second dump of the same message gives the same text: no stream
    // state is carried from one dump to the next.
    EXPECT_EQ(m->dumpText(), t) << "code " << r.code;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}
