// The item object's frame: its state at construction, interface lookup,
// the event connection points, IObjectSafety and the status-UI site.
#include "items/itemfields.h"
#include "items/itemobj.h"

#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinforead.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the event ids it is called with.
class RecordingSink : public MyIDispatchEventSinkImpl<DItemObjEvents, DIID_DItemObjEvents> {
public:
    // Ids and arguments pile up over all calls to the sink, so the checks compare the whole
    // history and not just the last event.
    std::vector<DISPID> Seen;
    std::vector<LONG> Arguments;

    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        Seen.push_back(dispIdMember);
        // Takes lVal without looking at the type, so the sink suits events whose arguments are
        // VT_I4. The values are kept in DISPPARAMS order, which is the last parameter first.
        for (UINT I = 0; I < pDispParams->cArgs; I++)
            Arguments.push_back(pDispParams->rgvarg[I].lVal);
        return S_OK;
    }
};

// Answers IUnknown alone, so it is no events sink.
class PlainObject : public MyIUnknownImpl<IUnknown> {};

// Owns the one reference a new item starts with. It must not be copied, as both copies would
// release that same reference.
struct ItemHolder {
    CItemObj* Item = new CItemObj;
    ~ItemHolder() { Item->Release(); }
};

TEST(ItemObjTest, StartsWithTheDefaultsAndAnEmptyRecord)
{
    ItemHolder H;
    CItemObj* Item = H.Item;
    // AddRef giving 2 shows that the item starts with a count of 1. The Release restores it, so
    // the holder's release is the last one.
    EXPECT_EQ(Item->AddRef(), 2u);
    EXPECT_EQ(Item->Release(), 1u);
    EXPECT_EQ(Item->m_options, 0x6040u);
    EXPECT_EQ(Item->m_gatewayMode, 0xCEu);
    EXPECT_EQ(Item->m_excludedCoreProps, 0xD800u);
    EXPECT_EQ(Item->m_excludedProps, 0u);
    EXPECT_EQ(Item->m_serverMapId, 0);
    EXPECT_EQ(Item->m_safetyOptions, 0u);
    EXPECT_EQ(Item->m_data.vt, VT_EMPTY);
    ASSERT_NE(Item->m_infoBlock, nullptr);
    // The empty record is a header with no property data after it.
    EXPECT_EQ(LvxInfoBlock_Size(Item->m_infoBlock), LvxHeaderSize);
}

TEST(ItemObjTest, CopiesTheSourceRecordAndReplacesItWhole)
{
    BYTE* Source = NULL;
    ASSERT_EQ(LvxInfo_NewEmpty(&Source), S_OK);
    // The id serves as a mark: 12 now and 13 before the replacement, so each check can tell which
    // version of the source the item holds.
    Lvx_Put32(Source + LvxAtId, 12);
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>(nullptr, Source);
    ASSERT_NE(Item->m_infoBlock, nullptr);
    // The item works on its own copy, so the source stays with the test, which may change it and
    // has to free it.
    EXPECT_NE(Item->m_infoBlock, Source);
    EXPECT_EQ(Lvx_Get32(Item->m_infoBlock + LvxAtId), 12u);

    Lvx_Put32(Source + LvxAtId, 13);
    LONG Status = -1;
    EXPECT_EQ(SetInfoBlock(Item.Get(), &Status, Source), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Lvx_Get32(Item->m_infoBlock + LvxAtId), 13u);

    // A block that cannot be copied leaves the item without one.
    Lvx_Put32(Source + LvxAtSize, 8);
    // The old record goes even though the new one is refused, so after a failed SetInfoBlock the
    // pointer must be checked before use.
    EXPECT_EQ(SetInfoBlock(Item.Get(), &Status, Source), S_FALSE);
    EXPECT_EQ(Status, 14);
    EXPECT_EQ(Item->m_infoBlock, nullptr);
    Item.Reset();
    GlobalFree(Source);
}

TEST(ItemObjTest, AnswersItsFacetsAndNoServerWhenUnbound)
{
    ItemHolder H;
    IItemObj* Primary = NULL;
    ASSERT_EQ(H.Item->QueryInterface(IID_IItemObj, (void**)&Primary), S_OK);
    // {0E17DFED-A51D-4533-A567-C689D9D0F2E5} and {55C634A8-12F3-4467-B4E4-7D1D4A32F17C}
    const IID Former[] = {{0x0E17DFED, 0xA51D, 0x4533, {0xA5, 0x67, 0xC6, 0x89, 0xD9, 0xD0, 0xF2, 0xE5}},
                          {0x55C634A8, 0x12F3, 0x4467, {0xB4, 0xE4, 0x7D, 0x1D, 0x4A, 0x32, 0xF1, 0x7C}}};
    // These two ids must give the same pointer as IID_IItemObj. Each success adds a reference,
    // which is given back through Primary because it is the same object.
    for (const IID& Iid : Former) {
        void* Same = NULL;
        EXPECT_EQ(H.Item->QueryInterface(Iid, &Same), S_OK);
        EXPECT_EQ(Same, (void*)Primary);
        if (Same != NULL)
            Primary->Release();
    }
    // The item has several base interfaces, each at its own address, so the casts state which base
    // must answer. IUnknown and IDispatch come from the IItemObj base; IPersist comes from
    // IPersistStream, which derives from it.
    struct Case {
        const IID* Iid;
        void* Facet;
    } Cases[] = {
        {&IID_IUnknown, static_cast<IItemObj*>(H.Item)},
        {&IID_IDispatch, static_cast<IItemObj*>(H.Item)},
        {&IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(H.Item)},
        {&IID_IEnumConnectionPoints, static_cast<IEnumConnectionPoints*>(H.Item)},
        {&IID_IPersist, static_cast<IPersistStream*>(H.Item)},
        {&IID_IPersistStream, static_cast<IPersistStream*>(H.Item)},
        {&IID_IObjectSafety, static_cast<IObjectSafety*>(H.Item)},
        {&IID_ILvAcessStatusUISite, static_cast<ILvAcessStatusUISite*>(H.Item)},
    };
    for (const Case& C : Cases) {
        // Holding any of them as IUnknown is sound, since every COM interface begins with the
        // three methods of IUnknown.
        LvComPtr<IUnknown> Got;
        EXPECT_EQ(H.Item->QueryInterface(*C.Iid, Got.PutVoid()), S_OK);
        EXPECT_EQ((void*)Got.Get(), C.Facet);
    }
    LvComPtr<IUnknown> Marshal;
    EXPECT_EQ(H.Item->QueryInterface(IID_IMarshal, Marshal.PutVoid()), S_OK);
    Marshal.Reset();
    // A pointer that is not null going in, so the null afterwards shows that the refusal cleared
    // it.
    IUnknown* Server = (IUnknown*)1;
    EXPECT_EQ(H.Item->QueryInterface(IID_IServer, (void**)&Server), E_NOINTERFACE);
    EXPECT_EQ(Server, nullptr);
    // A result of 1 means that the holder's reference alone is left, so none of the queries above
    // leaked one.
    EXPECT_EQ(Primary->Release(), 1u);
}

TEST(ItemObjTest, EachClientGetsItsOwnConnectionPointAndEverySinkHearsAnEvent)
{
    ItemHolder H;
    LvComPtr<IConnectionPoint> Points[2];
    // Each call makes a new point, where a usual container would hand out the same one again.
    // Since a point takes a single sink, this is how several clients can listen.
    for (LvComPtr<IConnectionPoint>& Point : Points)
        ASSERT_EQ(H.Item->FindConnectionPoint(DIID_DItemObjEvents, Point.Put()), S_OK);
    EXPECT_NE(Points[0].Get(), Points[1].Get());
    IConnectionPoint* Other = (IConnectionPoint*)1;
    // 0x80040200 is CONNECT_E_NOCONNECTION, the answer for an interface the item does not fire
    // events on.
    EXPECT_EQ(H.Item->FindConnectionPoint(IID_IDispatch, &Other), (HRESULT)0x80040200);
    EXPECT_EQ(Other, nullptr);

    LvComPtr<RecordingSink> Sinks[2];
    DWORD Cookies[2] = {};
    for (int I = 0; I < 2; I++) {
        // Attach takes over the reference from new without adding another.
        Sinks[I].Attach(new RecordingSink);
        ASSERT_EQ(Points[I]->Advise(static_cast<DItemObjEvents*>(Sinks[I].Get()), &Cookies[I]), S_OK);
    }
    DWORD Second = 0;
    // The second sink is a good one and Points[1] has just accepted it, so the refusal comes from
    // Points[0] being occupied.
    EXPECT_EQ(Points[0]->Advise(static_cast<DItemObjEvents*>(Sinks[1].Get()), &Second), CONNECT_E_ADVISELIMIT);

    // Event arguments go in reverse order: index 0 holds the last parameter. The sinks therefore
    // record 7 and then 3.
    VARIANT Args[2];
    Args[0].vt = VT_I4;
    Args[0].lVal = 7;    // Error
    Args[1].vt = VT_I4;
    Args[1].lVal = 3;    // Status
    EXPECT_EQ(H.Item->FireEvent(ITEMOBJEVENTS_DISPID_CLOSE, Args, 2), S_OK);
    // One FireEvent reaches the sinks of all points of the item.
    for (const LvComPtr<RecordingSink>& Sink : Sinks) {
        EXPECT_EQ(Sink->Seen, std::vector<DISPID>{ITEMOBJEVENTS_DISPID_CLOSE});
        EXPECT_EQ(Sink->Arguments, (std::vector<LONG>{7, 3}));
    }

    IID Iid = {};
    EXPECT_EQ(Points[0]->GetConnectionInterface(&Iid), S_OK);
    EXPECT_EQ(Iid, DIID_DItemObjEvents);
    LvComPtr<IConnectionPointContainer> Container;
    EXPECT_EQ(Points[0]->GetConnectionPointContainer(Container.Put()), S_OK);
    EXPECT_EQ(Container.Get(), static_cast<IConnectionPointContainer*>(H.Item));
    // The point handed out a reference to the item itself; it goes back here so that the holder's
    // release can be the last.
    Container.Reset();
    IEnumConnections* Connections = (IEnumConnections*)1;
    EXPECT_EQ(Points[0]->EnumConnections(&Connections), E_NOTIMPL);
    EXPECT_EQ(Connections, nullptr);

    // An unadvised sink hears nothing more.
    EXPECT_EQ(Points[0]->Unadvise(Cookies[1]), CONNECT_E_NOCONNECTION);
    // A cookie counts at the point that issued it, and once: Points[0] has just refused the cookie
    // of Points[1], and it refuses its own cookie the second time.
    EXPECT_EQ(Points[0]->Unadvise(Cookies[0]), S_OK);
    EXPECT_EQ(Points[0]->Unadvise(Cookies[0]), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(H.Item->FireEvent(ITEMOBJEVENTS_DISPID_OPEN, NULL, 0), S_OK);
    // The first sink stays at the one event from before, while the second, still advised, has the
    // Close and the Open.
    EXPECT_EQ(Sinks[0]->Seen.size(), 1u);
    EXPECT_EQ(Sinks[1]->Seen.size(), 2u);

    // Points[0] is free again by now, so the refusal is due to the object, which does not answer
    // the events interface, and not to the limit of one sink.
    LvComPtr<PlainObject> Plain = LvComPtr_Make<PlainObject>();
    DWORD Cookie = 0;
    EXPECT_EQ(Points[0]->Advise(Plain.Get(), &Cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(Points[0]->Advise(NULL, &Cookie), E_POINTER);
}

TEST(ItemObjTest, AHeldPointOutlivesItsItemWithoutReachingIt)
{
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(Item->FindConnectionPoint(DIID_DItemObjEvents, Point.Put()), S_OK);
    // Drops the last reference to the item, while Point keeps the connection point itself alive.
    Item.Reset();
    IConnectionPointContainer* Container = (IConnectionPointContainer*)1;
    // With its item gone the point answers E_FAIL and clears the result, instead of handing out a
    // pointer to a freed object.
    EXPECT_EQ(Point->GetConnectionPointContainer(&Container), E_FAIL);
    EXPECT_EQ(Container, nullptr);
}

TEST(ItemObjTest, EnumeratesThePointsHandedOutWithOneCursor)
{
    ItemHolder H;
    LvComPtr<IConnectionPoint> Made[3];
    for (LvComPtr<IConnectionPoint>& Point : Made)
        ASSERT_EQ(H.Item->FindConnectionPoint(DIID_DItemObjEvents, Point.Put()), S_OK);
    LvComPtr<IEnumConnectionPoints> Enum;
    ASSERT_EQ(H.Item->EnumConnectionPoints(Enum.Put()), S_OK);
    // The enumerator is the item itself, not a new object. There is one position for all callers,
    // so two enumerations at the same time would move each other.
    EXPECT_EQ(Enum.Get(), static_cast<IEnumConnectionPoints*>(H.Item));

    IConnectionPoint* Got[2] = {};
    ULONG Fetched = 0;
    EXPECT_EQ(Enum->Next(1, Got, &Fetched), S_OK);
    EXPECT_EQ(Fetched, 1u);
    // Points come in the order in which FindConnectionPoint made them, and each comes with a
    // reference that the caller releases.
    EXPECT_EQ(Got[0], Made[0].Get());
    Got[0]->Release();
    // The next point lands at index 0 of the caller's array.
    EXPECT_EQ(Enum->Next(2, Got, &Fetched), S_OK);
    EXPECT_EQ(Fetched, 2u);
    EXPECT_EQ(Got[0], Made[1].Get());
    EXPECT_EQ(Got[1], Made[2].Get());
    for (IConnectionPoint* Point : Got)
        Point->Release();
    // Past the end the slot is set to null, so the caller does not keep the pointer that was
    // released just before.
    EXPECT_EQ(Enum->Next(1, Got, &Fetched), S_FALSE);
    EXPECT_EQ(Fetched, 0u);
    EXPECT_EQ(Got[0], nullptr);

    // Back at the start, the first Skip passes two of the three points. The second finds one left
    // and answers S_FALSE.
    EXPECT_EQ(Enum->Reset(), S_OK);
    EXPECT_EQ(Enum->Skip(2), S_OK);
    EXPECT_EQ(Enum->Skip(2), S_FALSE);
    IEnumConnectionPoints* Clone = (IEnumConnectionPoints*)1;
    EXPECT_EQ(Enum->Clone(&Clone), E_NOTIMPL);
    EXPECT_EQ(Clone, nullptr);
}

TEST(ItemObjTest, PromisesNoSafetyForUntrustedCallersOrData)
{
    struct Case {
        DWORD Mask, Enabled;
        HRESULT Result;
    } Cases[] = {
        {0x4, 0x4, E_FAIL},    // no option of the two
        {0x1, 0x1, E_FAIL},    // enabling is refused
        {0x2, 0x2, E_FAIL},
        {0x3, 0x1, E_FAIL},
        {0x1, 0x0, S_OK},      // clearing succeeds
        {0x3, 0x0, S_OK},
    };
    for (const Case& C : Cases) {
        // A new item for each case, so an option accepted in one cannot show up in the next.
        ItemHolder H;
        EXPECT_EQ(H.Item->SetInterfaceSafetyOptions(IID_IDispatch, C.Mask, C.Enabled), C.Result)
            << C.Mask << " " << C.Enabled;
        // Set to 9 first, so the zeros below must have been written by the call. They are the same
        // after a refused set and after an accepted clear.
        DWORD Supported = 9, Enabled = 9;
        EXPECT_EQ(H.Item->GetInterfaceSafetyOptions(IID_IDispatch, &Supported, &Enabled), S_OK);
        EXPECT_EQ(Supported, 0u);
        EXPECT_EQ(Enabled, 0u);
    }
    ItemHolder H;
    DWORD Supported = 0, Enabled = 0;
    // The interface id is checked first: even clearing an option, which succeeds for IDispatch, is
    // refused for IID_IItemObj.
    EXPECT_EQ(H.Item->GetInterfaceSafetyOptions(IID_IItemObj, &Supported, &Enabled), E_NOINTERFACE);
    EXPECT_EQ(H.Item->SetInterfaceSafetyOptions(IID_IItemObj, 1, 0), E_NOINTERFACE);
}

TEST(ItemObjTest, KeepsTheStatusUIItIsGiven)
{
    ItemHolder H;
    IUnknown* Out = (IUnknown*)1;
    // An item without a status UI answers S_OK and null, so a caller must test the pointer and not
    // the result.
    EXPECT_EQ(H.Item->GetStatusUI(&Out), S_OK);
    EXPECT_EQ(Out, nullptr);
    // The test keeps the reference from new, which lets the last Release tell whether the item
    // still holds one.
    PlainObject* UI = new PlainObject;
    EXPECT_EQ(H.Item->SetStatusUI(UI), S_OK);
    EXPECT_EQ(H.Item->GetStatusUI(&Out), S_OK);
    EXPECT_EQ(Out, static_cast<IUnknown*>(UI));
    // GetStatusUI adds a reference for its caller, and that one is given back here.
    Out->Release();
    EXPECT_EQ(H.Item->SetStatusUI(NULL), S_OK);
    // The item held one reference, and gave it back.
    EXPECT_EQ(UI->Release(), 0u);
}

TEST(ItemObjTest, AnAutoDeleteItemWhoseFileIsMissingGoesQuietly)
{
    const WCHAR* Names[] = {u"document"};
    const WCHAR* Values[] = {u"/nonexistent/item.txt"};
    BYTE* Block = NULL;
    ASSERT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Block), 0);
    WString Name;
    ASSERT_EQ(LvxInfo_GetPropertyText(Block, ItemPropName, Name), 0);
    // The text stored as "document" is read back under ItemPropName, which shows that the item
    // really names a file to delete.
    EXPECT_EQ(Name.Compare(Values[0]), 0);
    // The constructor copies the block, so the original can be freed at once.
    CItemObj* Item = new CItemObj(NULL, Block);
    GlobalFree(Block);
    Item->m_options |= ItemOptAutoDelete;
    // The last release handles the file named in the record. That file does not exist, and the
    // count must still reach 0 without trouble.
    EXPECT_EQ(Item->Release(), 0u);
}

}  // namespace
