// The objects an item holds and hands on, and its state answers.
#include "items/itemfields.h"
#include "items/taskcontrol.h"

#include "lvgateway.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "support/bstring.h"
#include "support/comptr.h"

#include <gtest/gtest.h>

namespace {

// Owns one item for the length of a test. A new CItemObj already carries the single reference that
// the destructor gives back, so no AddRef is needed. Copying an Item would release that reference
// twice, so each one stays a named local.
struct Item {
    CItemObj* Object = new CItemObj;
    ~Item() { Object->Release(); }
    CItemObj* operator->() const { return Object; }
};

// Answers IDispatch alone.
class PlainDispatch : public MyIDispatchEventSinkImpl<IDispatch, IID_IDispatch> {};

// The default classes are the outside objects' doubles.
class ItemAuxTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starts at -1 so that a registration which reports no status fails the check below.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // Lets COM unload the libraries whose objects are gone before the root is taken down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
};

// Pointers to members let one test body run over the three properties. They are called through
// Item::Object, since the wrapper's operator-> does not cover the ->* operator.
typedef HRESULT (CItemObj::*HeldGet)(IDispatch**);
typedef HRESULT (CItemObj::*HeldPut)(IDispatch*);

TEST_F(ItemAuxTest, HeldObjectsAreMadeOnFirstUseKeptAndReplaced)
{
    struct Case {
        const char* Name;
        HeldGet Get;
        HeldPut Put;
        const IID* Iid;
        // What putting NULL answers: S_FALSE for the status object, E_INVALIDARG for the other
        // two. Whichever it is, the held object is dropped, since the next get hands out a
        // different one.
        HRESULT PutNone;
    } Cases[] = {
        {"StatusObject", &CItemObj::get_StatusObject, &CItemObj::put_StatusObject, &IID_IStatusObj, S_FALSE},
        {"ErrorReportObject", &CItemObj::get_ErrorReportObject, &CItemObj::put_ErrorReportObject,
         &IID_IErrorReportObj, E_INVALIDARG},
        {"NameConflictResolver", &CItemObj::get_NameConflictResolver, &CItemObj::put_NameConflictResolver,
         &IID_INameConflictResolver, E_INVALIDARG},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Item I;
        LvComPtr<IDispatch> First;
        ASSERT_EQ((I.Object->*C.Get)(First.Put()), S_OK);
        ASSERT_NE(First.Get(), nullptr);
        LvComPtr<IUnknown> AsInterface;
        EXPECT_EQ(First->QueryInterface(*C.Iid, AsInterface.PutVoid()), S_OK);
        AsInterface.Reset();
        LvComPtr<IDispatch> Again;
        ASSERT_EQ((I.Object->*C.Get)(Again.Put()), S_OK);
        // The same pointer shows that the second get returned the held object and made no other.
        EXPECT_EQ(Again.Get(), First.Get());
        Again.Reset();

        // Put back what was given out, then nothing; a new default follows.
        EXPECT_EQ((I.Object->*C.Put)(First.Get()), S_OK);
        EXPECT_EQ((I.Object->*C.Put)(NULL), C.PutNone);
        LvComPtr<IDispatch> Fresh;
        ASSERT_EQ((I.Object->*C.Get)(Fresh.Put()), S_OK);
        // First is still held here, so its address cannot have been reused for the new default.
        // Releasing it earlier would make this check unreliable.
        EXPECT_NE(Fresh.Get(), First.Get());
        Fresh.Reset();
        First.Reset();

        // An object of another interface is refused and leaves none held.
        LvComPtr<PlainDispatch> Plain = LvComPtr_Make<PlainDispatch>();
        EXPECT_EQ((I.Object->*C.Put)(Plain.Get()), E_NOINTERFACE);
        Plain.Reset();
        EXPECT_EQ((I.Object->*C.Get)(NULL), E_POINTER);
    }
}

TEST(ItemAuxSettingsTest, TheItemHasOneTaskControlSettingsObject)
{
    // No outside classes are registered for this test, unlike the one above.
    Item I;
    LvComPtr<IDispatch> First;
    LvComPtr<IDispatch> Second;
    ASSERT_EQ(I->get_TaskControlSettings(First.Put()), S_OK);
    ASSERT_EQ(I->get_TaskControlSettings(Second.Put()), S_OK);
    EXPECT_EQ(First.Get(), Second.Get());
    Second.Reset();
    LvComPtr<ITaskControlSettings> Settings;
    ASSERT_EQ(First->QueryInterface(IID_ITaskControlSettings, Settings.PutVoid()), S_OK);
    First.Reset();
    // Starts from a mode other than the expected one, so a getter that writes nothing is noticed.
    TCS_RETRIEVALMODE Mode = TCS_RETRIEVALMODE_IFCONTAINER;
    EXPECT_EQ(Settings->get_RetrievalMode(&Mode), S_OK);
    EXPECT_EQ(Mode, TCS_RETRIEVALMODE_NONE);
    LvBstr Types;
    EXPECT_EQ(Settings->get_RetrievableItemTypes(Types.Put()), S_OK);
    EXPECT_EQ(std::u16string(Types.Get()), u"");

    LvBstr List(u"Collection,File");
    EXPECT_EQ(Settings->put_RetrievableItemTypes(List.Get()), S_OK);
    EXPECT_EQ(Settings->get_RetrievableItemTypes(Types.Put()), S_OK);
    EXPECT_EQ(std::u16string(Types.Get()), u"Collection,File");
    // NULL clears the list: it reads back as an empty string, not as a null pointer.
    EXPECT_EQ(Settings->put_RetrievableItemTypes(NULL), S_OK);
    EXPECT_EQ(Settings->get_RetrievableItemTypes(Types.Put()), S_OK);
    EXPECT_EQ(std::u16string(Types.Get()), u"");
    // The mode is kept as the number given, so 7 is accepted and read back as 7.
    EXPECT_EQ(Settings->put_RetrievalMode((TCS_RETRIEVALMODE)7), S_OK);
    EXPECT_EQ(Settings->get_RetrievalMode(&Mode), S_OK);
    EXPECT_EQ((int)Mode, 7);
}

VARIANT Flags(LONG value)
{
    // An integer variant owns nothing, so callers may pass it on without clearing it.
    VARIANT Out;
    Out.vt = VT_I4;
    Out.lVal = value;
    return Out;
}

TEST(ItemAuxStateTest, StateAnswersAreTheBitsAsked)
{
    Item I;
    ASSERT_EQ(I->put_TypeNum(3), S_OK);
    LONG State = -1;
    EXPECT_EQ(I->GetStateInfo(Flags(0x10), &State), S_OK);
    EXPECT_EQ(State, 0);
    ASSERT_EQ(I->put_IsLocked(VARIANT_TRUE), S_OK);
    EXPECT_EQ(I->GetStateInfo(Flags(0x10), &State), S_OK);
    EXPECT_EQ(State, 0x10);
    ASSERT_EQ(I->put_IsPrivate(VARIANT_TRUE), S_OK);
    // Two bits asked at once are answered together: 0x10 is still set from the lock and 0x1 comes
    // from the private mark, which gives 0x11.
    EXPECT_EQ(I->GetStateInfo(Flags(0x11), &State), S_OK);
    EXPECT_EQ(State, 0x11);
    // The mask may also come as a 16-bit integer.
    VARIANT Short;
    Short.vt = VT_I2;
    Short.iVal = 0x1;
    EXPECT_EQ(I->GetStateInfo(Short, &State), S_OK);
    EXPECT_EQ(State, 0x1);

    // A new item is empty; one with a handle number is not.
    Item Blank;
    EXPECT_EQ(Blank->GetStateInfo(Flags(0x8), &State), S_OK);
    EXPECT_EQ(State, 0x8);
    ASSERT_EQ(Blank->put_HandleNum(5), S_OK);
    EXPECT_EQ(Blank->GetStateInfo(Flags(0x8), &State), S_OK);
    EXPECT_EQ(State, 0);

    // Related items answer by their handle numbers.
    Item Related;
    ASSERT_EQ(Related->put_HandleNum(8), S_OK);
    // The assignment to m_viewItem takes no reference by itself, so one is added for it. Related
    // is destroyed before Blank, which would otherwise be left pointing at a freed item.
    Related->AddRef();
    Blank->m_viewItem = Related.Object;
    // The mask 0x460 is 0x400, 0x40 and 0x20. Only the view item is set, so 0x20 alone comes back.
    EXPECT_EQ(Blank->GetStateInfo(Flags(0x460), &State), S_OK);
    EXPECT_EQ(State, 0x20);

    // A string is refused as a mask, even when the result pointer is good.
    VARIANT Text;
    Text.vt = VT_BSTR;
    Text.bstrVal = NULL;
    EXPECT_EQ(I->GetStateInfo(Text, &State), E_INVALIDARG);
    EXPECT_EQ(I->GetStateInfo(Flags(0x10), NULL), E_POINTER);
}

}  // namespace
