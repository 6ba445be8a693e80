// The upload helper's base steps, the plug-ins that item properties name,
// and the choice of a helper for an upload or a property save.
#include "items/itemframe.h"
#include "items/itempersist.h"
#include "items/itemupload.h"
#include "items/itemversion.h"
#include "items/uploadhelper.h"
#include "items/compoundhelpers.h"
#include "items/itemfields.h"
#include "items/itemtexts.h"
#include "items/linkedhelpers.h"
#include "items/pathtests.h"
#include "items/enumobj.h"
#include "items/htmllinks.h"
#include "items/itemfind.h"
#include "items/mailhelpers.h"
#include "items/memorystreamonfile.h"
#include "outside.h"

#include "items/itemdefaults.h"
#include "items/itemlock.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxinfoprops.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <algorithm>
#include <string>

// Read under HKEY_LOCAL_MACHINE by IsAllowedProcessor: a Count value and the entries Item-0,
// Item-1 and so on.
const WCHAR LvAllowedProcessorsKey[] = u"Software\\Pelam\\Lumavault Client\\SDK\\AllowedProcessors";

namespace {
constexpr DWORD OptStreamKept = 0x1;
constexpr DWORD OptVersionLimit = 0x20000;
constexpr DWORD OptPostProcess = 0x80000;
constexpr DWORD OptSaveAcl = 0x800000;
constexpr DWORD OptPreProcess = 0x10000000;
// Set by LvOpenContentFile on an item whose stream it opened from the contents path, unless
// OptStreamKept is set.
constexpr DWORD OptStreamOpenedHere = 0x20000000;
// Options a plain helper is made for.
constexpr DWORD OptHelperWanted = 0x10880000;
constexpr DWORD OptContentsList = 0x2000;
constexpr DWORD OptOwnerList = 0x4000;
constexpr DWORD OptNewParts = 0x2000000;
// The core bits (0 and 16) that PostProcess hands to SetProps for kind 4; a mask of 0x10003 is cut
// to 0x10001.
constexpr LONG CoreForVersion = 0x10001;

const WCHAR PreProcessor[] = u"LVClient LvTaskPreprocessorProgID";
const WCHAR PostProcessor[] = u"LVClient LvTaskPostprocessorProgID";

// Whether the machine's allow-list names the ProgID.
bool IsAllowedProcessor(const WCHAR* progId)
{
    RegistryKey Key(HKEY_LOCAL_MACHINE, LvAllowedProcessorsKey);
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD Count = Key.QueryDword(u"Count", 0);
    // The cap keeps a huge Count from holding up the upload; a Count of 3 reads Item-0 to Item-2.
    for (DWORD At = 0; At < Count && At < 1024; At++) {
        WString Name;
        Name.Format(u"Item-%u", At);
        WCHAR Value[256];
        // An entry that cannot be read is passed over and the search goes on. The comparison
        // ignores case.
        if (Key.QueryString(Name.GetText(), 256, Value) == ERROR_SUCCESS && _wcsicmp(Value, progId) == 0)
            return true;
    }
    return false;
}

// Whether the item holds content to send: a content file or a stream.
bool HasContent(CItemObj* item) { return !item->m_contentsPath.IsEmpty() || item->m_contentsObject != NULL; }

constexpr UINT SuffixText = 6866;
constexpr DWORD JobTicketServer = 0x50000;
constexpr DWORD ModeListening = 0x1;
// Options given with bit 31 are added to the item's.
constexpr LONG AddOptions = (LONG)0x80000000;
// EnumObjects: the parts of the item's contents.
constexpr LONG ContentsParts = 0x1000;

const struct {
    const WCHAR* Extension;
    const WCHAR* MimeType;
} JobTicketTypes[] = {
    {u".wkr", u"application/x-vnd.pelam.wkr"},
    {u".qnv", u"application/x-vnd.pelam.zprm"},
    {u".jdf", u"application/vnd.cip4-jdf+xml"},
};

bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail)
{
    // The size test must come first, or the pointer would start before the text. An empty tail
    // matches any text, so callers test the suffix for empty themselves.
    return text.size() >= tail.size() && _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

std::u16string Joined(const std::u16string& folder, const WCHAR* name)
{
    // A drive root keeps its backslash, so "C:\" and "a.htm" give "C:\a.htm" and not a doubled
    // separator.
    if (!folder.empty() && folder.back() == u'\\')
        return folder + name;
    return folder + u"\\" + name;
}

bool IsFolder(const std::u16string& path)
{
    DWORD Attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string MimeTypeOf(CItemObj* item)
{
    LvBstr Type;
    std::u16string Text;
    // A failed call and a missing type both give "", which equals no type the callers compare
    // with.
    if (SUCCEEDED(item->get_MimeType(Type.Put())) && Type.Get() != NULL)
        Text = Type.Get();
    return Text;
}

// The first plain file of a folder, or "".
std::u16string FirstFileIn(const std::u16string& folder)
{
    WIN32_FIND_DATAW Found;
    // The pattern "*.*" also matches names without a dot, so no file is missed.
    HANDLE Search = FindFirstFileW(Joined(folder, u"*.*").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return u"";
    std::u16string File;
    do {
        if (!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            File = Joined(folder, Found.cFileName);
            break;
        }
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    return File;
}

// A folder's entries but "." and "..", by name without regard to case, so
// that the parts keep one order whatever order the file system lists.
std::vector<WIN32_FIND_DATAW> SortedEntries(const std::u16string& folder)
{
    std::vector<WIN32_FIND_DATAW> Entries;
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW(Joined(folder, u"*.*").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return Entries;
    do {
        if (wcscmp(Found.cFileName, u".") != 0 && wcscmp(Found.cFileName, u"..") != 0)
            Entries.push_back(Found);
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    std::sort(Entries.begin(), Entries.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return _wcsicmp(a.cFileName, b.cFileName) < 0;
    });
    return Entries;
}

// A new part in the item's contents (the owner's child list).
LvComPtr<CItemObj> NewContentsPart(CItemObj* item)
{
    // Any step that fails gives a null part. AddNestedElements then stops its loop, while
    // AddLinkedElement drops just the one file.
    LvComPtr<IDispatch> Listed;
    LvComPtr<IEnumObj> List;
    if (FAILED(item->EnumObjects(ContentsParts, Listed.Put())) || Listed.Get() == NULL ||
        FAILED(Listed->QueryInterface(IID_IEnumObj, List.PutVoid())))
        return nullptr;
    LvComPtr<IDispatch> Made;
    if (FAILED(List->newItem(Made.Put())) || Made.Get() == NULL)
        return nullptr;
    return LvComPtr<CItemObj>(LvOwnItemOf(Made.Get()));
}

// The part names the item as the one whose page refers to it.
void SetReferrer(CItemObj* part, CItemObj* referrer)
{
    // The part holds a counted reference to its referrer. Setting the same one again must not add
    // a second, because the helper's destructor releases one reference for each part it unlinks.
    if (part->m_referrerItem == referrer)
        return;
    referrer->AddRef();
    if (part->m_referrerItem != NULL)
        part->m_referrerItem->Release();
    part->m_referrerItem = referrer;
}
}  // namespace

const WCHAR* LvJobTicketMimeType(const WCHAR* path)
{
    // A null path is treated as an empty one, which has no listed extension and so gives NULL.
    std::u16string Path(path != NULL ? path : u"");
    for (const auto& Type : JobTicketTypes)
        if (EndsWithNoCase(Path, Type.Extension))
            return Type.MimeType;
    return NULL;
}

// Reads a ProgID from the item's property, checks it, creates the plug-in and calls its Init and
// then its Run. S_OK with HelperNoPlugin in *status means that nothing ran and the caller may go
// on by itself; S_FALSE means that *status holds the error; a failing HRESULT comes from the
// creation or the plug-in.
HRESULT LvRunTaskProcessor(CItemObj* item, const WCHAR* property, LONG compound, LONG pass, LONG* status)
{
    LvVariant Name;
    Name.Get()->vt = VT_BSTR;
    Name.Get()->bstrVal = SysAllocString(property);
    LvVariant Value;
    HRESULT Hr = item->get_Prop(*Name.Get(), Value.Put());
    // A property that cannot be read counts as one that is not set, so neither stops the upload.
    if (FAILED(Hr) || Value.Get()->vt == VT_EMPTY) {
        *status = HelperNoPlugin;
        return S_OK;
    }
    if (Value.Get()->vt != VT_BSTR) {
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    // A ProgID in an item's properties comes with the server's data: only
    // the machine's own list may let it create code.
    if (!IsAllowedProcessor(Value.Get()->bstrVal)) {
        WString Line;
        Line.Format(u"Item library: plug-in \"%s\" of \"%s\" is not allowed; skipped\n", Value.Get()->bstrVal,
                    property);
        OutputDebugStringW(Line.GetText());
        *status = HelperNoPlugin;
        return S_OK;
    }
    CLSID Class;
    Hr = CLSIDFromProgID(Value.Get()->bstrVal, &Class);
    // Leaves the variant empty. That empty value is what put_Prop stores further down in place of
    // the ProgID, and a later run then ends at the VT_EMPTY test above. As the property is put
    // only after the plug-in was created, a failed creation leaves it in the item.
    Value.Reset();
    if (FAILED(Hr)) {
        *status = LVOSTR_E_PLUGIN;
        return S_FALSE;
    }
    LvComPtr<ILvTaskProcessorExtension> Plugin;
    Hr = CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_ILvTaskProcessorExtension, Plugin.PutVoid());
    if (FAILED(Hr) || !Plugin) {
        *status = LVOSTR_E_PLUGIN;
        return FAILED(Hr) ? Hr : E_FAIL;
    }
    // Gone from the item, so that the plug-in's own run does not find it.
    item->put_Prop(*Name.Get(), *Value.Get());
    Name.Reset();
    *status = 0;
    Hr = Plugin->Init(static_cast<IItemObj*>(item), compound, status);
    // Run is called only when Init succeeded and left the status at 0. An Init that sets
    // HelperNoPlugin therefore withdraws the plug-in without an error.
    if (SUCCEEDED(Hr) && *status == 0) {
        VARIANT Options;
        VariantInit(&Options);
        Options.vt = VT_I4;
        Options.lVal = pass;
        Hr = Plugin->Run(Options, status);
    }
    Plugin.Reset();
    if (FAILED(Hr))
        return Hr;
    // HelperNoPlugin from the plug-in itself is passed on with S_OK, just as for a missing
    // property, so that CheckPreprocess falls back to its own link handling.
    return *status != 0 && *status != HelperNoPlugin ? S_FALSE : S_OK;
}

UploadHelper::UploadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind, bool scan)
    : m_item(item), m_gateway(gateway), m_kind(kind), m_savedKeepAlive(0), m_keepAliveSaved(false),
      m_companionFolder(false), m_linkPropsSaved(false), m_pass(0), m_jobTicketCollection(false)
{
    // Kind 0 means that the caller gave none: the class in the item's header is used instead.
    if (m_kind == 0)
        m_kind = (LONG)GetHeader(item, LvxAtClass, 2);
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(gateway->get_GatewaySettings(Settings.Put())) && Settings.Get() != NULL) {
        // Keep-alive is switched on for the life of the helper. The flag records whether the old
        // value could be read, as the destructor may put back only a value it knows.
        m_keepAliveSaved = SUCCEEDED(Settings->get_CanKeepAlive(&m_savedKeepAlive));
        Settings->put_CanKeepAlive(1);
    }
    ShowProgress(HelperTextScanning, 0, 10);
    if (scan)
        ScanCompoundFolder();
}

UploadHelper::~UploadHelper()
{
    // Gives back the references that AddJobTicket detached into the list.
    for (CItemObj* Ticket : m_jobTickets)
        Ticket->Release();
    // The parts name the item for the time of the upload only: kept, the
    // link would keep the item and its contents alive for ever. They lie
    // in the contents owner's list, or (the linked-file helper gives them
    // back there) in the item's own.
    auto Unlink = [this](CEnumObj* Parts) {
        // The lock is held for the whole walk, so the list cannot change between FirstLive and
        // NextLive under the same lock. Only parts that name this item are touched, and each
        // release matches the AddRef in SetReferrer.
        LvItemLockHolder Lock;
        for (CItemObj* Part = Parts->FirstLive(); Part != NULL; Part = Parts->NextLive(Part)) {
            if (Part->m_referrerItem == m_item) {
                Part->m_referrerItem = NULL;
                m_item->Release();
            }
        }
    };
    CEnumObj* Owned = m_item->GetContentsOwnerList();
    if (Owned != NULL)
        Unlink(Owned);
    CEnumObj* Own = CEnumObj::FromList(m_item->m_childList);
    // The item may be its own contents owner; the same list is then not walked twice.
    if (Own != NULL && Own != Owned)
        Unlink(Own);
    // The constructor set the value to 1, so only an old value that was read as 0 has to be put
    // back.
    if (!m_keepAliveSaved || m_savedKeepAlive != 0)
        return;
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(m_gateway->get_GatewaySettings(Settings.Put())) && Settings.Get() != NULL)
        Settings->put_CanKeepAlive(0);
}

void UploadHelper::ShowProgress(UINT textId, LONG low, LONG high)
{
    // Progress is shown only for an item with a status object and not in listening mode; otherwise
    // the call does nothing.
    if ((m_item->m_gatewayMode & ModeListening) || m_item->m_statusObject == NULL)
        return;
    LvComPtr<IDispatch> Status;
    if (FAILED(m_item->m_statusObject->QueryInterface(IID_IDispatch, Status.PutVoid())) || Status.Get() == NULL)
        return;
    WString Text;
    VARIANT Value;
    VariantInit(&Value);
    // The type is set to VT_BSTR only once the string exists. If the text cannot be loaded or
    // allocated, the old SubText stays and the numbers are still sent.
    if (Text.FormatResource(textId) && (Value.bstrVal = SysAllocString(Text.GetText())) != NULL) {
        Value.vt = VT_BSTR;
        Dispatch_PutProperty(Status.Get(), u"SubText", Value);
        // The string must be freed before Value is used for numbers: lVal shares its storage with
        // bstrVal and would overwrite the pointer.
        VariantClear(&Value);
    }
    Value.vt = VT_I4;
    Value.lVal = low;
    Dispatch_PutProperty(Status.Get(), u"Progress", Value);
    // The low value serves as both the current position and the lower limit; the constructor's
    // call starts at 0 within 0 to 10.
    Dispatch_PutProperty(Status.Get(), u"SubLowerLimit", Value);
    Value.lVal = high;
    Dispatch_PutProperty(Status.Get(), u"SubUpperLimit", Value);
}

HRESULT LvTakeAlternateRendition(CItemObj* item, const std::u16string& folder)
{
    // Only one file is used, the first that the file system lists. A folder without a plain file
    // gives E_INVALIDARG, and an item that yields no rendition gives E_FAIL.
    std::u16string File = FirstFileIn(folder);
    if (File.empty())
        return E_INVALIDARG;
    LvComPtr<IDispatch> Rendition;
    if (FAILED(item->get_AlternateRendition(Rendition.Put()))) {
        // No links to build the contents from (a new document's): the
        // rendition stands beside the contents the nested elements go to.
        LvComPtr<IDispatch> Contents;
        if (SUCCEEDED(item->EnumObjects(ContentsParts, Contents.Put())))
            item->get_AlternateRendition(Rendition.Put());
    }
    CItemObj* Own = LvOwnItemOf(Rendition.Get());
    if (Own == NULL)
        return E_FAIL;
    return LvPutItemText(Own, &CItemObj::put_Name, File.c_str());
}

// Settles the folder's layout first and reads its entries last, because ScanEntry chooses what to
// do with an entry by m_companionFolder and m_jobTicketCollection, and AddLinkedElement needs
// m_suffix. Without a container, or with one that is no existing folder, nothing is scanned.
void UploadHelper::ScanCompoundFolder()
{
    CItemObj* Container = m_item->m_compoundContainer;
    std::u16string Folder = Container != NULL ? LvLocalFileOf(Container) : u"";
    // Trailing backslashes would leave an empty last name below. The limit of 3 keeps a root such
    // as "C:\" whole.
    while (Folder.size() > 3 && Folder.back() == u'\\')
        Folder.pop_back();
    if (!IsFolder(Folder))
        return;
    WString Suffix;
    if (Suffix.FormatResource(SuffixText))
        m_suffix = Suffix.GetText();
    size_t Slash = Folder.rfind(u'\\');
    std::u16string Last = Slash == std::u16string::npos ? Folder : Folder.substr(Slash + 1);
    // At least two characters must stand before the suffix. If it were "_files", "page_files" (10
    // characters, 8 needed) would match and "a_files" (7) would not.
    if (!m_suffix.empty() && Last.size() >= m_suffix.size() + 2 && EndsWithNoCase(Last, m_suffix)) {
        m_companionFolder = true;
    } else if (Last.size() >= 6 && EndsWithNoCase(Last, u".con")) {
        // A ".con" folder counts only beside an item whose own file ends in .rdo or .rdt. The
        // length test again asks for two characters before the ending: "ab.con" passes and "a.con"
        // does not.
        std::u16string Own = LvLocalFileOf(m_item);
        if (EndsWithNoCase(Own, u".rdo") || EndsWithNoCase(Own, u".rdt")) {
            m_companionFolder = true;
            // On a server below this version the flag stays false, and ticket files are added as
            // ordinary linked elements.
            m_jobTicketCollection = GetServerVersion(m_item) >= JobTicketServer;
        }
    }
    for (const WIN32_FIND_DATAW& Entry : SortedEntries(Folder))
        ScanEntry(Folder, Entry);
}

// Sends one folder entry to its place. The two folders with reserved names are handled in either
// layout; other folders hold nested elements, and files are the document itself or, in a companion
// folder, its linked parts and job tickets.
void UploadHelper::ScanEntry(const std::u16string& folder, const WIN32_FIND_DATAW& entry)
{
    std::u16string Path = Joined(folder, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (_wcsicmp(entry.cFileName, u"_AltRenditions") == 0) {
            LvTakeAlternateRendition(m_item, Path);    // a folder that gives none leaves the scan going
        } else if (_wcsicmp(entry.cFileName, u"_Properties") == 0) {
            std::u16string File = FirstFileIn(Path);
            LvComPtr<IXMLDOMDocument> Document;
            LONG Result = 0;
            LvComPtr<IDispatch> Dom;
            // The properties are taken only from a file that loaded as XML. If any step fails, the
            // item keeps its own and the scan goes on.
            if (!File.empty() && SUCCEEDED(LvLoadXmlFromFile(File.c_str(), Document.Put(), &Result)) &&
                Document.Get() != NULL && SUCCEEDED(Document->QueryInterface(IID_IDispatch, Dom.PutVoid())))
                m_item->put_XMLDOM(Dom.Get());
        } else if (entry.cFileName[0] != u'.' && !m_companionFolder) {
            // Not reached for names that start with a dot, nor for subfolders of a companion
            // folder; those are passed over.
            AddNestedElements(Path);
        }
        return;
    }
    if (!m_companionFolder) {
        // Without a companion folder the document is the folder's file:
        // with several, the last one found stays.
        LvPutItemText(m_item, &CItemObj::put_Name, Path.c_str());
        return;
    }
    // The type is looked up only in a job ticket collection, so a .jdf file in another companion
    // folder becomes a linked element.
    const WCHAR* TicketType = m_jobTicketCollection ? LvJobTicketMimeType(Path.c_str()) : NULL;
    if (TicketType != NULL)
        AddJobTicket(Path, TicketType);
    else
        AddLinkedElement(Path);
}

// Makes one part for each plain file of the folder. It goes one level deep: subfolders are
// skipped. Unlike the linked elements, these parts get no referrer.
void UploadHelper::AddNestedElements(const std::u16string& folder)
{
    for (const WIN32_FIND_DATAW& Found : SortedEntries(folder)) {
        if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        LvComPtr<CItemObj> Part = NewContentsPart(m_item);
        if (!Part)
            break;
        Part->put_TypeNum(3);
        std::u16string Path = Joined(folder, Found.cFileName);
        PutStringProp(Part.Get(), Path.c_str(), ItemPropName);
        // An HTML part is to be preprocessed as well. AddOptions makes the call add the bit to the
        // part's options, so the value put is 0x90000000; without it the options would not be
        // added to but given outright.
        if (LvEqualNoCase(MimeTypeOf(Part.Get()), u"text/html"))
            Part->put_Options(AddOptions | (LONG)OptPreProcess);
    }
}

void UploadHelper::AddLinkedElement(const std::u16string& path)
{
    LvComPtr<CItemObj> Part = NewContentsPart(m_item);
    if (!Part)
        return;
    Part->put_TypeNum(3);
    LvPutItemText(Part.Get(), &CItemObj::put_Name, path.c_str());
    // Takes a reference on the item that the helper's destructor gives back.
    SetReferrer(Part.Get(), m_item);
    // A page among the parts brings the companion folder of its own.
    if ((m_item->m_options & OptPreProcess) && LvEqualNoCase(MimeTypeOf(Part.Get()), u"text/html")) {
        // A dot counts as the start of the extension only after the last backslash. With the
        // suffix "_files", "C:\w\page.htm" gives "C:\w\page_files", while "C:\w\a.b\page" has its
        // only dot in a folder name and gives "C:\w\a.b\page_files".
        size_t Dot = path.rfind(u'.');
        size_t Slash = path.rfind(u'\\');
        std::u16string Own =
            (Dot != std::u16string::npos && (Slash == std::u16string::npos || Dot > Slash) ? path.substr(0, Dot) : path) +
            m_suffix;
        // With no suffix loaded, the name without extension could match an unrelated folder, so
        // the test for an empty suffix is needed.
        if (!m_suffix.empty() && IsFolder(Own)) {
            Part->put_Options(AddOptions | (LONG)OptPreProcess);
            LvComPtr<IDispatch> Inner;
            if (SUCCEEDED(Part->get_CompoundContainer(Inner.Put())) && Inner.Get() != NULL) {
                CItemObj* Folder = LvOwnItemOf(Inner.Get());
                if (Folder != NULL && m_item->m_compoundContainer != NULL) {
                    // The page's folder is hung under this item's container before it gets its own
                    // path.
                    Folder->put_ParentItemObject(static_cast<IItemObj*>(m_item->m_compoundContainer));
                    LvPutItemText(Folder, &CItemObj::put_Name, Own.c_str());
                }
            }
            // The page's own file is put as its contents only when it has a companion folder;
            // other parts carry just the name.
            LvVariant Contents;
            Contents.Get()->vt = VT_BSTR;
            Contents.Get()->bstrVal = SysAllocString(path.c_str());
            Part->put_Contents(*Contents.Get());
        }
    }
}

// Builds a job ticket as an item of its own, outside the contents list, and keeps it in
// m_jobTickets. If the item cannot be made, the file is left out without an error.
void UploadHelper::AddJobTicket(const std::u16string& path, const WCHAR* mimeType)
{
    LvComPtr<CItemObj> Ticket;
    Ticket.Attach(new (std::nothrow) CItemObj());
    // The allocation does not throw, so the pointer is tested, and an item without its info block
    // is dropped too.
    if (Ticket.Get() == NULL || Ticket->m_infoBlock == NULL)
        return;
    // The ticket must reach the same server as the item. A server map id is enough; without one,
    // the item's gateway and server objects are attached, as far as it has them.
    if (m_item->m_serverMapId != 0) {
        Ticket->put_LVServerMapId(m_item->m_serverMapId);
    } else {
        if (m_item->m_gateway != NULL)
            Ticket->AttachGateway(m_item->m_gateway, VARIANT_TRUE);
        if (m_item->m_server != NULL) {
            LvComPtr<IDispatch> Server;
            if (SUCCEEDED(m_item->m_server->QueryInterface(IID_IDispatch, Server.PutVoid())) && Server.Get() != NULL)
                Ticket->AttachServerMap(Server.Get(), VARIANT_TRUE);
        }
    }
    Ticket->put_TypeNum(3);
    PutStringProp(Ticket.Get(), path.c_str(), ItemPropName);
    LvPutItemText(Ticket.Get(), &CItemObj::put_MimeType, mimeType);
    LvBstr Name(u"LVLinkType");
    // None and Type own no memory and need no clearing, unlike Value and Name.
    VARIANT None, Type;
    VariantInit(&None);
    VariantInit(&Type);
    Type.vt = VT_I4;
    Type.lVal = 1;
    LvVariant Value;
    Value.Get()->vt = VT_BSTR;
    Value.Get()->bstrVal = SysAllocString(u"jobTicket");
    Ticket->put_LocalProp(Name.Get(), None, Type, *Value.Get());
    Value.Reset();
    Name.Reset();
    // Detach hands the reference over to the list; released here as well, the ticket would be gone
    // before the destructor releases it.
    m_jobTickets.push_back(Ticket.Detach());
}

HRESULT UploadHelper::RunProcessor(const WCHAR* property, LONG* status)
{
    // IsCompound reaches the plug-in through Init, and m_pass as the option value of Run.
    return LvRunTaskProcessor(m_item, property, IsCompound(), m_pass, status);
}

// Opens the file at the contents path as the item's stream. With no path set, a stream already
// there is left as it is and the answer is S_OK.
HRESULT LvOpenContentFile(CItemObj* item, LONG* status)
{
    if (item->m_contentsPath.IsEmpty())
        return S_OK;
    // The path takes precedence over a stream already held. That stream is released before the
    // open, so after a failure the item has no stream at all.
    if (item->m_contentsObject != NULL) {
        item->m_contentsObject->Release();
        item->m_contentsObject = NULL;
    }
    LvComPtr<items::CMemoryStreamOnFile> File;
    File.Attach(new (std::nothrow) items::CMemoryStreamOnFile());
    if (File.Get() == NULL || FAILED(File->Open(item->m_contentsPath.Get(), items::StreamFileRead))) {
        *status = LVOSTR_E_OPENFILE;
        return S_FALSE;
    }
    // The item takes over the reference. The cast selects the IStream base, which must be the
    // pointer stored.
    item->m_contentsObject = static_cast<IStream*>(File.Detach());
    if (!(item->m_options & OptStreamKept))
        item->m_options |= OptStreamOpenedHere;
    return S_OK;
}

// Runs the steps before an upload in a fixed order: version limit, opening the content,
// preprocessing, then preparing the content. A step that answers anything but S_OK, S_FALSE
// included, ends the chain.
HRESULT UploadHelper::PreProcess(LONG* status)
{
    *status = 0;
    // The limit applies only to kind 4 on an item that already has a handle number.
    if (LvItemNumber(m_item, &CItemObj::get_HandleNum) != 0 && m_kind == 4 && (m_item->m_options & OptVersionLimit)) {
        HRESULT Hr = EnsureVersionLimit(m_item, m_gateway, status);
        if (Hr != S_OK)
            return Hr;
    }
    // A stream that was given without a path is kept. One opened from the path is kept only if the
    // options ask for it.
    bool Keep = true;
    if (!m_item->m_contentsPath.IsEmpty()) {
        HRESULT Hr = LvOpenContentFile(m_item, status);
        if (Hr != S_OK)
            return Hr;
        Keep = (m_item->m_options & OptStreamKept) != 0;
    }
    if (m_item->m_contentsObject != NULL) {
        // Preprocessing has to come first, since it may change the page or its links, and the
        // prepared content must hold the result.
        HRESULT Hr = CheckPreprocess(status);
        return Hr == S_OK ? m_item->PrepareContentUpload(Keep, status) : Hr;
    }
    // An item without content can still name a plug-in. There is no page here whose links could be
    // rewritten, so a missing plug-in simply counts as success.
    if (m_item->m_options & OptPreProcess) {
        HRESULT Hr = RunProcessor(PreProcessor, status);
        if (*status == HelperNoPlugin)
            *status = 0;
        return Hr;
    }
    return S_OK;
}

// Runs the steps after an upload: the ACL mask, the core properties for kind 4, then the
// postprocessor if the options ask for it.
HRESULT UploadHelper::PostProcess(LONG coreMask, LONG propMask, LONG* status)
{
    HRESULT Hr = S_OK;
    if (m_item->m_options & OptSaveAcl) {
        Hr = GetAclMask(m_gateway, m_item, status);
        // Cleared whatever the answer was, so a second call does not ask for the mask again.
        m_item->m_options &= ~OptSaveAcl;
    }
    if (m_kind == 4 && (coreMask & CoreForVersion) != 0)
        Hr = m_gateway->SetProps(coreMask & CoreForVersion, 0, static_cast<IItemObj*>(m_item), status);
    if (m_item->m_options & OptPostProcess) {
        Hr = RunProcessor(PostProcessor, status);
        if (*status == HelperNoPlugin)
            *status = 0;
    }
    return Hr;
}

HRESULT UploadHelper::CheckPreprocess(LONG* status)
{
    if (!(m_item->m_options & OptPreProcess))
        return S_OK;
    HRESULT Hr = RunProcessor(PreProcessor, status);
    // The fallback below is reached only for S_OK with HelperNoPlugin. A plug-in that ran, or
    // failed, has the last word.
    if (Hr != S_OK || *status != HelperNoPlugin)
        return Hr;
    // Without a plug-in the page's links to its parts are rewritten.
    *status = 0;
    CItemObj* Owner = m_item->GetContentsOwner();
    // The parts are looked up through the contents owner, which may be another item than m_item.
    // Without a list of parts there are no links to handle, and the answer is S_OK.
    CEnumObj* Parts = Owner != NULL ? CEnumObj::FromList(Owner->m_childList) : NULL;
    return Parts != NULL ? LvCollectHtmlLinks(m_item, Parts, status) : S_OK;
}

namespace {
// The parts that make an item linked: its first part (Options 0x2000) or
// the owner's list of parts (Options 0x4000), when not empty.
bool IsLinked(CItemObj* item)
{
    if (item->m_options & OptContentsList) {
        // A missing or empty first item does not settle the matter: the owner's list is still
        // tried when its option is set.
        CItemObj* First = item->GetFirstContentsItem();
        if (First != NULL && !IsEmptyItem(First))
            return true;
    }
    if (item->m_options & OptOwnerList) {
        CEnumObj* Parts = item->GetContentsOwnerList();
        // Guards the look at the owner's list; one live part is enough.
        LvItemLockHolder Lock;
        if (Parts != NULL && Parts->FirstLive() != NULL)
            return true;
    }
    return false;
}

// A compound container that is no empty item, with a local file to use.
bool HasContainer(CItemObj* item)
{
    CItemObj* Container = item->m_compoundContainer;
    return Container != NULL && !IsEmptyItem(Container) && !LvLocalFileOf(Container).empty();
}

// The major version of the server is 3 or more; E_FAIL without one.
HRESULT NewServerFlag(CItemObj* item, IGatewayHandler* gateway, bool* flag)
{
    int Flag = 0;
    HRESULT Hr = LvServerVersionAtLeast3(gateway, item, &Flag);
    *flag = Flag != 0;
    return Hr;
}
}  // namespace

// Picks the helper by kind, options, parts and server version. The caller gets a newly allocated
// object, or NULL with S_OK when the item needs no helper, so *helper has to be tested even after
// success.
HRESULT LvChooseUploadHelper(CItemObj* item, IGatewayHandler* gateway, LONG kind, UploadHelper** helper, LONG* status)
{
    *helper = NULL;
    if (kind == 19) {
        *helper = new MailMessageUploadHelper(gateway, item, kind);
        return S_OK;
    }
    if (kind != 3 && kind != 4)
        return S_OK;
    // Tested before IsLinked, so a new-parts item gets this helper even while its owner list is
    // empty, and the server version is not asked for.
    if ((item->m_options & OptOwnerList) && (item->m_options & OptNewParts) && !(item->m_options & OptContentsList)) {
        *helper = new CompoundUploadHelperV4(gateway, item, kind, HasContainer(item));
        return S_OK;
    }
    bool Linked = IsLinked(item);
    // Parts take precedence: the container folder is considered only for an item that is not
    // linked.
    bool Container = !Linked && HasContainer(item);
    if (Linked || Container) {
        bool NewServer = false;
        // The choice below depends on the server version, so without it the upload is refused
        // instead of guessing a helper.
        if (FAILED(NewServerFlag(item, gateway, &NewServer))) {
            ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionUpload, ItemTextBadServer);
            *status = LVOSTR_E_BADPARAM;
            return S_FALSE;
        }
        // A server below major version 3 gets the linked-file helper for both cases. From 3 on, a
        // container or new parts lead to the Alt helper, and other linked items to the Mixed one.
        if (!NewServer)
            *helper = new LinkedFileUploadHelper(gateway, item, kind, Container);
        else if (Container || (item->m_options & OptNewParts))
            *helper = new AltCompoundUploadHelper(gateway, item, kind, Container);
        else
            *helper = new MixedCompoundUploadHelper(gateway, item, kind, Container);
        return S_OK;
    }
    // A plain helper also serves an item without content: OptHelperWanted, 0x10880000, joins the
    // preprocess (0x10000000), ACL (0x800000) and postprocess (0x80000) bits, and any one of them
    // is enough.
    if (HasContent(item) || (kind == 4 && (item->m_options & OptVersionLimit)) || (item->m_options & OptHelperWanted))
        *helper = new UploadHelper(gateway, item, kind);
    return S_OK;
}

HRESULT LvChoosePropertySaveHelper(CItemObj* item, IGatewayHandler* gateway, UploadHelper** helper, LONG* status)
{
    *helper = NULL;
    // Only classes 8 and 10 get a helper for a property save; for others *helper stays NULL with
    // S_OK.
    DWORD Type = GetHeader(item, LvxAtClass, 2);
    if (Type != 8 && Type != 10)
        return S_OK;
    if (IsLinked(item))
        *helper = new LinkedFileSavePropsHelper(gateway, item);
    else if (HasContent(item) || (item->m_options & OptSaveAcl))
        *helper = new SavePropsHelper(gateway, item);
    return S_OK;
}

// Chooses the helper for creating an item by its class and, for 8 and 10, by the named property
// and the parts. Here too *helper may stay NULL with S_OK.
HRESULT CItemObj::CreateMailUploadHelper(IGatewayHandler* gateway, UploadHelper** helper)
{
    *helper = NULL;
    DWORD Type = GetHeader(this, LvxAtClass, 2);
    if (Type == 8 || Type == 10) {
        bool Linked = IsLinked(this);
        // When this answers 0, a V4 helper is made even for an item with no content. Otherwise an
        // item without parts, content or an ACL to save gets none. The cast gives both arms of the
        // conditional one pointer type.
        if (LvxInfo_HasNamedProp(m_infoBlock, u"xps_OLCPropTags") == 0)
            *helper = Linked ? static_cast<UploadHelper*>(new LinkedFileCreateHelperV4(gateway, this, 0))
                             : new CreateHelperV4(gateway, this, 0);
        else if (Linked)
            *helper = new LinkedFileCreateHelper(gateway, this, 0);
        else if (HasContent(this) || (m_options & OptSaveAcl))
            *helper = new CreateHelper(gateway, this, 0);
        return S_OK;
    }
    if (Type == 19) {
        *helper = new CreateHelperMailMessage(gateway, this, 0);
        return S_OK;
    }
    // Items of other classes need a helper only to save their ACL.
    if (m_options & OptSaveAcl)
        *helper = new CreateHelper(gateway, this, 0);
    return S_OK;
}
