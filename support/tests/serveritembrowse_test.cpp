// The client namespace folder found among the desktop's (or My Computer's)
// folders, the server-item browse dialog rooted in it and its selection
// filter. The shell's folders and the namespace are doubles; the dialog is
// answered by a script as a user would.
#include "support/moduleids.h"
#include "support/shell/serveritembrowse.h"

#include "support/comroot.h"
#include "support/records/itemhandle.h"
#include "support/shell/itemidlist.h"
#include "support/records/lvxinfoblock.h"
#include "support/regkey.h"
#include "support/wstring.h"

#include "testing/plvtest.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
typedef std::vector<BYTE> Bytes;

// An item id list of the ids (each with its size) and the end mark.
Bytes List(const std::vector<Bytes>& Ids)
{
    Bytes Out;
    for (const Bytes& Id : Ids)
        Out.insert(Out.end(), Id.begin(), Id.end());
    Out.insert(Out.end(), {0, 0});
    return Out;
}

Bytes PlainId(const char* Name)
{
    Bytes Id(4 + strlen(Name), 0);
    Id[0] = (BYTE)Id.size();
    memcpy(Id.data() + 4, Name, strlen(Name));
    return Id;
}

// A namespace item's id: "MT", type, handle, the name at byte 32, the flags
// (the count in bits 16 to 23) and, with bit 28, a custom class's base.
Bytes KvtId(WORD Type, DWORD Handle, const std::u16string& Name, DWORD Flags = 0, DWORD Base = 0)
{
    Bytes Id(32 + (Name.size() + 1) * 2 + 4 + ((Flags & 0x10000000) != 0 ? 4 : 0), 0);
    Id[0] = (BYTE)Id.size();
    Id[2] = 'M';
    Id[3] = 'T';
    memcpy(Id.data() + 6, &Type, 2);
    memcpy(Id.data() + 8, &Handle, 4);
    memcpy(Id.data() + 32, Name.c_str(), Name.size() * 2);
    size_t At = 32 + (Name.size() + 1) * 2;
    memcpy(Id.data() + At, &Flags, 4);
    if ((Flags & 0x10000000) != 0)
        memcpy(Id.data() + At + 4, &Base, 4);
    return Id;
}

LPITEMIDLIST TaskCopy(const Bytes& L)
{
    void* Copy = CoTaskMemAlloc(L.size());
    memcpy(Copy, L.data(), L.size());
    return (LPITEMIDLIST)Copy;
}

Bytes ListBytes(LPCITEMIDLIST L) { return Bytes((const BYTE*)L, (const BYTE*)L + ItemIdList(L).GetSize(NULL) + 2); }

// A server map's object: it answers for IServer and tells its address.
struct ServerDouble : IDispatch {
    ULONG Refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_IServer)
            return *ppv = NULL, E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT GetTypeInfoCount(UINT* Count) override { return *Count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* Names, UINT, LCID, DISPID* Ids) override
    {
        if (std::u16string(Names[0]) != u"LumavaultAddress")
            return DISP_E_UNKNOWNNAME;
        Ids[0] = 3;
        return S_OK;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* Result, EXCEPINFO*, UINT*) override
    {
        Result->vt = VT_BSTR;
        Result->bstrVal = SysAllocString(u"https://two/lvcgi/lv.py/");
        return S_OK;
    }
};

// A shell folder of children (each a plain folder or a folder given
// here); it answers ILvKvtFolder when it is the namespace's.
class FolderDouble : public IShellFolder, public ILvKvtFolder {
public:
    explicit FolderDouble(bool Namespace) : Namespace(Namespace) {}

    bool Namespace;
    std::vector<std::pair<Bytes, FolderDouble*>> Children;
    std::u16string Name = u"Lumavault";
    DWORD FolderFlags = 0x40;
    std::vector<DWORD> FlagsSet;
    bool BindStartFails = false;
    Bytes ObjectList;    // empty: none
    LONG ObjectStatus = 0;
    std::vector<std::pair<LONG, DWORD>> ObjectsAsked;
    Bytes ItemRecord;
    ServerDouble* Server = NULL;
    ULONG Refs = 1;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IShellFolder)
            *ppv = static_cast<IShellFolder*>(this);
        else if (Namespace && riid == IID_ILvKvtFolder)
            *ppv = static_cast<ILvKvtFolder*>(this);
        else
            return *ppv = NULL, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }

    HRESULT ParseDisplayName(HWND, void*, LPWSTR, ULONG*, LPITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
    HRESULT EnumObjects(HWND, DWORD Flags, IEnumIDList** Out) override;
    HRESULT BindToObject(LPCITEMIDLIST Pidl, void*, REFIID riid, void** ppv) override
    {
        Bytes Wanted = ListBytes(Pidl);
        for (auto& Child : Children)
            if (List({Child.first}) == Wanted && Child.second != NULL)
                return Child.second->QueryInterface(riid, ppv);
        *ppv = NULL;
        return E_FAIL;
    }
    HRESULT BindToStorage(LPCITEMIDLIST, void*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT CompareIDs(LPARAM, LPCITEMIDLIST, LPCITEMIDLIST) override { return E_NOTIMPL; }
    HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(UINT, LPCITEMIDLIST*, ULONG*) override { return E_NOTIMPL; }
    HRESULT GetUIObjectOf(HWND, UINT, LPCITEMIDLIST*, REFIID, UINT*, void**) override { return E_NOTIMPL; }
    HRESULT GetDisplayNameOf(LPCITEMIDLIST Pidl, DWORD, STRRET* Out) override
    {
        for (auto& Child : Children) {
            if (List({Child.first}) == ListBytes(Pidl) && Child.second != NULL) {
                Out->uType = STRRET_WSTR;
                Out->pOleStr = (LPWSTR)CoTaskMemAlloc((Child.second->Name.size() + 1) * 2);
                memcpy(Out->pOleStr, Child.second->Name.c_str(), (Child.second->Name.size() + 1) * 2);
                return S_OK;
            }
        }
        return E_FAIL;
    }
    HRESULT SetNameOf(HWND, LPCITEMIDLIST, LPCWSTR, DWORD, LPITEMIDLIST*) override { return E_NOTIMPL; }

    HRESULT GetFolderFlags(DWORD* Flags) override
    {
        *Flags = FolderFlags;
        return S_OK;
    }
    HRESULT SetFolderFlags(DWORD Flags) override
    {
        FolderFlags = Flags;
        FlagsSet.push_back(Flags);
        return S_OK;
    }
    HRESULT BindToKvtFolder(LPCITEMIDLIST, ILvKvtFolder** Folder) override
    {
        *Folder = NULL;
        if (BindStartFails)
            return E_FAIL;
        AddRef();
        *Folder = this;
        return S_OK;
    }
    HRESULT GetServerObject(IDispatch** Out) override
    {
        *Out = Server;
        if (Server == NULL)
            return E_NOTIMPL;
        Server->AddRef();
        return S_OK;
    }
    HRESULT FindObjectIdList(LONG Type, DWORD Handle, LPITEMIDLIST* Out, LONG* Status) override
    {
        ObjectsAsked.push_back({Type, Handle});
        *Out = ObjectList.empty() ? NULL : TaskCopy(List({ObjectList}));
        *Status = ObjectStatus;
        return ObjectList.empty() ? E_FAIL : S_OK;
    }
    HRESULT BindToItem(LPCITEMIDLIST, IDispatch** Item) override;
};

class EnumDouble final : public IEnumIDList {
public:
    explicit EnumDouble(std::vector<Bytes> Ids) : m_ids(std::move(Ids)) {}
    HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = NULL, E_NOINTERFACE; }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }
    HRESULT Next(ULONG, LPITEMIDLIST* Out, ULONG* Fetched) override
    {
        *Fetched = 0;
        if (m_next >= m_ids.size())
            return S_FALSE;
        *Out = TaskCopy(List({m_ids[m_next++]}));
        *Fetched = 1;
        return S_OK;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

private:
    std::vector<Bytes> m_ids;
    size_t m_next = 0;
    ULONG m_refs = 1;
};

HRESULT FolderDouble::EnumObjects(HWND, DWORD Flags, IEnumIDList** Out)
{
    EXPECT_EQ(Flags, (DWORD)SHCONTF_FOLDERS);
    std::vector<Bytes> Ids;
    for (auto& Child : Children)
        Ids.push_back(Child.first);
    *Out = new EnumDouble(Ids);
    return S_OK;
}

// An item object that hands out its record through GetPropStruct.
class ItemDouble : public MyIUnknownImpl<IDispatch> {
public:
    explicit ItemDouble(Bytes Record) : m_record(std::move(Record)) {}
    HRESULT FindExtraInterface(REFIID riid, void** out) override
    {
        if (riid != IID_IDispatch)
            return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT* Count) override { return *Count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* Names, UINT, LCID, DISPID* Ids) override
    {
        if (std::u16string(Names[0]) != u"GetPropStruct")
            return DISP_E_UNKNOWNNAME;
        Ids[0] = 7;
        return S_OK;
    }
    // (in out record), as the item library has it.
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* Params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (Params == NULL || Params->cArgs != 1 || Params->rgvarg[0].vt != (VT_VARIANT | VT_BYREF))
            return DISP_E_BADPARAMCOUNT;
        VARIANT* Result = (VARIANT*)Params->rgvarg[0].byref;
        VariantClear(Result);
        SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, (ULONG)m_record.size() + 8);
        void* Data = NULL;
        SafeArrayAccessData(Array, &Data);
        memset(Data, 0xEE, m_record.size() + 8);
        memcpy(Data, m_record.data(), m_record.size());
        SafeArrayUnaccessData(Array);
        Result->vt = VT_ARRAY | VT_UI1;
        Result->parray = Array;
        return S_OK;
    }

private:
    Bytes m_record;
};

HRESULT FolderDouble::BindToItem(LPCITEMIDLIST, IDispatch** Item)
{
    *Item = ItemRecord.empty() ? NULL : new ItemDouble(ItemRecord);
    return ItemRecord.empty() ? E_FAIL : S_OK;
}

class ServerItemBrowseTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        LPITEMIDLIST MyComputer = NULL;
        ASSERT_EQ(SHGetSpecialFolderLocation(NULL, CSIDL_DRIVES, &MyComputer), S_OK);
        Bytes Drives = ListBytes(MyComputer);
        CoTaskMemFree(MyComputer);
        Drives.resize(Drives.size() - 2);
        Desktop.Children = {{PlainId("Documents"), &Documents}, {Drives, &Computer}, {NamespaceId, &Namespace}};
        Computer.Children = {{PlainId("C:"), &Documents}, {NamespaceId, &Namespace}};
        ShellTest_SetDesktopFolder(&Desktop);
        m_flags = LvsupModuleCore.InstallerFlags;
    }
    void TearDown() override
    {
        LvsupModuleCore.InstallerFlags = m_flags;
        ShellTest_SetDesktopFolder(NULL);
        PlvRootTest::TearDown();
    }
    static std::u16string GlobalTextOf(HGLOBAL Block)
    {
        std::u16string Text = Block != NULL ? (const char16_t*)GlobalLock(Block) : u"(none)";
        if (Block != NULL) {
            GlobalUnlock(Block);
            GlobalFree(Block);
        }
        return Text;
    }

    const Bytes NamespaceId = PlainId("{lumavault}");
    FolderDouble Desktop{false}, Computer{false}, Documents{false}, Namespace{true};
    DWORD m_flags = 0;
};

TEST_F(ServerItemBrowseTest, TheNamespaceFolderIsTheFirstChildThatAnswersForIt)
{
    ILvKvtFolder* Folder = NULL;
    WCHAR Name[MAX_PATH];
    LPITEMIDLIST Found = NULL;
    ASSERT_EQ(LvFindKvtFolder(&Folder, Name, &Found), S_OK);
    EXPECT_EQ(Folder, static_cast<ILvKvtFolder*>(&Namespace));
    EXPECT_EQ(std::u16string(Name), u"Lumavault");
    EXPECT_EQ(ListBytes(Found), List({NamespaceId}));
    Folder->Release();
    CoTaskMemFree(Found);

    // Under My Computer the list begins with My Computer's id.
    LvsupModuleCore.InstallerFlags |= InstallerKvtAsDrive;
    ASSERT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), S_OK);
    EXPECT_EQ(ListBytes(Found), List({Desktop.Children[1].first, NamespaceId}));
    Folder->Release();
    CoTaskMemFree(Found);

    Computer.Children.pop_back();
    EXPECT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), E_NOINTERFACE) << "the last child's refusal";
    EXPECT_EQ(Folder, nullptr);
    EXPECT_EQ(Found, nullptr);
    // The shell's own desktop: My Computer of an empty root has no drive
    // that could answer.
    ShellTest_SetDesktopFolder(NULL);
    EXPECT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), E_FAIL);
    EXPECT_EQ(Folder, nullptr);
    EXPECT_EQ(Namespace.Refs, 1u);
}

TEST_F(ServerItemBrowseTest, TheFilterEnablesOkForTheWantedKindOnly)
{
    const DWORD Filter = ServerItemFilter;
    struct Case {
        const char* What;
        DWORD Flags;
        int Wanted;
        Bytes Id;
        BOOL Enabled;
    } Cases[] = {
        {"the wanted type", Filter, 3, KvtId(3, 7, u"Plan"), TRUE},
        {"another type", Filter, 3, KvtId(2, 7, u"Docs"), FALSE},
        {"a custom class by its base", Filter, 3, KvtId(40, 7, u"Inv", 0x10000000, 3), TRUE},
        {"a custom class by its own type", Filter | ServerItemOwnType, 3, KvtId(40, 7, u"Inv", 0x10000000, 3), FALSE},
        {"servers", Filter | ServerItemServers, 3, KvtId(1, 1, u"Srv"), TRUE},
        {"containers", Filter | ServerItemContainers, 3, KvtId(9, 4, u"Query"), TRUE},
        {"containers, not a document", Filter | ServerItemContainers, 5, KvtId(3, 4, u"Plan"), FALSE},
        {"non-containers", Filter | ServerItemNonContainers, 2, KvtId(8, 4, u"Note"), TRUE},
        {"non-containers, not a calendar", Filter | ServerItemNonContainers, 2, KvtId(5, 4, u"Cal"), FALSE},
        {"counting nothing", Filter | ServerItemNoneWithCount, 3, KvtId(3, 4, u"Plan", 0x00010000), FALSE},
        {"counting one", Filter | ServerItemAtMostOne, 3, KvtId(3, 4, u"Plan", 0x00010000), TRUE},
        {"counting two", Filter | ServerItemAtMostOne, 3, KvtId(3, 4, u"Plan", 0x00020000), FALSE},
        {"a workspace for a collection", Filter, 2, KvtId(20, 4, u"Work"), TRUE},
        {"no workspaces", Filter | ServerItemNoWorkspaces, 2, KvtId(20, 4, u"Work"), FALSE},
        {"not a namespace item", Filter | ServerItemContainers, 2, PlainId("Documents"), FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        LvServerItemSelection Record = {};
        Record.Flags = C.Flags;
        Record.ObjectType = C.Wanted;
        Bytes Chosen = List({NamespaceId, C.Id});
        BOOL Enabled = -1;
        ShellTest_AnswerBrowse([&](const BROWSEINFOW&, HWND Dialog) {
            Enabled = ShellTest_BrowseSelect(Dialog, (LPCITEMIDLIST)Chosen.data());
            return (LPITEMIDLIST)NULL;
        });
        EXPECT_EQ(LvBrowseForServerItem(&Record), ServerItemBrowseCancelled);
        EXPECT_EQ(Enabled, C.Enabled);
    }
}

TEST_F(ServerItemBrowseTest, AChosenItemGivesItsTypeHandleNameAndListWithItsRecord)
{
    Namespace.ItemRecord = {12, 0, 0, 0, 'r', 'e', 'c', 'o', 'r', 'd', '!', '!'};
    const Bytes Item = KvtId(3, 77, u"Plan.txt");
    BROWSEINFOW Shown = {};
    Bytes Root;
    DWORD FlagsWhileShown = 0;
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
        Shown = Info;
        Root = ListBytes(Info.pidlRoot);
        FlagsWhileShown = Namespace.FolderFlags;
        return TaskCopy(List({NamespaceId, Item}));
    });
    LvServerItemSelection Record = {};
    Record.Title = u"Choose";
    Record.Flags = ServerItemFilter | ServerItemWantName | ServerItemWantList | ServerItemEditBox |
                   ServerItemNewDialog | ServerItemNonContainers | 0x300;
    Record.ObjectType = 2;
    ASSERT_EQ(LvBrowseForServerItem(&Record), 0);
    EXPECT_EQ(Record.ObjectType, 3);
    EXPECT_EQ(Record.HandleNumber, 77u);
    EXPECT_EQ(GlobalTextOf(Record.ChosenName), u"Plan.txt");
    EXPECT_EQ(Shown.lpszTitle, Record.Title);
    EXPECT_EQ(Root, List({NamespaceId}));
    EXPECT_EQ(Shown.ulFlags, (UINT)(BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES | BIF_RETURNONLYFSDIRS));
    EXPECT_NE(Shown.lpfn, nullptr);
    EXPECT_EQ(FlagsWhileShown, 0x40u | KvtFolderBrowsing | 0x700000) << "record flags 0x100, 0x200 and 0x400";
    EXPECT_EQ(Namespace.FolderFlags, 0x40u) << "restored";

    // The list, then its record; the last id says so.
    Bytes Expected = List({NamespaceId, Item});
    Expected.insert(Expected.end(), Namespace.ItemRecord.begin(), Namespace.ItemRecord.end());
    size_t Last = NamespaceId.size();
    Expected[Last + 5] |= 0x02;
    ASSERT_NE(Record.ChosenList, nullptr);
    EXPECT_EQ(GlobalSize(Record.ChosenList), Expected.size());
    const BYTE* Copy = (const BYTE*)GlobalLock(Record.ChosenList);
    EXPECT_EQ(Bytes(Copy, Copy + Expected.size()), Expected);
    GlobalUnlock(Record.ChosenList);
    GlobalFree(Record.ChosenList);

    // An item outside the namespace: no type, the dialog's display name, a plain copy.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
        memcpy(Info.pszDisplayName, u"Documents", sizeof u"Documents");
        return TaskCopy(List({PlainId("Documents")}));
    });
    LvServerItemSelection Outside = {};
    Outside.Flags = ServerItemWantName | ServerItemWantList;
    Outside.ObjectType = 3;
    Outside.HandleNumber = 5;
    ASSERT_EQ(LvBrowseForServerItem(&Outside), 0);
    EXPECT_EQ(Outside.ObjectType, 0);
    EXPECT_EQ(Outside.HandleNumber, 0u);
    EXPECT_EQ(GlobalTextOf(Outside.ChosenName), u"Documents");
    ASSERT_NE(Outside.ChosenList, nullptr);
    EXPECT_EQ(GlobalSize(Outside.ChosenList), List({PlainId("Documents")}).size());
    GlobalFree(Outside.ChosenList);
}

TEST_F(ServerItemBrowseTest, ACustomClassMappedToAContainerBrowsesFolders)
{
    int Invoice = 0;
    ASSERT_EQ(LVXITEM_StringHandleOfCustomClass(u"Invoice").RegisterCustomType(&Invoice), 1);
    ServerDouble Server;
    Namespace.Server = &Server;
    const Bytes Start = List({NamespaceId, KvtId(1, 1, u"Server")});
    struct Case {
        const char16_t* Base;    // on the start list's server
        bool StartList;
        UINT Flags;
    } Cases[] = {{u"Calendar", true, BIF_RETURNONLYFSDIRS}, {u"Document", true, 0}, {u"Calendar", false, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(WString(C.Base).GetNarrow());
        LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\https://two/\\Invoice").SetString(C.Base, NULL);
        UINT Shown = 0xFFFF;
        ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
            Shown = Info.ulFlags;
            return (LPITEMIDLIST)NULL;
        });
        LvServerItemSelection Record = {};
        Record.Flags = ServerItemFilter;
        Record.StartList = C.StartList ? (LPCITEMIDLIST)Start.data() : NULL;
        Record.ObjectType = Invoice;
        EXPECT_EQ(LvBrowseForServerItem(&Record), ServerItemBrowseCancelled);
        EXPECT_EQ(Shown, C.Flags);
    }
    EXPECT_EQ(Server.Refs, 1u);
}

TEST_F(ServerItemBrowseTest, TheDialogOpensInsideTheStartObjectOrFails)
{
    const Bytes Object = KvtId(2, 12, u"Projects");
    const Bytes Start = List({NamespaceId, KvtId(1, 1, u"Server")});
    struct Case {
        const char* What;
        bool BindFails;
        Bytes ObjectList;
        LONG ObjectStatus;
        DWORD Flags;
        LONG Result;
        Bytes Root;    // empty: the dialog is not shown
    } Cases[] = {
        {"inside the object", false, Object, 0, ServerItemOpenObject, 0, List({NamespaceId, Object})},
        {"without asking for it", false, Object, 0, 0, 0, List({NamespaceId})},
        {"no object to open", false, {}, 8, ServerItemOpenObject, 0, List({NamespaceId})},
        {"a refused login", false, {}, -104, ServerItemOpenObject, ServerItemBrowseLoginFailed, {}},
        {"another failure", false, {}, -7, ServerItemOpenObject, ServerItemBrowseFailed, {}},
        {"a start list that does not bind", true, Object, 0, ServerItemOpenObject, ServerItemBrowseNoResources, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Namespace.BindStartFails = C.BindFails;
        Namespace.ObjectList = C.ObjectList;
        Namespace.ObjectStatus = C.ObjectStatus;
        Namespace.ObjectsAsked.clear();
        Bytes Root;
        ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
            Root = ListBytes(Info.pidlRoot);
            return TaskCopy(List({NamespaceId, KvtId(3, 1, u"Plan")}));
        });
        LvServerItemSelection Record = {};
        Record.Flags = C.Flags;
        Record.StartList = (LPCITEMIDLIST)Start.data();
        Record.ObjectType = 2;
        Record.HandleNumber = 12;
        EXPECT_EQ(LvBrowseForServerItem(&Record), C.Result);
        EXPECT_EQ(Root, C.Root);
        if ((C.Flags & ServerItemOpenObject) != 0 && !C.BindFails) {
            EXPECT_EQ(Namespace.ObjectsAsked, (std::vector<std::pair<LONG, DWORD>>{{2, 12}}));
        }
        EXPECT_EQ(Namespace.FolderFlags, 0x40u);
        if (Root.empty())
            ShellTest_AnswerBrowse(nullptr);
    }
    ShellTest_SetDesktopFolder(NULL);
    LvServerItemSelection Record = {};
    EXPECT_EQ(LvBrowseForServerItem(&Record), ServerItemBrowseNoResources) << "no namespace folder";
}
}  // namespace
