// The check-in through the web check-in interface in the reflector's own
// process: the worker binds the server of the map and the parent item, the
// document check-in object shows the server's version form and the check-in
// service shows the new-file form, the page's script (played here through
// window.external) enters the comment or a property and closes the form,
// and the answer carries what it entered as the driver reads it.
#include "reflector/tests/hostfixture.h"

#include "reflector/checkinreply.h"

#include "browser.h"
#include "itemcat.h"
#include "lvservermap.h"
#include "support/axhost.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "win32/win32player.h"
#include "win32/win32test.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// Control id under which External finds the browser in the form's window. If no browser control
// has this id, the query in External fails and the test gets a null host.
constexpr int FormBrowser = 202;

// Run calls the worker directly and returns once the dialog is over, so a test that plays a window
// must queue its player with Win32Test_Play before Run. Run puts a request into the worker's own
// buffer, the player reaches the page's host object through External and Member, and Answered then
// unpacks the response, which has to be read before another Run.
class CheckinFormTest : public ReflectorHostTest {
protected:
    // The order matters: the modules are registered before their ProgIDs are looked up, the server
    // is started before its port goes into the address, and the map is stored before the worker is
    // made.
    void SetUp() override
    {
        ReflectorHostTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules(
            {PLV_REGSVR, "ieframe.dll", "LVSvrMap.dll", "ITEMCAT.DLL", "ConfKit.dll", "LvWebCheckinUI.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                    PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        std::filesystem::copy(PlvTest_SourceDir() + "/tests/server/forms", Server.Folder(),
                              std::filesystem::copy_options::recursive);
        std::string Base = "http://127.0.0.1:" + std::to_string(Server.Port()) + "/";
        // Clearing the whole field first leaves a null after the copied address and no tail of a
        // longer one. The address is plain ASCII, so widening it one char at a time is enough.
        memset(Map.ServerAddress, 0, sizeof Map.ServerAddress);
        for (size_t i = 0; i < Base.size(); i++)
            Map.ServerAddress[i] = (WCHAR)Base[i];
        // The user's stored map of the server, as the console keeps it.
        CLSID Class;
        LvComPtr<IServer> Stored;
        LvComPtr<IStore> Store;
        ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Server", &Class), S_OK);
        ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IServer, Stored.PutVoid()), S_OK);
        ASSERT_EQ(CLSIDFromProgID(u"LVServerMap.Store", &Class), S_OK);
        ASSERT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid()), S_OK);
        std::u16string Address(Base.begin(), Base.end());
        LvBstr Name(u"srv"), Url(Address.c_str()), User(u"bob");
        Stored->put_Name(Name.Get());
        Stored->put_LumavaultAddress(Url.Get());
        Stored->put_UserName(User.Get());
        Stored->put_Version(0x60000);
        Stored->put_InstanceId(MapHandle);
        // The store reports through the HRESULT and through Status. Starting at -1 keeps an Add
        // that never sets Status from passing for success once Load has left it alone too.
        LONG Status = -1;
        ASSERT_EQ(Store->Load(&Status), S_OK);
        LvComPtr<IDispatch> Entry;
        Stored.As(IID_IDispatch, &Entry);
        ASSERT_EQ(Store->Add(Entry.Get(), &Status), S_OK);
        ASSERT_EQ(Status, 0);
        // Save comes after Load and Add, so that what is written holds the entries already there
        // together with the new one.
        ASSERT_EQ(Store->Save(&Status), S_OK);
        // The tests look for the worker's lines in Console, so logging is switched on before the
        // worker exists.
        Window->m_flags = K2UFRAME_ENABLELOG | K2UFRAME_NOPARENT;
        Worker = std::make_unique<k2uReflector>(Window.get(), 0, GetCurrentThreadId());
    }
    void TearDown() override
    {
        // The worker goes first because it was made with a raw pointer to the window, which
        // belongs to the base fixture. Libraries are let go only after that, when the worker no
        // longer holds objects from them.
        Worker.reset();
        Server.Stop();
        // Failures gathered while a dialog was played surface here, so a test can still fail after
        // its body has passed.
        EXPECT_EQ(Win32Test_TakeMessageBoxFailures(), "");
        CoFreeUnusedLibraries();
        ReflectorHostTest::TearDown();
    }
    // The request of the driver for Name in the parent (class, number),
    // the session's cookie with it; by default the editor ended.
    void Run(ULONG Class, ULONG Number, const std::string& Name, const std::u16string& Path,
             ULONG Hint = 0xC000010A)
    {
        std::string Token = "PlvForm=7";
        // The buffer is the head, the name and the cookie, each text with its null. "Plan.txt"
        // takes 8 + 1 bytes and the token 9 + 1, so the request is the head plus 19 bytes. The
        // zero fill supplies both terminators, which is why the copies below leave them out.
        std::vector<UCHAR> Bytes(PLV_K2U_CHECKIN_HEAD + Name.size() + 1 + Token.size() + 1, 0);
        auto* Head = (PlvK2UCheckin*)Bytes.data();
        Head->Size = (ULONG)Bytes.size();
        // Both lengths count the terminating null, so the cookie starts exactly NameLength bytes
        // after the head.
        Head->NameLength = (USHORT)(Name.size() + 1);
        Head->CookieLength = (USHORT)(Token.size() + 1);
        Head->TextCount = 2;
        Head->HandleNumber = Number;
        Head->HandleType = Class;
        // The length is in bytes, two for each UTF-16 unit. The terminator comes from the zero
        // fill, so Path must be shorter than WorkPath. An empty Path copies nothing and leaves the
        // request without a local file, which makes it a sequential check-in.
        memcpy(Head->WorkPath, Path.data(), Path.size() * 2);
        memcpy(Bytes.data() + PLV_K2U_CHECKIN_HEAD, Name.data(), Name.size());
        memcpy(Bytes.data() + PLV_K2U_CHECKIN_HEAD + Name.size() + 1, Token.data(), Token.size());
        // The request is placed in the worker's own buffer, where the driver's would be, so that a
        // test can look there afterwards for what remains of the token.
        auto* Request = (PlvK2UCheckin*)(Worker->m_request + PLV_K2U_REQUEST_PAYLOAD);
        memcpy(Request, Bytes.data(), Bytes.size());
        Worker->RunCheckinDialog(&Map, Request, Hint);
    }
    // A null object, a failed read or a value that is no object all give a null pointer. Calls can
    // therefore be nested without checks, and only the last result needs testing.
    static LvComPtr<IDispatch> Member(IDispatch* Object, const WCHAR* Name)
    {
        LvVariant Value;
        LvComPtr<IDispatch> Got;
        if (Object != nullptr && Dispatch_GetProperty(Object, Name, Value.Put()) == S_OK &&
            Value.Get()->vt == VT_DISPATCH)
            Got.Assign(Value.Get()->pdispVal);
        return Got;
    }
    // The form page's window.external, as its script reaches it.
    static LvComPtr<IDispatch> External(Win32TestDialog& D)
    {
        LvComPtr<IWebBrowser2> Browser;
        LvComPtr<IDispatch> Made, WindowDisp, Got;
        LvComPtr<IHTMLDocument2> Doc;
        LvComPtr<IHTMLWindow2> Page;
        // The steps go from the control to its document, the document's window and that window's
        // external. The first failure ends the chain with a null pointer. The page has to be
        // loaded by then, which is why the players call Settle before this.
        if (AxHost_QueryControl(D.Control(FormBrowser), IID_IWebBrowser2, Browser.PutVoid()) != S_OK ||
            Browser->get_Document(Made.Put()) != S_OK ||
            FAILED(Made->QueryInterface(IID_IHTMLDocument2, Doc.PutVoid())) ||
            FAILED(Doc->get_parentWindow(WindowDisp.Put())) ||
            FAILED(WindowDisp->QueryInterface(IID_IHTMLWindow2, Page.PutVoid())))
            return Got;
        Page->get_external(Got.Put());
        return Got;
    }
    // The first item the form's request checks in.
    static LvComPtr<IItemObj> FormItem(IDispatch* Host)
    {
        // Three nested reads. The temporaries holding the inner objects live until the whole
        // expression is done, so the raw pointers from Get stay valid.
        LvComPtr<IDispatch> Request = Member(Member(Member(Host, u"ServiceRequest").Get(), u"RequestData").Get(),
                                             u"SourceItems");
        LvComPtr<IEnumObj> Items;
        LvComPtr<IDispatch> First;
        LvComPtr<IItemObj> Item;
        LONG Status = 0;
        // The enumeration is reset first because its position may have been moved before. Next can
        // succeed without giving an item, hence the extra test of First.
        if (Request && SUCCEEDED(Request.As(IID_IEnumObj, &Items)) && SUCCEEDED(Items->reset(&Status)) &&
            SUCCEEDED(Items->Next(&Status, First.Put())) && First)
            First.As(IID_IItemObj, &Item);
        return Item;
    }
    // This returns void because ASSERT_TRUE needs it. A failed assertion leaves only this
    // function, and the player that called it goes on. The tests pass 2 as Result where they
    // expect a completed check-in.
    static void CloseForm(IDispatch* Host, LONG Result)
    {
        LvComPtr<IDispatch> Form = Member(Host, u"FormWindow");
        ASSERT_TRUE(Form);
        EXPECT_EQ(Dispatch_CallByName(Form.Get(), u"Close", DISPATCH_METHOD, {Variant_Long(Result)}, NULL), S_OK);
    }
    struct Answer {
        std::string Class;
        std::vector<std::string> Lines;
    };
    // The texts follow the head one after another, each with its null. ClassLength includes the
    // null of the class, so it is also the offset of the first line, and 0 means no class text at
    // all.
    Answer Answered()
    {
        Answer Out;
        PlvK2UCheckin Head;
        memcpy(&Head, Worker->ResponseData(), sizeof Head);
        const char* Texts = (const char*)Worker->ResponseData() + PLV_K2U_CHECKIN_HEAD;
        if (Head.ClassLength != 0)
            Out.Class = Texts;
        size_t At = Head.ClassLength;
        // TextCount also counts the fixed texts, so only those beyond PLV_K2U_CHECKIN_ANSWER_TEXTS
        // are lines. With no class, "comment:Grüße" fills bytes 0 to 14 in UTF-8, its null is byte
        // 15, and the next line would start at 16.
        for (ULONG i = PLV_K2U_CHECKIN_ANSWER_TEXTS; i < Head.TextCount; i++) {
            Out.Lines.emplace_back(Texts + At);
            At += Out.Lines.back().size() + 1;
        }
        return Out;
    }
    PlvK2UResponse& Response() { return *Worker->Response(); }

    PlvEmulatedServer Server;
    std::unique_ptr<k2uReflector> Worker;
};

TEST_F(CheckinFormTest, TheVersionFormsCommentIsTheAnswersLine)
{
    // The value 1 selects the server's web form; the classic dialog's test sets 0.
    LVClientRegistryKey(u"LvClient\\Settings").SetDword(u"UseHtmlVersionCheckin", 1);
    // The checks inside the player count for nothing if no window ever appears, so Shown proves
    // that it got as far as the item.
    bool Shown = false;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IDispatch> Host = External(D);
            ASSERT_TRUE(Host) << "the server's form has window.external";
            LvComPtr<IItemObj> Item = FormItem(Host.Get());
            ASSERT_TRUE(Item);
            Shown = true;
            LvBstr Comment(u"Gr\u00fc\u00dfe");
            EXPECT_EQ(Item->put_Comment(Comment.Get()), S_OK);
            CloseForm(Host.Get(), 2);
            D.Settle();
        },
        nullptr);
    Run(3, 20, "Plan.txt", u"\\DosDevices\\C:\\work\\Plan.txt");
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Response().Status, 0u);
    Answer Got = Answered();
    EXPECT_EQ(Got.Class, "");
    // The comment went in as UTF-16 and comes back as UTF-8. The literal is split before "e"
    // because a hex escape takes every hex digit that follows, and "\x9Fe" would be one escape.
    EXPECT_EQ(Got.Lines, std::vector<std::string>{"comment:Gr\xC3\xBC\xC3\x9F" "e"});
    EXPECT_TRUE(Console.HasLine(u"CheckinUI completed"));
    bool Cookie = false;
    for (const std::string& Line : Server.LogLines())
        if (Line.find("DocVersionCheckin.htm") != std::string::npos)
            Cookie = Line.find("PlvForm=7") != std::string::npos;
    EXPECT_TRUE(Cookie) << "the form was asked for with the session's cookie";
    // Built with an explicit length, the string spans the whole buffer, nulls included, so the
    // search does not stop at the first one.
    std::string Request((const char*)Worker->m_request, sizeof Worker->m_request);
    EXPECT_EQ(Request.find("PlvForm=7"), std::string::npos) << "the answered request keeps no token";
}

TEST_F(CheckinFormTest, ACancelledVersionFormAnswersCancelled)
{
    LVClientRegistryKey(u"LvClient\\Settings").SetDword(u"UseHtmlVersionCheckin", 1);
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            // The window is closed without a call to the form's Close, so no result is handed over
            // and the check-in counts as cancelled.
            D.Close();
        },
        nullptr);
    Run(3, 20, "Plan.txt", u"\\DosDevices\\C:\\work\\Plan.txt");
    EXPECT_EQ(Response().Status, 0xC0000120u) << "the editor ended";
    EXPECT_TRUE(Console.HasLine(u"CheckinUI canceled"));
}

TEST_F(CheckinFormTest, TheNewFileFormsPropertyIsTheAnswersLine)
{
    bool Shown = false;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IDispatch> Host = External(D);
            ASSERT_TRUE(Host);
            LvComPtr<IItemObj> Item = FormItem(Host.Get());
            ASSERT_TRUE(Item);
            Shown = true;
            LvBstr Name(u"status");
            LvBstr Value(u"review");
            EXPECT_EQ(Item->put_CustomProp(Name.Get(), 1, Variant_Text(Value.Get())), S_OK);
            CloseForm(Host.Get(), 2);
            D.Settle();
        },
        nullptr);
    Run(2, 10, "Notes.txt", u"\\DosDevices\\C:\\work\\Notes.txt");
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Response().Status, 0u);
    Answer Got = Answered();
    // The new-file form may answer with further properties, so the line is searched for, where the
    // version form's answer is compared as a whole.
    EXPECT_NE(std::find(Got.Lines.begin(), Got.Lines.end(), std::string("status:review")), Got.Lines.end())
        << ::testing::PrintToString(Got.Lines) << ::testing::PrintToString(Console.Lines());
    EXPECT_TRUE(Console.HasLine(u"CheckinDlg completed"));
}

}  // namespace

namespace {

// Without the version form the document check-in object runs the outside
// library's classic dialog (its double here); its comment is the answer's.
TEST_F(CheckinFormTest, TheClassicVersionDialogsCommentIsTheAnswersLine)
{
    // SetUp does not register the classic dialog's library, so this test does it before Run needs
    // it.
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LvCheckinUI.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    LVClientRegistryKey(u"LvClient\\Settings").SetDword(u"UseHtmlVersionCheckin", 0);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\tmp", NULL));
    // The double finds its answer and writes its log in this folder, so the variable and the
    // answer file must be in place before Run. It is unset right after Run, ahead of the
    // assertions, so that an early return cannot leave it to later tests.
    setenv("TEMP", "C:\\tmp", 1);
    std::ofstream(Root() + "/C/tmp/LvCheckin.answer") << "1\nGr\xC3\xBC\xC3\x9F" "e\n";
    Run(3, 20, "Plan.txt", u"\\DosDevices\\C:\\work\\Plan.txt");
    unsetenv("TEMP");
    EXPECT_EQ(Response().Status, 0u);
    EXPECT_EQ(Answered().Lines, std::vector<std::string>{"comment:Gr\xC3\xBC\xC3\x9F" "e"});
    std::ifstream Log(Root() + "/C/tmp/LvCheckin.log");
    std::string Line;
    ASSERT_TRUE(std::getline(Log, Line));
    EXPECT_NE(Line.find("item=3-20"), std::string::npos) << Line;
}

}  // namespace

namespace {

// While the editor still runs a new version is confirmed first; No puts it
// off without a form.
TEST_F(CheckinFormTest, DecliningTheQuestionPutsTheVersionOffWithoutAForm)
{
    std::u16string Asked;
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            Asked = D.Text(0xFFFF);
            D.Press(IDNO);
        },
        u"Lumavault Drive");
    // Hint 0 in place of the default stands for the editor still running, which is what brings up
    // the question.
    Run(3, 20, "Plan.txt", u"\\DosDevices\\C:\\work\\Plan.txt", 0);
    EXPECT_EQ(Response().Status, 0x103u);
    EXPECT_FALSE(Console.HasLine(u"CheckinNewVersion"));
    EXPECT_EQ(Asked, u"Die ge\u00e4nderte Datei in Lumavault einchecken?");
}

// A sequential check-in (no local file) runs the service's "SeqCheckin"
// form; its "apply to all" asks the driver to answer the following files
// alike.
TEST_F(CheckinFormTest, ASequentialCheckinAppliedToAllAsksForTheFollowingFiles)
{
    Win32Test_Play(
        [&](Win32TestDialog& D) {
            D.Settle();
            LvComPtr<IDispatch> Host = External(D);
            ASSERT_TRUE(Host);
            LvComPtr<IDispatch> Props = Member(Host.Get(), u"FormProps");
            ASSERT_TRUE(Props);
            LvBstr Name(u"ApplyToAll");
            // The VARIANT is filled by hand because the property takes a VT_BOOL, whose true is
            // VARIANT_TRUE (-1) and not 1. In the call below the name comes first and the new
            // value last.
            VARIANT True;
            VariantInit(&True);
            True.vt = VT_BOOL;
            True.boolVal = VARIANT_TRUE;
            EXPECT_EQ(Dispatch_CallByName(Props.Get(), u"Prop", DISPATCH_PROPERTYPUT, {Variant_Text(Name.Get()), True},
                                          NULL),
                      S_OK);
            CloseForm(Host.Get(), 2);
            D.Settle();
        },
        nullptr);
    Run(2, 10, "Notes.txt", u"");
    EXPECT_EQ(Response().Status, 0u);
    // Status answers this file, while Status2 carries the request to treat the following files
    // alike.
    EXPECT_EQ(Response().Status2, 0x103u);
    EXPECT_TRUE(Console.HasLine(u"CheckinSequentialFile"));
    bool Logged = false;
    // Looking with rfind from position 0 matches only at the start of the line, so the value of
    // the flags is left open.
    for (const std::u16string& Line : Console.Lines())
        Logged |= Line.rfind(u"LVCHECKIN option flags=0x", 0) == 0;
    EXPECT_TRUE(Logged) << "the service's options are logged";
}

}  // namespace
