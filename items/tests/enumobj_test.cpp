// The item enumerator: the walk with its position, adding, finding,
// removing, copying, counting, sorting and persisting items.
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "itemtesting.h"
#include "listtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TestList {
    // The new list starts with one reference, which the destructor gives back.
    CEnumObj* List = new CEnumObj;
    TestList() = default;
    // A copy would release the same list a second time, so copying is ruled out.
    TestList(const TestList&) = delete;
    TestList& operator=(const TestList&) = delete;
    ~TestList() { List->Release(); }

    // A new item of the list with a type, handle, parent and title.
    CItemObj* Add(LONG type, LONG handle, LONG parent = 0, const WCHAR* title = NULL)
    {
        // The list keeps the item; the reference made here goes at the end.
        LvComPtr<IDispatch> Made;
        // newItem links the item at the end of the chain and hands out a reference as well.
        EXPECT_EQ(List->newItem(Made.Put()), S_OK);
        auto* Item = static_cast<CItemObj*>(static_cast<IItemObj*>(Made.Get()));
        Item->put_TypeNum(type);
        Item->put_HandleNum(handle);
        Item->put_Parent(parent);
        if (title != NULL) {
            LvBstr Text(title);
            Item->put_Title(Text.Get());
        }
        // The pointer carries no reference of its own and is good only while the list keeps the
        // item. A test that removes an item and goes on reading it has to call AddRef first.
        return Item;
    }
    // The handle numbers in chain order.
    std::string Handles() const
    {
        // Follows the chain itself and leaves the list's position alone, so it can be called in
        // the middle of a walk.
        std::string Seen;
        for (CItemObj* Item = List->FirstLive(); Item != NULL; Item = List->NextLive(Item))
            Seen += (Seen.empty() ? "" : " ") + std::to_string(GetHeader(Item, LvxAtId, 4));
        return Seen;
    }
    // The handles the walk hands out from reset to the end.
    std::string Walked() const
    {
        // This goes through the public walk and its reset moves the position, so it disturbs a
        // walk already under way. The last item arrives with a nonzero Result, and its handle is
        // added before the loop condition is tested again.
        std::string Seen;
        LONG Result = 0;
        List->reset(&Result);
        while (Result == 0) {
            LvComPtr<IDispatch> Item;
            if (List->Next(&Result, Item.Put()) != S_OK)
                break;
            LONG Handle = 0;
            static_cast<IItemObj*>(static_cast<CItemObj*>(static_cast<IItemObj*>(Item.Get())))->get_HandleNum(&Handle);
            Seen += (Seen.empty() ? "" : " ") + std::to_string(Handle);
        }
        return Seen;
    }
    // The chain's links agree both ways, the tail is its end and the
    // count is its length.
    void ExpectSound() const
    {
        // The walk uses m_head and m_nextItem directly. For an empty list Previous stays NULL and
        // Count stays 0, so the tail has to be NULL and the stored count 0 as well.
        LONG Count = 0;
        CItemObj* Previous = NULL;
        for (CItemObj* Item = List->m_head; Item != NULL; Item = Item->m_nextItem) {
            EXPECT_EQ(Item->m_previousItem, Previous);
            EXPECT_EQ(Item->m_inUse, 1u);
            Previous = Item;
            Count++;
        }
        EXPECT_EQ(List->m_tail, Previous);
        EXPECT_EQ(List->m_count, Count);
    }
};

TEST(EnumObjTest, NextHandsOutEachItemAndTellsTheLast)
{
    TestList L;
    LONG Result = -1;
    // The pointer starts as a value that is not null, so the check below shows that Next clears it
    // even when it fails.
    IDispatch* Item = (IDispatch*)1;
    EXPECT_EQ(L.List->Next(&Result, &Item), E_UNEXPECTED);
    EXPECT_EQ(Item, nullptr);
    EXPECT_EQ(L.List->reset(&Result), S_OK);
    // An empty list is told by Result while the call itself succeeds.
    EXPECT_EQ(Result, 259);
    // The two missing pointers give different errors: E_POINTER for the result and E_INVALIDARG
    // for the item.
    EXPECT_EQ(L.List->Next(NULL, &Item), E_POINTER);
    EXPECT_EQ(L.List->Next(&Result, NULL), E_INVALIDARG);

    L.Add(2, 1);
    L.Add(2, 2);
    EXPECT_EQ(L.List->Next(&Result, &Item), E_UNEXPECTED);    // no reset yet
    // A position of 0 means that there is none. It stays 0 after the items are added and changes
    // only with reset.
    LONG Position = -1;
    L.List->get_NextPos(&Position);
    EXPECT_EQ(Position, 0);
    EXPECT_EQ(L.List->reset(&Result), S_OK);
    EXPECT_EQ(Result, 0);
    L.List->get_NextPos(&Position);
    EXPECT_NE(Position, 0);
    EXPECT_EQ(L.List->get_nextItem(&Item), S_OK);
    Item->Release();
    // S_FALSE still comes with an item and a reference, so it is no failure here and the item has
    // to be released.
    EXPECT_EQ(L.List->get_nextItem(&Item), S_FALSE);    // the last one
    ASSERT_NE(Item, nullptr);
    Item->Release();
    L.List->get_NextPos(&Position);
    EXPECT_EQ(Position, 0);
    // Going past the last item leaves no position, and the walk has to be reset before it can
    // start again, as Walked does.
    EXPECT_EQ(L.List->get_nextItem(&Item), E_UNEXPECTED);
    EXPECT_EQ(L.Walked(), "1 2");
}

TEST(EnumObjTest, RemoveItemMovesTheHeadAndPositionOn)
{
    TestList L;
    CItemObj* First = L.Add(2, 1);
    CItemObj* Second = L.Add(2, 2);
    CItemObj* Third = L.Add(2, 3);
    LONG Result = 0;
    L.List->reset(&Result);
    // The extra reference keeps the item readable after the list has let go of it.
    First->AddRef();
    EXPECT_EQ(L.List->RemoveItem(static_cast<IItemObj*>(First), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(First->m_inUse, 0u);
    EXPECT_EQ(First->m_nextItem, nullptr);
    EXPECT_EQ(L.List->m_head, Second);
    // Reset had put the position on the first item. Removing that item moves the position to the
    // next one, so a walk can go on from there.
    EXPECT_EQ(L.List->m_position, Second);
    EXPECT_EQ(L.List->RemoveItem(static_cast<IItemObj*>(First), &Result), S_OK);
    // Removing an item that is no longer linked is not an error. The call answers S_OK and Result
    // is 1 in place of 0.
    EXPECT_EQ(Result, 1);
    First->Release();
    // This takes away the tail, so the check that follows also shows that m_tail went back to the
    // second item. The item added next has to join on there.
    EXPECT_EQ(L.List->RemoveItem(static_cast<IItemObj*>(Third), &Result), S_OK);
    EXPECT_EQ(L.Handles(), "2");
    L.ExpectSound();
    L.Add(2, 4);
    EXPECT_EQ(L.Handles(), "2 4");
    L.ExpectSound();
    EXPECT_EQ(L.List->RemoveItem(NULL, &Result), E_INVALIDARG);
    EXPECT_EQ(L.List->RemoveItem(static_cast<IItemObj*>(Second), NULL), E_POINTER);
    EXPECT_EQ(L.List->Clear(&Result), S_OK);
    EXPECT_EQ(L.Handles(), "");
    // After Clear the head, the tail and the count all have to be back to those of an empty list.
    L.ExpectSound();
}

TEST(EnumObjTest, GetNodeFindsACollectionOrMakesTheServerItem)
{
    TestList L;
    // One document and one collection, so that a match on the number alone can be told from a
    // match on the type as well.
    L.Add(3, 5);
    L.Add(2, 7);
    IDispatch* Found = NULL;
    EXPECT_EQ(L.List->GetNode(7, &Found), S_OK);
    LONG Value = 0;
    static_cast<IItemObj*>(static_cast<CItemObj*>(static_cast<IItemObj*>(Found)))->get_TypeNum(&Value);
    EXPECT_EQ(Value, 2);
    Found->Release();
    EXPECT_EQ(L.List->GetNode(5, &Found), S_FALSE);    // a document is no collection
    EXPECT_EQ(Found, nullptr);
    // No item with number 0 is in the list yet. The call makes one and links it at the end, which
    // gives 5 7 0 below.
    EXPECT_EQ(L.List->GetNode(0, &Found), S_OK);
    auto* Server = static_cast<CItemObj*>(static_cast<IItemObj*>(Found));
    EXPECT_EQ(GetHeader(Server, LvxAtClass, 2), 1u);
    EXPECT_EQ(GetHeader(Server, LvxAtFirstParent, 4), 0xFFFFFFFFu);
    EXPECT_EQ(L.Handles(), "5 7 0");
    Found->Release();
    EXPECT_EQ(L.List->GetNode(0, NULL), E_POINTER);

    // Under bit 31 the found item records the list as its owner.
    L.List->put_flags((LONG)EnumRecordsOwner);
    EXPECT_EQ(L.List->GetNode(7, &Found), S_OK);
    // Both sides are recorded: the found item points to the list, and the list notes itself as the
    // owner.
    EXPECT_EQ(static_cast<CItemObj*>(static_cast<IItemObj*>(Found))->m_ownerLink, L.List);
    EXPECT_EQ(L.List->m_ownerEnum, L.List);
    Found->Release();
}

TEST(EnumObjTest, GetNode2FindsAHandleTextExactly)
{
    TestList L;
    L.Add(2, 7);
    // The rows share one list, so After builds up from row to row and their order matters. Letter
    // case counts in the handle text. The last two rows each add an item with handle 0, even
    // though the second of them finds one already there.
    const struct {
        const WCHAR* Handle;
        HRESULT Hr;
        const char* After;
    } Cases[] = {
        {u"Collection-7", S_OK, "7"},
        {u"collection-7", S_FALSE, "7"},
        {u"Collection-8", S_FALSE, "7"},
        {u"Collection-0", S_OK, "7 0"},
        {u"", S_OK, "7 0 0"},
    };
    for (const auto& C : Cases) {
        LvBstr Handle(C.Handle);
        LvComPtr<IDispatch> Found;
        VARIANT Missing;
        VariantInit(&Missing);
        EXPECT_EQ(L.List->GetNode2(Handle.Get(), Missing, Found.Put()), C.Hr) << (const char*)C.After;
        // A node is handed out exactly when the answer is S_OK, and S_FALSE leaves the pointer
        // null.
        EXPECT_EQ(Found.Get() != NULL, C.Hr == S_OK);
        Found.Reset();
        EXPECT_EQ(L.Handles(), C.After);
    }
}

TEST(EnumObjTest, Attach2AddsByReferenceOrByCopyAtTheEndOrThePosition)
{
    TestList L;
    L.Add(2, 1);
    L.Add(2, 2);
    // An item that belongs to no list yet, which is what linking by reference needs.
    TestItem Loose;
    Loose.Item->put_HandleNum(9);
    LvComPtr<IDispatch> Attached;
    // By reference at the end: the item itself is linked.
    ASSERT_EQ(L.List->Attach2(static_cast<IItemObj*>(Loose.Item), TestLong((LONG)0x80000000), Attached.Put()), S_OK);
    // The same pointer comes back, so no copy was made. Both sides are cast along the same path,
    // which keeps the pointer comparison valid.
    EXPECT_EQ(Attached.Get(), static_cast<IDispatch*>(static_cast<IItemObj*>(Loose.Item)));
    Attached.Reset();
    EXPECT_EQ(L.Handles(), "1 2 9");
    // Once linked it cannot be linked again.
    EXPECT_EQ(L.List->Attach2(static_cast<IItemObj*>(Loose.Item), TestLong((LONG)0x80000000), NULL), E_INVALIDARG);
    // By copy before the position, which then stands on the copy.
    LONG Result = 0;
    // Reset puts the position on item 1 and one Next moves it to item 2. The copy then goes in
    // between, which gives 1 9 2 9.
    L.List->reset(&Result);
    LvComPtr<IDispatch> Skipped;
    L.List->Next(&Result, Skipped.Put());
    Skipped.Reset();
    ASSERT_EQ(L.List->Attach2(static_cast<IItemObj*>(Loose.Item), TestLong(0x40000000), Attached.Put()), S_OK);
    EXPECT_NE(Attached.Get(), static_cast<IDispatch*>(static_cast<IItemObj*>(Loose.Item)));
    EXPECT_EQ(L.List->m_position, static_cast<CItemObj*>(static_cast<IItemObj*>(Attached.Get())));
    Attached.Reset();
    EXPECT_EQ(L.Handles(), "1 9 2 9");
    // By copy at the end with the flags missing.
    VARIANT Missing;
    VariantInit(&Missing);
    // This is how Automation passes an optional argument that was left out. It is not the same as
    // an empty variant.
    Missing.vt = VT_ERROR;
    Missing.scode = DISP_E_PARAMNOTFOUND;
    EXPECT_EQ(L.List->Attach2(static_cast<IItemObj*>(Loose.Item), Missing, NULL), S_OK);
    EXPECT_EQ(L.Handles(), "1 9 2 9 9");
    L.ExpectSound();
    // The flags have to be a number or left out. A text is refused even when it could be read as a
    // number.
    TestArg Text(TestText(u"0"));
    EXPECT_EQ(L.List->Attach2(static_cast<IItemObj*>(Loose.Item), Text, NULL), E_INVALIDARG);
    EXPECT_EQ(L.List->Attach2(NULL, Missing, NULL), E_INVALIDARG);
    // Inserting before the head of an empty position makes a new head.
    L.List->m_position = NULL;
    // Copies can be taken from Loose again and again, although it is itself linked in this list.
    // Only linking it by reference a second time is refused.
    ASSERT_EQ(L.List->Attach2(static_cast<IItemObj*>(Loose.Item), TestLong(0x40000000), NULL), S_OK);
    EXPECT_EQ(L.Handles(), "9 1 9 2 9 9");
    L.ExpectSound();
}

TEST(EnumObjTest, AttachCopiesAnItemOfOursAndRefusesOthers)
{
    TestList L;
    TestItem Source;
    Source.Item->put_HandleNum(12);
    LONG Result = -1;
    EXPECT_EQ(L.List->Attach(static_cast<IItemObj*>(Source.Item), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    EXPECT_EQ(L.Handles(), "12");
    // The list holds a copy, so Source stays on its own and can be used or released independently.
    EXPECT_NE(L.List->m_head, Source.Item);
    TestList Other;
    // An enumerator is also an object of this library, but it is not an item and is refused just
    // like a null pointer.
    EXPECT_EQ(L.List->Attach(static_cast<IEnumObj*>(Other.List), &Result), E_INVALIDARG);
    EXPECT_EQ(L.List->Attach(NULL, &Result), E_INVALIDARG);
    EXPECT_EQ(L.List->Attach(static_cast<IItemObj*>(Source.Item), NULL), E_POINTER);
}

TEST(EnumObjTest, CopyToCopiesEveryItemIntoTheTarget)
{
    TestList From, To;
    LONG Result = 0;
    EXPECT_EQ(From.List->CopyTo(static_cast<IEnumObj*>(To.List), &Result), S_OK);
    // Copying from an empty list succeeds, and Result alone says that there was nothing to copy.
    // The target stays empty, as the later handles show.
    EXPECT_EQ(Result, 259);
    From.Add(2, 1, 0, u"one");
    From.Add(3, 2, 1, u"two");
    To.Add(2, 5);
    EXPECT_EQ(From.List->CopyTo(static_cast<IEnumObj*>(To.List), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // The copies go behind what the target already holds, in the order of the source.
    EXPECT_EQ(To.Handles(), "5 1 2");
    WString Title;
    // The tail is the copy of item 2, so its title shows that the properties travel along with the
    // handle.
    GetStringProp(To.List->m_tail, ItemPropTitle, Title);
    EXPECT_EQ(std::u16string(Title.GetText()), u"two");
    EXPECT_EQ(From.List->CopyTo(NULL, &Result), E_INVALIDARG);
    EXPECT_EQ(From.List->CopyTo(static_cast<IEnumObj*>(To.List), NULL), E_POINTER);
}

TEST(EnumObjTest, GetLengthOfCountsTheSubItemsOfAnItem)
{
    TestList L;
    L.Add(2, 10, 1);     // the collection itself
    L.Add(2, 11, 10);
    L.Add(3, 12, 10);
    L.Add(3, 13, 10);
    L.Add(8, 14, 10);    // a bulletin is no collection's member
    L.Add(3, 15, 99);
    L.Add(4, 16, 12);
    // This item is not in the list. Its type and handle alone say whose sub-items are counted.
    TestItem Of;
    // For collection 10 the members are 11, 12 and 13, which makes 3. SubType 1 leaves the
    // collection 11 and SubType 2 the documents 12 and 13. The type 4 item under document 12 gives
    // 1. An owner of type 6 with handle 10 counts just the type 8 item, and one of type 7 counts
    // nothing.
    const struct {
        LONG Type;
        LONG Handle;
        LONG SubType;
        LONG Count;
    } Cases[] = {
        {2, 10, 0, 3}, {2, 10, 1, 1}, {2, 10, 2, 2}, {3, 12, 0, 1}, {7, 10, 0, 0}, {6, 10, 0, 1}, {2, 77, 0, 0},
    };
    for (const auto& C : Cases) {
        Of.Item->put_TypeNum(C.Type);
        Of.Item->put_HandleNum(C.Handle);
        LONG Count = -1;
        EXPECT_EQ(L.List->GetLengthOf(static_cast<IItemObj*>(Of.Item), C.SubType, &Count), S_OK);
        EXPECT_EQ(Count, C.Count) << C.Type << " " << C.SubType;
    }
    LONG Count = 0;
    // SubType goes from 0 to 2, and 3 is refused whatever the owner is.
    EXPECT_EQ(L.List->GetLengthOf(static_cast<IItemObj*>(Of.Item), 3, &Count), E_INVALIDARG);
}

TEST(EnumObjTest, SortOrdersByTitleOrKeepsAHead)
{
    const struct {
        LONG Key;
        // The low bits choose the way of sorting and the upper 16 bits hold how many items stay
        // put. From 4 1 2 3, the value 0x10 with a count of 1 keeps the 4 in front and sorts the
        // rest into 2 1 3. With 0x20 the 3 stays at the end and the others become 2 1 4. A count
        // of 4 covers the complete list, so nothing moves.
        LONG Order;
        const char* Handles;
    } Cases[] = {
        {0, 0, "2 1 3 4"},            // b (type 3) before b (type 2), then c, d
        {0x100, 0x01, "4 3 1 2"},
        {0x100, 0x02, "3 2 1 4"},     // only reversed
        {0x100, 0x10 | (1 << 16), "4 2 1 3"},
        {0x100, 0x20 | (1 << 16), "2 1 4 3"},
        {0x100, 0x10 | (4 << 16), "4 1 2 3"},    // nothing left to sort
    };
    for (const auto& C : Cases) {
        // Sorting relinks the chain, so each case starts from a new list in the order 4 1 2 3.
        // Titles b and B compare as equal, and the type decides between them.
        TestList L;
        L.Add(2, 4, 0, u"d");
        L.Add(2, 1, 0, u"b");
        L.Add(3, 2, 0, u"B");
        L.Add(2, 3, 0, u"c");
        LONG Result = -1;
        EXPECT_EQ(L.List->Sort(C.Key, C.Order, &Result), S_OK);
        EXPECT_EQ(Result, 0);
        EXPECT_EQ(L.Handles(), C.Handles) << C.Key << " " << C.Order;
        L.ExpectSound();
    }
    TestList Empty;
    LONG Result = -1;
    // An empty list gives S_FALSE, but Result is still set to 0.
    EXPECT_EQ(Empty.List->Sort(0, 0, &Result), S_FALSE);
    EXPECT_EQ(Result, 0);
}

TEST(EnumObjTest, NewItemsTakeTheirTypeAndBindingFromTheOwner)
{
    // An owner of type 1 gives new items type 2, an owner of type 2 gives them type 3, and so on.
    // Type 7 has no child type here, and its new items keep type 0.
    const struct {
        LONG OwnerType;
        LONG ChildType;
    } Cases[] = {
        {1, 2}, {2, 3}, {19, 3}, {3, 12}, {4, 12}, {12, 11}, {11, 18}, {5, 10}, {6, 8}, {15, 14}, {7, 0},
    };
    for (const auto& C : Cases) {
        // The list is made without a counted reference to its owner, so the owner has to outlive
        // it. Declaring Owner first sees to that, since locals are destroyed in reverse order.
        TestItem Owner;
        Owner.Item->put_TypeNum(C.OwnerType);
        Owner.Item->put_LVServerMapId(17);
        LvComPtr<CEnumObj> List;
        List.Attach(CEnumObj::CEnumObjForItem(Owner.Item, false));
        ASSERT_NE(List.Get(), nullptr);
        LvComPtr<IDispatch> Made;
        ASSERT_EQ(List->newItem(Made.Put()), S_OK);
        LONG Value = -1;
        static_cast<IItemObj*>(static_cast<CItemObj*>(static_cast<IItemObj*>(Made.Get())))->get_TypeNum(&Value);
        EXPECT_EQ(Value, C.ChildType) << C.OwnerType;
        static_cast<IItemObj*>(static_cast<CItemObj*>(static_cast<IItemObj*>(Made.Get())))->get_LVServerMapId(&Value);
        EXPECT_EQ(Value, 17);
        Made.Reset();
        // A bound reference list leaves new items as they are.
        List->SetState(EnumBoundReferences);
        ASSERT_EQ(List->newItem(Made.Put()), S_OK);
        static_cast<IItemObj*>(static_cast<CItemObj*>(static_cast<IItemObj*>(Made.Get())))->get_LVServerMapId(&Value);
        // The map id stays 0, where the item made before the state was set took 17 from the owner.
        EXPECT_EQ(Value, 0);
    }
}

TEST(EnumObjTest, ACountedOwnerLivesAsLongAsItsList)
{
    TestItem Owner;
    LvComPtr<CEnumObj> List;
    List.Attach(CEnumObj::CEnumObjForItem(Owner.Item, true));
    ASSERT_NE(List.Get(), nullptr);
    // The count of 3 is made up of the test's reference, the one held by the list and the one this
    // AddRef has just added. After DetachOwner the list's share is gone and the same call gives 2.
    // The Release after each check restores the count.
    EXPECT_EQ(Owner.Item->AddRef(), 3u);
    Owner.Item->Release();
    List->DetachOwner();
    EXPECT_EQ(List->OwnerItem(), nullptr);
    EXPECT_EQ(Owner.Item->AddRef(), 2u);
    Owner.Item->Release();
}

TEST(EnumObjTest, SetPreferredMovesAnItemToTheFront)
{
    TestList L;
    L.Add(11, 1);
    CItemObj* Second = L.Add(11, 2);
    CItemObj* Third = L.Add(11, 3);
    EXPECT_EQ(L.List->SecondItem(), Second);
    // The item is taken out and linked in again at the front, and the others keep their order.
    // Both moves in this test take the item that is last at that moment, so ExpectSound also
    // covers the change of tail.
    EXPECT_EQ(L.List->SetPreferred(Third), S_OK);
    EXPECT_EQ(L.Handles(), "3 1 2");
    L.ExpectSound();
    EXPECT_EQ(L.List->SetPreferred(Second), S_OK);
    EXPECT_EQ(L.Handles(), "2 3 1");
    L.ExpectSound();
    TestItem Loose;
    // An item from outside the list is answered with S_FALSE and leaves the chain as it was.
    EXPECT_EQ(L.List->SetPreferred(Loose.Item), S_FALSE);
    EXPECT_EQ(L.Handles(), "2 3 1");
}

// A stream on global memory holding the list's Save.
IStream* Saved(CEnumObj* list, LONG flags)
{
    // The flags choose the form that is written and stay set on the list afterwards. The stream is
    // returned with its reference, which the callers take over with Attach.
    list->put_flags(flags);
    IStream* Stream = NULL;
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &Stream), S_OK);
    EXPECT_EQ(list->Save(Stream, FALSE), S_OK);
    return Stream;
}

TEST(EnumObjTest, SaveWritesTheBlockFormUnlessTheFlagsAreItemizedAlone)
{
    TestList L;
    L.Add(2, 1);
    L.Add(3, 2, 1);
    // The records back to back and a closing 0.
    std::string Expected;
    for (CItemObj* Item = L.List->FirstLive(); Item != NULL; Item = L.List->NextLive(Item))
        Expected.append((const char*)Item->m_infoBlock, LvxInfoBlock_Size(Item->m_infoBlock));
    // Four zero bytes stand where the next record would begin. Two records of 200 and 180 bytes
    // would make 384 bytes in all.
    Expected.append(4, '\0');
    ULARGE_INTEGER Size;
    EXPECT_EQ(L.List->GetSizeMax(&Size), S_OK);
    // The size given is exact here and not just an upper bound, since it has to equal the length
    // of the expected bytes.
    EXPECT_EQ(Size.QuadPart, Expected.size());
    LvComPtr<IStream> Stream;
    Stream.Attach(Saved(L.List, 0x800001));
    HGLOBAL Memory = NULL;
    // The memory still belongs to the stream, so it is compared and unlocked before the stream is
    // released.
    GetHGlobalFromStream(Stream.Get(), &Memory);
    STATSTG Stat;
    Stream->Stat(&Stat, STATFLAG_NONAME);
    EXPECT_EQ(std::string((const char*)GlobalLock(Memory), (size_t)Stat.cbSize.QuadPart), Expected);
    GlobalUnlock(Memory);
    Stream.Reset();

    // The block form loads back into a list, appended; the itemized form
    // into new items of their own.
    for (LONG Flags : {0x800001, 0x800000}) {
        LvComPtr<IStream> Form;
        Form.Attach(Saved(L.List, Flags));
        TestList Back;
        // The target already holds an item, so 7 1 2 shows that loading adds to the list and does
        // not replace it.
        Back.Add(2, 7);
        Back.List->put_flags(Flags == 0x800001 ? 0x40000000 : Flags);
        // Saving left the stream's pointer at the end and nothing moves it back, so Load has to go
        // to the start itself.
        EXPECT_EQ(Back.List->Load(Form.Get()), S_OK) << Flags;
        EXPECT_EQ(Back.Handles(), "7 1 2") << Flags;
        Back.ExpectSound();
    }
}

TEST(EnumObjTest, ItemizedLoadUnderBit31FillsTheExistingItems)
{
    TestList L;
    L.Add(2, 1);
    L.Add(3, 2, 1);
    LvComPtr<IStream> Form;
    Form.Attach(Saved(L.List, 0x800000));
    TestList Back;
    Back.Add(2, 8);
    // Bit 31 is set together with the flag the stream was saved under, so the records go into
    // items that are already there.
    Back.List->put_flags((LONG)0x80800000);
    EXPECT_EQ(Back.List->Load(Form.Get()), E_OUTOFMEMORY);    // one item for two records
    Back.Add(2, 9);
    // The same stream is loaded again after the failed attempt, without a seek in between. There
    // are now two items for the two records.
    EXPECT_EQ(Back.List->Load(Form.Get()), S_OK);
    // Handles 8 and 9 are gone and no item was added, which shows that the records were written
    // over the existing items in chain order.
    EXPECT_EQ(Back.Handles(), "1 2");
}

}  // namespace
