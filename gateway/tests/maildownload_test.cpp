// The mail-message download against the emulated server's
// samples/mail.json, with the item library itself building the items:
// MailMessage-40 has MAPI-typed properties, a native message part without
// an extension and one attachment; MailMessage-50 an attachment alone;
// MailMessage-60 attachments with hostile names; MailMessage-70 neither
// typed properties nor parts; MailMessage-80 a nested mail message.
#include "clienttesting.h"
#include "requesttesting.h"

#include "gatewayapp.h"
#include "httpclientget.h"
#include "itemlibrary.h"
#include "lvobjnonfile.h"
#include "mailitemprops.h"

#include "support/itemhandle.h"
#include "support/lvxinfoblock.h"

#include <algorithm>
#include <memory>
#include <string>
#include <filesystem>
#include <vector>

namespace {

class MailDownloadTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RunProgram({PLV_REGSVR, "ITEMCAT.DLL"}, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
        Server.Stop();
        ASSERT_TRUE(Server.Start(Root() + "/mail", {"--seed", PlvTest_SourceDir() + "/tests/server/samples/mail.json",
                                                    "--repository", Root() + "/repository"}));
        Settings->Silent = 1;
        Settings->NoErrorDialog = 1;
        Settings->AddLVCGI = 1;
        Access = new CLVAccessData(FALSE);
        Access->SetSettings(Settings);
        std::string Address = Url("/");
        Access->serverAddress.assign(Address.begin(), Address.end());
        LogIn();
        User = std::make_unique<CLvUser>(Access, Settings);
        Source = std::make_unique<TaskEventSource>(Owner.Window, *User);
        Sink = std::make_unique<RecordingSink>(Source.get());
        ASSERT_TRUE(CreateDirectoryW(u"C:\\mail", NULL));
    }
    void TearDown() override
    {
        Sink.reset();
        Source.reset();
        User.reset();
        if (Access != NULL)
            Access->Release();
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
        Access->TakeLoginCookies(*Answer);
    }
    // The download of the mail run to its end: the status the owner heard
    // (or Execute's, when nothing ran).
    int Download(CLvObjNonFileDownloader& request, int number)
    {
        std::u16string Base = Access->GetCgiBaseUrl();
        Sink->Completions = 0;
        int Started = request.Execute(Base.c_str(), ItemClassMailMessage, number, 0);
        if (Started != LVOSTR_INPROG)
            return Started;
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
        for (size_t i = from; i < Log.size(); i++) {
            std::string Text = RequestTextOf(Log[i]);
            Out.push_back(Text.substr(0, Text.find("\r\n")) + "\n" + RequestBodyOf(Log[i]));
        }
        return Out;
    }
    // The file medium into the mail's folder below C:\mail.
    void ToFolder(const WCHAR* folder)
    {
        WString Path;
        Path.Format(u"C:\\mail\\%s", folder);
        ASSERT_TRUE(CreateDirectoryW(Path.GetText(), NULL));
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
        for (auto At = std::filesystem::recursive_directory_iterator(Top, Error);
             !Error && At != std::filesystem::recursive_directory_iterator(); At.increment(Error))
            Out.push_back(std::filesystem::relative(At->path(), Top).string());
        std::sort(Out.begin(), Out.end());
        return Out;
    }
    static std::string CustomText(IDispatch* item, const WCHAR* name, LONG type)
    {
        VARIANT Name, Value;
        VariantInit(&Name);
        VariantInit(&Value);
        Name.vt = VT_BSTR;
        Name.bstrVal = SysAllocString(name);
        std::string Out = "(none)";
        if (SUCCEEDED(ItemLibrary_Call(item, u"CustomProp", DISPATCH_PROPERTYGET, {Name, ItemLibrary_Long(type)},
                                       &Value))) {
            if (Value.vt == VT_BSTR)
                Out = Narrow(Value.bstrVal);
            else if (Value.vt == VT_I4)
                Out = std::to_string(Value.lVal);
        }
        VariantClear(&Name);
        VariantClear(&Value);
        return Out;
    }

    CLVAccessData* Access = NULL;
    std::unique_ptr<CLvUser> User;
    std::unique_ptr<TaskEventSource> Source;
    std::unique_ptr<RecordingSink> Sink;
};

TEST(NonFileNames, TypedNamesTakeTheirTypeFromTheTag)
{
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
    CLvObjMailMessageDownloader Request(Access, Sink.get(), Settings, 0);
    Settings->ResultMedium = STGMEDIUM_STREAM;
    size_t From = Server.LogLines().size();
    ASSERT_EQ(Download(Request, 40), LVOSTR_SUCCESS) << Request.errorCode;
    std::vector<std::string> Sent = Requests(From);
    ASSERT_EQ(Sent.size(), 7u);
    const char* Lines[] = {"PROPFIND/MailMessage-40", "PROPFIND/MailMessage-40", "PROPFIND/MailMessage-40",
                           "PROPFIND/File-41",        "Get/File-41",             "PROPFIND/File-42",
                           "Get/File-42"};
    for (size_t i = 0; i < Sent.size(); i++)
        EXPECT_NE(Sent[i].find(Lines[i]), std::string::npos) << Sent[i];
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
        EXPECT_EQ(Request.typedNames->Types[i] & LvxEntryValueType, Typed[i].Type);
        EXPECT_EQ(Narrow(Request.typedNames->Values[i]), Typed[i].Value);
    }
    ASSERT_NE(Request.resultItem, nullptr);
    EXPECT_EQ(Request.resultType, ItemClassMailMessage);
    EXPECT_EQ(Request.resultNumber, 40);
    EXPECT_EQ(Request.bodyLength, 23);
    EXPECT_EQ(CustomText(Request.resultItem, u"to", LvxTypeString), "bob@example.org");
    EXPECT_EQ(Narrow(ItemLibrary_GetText(Request.resultItem, u"Title")), "Harbour bridge: budget?");
    // Nothing reached the disk; the medium is the caller's again.
    EXPECT_EQ(Tree("C/mail"), std::vector<std::string>{});
    EXPECT_EQ(Settings->ResultMedium, STGMEDIUM_STREAM);
    std::vector<std::string> Names;
    ASSERT_EQ(ItemLibrary_ForEachItem(Request.attachments, [&](IDispatch* part) {
                  Names.push_back(Narrow(ItemLibrary_GetText(part, u"Name")) + " " +
                                  std::to_string(MailItemProps::GetAttachType(part)));
                  return S_OK;
              }),
              S_OK);
    EXPECT_EQ(Names, (std::vector<std::string>{"message 2", "budget.csv 1"}));
}

}  // namespace
