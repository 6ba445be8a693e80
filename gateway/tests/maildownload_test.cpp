// The mail-message download against the emulated server's
// samples/mail.json, with the item library itself building the items:
// MailMessage-40 has MAPI-typed properties, a native message part without
// an extension and one attachment; MailMessage-50 an attachment alone;
// MailMessage-60 attachments with hostile names; MailMessage-70 neither
// typed properties, size nor parts; MailMessage-80 a nested mail message;
// MailMessage-90 and -95 native parts under a long title and one holding ".msg".
#include "clienttesting.h"
#include "requesttesting.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/client/httpclientget.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjnonfile.h"
#include "gateway/objects/mailitemprops.h"
#include "gateway/tasks/mailmessagefile.h"

#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "win32/win32test.h"

#include <algorithm>
#include <memory>
#include <string>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Fixture that runs real downloads against an emulated server seeded with the sample mails. SetUp
// logs in and builds one connection: the access data, the user record, the event source and the
// recording sink. A test creates a downloader on these, lets Download pump messages until the sink
// has counted a completion, and then looks at three things: the requests in the server's log, the
// files below the root, and the item the downloader built. Settings is shared by the downloads of
// a test, so ToFolder must run before the download it is meant for.
class MailDownloadTest : public HttpClientTest {
protected:
    std::vector<std::string> MoreModules() override { return {"ITEMCAT.DLL"}; }
    void SetUp() override
    {
        HttpClientTest::SetUp();
        // The server started by the base fixture is replaced by one with the mail samples and a
        // fault queue. The login below has to follow, since its cookies must come from this second
        // server.
        Server.Stop();
        ASSERT_TRUE(Server.Start(Root() + "/mail", {"--seed", PlvTest_SourceDir() + "/tests/server/samples/mail.json",
                                                    "--repository", Root() + "/repository",
                                                    "--fault-queue", Root() + "/faults"}));
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        // The access data must exist before LogIn, which stores the cookies of the answer in it.
        Access = LvComPtr_Make<CLVAccessData>(FALSE);
        Access->SetSettings(Settings.Get());
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        LogIn();
        User = std::make_unique<CLvUser>(Access.Get(), Settings.Get());
        Source = std::make_unique<TaskEventSource>(Owner.Window, *User);
        Sink = std::make_unique<RecordingSink>(Source.get());
        ASSERT_TRUE(CreateDirectoryW(u"C:\\mail", NULL));
        // The flags are cached after their first reading; without the reset a test could run under
        // those of the test before it.
        NonFileDownloadFlags_Reset();
    }
    void TearDown() override
    {
        // Taken down against the order of SetUp: the sink was built on the source, the source on
        // the user record, and the record on the access data.
        Sink.reset();
        Source.reset();
        User.reset();
        Access.Reset();
        NonFileDownloadFlags_Reset();
        HttpClientTest::TearDown();
    }
    void LogIn()
    {
        std::unique_ptr<CHttpClientXmlPost> Client(Bind<CHttpClientXmlPost>(Url("/lvcgi/lv.py/Login")));
        ASSERT_EQ(Client->SetBody(u"<?xml version=\"1.0\"?><authorization><username>alice</username>"
                                  u"<password>alice-demo</password></authorization>"),
                  0);
        ASSERT_EQ(Client->Start(), 0);
        Run();
        CHttpMessageHeaderBuffer* Answer = Client->GetResponse()->EnsureContentData();
        ASSERT_EQ(Answer->Status, 200u);
        // The downloads carry no name or password of their own here; the cookies taken from this
        // answer are what logs them in.
        Access->TakeLoginCookies(*Answer);
    }
    // The download of the mail run to its end: the status the owner heard
    // (or Execute's, when nothing ran).
    int Download(CLvObjNonFileDownloader& request, int number)
    {
        std::u16string Base = Access->GetCgiBaseUrl();
        // One sink serves several downloads of a test, so the count starts again at 0 and the
        // check for exactly one completion holds for each of them.
        Sink->Completions = 0;
        int Started = request.Execute(Base.c_str(), ItemClassMailMessage, number, 0);
        // Any other answer means that nothing was started and no completion will follow, so
        // waiting would only run into the deadline.
        if (Started != LVOSTR_INPROG)
            return Started;
        // The completion arrives while messages are dispatched, so the loop has to pump. With an
        // empty queue it waits at most 10 ms before looking at the 20-second deadline again, and a
        // download that hangs then fails the count below instead of blocking the run.
        ULONGLONG Deadline = GetTickCount64() + 20000;
        MSG Message;
        while (Sink->Completions == 0 && GetTickCount64() < Deadline) {
            if (PeekMessageW(&Message, NULL, 0, 0, PM_REMOVE))
                DispatchMessageW(&Message);
            else
                MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
        }
        EXPECT_EQ(Sink->Completions, 1);
        return Sink->Status;
    }
    // The requests the server read from the given one on: request line and body.
    std::vector<std::string> Requests(size_t from) const
    {
        std::vector<std::string> Out;
        std::vector<std::string> Log = Server.LogLines();
        // Callers take the log's size before a download and pass it as from, which leaves out the
        // login and earlier downloads.
        for (size_t i = from; i < Log.size(); i++) {
            std::string Text = RequestTextOf(Log[i]);
            // Request line and body are joined by a newline, so one find can look for a method, an
            // object or an asked property.
            Out.push_back(Text.substr(0, Text.find("\r\n")) + "\n" + RequestBodyOf(Log[i]));
        }
        return Out;
    }
    // The file medium into the mail's folder below C:\mail.
    void ToFolder(const WCHAR* folder)
    {
        // An existing folder is accepted as well, because Assemble may download the same mail into
        // the same place several times.
        WString Path;
        Path.Format(u"C:\\mail\\%s", folder);
        ASSERT_TRUE(CreateDirectoryW(Path.GetText(), NULL) || File_IsDirectory(Path.GetText()));
        // The name obj.dat only gives the downloader its folder: the phases put their own file
        // names in its place, and no obj.dat appears in the trees the tests expect.
        Path.Append(u"\\obj.dat");
        Settings->ResultMedium = STGMEDIUM_FILE;
        Settings->ResultFile.Assign(Path.GetText());
    }
    // Names below a folder of the root, "/" between levels, sorted; links
    // are listed, not followed.
    std::vector<std::string> Tree(const std::string& folder) const
    {
        std::vector<std::string> Out;
        std::error_code Error;
        std::filesystem::path Top = Root() + "/" + folder;
        // The error code keeps a missing folder from throwing; it simply gives an empty list.
        // Tests that expect an empty list therefore create the folder through ToFolder or SetUp
        // first.
        for (auto At = std::filesystem::recursive_directory_iterator(Top, Error);
             !Error && At != std::filesystem::recursive_directory_iterator(); At.increment(Error))
            Out.push_back(std::filesystem::relative(At->path(), Top).string());
        std::sort(Out.begin(), Out.end());
        return Out;
    }
    // The mail downloaded into C:\mail\<parent>MailMessage-N and assembled
    // under the flags: the assembly's result, the message file's path in path.
    int Assemble(const WCHAR* parent, int number, DWORD flags, BOOL silent, WString& path)
    {
        // Read again when they change; the warning bit kept lasts otherwise.
        if ((NonFileDownloadFlags_Get() & ~(NonFileDownload_NoLibraryWarning | 0x80000000)) != flags) {
            // Writing only on a change is what lets the warning bit survive from one call to the
            // next, which MissingConversionLibraryAsksOnce relies on for its third run.
            LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"NonFileDownloadFlags", flags);
            NonFileDownloadFlags_Reset();
        }
        WString Folder;
        Folder.Format(u"%sMailMessage-%d", parent, number);
        ToFolder(Folder.GetText());
        CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
        EXPECT_EQ(Download(Request, number), LVOSTR_SUCCESS);
        // The path goes in as the download's obj.dat and comes out naming the message file, if the
        // assembly made one.
        path.Format(u"C:\\mail\\%s\\obj.dat", Folder.GetText());
        return BuildMailMessageFile(&Request, path, silent);
    }
    void RegisterConverter()
    {
        // Starting from -1 means that a registration which never reports a status fails the check.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    // Prop(name) of an item, as a number's or a text's digits.
    static std::string PropText(IDispatch* item, const WCHAR* name)
    {
        LvVariant Name, Value;
        Name.Value.vt = VT_BSTR;
        Name.Value.bstrVal = SysAllocString(name);
        std::string Out = "(none)";
        // The value is converted to text in place, so a size held as a number compares as "2048".
        // A failed call and a failed conversion both read "(none)".
        if (SUCCEEDED(ItemLibrary_Call(item, u"Prop", DISPATCH_PROPERTYGET, {Name.Value}, Value.Get())) &&
            SUCCEEDED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_BSTR)))
            Out = Narrow(Value.Value.bstrVal);
        Name.Reset();
        Value.Reset();
        return Out;
    }
    static std::string CustomText(IDispatch* item, const WCHAR* name, LONG type)
    {
        LvVariant Name, Value;
        Name.Value.vt = VT_BSTR;
        Name.Value.bstrVal = SysAllocString(name);
        std::string Out = "(none)";
        // A custom property is asked for by name and type together. Nothing is converted here: a
        // value that is neither a text nor a 32-bit integer stays "(none)".
        if (SUCCEEDED(ItemLibrary_Call(item, u"CustomProp", DISPATCH_PROPERTYGET, {Name.Value, ItemLibrary_Long(type)},
                                       Value.Get()))) {
            if (Value.Value.vt == VT_BSTR)
                Out = Narrow(Value.Value.bstrVal);
            else if (Value.Value.vt == VT_I4)
                Out = std::to_string(Value.Value.lVal);
        }
        Name.Reset();
        Value.Reset();
        return Out;
    }

    // Declared in the order they build on each other, so that even without TearDown the members
    // would be destroyed from the sink back to the access data.
    LvComPtr<CLVAccessData> Access;
    std::unique_ptr<CLvUser> User;
    std::unique_ptr<TaskEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
};

TEST(NonFileNames, TypedNamesTakeTheirTypeFromTheTag)
{
    // The last four hex digits of the tag decide the type and the first four do not matter:
    // 0x0037001f ends in 001f and is a text, 0x0e080003 ends in 0003 and is an integer. A name
    // without a full tag, such as xps_sender or xps_0xab, counts as text.
    const struct {
        const char16_t* Name;
        DWORD Type;
        const char16_t* Stored;
    } Cases[] = {
        {u"xps_0x0037001f", LvxTypeText, u"xps_0x0037001F"},
        {u"xpc_0x0e080003", LvxTypeInteger, u"xpc_0x0E080003"},
        {u"xps_0x00360002", LvxTypeInteger, u"xps_0x00360002"},
        {u"xps_0x0036000a", LvxTypeInteger, u"xps_0x0036000A"},
        {u"xps_0x00010004", LvxTypeFloat, u"xps_0x00010004"},
        {u"xps_0x00010005", LvxTypeFloat, u"xps_0x00010005"},
        {u"xpc_0x0002000b", LvxTypeBoolean, u"xpc_0x0002000B"},
        {u"xps_0x00390040", LvxTypeDate, u"xps_0x00390040"},
        {u"xps_0x00390102", LvxTypeText, u"xps_0x00390102"},
        {u"xps_sender", LvxTypeText, u"xps_sender"},
        {u"xps_0xab", LvxTypeText, u"xps_0xAB"},
    };
    for (const auto& Case : Cases) {
        // The lookup also rewrites the tag's digits in capitals inside the buffer it is given,
        // hence a writable copy instead of the literal.
        std::u16string Name = Case.Name;
        EXPECT_TRUE(NonFile_IsTypedName(Name.c_str()));
        EXPECT_EQ(NonFile_TypedNameType(Name.data()), Case.Type) << Narrow(Case.Name);
        EXPECT_EQ(Name, Case.Stored);
    }
    EXPECT_FALSE(NonFile_IsTypedName(u"body"));
    EXPECT_TRUE(NonFile_IsExcludedName(u"ISCLASSIFIED"));
    EXPECT_TRUE(NonFile_IsExcludedName(u"webdav_title"));
    EXPECT_FALSE(NonFile_IsExcludedName(u"title"));
}

TEST(NonFileNames, OutputNameReplacedAndShortenedKeepingItsExtension)
{
    // The folder has 3 + 200 + 1 = 204 characters. A path may have 259, which leaves 55: 51 for
    // the name and 4 for ".txt", so the 70 letters are cut to 51. In the last case the folder
    // takes 255, the 4 left are used up by ".csv", and with no room for even one letter of the
    // name the call fails.
    std::u16string Folder = u"C:\\" + std::u16string(200, u'f') + u"\\";
    const struct {
        std::u16string Path, Name, Expected;
        int Result;
    } Cases[] = {
        {u"C:\\mail\\m\\obj.dat", u"props.xml", u"C:\\mail\\m\\props.xml", 0},
        {u"obj.dat", u"props2.xml", u"props2.xml", 0},
        {Folder + u"obj.dat", std::u16string(70, u'n') + u".txt", Folder + std::u16string(51, u'n') + u".txt", 0},
        {Folder + std::u16string(50, u'g') + u"\\obj.dat", u"budget.csv", u"", LVOSTR_E_BADSEL},
    };
    for (const auto& Case : Cases) {
        WString Path(Case.Path.c_str());
        EXPECT_EQ(NonFile_ReplaceFileName(Path, Case.Name.c_str()), Case.Result);
        if (Case.Result == 0) {
            EXPECT_EQ(std::u16string(Path.GetText()), Case.Expected);
            EXPECT_LE(Path.GetLength(), MAX_PATH - 1);
        }
    }
}

TEST_F(MailDownloadTest, MailComesDownThroughItsPhasesIntoStreams)
{
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    Settings->ResultMedium = STGMEDIUM_STREAM;
    // Measured after the login, so only the download's own requests are counted.
    size_t From = Server.LogLines().size();
    ASSERT_EQ(Download(Request, 40), LVOSTR_SUCCESS) << Request.errorCode;
    std::vector<std::string> Sent = Requests(From);
    // Three requests read the mail: its property names, the typed values, then the other values.
    // Each of its two parts adds a PROPFIND and a Get, which makes 3 + 2 * 2 = 7.
    ASSERT_EQ(Sent.size(), 7u);
    const char* Lines[] = {"PROPFIND/MailMessage-40", "PROPFIND/MailMessage-40", "PROPFIND/MailMessage-40",
                           "PROPFIND/File-41",        "Get/File-41",             "PROPFIND/File-42",
                           "Get/File-42"};
    for (size_t i = 0; i < Sent.size(); i++)
        EXPECT_NE(Sent[i].find(Lines[i]), std::string::npos) << Sent[i];
    // The first request asks for names only; its answer decides what the next two ask for.
    EXPECT_NE(Sent[0].find("<propname/>"), std::string::npos);
    // The typed names, their tags' digits upper-cased, and nothing else.
    EXPECT_NE(Sent[1].find("<xps_0x0037001F/>\r\n<xpc_0x0E080003/>\r\n<xps_0x00390040/>\r\n<xps_sender/>\r\n</prop>"),
              std::string::npos)
        << Sent[1];
    EXPECT_EQ(Sent[1].find("<body/>"), std::string::npos);
    // The others without the excluded ones; client_data asked although unnamed.
    for (const char* Asked : {"<body/>", "<to/>", "<mail_message_tree/>", "<displayname/>", "<client_data/>"})
        EXPECT_NE(Sent[2].find(Asked), std::string::npos) << Asked;
    for (const char* Left : {"<locale/>", "<entityowner/>", "<modified_by/>", "xps_"})
        EXPECT_EQ(Sent[2].find(Left), std::string::npos) << Left;
    EXPECT_NE(Sent[3].find("<document/><getcontenttype/><title/><getcontentlength/><summary/>"), std::string::npos);

    ASSERT_NE(Request.typedNames, nullptr);
    // Names, Types and Values run in parallel, in the order in which the second request asked for
    // them.
    ASSERT_EQ(Request.typedNames->Count, 4);
    const struct {
        const char16_t* Name;
        DWORD Type;
        const char* Value;
    } Typed[] = {{u"xps_0x0037001F", LvxTypeText, "Harbour bridge: budget?"},
                 {u"xpc_0x0E080003", LvxTypeInteger, "2048"},
                 {u"xps_0x00390040", LvxTypeDate, "2026-11-03T08:00:00Z"},
                 {u"xps_sender", LvxTypeText, "Alice Archer"}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(std::u16string(Request.typedNames->Names[i]), Typed[i].Name);
        // The type word may carry further bits, so it is masked before the comparison.
        EXPECT_EQ(Request.typedNames->Types[i] & LvxEntryValueType, Typed[i].Type);
        EXPECT_EQ(Narrow(Request.typedNames->Values[i]), Typed[i].Value);
    }
    ASSERT_NE(Request.resultItem, nullptr);
    EXPECT_EQ(Request.resultType, ItemClassMailMessage);
    EXPECT_EQ(Request.resultNumber, 40);
    EXPECT_EQ(Request.bodyLength, 23);
    EXPECT_EQ(CustomText(Request.resultItem, u"to", LvxTypeString), "bob@example.org");
    // The server's size is kept, not replaced by the body's length.
    EXPECT_EQ(PropText(Request.resultItem, u"size"), "2048");
    EXPECT_EQ(CustomText(Request.resultItem, u"size", LvxTypeInteger), "(none)");
    EXPECT_EQ(Narrow(ItemLibrary_GetText(Request.resultItem, u"Title")), "Harbour bridge: budget?");
    // Nothing reached the disk; the medium is the caller's again.
    EXPECT_EQ(Tree("C/mail"), std::vector<std::string>{});
    EXPECT_EQ(Settings->ResultMedium, STGMEDIUM_STREAM);
    std::vector<std::string> Names;
    // With streams the parts keep the server's names, "message" without an extension included. The
    // number after each is its attach type, 2 for the native message part and 1 for the ordinary
    // file.
    ASSERT_EQ(ItemLibrary_ForEachItem(Request.attachments, [&](IDispatch* part) {
                  Names.push_back(Narrow(ItemLibrary_GetText(part, u"Name")) + " " +
                                  std::to_string(MailItemProps::GetAttachType(part)));
                  return S_OK;
              }),
              S_OK);
    EXPECT_EQ(Names, (std::vector<std::string>{"message 2", "budget.csv 1"}));
}

TEST_F(MailDownloadTest, FileMediumWritesEachPhaseBesideTheOutput)
{
    ToFolder(u"MailMessage-40");
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    ASSERT_EQ(Download(Request, 40), LVOSTR_SUCCESS);
    // The native part is called "message" on the server and gets its .msg only as a file.
    EXPECT_EQ(Tree("C/mail"), (std::vector<std::string>{"MailMessage-40", "MailMessage-40/budget.csv",
                                                        "MailMessage-40/message.msg", "MailMessage-40/props.xml",
                                                        "MailMessage-40/props2.xml"}));
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/mail/MailMessage-40/budget.csv"), "item,amount\nsteel,100\n");
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/mail/MailMessage-40/message.msg"), "native message bytes\n");
    EXPECT_NE(PlvTest_ReadFile(Root() + "/C/mail/MailMessage-40/props2.xml").find("xps_0x0037001F"), std::string::npos);
    EXPECT_EQ(Settings->ResultMedium, STGMEDIUM_FILE);
    // Each attachment's Name is now its local file.
    std::vector<std::string> Names;
    ItemLibrary_ForEachItem(Request.attachments, [&](IDispatch* part) {
        Names.push_back(Narrow(ItemLibrary_GetText(part, u"Name")));
        return S_OK;
    });
    EXPECT_EQ(Names, (std::vector<std::string>{"C:\\mail\\MailMessage-40\\message.msg",
                                               "C:\\mail\\MailMessage-40\\budget.csv"}));
    // With noFiles nothing is written whatever the medium.
    ToFolder(u"NoFiles");
    // The last argument is noFiles. It outranks the file medium ToFolder has just set, so the new
    // folder stays empty.
    CLvObjMailMessageDownloader Streams(Access.Get(), Sink.get(), Settings.Get(), 1);
    ASSERT_EQ(Download(Streams, 40), LVOSTR_SUCCESS);
    EXPECT_EQ(Tree("C/mail/NoFiles"), std::vector<std::string>{});
}

// The plain non-file download reads the object's properties and no parts;
// its file medium keeps the phases' files and stays the medium in force.
TEST_F(MailDownloadTest, NonFileDownloadReadsPropertiesAlone)
{
    ToFolder(u"MailMessage-40");
    CLvObjNonFileDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    size_t From = Server.LogLines().size();
    ASSERT_EQ(Download(Request, 40), LVOSTR_SUCCESS);
    // These are the same three property requests the mail download begins with, and they leave two
    // files; the parts are never asked for.
    EXPECT_EQ(Requests(From).size(), 3u);
    EXPECT_EQ(Tree("C/mail"), (std::vector<std::string>{"MailMessage-40", "MailMessage-40/props.xml",
                                                        "MailMessage-40/props2.xml"}));
    EXPECT_EQ(Request.phase, NonFilePhase_Done);
    EXPECT_EQ(Settings->ResultMedium, STGMEDIUM_FILE);
    EXPECT_EQ(Narrow(ItemLibrary_GetText(Request.resultItem, u"Title")), "Harbour bridge: budget?");
    EXPECT_EQ(Request.resultNumber, 40);
}

// A failed exchange ends the download at once with the exchange's status,
// leaving no file behind.
TEST_F(MailDownloadTest, MissingObjectEndsTheDownloadWithoutFiles)
{
    ToFolder(u"MailMessage-999");
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    size_t From = Server.LogLines().size();
    int Status = Download(Request, 999);
    EXPECT_LT(Status, 0);
    // LVOSTR_E_CMDPROCESSING is what the download reports when it stops over its own handling, as
    // with a nested mail or a link. A failed exchange must keep its own status, so the caller can
    // tell the two apart.
    EXPECT_NE(Status, LVOSTR_E_CMDPROCESSING);
    // One request alone: after the failure no later phase is begun.
    EXPECT_EQ(Requests(From).size(), 1u);
    EXPECT_EQ(Request.resultItem, nullptr);
    EXPECT_EQ(Tree("C/mail/MailMessage-999"), std::vector<std::string>{});
    EXPECT_EQ(Settings->ResultMedium, STGMEDIUM_FILE);
}

// An attachment whose content breaks off mid-way leaves no partial file;
// what earlier phases finished stays.
TEST_F(MailDownloadTest, BrokenAttachmentLeavesNoPartialFile)
{
    // The temporary stream closes at the end of the statement, so the fault is on disk before the
    // download starts. It names Get, so the PROPFINDs pass and the property files are complete.
    std::ofstream(Root() + "/faults") << "Get reset=mid-body midat=6\n";
    ToFolder(u"MailMessage-40");
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    int Status = Download(Request, 40);
    EXPECT_LT(Status, 0);
    EXPECT_NE(Status, LVOSTR_E_CMDPROCESSING);
    // The first Get fetches the native message part. As it breaks off, message.msg is missing, and
    // budget.csv is missing too because its turn never came.
    EXPECT_EQ(Tree("C/mail"), (std::vector<std::string>{"MailMessage-40", "MailMessage-40/props.xml",
                                                        "MailMessage-40/props2.xml"}));
}

TEST_F(MailDownloadTest, MailWithoutTypedPropertiesOrPartsEndsAfterItsValues)
{
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    size_t From = Server.LogLines().size();
    ASSERT_EQ(Download(Request, 70), LVOSTR_SUCCESS);
    std::vector<std::string> Sent = Requests(From);
    // Without typed names the request for their values is left out, and without parts nothing
    // follows, so two of the seven requests remain.
    ASSERT_EQ(Sent.size(), 2u);
    EXPECT_NE(Sent[1].find("<client_data/>"), std::string::npos);
    EXPECT_EQ(Request.typedNames, nullptr);
    EXPECT_EQ(Request.phase, NonFilePhase_Done);
    EXPECT_EQ(CustomText(Request.resultItem, u"to", LvxTypeString), "[Unspecified]");
    // With no size from the server the item gets a custom one, 12 here. MailMessage-40 is the
    // opposite case: its size comes from the server and the custom property is absent.
    EXPECT_EQ(CustomText(Request.resultItem, u"size", LvxTypeInteger), "12");
}

TEST_F(MailDownloadTest, NestedMailMessageStopsTheDownload)
{
    ToFolder(u"MailMessage-80");
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    // The status only says that the processing stopped; the reason is in the sink's code.
    EXPECT_EQ(Download(Request, 80), LVOSTR_E_CMDPROCESSING);
    EXPECT_EQ(Sink->Code, LVOSTR_E_BADSEL);
    EXPECT_NE(LogText().find("Aborted attachment processing: unsupported attachment type 'mailmessage'"),
              std::string::npos);
    // The attachment finished before stays; the medium is the caller's again.
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/mail/MailMessage-80/first.txt"), "first\n");
    EXPECT_EQ(Settings->ResultMedium, STGMEDIUM_FILE);
}

TEST_F(MailDownloadTest, HostileAttachmentNamesStayInTheMailsFolder)
{
    ToFolder(u"MailMessage-60");
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    // The sweep below starts at the root of drive C and not at the mail's folder, so a file that
    // climbed out through ".." would show up. Only the logs are exempt.
    int Status = Download(Request, 60);
    // Whatever became of the names, every file lies in the mail's folder.
    for (const std::string& Entry : Tree("C"))
        EXPECT_TRUE(Entry == "logs" || Entry.rfind("logs/", 0) == 0 || Entry == "mail" ||
                    Entry.rfind("mail/MailMessage-60", 0) == 0)
            << Entry;
    EXPECT_EQ(Status, LVOSTR_SUCCESS);
    // Each name is one component: separators, "..", device names made harmless.
    EXPECT_EQ(Tree("C/mail/MailMessage-60"),
              (std::vector<std::string>{".._.._evil.txt", "_CON", "__", "a_b.txt", "props.xml"}));
    // The renamed file must also hold the bytes of its own part; a right name over another part's
    // content would not do.
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/mail/MailMessage-60/_CON"), "evil 3\n");
}

// A link placed where a file of the download is to be written, pointing
// outside the download: the download stops there and the target keeps its bytes.
TEST_F(MailDownloadTest, LinksInTheMailsFolderAreNotWrittenThrough)
{
    // The target lies beside the emulated drive C, where no file of a download belongs.
    std::string Outside = Root() + "/outside.txt";
    const struct {
        const char* Link;
        int Mail;
    } Cases[] = {{"props.xml", 40}, {"props2.xml", 40}, {"budget.csv", 40}, {"dates.txt", 50}};
    int Index = 0;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Link);
        // Written anew for each case, so that a target changed in one case cannot spoil the next.
        std::ofstream(Outside, std::ios::binary | std::ios::trunc) << "outside\n";
        WString Folder;
        Folder.Format(u"case%d", Index++);
        ToFolder(Folder.GetText());
        std::string Local = Root() + "/C/mail/" + Narrow(Folder) + "/" + Case.Link;
        std::filesystem::create_symlink(Outside, Local);
        CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
        // As with the nested mail, the status is the general one and the code gives the reason,
        // here LVOSTR_E_BADDIR.
        EXPECT_EQ(Download(Request, Case.Mail), LVOSTR_E_CMDPROCESSING);
        EXPECT_EQ(Sink->Code, LVOSTR_E_BADDIR);
        EXPECT_EQ(PlvTest_ReadFile(Outside), "outside\n");
        // The link must still be a link: the download may neither replace it with a file of its
        // own nor clear it away as a leftover.
        EXPECT_TRUE(std::filesystem::is_symlink(Local));
    }
}

TEST_F(MailDownloadTest, MessageFileAssembly)
{
    // File names come from the mail's title, with blanks and reserved characters turned into
    // underscores: "Harbour bridge: budget?" becomes Harbour_bridge__budget_ plus .msg. A long
    // title is cut to 40 characters before the extension is added, and one that already holds
    // ".msg" gets no second one. The converted row names case4, its own position counted from 0,
    // so a row inserted above it changes that text.
    const struct {
        const char* Case;
        int Mail;
        DWORD Flags;
        bool Converter;
        const char* File;        // beside the folder, "" for none
        const char* Contains;    // in the message file
        bool FolderStays;
    } Cases[] = {
        {"no conversion library, silent", 50, NonFileDownload_BuildFile, false, "", "", true},
        {"flags 0: the folder as downloaded", 40, 0, true, "", "", true},
        {"native part moved", 40, NonFileDownload_BuildFile, true, "Harbour_bridge__budget_.msg",
         "native message bytes\n", false},
        {"native part moved, folder kept", 40, NonFileDownload_BuildFile | NonFileDownload_KeepFolder, true,
         "Harbour_bridge__budget_.msg", "native message bytes\n", true},
        {"converted", 50, NonFileDownload_BuildFile, true, "Survey_dates.msg",
         "Title: Survey dates\r\nProperty: xps_0x0037001F=Survey dates\r\n"
         "Part: C:\\mail\\case4\\MailMessage-50\\dates.txt\r\n",
         false},
        {"title cut to 40", 90, NonFileDownload_BuildFile, true, "Minutes_of_the_harbour_bridge_steering_g.msg",
         "minutes\n", false},
        {"title holding .msg", 95, NonFileDownload_BuildFile, true, "Saved_copy.msg_of_the_survey", "copy\n", false},
        {"hostile title", 60, NonFileDownload_BuildFile, true, ".._.._x.msg", "Title: ..\\..\\x\r\n", false},
    };
    // Each case in a parent folder of its own; the conversion object is
    // registered once the case without it has run.
    int Index = 0;
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Case);
        // Registers the conversion object on the step from a row without it to a row with it.
        // Nothing takes the registration back, so rows that need the object to be missing belong
        // at the top of the table.
        if (Case.Converter && Index != 0 && !Cases[Index - 1].Converter)
            RegisterConverter();
        // The number is raised here, after the check above has used it to look at the row before.
        std::string Parent = "case" + std::to_string(Index++);
        WString Parent16(Parent.c_str()), ParentPath;
        ParentPath.Format(u"C:\\mail\\%s", Parent16.GetText());
        ASSERT_TRUE(CreateDirectoryW(ParentPath.GetText(), NULL));
        Parent16.Append(u"\\");
        WString Path;
        // The result is 0 in every row, even where no message file can be built: in silent mode a
        // missing conversion library leaves the download as it is and counts as no error.
        ASSERT_EQ(Assemble(Parent16.GetText(), Case.Mail, Case.Flags, TRUE, Path), 0);
        std::string Folder = "MailMessage-" + std::to_string(Case.Mail);
        std::vector<std::string> Beside;
        // Only direct entries of the parent count, and the mail's own folder is left out, so what
        // remains is the message file or nothing.
        for (const std::string& Entry : Tree("C/mail/" + Parent))
            if (Entry.find('/') == std::string::npos && Entry != Folder)
                Beside.push_back(Entry);
        EXPECT_EQ(Beside, *Case.File != 0 ? std::vector<std::string>{Case.File} : std::vector<std::string>{});
        if (*Case.File != 0) {
            // The assembly must hand back the path of the new file in place of the obj.dat it was
            // given.
            EXPECT_EQ(Narrow(Path), "C:\\mail\\" + Parent + "\\" + Case.File);
            std::string Bytes = PlvTest_ReadFile(Root() + "/C/mail/" + Parent + "/" + Case.File);
            EXPECT_NE(Bytes.find(Case.Contains), std::string::npos) << Bytes;
        }
        WString FolderPath;
        FolderPath.Format(u"%s\\MailMessage-%d", ParentPath.GetText(), Case.Mail);
        DWORD Attributes = GetFileAttributesW(FolderPath.GetText());
        // Without KeepFolder the mail's folder is removed once its message file is built; rows
        // that build none keep it, as it is then the only copy on disk.
        EXPECT_EQ(Attributes != INVALID_FILE_ATTRIBUTES, Case.FolderStays);
        if (Case.FolderStays) {
            // A folder left on purpose stays visible; hiding is for one that could not be deleted.
            EXPECT_EQ(Attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
        }
    }
}

// A folder the guarded delete cannot empty is hidden, not removed.
TEST_F(MailDownloadTest, FolderThatCannotBeEmptiedIsHidden)
{
    LVClientRegistryKey(u"LvOstra\\Settings").SetDword(u"NonFileDownloadFlags", NonFileDownload_BuildFile);
    ToFolder(u"MailMessage-40");
    CLvObjMailMessageDownloader Request(Access.Get(), Sink.get(), Settings.Get(), 0);
    ASSERT_EQ(Download(Request, 40), LVOSTR_SUCCESS);
    // Set only after the download, since the file must first be written. The attribute then blocks
    // the deletion of this one file and with it that of the folder.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\mail\\MailMessage-40\\budget.csv", FILE_ATTRIBUTE_READONLY));
    WString Path(u"C:\\mail\\MailMessage-40\\obj.dat");
    // The clean-up's failure does not reach the caller: the message file has been moved out by
    // then and the result stays 0.
    EXPECT_EQ(BuildMailMessageFile(&Request, Path, TRUE), 0);
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/C/mail/Harbour_bridge__budget_.msg"), "native message bytes\n");
    DWORD Attributes = GetFileAttributesW(u"C:\\mail\\MailMessage-40");
    ASSERT_NE(Attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(Attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    // The file that resisted is still there, which is why the folder could only be hidden.
    EXPECT_TRUE(File_Exists(u"C:\\mail\\MailMessage-40\\budget.csv"));
}

TEST_F(MailDownloadTest, MissingConversionLibraryAsksOnce)
{
    // The answers are used up in order: the first run is cancelled, the second confirmed.
    Win32Test_AnswerMessageBox(IDCANCEL, u"Bibliothek");
    Win32Test_AnswerMessageBox(IDOK, u"Bibliothek");
    // Cancel turns the missing library into an error, OK accepts the folder as the result. The
    // third run gives 0 without asking, because OK has set the warning bit.
    const int Expected[] = {LVOSTR_E_MODNOTFOUND, 0, 0};
    for (int Result : Expected) {
        WString Path;
        // Not silent, unlike the table above, since otherwise no box would appear at all.
        EXPECT_EQ(Assemble(u"", 50, NonFileDownload_BuildFile, FALSE, Path), Result);
        // Whatever the answer, the downloaded folder stays.
        EXPECT_TRUE(File_IsDirectory(u"C:\\mail\\MailMessage-50"));
    }
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    // Three runs but two boxes: the third found the bit set.
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Type & (MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL), (UINT)(MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL));
    EXPECT_NE(NonFileDownloadFlags_Get() & NonFileDownload_NoLibraryWarning, 0u);
}

}  // namespace
