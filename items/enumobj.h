// The item enumerator (coclass ItemCat): a list of item objects chained
// through the items' own chain fields. The chain holds one reference on
// each linked item; an item is live while its membership count is not 0,
// and every walk skips the others. Chain changes run under the item lock
// (LvItemLock); reference counting under the object lock.
#pragma once

#include "items/itemobj.h"

// Internal state bits.
constexpr DWORD EnumOwnerCounted = 0x1;     // the owner item is referenced by the list
constexpr DWORD EnumBoundReferences = 0x2;  // a reference list bound to its owner item

// Control-flag bits besides the walk flags.
constexpr DWORD EnumItemizedPersist = 0x800000;
constexpr DWORD EnumWriteBackReferences = 0x10000000;
constexpr DWORD EnumRecordsOwner = 0x80000000;

// Attach2 flag bits.
constexpr DWORD EnumAttachByReference = 0x80000000;
constexpr DWORD EnumAttachAtPosition = 0x40000000;

// Result words of the list operations.
constexpr LONG EnumNotFound = 1;
constexpr LONG EnumOutOfMemory = 14;
constexpr LONG EnumEnd = 259;

class CEnumObj : public IPersistStream,
                 public MyIDispatchImpl2<IEnumObj, IID_IEnumObj, LIBID_LVITEMCATLib, IID_IItemObj> {
public:
    // A free-standing list; its items record ownerEnum (referenced when
    // given) as their owner enumerator.
    explicit CEnumObj(CEnumObj* ownerEnum = NULL);
    // A list that belongs to an item; countOwner references the owner.
    CEnumObj(CItemObj* owner, bool countOwner);
    ~CEnumObj() override;

    // A new empty list of the owner item (referenced when countOwner);
    // NULL when no memory.
    static CEnumObj* CEnumObjForItem(CItemObj* owner, bool countOwner);
    // The list an item holds (its child or contents list): always the
    // IEnumObj face of one of ours; NULL for none.
    static CEnumObj* FromList(IUnknown* list)
    {
        return list != NULL ? static_cast<CEnumObj*>(static_cast<IEnumObj*>(list)) : NULL;
    }
    IUnknown* AsList() { return static_cast<IEnumObj*>(this); }
    // Moves the list in from into to (whose list is dropped, forgetting its
    // owner) and makes owner the owner (not counted) of the moved list.
    static void MoveList(IUnknown*& to, IUnknown*& from, CItemObj* owner);

    // Links an item at the chain's end with a reference of the list's.
    void AppendItem(CItemObj* item);
    // Links an item before the position (the head without one); it becomes
    // the position.
    void InsertAtPosition(CItemObj* item);
    // Unlinks a live item and drops the list's reference.
    void UnlinkItem(CItemObj* item);
    // Unlinks and releases every item.
    void ReleaseAll();
    // Drops the owner item (and its reference when the list holds one).
    void DetachOwner();
    CItemObj* FirstLive() const;
    CItemObj* NextLive(CItemObj* item) const;
    // The live item after the first; NULL for fewer than two.
    CItemObj* SecondItem() const;
    // Moves a linked item to the front, the others keeping their order:
    // S_OK, or S_FALSE when it is not in the list.
    HRESULT SetPreferred(CItemObj* item);
    // A new item, appended (or at the position) and prepared from the
    // owner; NULL when no memory.
    CItemObj* NewItem(bool atPosition);

    // Appends one item per record of an item-list image that the control
    // flags select (flags 0 become the default walk). E_POINTER when the
    // memory cannot be locked; E_UNEXPECTED for an image without records
    // or a header; HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for an image
    // whose sizes or counts run past it (nothing is appended then);
    // E_OUTOFMEMORY.
    static HRESULT LoadListBuffer(HGLOBAL memory, CEnumObj* enumerator, DWORD size);

    CItemObj* OwnerItem() const { return m_ownerItem; }
    DWORD State() const { return m_state; }
    void SetState(DWORD bits) { m_state |= bits; }

    // One IUnknown for both faces.
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    // The late-bound "LVSelect" (itemselect.cpp): documents chosen through
    // the document provider fill the list; every other name goes to the
    // type information.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    ULONG AddRef() override;
    ULONG Release() override;
    BOOL FindInterface(REFIID riid, void** out) override;

    // IPersistStream
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // IEnumObj
    HRESULT get_Length(LONG* pData) override;
    HRESULT get_nextItem(IDispatch** ppItemObj) override;
    HRESULT get_NextPos(LONG* pPos) override;
    HRESULT load(LONG dwFlags, BSTR bsPathName, LONG* pRes) override;
    HRESULT reset(LONG* pRes) override;
    HRESULT Next(LONG* pRes, IDispatch** ppItemObj) override;
    HRESULT newItem(IDispatch** ppItemObj) override;
    HRESULT RemoveItem(IDispatch* pItemObj, LONG* pRes) override;
    HRESULT GetNode(LONG nCollHandle, IDispatch** ppItemObj) override;
    HRESULT CopyTo(IDispatch* pEnumObj, LONG* pRes) override;
    HRESULT GetLengthOf(IDispatch* pItemObj, LONG subItemType, LONG* pRes) override;
    HRESULT Attach(IDispatch* pItemObj, LONG* pRes) override;
    HRESULT get_flags(LONG* pVal) override;
    HRESULT put_flags(LONG val) override;
    HRESULT get_XMLDOM(IDispatch** pVal) override;
    HRESULT put_XMLDOM(IDispatch* val) override;
    HRESULT Sort(LONG SortKeyFlags, LONG SortOrderFlags, LONG* pRes) override;
    HRESULT Clear(LONG* pRes) override;
    HRESULT Attach2(IDispatch* ItemObj, VARIANT flags, IDispatch** AttachedObj) override;
    HRESULT GetNode2(BSTR Handle, VARIANT flags, IDispatch** ppItemObj) override;

    DWORD m_state;
    CItemObj* m_position;     // the item Next hands out; NULL when none
    LONG m_count;             // items linked into the chain
    CItemObj* m_head;
    CItemObj* m_tail;         // the last linked item, so that appending stays constant-time
    CItemObj* m_ownerItem;    // referenced with EnumOwnerCounted
    CEnumObj* m_ownerEnum;    // referenced unless it is this list
    DWORD m_flags;            // control flags

private:
    // Sets a new item's type, parent and binding from the owner item.
    void PrepareFromOwner(CItemObj* item);
    // The owner enumerator a found item records under EnumRecordsOwner.
    void RecordOwner(CItemObj* item);
    // A new Server item (parent -1, number 0, type 1), appended.
    CItemObj* NewServerItem();
    // The item whose IItemObj is object; NULL when it is not one of ours.
    static CItemObj* ItemOf(IUnknown* object);
};
