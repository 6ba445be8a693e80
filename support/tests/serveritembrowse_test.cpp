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
#include "tests/tools/kvtfolderdouble.h"

#include <cstring>
#include <string>
#include <vector>

namespace {
typedef KvtBytes Bytes;
const auto List = KvtTest_List;
const auto ListBytes = KvtTest_ListBytes;
const auto TaskCopy = KvtTest_Alloc;


// A namespace item's id: "MT", type, handle, the name at byte 32, the flags
// (the count in bits 16 to 23) and, with bit 28, a custom class's base.
Bytes KvtId(WORD Type, DWORD Handle, const std::u16string& Name, DWORD Flags = 0, DWORD Base = 0)
{
    // The size is 32 fixed bytes, the name with its terminator, four bytes of flags and four more
    // for a base. "Plan" without a base gives 32 + 10 + 4 = 46, and "Inv" with one gives 32 + 8 +
    // 4 + 4 = 48.
    Bytes Id(32 + (Name.size() + 1) * 2 + 4 + ((Flags & 0x10000000) != 0 ? 4 : 0), 0);
    // Only the low byte of the size is stored and the next stays zero, so an id must not exceed
    // 255 bytes. Without a base that allows names of up to 108 characters.
    Id[0] = (BYTE)Id.size();
    Id[2] = 'M';
    Id[3] = 'T';
    memcpy(Id.data() + 6, &Type, 2);
    memcpy(Id.data() + 8, &Handle, 4);
    memcpy(Id.data() + 32, Name.c_str(), Name.size() * 2);
    // The name's terminator comes from the zero fill, and the flags follow right behind it.
    size_t At = 32 + (Name.size() + 1) * 2;
    memcpy(Id.data() + At, &Flags, 4);
    if ((Flags & 0x10000000) != 0)
        memcpy(Id.data() + At + 4, &Base, 4);
    return Id;
}

// Builds a small shell tree from folder doubles: the desktop holds Documents, My Computer and the
// namespace, and My Computer holds a drive and the same namespace. Both parents share one
// Namespace object, so its flags, references and recorded queries are seen whichever way it was
// reached.
class ServerItemBrowseTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Bytes Drives = KvtTest_ComputerId();
        ASSERT_FALSE(Drives.empty());
        // The namespace stands last, so the search has to get past children that do not answer for
        // it.
        Desktop.Children = {{KvtTest_PlainId("Documents"), &Documents}, {Drives, &Computer}, {NamespaceId, &Namespace}};
        // A value other than zero lets the tests see both what browsing adds to the flags and that
        // the old value comes back.
        Namespace.FolderFlags = 0x40;
        Computer.Children = {{KvtTest_PlainId("C:"), &Documents}, {NamespaceId, &Namespace}};
        ShellTest_SetDesktopFolder(&Desktop);
        // The installer flags are global to the module, and one test sets a bit in them, so they
        // are kept here for TearDown.
        m_flags = LvsupModuleCore.InstallerFlags;
    }
    void TearDown() override
    {
        LvsupModuleCore.InstallerFlags = m_flags;
        // The doubles are members of the fixture and die after TearDown, so the shell must let go
        // of the desktop before that.
        ShellTest_SetDesktopFolder(NULL);
        PlvRootTest::TearDown();
    }
    // Takes over the block and frees it, so it can be called only once for each result. A NULL
    // block gives "(none)", which matches no expected name.
    static std::u16string GlobalTextOf(HGLOBAL Block)
    {
        std::u16string Text = Block != NULL ? (const char16_t*)GlobalLock(Block) : u"(none)";
        if (Block != NULL) {
            GlobalUnlock(Block);
            GlobalFree(Block);
        }
        return Text;
    }

    const Bytes NamespaceId = KvtTest_PlainId("{lumavault}");
    KvtFolderDouble Desktop, Computer, Documents, Namespace{true};
    DWORD m_flags = 0;
};

TEST_F(ServerItemBrowseTest, TheNamespaceFolderIsTheFirstChildThatAnswersForIt)
{
    ILvKvtFolder* Folder = NULL;
    WCHAR Name[MAX_PATH];
    LPITEMIDLIST Found = NULL;
    // The caller owns both results: the folder is released and the list freed with CoTaskMemFree
    // after each successful search.
    ASSERT_EQ(LvFindKvtFolder(&Folder, Name, &Found), S_OK);
    EXPECT_EQ(Folder, static_cast<ILvKvtFolder*>(&Namespace));
    EXPECT_EQ(std::u16string(Name), u"Lumavault");
    EXPECT_EQ(ListBytes(Found), List({NamespaceId}));
    EXPECT_EQ(Desktop.EnumFlags, (DWORD)SHCONTF_FOLDERS);
    Folder->Release();
    CoTaskMemFree(Found);

    // Under My Computer the list begins with My Computer's id.
    LvsupModuleCore.InstallerFlags |= InstallerKvtAsDrive;
    ASSERT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), S_OK);
    EXPECT_EQ(ListBytes(Found), List({Desktop.Children[1].first, NamespaceId}));
    EXPECT_EQ(Computer.EnumFlags, (DWORD)SHCONTF_FOLDERS);
    Folder->Release();
    CoTaskMemFree(Found);

    // This removes the namespace from My Computer and leaves only the drive, whose refusal becomes
    // the result.
    Computer.Children.pop_back();
    EXPECT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), E_NOINTERFACE) << "the last child's refusal";
    EXPECT_EQ(Folder, nullptr);
    EXPECT_EQ(Found, nullptr);
    // The enumeration's own error is not passed on: E_ACCESSDENIED comes out as E_UNEXPECTED.
    Computer.EnumResult = E_ACCESSDENIED;
    EXPECT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), E_UNEXPECTED) << "no children to ask";
    EXPECT_EQ(Folder, nullptr);
    // The shell's own desktop: My Computer of an empty root has no drive
    // that could answer.
    ShellTest_SetDesktopFolder(NULL);
    EXPECT_EQ(LvFindKvtFolder(&Folder, NULL, &Found), E_FAIL);
    EXPECT_EQ(Folder, nullptr);
    // One reference is left after all the searches, so neither the successful nor the failed ones
    // kept any.
    EXPECT_EQ(Namespace.Refs, 1u);
}

TEST_F(ServerItemBrowseTest, TheFilterEnablesOkForTheWantedKindOnly)
{
    const DWORD Filter = ServerItemFilter;
    // Each row selects one id and states whether OK is enabled. The container flags widen the
    // choice beyond the wanted type: type 9 passes although 3 is wanted. The count rows read bits
    // 16 to 23 of the id's flags, so 0x00010000 counts one and 0x00020000 counts two.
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
        {"not a namespace item", Filter | ServerItemContainers, 2, KvtTest_PlainId("Documents"), FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        LvServerItemSelection Record = {};
        Record.Flags = C.Flags;
        Record.ObjectType = C.Wanted;
        Bytes Chosen = List({NamespaceId, C.Id});
        // The value -1 is neither TRUE nor FALSE, so a script that never ran fails the comparison
        // below.
        BOOL Enabled = -1;
        // The script runs inside LvBrowseForServerItem. It selects the item, notes the state of OK
        // and returns NULL as a cancelled dialog does, so each row ends with the cancelled result.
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
    // The record is twelve bytes long and says so in its first byte: four bytes of head and eight
    // of text.
    Namespace.ItemRecord = {12, 0, 0, 0, 'r', 'e', 'c', 'o', 'r', 'd', '!', '!'};
    const Bytes Item = KvtId(3, 77, u"Plan.txt");
    BROWSEINFOW Shown = {};
    Bytes Root;
    DWORD FlagsWhileShown = 0;
    // The root list and the folder flags are copied while the dialog is shown, because the flags
    // are put back before the call returns and the root list need not outlive it.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
        Shown = Info;
        Root = ListBytes(Info.pidlRoot);
        FlagsWhileShown = Namespace.FolderFlags;
        // The dialog's answer is a list from the task allocator, which the browse function then
        // owns, so the script hands out a fresh copy.
        return TaskCopy(List({NamespaceId, Item}));
    });
    LvServerItemSelection Record = {};
    Record.Title = u"Choose";
    Record.Flags = ServerItemFilter | ServerItemWantName | ServerItemWantList | ServerItemEditBox |
                   ServerItemNewDialog | ServerItemNonContainers | 0x300;
    // The wanted type is 2 and the chosen item has type 3, so the check below shows that the field
    // is overwritten with the item's own type.
    Record.ObjectType = 2;
    ASSERT_EQ(LvBrowseForServerItem(&Record), 0);
    EXPECT_EQ(Record.ObjectType, 3);
    EXPECT_EQ(Record.HandleNumber, 77u);
    EXPECT_EQ(GlobalTextOf(Record.ChosenName), u"Plan.txt");
    EXPECT_EQ(Shown.lpszTitle, Record.Title);
    EXPECT_EQ(Root, List({NamespaceId}));
    EXPECT_EQ(Shown.ulFlags, (UINT)(BIF_EDITBOX | BIF_NEWDIALOGSTYLE | BIF_BROWSEINCLUDEFILES | BIF_RETURNONLYFSDIRS));
    EXPECT_NE(Shown.lpfn, nullptr);
    // The three record flags appear twelve bits higher in the folder flags: 0x700 becomes
    // 0x700000. The folder's own 0x40 stays set beside them.
    EXPECT_EQ(FlagsWhileShown, 0x40u | KvtFolderBrowsing | 0x700000) << "record flags 0x100, 0x200 and 0x400";
    EXPECT_EQ(Namespace.FolderFlags, 0x40u) << "restored";

    // The list, then its record; the last id says so.
    Bytes Expected = List({NamespaceId, Item});
    Expected.insert(Expected.end(), Namespace.ItemRecord.begin(), Namespace.ItemRecord.end());
    // Ids lie back to back, so the second one begins where the namespace id ends. The mark for an
    // attached record is bit 0x02 in byte 5 of that last id.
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
        // The size of the literal includes its terminator, so the display name arrives complete.
        memcpy(Info.pszDisplayName, u"Documents", sizeof u"Documents");
        return TaskCopy(List({KvtTest_PlainId("Documents")}));
    });
    LvServerItemSelection Outside = {};
    Outside.Flags = ServerItemWantName | ServerItemWantList;
    // Type and handle are filled beforehand so that the zeros below prove they were cleared.
    Outside.ObjectType = 3;
    Outside.HandleNumber = 5;
    ASSERT_EQ(LvBrowseForServerItem(&Outside), 0);
    EXPECT_EQ(Outside.ObjectType, 0);
    EXPECT_EQ(Outside.HandleNumber, 0u);
    EXPECT_EQ(GlobalTextOf(Outside.ChosenName), u"Documents");
    ASSERT_NE(Outside.ChosenList, nullptr);
    EXPECT_EQ(GlobalSize(Outside.ChosenList), List({KvtTest_PlainId("Documents")}).size());
    GlobalFree(Outside.ChosenList);
}

TEST_F(ServerItemBrowseTest, ACustomClassMappedToAContainerBrowsesFolders)
{
    int Invoice = 0;
    // Registration hands back the type number for the class, which the record then asks for like a
    // built-in type.
    ASSERT_EQ(LVXITEM_StringHandleOfCustomClass(u"Invoice").RegisterCustomType(&Invoice), 1);
    KvtServerDouble Server;
    Namespace.Server = &Server;
    const Bytes Start = List({NamespaceId, KvtId(1, 1, u"Server")});
    struct Case {
        // A class based on Calendar browses folders only, and one based on Document does not. The
        // third row has the same Calendar mapping but no start list, hence no server to look it up
        // for, and gets no folder flag.
        const char16_t* Base;    // on the start list's server
        bool StartList;
        UINT Flags;
    } Cases[] = {{u"Calendar", true, BIF_RETURNONLYFSDIRS}, {u"Document", true, 0}, {u"Calendar", false, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(WString(C.Base).GetNarrow());
        // The mapping is kept per server address and class name. Each pass overwrites the value of
        // the one before.
        LVClientRegistryKey(u"LVSUP\\CustomTypes\\Classes\\https://two/\\Invoice").SetString(C.Base, NULL);
        // No row expects 0xFFFF, so a dialog that never opened is noticed.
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
    // The server's count is back at one after all passes, so each reference taken for the lookup
    // was given back.
    EXPECT_EQ(Server.Refs, 1u);
}

TEST_F(ServerItemBrowseTest, TheDialogOpensInsideTheStartObjectOrFails)
{
    const Bytes Object = KvtId(2, 12, u"Projects");
    const Bytes Start = List({NamespaceId, KvtId(1, 1, u"Server")});
    // A status of 8 with no list falls back to the start list's root, while negative ones end the
    // call before a dialog: -104 as a failed login, -7 as a general failure. A start list that
    // does not bind fails earlier still, whatever the object would have answered.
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
        Namespace.BindFails = C.BindFails;
        Namespace.ObjectList = C.ObjectList;
        Namespace.ObjectStatus = C.ObjectStatus;
        // The namespace double is shared by all passes, so old queries must go before exactly one
        // can be expected.
        Namespace.ObjectQueries.clear();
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
        // The object is looked up only when the record asks for it and the start list binds. The
        // query must carry the record's type and handle unchanged.
        if ((C.Flags & ServerItemOpenObject) != 0 && !C.BindFails) {
            ASSERT_EQ(Namespace.ObjectQueries.size(), 1u);
            EXPECT_EQ(Namespace.ObjectQueries[0].Type, 2);
            EXPECT_EQ(Namespace.ObjectQueries[0].Handle, 12u);
        }
        // The folder flags must be restored on the failing ways out as well.
        EXPECT_EQ(Namespace.FolderFlags, 0x40u);
        // An empty root means no dialog took the script, so it is withdrawn before it could answer
        // a later browse.
        if (Root.empty())
            ShellTest_AnswerBrowse(nullptr);
    }
    ShellTest_SetDesktopFolder(NULL);
    LvServerItemSelection Record = {};
    EXPECT_EQ(LvBrowseForServerItem(&Record), ServerItemBrowseNoResources) << "no namespace folder";
}
}  // namespace
