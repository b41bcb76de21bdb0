// The hand-off between the worker and the audio thread: what waits, what the
// audio thread receives, and a table handed over again after a reset.
#include <gtest/gtest.h>

#include "TableHandoff.h"

namespace {

struct Taken {
    int tables = 0;
    float firstRatio = 0;
};

Taken collect(TableHandoff& h) {
    Taken t;
    EXPECT_TRUE(h.tryCollect([&](const quor::ModeTable& table) {
        ++t.tables;
        t.firstRatio = table.ratio[0];
    }));
    return t;
}

TEST(TableHandoff, TablesWaitUntilTakenAndComeAgainAfterAReset) {
    TableHandoff h;
    h.redeliver();  // nothing delivered yet: nothing to hand over again
    EXPECT_FALSE(h.delivered());
    EXPECT_FALSE(h.waiting());
    EXPECT_EQ(collect(h).tables, 0);

    quor::ModeTable table;
    table.ratio[0] = 1.5f;
    h.deliver(table);
    EXPECT_TRUE(h.delivered());
    EXPECT_TRUE(h.waiting());
    const Taken first = collect(h);
    EXPECT_EQ(first.tables, 1);
    EXPECT_EQ(first.firstRatio, 1.5f);
    EXPECT_FALSE(h.waiting());
    EXPECT_EQ(collect(h).tables, 0);

    h.redeliver();
    const Taken again = collect(h);
    EXPECT_EQ(again.tables, 1);
    EXPECT_EQ(again.firstRatio, 1.5f);

    h.deliver(table);
    h.discard();
    EXPECT_EQ(collect(h).tables, 0);
}

} // namespace
