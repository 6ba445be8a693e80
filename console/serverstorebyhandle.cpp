// The server store classes' construction and the address variant's
// recognition of an address (serverstorebyhandle.h).
#include "console/serverstorebyhandle.h"

#include "console/moreplaces.h"
#include "console/networkdrive.h"
#include "console/serverstore.h"

#include "shell/namespace.h"
#include "shell/shell.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

namespace {

// By InstanceId, and no blank map for one that is not there.
constexpr LONG FindByInstanceId = (LONG)0x80000020;
constexpr LONG FindByWholeAddress = (LONG)0x80000002;
constexpr LONG FindByAddressBeginning = (LONG)0x90000002;
constexpr ULONG AnyType = 0;
constexpr ULONG TypeDocument = ItemClassFile;
// The range of type numbers that QueryLineage maps to a base type before it compares them with a
// command's RequiredType.
constexpr ULONG FirstCustomType = ItemClassCustomBase + 1, LastCustomType = 255;
constexpr size_t BaseAddressChars = 255;
constexpr DWORD AliasChars = 80;
const WCHAR MorePlacesHandle[] = u"Collection-2";
// "(Mehr Umgebungen)" and one backslash.
constexpr LONG MorePlacesRoom = 18;

// The commands an address may carry, searched in this order.
struct Command {
    // The slash at both ends keeps "/View/" from matching "/ViewProps/", and "/Services/" from
    // matching "/ServicesLib/".
    const WCHAR* Pattern;
    ULONG RequiredType;
    ULONG Action;
    const WCHAR* Verb;
    BOOL NoName;    // the text after the handle is not the object's name
};
const Command Commands[] = {
    {u"/View/", AnyType, 0, u"", FALSE},
    {u"/ViewProps/", AnyType, 1, u"properties", FALSE},
    {u"/Services/", AnyType, 1, u"properties", FALSE},
    {u"/ServicesLib/", AnyType, 1, u"properties", TRUE},
    {u"/Get/", TypeDocument, 2, u"open", FALSE},
    {u"/CheckOut/", TypeDocument, 3, u"lvcheckout", FALSE},
};

// A failed call and a missing address both give the empty string, so callers need only one test.
std::u16string ServerAddress(IServer* server)
{
    LvBstr Address;
    if (FAILED(server->get_LumavaultAddress(Address.Put())) || !Address.Get())
        return u"";
    return Address.Get();
}

// An empty side adds no backslash: "a" and "" give "a", not "a\".
std::u16string Joined(const std::u16string& a, const std::u16string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + u"\\" + b;
}

}

std::vector<std::u16string> SplitPath(const std::u16string& path)
{
    std::vector<std::u16string> Elements;
    if (path.empty())
        return Elements;
    size_t Start = 0;
    for (;;) {
        size_t End = path.find(u'\\', Start);
        std::u16string Element = path.substr(Start, End == std::u16string::npos ? End : End - Start);
        // For an element of blanks only the search gives npos, which erases it whole. The first
        // element keeps its leading blanks.
        if (!Elements.empty())
            Element.erase(0, Element.find_first_not_of(u' '));
        Elements.push_back(Element);
        if (End == std::u16string::npos)
            return Elements;
        Start = End + 1;
    }
}

// Not an exact inverse of SplitPath: empty elements at the front leave no backslash, so "" and "A"
// give "A".
std::u16string JoinPath(const std::vector<std::u16string>& elements)
{
    std::u16string Path;
    for (const std::u16string& E : elements)
        Path = Path.empty() ? E : Path + u"\\" + E;
    return Path;
}

HRESULT AddSearchTerm(ISearchTerms* terms, const WCHAR* name, const WCHAR* op, const VARIANT& value)
{
    LvBstr Name(name), Op(op);
    LV_RETURN_HR_IF(E_OUTOFMEMORY, Name.Get() == NULL || Op.Get() == NULL);
    VARIANT NameValue, OpValue;
    VariantInit(&NameValue);
    VariantInit(&OpValue);
    // The two variants only borrow the strings held by Name and Op, so they must not be passed to
    // VariantClear.
    NameValue.vt = OpValue.vt = VT_BSTR;
    NameValue.bstrVal = Name.Get();
    OpValue.bstrVal = Op.Get();
    LvComPtr<IDispatch> Term;
    return terms->Add(NameValue, OpValue, value, Term.Put());
}

HRESULT AddHandleEqTerm(ISearchTerms* terms, const WCHAR* handle)
{
    LvVariant Handle;
    Handle.Value.vt = VT_BSTR;
    // A null handle becomes a search for the empty string instead of an error.
    Handle.Value.bstrVal = SysAllocString(handle != NULL ? handle : u"");
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Handle.Value.bstrVal);
    return AddSearchTerm(terms, u"handle", u"eq", Handle.Value);
}

// A template because the collection and the group are separate interfaces that both offer
// put_Conjunct.
template <class T> static HRESULT SetConjunct(T* group, const WCHAR* conjunct)
{
    LvBstr Text(conjunct);
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
    return group->put_Conjunct(Text.Get());
}

HRESULT SetSearchConjunct(ISearchTermsCollection* collection, const WCHAR* conjunct)
{
    return SetConjunct(collection, conjunct);
}

// The collection is handed out only after its conjunct is set, so a failure at any step leaves
// NULL and nothing for the caller to release.
HRESULT SearchTermsOf(ISearchRequest* request, const WCHAR* conjunct, ISearchTermsCollection** collection)
{
    *collection = NULL;
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<ISearchTermsCollection> Collection;
    LV_RETURN_IF_FAILED(request->get_SearchTermsCollection(Dispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dispatch.Get());
    LV_RETURN_IF_FAILED(Dispatch->QueryInterface(IID_ISearchTermsCollection, Collection.PutVoid()));
    LV_RETURN_IF_FAILED(SetConjunct(Collection.Get(), conjunct));
    *collection = Collection.Detach();
    return S_OK;
}

HRESULT AddSearchTermsGroup(ISearchTermsCollection* collection, const WCHAR* conjunct, ISearchTerms** group)
{
    *group = NULL;
    // Stays VT_EMPTY: the new group is added without naming an id.
    VARIANT Id;
    VariantInit(&Id);
    LvComPtr<IDispatch> Dispatch;
    LvComPtr<ISearchTerms> Group;
    LV_RETURN_IF_FAILED(collection->Add(Id, Dispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Dispatch.Get());
    LV_RETURN_IF_FAILED(Dispatch->QueryInterface(IID_ISearchTerms, Group.PutVoid()));
    LV_RETURN_IF_FAILED(SetConjunct(Group.Get(), conjunct));
    *group = Group.Detach();
    return S_OK;
}

// Names are added one by one with no rollback, so a failure part-way leaves the earlier ones in
// the request.
HRESULT AddQueriedProperties(ISearchRequest* request, const WCHAR* const* names, size_t count)
{
    LvComPtr<IDispatch> PropertiesDispatch;
    LvComPtr<IPropertyIDs> Properties;
    LV_RETURN_IF_FAILED(request->get_QueriedProperties(PropertiesDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_UNEXPECTED, PropertiesDispatch.Get());
    LV_RETURN_IF_FAILED(PropertiesDispatch->QueryInterface(IID_IPropertyIDs, Properties.PutVoid()));
    for (size_t i = 0; i < count; i++) {
        VARIANT Id, Type;
        VariantInit(&Id);
        VariantInit(&Type);
        Id.vt = Type.vt = VT_I4;
        // Each property gets the same id 1 and type 0; only the text set below tells them apart.
        Id.lVal = 1;
        Type.lVal = 0;
        LvComPtr<IDispatch> Added;
        LvComPtr<IPropertyID> Property;
        LvBstr Text(names[i]);
        LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Text.Get());
        LV_RETURN_IF_FAILED(Properties->Add(Id, Type, Added.Put()));
        LV_RETURN_HR_IF_NULL(E_UNEXPECTED, Added.Get());
        LV_RETURN_IF_FAILED(Added->QueryInterface(IID_IPropertyID, Property.PutVoid()));
        LV_RETURN_IF_FAILED(Property->put_Text(Text.Get()));
    }
    return S_OK;
}

// Picks one of the object's path entries and builds two parallel paths from it, titles in
// m_folderPath and handles in m_handlePath. An entry whose Orphan is 0 hangs from the root; others
// go below MorePlacesName. The result is 0 even when no entry was usable, and the paths then name
// just the MorePlacesName folder.
HRESULT ServerStoreByHandle::ChooseDrivePath(const std::vector<std::u16string>& entries, LONG limit)
{
    LvBstr User;
    if (m_server)
        m_server->get_UserName(User.Put());
    std::u16string Target = m_targetHandle.Get() ? m_targetHandle.Get() : u"";
    std::u16string Name = m_targetName.Get() ? m_targetName.Get() : u"";
    BOOL Chosen = FALSE, Rooted = FALSE;
    PathToRootEntry Choice;
    for (const std::u16string& Text : entries) {
        PathToRootEntry Entry;
        if (!ParsePathToRoot(Text, User.Get() ? User.Get() : u"", Entry))
            continue;
        LONG Levels = 0;
        // Reads the number that starts at the second character. The bound is tested before each
        // digit is added, so Levels ends at 9999999 at most and cannot overflow.
        for (size_t i = 1; i < Text.size() && Text[i] >= u'0' && Text[i] <= u'9' && Levels < 1000000; i++)
            Levels = Levels * 10 + (Text[i] - u'0');
        BOOL NoLevels = Levels == 0;
        // An entry that counts levels but carries no folders cannot be placed in the tree.
        if (!NoLevels && !Entry.HasFolders)
            continue;
        if (NoLevels) {
            Entry.HandlePath.clear();
            Entry.TitlePath.clear();
            if (Entry.Orphan != 0 && Entry.Orphan != 1)
                m_frame->LogFormat(8, u"AMBIGUOUS-ISORPHAN-ATTRIBUTE (%d) detected for %s, '%s'", Entry.Orphan,
                                   Target.c_str(), Name.c_str());
        }
        // The first usable entry is taken and then replaced only by one with a shorter title path,
        // counted in characters: of lengths 30, 12 and 12 the second wins. Once the choice has an
        // empty title path, nothing replaces it.
        if (!Chosen || (!Choice.TitlePath.empty() && Entry.TitlePath.size() < Choice.TitlePath.size())) {
            Choice = Entry;
            Rooted = Entry.Orphan == 0;
            Chosen = TRUE;
        }
    }
    // Each title becomes one component of the drive's path.
    std::vector<std::u16string> Titles = SplitPath(Choice.TitlePath), Handles = SplitPath(Choice.HandlePath);
    for (std::u16string& Title : Titles)
        Title = CleanComponent(Title);
    // What the limit leaves for the folders once the name is counted: limit 200 and a name of 20
    // characters give 180.
    LONG Room = limit - (LONG)Name.size();
    m_folderPath = Rooted ? JoinPath(Titles) : Joined(MorePlacesName, JoinPath(Titles));
    m_handlePath = Rooted ? JoinPath(Handles) : Joined(MorePlacesHandle, JoinPath(Handles));
    if ((LONG)m_folderPath.size() > Room) {
        // Folders are dropped from the root end until the rest fits beside the MorePlacesName
        // prefix: with Room 100 the joined titles must come down to 82. Handles lose their front
        // element in the same step, so that both lists keep describing the same folders.
        while (!Titles.empty() && (LONG)JoinPath(Titles).size() > Room - MorePlacesRoom) {
            Titles.erase(Titles.begin());
            if (!Handles.empty())
                Handles.erase(Handles.begin());
        }
        m_folderPath = Joined(MorePlacesName, JoinPath(Titles));
        m_handlePath = Joined(MorePlacesHandle, JoinPath(Handles));
        // A shortened path no longer begins at the root, so even a rooted entry now needs the
        // folder map made below.
        Rooted = FALSE;
    }
    if (Rooted)
        return 0;
    // The map is made for the topmost folder still in the path, or for the object itself when no
    // folder is left.
    BOOL Top = !Titles.empty() && !Handles.empty();
    std::u16string Folder = Top ? Handles.front() : Target, Title = Top ? Titles.front() : Name;
    // When the map cannot be made, only the shell's notice is skipped; the paths stay set.
    if (m_frame->MrxCreateFolderMap(m_instanceId, Folder.c_str(), Title.c_str()) >= 0) {
        std::u16string Shown = Joined(Joined(m_driveRoot, m_folderPath), Name);
        SHChangeNotify(SHCNE_MKDIR, SHCNF_PATHW, Shown.c_str(), NULL);
    }
    return 0;
}

UINT ServerStoreFailureText(LONG status)
{
    switch (status) {
    case SERVERSTORE_NOSERVERMAP:
        return 1209;
    case SERVERSTORE_NOCOMMAND:
        return 1208;
    case SERVERSTORE_CLASSNOTSHOWN:
        return 1207;
    default:
        return 1206;
    }
}

// Has the desktop folder turn m_fsPath into an item id list. For a collection or workspace the
// list names the folder itself and child stays NULL; for other types the list is cut back to the
// parent and child holds the last id. The caller frees what it gets with ILFree.
HRESULT ServerStoreByHandle::ParseDisplayName(LPITEMIDLIST* list, LPITEMIDLIST* child)
{
    *list = *child = NULL;
    LvComPtr<IShellFolder> Desktop;
    LV_RETURN_IF_FAILED(SHGetDesktopFolder(Desktop.Put()));
    LPITEMIDLIST Parsed = NULL;
    HRESULT Hr = Desktop->ParseDisplayName(NULL, NULL, (LPWSTR)m_fsPath.c_str(), NULL, &Parsed, NULL);
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"ParseDisplayName: HR=%X", Hr);
    if (FAILED(Hr))
        return Hr;
    // A list of its own, and a copy of its last id as a list of its own.
    LPITEMIDLIST Last = ILFindLastID(Parsed);
    BOOL Folder = m_typeNum == ItemClassCollection || m_typeNum == ItemClassWorkspace;
    // A size of 0 here means an empty list, the desktop itself, which has no last id to split off.
    if (!Folder && Last->mkid.cb == 0) {
        ILFree(Parsed);
        return E_UNEXPECTED;
    }
    *list = ILClone(Parsed);
    if (!Folder && *list != NULL) {
        *child = ILClone(Last);
        // A zero size ends an id list, so this turns the clone into the parent's list. Child was
        // cloned from Parsed, which is still whole.
        ILFindLastID(*list)->mkid.cb = 0;
    }
    ILFree(Parsed);
    if (*list == NULL || (!Folder && *child == NULL)) {
        // One of the two clones may have succeeded, so both are freed; ILFree accepts NULL.
        ILFree(*list);
        ILFree(*child);
        *list = *child = NULL;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT FindServerMapByInstanceId(IStore* store, ULONG instanceId, IServer** server)
{
    *server = NULL;
    VARIANT Criterion;
    VariantInit(&Criterion);
    Criterion.vt = VT_I4;
    Criterion.lVal = (LONG)instanceId;
    LvComPtr<IServer> Found;
    HRESULT Hr = store->Find(&Criterion, FindByInstanceId, Found.Put());
    if (FAILED(Hr))
        return Hr;
    // Find can succeed without an object; turning that into E_FAIL means S_OK guarantees a server.
    if (!Found)
        return E_FAIL;
    *server = Found.Detach();
    return S_OK;
}

// When the store cannot be created m_store is left empty, and the methods that need it test for
// that.
ServerStore::ServerStore()
{
    if (FAILED(CreateServerStore(m_store.Put())) || !m_store) {
        m_store.Reset();
        return;
    }
    LONG Result = 0;
    m_store->Load(&Result);
}

ServerStoreByHandle2::ServerStoreByHandle2(ULONG instanceId, ULONG typeNum, ULONG handleNum, ProtoFrame* frame)
    : ServerStoreByHandle(frame)
{
    m_typeNum = m_typeNum2 = typeNum;
    m_handleNum = handleNum;
    WCHAR Text[128];
    LVXITEM_NumericHandleOfCustomClass Handle((int)typeNum, (int)handleNum);
    Handle.Format(Text, NULL, 128);
    m_targetHandle.Assign(Text);
    // The constructor has no way to report a missing map: m_server just stays empty.
    if (m_store)
        FindServerMapByInstanceId(m_store.Get(), instanceId, m_server.Put());
}

ServerStoreByURL::ServerStoreByURL(const WCHAR* url, ProtoFrame* frame) : ServerStoreByHandle(frame), m_url(url) {}

// Takes the first command that occurs in the address and suits the object's type, finds the server
// map and logs on. A row of the wrong type does not end the search; later rows are still tried,
// and if none fits the status is SERVERSTORE_NOCOMMAND. Handle, name and type are members that
// each matching row overwrites.
HRESULT ServerStoreByURL::QueryLineage()
{
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"QueryLineage: URL='%s'", m_url.c_str());
    for (const Command& Row : Commands) {
        size_t At = m_url.find(Row.Pattern);
        if (At == std::u16string::npos)
            continue;
        // For "/View/Collection-2/Plans" the rest is "Collection-2/Plans", which gives the handle
        // "Collection-2" and the name "Plans". Without a second slash the whole rest is the handle
        // and the name is empty.
        std::u16string Rest = m_url.substr(At + std::char_traits<char16_t>::length(Row.Pattern));
        size_t Slash = Rest.find(u'/');
        std::u16string Handle = Rest.substr(0, Slash);
        std::u16string Name = Slash == std::u16string::npos || Row.NoName ? u"" : Rest.substr(Slash + 1);
        m_targetHandle.Assign(Handle.c_str());
        m_targetName.Assign(Name.c_str());

        int Number = 0;
        LVXITEM_StringHandleOfCustomClass Parsed(Handle.c_str());
        ULONG Type = (ULONG)Parsed.GetNumberAndType(&Number);
        m_handleNum = (ULONG)Number;
        m_typeNum = m_typeNum2 = Type;
        if (Type < ItemClassCollection || Type == ItemClassUnknown) {
            m_status = SERVERSTORE_CLASSNOTSHOWN;
            // 1 is a success code to FAILED, so a caller has to compare the result or look at
            // m_status.
            return 1;
        }
        // Must be set before the lookup below, which cuts the address at this position.
        m_pattern = At;
        if (FAILED(FindServerMapByAddress())) {
            m_frame->LogFormat(DRVUILOG_PROGRAM, u"CreateServerMap");
            m_status = SERVERSTORE_NOSERVERMAP;
            return E_FAIL;
        }
        // The mapping needs m_server, so it comes after the lookup. A custom type whose base is a
        // document can then pass the test for "/Get/", while m_typeNum2 keeps the type from the
        // handle.
        if (Type >= FirstCustomType && Type <= LastCustomType) {
            LVXITEM_StringHandleOfMappedCustomClass Mapped;
            Mapped.Init(Handle.c_str(), m_server.Get());
            m_typeNum = (ULONG)Mapped.GetBaseType();
        }
        if (Row.RequiredType == AnyType || Row.RequiredType == m_typeNum) {
            m_action = Row.Action;
            m_verb = Row.Verb;
            return Logon();
        }
    }
    m_status = SERVERSTORE_NOCOMMAND;
    return E_INVALIDARG;
}

HRESULT ServerStoreByURL::FindServerMapByAddress()
{
    // The + 1 keeps the slash that opens the command: "host/lvweb/View/Collection-2" becomes
    // "host/lvweb/", and the loop below cuts that to "host/".
    std::u16string Base = m_pattern == std::u16string::npos ? m_url : m_url.substr(0, m_pattern + 1);
    Base = Base.substr(0, BaseAddressChars);
    for (const char16_t* Script : {u"/lvweb/", u"/lvcgi/lv.py/"}) {
        size_t At = Base.find(Script);
        if (At != std::u16string::npos) {
            Base.resize(At + 1);
            break;
        }
    }
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Finding server map for address '%s'", Base.c_str());
    m_server.Reset();
    if (!m_store)
        return E_FAIL;
    LvVariant Criterion;
    Criterion.Value.vt = VT_BSTR;
    Criterion.Value.bstrVal = SysAllocString(Base.c_str());
    // A map with exactly this address is preferred; the match by beginning is tried only when
    // there is none. Success without an object counts as not found.
    for (LONG Flags : {FindByWholeAddress, FindByAddressBeginning}) {
        if (SUCCEEDED(m_store->Find(&Criterion.Value, Flags, m_server.Put())) && m_server)
            return S_OK;
    }
    m_server.Reset();
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"Server map not found");
    return E_FAIL;
}

// Looks the address's host up among the registered aliases; the value found names a server map,
// whose own address then replaces everything before the path in m_url. Returns 1 when m_url was
// rewritten, else 0 with m_url unchanged.
int ServerStoreByURL::LoadHostAliases()
{
    WCHAR Host[128], Path[128];
    if (!Url_Split(m_url.c_str(), NULL, Host, Path))
        return 0;
    RegistryKey Aliases(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases");
    WCHAR Alias[AliasChars];
    if (Aliases.Open(KEY_READ) != ERROR_SUCCESS || Aliases.QueryString(Host, AliasChars, Alias) != ERROR_SUCCESS)
        return 0;
    if (!m_store)
        return 0;
    int Rewritten = 0;
    // Returning true goes on to the next map and false ends the walk, so the first map of that
    // name wins, upper and lower case being equal.
    ForEachServerMap(m_store.Get(), [&](IServer* Server) {
        if (_wcsicmp(GetServerMapName(Server).c_str(), Alias) != 0)
            return true;
        std::u16string Address = ServerAddress(Server), Rest = Path;
        // Only one of the two slashes may stay: "host/" and "/View/" join to "host/View/".
        if (!Address.empty() && Address.back() == u'/' && !Rest.empty() && Rest.front() == u'/')
            Rest.erase(0, 1);
        // m_pattern is an offset into the old text, so QueryLineage has to search the new address
        // before that offset is used again.
        m_url = Address + Rest;
        Rewritten = 1;
        return false;
    });
    return Rewritten;
}
