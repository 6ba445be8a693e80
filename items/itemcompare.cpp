// Comparing items by their keys or records, and copying an item into
// another.
#include "items/clientprops.h"
#include "items/itembinding.h"
#include "items/itemcompare.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "items/itempropsets.h"
#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"

namespace {

// Compare flags.
constexpr DWORD CompareRecords = 0x8000000;
// Valid only on its own: Compare answers E_INVALIDARG when another flag comes with it.
constexpr DWORD CompareServers = 0x10000000;
constexpr DWORD CompareExact = 0x20000000;       // texts by code units
constexpr DWORD CompareFileNames = 0x40000000;   // 0x400 compares ValidatedFileName
constexpr DWORD CompareDescending = 0x80000000;
// Has an effect only when the comparing item is of type 3.
constexpr DWORD CompareLocked = 0x4000000;

// CopyTo flags.
constexpr DWORD CopyNoBinding = 0x4;
constexpr DWORD CopyNoContents = 0x8;
constexpr DWORD CopyChildren = 0x10;
constexpr DWORD CopyParents = 0x20;
// Either of these bits makes CopyTo return E_NOTIMPL before anything is copied.
constexpr DWORD CopyRefused = 0x40 | 0x80;
constexpr DWORD CopyCustomPropsForm = 0x100;
constexpr DWORD CopyKeepOptions = 0x200;
constexpr DWORD CopyNoData = 0x400;
constexpr DWORD CopyNoProperties = 0x800;
constexpr DWORD CopyVersion = 0x1000;
constexpr DWORD CopyClientProps = 0x4000;
// Takes effect only when the item excludes some properties; otherwise the whole record is handed
// over.
constexpr DWORD CopyPropertyByProperty = 0x10000;
// Options bits a copy leaves to its target.
constexpr DWORD CopyTargetOptions = 0x109C018F;

// Status of a record that cannot be handed over.
constexpr LONG CopyRecordFailed = -202;
// Status of client-side properties that cannot be copied.
constexpr LONG ClientPropsCopyFailed = -230;

// Pointers to the getters, so that one routine per value type serves every key of that type.
typedef HRESULT (IItemObj::*TextKey)(BSTR*);
typedef HRESULT (IItemObj::*NumberKey)(LONG*);
typedef HRESULT (IItemObj::*DateKey)(DATE*);

// This item's text against the other's; a text this item lacks is lower.
LONG CompareTexts(TextKey get, IItemObj* self, IItemObj* other, bool exact)
{
    LvBstr Mine, Theirs;
    HRESULT Read = (self->*get)(Mine.Put());
    (other->*get)(Theirs.Put());
    // Stays -1 unless this item's getter returns exactly S_OK. The other getter's status is not
    // looked at, so a text missing there counts as empty.
    LONG Order = -1;
    if (Read == S_OK) {
        // An empty BSTR may be NULL, which neither comparison below could read.
        const WCHAR* A = Mine.Get() != NULL ? Mine.Get() : u"";
        const WCHAR* B = Theirs.Get() != NULL ? Theirs.Get() : u"";
        if (exact) {
            // Stops at the first differing unit or at the end of A; a shorter B stops it too,
            // since its terminator differs. "ab" against "abc" ends at 0 - 99 = -99.
            for (; *A != 0 && *A == *B; A++, B++) {
            }
            Order = (LONG)*A - (LONG)*B;
        } else {
            Order = _wcsicmp(A, B);
        }
    }
    return Order;
}

LONG CompareNumbers(NumberKey get, IItemObj* self, IItemObj* other)
{
    // Zeroed first, so a getter that fails without writing its output counts as 0.
    LONG Mine = 0, Theirs = 0;
    (self->*get)(&Mine);
    (other->*get)(&Theirs);
    // The sign is that of this item minus the other: 3 against 5 gives -2.
    return Mine - Theirs;
}

// 1 when the other's date is later, -1 when earlier.
LONG CompareDates(DateKey get, IItemObj* self, IItemObj* other)
{
    DATE Mine = 0, Theirs = 0;
    (self->*get)(&Mine);
    (other->*get)(&Theirs);
    // The sign runs opposite to CompareNumbers: day 100 here against day 101 there gives 1, so an
    // ascending order puts the newer item first.
    return Theirs > Mine ? 1 : Theirs < Mine ? -1 : 0;
}

HRESULT AsItem(IDispatch* object, IItemObj** item)
{
    *item = NULL;
    // On success the caller owns a reference; an object that is no item fails with the status of
    // QueryInterface.
    return object->QueryInterface(IID_IItemObj, (void**)item);
}

// The target becomes a version of the item: its parents, the item as its
// parent, its name and title.
HRESULT CopyAsVersion(CItemObj* item, IItemObj* target, LONG* status)
{
    LONG Parents = 0;
    LvComPtr<IDispatch> List;
    // A count of zero, a failed call or an empty list just skips the parents; the version is still
    // made.
    if (SUCCEEDED(item->get_ParentCount(&Parents)) && Parents > 0 && SUCCEEDED(item->EnumObjects(1, List.Put())) &&
        List)
        target->AttachParents(List.Get(), status);
    target->put_TypeNum(4);
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    LONG Number = (LONG)GetHeader(item, LvxAtId, 4);
    // An item without a number cannot be named as the parent, so the parent's type is left alone
    // as well.
    if (Number != 0) {
        target->put_ParentHandleNum(Number);
        // An item that has no type, or is itself of type 4, leaves the target's parent type as it
        // stands.
        if (Type != 0 && Type != 4)
            target->put_ParentTypeNum(Type);
    }
    const struct {
        HRESULT (IItemObj::*Get)(BSTR*);
        HRESULT (IItemObj::*Put)(BSTR);
    } Texts[] = {{&IItemObj::get_Name, &IItemObj::put_Name}, {&IItemObj::get_Title, &IItemObj::put_Title}};
    for (const auto& T : Texts) {
        LvBstr Text;
        // Missing and empty texts are passed over, so the target keeps the name or title it
        // already has.
        if (SUCCEEDED((item->*T.Get)(Text.Put())) && Text.Get() != NULL && *Text.Get() != 0)
            (target->*T.Put)(Text.Get());
    }
    // The setters' results are not passed on; only AttachParents is given the caller's status.
    return S_OK;
}

// Our own item object behind an item interface, or none.
LvComPtr<CItemObj> OwnItem(IItemObj* item)
{
    IItemObj* Found = NULL;
    LvComPtr<CItemObj> Ours;
    // The cast down to CItemObj relies on only our own class answering this interface id. Attach
    // takes over the reference from QueryInterface without adding one.
    if (SUCCEEDED(item->QueryInterface(IID_IItemObjFormer1, (void**)&Found)))
        Ours.Attach(static_cast<CItemObj*>(Found));
    return Ours;
}

// The custom properties go only into another item object of ours, whose
// record they are written into.
HRESULT CopyCustomPropsInto(CItemObj* item, IItemObj* target, LONG* status)
{
    LvComPtr<CItemObj> Into = OwnItem(target);
    LV_RETURN_HR_IF_NULL(E_INVALIDARG, Into.Get());
    return CopyCustomProps(item, Into.Get(), status);
}

// The item's client-side properties merged into the target's, which are
// stored back in the target.
HRESULT MergeClientProps(CItemObj* item, IItemObj* target, LONG* status)
{
    LvComPtr<CItemObj> Into = OwnItem(target);
    if (!Into) {
        *status = ClientPropsCopyFailed;
        // S_FALSE is a success code, so a caller must look at the status to see that nothing was
        // merged.
        return S_FALSE;
    }
    HRESULT Hr;
    {
        // The inner block ends both parsers before Into gives up its reference, because To works
        // on that item.
        ClientProps From(item), To(Into.Get());
        // Each step runs only if the one before succeeded, so the target's properties are written
        // back only after a complete merge.
        Hr = From.Parse();
        if (SUCCEEDED(Hr))
            Hr = To.Parse();
        if (SUCCEEDED(Hr))
            Hr = From.MergeInto(To);
        if (SUCCEEDED(Hr))
            Hr = To.Serialize();
    }
    Into.Reset();
    if (FAILED(Hr)) {
        *status = ClientPropsCopyFailed;
        return S_FALSE;
    }
    return S_OK;
}

// The properties the item may hand on, one by one through Prop, with its
// dates read as stored.
HRESULT CopyEachProperty(CItemObj* item, IItemObj* target)
{
    LvComPtr<IPropertyIDs> List;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_PropertyIDs, NULL, CLSCTX_INPROC_SERVER, IID_IPropertyIDs, List.PutVoid()));
    // Only this bit is remembered, and the list is created before the option is touched. From here
    // to the restoring line there must be no return, or the item would go on reading its dates as
    // stored.
    const DWORD Utc = item->m_options & ItemOptUtcDates;
    item->m_options |= ItemOptUtcDates;
    FillPropertyIds(item, List.Get(), false);
    LONG Count = 0;
    List->get_Count(&Count);
    for (LONG i = 0; i < Count; i++) {
        VARIANT Index;
        Index.vt = VT_I4;
        // The index variant holds a plain number and owns nothing, so it needs no clearing.
        Index.lVal = i;
        LvVariant Key, Value;
        if (FAILED(List->get_PropertyID(Index, &Key.Value.pdispVal)) || Key.Value.pdispVal == NULL)
            continue;
        // get_PropertyID fills in the bare pointer; the type is set only once that pointer is
        // known to be there.
        Key.Value.vt = VT_DISPATCH;
        // Only S_OK hands a value on, so a property answering S_FALSE is skipped. A target that
        // refuses one property does not stop the rest.
        if (item->get_Prop(Key.Value, Value.Put()) == S_OK)
            target->put_Prop(Key.Value, Value.Value);
    }
    // Puts back the one saved bit and keeps changes made to other options meanwhile.
    item->m_options = (item->m_options & ~ItemOptUtcDates) | Utc;
    return S_OK;
}

}  // namespace

// Each key is read only while Difference is still 0, so the getters after the deciding key are not
// called. The order is that of the statements, not of the bit values: 0x100 is compared before
// 0x8.
HRESULT CompareKeys(CItemObj* item, LONG* result, DWORD flags, IItemObj* other)
{
    const bool Exact = (flags & CompareExact) != 0;
    // This item's type alone chooses the getters, and the same getter is then used on both items.
    LONG Type = (LONG)GetHeader(item, LvxAtClass, 2);
    LONG Difference = 0;
    // The keys in their fixed order, each with the flag that selects it.
    if (Difference == 0 && (flags & 0x1))
        Difference = Type == 16 ? CompareTexts(&IItemObj::get_Type, item, other, Exact)
                                : CompareNumbers(&IItemObj::get_TypeNum, item, other);
    if (Difference == 0 && (flags & 0x100))
        Difference = CompareTexts(&IItemObj::get_Title, item, other, Exact);
    if (Difference == 0 && (flags & 0x40))
        Difference = CompareTexts(&IItemObj::get_Owner, item, other, Exact);
    if (Difference == 0 && (flags & 0x8))
        Difference = CompareNumbers(&IItemObj::get_Length, item, other);
    if (Difference == 0 && (flags & 0x400))
        Difference = (flags & CompareFileNames) ? CompareTexts(&IItemObj::get_ValidatedFileName, item, other, Exact)
                                                : CompareTexts(&IItemObj::get_Name, item, other, Exact);
    if (Difference == 0 && (flags & 0x800))
        Difference = CompareTexts(&IItemObj::get_MimeType, item, other, Exact);
    if (Difference == 0 && (flags & 0x1000))
        Difference = CompareDates(&IItemObj::get_TimeCreated, item, other);
    if (Difference == 0 && (flags & 0x2000))
        Difference = CompareDates(&IItemObj::get_TimeModified, item, other);
    // Types 4 and 12 are told apart by version number, type 16 by its handle as text, and the
    // others by the handle's number.
    if (Difference == 0 && (flags & 0x2)) {
        if (Type == 4 || Type == 12)
            Difference = CompareNumbers(&IItemObj::get_VersionNum, item, other);
        else if (Type == 16)
            Difference = CompareTexts(&IItemObj::get_Handle, item, other, Exact);
        else
            Difference = CompareNumbers(&IItemObj::get_HandleNum, item, other);
    }
    if (Difference == 0 && (flags & 0x4))
        Difference = CompareNumbers(&IItemObj::get_Parent, item, other);
    if (Difference == 0 && (flags & 0x10))
        Difference = CompareNumbers(&IItemObj::get_OwnerNum, item, other);
    if (Difference == 0 && (flags & 0x20))
        Difference = CompareNumbers(&IItemObj::get_UserNum, item, other);
    if (Difference == 0 && (flags & 0x80))
        Difference = CompareTexts(&IItemObj::get_User, item, other, Exact);
    if (Difference == 0 && (flags & 0x200))
        Difference = CompareTexts(&IItemObj::get_Summary, item, other, Exact);
    if (Difference == 0 && (flags & 0x8000))
        Difference = CompareNumbers(&IItemObj::get_VersionNum, item, other);
    if (Difference == 0 && (flags & CompareLocked) && Type == 3) {
        VARIANT_BOOL Mine = 0, Theirs = 0;
        item->get_IsLocked(&Mine);
        other->get_IsLocked(&Theirs);
        // A locked item comes before an unlocked one: locked here and unlocked there gives 0 - 1 =
        // -1.
        Difference = (LONG)(Theirs != 0) - (LONG)(Mine != 0);
    }
    *result = (flags & CompareDescending) ? -Difference : Difference;
    return S_OK;
}

// The keys of the upper flag bits; S_FALSE when they select none.
static HRESULT CompareSecondaryKeys(DWORD flags, CItemObj* item, IItemObj* other, LONG* result)
{
    // Each upper bit stands for a key bit of CompareKeys. With flags 0x20100 the titles are
    // compared first; if they are equal, 0x20000 becomes 0x2 and the handles or version numbers
    // decide.
    static const struct {
        DWORD From, To;
    } Keys[] = {{0x10000, 0x1},   {0x20000, 0x2},    {0x40000, 0x4},    {0x80000, 0x8},
                {0x100000, 0x40}, {0x200000, 0x80},  {0x400000, 0x100}, {0x800000, 0x400},
                {0x1000000, 0x1000}, {0x2000000, 0x2000}};
    DWORD Selected = 0;
    for (const auto& Key : Keys)
        if (flags & Key.From)
            Selected |= Key.To;
    if (Selected == 0)
        return S_FALSE;
    return CompareKeys(item, result, Selected | (flags & (CompareDescending | 0x400)), other);
}

int CompareByName(CItemObj* left, CItemObj* right)
{
    WString Left, Right;
    GetStringProp(left, ItemPropTitle, Left);
    GetStringProp(right, ItemPropTitle, Right);
    int Order = _wcsicmp(Left.GetText() != NULL ? Left.GetText() : u"", Right.GetText() != NULL ? Right.GetText() : u"");
    if (Order != 0)
        return Order;
    // Right minus left puts the larger type first: left 3 and right 10 give 7, so left sorts after
    // right.
    return (int)GetHeader(right, LvxAtClass, 2) - (int)GetHeader(left, LvxAtClass, 2);
}

HRESULT IsSameServer(IItemObj* other, CItemObj* item, LONG* result)
{
    LONG OtherId = 0;
    other->get_LVServerMapId(&OtherId);
    // Equal ids settle it without fetching the Server objects; two ids of 0 count as equal here
    // too.
    if (OtherId == item->m_serverMapId) {
        *result = 0;
        return 0;
    }
    // The result is not written on this path, so the caller must have set it beforehand, as
    // Compare does with 0.
    if (OtherId == 0 || item->m_serverMapId == 0)
        return 1;
    LvComPtr<IDispatch> Mine, Theirs;
    LONG Error = 0;
    // The other item's own Server object: the one it holds, else the one
    // of its id.
    if (FAILED(GetServerMap(item, Mine.Put(), &Error)) || FAILED(other->get_Server(Theirs.Put())) || !Theirs) {
        *result = 0xFFFF;
        return 1;
    }
    VARIANT Arguments[2];
    Arguments[0].vt = VT_DISPATCH;
    // Borrowed from Theirs, which holds the reference until the call is over.
    Arguments[0].pdispVal = Theirs.Get();
    Arguments[1].vt = VT_I4;
    Arguments[1].lVal = 2;
    if (FAILED(Dispatch_CallForNumber(Mine.Get(), u"Compare", {Arguments[0], Arguments[1]}, result))) {
        *result = 0xFFFF;
        return 1;
    }
    return 0;
}

// Works in one of three ways: whole records byte by byte, servers, or selected keys. The first two
// accept no other flags. The result is meaningful only with a success code.
HRESULT CItemObj::Compare(IDispatch* pItemObj, LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemObj == NULL)
        return E_INVALIDARG;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    *pRes = 0;
    DWORD Flags = (DWORD)lFlags;
    LvComPtr<IItemObj> Other;
    HRESULT Hr = AsItem(pItemObj, Other.Put());
    LV_RETURN_IF_FAILED(Hr);
    if (Flags & CompareRecords) {
        // Remains the answer when other flags accompany CompareRecords, because GetPropStruct is
        // then not called.
        Hr = E_INVALIDARG;
        LvVariant Holder;
        VARIANT& Record = Holder.Value;
        if (Flags == CompareRecords && SUCCEEDED(Hr = Other->GetPropStruct(&Record)) &&
            Record.vt == (VT_ARRAY | VT_UI1) && Record.parray != NULL) {
            const BYTE* Theirs = (const BYTE*)Record.parray->pvData;
            // A record starts with its own size in four bytes, which can be read only if the array
            // has that many.
            DWORD TheirSize = Record.parray->rgsabound[0].cElements >= 4 ? Lvx_Get32(Theirs) : 0;
            // A record claiming more than its array holds counts as size 0, which keeps the loop
            // below from reading past the array. 500 claimed in 20 bytes gives 0.
            TheirSize = TheirSize <= Record.parray->rgsabound[0].cElements ? TheirSize : 0;
            DWORD MySize = LvxInfoBlock_Size(m_infoBlock);
            *pRes = (LONG)TheirSize - (LONG)MySize;
            // Bytes are compared only when the sizes are equal, so MySize bounds both records. The
            // sign is the other's minus this one's: sizes 120 there and 100 here give 20.
            for (DWORD I = 0; *pRes == 0 && I < MySize; I++)
                if (Theirs[I] != m_infoBlock[I])
                    *pRes = Theirs[I] > m_infoBlock[I] ? 1 : -1;
            Hr = S_OK;
        }
    } else if (Flags & CompareServers) {
        Hr = Flags == CompareServers ? IsSameServer(Other.Get(), this, pRes) : E_INVALIDARG;
    } else {
        // No flags means type first, then title: 0x1 | 0x100.
        if (Flags == 0)
            Flags = 0x101;
        Hr = CompareKeys(this, pRes, Flags, Other.Get());
        // The upper bits only break a tie. If they select no key, the result stays 0 and Compare
        // returns S_FALSE.
        if (Hr == S_OK && *pRes == 0)
            Hr = CompareSecondaryKeys(Flags, this, Other.Get(), pRes);
    }
    return Hr;
}

HRESULT CItemObj::CopyTo(IDispatch* pItemObj, LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (pItemObj == NULL)
        return E_INVALIDARG;
    DWORD Flags = (DWORD)lFlags;
    if (Flags & CopyRefused)
        return E_NOTIMPL;
    *pRes = 0;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LvComPtr<IItemObj> Target;
    LV_RETURN_IF_FAILED(AsItem(pItemObj, Target.Put()));
    // Each of these flags replaces the ordinary copy, and the remaining flags are ignored. If
    // several are set, custom properties win over the version, and the version over the
    // client-side properties.
    if (Flags & (CopyCustomPropsForm | CopyVersion | CopyClientProps))
        return (Flags & CopyCustomPropsForm) ? CopyCustomPropsInto(this, Target.Get(), pRes)
               : (Flags & CopyVersion)       ? CopyAsVersion(this, Target.Get(), pRes)
                                             : MergeClientProps(this, Target.Get(), pRes);
    // The target's own failures do not stop the copy: each step goes on.
    const struct {
        DWORD Flag;
        LONG List;
        HRESULT (IItemObj::*Attach)(IDispatch*, LONG*);
    } Lists[] = {{CopyParents, 1, &IItemObj::AttachParents}, {CopyChildren, 14, &IItemObj::Attach}};
    // Parents are attached before children. Each list's status is local and is not reported in
    // pRes.
    for (const auto& L : Lists) {
        LvComPtr<IDispatch> Items;
        LONG Status = 0;
        if ((Flags & L.Flag) && SUCCEEDED(EnumObjects(L.List, Items.Put())) && Items)
            (Target.Get()->*L.Attach)(Items.Get(), &Status);
    }
    if (!(Flags & CopyNoProperties)) {
        // A whole record would carry the excluded properties along, so an item that has exclusions
        // can be copied one property at a time.
        if ((Flags & CopyPropertyByProperty) && (m_excludedProps != 0 || m_excludedCoreProps != 0)) {
            LV_RETURN_IF_FAILED(CopyEachProperty(this, Target.Get()));
        } else {
            LvVariant Record;
            if (FAILED(LvxInfoBlock_ToVariant(m_infoBlock, Record.Put()))) {
                *pRes = CopyRecordFailed;
                // Ends the copy here: the binding, options, data and contents are not handed over
                // either.
                return S_FALSE;
            }
            LONG Status = 0;
            Target->SetPropStruct(Record.Value, &Status);
        }
    }
    if (!(Flags & CopyNoBinding))
        CopyServerBinding(this, Target.Get());
    if (!(Flags & CopyKeepOptions)) {
        // Bits in CopyTargetOptions come from the target, the others from the item. Item 0x2000001
        // and target 0x102 give 0x2000102: the item's 0x1 is masked out, the target's 0x100 and
        // 0x2 stay.
        LONG Theirs = 0;
        Target->get_Options(&Theirs);
        Target->put_Options((LONG)((m_options & ~CopyTargetOptions) | ((DWORD)Theirs & CopyTargetOptions)));
    }
    // An item without data leaves the target's data alone instead of emptying it.
    if (!(Flags & CopyNoData) && m_data.vt != VT_EMPTY)
        Target->put_Data(m_data);
    if (!(Flags & CopyNoContents)) {
        VARIANT Contents;
        if (!m_contentsPath.IsEmpty()) {
            Contents.vt = VT_BSTR;
            // The variant only borrows the path, and below the object, from this item, so it must
            // not be cleared here.
            Contents.bstrVal = m_contentsPath.Get();
            Target->put_Contents(Contents);
        }
        // If the item holds both a path and an object, the target is given the object last.
        if (m_contentsObject != NULL) {
            Contents.vt = VT_UNKNOWN;
            Contents.punkVal = m_contentsObject;
            Target->put_Contents(Contents);
        }
    }
    return S_OK;
}
