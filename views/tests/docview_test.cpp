// The document view hosted in a window of a container, on alice's
// logged-on map: it lists a document's versions, renditions and content
// elements as the server holds them and a mail message's parts by kind;
// the preferred-version, comment, delete, download, add and label-edit
// commands reach the server; Browse launches no program type; a host
// that handles a command is offered it first; the view options hold for
// the next view; a drag hands out every selected file; a server before 4.0
// gives the history alone.
#include "propsctrl/tests/propsserver.h"

#include "views/docview.h"
#include "views/ocsite.h"
#include "views/tests/viewhost.h"

#include "itempane.h"
#include "outside.h"

#include "com/comint.h"
#include "ole/clipboard.h"
#include "ole/dragdrop.h"
#include "ole/oletest.h"
#include "shell/namespace.h"
#include "shell/filedialog.h"
#include "shell/shellfolder.h"
#include "views/viewtext.h"

namespace {

// The control id by which the tests find the view's list from the container's window.
constexpr int ListId = 6979;

// The container's sink of the view's events: it hears InvokeCommand and,
// when Handle is set, carries the command out itself.
class CommandSink final
    : public Com_Object<CommandSink, Com_NoMembers<IDispatch>, IID_IDispatch, DIID__ILvItemDocViewEvents> {
public:
    // Commands and Selected grow together, one entry for each event accepted, so equal indexes
    // belong to the same event.
    std::vector<LONG> Commands;
    // The length of the item list that came with the command, or -1 when the event carried no
    // usable list.
    std::vector<LONG> Selected;
    bool Handle = false;

    // Anything but event 1 with three arguments and a by-reference flag is turned away first,
    // because the code below indexes the arguments and writes through the flag's pointer without
    // further checks.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // CommandId, SelectedItems, Handled, in reverse order.
        if (id != 1 || params == NULL || params->cArgs != 3 || params->rgvarg[0].vt != (VT_BYREF | VT_BOOL))
            return DISP_E_MEMBERNOTFOUND;
        Commands.push_back(params->rgvarg[2].lVal);
        LvComPtr<IEnumObj> List;
        LONG Count = -1;
        if (params->rgvarg[1].vt == VT_DISPATCH && params->rgvarg[1].pdispVal != NULL &&
            SUCCEEDED(params->rgvarg[1].pdispVal->QueryInterface(IID_IEnumObj, List.PutVoid())))
            List->get_Length(&Count);
        Selected.push_back(Count);
        // When Handle is false the flag is left as the view passed it, which tells the view to
        // carry the command out itself.
        if (Handle)
            *params->rgvarg[0].pboolVal = VARIANT_TRUE;
        return S_OK;
    }
};

// A folder window that takes drops and keeps the bytes of every file.
class FolderTarget final : public Com_Object<FolderTarget, IDropTarget, IID_IDropTarget> {
public:
    std::vector<std::u16string> Names;
    // Has one entry for each name, in the same order; a file whose contents could not be fetched
    // gives an empty string.
    std::vector<std::string> Files;
    // The size of the whole descriptor block, kept so that a test can compare it with the size the
    // structure should have.
    UINT DescriptorBytes = 0;
    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override
    {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override
    {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    // Works in two rounds, as the shell's file transfer requires: the group descriptor gives the
    // names, then the contents are asked for one file at a time. Without a descriptor Names stays
    // empty and no contents are requested.
    HRESULT Drop(IDataObject* object, DWORD, POINTL, DWORD* effect) override
    {
        FORMATETC Descriptor = {(CLIPFORMAT)RegisterClipboardFormatW(u"FileGroupDescriptorW"), NULL,
                                DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM M = {};
        if (object->GetData(&Descriptor, &M) == S_OK) {
            DescriptorBytes = (UINT)GlobalSize(M.hGlobal);
            const auto* Group = (const FILEGROUPDESCRIPTORW*)GlobalLock(M.hGlobal);
            for (UINT i = 0; i < Group->cItems; i++)
                Names.push_back(Group->fgd[i].cFileName);
            GlobalUnlock(M.hGlobal);
            ReleaseStgMedium(&M);
        }
        for (LONG i = 0; i < (LONG)Names.size(); i++) {
            // The fourth field is the file's index in the descriptor. It selects which file's
            // stream GetData returns, where the descriptor's own request uses -1 for the whole.
            FORMATETC Contents = {(CLIPFORMAT)RegisterClipboardFormatW(u"FileContents"), NULL, DVASPECT_CONTENT, i,
                                  TYMED_ISTREAM};
            std::string Bytes;
            if (object->GetData(&Contents, &M) == S_OK) {
                char Buffer[4096];
                ULONG Got = 0;
                while (M.pstm->Read(Buffer, sizeof Buffer, &Got) == S_OK && Got > 0)
                    Bytes.append(Buffer, Got);
                // Releases the stream as well, since the medium holds the reference.
                ReleaseStgMedium(&M);
            }
            Files.push_back(Bytes);
        }
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
};

// Gives each test a container window with a live view in it, bound to the server connection of the
// base fixture. Most tests call Show, act on the list through Command or a click, and then compare
// the rows on screen with the server's own record, so that a change seen only in the window does
// not pass.
class DocViewTest : public PropsServerTest {
protected:
    std::string Seed() override { return PlvTest_SourceDir() + "/tests/server/samples/docview.json"; }

    std::vector<std::string> MoreModules() override { return {"ItemPane.dll", "PlvUtilityObject.dll"}; }
    void SetUp() override
    {
        PropsServerTest::SetUp();
        // Must exist before HostView, which passes it to the site as the receiver of the view's
        // status texts.
        m_host.Attach(new HostTexts);
        m_window = ViewTest_HostWindow(u"DocView host", 900, 300);
        ASSERT_NE(m_window, nullptr);
        HostView();
    }
    // Undoes SetUp in reverse: the view goes before the window that holds it, and both before the
    // base fixture ends. The NULL check covers a SetUp that stopped at the window's creation.
    void TearDown() override
    {
        CloseView();
        if (m_window != NULL)
            DestroyWindow(m_window);
        PropsServerTest::TearDown();
    }
    // A new view in the container's window, bound to the map.
    void HostView()
    {
        m_site = new ViewSite(CLSID_LvItemDocView, m_host.Get());
        ASSERT_EQ(m_site->Create(m_window, {0, 0, 900, 300}), S_OK);
        ASSERT_EQ(m_site->Control()->QueryInterface(IID_ILvItemDocView, m_view.PutVoid()), S_OK);
        LvComPtr<IDispatch> Server;
        m_server->QueryInterface(IID_IDispatch, Server.PutVoid());
        ASSERT_EQ(m_view->put_Server(Server.Get()), S_OK);
    }
    void CloseView()
    {
        // The test's own reference is dropped first, so that it does not keep the control alive
        // while its site closes.
        m_view.Reset();
        ViewTest_CloseSite(m_site);
    }

    // The item shown, once its list has come.
    void Show(const WCHAR* handle, size_t rows)
    {
        LvComPtr<IDispatch> Object = Item(handle);
        LvComPtr<IItemObj> Loaded;
        ASSERT_EQ(Object->QueryInterface(IID_IItemObj, Loaded.PutVoid()), S_OK);
        LONG Status = -1;
        ASSERT_EQ(Loaded->LVLoadProps(&Status), S_OK);
        ASSERT_EQ(m_view->put_ItemObject(Object.Get()), S_OK);
        // The list fills after put_ItemObject has returned, so the rows are polled for. The number
        // is a lower bound; tests that need an exact count check it themselves.
        EXPECT_TRUE(WaitFor([&] { return Rows().size() >= rows; })) << Rows().size() << " rows";
    }
    static bool WaitFor(const std::function<bool()>& done) { return ViewTest_WaitFor(done); }
    HWND List() const { return Win32TestDialog(m_window).Control(ListId); }
    std::vector<std::vector<std::u16string>> Rows() const { return Win32TestDialog(m_window).Rows(ListId); }
    // The rows whose first column starts with the text.
    int RowOf(const std::u16string& text) const
    {
        // Gives the first match, or -1 when no row fits; rfind with position 0 tests the start of
        // the text only. Row numbers change when a version is opened or closed, so callers look
        // them up again after that.
        std::vector<std::vector<std::u16string>> All = Rows();
        for (size_t i = 0; i < All.size(); i++)
            if (!All[i].empty() && All[i][0].rfind(text, 0) == 0)
                return (int)i;
        return -1;
    }
    bool Starred(int row) const
    {
        // The star is overlay image 1, stored in the overlay bits of the item's state. The mask is
        // applied to the answer too, so that other state bits cannot disturb the comparison.
        return (SendMessageW(List(), LVM_GETITEMSTATE, row, LVIS_OVERLAYMASK) & LVIS_OVERLAYMASK) ==
               (LRESULT)INDEXTOOVERLAYMASK(1);
    }
    // The context menu of the row, the item chosen.
    void Command(int row, const WCHAR* item)
    {
        Win32TestDialog D(m_window);
        // A click on the row's second column selects it without toggling it.
        D.ClickCell(ListId, row, 1);
        // The choice is set before the menu is opened, because the menu runs its own loop inside
        // SendMessageW and the test gets control back only when it has closed. With nullptr the
        // menu is merely shown, and a test can then inspect its entries.
        Win32Test_ChooseMenuItem(item);
        HWND Control = GetParent(List());
        SendMessageW(Control, WM_CONTEXTMENU, (WPARAM)Control, MAKELPARAM(10, 10));
        D.Settle();
    }
    std::string History() { return StoredDocument("File-20"); }
    // The repository's record of the document as text.
    std::string StoredDocument(const std::string& handle)
    {
        int Status = -1;
        // Prints the preferred version's number on the first line, then a line of number and
        // comment for each version, then a line of document name and element count for each
        // rendition. Tests rely on this layout: a start of "3\n" means that version 3 is
        // preferred, and "2 checked twice\n" is version 2 with its comment.
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c",
             "import json,sys; items={i['handle']: i for i in json.load(open(sys.argv[1]+'/repository.json'))['items']}; "
             "d=items[sys.argv[2]]; print(d['preferred']); "
             "[print(v['videntifier'], v['comment']) for v in d['versions']]; "
             "[print(r['document'], len(r['elements'])) for r in d.get('renditions', [])]",
             Root() + "/repository", handle},
            &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    // A field of the repository's record of an item ("name", a property's
    // name, or "parts" and "renditions" as counts).
    std::string Stored(const std::string& handle, const std::string& field)
    {
        int Status = -1;
        // "parts" and "renditions" print as counts, 0 when the item has none. Another name is
        // looked up on the item itself and then among its properties; if neither has it, Python
        // prints "None".
        std::string Out = PlvTest_RunProgram(
            {"/usr/bin/python3", "-c",
             "import json,sys; items={i['handle']: i for i in json.load(open(sys.argv[1]+'/repository.json'))['items']}; "
             "i=items[sys.argv[2]]; f=sys.argv[3]; "
             "print(len(i.get(f, [])) if f in ('parts', 'renditions') else i.get(f, i.get('properties', {}).get(f)))",
             Root() + "/repository", handle, field},
            &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        // Keeps the first line without its line break, so values can be compared directly.
        return Out.substr(0, Out.find('\n'));
    }
    // A file of the user's disk, as she picks it in the file dialog.
    std::u16string LocalFile(const std::string& name, const std::string& content)
    {
        // Root()/C is the folder behind the C: drive, so a file written here by its host path is
        // the one the view opens as C:\Picked.
        std::filesystem::create_directories(Root() + "/C/Picked");
        std::ofstream(Root() + "/C/Picked/" + name, std::ios::binary) << content;
        // Each char is widened by itself, which is right for ASCII names only.
        return u"C:\\Picked\\" + std::u16string(name.begin(), name.end());
    }
    // The view's own menu where no row is selected.
    void CommandWithoutRow(const WCHAR* item)
    {
        // The index -1 applies the change to all rows at once; a zero state under the
        // LVIS_SELECTED mask clears the selection. The menu opened next is then the one for the
        // item shown and not for a row.
        LVITEMW None = {};
        None.stateMask = LVIS_SELECTED;
        SendMessageW(List(), LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&None);
        Win32Test_ChooseMenuItem(item);
        HWND Control = GetParent(List());
        SendMessageW(Control, WM_CONTEXTMENU, (WPARAM)Control, MAKELPARAM(10, 10));
        Win32TestDialog(m_window).Settle();
    }

    // Collects the texts the view gives its host; back() is the latest.
    LvComPtr<HostTexts> m_host;
    HWND m_window = NULL;
    // Set by HostView and given up in CloseView, which a test may call in the middle to start a
    // second view.
    ViewSite* m_site = nullptr;
    LvComPtr<ILvItemDocView> m_view;
};

TEST_F(DocViewTest, TheVersionsRenditionsAndContentElementsAreListedWithThePreferredStarred)
{
    Show(u"File-20", 3);
    std::vector<std::vector<std::u16string>> Listed = Rows();
    ASSERT_EQ(Listed.size(), 3u);
    // Descending by default, the last version preferred.
    EXPECT_EQ(Listed[0][0], u"Version 3 of Design.txt");
    EXPECT_EQ(Listed[0][1], u"final");
    EXPECT_EQ(Listed[2][0], u"Version 1 of Design.txt");
    EXPECT_EQ(Listed[2][1], u"first draft");
    EXPECT_TRUE(Starred(0));
    EXPECT_FALSE(Starred(1));
    EXPECT_FALSE(Starred(2));
    // Looked for among all texts, so other messages before or after it do not matter.
    EXPECT_NE(std::find(m_host->Texts.begin(), m_host->Texts.end(), u"Latest version: 3; Comment: final"),
              m_host->Texts.end());

    // The preferred version's plus box opens its renditions and their elements.
    Win32TestDialog D(m_window);
    // The last argument aims the click at the plus box; the one before it would make it a double
    // click. A second such click closes the version again.
    D.ClickCell(ListId, 0, 0, false, true);
    Listed = Rows();
    std::vector<std::u16string> Firsts;
    for (const auto& Row : Listed)
        Firsts.push_back(Row[0]);
    EXPECT_NE(std::find(Firsts.begin(), Firsts.end(), u"figure1.png"), Firsts.end()) << D.Dump();
    // Three versions, two renditions and at least one content element make six rows.
    EXPECT_GE(Listed.size(), 6u) << D.Dump();
    EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/docview.html"), "");
    // Closed again.
    D.ClickCell(ListId, 0, 0, false, true);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(DocViewTest, TheViewOptionsReorderTheRowsAndHoldForTheNextView)
{
    Show(u"File-20", 3);
    // Descending is the default, so choosing the entry once switches it off.
    CommandWithoutRow(u"View\\Versions In Descending Order");
    EXPECT_EQ(Rows()[0][0], u"Version 1 of Design.txt") << "ascending now";
    CloseView();
    LVClientRegistryKey Settings(u"LvKvt\\ItemPane\\DocView");
    ASSERT_EQ(Settings.Open(KEY_READ), ERROR_SUCCESS);
    // The fallback of 99 tells a stored 0 from a missing value: the option must have been written
    // and not just be absent.
    EXPECT_EQ(Settings.QueryDword(u"ControlFlags", 99), 0u);
    // A second view object, so the order it shows can only come from the stored setting.
    HostView();
    Show(u"File-20", 3);
    EXPECT_EQ(Rows()[0][0], u"Version 1 of Design.txt") << "the next view keeps the order";
}

// Runs the same command twice with the sink's answer as the sole difference. The view raises the
// event both times, and only an unhandled one leads to its own attempt, seen here as a message
// box.
TEST_F(DocViewTest, AHostThatHandlesACommandIsOfferedItFirst)
{
    Show(u"File-20", 3);
    LvComPtr<IConnectionPointContainer> Points;
    LvComPtr<IConnectionPoint> Point;
    ASSERT_EQ(m_view->QueryInterface(IID_IConnectionPointContainer, Points.PutVoid()), S_OK);
    ASSERT_EQ(Points->FindConnectionPoint(DIID__ILvItemDocViewEvents, Point.Put()), S_OK);
    LvComPtr<CommandSink> Sink;
    Sink.Attach(new CommandSink);
    DWORD Cookie = 0;
    ASSERT_EQ(Point->Advise(Sink.Get(), &Cookie), S_OK);
    // Handled by the host: the view opens nothing.
    Sink->Handle = true;
    Command(2, u"Browse");
    EXPECT_EQ(Sink->Commands, std::vector<LONG>{DocCommandBrowse});
    EXPECT_EQ(Sink->Selected, std::vector<LONG>{1});
    EXPECT_TRUE(Win32Test_MessageBoxes().empty()) << "the view left it to the host";
    // Not handled: the view does it.
    Sink->Handle = false;
    // Queued before the command, because the message box holds the call until it is answered.
    Win32Test_AnswerMessageBox(IDOK, u"An associated editor application could not be launched.");
    Command(2, u"Browse");
    EXPECT_EQ(Sink->Commands.size(), 2u);
    EXPECT_EQ(Win32Test_MessageBoxes().size(), 1u);
    // Ends the connection before TearDown closes the view, so that the view no longer holds the
    // sink.
    EXPECT_EQ(Point->Unadvise(Cookie), S_OK);
}

// Each refusal has its own result: E_INVALIDARG for no item, S_FALSE for a kind the view does not
// show, E_FAIL for a list of two. The host's text names the reason and, where there is one, the
// first item.
TEST_F(DocViewTest, NothingAnotherKindOrAListOfItemsIsRefusedWithTheHostTold)
{
    EXPECT_EQ(m_view->put_ItemObject(NULL), E_INVALIDARG);
    EXPECT_EQ(m_host->Texts.back(), u"No item is selected.");
    LvComPtr<IDispatch> Folder = Item(u"Collection-10");
    LvComPtr<IItemObj> Loaded;
    ASSERT_EQ(Folder->QueryInterface(IID_IItemObj, Loaded.PutVoid()), S_OK);
    LONG Status = -1;
    // The name must be loaded for the host's text to read "Projects: ...".
    Loaded->LVLoadProps(&Status);
    EXPECT_EQ(m_view->put_ItemObject(Folder.Get()), S_FALSE);
    EXPECT_EQ(m_host->Texts.back(), u"Projects: (Invalid item type)");
    LvComPtr<IEnumObj> Two;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Two.PutVoid()), S_OK);
    LONG Result = 0;
    Two->Attach(Folder.Get(), &Result);
    Two->Attach(Item(u"File-20").Get(), &Result);
    EXPECT_EQ(m_view->put_ItemObject(Two.Get()), E_FAIL);
    EXPECT_EQ(m_host->Texts.back(), u"Projects, etc.: (Multiple items not supported)");
    // After a refusal the list is hidden, so rows of an earlier item cannot be taken for the
    // refused one.
    EXPECT_FALSE(IsWindowVisible(List()));
    // An interface variant gets E_NOTIMPL and a number E_INVALIDARG, so the type is judged before
    // the value.
    VARIANT Unknown = {};
    Unknown.vt = VT_UNKNOWN;
    EXPECT_EQ(m_view->put_Folder(Unknown), E_NOTIMPL);
    VARIANT Text = {};
    Text.vt = VT_I4;
    EXPECT_EQ(m_view->put_Folder(Text), E_INVALIDARG);
}

TEST_F(DocViewTest, ThePreferredVersionAndACommentReachTheServer)
{
    Show(u"File-20", 3);
    // The preferred version's menu offers it greyed.
    Command(0, nullptr);
    std::vector<std::string> Menus = Win32Test_MenusShown();
    ASSERT_FALSE(Menus.empty());
    EXPECT_NE(Menus.back().find("\"Make this the preferred version\" 35773 disabled"), std::string::npos)
        << Menus.back();
    Command(2, u"Make this the preferred version");
    // Row 2 is version 1, as the rows are in descending order; the record's first line must now be
    // "1".
    EXPECT_EQ(History().substr(0, 2), "1\n") << History();
    EXPECT_TRUE(Starred(2));
    EXPECT_FALSE(Starred(0));
    Command(0, u"Make latest the preferred version");
    EXPECT_EQ(History().substr(0, 2), "3\n") << History();

    // The script waits for a dialog with this title and must be in place before the command, which
    // returns only after the dialog has closed. Control 101 is the comment's edit field.
    Win32Test_Play(
        [](Win32TestDialog& E) {
            E.Type(101, u"checked twice");
            E.Press(IDOK);
        },
        u"Edit Comment");
    Command(1, u"Edit Comment...");

    // Checks the server's record as well as the row, since the row alone would not show that the
    // comment was sent.
    EXPECT_NE(History().find("2 checked twice\n"), std::string::npos) << History();
    EXPECT_EQ(Rows()[1][1], u"checked twice");
}

TEST_F(DocViewTest, ALabelEditSavesTheCommentAndCopyUrlOffersBothTexts)
{
    Show(u"File-20", 3);
    Win32TestDialog D(m_window);
    // The comment column of a version takes the edit; its first column does not.
    D.EditLabel(ListId, 1, 1, u"edited in place");
    EXPECT_NE(History().find("2 edited in place\n"), std::string::npos) << History();
    EXPECT_EQ(Rows()[1][1], u"edited in place");
    EXPECT_EQ(Rows()[1][0], u"Version 2 of Design.txt") << "the row's own label stays";
    // Counting the property updates sent before and after shows that the refused edit sends
    // nothing, which the unchanged label alone would not prove.
    size_t Patches = Proppatches("Version-");
    D.EditLabel(ListId, 1, 0, u"renamed");
    EXPECT_EQ(Proppatches("Version-"), Patches) << "the first column is not edited";
    EXPECT_EQ(Rows()[1][0], u"Version 2 of Design.txt");

    Command(0, u"Copy URL");
    ASSERT_TRUE(OpenClipboard(NULL));
    // The clipboard owns both handles: they are locked, copied into strings and unlocked before
    // CloseClipboard, and must not be freed here.
    HANDLE Narrow = GetClipboardData(CF_TEXT), Wide = GetClipboardData(CF_UNICODETEXT);
    std::string Text = Narrow != NULL ? std::string((const char*)GlobalLock(Narrow)) : "";
    std::u16string Unicode = Wide != NULL ? std::u16string((const WCHAR*)GlobalLock(Wide)) : u"";
    if (Narrow != NULL)
        GlobalUnlock(Narrow);
    if (Wide != NULL)
        GlobalUnlock(Wide);
    CloseClipboard();
    EXPECT_NE(Text.find("File-20"), std::string::npos) << Text;
    // Comparing char by char works because the address is plain ASCII.
    EXPECT_EQ(std::string(Unicode.begin(), Unicode.end()), Text);
}

TEST_F(DocViewTest, DeleteAsksFirstAndDownloadCopiesByteForByte)
{
    Show(u"File-20", 3);
    Win32TestDialog D(m_window);
    D.ClickCell(ListId, 0, 0, false, true);
    int Html = RowOf(u"Rendition in 'text/html'");
    ASSERT_GE(Html, 0) << D.Dump();
    // The log also covers what happened before this point, so the test compares counts and does
    // not expect zero.
    size_t Deletes = 0;
    for (const std::string& Line : m_peer.LogLines())
        Deletes += Line.find("DELETE") != std::string::npos;
    Win32Test_AnswerMessageBox(IDNO, u"Are you sure you want to delete the item?");
    Command(Html, u"Delete");
    size_t After = 0;
    for (const std::string& Line : m_peer.LogLines())
        After += Line.find("DELETE") != std::string::npos;
    EXPECT_EQ(After, Deletes) << "No sends nothing";

    // Download of a rendition into a folder the user picks.
    int Pdf = RowOf(u"Rendition in 'application/pdf'");
    ASSERT_GE(Pdf, 0) << D.Dump();
    std::filesystem::create_directories(Root() + "/C/Picked");
    // Stands in for the user's choice in the folder dialog and must be set before the command
    // opens it. The item list stays NULL if the folder cannot be parsed, which is why the folder
    // is created first.
    ShellTest_AnswerBrowse([](const BROWSEINFOW&, HWND) {
        LPITEMIDLIST Chosen = NULL;
        SHParseDisplayName(u"C:\\Picked", NULL, &Chosen, 0, NULL);
        return Chosen;
    });
    Command(Pdf, u"Download...");
    std::vector<std::string> Copied;
    // Takes in the whole folder, so the comparison also fails if the download leaves a second file
    // there.
    for (const auto& Entry : std::filesystem::directory_iterator(Root() + "/C/Picked")) {
        std::ifstream In(Entry.path(), std::ios::binary);
        Copied.push_back(std::string(std::istreambuf_iterator<char>(In), {}));
    }
    EXPECT_EQ(Copied, std::vector<std::string>{"%PDF-1.4 design\n"});

    // Yes deletes the rendition with its elements.
    Win32Test_AnswerMessageBox(IDYES, u"Are you sure you want to delete the item?");
    // Html still names the right row, because the download has not changed the list.
    Command(Html, u"Delete");
    EXPECT_EQ(StoredDocument("File-20").find("Design.html"), std::string::npos) << StoredDocument("File-20");
    // The view shows the document again, without the rendition.
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(List()) && Rows().size() == 3; })) << D.Dump();
    // The list was built anew with its versions closed, so version 3 has to be opened again before
    // its renditions can be looked for.
    D.ClickCell(ListId, 0, 0, false, true);
    EXPECT_GE(RowOf(u"Rendition in 'application/pdf'"), 0) << D.Dump();
    EXPECT_LT(RowOf(u"Rendition in 'text/html'"), 0) << D.Dump();
}

// With no program for .txt, Browse must still leave its copy behind: the download comes first,
// then the launch fails and is reported in one message box.
TEST_F(DocViewTest, BrowseCopiesIntoTheUsersFolderAndReportsAFileWithoutProgram)
{
    Show(u"File-20", 3);
    Win32Test_AnswerMessageBox(IDOK, u"An associated editor application could not be launched.");
    Command(2, u"Browse");
    std::vector<std::u16string> Shown;
    for (const WIN32TEST_MESSAGEBOX& Box : Win32Test_MessageBoxes())
        Shown.push_back(Box.Caption + u": " + Box.Text);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_NE(Shown[0].find(u"Lumavault Drive - File Open Failed: "), std::u16string::npos);
    EXPECT_NE(Shown[0].find(u"Error: File association not available (31)"), std::u16string::npos);
    WCHAR User[257] = {};
    DWORD Chars = 257;
    GetUserNameW(User, &Chars);
    // GetUserNameW counts the terminating zero in Chars, so the - 1 leaves it out of the folder
    // name.
    std::string Folder = Root() + "/C/Cache/DocView/" + std::string(User, User + Chars - 1);
    std::vector<std::string> Copies;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        std::ifstream In(Entry.path(), std::ios::binary);
        Copies.push_back(std::string(std::istreambuf_iterator<char>(In), {}));
    }
    EXPECT_EQ(Copies, std::vector<std::string>{"Design\n"}) << "version 1, read-only in the user's folder";
}

TEST_F(DocViewTest, AMailMessageListsItsPartsByKindAndPropertiesOpenTheDialog)
{
    Show(u"MailMessage-23", 3);
    std::vector<std::vector<std::u16string>> Listed = Rows();
    ASSERT_EQ(Listed.size(), 3u);
    EXPECT_EQ(Win32TestDialog(m_window).Columns(ListId)[0], u"Attachments and Native Message Files");
    EXPECT_EQ(Listed[0][0], u"message.eml");
    EXPECT_EQ(Listed[1][0], u"budget.csv");
    EXPECT_EQ(Listed[2][0], u"Forwarded note");
    // Each kind has its own image: the native message, a file by its type,
    // an attached message.
    std::vector<int> Images;
    // The images are compared with each other and not with fixed numbers, so the order in the
    // image list may change freely.
    for (int Row = 0; Row < 3; Row++) {
        LVITEMW Entry = {};
        Entry.mask = LVIF_IMAGE;
        Entry.iItem = Row;
        ASSERT_TRUE(SendMessageW(List(), LVM_GETITEMW, 0, (LPARAM)&Entry));
        Images.push_back(Entry.iImage);
    }
    EXPECT_NE(Images[0], Images[1]);
    EXPECT_NE(Images[0], Images[2]);
    EXPECT_NE(Images[1], Images[2]);
    // With the native message listed, the message's menu greys adding another.
    CommandWithoutRow(nullptr);
    std::vector<std::string> Menus = Win32Test_MenusShown();
    ASSERT_FALSE(Menus.empty());
    EXPECT_NE(Menus.back().find("\"Native Message...\" 35760 disabled"), std::string::npos) << Menus.back();
    EXPECT_EQ(PlvTest_PictureFaults(Win32TestDialog(m_window), Root() + "/mailview.html"), "");
    // Only the start is compared, because the names of the parts follow it.
    EXPECT_NE(std::find_if(m_host->Texts.begin(), m_host->Texts.end(),
                           [](const std::u16string& T) { return T.rfind(u"3 attachment(s): ", 0) == 0; }),
              m_host->Texts.end())
        << (m_host->Texts.empty() ? std::string() : std::string(m_host->Texts.back().begin(), m_host->Texts.back().end()));
    // The script runs only if the dialog appears, so the flag is the proof that it did. Escape
    // closes it, or the command would not return.
    bool Opened = false;
    Win32Test_Play(
        [&](Win32TestDialog& P) {
            Opened = true;
            P.Key(VK_ESCAPE);
        },
        u"Lumavault Properties");
    Command(0, u"Properties...");
    EXPECT_TRUE(Opened);
}

TEST_F(DocViewTest, AnAddedRenditionIsUploadedToTheVersionAndTheDocumentShownAgain)
{
    Show(u"File-20", 3);
    ASSERT_EQ(Stored("File-20", "renditions"), "2");
    ShellTest_ChooseFile(LocalFile("Design.rtf", "{\\rtf1 design}").c_str());
    // Remembered because Show has already caused a "Latest version" text; the wait below must see
    // a newer one.
    size_t Told = m_host->Texts.size();
    Command(0, u"Add Rendition...");
    std::vector<SHELLTEST_FILEDIALOG> Asked = ShellTest_FileDialogs();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Title, u"Select a rendition file to upload.");
    // Read straight after the command, so the upload has to be finished when the command returns.
    EXPECT_EQ(Stored("File-20", "renditions"), "3");
    // Shown again: the list comes anew and the host hears of it.
    EXPECT_TRUE(WaitFor([&] {
        return m_host->Texts.size() > Told && m_host->Texts.back().rfind(u"Latest version", 0) == 0 &&
               IsWindowVisible(List());
    }));
    Win32TestDialog D(m_window);
    D.ClickCell(ListId, 0, 0, false, true);
    // Finding the row under row 0 shows that the rendition went to the version whose menu was
    // used.
    EXPECT_GE(RowOf(u"Rendition in 'application/rtf'"), 0) << D.Dump();
}

TEST_F(DocViewTest, AnAddedAttachmentIsUploadedIntoTheMessageAndListedWithItsParts)
{
    Show(u"MailMessage-23", 3);
    // The file dialog's answer is set first, since the dialog opens within the command.
    ShellTest_ChooseFile(LocalFile("minutes.txt", "minutes\n").c_str());
    CommandWithoutRow(u"Add\\Attachment...");
    std::vector<SHELLTEST_FILEDIALOG> Asked = ShellTest_FileDialogs();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Title, u"Select a native message file to upload.");
    // The message starts with three parts, so the record must count four before the list is
    // checked.
    EXPECT_EQ(Stored("MailMessage-23", "parts"), "4");
    EXPECT_TRUE(WaitFor([&] { return RowOf(u"minutes.txt") >= 0; })) << Win32TestDialog(m_window).Dump();
    EXPECT_EQ(Rows().size(), 4u);
}

// File-25 is the part in row 1. An edit in its first column is saved as the name, one in the
// second as the summary, and neither may overwrite the other. This differs from a document's
// versions, whose first column takes no edit.
TEST_F(DocViewTest, ALabelEditOrTheEditorSavesAMailPartsTitleOrItsSummary)
{
    Show(u"MailMessage-23", 3);
    Win32TestDialog D(m_window);
    D.EditLabel(ListId, 1, 0, u"budget-2026.csv");
    EXPECT_EQ(Stored("File-25", "name"), "budget-2026.csv");
    D.EditLabel(ListId, 1, 1, u"the numbers");
    EXPECT_EQ(Stored("File-25", "summary"), "the numbers");
    EXPECT_EQ(Stored("File-25", "name"), "budget-2026.csv") << "the summary's save leaves the title";
    EXPECT_EQ(Rows()[1][1], u"the numbers");
    // A double click on the summary opens the editor on it.
    std::u16string Shown;
    // The text found on opening is kept, to show that the editor starts from the saved summary and
    // not from an empty field.
    Win32Test_Play(
        [&](Win32TestDialog& E) {
            Shown = E.Text(101);
            E.Type(101, u"summed up");
            E.Press(IDOK);
        },
        u"Edit Comment");
    D.ClickCell(ListId, 1, 1, true);
    EXPECT_EQ(Shown, u"the numbers");
    EXPECT_EQ(Stored("File-25", "summary"), "summed up");
    EXPECT_EQ(Rows()[1][1], u"summed up");
}

TEST_F(DocViewTest, BrowseOfAProgramTypeDownloadsAndLaunchesNothing)
{
    Show(u"File-30", 1);
    size_t Gets = 0;
    // The opening quote ties the match to the request itself in the log line.
    for (const std::string& Line : m_peer.LogLines())
        Gets += Line.find("\"GET ") != std::string::npos;
    Command(0, u"Browse");
    size_t After = 0;
    for (const std::string& Line : m_peer.LogLines())
        After += Line.find("\"GET ") != std::string::npos;
    // Three signs together show that the command stopped early: no GET was sent, no message box
    // appeared, and no install.cmd lies in the user's folder.
    EXPECT_EQ(After, Gets) << "nothing downloaded";
    EXPECT_TRUE(Win32Test_MessageBoxes().empty()) << "no launch was tried";
    WCHAR User[257] = {};
    DWORD Chars = 257;
    GetUserNameW(User, &Chars);
    std::string Folder = Root() + "/C/Cache/DocView/" + std::string(User, User + Chars - 1);
    EXPECT_FALSE(std::filesystem::exists(Folder + "/install.cmd"));
}

TEST_F(DocViewTest, AVersionDraggedOutArrivesWholeAndEscapeCancels)
{
    Show(u"File-20", 3);
    // Stands from x = 1000 to 1200, clear of the 900 wide container, so the drag's point (1100,
    // 100) falls on this window.
    HWND Folder = CreateWindowExW(0, u"Static", u"Folder", WS_POPUP | WS_VISIBLE, 1000, 0, 200, 200, NULL, NULL,
                                  NULL, NULL);
    LvComPtr<FolderTarget> Target;
    Target.Attach(new FolderTarget);
    ASSERT_EQ(RegisterDragDrop(Folder, Target.Get()), S_OK);
    // The first step moves over the target with the button held, the second releases it there,
    // which is the drop. Both are queued ahead, because the drag runs its own loop until it ends.
    OleTest_QueueDragStep(1100, 100, MK_LBUTTON);
    OleTest_QueueDragStep(1100, 100, 0);
    Win32TestDialog(m_window).Drag(ListId, 2);
    // A 4 byte count and one FILEDESCRIPTORW of 592 bytes: the block is sized for exactly the one
    // file dragged.
    EXPECT_EQ(Target->DescriptorBytes, 4u + 592u);
    EXPECT_EQ(Target->Files, std::vector<std::string>{"Design\n"});
    // Escape ends the next drag with nothing dropped.
    Target->Files.clear();
    OleTest_QueueDragStep(1100, 100, MK_LBUTTON);
    // The last argument is the Escape key. The button is still held in this step, so the drag ends
    // by the key and not by a release.
    OleTest_QueueDragStep(1100, 100, MK_LBUTTON, TRUE);
    Win32TestDialog(m_window).Drag(ListId, 1);
    EXPECT_TRUE(Target->Files.empty());
    // Revoked while the window still exists, which also gives up the reference to the target that
    // the registration holds.
    RevokeDragDrop(Folder);
    DestroyWindow(Folder);
}

// A server before 4.0: the history's versions in the older servers' columns,
// without renditions to open.
class OldServerDocViewTest : public DocViewTest {
protected:
    // Starts the server as version 3.5; the rest of the fixture, with the same sample data, stays
    // unchanged.
    std::vector<std::string> ServerSwitches() override { return {"version=3.5"}; }
};

TEST_F(OldServerDocViewTest, TheVersionsOfTheHistoryAreListedWithoutRenditions)
{
    Show(u"File-20", 3);
    std::vector<std::vector<std::u16string>> Listed = Rows();
    ASSERT_EQ(Listed.size(), 3u);
    std::vector<std::u16string> Firsts;
    for (const auto& Row : Listed)
        Firsts.push_back(Row[0]);
    // Sorted before comparing, so the test fixes which versions are listed but not their order.
    std::sort(Firsts.begin(), Firsts.end());
    EXPECT_EQ(Firsts, (std::vector<std::u16string>{u"Version 1 of Design.txt", u"Version 2 of Design.txt",
                                                    u"Version 3 of Design.txt"}));
    for (int Row = 0; Row < 3; Row++) {
        // The state image bits carry the plus box and the overlay bits the star, so zero in both
        // means neither is drawn.
        EXPECT_EQ(SendMessageW(List(), LVM_GETITEMSTATE, Row, LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK), 0)
            << "no plus box, no star in row " << Row;
    }
    // A click where the plus box would be must leave the three rows as they are.
    Win32TestDialog(m_window).ClickCell(ListId, 0, 0, false, true);
    EXPECT_EQ(Rows().size(), 3u) << "nothing opens";
}

}  // namespace
