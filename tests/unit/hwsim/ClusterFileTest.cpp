/*
 * Feeds text cluster descriptions to the parser and checks the resulting model, the text written
 * back from it, and the messages for descriptions it must refuse. Parsing returns a variant
 * holding either a ClusterModel or a LoadError, so success and failure are told apart by the
 * alternative held, not by an exception. One shared sample serves the tests that load
 * successfully. The final test is separate and checks how Dispatch picks a handler for a header.
 */
#include "ClusterFile.h"
#include "Dispatch.h"

#include <gtest/gtest.h>

using namespace hwsim;

namespace {

// The expectations below depend on the order and numbers of these lines, so change both together.
// The sample mixes explicit FRU lines with boards and frames that have none, and covers escaped
// quotes, a board that is off, and the three cable forms: switch to switch, switch to adapter, and
// wrap.
const char* kSmall = R"(# two frames
frame 1 bpa 0x101 0x102 level 0x00020001
fru 1 0xff 0x80 type 1 level 0x00020001
fru 1 1 0x90 type 0x46 level 7 eeprom 56504400
switch 1 1 nsb
switch 1 2 isb risers 0x00ff off
frame 2 bpa 0x103
cec 2 1 csp 0x201 0x202 mtms "QX40-M16*0000001" model "QX40" loc "U1-P1" name "the \"first\" cec" present 0x03 functional 0x01
cable sw:1:1:0:0 sw:1:2:0:0
cable sw:1:1:4:0 sma:2:1:0:0
cable sw:1:1:0:3 wrap
)";

}  // namespace

TEST(ClusterFile, LoadsEveryKindOfLine) {
  auto r = parseCluster(kSmall);
  ASSERT_TRUE(std::holds_alternative<ClusterModel>(r)) << std::get<LoadError>(r).text;
  ClusterModel& m = std::get<ClusterModel>(r);
  EXPECT_EQ(m.bpaPorts(), (std::vector<std::uint32_t>{0x101, 0x102, 0x103}));
  EXPECT_EQ(m.cspPorts(), (std::vector<std::uint32_t>{0x201, 0x202}));
  ASSERT_NE(m.switchAt(1, 2), nullptr);
  EXPECT_EQ(m.switchAt(1, 2)->kind, BoardKind::ISB);
  EXPECT_FALSE(m.switchAt(1, 2)->powered);
  EXPECT_EQ(m.switchAt(1, 2)->risers, 0x00ff);
  const Cec* c = m.cecOfCspPort(0x202);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->name, "the \"first\" cec");
  // The masks are read from the lowest bit: present 0x03 sets adapters 0 and 1, functional 0x01
  // only adapter 0, so adapter 1 is fitted but not working.
  EXPECT_TRUE(c->adapters[1].present);
  EXPECT_FALSE(c->adapters[1].functional);
  EXPECT_FALSE(c->adapters[2].present);
  // The switch board in cage 2 got its implied DCA, frame 2 its BPC; the
  // explicit ones are not doubled.
  auto count = [](const PowerFrame& f, unsigned cage, std::uint8_t id) {
    return std::count_if(f.frus.begin(), f.frus.end(), [&](const Fru& u) { return u.cage == cage && u.id == id; });
  };
  EXPECT_EQ(count(*m.frame(1), 1, kFruDca), 1);
  EXPECT_EQ(count(*m.frame(1), 2, kFruDca), 1);
  EXPECT_EQ(count(*m.frame(1), kBpcCage, kFruBpc), 1);
  EXPECT_EQ(count(*m.frame(2), kBpcCage, kFruBpc), 1);
  // Index 1 is the second fru line, so this also requires explicit FRUs to keep their order in the
  // file.
  EXPECT_EQ(m.frame(1)->frus[1].eeprom, (std::vector<std::uint8_t>{0x56, 0x50, 0x44, 0x00}));
  // The cable line names the switch end first; asking from the adapter shows that a cable can be
  // followed from its second end too.
  auto far = m.farEnd({EndKind::Adapter, 2, 1, 0, 0});
  ASSERT_TRUE(far);
  EXPECT_EQ(*far, (CableEnd{EndKind::Switch, 1, 1, 4, 0}));
  EXPECT_EQ(m.farEnd({EndKind::Switch, 1, 1, 0, 3})->kind, EndKind::Wrap);
}

TEST(ClusterFile, FormatThenParseGivesTheSameDescription) {
  auto m = std::get<ClusterModel>(parseCluster(kSmall));
  std::string text = formatCluster(m);
  auto again = parseCluster(text);
  ASSERT_TRUE(std::holds_alternative<ClusterModel>(again)) << std::get<LoadError>(again).text;
  // Compares texts rather than models: a field lost or an implied FRU added again on the second
  // pass would show as a difference.
  EXPECT_EQ(formatCluster(std::get<ClusterModel>(again)), text);
}

TEST(ClusterFile, RefusesBadDescriptionsWithTheirLine) {
  struct Case {
    const char* text;
    const char* want;  // part of the error
  };
  // Each text breaks one rule. Cable port 0:4 is refused here, while 0:3 is accepted in the sample
  // above.
  const Case cases[] = {
      {"frame 1 bpa 1\nbogus 3\n", "line 2: unknown line"},
      {"frame 1\n", "line 1: frame without BPA port"},
      {"frame 1 bpa 0x10g\n", "bad BPA port"},
      {"frame 5000 bpa 1\n", "out of range"},
      {"fru 1 1 0x90\n", "before its frame line"},
      {"frame 1 bpa 1\nswitch 1 1 xsb\n", "neither nsb nor isb"},
      {"frame 1 bpa 1\ncec 1 1 csp 2 name \"open\n", "unterminated"},
      {"frame 1 bpa 1\nfru 1 1 0x90 eeprom 0a1\n", "not hex"},
      {"frame 1 bpa 1\nframe 2 bpa 1\n", "used twice"},
      {"frame 1 bpa 1\nswitch 2 1 nsb\n", "no frame line"},
      {"frame 1 bpa 1\nswitch 1 1 nsb\nswitch 1 1 isb\n", "cage used twice"},
      {"frame 1 bpa 1\nswitch 1 1 nsb\ncable sw:1:1:0:4 wrap\n", "not a cable port"},
      {"frame 1 bpa 1\nswitch 1 1 nsb\ncable sw:1:2:0:0 wrap\n", "no switch board"},
      {"frame 1 bpa 1\nswitch 1 1 nsb\ncable sw:1:1:0:0 wrap\ncable sw:1:1:0:0 wrap\n", "cabled twice"},
      {"frame 1 bpa 1\nswitch 1 1 nsb\ncable wrap sw:1:1:0:0\n", "no near end"},
      {"frame 1 bpa 1\nswitch 1 1 nsb\ncable sw:1:1:0:0\n", "missing cable end"},
      {"frame 1 bpa 1\ncec 1 2\n", "no CSP port"},
  };
  for (const Case& c : cases) {
    auto r = parseCluster(c.text);
    ASSERT_TRUE(std::holds_alternative<LoadError>(r)) << c.text;
    EXPECT_NE(std::get<LoadError>(r).text.find(c.want), std::string::npos)
        << c.text << " gave: " << std::get<LoadError>(r).text;
  }
}

TEST(ClusterFile, MissingFileIsAnError) {
  auto r = loadClusterFile("/nonexistent/cluster.txt");
  ASSERT_TRUE(std::holds_alternative<LoadError>(r));
  EXPECT_NE(std::get<LoadError>(r).text.find("cannot read"), std::string::npos);
}

TEST(Dispatch, ExactTypeBeforeAnyType) {
  Dispatch d;
  d.add(0x80, 0x54, 20, [](RequestContext&) { return Answer::noAnswer(); });
  d.add(0x80, 0x54, Dispatch::kAnyType, [](RequestContext&) { return Answer(); });
  HwHeader h;
  h.major = 0x80;
  h.minor = 0x54;
  h.msgtype = 20;
  const Handler* exact = d.find(h);
  // No handler is registered for type 21, so the lookup must fall back to the kAnyType entry.
  h.msgtype = 21;
  const Handler* any = d.find(h);
  ASSERT_TRUE(exact && any);
  EXPECT_NE(exact, any);
  // The wildcard covers the message type alone; another minor must find nothing.
  h.minor = 0x57;
  EXPECT_EQ(d.find(h), nullptr);
}
