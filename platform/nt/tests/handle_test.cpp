/*
 * Checks the handle table and the reference counts of the objects behind it. The helper creates an
 * object, marks its body and inserts it, after which the handle holds the reference that keeps it
 * alive. Tests look handles up, close them and count how often the delete routine ran. That
 * counter is shared by all tests here, so it is cleared before each one.
 */
#include "nt/nt.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

std::atomic<int> Deleted;
// Runs when the last reference goes. The marker written by Make must still be there, so a body
// deleted too late or overwritten shows up as a failure.
void CountDelete(PVOID Object)
{
    EXPECT_EQ(*(ULONG*)Object, 0xABCDu);
    Deleted++;
}
const NT_OBJECT_TYPE CountedType = {"Counted", CountDelete};
const NT_OBJECT_TYPE PlainType = {"Plain", NULL};

class HandleTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Deleted = 0;
    }

    // Returns the handle as the sole owner of the object: closing it deletes the body unless
    // someone has referenced it meanwhile.
    HANDLE Make(PCNT_OBJECT_TYPE type = &CountedType)
    {
        auto* body = (ULONG*)NtObject_Create(type, sizeof(ULONG));
        EXPECT_NE(body, nullptr);
        EXPECT_EQ(*body, 0u);    // zero-filled
        *body = 0xABCD;
        HANDLE handle = NULL;
        EXPECT_EQ(NtHandle_Insert(body, &handle), STATUS_SUCCESS);
        return handle;
    }
};

TEST_F(HandleTest, HandlesLookLikeKernelHandles)
{
    std::set<HANDLE> seen;
    std::vector<HANDLE> handles;
    for (int i = 0; i < 10; i++) {
        HANDLE handle = Make();
        ULONG_PTR value = (ULONG_PTR)handle;
        EXPECT_NE(handle, (HANDLE)NULL);
        EXPECT_NE(value, (ULONG_PTR)-1);
        EXPECT_EQ(value % 4, 0u);
        // The upper 33 bits must be set, which places the value in the top 2 GB of the address
        // range, away from user handles.
        EXPECT_EQ(value & 0xFFFFFFFF80000000ull, 0xFFFFFFFF80000000ull);
        EXPECT_TRUE(seen.insert(handle).second);
        handles.push_back(handle);
    }
    EXPECT_EQ(NtHandle_OpenCount(), 10u);
    for (HANDLE handle : handles)
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(Deleted, 10);
    EXPECT_EQ(NtHandle_OpenCount(), 0u);
}

TEST_F(HandleTest, LookupChecksHandleAndType)
{
    HANDLE handle = Make();
    PVOID object = NULL;
    ASSERT_EQ(NtHandle_Reference(handle, &CountedType, &object), STATUS_SUCCESS);
    EXPECT_EQ(NtObject_GetType(object), &CountedType);
    NtObject_Dereference(object);
    EXPECT_EQ(NtHandle_Reference(handle, NULL, &object), STATUS_SUCCESS);
    NtObject_Dereference(object);
    // A failed lookup takes no reference, so no dereference follows it. The single deletion
    // counted at the end depends on that.
    EXPECT_EQ(NtHandle_Reference(handle, &PlainType, &object), STATUS_OBJECT_TYPE_MISMATCH);
    // In turn: null, the all-ones value, a misaligned value, one past the handles in use, and a
    // small one without the upper bits.
    for (HANDLE bad : {(HANDLE)NULL, (HANDLE)-1, (HANDLE)((ULONG_PTR)handle + 1), (HANDLE)((ULONG_PTR)handle + 400),
                       (HANDLE)(ULONG_PTR)4})
        EXPECT_EQ(NtHandle_Reference(bad, NULL, &object), STATUS_INVALID_HANDLE) << bad;
    ASSERT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(NtHandle_Reference(handle, NULL, &object), STATUS_INVALID_HANDLE);
    EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
    EXPECT_EQ(Deleted, 1);
}

TEST_F(HandleTest, ObjectOutlivesItsHandleWhileReferenced)
{
    HANDLE handle = Make();
    PVOID object;
    ASSERT_EQ(NtHandle_Reference(handle, &CountedType, &object), STATUS_SUCCESS);
    // Three references now exist: the handle's, the lookup's and this one. Closing leaves two, and
    // the object is deleted at the second dereference.
    NtObject_Reference(object);
    ASSERT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(Deleted, 0);
    NtObject_Dereference(object);
    EXPECT_EQ(Deleted, 0);
    NtObject_Dereference(object);
    EXPECT_EQ(Deleted, 1);
}

TEST_F(HandleTest, PoolFailureAndReset)
{
    NtTest_FailAllocations(1);
    EXPECT_EQ(NtObject_Create(&CountedType, 16), nullptr);
    Make();
    Make(&PlainType);
    EXPECT_EQ(NtHandle_OpenCount(), 2u);
    // What a test leaves open, the platform reset closes.
    NtTest_ResetPlatform();
    EXPECT_EQ(NtHandle_OpenCount(), 0u);
    // Both objects are gone, but PlainType has no delete routine, so just one is counted.
    EXPECT_EQ(Deleted, 1);
}

TEST_F(HandleTest, ConcurrentUseAndClose)
{
    constexpr int Rounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([this] {
            for (int i = 0; i < Rounds; i++) {
                HANDLE handle = Make();
                PVOID object;
                ASSERT_EQ(NtHandle_Reference(handle, &CountedType, &object), STATUS_SUCCESS);
                ASSERT_EQ(ZwClose(handle), STATUS_SUCCESS);
                // The handle is closed by now and the lookup's reference alone keeps the body, so
                // the marker must still be readable.
                EXPECT_EQ(*(ULONG*)object, 0xABCDu);
                NtObject_Dereference(object);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // 4 threads of 2000 rounds make 8000 deletions. The counts are read after the joins, when no
    // thread can change them any more.
    EXPECT_EQ(Deleted, 4 * Rounds);
    EXPECT_EQ(NtHandle_OpenCount(), 0u);
}

}
