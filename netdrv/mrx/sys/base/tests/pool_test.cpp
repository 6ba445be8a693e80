/*
 * Exercises the pool allocator and the list helpers on real blocks and nodes. Blocks come back
 * zeroed, growing one keeps its contents, and a failed growth leaves the old block with the
 * caller. The list test builds nodes from pool blocks, moves the whole chain to a second head and
 * frees it from there.
 */
#include "pool.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

class PoolTest : public PlvRootTest {};

TEST_F(PoolTest, ZeroSizeGivesOneZeroedByte)
{
    auto* p = static_cast<UCHAR*>(Pool_Alloc(0, PLV_TAG_MISC));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    Pool_Free(p);
    Pool_Free(NULL);
}

TEST_F(PoolTest, ReallocKeepsOldBytesAndZeroesTheRest)
{
    auto* old = static_cast<UCHAR*>(Pool_Alloc(10, PLV_TAG_MISC));
    ASSERT_NE(old, nullptr);
    for (int i = 0; i < 10; i++)
        old[i] = (UCHAR)(i + 1);
    // The third argument is the number of bytes to add, not the new size: 10 + 6 gives the 16
    // bytes checked below.
    auto* grown = static_cast<UCHAR*>(Pool_Realloc(old, 10, 6, PLV_TAG_MISC));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(grown[i], i + 1);
    for (int i = 10; i < 16; i++)
        EXPECT_EQ(grown[i], 0);

    // On failure the old block stays with the caller, unchanged.
    NtTest_FailAllocations(1);
    EXPECT_EQ(Pool_Realloc(grown, 16, 4, PLV_TAG_MISC), nullptr);
    EXPECT_EQ(grown[9], 10);
    Pool_Free(grown);

    auto* fresh = static_cast<UCHAR*>(Pool_Realloc(NULL, 0, 4, PLV_TAG_MISC));
    ASSERT_NE(fresh, nullptr);
    Pool_Free(fresh);

    auto* np = Pool_AllocNonPaged(32);
    EXPECT_NE(np, nullptr);
    Pool_Free(np);
}

struct Node {
    LIST_ENTRY Link;
    int Value;
};

TEST_F(PoolTest, ListCountMoveAndFree)
{
    LIST_ENTRY head;
    InitializeListHead(&head);
    EXPECT_EQ(List_Count(&head), 0u);
    for (int i = 0; i < 3; i++) {
        auto* n = static_cast<Node*>(Pool_Alloc(sizeof(Node), PLV_TAG_MISC));
        ASSERT_NE(n, nullptr);
        n->Value = i;
        // Tail insertion keeps the values in the order 0, 1, 2, which the walk after the move
        // relies on.
        InsertTailList(&head, &n->Link);
    }
    EXPECT_EQ(List_Count(&head), 3u);

    LIST_ENTRY target;
    List_MoveAll(&head, &target);
    // The emptied head holds NULL links, not links to itself, so it needs InitializeListHead
    // before it can serve as a list again.
    EXPECT_EQ(head.Flink, nullptr);
    EXPECT_EQ(head.Blink, nullptr);
    EXPECT_EQ(List_Count(&target), 3u);
    int expect = 0;
    for (PLIST_ENTRY e = target.Flink; e != &target; e = e->Flink)
        EXPECT_EQ(CONTAINING_RECORD(e, Node, Link)->Value, expect++);

    List_FreeAll(&target);
    EXPECT_TRUE(IsListEmpty(&target));
    List_FreeAll(NULL);
}
