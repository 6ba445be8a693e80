// The connection's receive buffer: 4096-byte steps above the count, the
// bytes behind the length kept zero, never shrinking.
#include "console/searchsockets.h"

#include <gtest/gtest.h>

namespace {

TEST(PlvDataBufferTest, GrowsInWholeStepsAboveTheCountAndNeverShrinks)
{
    struct Step {
        DWORD Length;      // set before the growth
        DWORD Count;
        DWORD Capacity;    // after it
    };
    const Step Steps[] = {
        {0, 0, 4096},         // the first growth: a whole step above 0
        {0, 100, 4096},       // fits: nothing allocated
        {10, 4096, 4096},     // equal to the capacity: fits
        {10, 4097, 8192},     // one step more
        {20, 5000, 8192},
        {30, 20000, 20480},   // (20000 - 8192) / 4096 + 1 steps
        {40, 10, 20480},      // never shrinks
    };
    PlvDataBuffer Buffer;
    for (const Step& S : Steps) {
        if (Buffer.Data != NULL)
            memset(Buffer.Data, 0xAB, Buffer.Capacity);
        Buffer.Length = S.Length;
        BYTE* Data = Buffer.Grow(S.Count);
        ASSERT_NE(Data, nullptr) << S.Count;
        EXPECT_EQ(Data, Buffer.Data);
        EXPECT_EQ(Buffer.Capacity, S.Capacity) << S.Count;
        EXPECT_EQ(Buffer.Free, S.Capacity - S.Length);
        for (DWORD i = S.Length; i < Buffer.Capacity; i++)
            ASSERT_EQ(Data[i], 0) << i;
        for (DWORD i = 0; i < S.Length; i++)
            ASSERT_EQ(Data[i], 0xAB) << i;
    }
}

TEST(PlvDataBufferTest, AnEmptyBufferTakesAStepAboveExactlyAStep)
{
    PlvDataBuffer Buffer;
    ASSERT_NE(Buffer.Grow(4096), nullptr);
    EXPECT_EQ(Buffer.Capacity, 8192u);
}

}
