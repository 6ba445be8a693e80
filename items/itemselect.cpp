// LVSelect and the outside components it lets the user choose with. What
// a component answers (a provider's ids and texts, a dialog's item ids and
// records) is taken as untrusted: read within its bounds, and a selection
// whose answer does not fit fails with a clear error instead of half
// filling the item.
#include "items/itembinding.h"
#include "items/itemcustom.h"
#include "items/itemdownload.h"
#include "items/itemfields.h"
#include "items/itemframe.h"
#include "items/itemselect.h"
#include "items/enumobj.h"
#include "items/itemfind.h"
#include "items/itemoperations.h"
#include "items/itemstatus.h"
#include "items/itemtexts.h"
#include "items/shellnew.h"

#include "ole/odma.h"
#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/shell/itemidlist.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"
#include "support/shell/serveritembrowse.h"
#include "support/variantholder.h"
#include "win32/win32window.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Items of the provider's documents and of its global block.
constexpr WORD OdmaDisplayName = 4;
// This item and the display name, summary, owner and MIME type are read only for a document that
// comes without a packed record.
constexpr WORD OdmaItem1 = 1;            // the item's property 0x80000008
constexpr WORD OdmaNewLocalFile = 100;
constexpr WORD OdmaLocalFile = 101;
constexpr WORD OdmaSummary = 102;
constexpr WORD OdmaMimeType = 103;
constexpr WORD OdmaServerToken = 104;
constexpr WORD OdmaServerAddress = 105;
constexpr WORD OdmaServerProxy = 107;
constexpr WORD OdmaServerName = 110;
constexpr WORD OdmaOwner = 111;
constexpr WORD OdmaLockedBy = 112;
constexpr WORD OdmaUserHandle = 113;
// The one item a chosen document must have: ReadDocument fails without it.
constexpr WORD OdmaHandle = 200;
constexpr WORD OdmaParent = 201;
constexpr WORD OdmaServerMapId = 202;
constexpr WORD OdmaTypeNumber = 220;
// Asked for before item 311, because the answer sets how large a buffer GetBlock offers for the
// record.
constexpr WORD OdmaBlockSize = 310;
constexpr WORD OdmaBlock = 311;
constexpr WORD OdmaParentWindow = 312;
// Items 316 and 315 work as a pair: the value found in 316 before the dialog is written to 315
// after it, unless it is 0.
constexpr WORD OdmaSettingOut = 315;
constexpr WORD OdmaSettingIn = 316;
constexpr WORD OdmaSourceLink = 318;
constexpr WORD OdmaTrackId = 319;
constexpr WORD OdmaFileTypes = 320;
constexpr WORD OdmaFileExtension = 321;
constexpr WORD OdmaCaption = 322;
constexpr WORD OdmaViewStyle = 323;
// A multiple selection is read as open, then next until the provider gives no more, then close.
constexpr WORD OdmaListOpen = 700;
constexpr WORD OdmaListNext = 701;
constexpr WORD OdmaListClose = 702;

// Bits of the flag word the provider is given.
constexpr DWORD OdmaMultiple = 0x80000000;
constexpr DWORD OdmaTypeGiven = 0x20000000;
constexpr DWORD OdmaServerMapGiven = 0x10000000;
// Of the flag word it gives back: the document may be written.
constexpr DWORD OdmaWritable = 0x1;

constexpr WORD OdmaTextBytes = 4096;
// The record a provider hands over: its size field and the 4 bytes a
// block's copy reads beyond it.
constexpr DWORD OdmaBlockMax = 65535;
// A list of chosen documents longer than this is not believed.
constexpr DWORD OdmaMostDocuments = 65536;

// Comes together with E_NOTIMPL when a list is asked for a new document.
constexpr LONG SelectRefused = -502;

constexpr UINT TextChooseCollection = 6784;
constexpr UINT TextProduct = 6785;
constexpr UINT TextNoProvider = 6844;
constexpr UINT TextProviderFailed = 6845;
constexpr UINT TextBrowseFailed = 6846;
constexpr UINT TextNoBrowseLibrary = 6850;
constexpr UINT TextChooseContainerOfType = 6851;
constexpr UINT TextNoDialogObject = 6863;

// A nonzero status gives S_FALSE, which is still a COM success, so callers have to look at the
// status and not at FAILED alone.
HRESULT Done(LONG* status, LONG value)
{
    *status = value;
    return value == 0 ? S_OK : S_FALSE;
}

// Item may be NULL, as for a list without an owner: the message is then skipped and the status is
// still set.
HRESULT Refuse(CItemObj* item, LONG* status, LONG value, UINT textId)
{
    if (item != NULL)
        ReportError(item, value, ItemCaptionSelect, textId);
    return Done(status, value);
}

// Goes through IItemObj to name which IDispatch of the item is meant.
IDispatch* DispatchOf(CItemObj* item) { return static_cast<IItemObj*>(item); }

bool CustomText(CItemObj* item, const WCHAR* name, std::u16string& text)
{
    VARIANT Value;
    VariantInit(&Value);
    // Text is left untouched when the property is missing or is no string, while a NULL string
    // counts as found and gives an empty text. The value is cleared on both paths.
    bool Found = GetCustomProp(item, 0, LvxTypeString, name, &Value) == S_OK && Value.vt == VT_BSTR;
    if (Found)
        text = Value.bstrVal != NULL ? Value.bstrVal : u"";
    VariantClear(&Value);
    return Found;
}

bool CustomNumber(CItemObj* item, const WCHAR* name, LONG* number)
{
    VARIANT Value;
    VariantInit(&Value);
    // The value is converted in place, so a property held as another type still counts if it can
    // be read as a number; otherwise number keeps its old value.
    bool Found = GetCustomProp(item, 0, LvxTypeInteger, name, &Value) == S_OK &&
                 SUCCEEDED(VariantChangeType(&Value, &Value, 0, VT_I4));
    if (Found)
        *number = Value.lVal;
    VariantClear(&Value);
    return Found;
}

void PutCustomNumber(CItemObj* item, const WCHAR* name, LONG number)
{
    VARIANT Value;
    VariantInit(&Value);
    Value.vt = VT_I4;
    Value.lVal = number;
    PutCustomProp(item, 0, LvxTypeInteger, name, &Value);
}

HWND ActiveOwner()
{
    // Falls back to the desktop window, so a dialog always gets an owner handle to work with.
    HWND Owner = GetActiveWindow();
    return Owner != NULL ? Owner : GetDesktopWindow();
}

// The box that tells the user which kind of container to choose.
void ShowWrongTypeMessage(CItemObj* item)
{
    WString Text, Caption;
    Text.FormatResource(TextChooseContainerOfType, LvTypeNameOfClass(LvItemNumber(item, &CItemObj::get_TypeNum)));
    Caption.LoadModuleResourceText(TextProduct);
    // No desktop fallback here: without an active window the box has no owner and is made topmost,
    // so that it does not open behind other windows.
    HWND Owner = GetActiveWindow();
    MessageBoxW(Owner, Text.IsEmpty() ? u"" : Text.GetText(), Caption.IsEmpty() ? u"" : Caption.GetText(),
                MB_OK | MB_ICONEXCLAMATION | (Owner == NULL ? MB_TOPMOST : 0));
}

// ---- The provider's conversation ----

class OdmaSession {
public:
    // The pointer is borrowed without a count, so the caller's LvComPtr has to outlive the
    // session.
    explicit OdmaSession(IODMDocMan* provider) : m_provider(provider) {}

    // The item's value as text, NUL-ended within the buffer whatever the
    // provider wrote; false when it gives none.
    bool Get(const char* document, WORD item, std::string& text)
    {
        std::vector<char> Buffer(OdmaTextBytes, 0);
        if (m_provider->GetDocInfo(document, item, Buffer.data(), OdmaTextBytes) != ODM_SUCCESS)
            return false;
        // Ends the text even if the provider filled the whole buffer, so at most 4095 bytes count
        // as text.
        Buffer[OdmaTextBytes - 1] = 0;
        text = Buffer.data();
        return true;
    }
    bool GetWide(const char* document, WORD item, std::u16string& text)
    {
        std::string Narrow;
        // When the provider gives nothing, text keeps its former value, so callers must look at
        // the result before they use it.
        if (!Get(document, item, Narrow))
            return false;
        WString Wide;
        Wide.AssignAnsi(Narrow.c_str());
        text = Wide.IsEmpty() ? u"" : Wide.GetText();
        return true;
    }
    // 1 with the number, 0 when the provider gives none, -1 when what it
    // gives is no number.
    int GetNumber(const char* document, WORD item, LONG* number)
    {
        std::string Text;
        if (!Get(document, item, Text))
            return 0;
        // Three answers, because a missing number is mostly acceptable while a malformed one makes
        // the whole selection fail.
        return LvOdmaNumber(Text.c_str(), number) ? 1 : -1;
    }
    void Set(const char* document, WORD item, const char* text) { m_provider->SetDocInfo(document, item, text); }
    void SetWide(const char* document, WORD item, const WCHAR* text)
    {
        // The provider interface takes narrow strings, so the text is converted here; NULL is sent
        // as an empty text.
        WString Wide(text != NULL ? text : u"");
        Set(document, item, Wide.GetNarrow());
    }
    void SetNumber(const char* document, WORD item, LONG number) { Set(document, item, std::to_string(number).c_str()); }

    // The packed record of a document (items 310 and 311): 1 with it in
    // block (its size and 4 zero bytes), 0 when the provider gives none,
    // -1 for a size or record that does not fit.
    int GetBlock(const char* document, std::vector<BYTE>& block)
    {
        LONG Size = 0;
        int Given = GetNumber(document, OdmaBlockSize, &Size);
        if (Given <= 0)
            return Given;
        // The upper bound keeps the size within the WORD that GetDocInfo takes. A size below the
        // header, a negative one included, is refused, as the record's size field could not be
        // relied on.
        if (Size < (LONG)LvxHeaderSize || (DWORD)Size > OdmaBlockMax)
            return -1;
        block.assign((size_t)Size + 4, 0);
        if (m_provider->GetDocInfo(document, OdmaBlock, (LPSTR)block.data(), (WORD)Size) != ODM_SUCCESS)
            return -1;
        // Zeroed again after the call, in case the provider wrote past the size it was told.
        memset(block.data() + Size, 0, 4);
        // The record names its own length, and that has to fit what was received: with Size 1000 a
        // field of 900 passes and a field of 1200 gives -1.
        DWORD Field = Lvx_Get32(block.data());
        return Field >= LvxHeaderSize && Field <= (DWORD)Size ? 1 : -1;
    }

    IODMDocMan* Provider() const { return m_provider; }

private:
    IODMDocMan* m_provider;
};

// The flag word of a selection from the caller's flags (an item given,
// its server map and type add theirs).
DWORD ProviderFlagWord(CItemObj* item, LONG flags, DWORD start)
{
    // Bits 0x100 and 0x20 work the other way round: their absence sets a provider bit. Flags 0
    // without an item thus give 0x3000000, while flags 0x160 give just 0x4000000. A list starts
    // from OdmaMultiple, so flags 0 give 0x83000000 there.
    DWORD Word = start;
    if ((flags & 0x100) == 0)
        Word |= 0x1000000;
    if ((flags & 0x20) == 0)
        Word |= 0x2000000;
    if ((flags & 0x40) != 0)
        Word |= 0x4000000;
    if ((flags & 0x80) != 0)
        Word |= 0x8000000;
    if ((flags & 0x10) != 0)
        Word |= 0x2;
    if (item != NULL && item->m_serverMapId != 0 && (flags & 0x400) == 0)
        Word |= OdmaServerMapGiven;
    // Types 0 and 16 do not count as a chosen type, so the provider gets no type restriction for
    // them.
    LONG Type = item != NULL ? LvItemNumber(item, &CItemObj::get_TypeNum) : 0;
    if (item != NULL && Type != 0 && Type != 16 && (flags & 0x800) == 0)
        Word |= OdmaTypeGiven;
    return Word;
}

// What the caller set for the provider's dialog, and the item's server:
// into the global block. The value of item 316 found there comes back.
LONG HandOverSettings(OdmaSession& odma, CItemObj* item, LONG flags, DWORD word)
{
    // A missing or malformed setting becomes 0, which the callers take as nothing to hand back
    // after the dialog.
    LONG Kept = 0;
    if (odma.GetNumber(LVODMA_GLOBAL_ID, OdmaSettingIn, &Kept) <= 0)
        Kept = 0;
    std::u16string Text;
    LONG Number = 0;
    const struct {
        const WCHAR* Name;
        WORD Item;
    } Texts[] = {{u"LVSelect Caption", OdmaCaption},
                 {u"LVSelect FileTypes", OdmaFileTypes},
                 {u"LVSelect FileExt", OdmaFileExtension}},
      Numbers[] = {{u"LVSelect Parent HWND", OdmaParentWindow}, {u"LVSelect ViewStyle", OdmaViewStyle}};
    // Settings the caller did not put on the item are not sent, so the global block keeps what it
    // has for them.
    for (const auto& Entry : Texts)
        if (CustomText(item, Entry.Name, Text))
            odma.SetWide(LVODMA_GLOBAL_ID, Entry.Item, Text.c_str());
    for (const auto& Entry : Numbers)
        if (CustomNumber(item, Entry.Name, &Number))
            odma.SetNumber(LVODMA_GLOBAL_ID, Entry.Item, Number);

    LvComPtr<IDispatch> Server;
    LONG Error = 0;
    if (SUCCEEDED(GetServerMap(item, Server.Put(), &Error)) && Server) {
        std::u16string Address = LvDispatchText(Server.Get(), u"LumavaultAddress");
        // The provider is given the full gateway address: one ending in "/vault" becomes
        // "/vault/lvcgi/lv.py/", while an address that already has the path stays as it is.
        if (Address.find(u"lvcgi/lv.py/") == std::u16string::npos) {
            if (!Address.empty() && Address.back() != u'/')
                Address += u'/';
            Address += u"lvcgi/lv.py/";
        }
        LvVariant UseProxy;
        // The proxy counts only if the property can be read, converts to a number and is not 0;
        // otherwise an empty proxy text is handed over.
        bool Proxy = Dispatch_GetProperty(Server.Get(), u"UseProxy", UseProxy.Put()) == S_OK &&
                     SUCCEEDED(VariantChangeType(&UseProxy.Value, &UseProxy.Value, 0, VT_I4)) && UseProxy.Value.lVal != 0;
        const std::u16string Values[4] = {LvDispatchText(Server.Get(), u"Name"), Address,
                                          Proxy ? LvDispatchText(Server.Get(), u"ProxyAddress") : std::u16string(),
                                          LvDispatchText(Server.Get(), u"AuthToken")};
        Server.Reset();
        // Names, Items and Values belong together by index, so a new entry needs the same place in
        // each of them. The texts go to the item first and then to the provider.
        const WCHAR* Names[4] = {u"LVServer Name", u"LVServer Address", u"LVServer Proxy", u"LVServer AuthToken"};
        const WORD Items[4] = {OdmaServerName, OdmaServerAddress, OdmaServerProxy, OdmaServerToken};
        for (int Index = 0; Index < 4; Index++)
            LvPutCustomText(item, Names[Index], Values[Index].c_str());
        for (int Index = 0; Index < 4; Index++)
            odma.SetWide(LVODMA_GLOBAL_ID, Items[Index], Values[Index].c_str());
    }
    odma.SetWide(LVODMA_GLOBAL_ID, OdmaParent, LvItemText(item, &CItemObj::get_ParentHandle).c_str());
    // With SelectNoServerMapId a 0 is written instead of nothing, which replaces an id left in the
    // global block by an earlier selection.
    odma.SetNumber(LVODMA_GLOBAL_ID, OdmaServerMapId, (flags & SelectNoServerMapId) != 0 ? 0 : item->m_serverMapId);
    // Tied to the flag word, so the number is sent exactly when the word says that a type is
    // given.
    if ((word & OdmaTypeGiven) != 0)
        odma.SetNumber(LVODMA_GLOBAL_ID, OdmaTypeNumber, LvItemNumber(item, &CItemObj::get_TypeNum));
    return Kept;
}

// A path the provider names as the item's local file: a whole path that
// fits the system's limit, without control characters.
bool IsUsablePath(const std::u16string& path)
{
    // MAX_PATH includes the ending NUL, so a path may have at most MAX_PATH - 1 characters.
    if (path.empty() || path.size() >= MAX_PATH)
        return false;
    for (char16_t C : path)
        if (C < 0x20)
            return false;
    return true;
}

// The chosen document's items into the item; single: one selection (the
// parent as a handle text, the link and tracking ids read), else a
// member of a list. 0, or LVOSTR_E_FAIL for an answer that does not fit.
LONG ReadDocument(OdmaSession& odma, const char* document, CItemObj* item, DWORD returnedFlags, bool single)
{
    LONG Number = 0;
    std::u16string Text;
    std::vector<BYTE> Block;
    // The record has to be read and set before the single items, because it would otherwise
    // overwrite them. A document may lack a record, but a malformed one ends the read.
    int HasBlock = odma.GetBlock(document, Block);
    if (HasBlock < 0)
        return LVOSTR_E_FAIL;
    // The record is the item's whole; the single items are put over it.
    if (HasBlock > 0) {
        LONG Status = 0;
        if (SetInfoBlock(item, &Status, Block.data()) != S_OK)
            return LVOSTR_E_SYSRES;
    }
    // The handle is required and limited to 1 to 96 characters; a missing, empty or longer one
    // fails the document.
    if (!odma.GetWide(document, OdmaHandle, Text) || Text.empty() || Text.size() > 96)
        return LVOSTR_E_FAIL;
    LvPutItemText(item, &CItemObj::put_Handle, Text);
    // Given holds the three-way answer of GetNumber throughout: negative ends with LVOSTR_E_FAIL,
    // 0 leaves the item's value alone, positive stores the number.
    int Given = odma.GetNumber(document, OdmaServerMapId, &Number);
    if (Given < 0)
        return LVOSTR_E_FAIL;
    if (Given > 0)
        item->put_LVServerMapId(Number);
    // A single selection takes the parent as text and may go without one; a list member takes it
    // as a number, and a malformed number fails the document.
    if (single) {
        if (odma.GetWide(document, OdmaParent, Text))
            LvPutItemText(item, &CItemObj::put_ParentHandle, Text);
    } else if ((Given = odma.GetNumber(document, OdmaParent, &Number)) != 0) {
        if (Given < 0)
            return LVOSTR_E_FAIL;
        item->put_Parent(Number);
    }
    if ((Given = odma.GetNumber(document, OdmaLockedBy, &Number)) != 0) {
        if (Given < 0)
            return LVOSTR_E_FAIL;
        item->put_LockedByNum(Number);
    }
    // Read-only is the default: the item is writable only if the provider set the bit in the word
    // it gave back.
    item->put_IsReadOnly((returnedFlags & OdmaWritable) != 0 ? VARIANT_FALSE : VARIANT_TRUE);
    // A local file the item already has is kept. A path from the provider is checked before it is
    // stored, and one that does not fit fails the document.
    if (LvLocalFileOf(item).empty() && odma.GetWide(document, OdmaLocalFile, Text) && !Text.empty()) {
        if (!IsUsablePath(Text))
            return LVOSTR_E_FAIL;
        PutLocalFile(Text.c_str(), item);
    }
    // Only without a record; with one, these texts came in it already and are not asked for again.
    if (HasBlock == 0) {
        const struct {
            WORD Item;
            DWORD Property;
        } Texts[] = {{OdmaDisplayName, 2}, {OdmaSummary, 4}, {OdmaItem1, 0x80000008}, {OdmaOwner, 64},
                     {OdmaMimeType, 0x80000004}};
        for (const auto& Entry : Texts)
            if (odma.GetWide(document, Entry.Item, Text))
                PutStringProp(item, Text.c_str(), Entry.Property);
    }
    if ((Given = odma.GetNumber(document, OdmaUserHandle, &Number)) != 0) {
        if (Given < 0)
            return LVOSTR_E_FAIL;
        PutCustomNumber(item, u"LVServer UserHandle", Number);
    }
    const struct {
        WORD Item;
        const WCHAR* Name;
    } Servers[] = {{OdmaServerName, u"LVServer Name"},
                   {OdmaServerAddress, u"LVServer Address"},
                   {OdmaServerProxy, u"LVServer Proxy"},
                   {OdmaServerToken, u"LVServer AuthToken"}};
    // The provider may have switched servers in its dialog, so the texts HandOverSettings put on
    // the item are replaced by those it names; ones it does not give remain.
    for (const auto& Entry : Servers)
        if (odma.GetWide(document, Entry.Item, Text))
            LvPutCustomText(item, Entry.Name, Text.c_str());
    // The two ids below belong to a single selection, so a list member is complete here.
    if (!single)
        return 0;
    const struct {
        WORD Item;
        const WCHAR* Name;
    } Ids[] = {{OdmaSourceLink, u"LVX SrcContentLinkId"}, {OdmaTrackId, u"LVWIP TrackId"}};
    for (const auto& Entry : Ids) {
        if ((Given = odma.GetNumber(document, Entry.Item, &Number)) < 0)
            return LVOSTR_E_FAIL;
        // An id of 0 is treated like a missing one, so no property is written for it.
        if (Given > 0 && Number != 0)
            PutCustomNumber(item, Entry.Name, Number);
    }
    return 0;
}

// A chosen bulletin whose parent on the server is another bulletin than
// the one the provider named: the referrer names the provider's parent
// and the server's.
void CheckBulletinParent(CItemObj* item)
{
    if (LvItemNumber(item, &CItemObj::get_TypeNum) != 8)
        return;
    // The server's values are loaded into a scratch copy, so the selected item keeps what the
    // provider gave even if the load fails.
    LvComPtr<CItemObj> Copy;
    Copy.Attach(new CItemObj);
    // Without an info block the copy cannot be used; the check is dropped and the selection
    // stands.
    if (Copy->m_infoBlock == NULL)
        return;
    LONG Result = 0;
    item->CopyTo(DispatchOf(Copy.Get()), 0, &Result);
    Copy->m_gatewayMode |= 0x10001;
    Copy->m_options |= 0x4000800;
    // All bits are set except 0x400, so one core property remains to be loaded and m_excludedProps
    // shuts out the rest.
    Copy->m_excludedCoreProps = 0xFFFFFBFF;
    Copy->m_excludedProps = 0xFFFFFFFF;
    LONG Status = 0;
    Copy->LVLoadProps(&Status);
    std::u16string ProviderParent = LvItemText(item, &CItemObj::get_ParentHandle);
    std::u16string ServerParent = LvItemText(Copy.Get(), &CItemObj::get_ParentHandle);
    // A failed load proves nothing about the parent, so Status is tested first. The referrer is
    // written only if the handles differ and the server's parent is itself of type 8.
    if (Status == 0 && ServerParent != ProviderParent &&
        LvItemNumber(Copy.Get(), &CItemObj::get_ParentTypeNum) == 8) {
        LvComPtr<IDispatch> Referrer;
        LvComPtr<IItemObj> Target;
        if (SUCCEEDED(item->get_ReferrerItemObject(Referrer.Put())) && Referrer &&
            SUCCEEDED(Referrer.As(IID_IItemObj, &Target))) {
            CopyServerBinding(item, Target.Get());
            // Both handles go to the referrer, the provider's parent as its parent handle and the
            // server's as its own; the selected item is not changed.
            Target->put_ParentHandle(LvBstr(ProviderParent.c_str()).Get());
            Target->put_Handle(LvBstr(ServerParent.c_str()).Get());
        }
    }
}

LONG ProviderStatus(ODMSTATUS result)
{
    // Just the default case leads to the provider error message in the callers. Cancel and -2 go
    // back as a plain status, so a user who closes the dialog sees no error.
    switch (result) {
    case ODM_SUCCESS: return 0;
    case ODM_E_CANCEL: return LVOSTR_E_CANCEL;
    case ODM_E_APPSELECT: return -2;
    default: return LVOSTR_E_FAIL;
    }
}

HRESULT CreateProvider(IODMDocMan** provider)
{
    *provider = NULL;
    return CoCreateInstance(CLSID_LvOdmaProvider, NULL, CLSCTX_INPROC_SERVER, IID_IODMDocMan, (void**)provider);
}

// The ids the provider gave: NUL-ended within their buffer.
void EndId(char* id) { id[ODM_DOCID_MAX - 1] = 0; }

// ---- The namespace browse ----

// The server-map id, name and flag word of the last id of the chosen list
// that names a server map or a custom class, walked within the memory's
// size; the bytes after the list's end mark come back in tail.
struct ChosenEntry {
    // Stays false when the list is well formed but holds no matching entry; that is no error, and
    // the caller then leaves the server map alone.
    bool Found = false;
    DWORD ServerMapId = 0;
    std::u16string Name;
    WORD Flags = 0;
    // Points into the list that was passed in, so it is valid only as long as that memory stays
    // locked.
    const BYTE* Tail = NULL;
    SIZE_T TailBytes = 0;
};

// Byte offsets within one entry, counted from its size field.
constexpr DWORD EntryFlagsAt = 4;
constexpr DWORD EntryTypeAt = 6;
constexpr DWORD EntryServerMapAt = 16;
constexpr DWORD EntryNameAt = 32;
// Set in the entry's flags when a packed record follows the end mark of the list.
constexpr WORD EntryCarriesRecord = 0x200;

bool ReadChosenList(const BYTE* list, SIZE_T bytes, ChosenEntry& entry)
{
    SIZE_T At = 0;
    for (;;) {
        // The subtraction cannot wrap: At grows by sizes that were checked against the bytes left,
        // so it does not pass the end.
        if (bytes - At < 2)
            return false;
        // An entry begins with its 16-bit size, which counts the size field too; a size of 0 ends
        // the list.
        WORD Size = Lvx_Get16(list + At);
        if (Size == 0)
            break;
        // A size of 1 could not even hold the size field, and a larger one than the bytes left
        // would lead out of the memory. Either makes the whole list unreadable.
        if (Size < 2 || Size > bytes - At)
            return false;
        const BYTE* Id = list + At;
        // The type takes bytes 6 and 7, so an entry needs at least 8 bytes to have one; 0xFFFF
        // stands for none and fails the test below.
        WORD Type = Size > EntryTypeAt + 1 ? Lvx_Get16(Id + EntryTypeAt) : 0xFFFF;
        // A size above 32 guarantees that the flags and the server map id, which ends at byte 20,
        // lie inside the entry. Types 3 to 32 do not count.
        bool Counts = Size > 32 && Id[2] == 'M' && Id[3] == 'T' && (Type <= 2 || (Type >= 33 && Type <= 255));
        if (Counts) {
            // A later match overwrites an earlier one, the name included, so the last one in the
            // list wins.
            entry.Found = true;
            entry.ServerMapId = Lvx_Get32(Id + EntryServerMapAt);
            entry.Flags = Lvx_Get16(Id + EntryFlagsAt);
            entry.Name.clear();
            // Pos + 1 keeps both bytes of a character inside the entry: a size of 38 allows the
            // characters at 32, 34 and 36. The name may end at a NUL or with the entry.
            for (DWORD Pos = EntryNameAt; Pos + 1 < Size; Pos += 2) {
                char16_t C = (char16_t)Lvx_Get16(Id + Pos);
                if (C == 0)
                    break;
                entry.Name += C;
            }
        }
        At += Size;
    }
    // The end mark itself takes 2 bytes. With entries of 40 and 60 bytes it lies at 100, so the
    // tail starts at 102, and a memory block of 300 bytes leaves 198 for it.
    entry.Tail = list + At + 2;
    entry.TailBytes = bytes - At - 2;
    return true;
}

// Takes over the memory and frees it, so the caller must not use the handle again; NULL gives an
// empty text.
std::u16string TakeGlobalText(HGLOBAL block)
{
    std::u16string Text;
    if (block == NULL)
        return Text;
    const char16_t* Chars = (const char16_t*)GlobalLock(block);
    // The read is bounded by the block's size, so a text without an ending NUL does not run past
    // it.
    SIZE_T Max = GlobalSize(block) / sizeof(char16_t);
    for (SIZE_T Index = 0; Chars != NULL && Index < Max && Chars[Index] != 0; Index++)
        Text += Chars[Index];
    GlobalUnlock(block);
    GlobalFree(block);
    return Text;
}

// The type filter of the dialog for the item's base type.
DWORD NamespaceFilter(LONG baseType, LONG flags)
{
    // The container choice overrides the base type: 0xF00003 joins the type bits of the cases
    // below with the value 3. Each of the other results has bit 1 set.
    if ((flags & SelectAsContainer) != 0)
        return 0xF00003;
    switch (baseType) {
    case 5: return 0x100001;
    case 6: return 0x200001;
    case 9: return 0x400001;
    case 21:
    case 22: return 0x800001;
    default: return 1;
    }
}
}  // namespace

bool LvOdmaNumber(const char* text, LONG* value)
{
    if (text == NULL || *text == 0)
        return false;
    // The search starts at the second character, so a leading minus is a sign and not a separator.
    // In "12-345" the number is what follows the first dash, 345; "-5" gives -5 and "12--5" gives
    // -5 as well.
    const char* Dash = strchr(text + 1, '-');
    const char* At = Dash != NULL ? Dash + 1 : text;
    bool Negative = *At == '-';
    if (Negative)
        At++;
    // A text such as "12-" or "-" has no digits left and is refused instead of being read as 0.
    if (*At == 0)
        return false;
    long long Number = 0;
    for (; *At != 0; At++) {
        if (*At < '0' || *At > '9')
            return false;
        Number = Number * 10 + (*At - '0');
        // Tested after each digit, so Number stays far below the limit of long long however long
        // the text is.
        if (Number > (long long)UINT_MAX)
            return false;
    }
    if (Negative)
        Number = -Number;
    // The range is uneven: negative values stop at LONG_MIN, while positive ones may reach
    // UINT_MAX, so "4294967295" is accepted and stored as -1.
    if (Number < LONG_MIN)
        return false;
    // Handle numbers above 2^31 travel as unsigned texts.
    *value = (LONG)(DWORD)(Number & 0xFFFFFFFF);
    return true;
}

HRESULT LvSelectByContainerBrowse(CItemObj* item, LONG* status)
{
    LONG Type = LvItemNumber(item, &CItemObj::get_TypeNum);
    if (Type != 1 && Type != 2 && Type != 5 && Type != 6)
        return Refuse(item, status, LVOSTR_E_BADPARAM, ItemTextBadObjectFormat);
    // The library stays loaded until the loop is done, and each round releases its folder first,
    // since the folder object may have its code in that library.
    HMODULE Library = LoadLibraryW(LVCMS_LIBRARY);
    LvcmsBrowseFolderProc Browse =
        Library != NULL ? (LvcmsBrowseFolderProc)GetProcAddress(Library, LVCMS_BROWSE_EXPORT) : NULL;
    if (Browse == NULL) {
        if (Library != NULL)
            FreeLibrary(Library);
        return Refuse(item, status, LVOSTR_E_PLUGIN, TextNoBrowseLibrary);
    }
    LONG Result = 0;
    // The browse opens again after a wrong choice and ends with a matching folder, an error or a
    // cancelled dialog.
    for (;;) {
        LvComPtr<IDispatch> Folder;
        Result = Browse(Folder.Put(), GetActiveWindow(), 0);
        if (Result == LVOSTR_E_BADSEL) {
            Folder.Reset();
            ShowWrongTypeMessage(item);
            continue;
        }
        if (Result != 0 || !Folder)
            break;
        LvVariant FolderType;
        // A folder whose type cannot be read gets -1, which matches no accepted type and so counts
        // as a wrong choice.
        LONG Chosen = Dispatch_GetProperty(Folder.Get(), u"TypeNum", FolderType.Put()) == S_OK &&
                              SUCCEEDED(VariantChangeType(&FolderType.Value, &FolderType.Value, 0, VT_I4))
                          ? FolderType.Value.lVal
                          : -1;
        if (Type != 0 && Type != 16 && Chosen != Type) {
            Folder.Reset();
            ShowWrongTypeMessage(item);
            continue;
        }
        VARIANT Target, Flags;
        VariantInit(&Target);
        // Target lends the item without a count, so it must not be cleared afterwards.
        Target.vt = VT_DISPATCH;
        Target.pdispVal = DispatchOf(item);
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        Flags.lVal = 0;
        LvVariant Copied;
        // The folder copies itself into the item; a failed call becomes LVOSTR_E_FAIL in the
        // status, not a failed HRESULT.
        HRESULT Hr = Dispatch_CallByName(Folder.Get(), u"CopyTo", DISPATCH_METHOD, {Target, Flags}, Copied.Put());
        Folder.Reset();
        if (FAILED(Hr))
            Result = LVOSTR_E_FAIL;
        break;
    }
    FreeLibrary(Library);
    return Done(status, Result);
}

HRESULT LvSelectByNamespaceBrowse(CItemObj* item, LONG flags, LONG* status)
{
    std::u16string Caption;
    // A caption that is missing or empty is replaced by the module's own text.
    if (!CustomText(item, u"LVSelect Caption", Caption) || Caption.empty()) {
        WString Text;
        Text.LoadModuleResourceText(TextChooseCollection);
        Caption = Text.IsEmpty() ? u"" : Text.GetText();
    }
    LvServerItemSelection Record = {};
    Record.Owner = ActiveOwner();
    // Points into Caption, which therefore has to stay unchanged until the browse returns.
    Record.Title = Caption.c_str();
    Record.Flags = NamespaceFilter(LvItemNumber(item, &CItemObj::get_BaseTypeNum), flags) | ServerItemWantName |
                   ServerItemWantList;
    Record.ObjectType = (flags & SelectAsContainer) != 0 ? 0 : LvItemNumber(item, &CItemObj::get_BaseTypeNum);
    LONG Result = LvBrowseForServerItem(&Record);
    // Taken before the result is looked at, so that the name's memory is freed on the cancel and
    // error paths too.
    std::u16string Name = TakeGlobalText(Record.ChosenName);
    // A cancel is passed on without a message; other nonzero results are reported. Both have to
    // free the list themselves, since they return before it is read.
    if (Result == LVOSTR_E_CANCEL) {
        if (Record.ChosenList != NULL)
            GlobalFree(Record.ChosenList);
        return Done(status, Result);
    }
    if (Result != 0) {
        if (Record.ChosenList != NULL)
            GlobalFree(Record.ChosenList);
        return Refuse(item, status, Result, TextBrowseFailed);
    }
    ChosenEntry Entry;
    bool Readable = true;
    std::vector<BYTE> Block;
    if (Record.ChosenList != NULL) {
        const BYTE* List = (const BYTE*)GlobalLock(Record.ChosenList);
        Readable = List != NULL && ReadChosenList(List, GlobalSize(Record.ChosenList), Entry);
        if (Readable && Entry.Found && (Entry.Flags & EntryCarriesRecord) != 0) {
            // The record starts with its own size, which must cover the header and fit in the
            // tail: with 198 bytes left a size of 200 makes the answer unreadable.
            DWORD Size = Entry.TailBytes >= 4 ? Lvx_Get32(Entry.Tail) : 0;
            Readable = Size >= LvxHeaderSize && Size <= Entry.TailBytes;
            if (Readable) {
                // Copied while the memory is still locked, as Tail points into it. The 4 zero
                // bytes added behind it match what GetBlock supplies.
                Block.assign(Entry.Tail, Entry.Tail + Size);
                Block.resize((size_t)Size + 4, 0);
            }
        }
        GlobalUnlock(Record.ChosenList);
        GlobalFree(Record.ChosenList);
    }
    if (!Readable)
        return Refuse(item, status, LVOSTR_E_FAIL, TextBrowseFailed);
    if (Entry.Found)
        item->put_LVServerMapId((LONG)Entry.ServerMapId);
    // A record describes the whole item, so the name, type and handle number below are not needed.
    if (!Block.empty()) {
        LONG Copied = 0;
        if (SetInfoBlock(item, &Copied, Block.data()) != S_OK)
            return Done(status, LVOSTR_E_SYSRES);
        return Done(status, 0);
    }
    // Without a name there is no object to select: the type is set to 1 if a matching entry was
    // found and to 0 if not, and the status says bad selection.
    if (Name.empty()) {
        item->put_TypeNum(Entry.Found ? 1 : 0);
        return Done(status, LVOSTR_E_BADSEL);
    }
    item->put_TypeNum(Record.ObjectType);
    item->put_HandleNum((LONG)Record.HandleNumber);
    PutStringProp(item, Name.c_str(), ItemPropName);
    LvPutItemText(item, &CItemObj::put_Title, Name);
    return Done(status, 0);
}

HRESULT LvSelectViaDocumentProvider(CItemObj* item, LONG flags, LONG* status)
{
    LvComPtr<IODMDocMan> Provider;
    if (FAILED(CreateProvider(Provider.Put())) || !Provider)
        return Refuse(item, status, LVOSTR_E_SYSRES, TextNoProvider);
    OdmaSession Odma(Provider.Get());
    // The word has to be built before the settings are handed over, since its type bit decides
    // whether the type number is sent.
    DWORD Word = ProviderFlagWord(item, flags, 0);
    LONG Kept = HandOverSettings(Odma, item, flags, Word);
    char Document[ODM_DOCID_MAX] = {};
    ODMSTATUS Result;
    if ((flags & SelectNewDocument) != 0) {
        WString Format(LvItemText(item, &CItemObj::get_MimeType).c_str());
        // A new document takes three steps: NewDoc gives an id, the item's values are set under
        // that id, and SaveAs stores it.
        Result = Provider->NewDoc(Document, Word, Format.GetNarrow(), "");
        EndId(Document);
        if (Result == ODM_SUCCESS) {
            if ((Word & OdmaTypeGiven) != 0)
                Odma.SetNumber(Document, OdmaTypeNumber, LvItemNumber(item, &CItemObj::get_TypeNum));
            Odma.SetWide(Document, OdmaHandle, LvItemText(item, &CItemObj::get_Handle).c_str());
            Odma.SetNumber(Document, OdmaParent, LvItemNumber(item, &CItemObj::get_Parent));
            Odma.SetWide(Document, OdmaNewLocalFile, LvLocalFileOf(item).c_str());
            WString Text;
            GetStringProp(item, 2, Text);
            Odma.SetWide(Document, OdmaDisplayName, Text.IsEmpty() ? u"" : Text.GetText());
            GetStringProp(item, 4, Text);
            Odma.SetWide(Document, OdmaSummary, Text.IsEmpty() ? u"" : Text.GetText());
            char Saved[ODM_DOCID_MAX] = {};
            Result = Provider->SaveAs(Document, Saved, Format.GetNarrow());
            EndId(Saved);
            // SaveAs may give the document another id, which is used from here on; with an empty
            // one the id from NewDoc stays.
            if (Result == ODM_SUCCESS && Saved[0] != 0)
                memcpy(Document, Saved, ODM_DOCID_MAX);
        }
    } else {
        // Word goes in as the request and comes back as the provider's flags, from which
        // ReadDocument takes the writable bit.
        Result = Provider->SelectDoc(Document, &Word);
        EndId(Document);
    }
    if (Kept != 0)
        Odma.SetNumber(LVODMA_GLOBAL_ID, OdmaSettingOut, Kept);
    LONG Status = ProviderStatus(Result);
    // A success that names no document cannot be read and is treated as a provider failure.
    if (Status == 0 && Document[0] == 0)
        Status = LVOSTR_E_FAIL;
    if (Status == 0)
        Status = ReadDocument(Odma, Document, item, Word, true);
    // This status gets the message; a cancel or a failed record set goes back through Done without
    // one.
    if (Status == LVOSTR_E_FAIL)
        return Refuse(item, status, Status, TextProviderFailed);
    if (Status == 0)
        CheckBulletinParent(item);
    return Done(status, Status);
}

HRESULT LvSelectViaDocumentManager(CEnumObj* list, LONG flags, LONG* status)
{
    if (status == NULL)
        return E_POINTER;
    if ((flags & SelectNewDocument) != 0) {
        *status = SelectRefused;
        return E_NOTIMPL;
    }
    // The one item a list holds gives its settings, and takes the reports.
    CItemObj* Only = list->m_count == 1 ? list->FirstLive() : NULL;
    // Holds its own reference, because ReleaseAll below drops the list's items while a message may
    // still have to be reported on this one. It can be null, which Refuse accepts.
    LvComPtr<CItemObj> Reporter(Only != NULL ? Only : list->OwnerItem());
    LvComPtr<IODMDocMan> Provider;
    if (FAILED(CreateProvider(Provider.Put())) || !Provider)
        return Refuse(Reporter.Get(), status, LVOSTR_E_SYSRES, TextNoProvider);
    OdmaSession Odma(Provider.Get());
    DWORD Word = ProviderFlagWord(Only, flags, OdmaMultiple);
    LONG Kept = Only != NULL ? HandOverSettings(Odma, Only, flags, Word) : 0;
    // The old entries go before the dialog opens, so the list is empty after a cancel too. Only
    // must not be used after this.
    list->ReleaseAll();
    char Document[ODM_DOCID_MAX] = {};
    ODMSTATUS Result = Provider->SelectDoc(Document, &Word);
    EndId(Document);
    if (Kept != 0)
        Odma.SetNumber(LVODMA_GLOBAL_ID, OdmaSettingOut, Kept);
    LONG Status = ProviderStatus(Result);
    // The list's open and close get a buffer too, whatever a provider
    // writes into it.
    char Scratch[ODM_DOCID_MAX] = {};
    if (Status == 0 && Provider->GetDocInfo(Document, OdmaListOpen, Scratch, ODM_DOCID_MAX) != ODM_SUCCESS)
        Status = LVOSTR_E_FAIL;
    if (Status == 0) {
        for (DWORD Count = 0;; Count++) {
            char Next[ODM_DOCID_MAX] = {};
            // No further document is the normal end of the list and leaves Status at 0.
            if (Provider->GetDocInfo(Document, OdmaListNext, Next, ODM_DOCID_MAX) != ODM_SUCCESS)
                break;
            EndId(Next);
            // Count is 0 for the first document, so 65536 documents are accepted and one more
            // fails the selection. An empty id fails it too.
            if (Count == OdmaMostDocuments || Next[0] == 0) {
                Status = LVOSTR_E_FAIL;
                break;
            }
            // The list keeps the new item, so on an error it is dropped by the ReleaseAll below.
            CItemObj* Item = list->NewItem(false);
            if (Item == NULL) {
                Status = LVOSTR_E_SYSRES;
                break;
            }
            Status = ReadDocument(Odma, Next, Item, Word, false);
            if (Status != 0)
                break;
        }
        // Reached whenever the open succeeded, also after a member failed, so the provider can end
        // its enumeration.
        Provider->GetDocInfo(Document, OdmaListClose, Scratch, ODM_DOCID_MAX);
        // A list is whole or empty.
        if (Status != 0)
            list->ReleaseAll();
    }
    return Status == LVOSTR_E_FAIL ? Refuse(Reporter.Get(), status, Status, TextProviderFailed)
                                   : Done(status, Status);
}

HRESULT LvSelectByDialogObject(CItemObj* item, LONG flags, LONG* status)
{
    LvComPtr<ISelectDialogObject> Dialog;
    HRESULT Hr = CoCreateInstance(CLSID_SelectDialogObject, NULL, CLSCTX_INPROC_SERVER, IID_ISelectDialogObject,
                                  Dialog.PutVoid());
    if (FAILED(Hr) || !Dialog)
        return Refuse(item, status, Hr == REGDB_E_CLASSNOTREG ? LVOSTR_E_SYSRES : LVOSTR_E_PLUGIN,
                      TextNoDialogObject);
    // Preset to a failure, so a dialog that returns success without writing a status does not
    // count as a selection.
    LONG Status = LVOSTR_E_FAIL;
    Hr = Dialog->SelectItem(ActiveOwner(), DispatchOf(item), flags, &Status);
    Dialog.Reset();
    // A failed call keeps its HRESULT for the caller, with the status set beside it.
    if (FAILED(Hr)) {
        *status = LVOSTR_E_FAIL;
        return Hr;
    }
    return Done(status, Status);
}

HRESULT CItemObj::LVSelect(LONG lFlags, LONG* pRes)
{
    if (pRes == NULL)
        return E_POINTER;
    if (m_infoBlock == NULL)
        return E_UNEXPECTED;
    LONG BaseType = LvItemNumber(this, &CItemObj::get_BaseTypeNum);
    // These two base types skip the flags and installed components and go straight to the dialog
    // object.
    if (BaseType != 14 && BaseType != 15) {
        if ((lFlags & SelectContainerBrowse) != 0)
            return LvSelectByContainerBrowse(this, pRes);
        // The item's option is folded into the flag, so the tests below need to look at one bit
        // only.
        if ((m_options & ItemOptNoSelectComponents) != 0)
            lFlags |= SelectNoNamespaceOrProvider;
        VARIANT_BOOL Container = VARIANT_FALSE;
        get_IsContainer(&Container);
        // Items that are no container go to the document provider, containers and container
        // selections to the namespace browse. If the component is not installed or is ruled out by
        // the flag, control falls through to the dialog object.
        if (!Container && (lFlags & SelectAsContainer) == 0) {
            if (BaseType != 3)
                lFlags |= SelectNotDocument;
            if ((lFlags & SelectNoNamespaceOrProvider) == 0 && LvIsComponentInstalled(ComponentDocumentProvider) != 0)
                return LvSelectViaDocumentProvider(this, lFlags, pRes);
        } else if ((lFlags & SelectNoNamespaceOrProvider) == 0 &&
                   LvIsComponentInstalled(ComponentNamespaceExtension) != 0) {
            // Type 1 is refused here instead of being passed on to the dialog object.
            if (LvItemNumber(this, &CItemObj::get_TypeNum) == 1)
                return Refuse(this, pRes, LVOSTR_E_BADPARAM, ItemTextBadObjectFormat);
            return LvSelectByNamespaceBrowse(this, lFlags, pRes);
        }
    }
    return LvSelectByDialogObject(this, lFlags, pRes);
}

namespace {
// LVSelect gets an id of its own, which GetIDsOfNames hands out and Invoke answers without the
// base class.
constexpr DISPID EnumSelectDispId = 0x10001;

// The flag word of a late-bound call: VT_I4 or VT_I2, also by reference
// or inside a variant by reference.
bool FlagWordOf(const VARIANT& argument, LONG* flags)
{
    const VARIANT* Value = &argument;
    // One level of variant reference is followed; the types below are then tested on the inner
    // value.
    if (Value->vt == (VT_BYREF | VT_VARIANT) && Value->pvarVal != NULL)
        Value = Value->pvarVal;
    switch (Value->vt) {
    case VT_I4: *flags = Value->lVal; return true;
    case VT_I2: *flags = Value->iVal; return true;
    // A null reference gives false with flags set to 0, and Invoke turns that into a type
    // mismatch.
    case VT_BYREF | VT_I4: *flags = Value->byref != NULL ? *(const LONG*)Value->byref : 0; return Value->byref != NULL;
    case VT_BYREF | VT_I2: *flags = Value->byref != NULL ? *(const SHORT*)Value->byref : 0; return Value->byref != NULL;
    default: return false;
    }
}
}  // namespace

HRESULT CEnumObj::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId)
{
    // Matches a lookup of the one name, without regard to case; a lookup that also asks for
    // argument names goes to the base class.
    if (rgszNames != NULL && rgDispId != NULL && cNames == 1 && rgszNames[0] != NULL &&
        _wcsicmp(rgszNames[0], u"LVSelect") == 0) {
        rgDispId[0] = EnumSelectDispId;
        return S_OK;
    }
    return MyIDispatchImpl2::GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
}

HRESULT CEnumObj::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr)
{
    if (dispIdMember != EnumSelectDispId)
        return MyIDispatchImpl2::Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                        puArgErr);
    // LVSelect is a method, so a call that just reads or writes a property is refused.
    if ((wFlags & DISPATCH_METHOD) == 0)
        return E_INVALIDARG;
    LONG Flags = 0;
    // Automation passes arguments in reverse order, so the last element is the first argument;
    // further ones are ignored.
    if (pDispParams == NULL || pDispParams->cArgs < 1 ||
        !FlagWordOf(pDispParams->rgvarg[pDispParams->cArgs - 1], &Flags))
        return DISP_E_TYPEMISMATCH;
    LONG Status = 0;
    HRESULT Hr = LvSelectViaDocumentManager(this, Flags, &Status);
    // The caller may not want a result. If it does, the status is stored even when Hr is a
    // failure, and VariantInit is used because the variant may come in uninitialised.
    if (pVarResult != NULL) {
        VariantInit(pVarResult);
        pVarResult->vt = VT_I4;
        pVarResult->lVal = Status;
    }
    return Hr;
}
