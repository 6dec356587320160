// The outstanding-request list: queueing order kept, the earliest request
// of a key removed first, the last push taken back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RequestList.h"

namespace {

MSGCMD key(std::uint8_t type, unsigned frame) {
  MSGCMD k;
  k.msgtype = type;
  k.qid = 3;
  k.loc = loc_id_t::make(frame, 1);
  k.vport = 0x100 + frame;
  return k;
}

// The list as "type/frame" texts, in its order.
std::vector<std::string> order(const RequestList& l) {
  std::vector<std::string> out;
  for (const MSGCMD& k : l) out.push_back(std::to_string(k.msgtype) + "/" + std::to_string(k.loc.frame()));
  return out;
}

TEST(RequestList, AnAnswerRemovesTheEarliestRequestOfItsKeyAndKeepsTheOrder) {
  RequestList l;
  // Two keys interleaved, A B A B A, then answers in another order.
  for (unsigned f : {1u, 2u, 1u, 2u, 1u}) l.push_back(key(90, f));
  l.push_back(key(86, 1));  // same place, another type: another key
  EXPECT_EQ(order(l), (std::vector<std::string>{"90/1", "90/2", "90/1", "90/2", "90/1", "86/1"}));

  EXPECT_TRUE(l.remove(key(90, 2)));
  EXPECT_EQ(order(l), (std::vector<std::string>{"90/1", "90/1", "90/2", "90/1", "86/1"}));
  EXPECT_TRUE(l.remove(key(90, 1)));
  EXPECT_TRUE(l.remove(key(86, 1)));
  EXPECT_EQ(order(l), (std::vector<std::string>{"90/1", "90/2", "90/1"}));
  EXPECT_FALSE(l.remove(key(86, 1))) << "no request of that key is left";
  EXPECT_FALSE(l.remove(key(90, 7)));

  // A refused hand-over takes back the push just made, not an earlier one
  // of the same key.
  l.push_back(key(90, 1));
  l.pop_back();
  EXPECT_EQ(order(l), (std::vector<std::string>{"90/1", "90/2", "90/1"}));
  for (unsigned f : {1u, 1u, 2u}) EXPECT_TRUE(l.remove(key(90, f)));
  EXPECT_TRUE(l.empty());
  EXPECT_FALSE(l.remove(key(90, 1)));
}

TEST(RequestList, ARequestWhosePortTheTransportChoseIsMatchedWithoutIt) {
  RequestList l;
  l.push_back(key(90, 1), true);   // its port is the transport's to choose
  l.push_back(key(90, 2), false);  // its port is its own
  MSGCMD answer = key(90, 1);
  answer.vport = 0x1234;  // the port the transport gave it
  EXPECT_TRUE(l.remove(answer));
  answer = key(90, 2);
  answer.vport = 0x1234;
  EXPECT_FALSE(l.remove(answer)) << "a port of its own must match";
  EXPECT_EQ(order(l), (std::vector<std::string>{"90/2"}));

  // Taking back a push of either kind leaves the other's record.
  l.push_back(key(90, 2), true);
  l.pop_back();
  EXPECT_TRUE(l.remove(key(90, 2)));
  EXPECT_TRUE(l.empty());
}

}  // namespace
