#include "foundation/prefetch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Item {
  int id;
};

// Every item reaches the body once, in delivery order, after each of its stages ran once and
// in order; the stages of all items and the bodies interleave as a pipeline would, whatever
// the count against the stage length and the ring.
TEST(PipelinedTest, RunsEveryStageAndTheBodyOnceInOrder) {
  for (int count : {0, 1, 3, 4, 5, 11, 12, 13, 16, 17, 100}) {
    SCOPED_TRACE(count);
    std::vector<Item> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) items[static_cast<std::size_t>(i)].id = i;
    std::vector<int> stageDone(static_cast<std::size_t>(count), -1);
    std::vector<int> bodies;
    int delivered = 0;
    pipelined<4, 3, Item>(
        [&](auto&& f) {
          for (Item& item : items) {
            ++delivered;
            f(&item);
          }
        },
        [&](int32_t stage, Item* item) {
          int& done = stageDone[static_cast<std::size_t>(item->id)];
          EXPECT_EQ(done, stage - 1) << "item " << item->id;
          done = stage;
          if (stage == 0) {
            EXPECT_EQ(delivered, item->id + 1);
          }
        },
        [&](Item* item) {
          EXPECT_EQ(stageDone[static_cast<std::size_t>(item->id)], 2) << "item " << item->id;
          bodies.push_back(item->id);
          // The body of an item runs only once the item three stages later was delivered,
          // or once the scan ended.
          EXPECT_TRUE(delivered == count || delivered >= item->id + 12) << "item " << item->id;
        });
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(bodies[static_cast<std::size_t>(i)], i);
  }
}

}  // namespace
