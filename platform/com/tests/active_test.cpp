#include "com/active.h"

#include "testing/plvtest.h"

namespace {
class ActiveObjectTest : public PlvRootTest {};

const CLSID ClassA = {0x6B1C2E41, 0x3F5A, 0x4C11, {0x9E, 0x21, 0x5D, 0x0A, 0x7B, 0x33, 0x44, 0x02}};
const CLSID ClassB = {0x6B1C2E42, 0x3F5A, 0x4C11, {0x9E, 0x21, 0x5D, 0x0A, 0x7B, 0x33, 0x44, 0x03}};

// An object that counts its references and, when runnable, its starts.
struct Counted : IRunnableObject {
    explicit Counted(bool Runnable, HRESULT RunResult = S_OK) : Runnable(Runnable), RunResult(RunResult) {}
    bool Runnable;
    HRESULT RunResult;
    ULONG Refs = 1;
    int Runs = 0;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || (Runnable && riid == IID_IRunnableObject)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT GetRunningClass(CLSID*) override { return E_NOTIMPL; }
    HRESULT Run(void*) override
    {
        Runs++;
        return RunResult;
    }
    BOOL IsRunning() override { return Runs > 0; }
    HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
    HRESULT SetContainedObject(BOOL) override { return S_OK; }
};

TEST_F(ActiveObjectTest, TheNewestEntryOfAClassIsFoundUntilRevoked)
{
    Counted First(false), Second(false), Other(false);
    DWORD One = 0, Two = 0, Three = 0;
    IUnknown* Found = &First;
    EXPECT_EQ(GetActiveObject(ClassA, NULL, &Found), MK_E_UNAVAILABLE);
    EXPECT_EQ(Found, nullptr);
    ASSERT_EQ(RegisterActiveObject(&First, ClassA, ACTIVEOBJECT_STRONG, &One), S_OK);
    ASSERT_EQ(RegisterActiveObject(&Second, ClassA, ACTIVEOBJECT_STRONG, &Two), S_OK);
    ASSERT_EQ(RegisterActiveObject(&Other, ClassB, ACTIVEOBJECT_STRONG, &Three), S_OK);
    EXPECT_NE(One, Two);
    EXPECT_EQ(First.Refs, 2u);

    ASSERT_EQ(GetActiveObject(ClassA, NULL, &Found), S_OK);
    EXPECT_EQ(Found, &Second);
    Found->Release();
    EXPECT_EQ(RevokeActiveObject(Two, NULL), S_OK);
    EXPECT_EQ(Second.Refs, 1u);
    EXPECT_EQ(RevokeActiveObject(Two, NULL), E_INVALIDARG);
    ASSERT_EQ(GetActiveObject(ClassA, NULL, &Found), S_OK);
    EXPECT_EQ(Found, &First);
    Found->Release();
    ASSERT_EQ(GetActiveObject(ClassB, NULL, &Found), S_OK);
    EXPECT_EQ(Found, &Other);
    Found->Release();

    EXPECT_EQ(RevokeActiveObject(One, NULL), S_OK);
    EXPECT_EQ(RevokeActiveObject(Three, NULL), S_OK);
    EXPECT_EQ(GetActiveObject(ClassA, NULL, &Found), MK_E_UNAVAILABLE);
    EXPECT_EQ(First.Refs, 1u);
    EXPECT_EQ(RegisterActiveObject(NULL, ClassA, 0, &One), E_INVALIDARG);
}

TEST_F(ActiveObjectTest, RunStartsOnlyRunnableObjects)
{
    Counted Plain(false), Runnable(true), Refusing(true, E_FAIL);
    EXPECT_EQ(OleRun(&Plain), S_OK);
    EXPECT_EQ(OleRun(&Runnable), S_OK);
    EXPECT_EQ(Runnable.Runs, 1);
    EXPECT_EQ(OleRun(&Refusing), E_FAIL);
    EXPECT_EQ(OleRun(NULL), E_INVALIDARG);
    EXPECT_EQ(Runnable.Refs, 1u);
}
}  // namespace
