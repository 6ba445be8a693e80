// Server items opened through the client namespace: the namespace folder
// found on the desktop or under Computer, and the child folder of the
// server map's type and instance opened by the shell. The shell's folders
// and the namespace are the shared doubles; a child's own list is a folder
// of the root, so the shell's record names the one opened.
#include "console/kvtfolder.h"

#include "console/tests/logframe.h"
#include "shell/namespace.h"
#include "shell/shell.h"
#include "testing/plvtest.h"
#include "tests/tools/kvtfolderdouble.h"

#include <map>
#include <string>
#include <vector>

namespace {


class OpenLVVEKTest : public PlvRootTest {
protected:
    // OpenLVVEK with the desktop double in the shell's place (the lists of
    // the root's folders are the shell's own).
    HRESULT Open(int Type, ULONG Instance)
    {
        ShellTest_SetDesktopFolder(&Desktop);
        HRESULT Hr = OpenLVVEK(&Frame, Type, Instance);
        ShellTest_SetDesktopFolder(NULL);
        return Hr;
    }

    // A child folder of the namespace for a server map, its list that of the
    // root's folder C:\Maps\<text>.
    KvtFolderDouble& Map(LONG Type, LONG Instance, const std::u16string& Text)
    {
        KvtFolderDouble& Child = Maps[Text];
        Child.Kvt = true;
        Child.FolderType = Type;
        Child.Numbers[18] = Instance;
        Child.Texts[22] = Text;
        std::u16string Path = u"C:\\Maps\\" + Text;
        CreateDirectoryW(u"C:\\Maps", NULL);
        CreateDirectoryW(Path.c_str(), NULL);
        LPITEMIDLIST List = NULL;
        EXPECT_EQ(SHParseDisplayName(Path.c_str(), NULL, &List, 0, NULL), S_OK);
        Child.IdList = KvtTest_ListBytes(List);
        CoTaskMemFree(List);
        Namespace.Children.push_back({KvtTest_PlainId(std::string(Text.begin(), Text.end()).c_str()), &Child});
        return Child;
    }
    // The namespace folder among the desktop's children or Computer's
    // (none when WithNamespace is false), Computer on the desktop.
    void Place(bool UnderComputer, bool WithNamespace)
    {
        std::vector<std::pair<KvtBytes, KvtFolderDouble*>> Holder = {{KvtTest_PlainId("Documents"), NULL}};
        if (WithNamespace)
            Holder.push_back({NamespaceId, &Namespace});
        Computer.Children = UnderComputer ? Holder : std::vector<std::pair<KvtBytes, KvtFolderDouble*>>{};
        Desktop.Children = {{ComputerId, &Computer}};
        if (!UnderComputer)
            Desktop.Children.insert(Desktop.Children.end(), Holder.begin(), Holder.end());
    }
    // What the shell was asked to open since the last call: the verb and
    // the target, and with Fields 4 the parameters and the show command.
    std::vector<std::string> Opened(int Fields = 2)
    {
        std::vector<std::string> All = ShellTest_Executions(), Out;
        for (size_t i = m_seen; i < All.size(); i++) {
            size_t End = 0;
            for (int Field = 0; Field < Fields && End != std::string::npos; Field++)
                End = All[i].find('\t', Field == 0 ? 0 : End + 1);
            Out.push_back(All[i].substr(0, End));
        }
        m_seen = All.size();
        return Out;
    }

    const KvtBytes ComputerId = KvtTest_ComputerId();
    const KvtBytes NamespaceId = KvtTest_PlainId("{lumavault}");
    KvtFolderDouble Desktop, Computer, Namespace{true};
    std::map<std::u16string, KvtFolderDouble> Maps;
    LogFrame Frame;
    size_t m_seen = 0;
};

TEST_F(OpenLVVEKTest, TheServerMapsFolderOfTheTypeAndInstanceOpens)
{
    Desktop.Children = {{KvtTest_PlainId("Documents"), NULL}, {NamespaceId, &Namespace}};
    Map(1, 5, u"other");
    Map(40, 7, u"custom");
    Map(1, 7, u"demo");
    Map(1, 9, u"last");
    EXPECT_EQ(Open(1, 7), 0);
    EXPECT_EQ(Opened(), std::vector<std::string>{"\tC:\\Maps\\demo"});
    EXPECT_EQ(Namespace.EnumFlags, (DWORD)SHCONTF_FOLDERS);
    EXPECT_TRUE(Frame.Logged("OpenLVVEK"));
    EXPECT_TRUE(Frame.Logged("ShellExecute: RES=0, SMAP=demo")) << Frame.Log();

    EXPECT_EQ(Open(40, 7), 0) << "a custom folder class";
    EXPECT_EQ(Opened(), std::vector<std::string>{"\tC:\\Maps\\custom"});

    // Nothing opens for an instance or type that no child has.
    struct Case {
        int Type;
        ULONG Instance;
    } Misses[] = {{1, 8}, {2, 7}, {40, 5}};
    for (const Case& C : Misses) {
        SCOPED_TRACE(C.Instance);
        EXPECT_EQ(Open(C.Type, C.Instance), 1) << "the last child did not match";
        EXPECT_EQ(Opened(), std::vector<std::string>{});
    }
}

TEST_F(OpenLVVEKTest, WhatEndsTheWalkIsReturned)
{
    const KvtBytes Leaf = KvtTest_PlainId("note");
    KvtFolderDouble Plain;    // a folder that is no namespace folder
    struct Case {
        const char* What;
        bool UnderComputer;
        bool WithNamespace;
        std::vector<std::pair<KvtBytes, KvtFolderDouble*>> Extra;    // after the maps
        HRESULT EnumResult;
        bool ListLess;    // the matching map has no list of its own
        HRESULT Result;
        std::vector<std::string> Opened;
    } Cases[] = {
        {"found under Computer", true, true, {}, S_OK, false, 0, {"\tC:\\Maps\\demo"}},
        {"no namespace folder", false, false, {}, S_OK, false, E_NOINTERFACE, {}},
        {"its children not listed", false, true, {}, E_ACCESSDENIED, false, E_ACCESSDENIED, {}},
        {"the match ends the walk", false, true, {{Leaf, NULL}}, S_OK, false, 0, {"\tC:\\Maps\\demo"}},
        {"the match without a list", false, true, {}, S_OK, true, E_FAIL, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Namespace.Children.clear();
        Maps.clear();
        Map(1, 5, u"other");
        KvtFolderDouble& Demo = Map(1, 7, u"demo");
        if (C.ListLess)
            Demo.IdList.clear();
        for (auto& Child : C.Extra)
            Namespace.Children.push_back(Child);
        Namespace.EnumResult = C.EnumResult;
        Place(C.UnderComputer, C.WithNamespace);
        EXPECT_EQ(Open(1, 7), C.Result);
        EXPECT_EQ(Opened(), C.Opened);
    }

    // The last child examined decides when none matched.
    Namespace.EnumResult = S_OK;
    Namespace.Children.clear();
    Maps.clear();
    Map(1, 5, u"other");
    Namespace.Children.push_back({Leaf, NULL});
    EXPECT_EQ(Open(1, 7), E_FAIL) << "a child that cannot be bound";
    Namespace.Children.push_back({KvtTest_PlainId("plain"), &Plain});
    EXPECT_EQ(Open(1, 7), E_NOINTERFACE) << "a child that is no namespace folder";
    Namespace.Children.clear();
    EXPECT_EQ(Open(1, 7), 0) << "no children";
    EXPECT_EQ(Opened(), std::vector<std::string>{});
}

// The tray's command for the namespace: its own folder, found where the
// server maps' folders are looked for, or else the shell is given the
// namespace's class name (not registered here, so nothing opens).
TEST_F(OpenLVVEKTest, TheNamespacesOwnFolderOpensOrElseItsClassName)
{
    CreateDirectoryW(u"C:\\Maps", NULL);
    LPITEMIDLIST Own = NULL;
    ASSERT_EQ(SHParseDisplayName(u"C:\\Maps", NULL, &Own, 0, NULL), S_OK);
    const KvtBytes OwnList = KvtTest_ListBytes(Own);
    CoTaskMemFree(Own);
    struct Case {
        const char* What;
        bool UnderComputer;
        bool WithNamespace;
        bool WithList;
        HRESULT Result;
        std::vector<std::string> Opened;
    } Cases[] = {
        {"on the desktop", false, true, true, S_OK, {"\tC:\\Maps\t\t1"}},
        {"under Computer", true, true, true, S_OK, {"\tC:\\Maps\t\t1"}},
        {"no namespace", false, false, true, E_FAIL, {"\t::{A0483504-A25D-11D1-BDB2-000086139E6F}\t\t1"}},
        {"a namespace without a list", false, true, false, E_FAIL, {}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Namespace.IdList = C.WithList ? OwnList : KvtBytes{};
        Place(C.UnderComputer, C.WithNamespace);
        ShellTest_SetDesktopFolder(&Desktop);
        EXPECT_EQ(OpenKvtNamespaceFolder(), C.Result);
        ShellTest_SetDesktopFolder(NULL);
        EXPECT_EQ(Opened(4), C.Opened);
    }
}

}  // namespace
