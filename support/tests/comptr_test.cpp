/*
 * Checks the holders for interface pointers, BSTRs and VARIANTs, and the early-return macros, by
 * following who owns what. Counted objects live on the stack with a count of 1, so a test reads
 * Refs after a step and sees which holder took or gave back a reference. Made is the one that
 * deletes itself on its last release. Step, TwoSteps and Guarded wrap the macros, and their
 * answers and call counts show where a return happened.
 */
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

namespace {
const IID IID_ICounted = {0x5a7e0c41, 0x2b1d, 0x4c3e, {0x9a, 0x10, 0x6f, 0x21, 0x44, 0x03, 0xb7, 0x1e}};
const IID IID_IOther = {0x5a7e0c42, 0x2b1d, 0x4c3e, {0x9a, 0x10, 0x6f, 0x21, 0x44, 0x03, 0xb7, 0x1e}};

// An object that counts its references and answers one interface besides
// IUnknown; a test checks the count it ends with.
struct ICounted : IUnknown {
};
class Counted : public ICounted {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // IID_IOther is not answered, which gives As and QueryTo their failing case.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICounted)) {
            *ppv = static_cast<ICounted*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    ULONG Refs = 1;
};

TEST(ComPtrTest, EachWayInHoldsOneReferenceAndGivesItBack)
{
    Counted Object;
    {
        LvComPtr<ICounted> Shared(&Object);
        EXPECT_EQ(Object.Refs, 2u);
        LvComPtr<ICounted> Copy(Shared);
        EXPECT_EQ(Object.Refs, 3u);
        // A move hands the reference over: the count stays at 3 and Copy is left empty.
        LvComPtr<ICounted> Moved(std::move(Copy));
        EXPECT_EQ(Object.Refs, 3u);
        EXPECT_FALSE(Copy);
        // The alias lets Moved be copied and moved onto itself, and Assign then gives it its own
        // pointer. None of the three may lose the pointer or change the count.
        LvComPtr<ICounted>& Alias = Moved;
        Moved = Alias;
        EXPECT_EQ(Object.Refs, 3u);
        Moved = std::move(Alias);
        EXPECT_EQ(Object.Refs, 3u);
        Moved.Assign(Moved.Get());
        EXPECT_EQ(Object.Refs, 3u);
        Moved = nullptr;
        EXPECT_EQ(Object.Refs, 2u);
    }
    EXPECT_EQ(Object.Refs, 1u);

    // This is the reference that Attach takes over without adding one: the count stays at 2 and
    // the holder's end brings it to 1.
    Object.AddRef();
    {
        LvComPtr<ICounted> Owner;
        Owner.Attach(&Object);
        EXPECT_EQ(Object.Refs, 2u);
    }
    EXPECT_EQ(Object.Refs, 1u);

    LvComPtr<ICounted> Giver(&Object);
    // Detach leaves the count alone, so the reference now belongs to Taken and must be released by
    // hand.
    ICounted* Taken = Giver.Detach();
    EXPECT_EQ(Taken, &Object);
    EXPECT_EQ(Object.Refs, 2u);
    Taken->Release();
}

// A heap object that goes with its last reference and says so.
class Made final : public Counted {
public:
    Made(int value, bool* gone) : Value(value), Gone(gone) {}
    ULONG Release() override
    {
        // Kept in a local because Refs cannot be read after delete this; the flag is set before
        // the delete for the same reason.
        ULONG Left = --Refs;
        if (Left == 0) {
            *Gone = true;
            delete this;
        }
        return Left;
    }
    int Value;
    bool* Gone;
};

TEST(ComPtrTest, MakeHoldsTheNewObjectsOnlyReference)
{
    bool Gone = false;
    {
        LvComPtr<Made> Object = LvComPtr_Make<Made>(7, &Gone);
        ASSERT_TRUE(Object);
        EXPECT_EQ(Object->Value, 7);
        // Make takes over the count of 1 that the object starts with. One reference more and the
        // object would outlive its holder, leaving Gone false.
        EXPECT_EQ(Object->Refs, 1u);
    }
    EXPECT_TRUE(Gone);
}

TEST(ComPtrTest, PutEmptiesTheSlotAndCopyToAddsAReference)
{
    Counted First, Second;
    LvComPtr<ICounted> Holder(&First);
    // Put gives up First, from 2 to 1, before it hands out the slot, so a call can write there
    // without a leak. What is written counts as already owned, hence the AddRef on Second before
    // it is stored.
    ICounted** Slot = Holder.Put();
    EXPECT_EQ(First.Refs, 1u);
    EXPECT_EQ(*Slot, nullptr);
    Second.AddRef();
    *Slot = &Second;
    EXPECT_EQ(Holder.Get(), &Second);

    ICounted* Out = NULL;
    EXPECT_EQ(Holder.CopyTo(&Out), S_OK);
    EXPECT_EQ(Out, &Second);
    EXPECT_EQ(Second.Refs, 3u);
    Out->Release();
    EXPECT_EQ(Holder.CopyTo(NULL), E_POINTER);

    LvComPtr<ICounted> Empty;
    // Non-null at the start, to show that an empty holder clears the target and still answers
    // S_OK.
    Out = &First;
    EXPECT_EQ(Empty.CopyTo(&Out), S_OK);
    EXPECT_EQ(Out, nullptr);
}

TEST(ComPtrTest, AsQueriesIntoAnotherHolderOrItself)
{
    Counted Object;
    LvComPtr<ICounted> Holder(&Object);
    LvComPtr<IUnknown> Unknown;
    EXPECT_EQ(Holder.As(IID_IUnknown, &Unknown), S_OK);
    EXPECT_EQ(Unknown.Get(), static_cast<IUnknown*>(&Object));
    EXPECT_EQ(Object.Refs, 3u);

    // A failed query empties its target too: the reference Unknown held is given back, from 3 to
    // 2.
    EXPECT_EQ(Holder.As(IID_IOther, &Unknown), E_NOINTERFACE);
    EXPECT_FALSE(Unknown);
    EXPECT_EQ(Object.Refs, 2u);

    // Into the holder that asks: the old reference goes only after the new one came.
    EXPECT_EQ(Holder.As(IID_ICounted, &Holder), S_OK);
    EXPECT_EQ(Object.Refs, 2u);

    void* Raw = &Object;
    EXPECT_EQ(Holder.QueryTo(IID_IOther, &Raw), E_NOINTERFACE);
    EXPECT_EQ(Raw, nullptr);

    LvComPtr<ICounted> Empty;
    Unknown.Assign(&Object);
    EXPECT_EQ(Empty.As(IID_IUnknown, &Unknown), E_POINTER);
    EXPECT_FALSE(Unknown);
    EXPECT_EQ(Holder.As<IUnknown>(IID_IUnknown, NULL), E_POINTER);
    Holder.Reset();
    EXPECT_EQ(Object.Refs, 1u);
}

TEST(BstrHolderTest, PutAttachDetachAndCopyTo)
{
    LvBstr Text(u"first");
    BSTR* Slot = Text.Put();
    EXPECT_EQ(*Slot, nullptr);
    *Slot = SysAllocString(u"second");
    // Attaching the string already held must not free it, or the next line would read freed text.
    Text.Attach(Text.Get());
    EXPECT_EQ(std::u16string(Text.Get()), u"second");
    BSTR Copy = NULL;
    EXPECT_EQ(Text.CopyTo(&Copy), S_OK);
    EXPECT_EQ(std::u16string(Copy), u"second");
    EXPECT_NE(Copy, Text.Get());
    // Frees the holder's own string and takes over Copy, which must not be freed separately until
    // Detach hands it back.
    Text.Attach(Copy);
    BSTR Taken = Text.Detach();
    EXPECT_EQ(Taken, Copy);
    EXPECT_EQ(Text.Get(), nullptr);
    SysFreeString(Taken);
    EXPECT_EQ(Text.CopyTo(NULL), E_POINTER);
}

TEST(VariantHolderTest, TheValueIsClearedOnceAndHandedOver)
{
    Counted Object;
    {
        LvVariant Value;
        VARIANT* Slot = Value.Put();
        Slot->vt = VT_UNKNOWN;
        Slot->punkVal = &Object;
        // Clearing a VT_UNKNOWN releases punkVal, so the reference stored by hand has to be
        // counted. The copy makes it 3; VariantClear and the second Put take one each.
        Object.AddRef();
        VARIANT Copy;
        EXPECT_EQ(Value.CopyTo(&Copy), S_OK);
        EXPECT_EQ(Object.Refs, 3u);
        VariantClear(&Copy);
        Value.Put();
        EXPECT_EQ(Object.Refs, 1u);
        EXPECT_EQ(Value.Value.vt, VT_EMPTY);

        // The target's old value is cleared before the move (LeakSanitizer
        // would find its text otherwise).
        Value.Put()->vt = VT_BSTR;
        Value.Value.bstrVal = SysAllocString(u"kept");
        VARIANT Out;
        Out.vt = VT_BSTR;
        Out.bstrVal = SysAllocString(u"old");
        EXPECT_EQ(Value.Detach(&Out), S_OK);
        EXPECT_EQ(Value.Value.vt, VT_EMPTY);
        EXPECT_EQ(std::u16string(Out.bstrVal), u"kept");
        VariantClear(&Out);
        EXPECT_EQ(Value.Detach(NULL), E_POINTER);
    }
}

HRESULT Step(HRESULT hr, int* calls)
{
    ++*calls;
    return hr;
}

HRESULT TwoSteps(HRESULT first, HRESULT second, int* calls)
{
    // Only a failure returns here. With S_FALSE first the second step still runs, for 2 calls,
    // while E_FAIL ends it after 1.
    LV_RETURN_IF_FAILED(Step(first, calls));
    LV_RETURN_IF_FAILED(Step(second, calls));
    return S_FALSE;
}

HRESULT Guarded(IUnknown* in, IUnknown** out)
{
    // The order decides what happens to out: a null in returns before out is touched, so it keeps
    // its old value, while later returns leave it cleared.
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, in);
    LV_RETURN_IF_FAILED(Lv_OutParam(out));
    // The value 1 is only compared and never used as an object; it gives a failure that comes
    // after out was cleared.
    LV_RETURN_HR_IF(E_ACCESSDENIED, in == reinterpret_cast<IUnknown*>(1));
    return S_OK;
}

TEST(ComErrorMacrosTest, AFailureReturnsAtOnceAndALoggedOneGoesOn)
{
    struct Case {
        HRESULT First, Second, Answer;
        int Calls;
    } Cases[] = {
        {S_OK, S_OK, S_FALSE, 2},
        {E_FAIL, S_OK, E_FAIL, 1},
        {S_FALSE, E_OUTOFMEMORY, E_OUTOFMEMORY, 2},
    };
    for (const Case& C : Cases) {
        int Calls = 0;
        EXPECT_EQ(TwoSteps(C.First, C.Second, &Calls), C.Answer);
        EXPECT_EQ(Calls, C.Calls);
    }

    int Calls = 0;
    testing::internal::CaptureStderr();
    // The macro passes the HRESULT on and runs its expression once, so two uses make 2 calls. Only
    // the failure is logged, with its code and the expression's text.
    EXPECT_EQ(LV_LOG_IF_FAILED(Step(E_NOTIMPL, &Calls)), E_NOTIMPL);
    EXPECT_EQ(LV_LOG_IF_FAILED(Step(S_FALSE, &Calls)), S_FALSE);
    std::string Logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Calls, 2);
    EXPECT_NE(Logged.find("0x80004001 from Step(E_NOTIMPL, &Calls)"), std::string::npos) << Logged;
    EXPECT_EQ(Logged.find("S_FALSE"), std::string::npos) << Logged;

    Counted Object;
    IUnknown* Out = &Object;
    EXPECT_EQ(Guarded(NULL, &Out), E_INVALIDARG);
    EXPECT_EQ(Out, &Object);
    EXPECT_EQ(Guarded(&Object, NULL), E_POINTER);
    EXPECT_EQ(Guarded(reinterpret_cast<IUnknown*>(1), &Out), E_ACCESSDENIED);
    EXPECT_EQ(Out, nullptr);
    Out = &Object;
    EXPECT_EQ(Guarded(&Object, &Out), S_OK);
    EXPECT_EQ(Out, nullptr);
}
} // namespace
