// The store's selection dialog as a person uses it: the servers its flags
// list, the list mode's choice and its empty OK, the check boxes and their
// Cancel, and the store's option shown as a check box.
#include "servermap/selectdlg.h"

#include "storefixture.h"

#include "testing/pictures.h"
#include "win32/win32player.h"
#include "win32/win32test.h"
#include "win32/winhelp.h"

#include <map>
#include <string>
#include <vector>

namespace {

// Each test queues a script with Win32Test_Play for a dialog of a given caption and then opens the
// dialog through the store. The script runs while DoSelectDialog is open, so what it records in
// local variables is checked only after that call returns.
class SelectDlgTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        Store = LoadedStore();
        // The maps are added out of alphabetical order, while the tests expect the dialog to list
        // them by name. Delta and Alpha use http, Beta and Gamma https, which gives the address
        // filters two servers each.
        AddMap(Store.Get(), {u"Delta", u"Delta", u"http://delta.example/", u"Delta"}, 41);
        AddMap(Store.Get(), {u"Alpha", u"Alpha", u"http://alpha.example/", u"Alpha"}, 42);
        AddMap(Store.Get(), {u"Beta", u"Beta", u"https://beta.example/", u"Beta"}, 43);
        AddMap(Store.Get(), {u"Gamma", u"Gamma", u"https://gamma.example/", u"Gamma"}, 44);
        // Gamma maps a folder inside its server: a collection.
        for (const LvComPtr<IServer>& Server : Servers())
            if (TextOf(Server.Get(), &IServer::get_Name) == u"Gamma")
                Server->put_FolderType(2);
    }
    // The store's servers, walked as a caller walks them.
    std::vector<LvComPtr<IServer>> Servers()
    {
        std::vector<LvComPtr<IServer>> Out;
        LONG Result = 0;
        // The position of the walk is kept in the store, so each walk has to begin with a reset.
        Store->Reset(&Result);
        for (bool More = true; More;) {
            LvComPtr<IServer> Server;
            if (Store->Next(&Result, Server.Put()) != S_OK || !Server)
                break;
            // A Result other than 0 ends the walk, but the server that came with it still counts,
            // so it is added before the loop stops.
            More = Result == 0;
            Out.push_back(Server);
        }
        return Out;
    }
    void TearDown() override
    {
        // The store is let go before the base fixture takes down what the store was loaded from.
        Store.Reset();
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        StoreFixture::TearDown();
    }
    // The servers of the store by name with their IsSelected.
    std::map<std::u16string, LONG> Selection()
    {
        std::map<std::u16string, LONG> Out;
        for (const LvComPtr<IServer>& Server : Servers())
            Out[TextOf(Server.Get(), &IServer::get_Name)] = LongOf(Server.Get(), &IServer::get_IsSelected);
        return Out;
    }
    void Select(std::initializer_list<const WCHAR*> names)
    {
        for (const LvComPtr<IServer>& Server : Servers()) {
            std::u16string Name = TextOf(Server.Get(), &IServer::get_Name);
            bool Chosen = false;
            for (const WCHAR* N : names)
                Chosen = Chosen || Name == N;
            // The servers not named are set to 0 too, so the result does not depend on earlier
            // selections.
            Server->put_IsSelected(Chosen ? 1 : 0);
        }
    }
    static std::vector<std::u16string> Names(Win32TestDialog& D)
    {
        std::vector<std::u16string> Out;
        for (const auto& Row : D.Rows(SelectList))
            Out.push_back(Row.empty() ? u"" : Row[0]);
        return Out;
    }
    // Without a title the dialog shows its own caption, "Lumavault Servers", and the scripts must
    // wait for that one. The description and the help file are left empty.
    LONG Run(LONG flags, const WCHAR* title = nullptr)
    {
        LvBstr Title(title), Description, Help;
        // A value that no test expects, so a call that does not fill in the result is noticed.
        LONG Result = -99;
        EXPECT_EQ(Store->DoSelectDialog(0, Title.Get(), Description.Get(), Help.Get(), 0, flags, &Result), S_OK);
        return Result;
    }

    LvComPtr<IStore> Store;
};

TEST_F(SelectDlgTest, FlagsFilterTheListedServers)
{
    struct Case {
        LONG Flags;
        std::vector<std::u16string> Listed;
    } Cases[] = {
        {0, {u"Alpha", u"Beta", u"Delta", u"Gamma"}},
        {SelectNoHttp, {u"Beta", u"Gamma"}},
        {SelectNoHttps, {u"Alpha", u"Delta"}},
        {SelectNoHttp | SelectNoHttps, {}},
        {SelectNoFolders, {u"Alpha", u"Beta", u"Delta"}},
        {SelectNoFolders | SelectNoHttp, {u"Beta"}},
    };
    std::string Faults;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Flags);
        std::vector<std::u16string> Listed;
        // Both start as true although false is expected, so a script that never ran would fail the
        // test.
        bool HelpShown = true, OptionShown = true;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                EXPECT_EQ(D.TemplateId(), SelectTemplate);
                Listed = Names(D);
                HelpShown = D.Visible(SelectHelp);
                OptionShown = D.Visible(SelectOption);
                // The picture is checked once, for the full list, and not again for each filter.
                if (C.Flags == 0)
                    Faults += PlvTest_PictureFaults(D, Root() + "/select.html");
                D.Press(IDCANCEL);
            },
            u"Lumavault Servers");
        EXPECT_EQ(Run(C.Flags), StoreCancelled);
        EXPECT_EQ(Listed, C.Listed);
        EXPECT_FALSE(HelpShown);
        EXPECT_FALSE(OptionShown);
    }
    EXPECT_EQ(Faults, "");
}

TEST_F(SelectDlgTest, ListModeMarksTheChosenServersAndAnEmptyOkOnlyBeeps)
{
    Select({u"Alpha", u"Beta"});
    std::vector<std::u16string> Listed;
    // Starts as true so that only the script can make the check below pass.
    bool EndedOnEmptyOk = true;
    // The counter runs on between tests, so only the difference of one is checked.
    ULONG Beeps = Win32Test_Beeps();
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_EQ(D.Caption(), u"Pick one");
            Listed = Names(D);
            // Nothing is chosen yet, so OK must leave the dialog open. The script needs it open to
            // choose Beta and press OK again.
            D.Press(IDOK);
            EndedOnEmptyOk = D.Ended();
            D.Choose(SelectList, u"Beta");
            D.Press(IDOK);
        },
        u"Pick one");
    // Only the servers selected before are listed; the one not chosen
    // again ends unselected.
    EXPECT_EQ(Run(SelectOnlySelected | SelectSingle, u"Pick one"), 0);
    EXPECT_EQ(Listed, (std::vector<std::u16string>{u"Alpha", u"Beta"}));
    EXPECT_FALSE(EndedOnEmptyOk);
    EXPECT_EQ(Win32Test_Beeps(), Beeps + 1);
    EXPECT_EQ(Selection(), (std::map<std::u16string, LONG>{{u"Alpha", 0}, {u"Beta", 1}, {u"Delta", 0}, {u"Gamma", 0}}));
}

TEST_F(SelectDlgTest, CheckBoxesFollowTheClicksAndCancelPutsThemBack)
{
    Select({u"Delta"});
    const std::map<std::u16string, LONG> Before = Selection();
    // Cancel comes first because it puts the selection back, which lets the run with OK start from
    // the same state with only Delta selected.
    for (bool Ok : {false, true}) {
        SCOPED_TRACE(Ok);
        std::map<std::u16string, LONG> WhileOpen;
        std::string Faults = "not shown";
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                // A click turns a box over: Alpha goes from 0 to 1 and Delta from 1 to 0.
                D.Choose(SelectList, u"Alpha");
                D.Choose(SelectList, u"Delta");
                if (!Ok)
                    Faults = PlvTest_PictureFaults(D, Root() + "/select-checkboxes.html");
                WhileOpen = Selection();
                D.Press(Ok ? IDOK : IDCANCEL);
            },
            u"Lumavault Servers");
        EXPECT_EQ(Run(SelectCheckBoxes), Ok ? 0 : StoreCancelled);
        // Each click changed the server at once.
        EXPECT_EQ(WhileOpen, (std::map<std::u16string, LONG>{{u"Alpha", 1}, {u"Beta", 0}, {u"Delta", 0}, {u"Gamma", 0}}));
        // OK keeps what the clicks have already changed, while Cancel has to restore the servers
        // to the state from before the dialog.
        EXPECT_EQ(Selection(), Ok ? WhileOpen : Before);
        if (!Ok) {
            EXPECT_EQ(Faults, "");
        }
    }
}

TEST_F(SelectDlgTest, TheStoresOptionIsShownAndKeptByOk)
{
    LvBstr Text(u"Remember my choice");
    VARIANT None;
    VariantInit(&None);
    // The last argument is the state of the option: 1 makes the box appear checked.
    ASSERT_EQ(Store->put_SelectDialogOption(Text.Get(), None, 1), S_OK);
    std::u16string Shown;
    UINT Checked = 0;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            EXPECT_TRUE(D.Visible(SelectOption));
            Shown = D.Text(SelectOption);
            Checked = D.Checked(SelectOption);
            // The script changes the box from its starting state, so the 0 read back below can
            // only come from the dialog's OK.
            D.Check(SelectOption, BST_UNCHECKED);
            D.Choose(SelectList, u"Gamma");
            D.Press(IDOK);
        },
        u"Lumavault Servers");
    EXPECT_EQ(Run(SelectShowOption), 0);
    EXPECT_EQ(Shown, u"Remember my choice");
    EXPECT_EQ(Checked, (UINT)BST_CHECKED);
    LONG State = -1;
    EXPECT_EQ(Store->get_SelectDialogOption(Text.Get(), None, &State), S_OK);
    EXPECT_EQ(State, 0);
    EXPECT_EQ(Selection()[u"Gamma"], 1);
}

TEST_F(SelectDlgTest, TheTitleDescriptionAndHelpAreTheCallers)
{
    // The help index chooses the command: 0 opens the contents, and any other number, here 77, is
    // passed on as the context to show.
    struct Case {
        LONG Index;
        UINT Command;
        ULONG_PTR Data;
    } Cases[] = {{0, HELP_CONTENTS, 0}, {77, HELP_CONTEXT, 77}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Index);
        // The list of help calls keeps growing over both cases, so each compares with the count
        // from before its own dialog.
        size_t Before = Win32Test_WinHelpCalls().size();
        HWND Dialog = NULL;
        std::u16string Description;
        bool HelpShown = false;
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                Dialog = D.Window();
                Description = D.Text(SelectDescription);
                HelpShown = D.Visible(SelectHelp);
                // Help does not close the dialog, so the script still has to cancel it.
                D.Press(SelectHelp);
                D.Press(IDCANCEL);
            },
            u"Servers to copy");
        LvBstr Title(u"Servers to copy"), Text(u"Choose the servers to copy."), Help(u"C:\\help\\lv.hlp");
        LONG Result = -99;
        // Called directly instead of through Run, which passes no description, help file or index.
        EXPECT_EQ(Store->DoSelectDialog(0, Title.Get(), Text.Get(), Help.Get(), C.Index, 0, &Result), S_OK);
        EXPECT_EQ(Result, StoreCancelled);
        EXPECT_EQ(Description, u"Choose the servers to copy.");
        EXPECT_TRUE(HelpShown);
        std::vector<Win32TestWinHelpCall> Calls = Win32Test_WinHelpCalls();
        ASSERT_EQ(Calls.size(), Before + 1);
        EXPECT_EQ(Calls.back().Owner, Dialog);
        EXPECT_EQ(Calls.back().File, u"C:\\help\\lv.hlp");
        EXPECT_EQ(Calls.back().Command, C.Command);
        EXPECT_EQ(Calls.back().Data, C.Data);
    }
}

}  // namespace
