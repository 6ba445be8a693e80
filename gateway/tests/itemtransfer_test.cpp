// Item objects of the real item library (ITEMCAT, made by class id as a host
// makes them) handed to the gateway handler: objects created from them,
// their files uploaded and their contents downloaded against the emulated
// server.
#include "handlertesting.h"
#include "outside.h"

#include "gateway/content/itemlibrary.h"
#include "gateway/base/lvostatus.h"
#include "gateway/objects/mailitemprops.h"
#include "resolvertesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/fileutil.h"
#include "support/variantholder.h"
#include "testing/localfile.h"

#include <fstream>
#include <sstream>

namespace {


// Drives the handler's create, upload and download calls with items whose properties are set by
// name, then checks what came of them in the item's own properties, in the request lines the
// server received and in the repository or local files. NewItem and NewChild hand out plain
// pointers while Items holds the references, so a pointer is good until TearDown. Report and
// Resolver reach the handler through its settings: the first lets Reported read why a call was
// refused, the second answers name clashes. A refusal shows as S_FALSE with an error in Status and
// an unchanged number of request lines.
class ItemTransferTest : public GatewayHandlerTest {
protected:
    std::vector<std::string> MoreModules() override { return {"ITEMCAT.DLL", "PlvOutsideObjects.dll"}; }
    void SetUp() override
    {
        // The base fixture comes first because Handler is used right after it. The report and the
        // resolver are put into the settings before Login, so they are in place for whatever a
        // test sends. A failed ASSERT here keeps the test body from running, but TearDown still
        // runs.
        GatewayHandlerTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_ErrorReportObj, NULL, CLSCTX_ALL, IID_IErrorReportObj, Report.PutVoid()), S_OK);
        Report->put_Silent(1);
        LvComPtr<IGatewaySettings> Settings;
        ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
        ASSERT_EQ(Settings->put_ErrorReportObject(Report.Get()), S_OK);
        // The outside default resolver skips every clash; a user replaces.
        Resolver = LvComPtr_Make<SameNameResolver>();
        ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
        Settings.Reset();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up", NULL));
        ASSERT_EQ(Login(), 0);
    }
    void TearDown() override
    {
        // Items are released and the resolver is taken out of the settings while the base fixture
        // still stands; its own TearDown comes last. Handler is checked for null because this also
        // runs after a SetUp that stopped early.
        Items.clear();
        LvComPtr<IGatewaySettings> Settings;
        if (Handler.Get() != nullptr && SUCCEEDED(Handler->get_GatewaySettings(Settings.Put()))) {
            Settings->put_NameConflictResolver(NULL);
            Settings.Reset();
        }
        Resolver.Reset();
        Report.Reset();
        GatewayHandlerTest::TearDown();
    }

    // A blank item of the item library, released by the fixture.
    IDispatch* NewItem()
    {
        // The class is looked up by its ProgID and asked for as IDispatch, since the tests reach
        // properties and methods by name alone. The caller borrows the pointer and must not
        // release it. Growth of the vector moves the holders, not the objects, so pointers handed
        // out earlier stay good. If creation fails, the failure is recorded and NULL comes back.
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        LvComPtr<IDispatch> Item;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Item.PutVoid()), S_OK);
        if (!Item)
            return NULL;
        Items.push_back(std::move(Item));
        return Items.back().Get();
    }
    static void PutLong(IDispatch* Item, const WCHAR* Name, LONG Value)
    {
        // A VT_I4 variant owns no memory, so it needs no clearing after the call. The name is
        // narrowed character by character for the failure message, which works because the
        // property names are plain ASCII.
        VARIANT V;
        VariantInit(&V);
        V.vt = VT_I4;
        V.lVal = Value;
        EXPECT_TRUE(SUCCEEDED(Dispatch_PutProperty(Item, Name, V)))
            << std::string(Name, Name + std::char_traits<char16_t>::length(Name));
    }
    static void PutText(IDispatch* Item, const WCHAR* Name, const std::u16string& Value)
    {
        LvVariant V;
        V.Value.vt = VT_BSTR;
        // The length is passed along with the text, so the copy does not depend on a terminating
        // zero.
        V.Value.bstrVal = SysAllocStringLen(Value.data(), (UINT)Value.size());
        EXPECT_TRUE(SUCCEEDED(Dispatch_PutProperty(Item, Name, V.Value)))
            << std::string(Name, Name + std::char_traits<char16_t>::length(Name));
    }
    static std::u16string GetText(IDispatch* Item, const WCHAR* Name)
    {
        // The value is converted into a second variant, so a property kept as a number also comes
        // back as text. If the read or the conversion fails the result is empty, which a test
        // cannot tell from a property that holds empty text.
        LvVariant V, AsText;
        std::u16string Out;
        if (SUCCEEDED(Dispatch_GetProperty(Item, Name, V.Get())) &&
            SUCCEEDED(VariantChangeType(AsText.Get(), V.Get(), 0, VT_BSTR)))
            Out.assign(AsText.Value.bstrVal, SysStringLen(AsText.Value.bstrVal));
        AsText.Reset();
        V.Reset();
        return Out;
    }
    static LONG GetLong(IDispatch* Item, const WCHAR* Name)
    {
        // Converts in place, which VariantChangeType allows. A failed read or conversion gives 0,
        // so tests that need a handle from the server ask for a number above 0.
        LvVariant V;
        LONG Out = 0;
        if (SUCCEEDED(Dispatch_GetProperty(Item, Name, V.Get())) &&
            SUCCEEDED(VariantChangeType(V.Get(), V.Get(), 0, VT_I4)))
            Out = V.Value.lVal;
        V.Reset();
        return Out;
    }
    // An item of the class below a parent with a title.
    IDispatch* NewChild(LONG Type, LONG ParentType, LONG Parent, const std::u16string& Title)
    {
        // HandleNum is not set here, which leaves the item as one the server does not hold yet;
        // tests that mean a stored object put the number themselves. An empty title leaves Title
        // untouched, so a test can see whether the upload fills it in.
        IDispatch* Item = NewItem();
        PutLong(Item, u"TypeNum", Type);
        PutLong(Item, u"ParentTypeNum", ParentType);
        PutLong(Item, u"ParentHandleNum", Parent);
        if (!Title.empty())
            PutText(Item, u"Title", Title);
        return Item;
    }

    // A local file of the test's own.
    static void WriteLocal(const WCHAR* Path, const std::string& Bytes)
    {
        // CREATE_ALWAYS empties an existing file, so writing the same path again leaves only the
        // new bytes. The handle shares nothing while open and must be closed before the handler
        // can read the file.
        HANDLE File = CreateFileW(Path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        EXPECT_TRUE(WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    static std::string ReadLocal(const WCHAR* Path) { return PlvTest_ReadLocalFile(Path); }
    // What the repository keeps of a document: its title and the content of
    // each version, in order.
    std::string DocumentText(LONG Number)
    {
        // The script finds the item by its handle, such as File-20, and joins name and contents
        // with bars and no final line break: two versions give "report.txt|first text\n|second
        // text\n". An unknown handle ends the script with an error, which the status check below
        // reports together with its output.
        std::vector<std::string> Argv{
            "/usr/bin/python3", "-c",
            "import json,sys; r=sys.argv[1]; i={i['handle']: i for i in json.load(open(r+'/repository.json'))"
            "['items']}[sys.argv[2]]\n"
            "print(i['name'], *[open(r+'/content/'+v['handle']).read() for v in i['versions']], sep='|', end='')",
            Root() + "/repository", "File-" + std::to_string(Number)};
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }
    static VARIANT FileName(const WCHAR* Path)
    {
        // The string is allocated here and belongs to whoever receives the variant. The tests put
        // it into an LvVariant's Value instead of keeping the bare VARIANT. The text may be a
        // single path or a whole quoted list, as it is passed on unparsed.
        VARIANT V;
        VariantInit(&V);
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocString(Path);
        return V;
    }

    // The error report's attempted command and error type of the last
    // failure reported before a request ran.
    std::u16string Reported()
    {
        // A NULL BSTR stands for an empty string but cannot be appended to a std::u16string, so
        // both texts are checked before they are joined. The result has the form "command (title)
        // | error type", and the error type may itself contain a line break.
        LvBstr Command, Type;
        Report->get_AttemptedCommand(Command.Put());
        Report->get_ErrorType(Type.Put());
        std::u16string Out = std::u16string(Command.Get() != NULL ? Command.Get() : u"") + u" | " +
                             (Type.Get() != NULL ? Type.Get() : u"");
        return Out;
    }

    // Also takes objects made by other means than NewItem, such as the chain built with
    // CreateObject in the content element test.
    std::vector<LvComPtr<IDispatch>> Items;
    LvComPtr<IErrorReportObj> Report;
    LvComPtr<SameNameResolver> Resolver;
};

TEST_F(ItemTransferTest, AnItemsObjectIsCreatedBelowItsParentByTheCreatorOfItsClass)
{
    // Creation needs the XML interface; the next test shows it refused under the CGI one.
    UseXmlInterface(true);
    IDispatch* Folder = NewChild(2, 2, 11, u"Minutes");
    // Status starts at a value no check expects from a finished call, so the 0 checked below must
    // have been written by the handler.
    LONG Status = 99;
    ASSERT_EQ(Handler->InitiateCreateObject(0x2, 0, Folder, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    // The call above only starts the creation. Await gives the outcome of the request, and the
    // request line and the new handle are read after it. Uploads and downloads in the later tests
    // are checked as soon as the call returns.
    EXPECT_EQ(Await(), 0);
    EXPECT_EQ(RequestLines().back().rfind("POST /lvcgi/lv.py/MKCOL/Collection-11", 0), 0u) << RequestLines().back();
    LONG Handle = 0;
    Handler->get_LVHandle(&Handle);
    EXPECT_GT(Handle, 0);
    EXPECT_NE(RepositoryText().find("\"Minutes\""), std::string::npos);
}

TEST_F(ItemTransferTest, ACreationIsRefusedBeforeARequestIsSent)
{
    const struct {
        const char* Case;
        bool Xml;
        LONG Type;
        LONG Expected;
    } Cases[] = {
        {"a document has no creator", true, 3, LVOSTR_E_BADPARAM},
        {"the CGI interface creates no objects", false, 2, LVOSTR_E_FAIL},
    };
    // S_FALSE counts as success for SUCCEEDED, so the reason for a refusal has to be read from
    // Status. Counting the request lines before and after the call shows that nothing went out.
    for (const auto& Case : Cases) {
        UseXmlInterface(Case.Xml);
        size_t Sent = RequestLines().size();
        LONG Status = 99;
        EXPECT_EQ(Handler->InitiateCreateObject(0x2, 0, NewChild(Case.Type, 2, 11, u"Refused"), &Status), S_FALSE)
            << Case.Case;
        EXPECT_EQ(Status, Case.Expected) << Case.Case;
        EXPECT_EQ(RequestLines().size(), Sent) << Case.Case;
    }
    // The loop ends with the case whose status is LVOSTR_E_FAIL, yet the report expected here
    // names LVOSTR_E_BADPARAM, the status of the case before it.
    EXPECT_EQ(Reported(), u"CMDID_HTTP_MKCOL (Refused) | Gateway-Vorverarbeitungsfehler\nLVOSTR_E_BADPARAM");
    UseXmlInterface(true);
    LONG Status = 99;
    // A missing item is answered by the return value alone: E_POINTER comes back and Status keeps
    // its 99, unlike the refusals above, which write it.
    EXPECT_EQ(Handler->InitiateCreateObject(0x2, 0, NULL, &Status), E_POINTER);
    EXPECT_EQ(Status, 99);
}

TEST_F(ItemTransferTest, AnItemsFileBecomesANewDocumentAndThenItsNewVersion)
{
    WriteLocal(u"C:\\up\\report.txt", "first text\n");
    // The document has no title and no handle. After the upload both are read from the item: the
    // title is the file's name without its folder, and HandleNum is the number the server gave.
    IDispatch* Document = NewChild(3, 2, 11, u"");
    LvVariant File;
    File.Value = FileName(u"C:\\up\\report.txt");
    LONG Status = 99;
    ASSERT_EQ(Handler->Upload(0, 0, Document, File.Value, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    LONG Number = GetLong(Document, u"HandleNum");
    ASSERT_GT(Number, 0);
    EXPECT_EQ(GetText(Document, u"Title"), u"report.txt");
    EXPECT_NE(RequestLines().back().find("POST /lvcgi/lv.py/ApplyUpload/Collection-11 "), std::string::npos)
        << RequestLines().back();
    EXPECT_EQ(DocumentText(Number), "report.txt|first text\n");

    // The document the server holds now takes the file as its next version.
    WriteLocal(u"C:\\up\\report.txt", "second text\n");
    // The item and the path are the same as before; what differs is that the item now carries a
    // handle. The request therefore goes to File- with that number instead of to Collection-11,
    // and the first version stays in the repository.
    ASSERT_EQ(Handler->Upload(0, 0, Document, File.Value, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(GetLong(Document, u"HandleNum"), Number);
    EXPECT_NE(RequestLines().back().find("POST /lvcgi/lv.py/ApplyUpload/File-" + std::to_string(Number) + " "),
              std::string::npos)
        << RequestLines().back();
    EXPECT_EQ(DocumentText(Number), "report.txt|first text\n|second text\n");

    // A version item goes into the document it belongs to.
    WriteLocal(u"C:\\up\\report.txt", "third text\n");
    IDispatch* Version = NewItem();
    PutLong(Version, u"TypeNum", 4);
    // HandleNum holds the document's number here, not one of the version's own. The upload adds a
    // third version behind the first two.
    PutLong(Version, u"HandleNum", Number);
    ASSERT_EQ(Handler->Upload(0, 0, Version, File.Value, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(DocumentText(Number), "report.txt|first text\n|second text\n|third text\n");
}

// The names and first version's content of a collection's documents, in
// the order the repository lists them.
std::string ChildrenText(const std::string& root, const std::string& handle)
{
    // Children of another kind, such as collections, are passed over. Each document gives one line
    // like "a.txt=alpha", and the closing line break lets a search for "a.txt=alpha\n" match only
    // when the content ends there.
    std::vector<std::string> Argv{
        "/usr/bin/python3", "-c",
        "import json,sys; r=sys.argv[1]; items={i['handle']: i for i in json.load(open(r+'/repository.json'))"
        "['items']}\n"
        "for c in items[sys.argv[2]]['children']:\n"
        " i=items[c]\n"
        " if i['kind']=='File': print(i['name'], open(r+'/content/'+i['versions'][0]['handle']).read(), sep='=')",
        root + "/repository", handle};
    int Status = -1;
    std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
    EXPECT_EQ(Status, 0) << Out;
    return Out;
}

TEST_F(ItemTransferTest, TheFilesOfAPathListBecomeNewChildrenOfACollection)
{
    WriteLocal(u"C:\\up\\a.txt", "alpha");
    WriteLocal(u"C:\\up\\b.txt", "beta");
    IDispatch* Folder = NewItem();
    PutLong(Folder, u"TypeNum", 2);
    PutLong(Folder, u"HandleNum", 13);
    LvVariant Paths;
    // Several files travel in one string, each path in quotes and separated by commas.
    Paths.Value = FileName(u"\"C:\\up\\a.txt\",\"C:\\up\\b.txt\"");
    LONG Status = 99;
    ASSERT_EQ(Handler->Upload(0, 0, Folder, Paths.Value, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    Paths.Reset();
    // The children the upload made now stand for the stored documents.
    LvVariant Children;
    // The children are asked for from the folder item itself after the upload, so the handles
    // found below were written into the caller's own objects. Handle is the text form, such as
    // File- with a number, while HandleNum is the number alone.
    ASSERT_EQ(Dispatch_CallByName(Folder, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(0x20000000)},
        Children.Get()),
              S_OK);
    ASSERT_EQ(Children.Value.vt, VT_DISPATCH);
    std::vector<std::u16string> Stored;
    ItemLibrary_ForEachItem(Children.Value.pdispVal, [&](IDispatch* Child) {
        Stored.push_back(GetText(Child, u"Title") + u"=" + GetText(Child, u"Handle"));
        return S_OK;
    });
    Children.Reset();
    ASSERT_EQ(Stored.size(), 2u);
    for (const std::u16string& Child : Stored)
        EXPECT_NE(Child.find(u"=File-"), std::u16string::npos) << std::string(Child.begin(), Child.end());
    EXPECT_NE(RequestLines().back().find("POST /lvcgi/lv.py/ApplyUploadBulk/Collection-13/multidocument "),
              std::string::npos)
        << RequestLines().back();
    // The listing is searched, not compared as a whole, so neither the order of the documents nor
    // others in the collection matter.
    std::string Listed = ChildrenText(Root(), "Collection-13");
    EXPECT_NE(Listed.find("a.txt=alpha\n"), std::string::npos) << Listed;
    EXPECT_NE(Listed.find("b.txt=beta\n"), std::string::npos) << Listed;

    // A folder alone stands for its files under the settings' filter.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\more", NULL));
    WriteLocal(u"C:\\up\\more\\c.txt", "gamma");
    WriteLocal(u"C:\\up\\more\\d.bin", "delta");
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
    // The filter decides which of the two files in the folder goes up: c.txt matches *.txt and
    // d.bin does not. It is set after the list upload above, which ran without it.
    TestBstr Filter(std::u16string(u"*.txt"));
    Settings->put_FileFilter(Filter);
    Settings.Reset();
    LvVariant More;
    More.Value = FileName(u"C:\\up\\more");
    ASSERT_EQ(Handler->Upload(0, 0, Folder, More.Value, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    More.Reset();
    Listed = ChildrenText(Root(), "Collection-13");
    EXPECT_NE(Listed.find("c.txt=gamma\n"), std::string::npos) << Listed;
    EXPECT_EQ(Listed.find("d.bin"), std::string::npos) << Listed;

    // Lists that name no file send nothing.
    const struct {
        // The first row names a file that does not exist and the second a pattern below a folder
        // that does not exist. In the third both paths exist, but a file and a folder stand in one
        // list, which is answered with LVOSTR_E_NOTIMPL although the folder alone was accepted
        // above.
        const WCHAR* List;
        LONG Expected;
    } Refusals[] = {
        {u"\"C:\\up\\gone.txt\"", LVOSTR_E_BADSEL},
        {u"C:\\up\\none\\*.txt", LVOSTR_E_BADSEL},
        {u"\"C:\\up\\a.txt\",\"C:\\up\\more\"", LVOSTR_E_NOTIMPL},
    };
    for (const auto& Refusal : Refusals) {
        size_t Sent = RequestLines().size();
        LvVariant List;
        List.Value = FileName(Refusal.List);
        EXPECT_EQ(Handler->Upload(0, 0, Folder, List.Value, &Status), S_FALSE);
        EXPECT_EQ(Status, Refusal.Expected);
        EXPECT_EQ(RequestLines().size(), Sent);
    }
}

TEST_F(ItemTransferTest, ACollectionItemGoesUpFromTheFolderItsNameHolds)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\Minutes", NULL));
    WriteLocal(u"C:\\up\\Minutes\\march.txt", "march");
    IDispatch* Folder = NewChild(2, 2, 13, u"Minutes");
    // The local folder comes from Name, while Title names the collection on the server. The file
    // argument is an empty variant, so the item's own Name is the only place a path can come from.
    PutText(Folder, u"Name", u"C:\\up\\Minutes");
    VARIANT None;
    VariantInit(&None);
    LONG Status = 99;
    // A collection the server does not hold yet is made with its files.
    ASSERT_EQ(Handler->Upload(0, 0, Folder, None, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    std::u16string Handle = GetText(Folder, u"Handle");
    ASSERT_EQ(Handle.rfind(u"Collection-", 0), 0u) << std::string(Handle.begin(), Handle.end());
    std::string Made(Handle.begin(), Handle.end());
    // The collection was just made, so its listing can be compared as a whole.
    EXPECT_EQ(ChildrenText(Root(), Made), "march.txt=march\n");

    // One the server holds receives the folder's files.
    WriteLocal(u"C:\\up\\Minutes\\april.txt", "april");
    IDispatch* Existing = NewItem();
    PutLong(Existing, u"TypeNum", 2);
    // "Collection-" is 11 characters long, so for "Collection-27" the rest from position 11 is
    // "27" and HandleNum becomes 27.
    PutLong(Existing, u"HandleNum", std::stoi(Made.substr(11)));
    PutText(Existing, u"Name", u"C:\\up\\Minutes");
    // march.txt still lies in the folder, so this upload meets a name the collection already
    // holds; only the newly added april.txt is checked.
    ASSERT_EQ(Handler->Upload(0, 0, Existing, None, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    std::string Listed = ChildrenText(Root(), Made);
    EXPECT_NE(Listed.find("april.txt=april\n"), std::string::npos) << Listed;

    // Without a folder in its Name nothing is sent.
    IDispatch* Nameless = NewChild(2, 2, 13, u"Nameless");
    size_t Sent = RequestLines().size();
    EXPECT_EQ(Handler->Upload(0, 0, Nameless, None, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Reported(),
              u"CMDID_UPLOAD (Nameless) | Gateway-Vorverarbeitungsfehler\nPATHNAME NOT SPECIFIED IN ITEMOBJ");
    EXPECT_EQ(RequestLines().size(), Sent);
}

TEST_F(ItemTransferTest, AMailMessageGoesUpWithItsPartsWhichTakeTheStoredObjects)
{
    WriteLocal(u"C:\\up\\note.msg", "native message bytes");
    WriteLocal(u"C:\\up\\plan.pdf", "%PDF plan");
    IDispatch* Mail = NewChild(19, 2, 11, u"Weekly note");
    LvVariant Parts;
    // Parts made in this collection belong to the mail: only Mail is given to Upload below, which
    // finds them through it. They must therefore be complete before the call.
    ASSERT_EQ(Dispatch_CallByName(Mail, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(0x20000000)}, Parts.Get()),
              S_OK);
    ASSERT_EQ(Parts.Value.vt, VT_DISPATCH);
    // note.msg gets kind 2 and plan.pdf kind 1; the check of the repository further down expects
    // both a nativemessage and an attachment.
    const struct {
        const WCHAR* Path;
        DWORD Kind;
    } Made[] = {{u"C:\\up\\note.msg", 2}, {u"C:\\up\\plan.pdf", 1}};
    for (const auto& Part : Made) {
        LvVariant Item;
        ASSERT_EQ(Dispatch_CallByName(Parts.Value.pdispVal, u"newItem", DISPATCH_METHOD, {}, Item.Get()), S_OK);
        PutLong(Item.Value.pdispVal, u"TypeNum", 3);
        PutText(Item.Value.pdispVal, u"Name", Part.Path);
        PutText(Item.Value.pdispVal, u"Title", Path_FileName(Part.Path));
        ASSERT_EQ(MailItemProps::SetAttachType(Item.Value.pdispVal, Part.Kind), S_OK);
    }
    VARIANT None;
    VariantInit(&None);
    LONG Status = 99;
    ASSERT_EQ(Handler->Upload(0, 0, Mail, None, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    EXPECT_NE(RequestLines().back().find("POST /lvcgi/lv.py/ApplyUploadBulk/Collection-11/MailMessage "),
              std::string::npos)
        << RequestLines().back();
    LONG Number = GetLong(Mail, u"HandleNum");
    ASSERT_GT(Number, 0);
    std::string Message = "MailMessage-" + std::to_string(Number);
    // The script is given the repository and the mail's handle. The patterns searched for in its
    // output put that handle right behind each file name, which ties the stored part to this mail.
    std::vector<std::string> Argv{"/usr/bin/python3", PlvTest_SourceDir() + "/gateway/tests/uploadcheck.py", "parts",
                                  Root() + "/repository", Message};
    int Checked = -1;
    std::string Stored = PlvTest_RunProgram(Argv, &Checked, {}, -1, -1, true);
    EXPECT_NE(Stored.find("nativemessage "), std::string::npos) << Stored;
    EXPECT_NE(Stored.find(" note.msg " + Message), std::string::npos) << Stored;
    EXPECT_NE(Stored.find("attachment "), std::string::npos) << Stored;
    EXPECT_NE(Stored.find(" plan.pdf " + Message), std::string::npos) << Stored;
    // Each part now stands for its stored object.
    ItemLibrary_ForEachItem(Parts.Value.pdispVal, [&](IDispatch* Part) {
        std::u16string Title = GetText(Part, u"Title");
        EXPECT_GT(GetLong(Part, u"HandleNum"), 0) << std::string(Title.begin(), Title.end());
        return S_OK;
    });
}

TEST_F(ItemTransferTest, ADocumentAndOneOfItsVersionsComeDownIntoFiles)
{
    IDispatch* Document = NewItem();
    PutLong(Document, u"TypeNum", 3);
    PutLong(Document, u"HandleNum", 20);
    PutText(Document, u"Title", u"Plan.txt");
    LONG Status = 99;
    TestBstr Whole(std::u16string(u"C:\\up\\plan.txt"));
    ASSERT_EQ(Handler->Download(0, Document, Whole, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(ReadLocal(u"C:\\up\\plan.txt"), "Harbour bridge\n\n1. Survey (March)\n2. Design (May)\n");
    EXPECT_EQ(GetText(Document, u"MimeType"), u"text/plain");
    // The test never set MimeType or Length, so both come from the download. The length fits the
    // text above: its lines, with their breaks, are 15, 1, 18 and 16 bytes, 50 in all.
    EXPECT_EQ(GetLong(Document, u"Length"), 50);

    // A version comes down as its document with its number.
    IDispatch* Version = NewItem();
    PutLong(Version, u"TypeNum", 4);
    PutLong(Version, u"HandleNum", 20);
    // HandleNum is again the document's, so VersionNum is what selects the content: version 1
    // lacks the month and the second step of the text that came down above.
    PutLong(Version, u"VersionNum", 1);
    TestBstr First(std::u16string(u"C:\\up\\plan-1.txt"));
    ASSERT_EQ(Handler->Download(0, Version, First, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(ReadLocal(u"C:\\up\\plan-1.txt"), "Harbour bridge\n\n1. Survey\n");
}

TEST_F(ItemTransferTest, AContentElementBelowAVersionWithoutNumberIsAskedForUnderItsDocument)
{
    // Document 20, its version, a version object without a number of its
    // own, a rendition and a content element: each made from the one above.
    IDispatch* Document = NewItem();
    PutLong(Document, u"TypeNum", 3);
    PutLong(Document, u"HandleNum", 20);
    IDispatch* At = Document;
    // Each round calls CreateObject on the object from the round before, so At moves one level
    // down every time and ends at the content element.
    for (const WCHAR* Handle : {u"", u"Version", u"Rendition-7", u"ContElem"}) {
        LvVariant Text;
        VARIANT Made;
        VariantInit(&Made);
        Text.Value.vt = VT_BSTR;
        Text.Value.bstrVal = SysAllocString(Handle);
        // The argument list borrows the string, which Text still owns and frees after the call.
        ASSERT_EQ(ItemLibrary_Call(At, u"CreateObject", DISPATCH_METHOD, {Text.Value}, &Made), S_OK);
        Text.Reset();
        ASSERT_EQ(Made.vt, VT_DISPATCH);
        // The fixture takes the new object's reference over.
        Items.emplace_back();
        // Attach takes the reference without adding one, so Made must not be cleared as well.
        Items.back().Attach(Made.pdispVal);
        At = Made.pdispVal;
        // Type 11 is the rendition in this chain. Its MIME type has to be set on the way down,
        // because the address requested for the element contains it.
        if (GetLong(At, u"TypeNum") == 11)
            PutText(At, u"MimeType", u"text/html");
    }
    ASSERT_EQ(GetLong(At, u"TypeNum"), 18);
    PutLong(At, u"HandleNum", 1);
    PutText(At, u"Filename", u"one.gif");
    PutText(At, u"MimeType", u"image/gif");
    // The owner comes from the document's record that the element keeps.
    LONG Status = 99;
    TestBstr Target(std::u16string(u"C:\\up\\one.gif"));
    // The return value is not checked, because the test is about the address asked for; status and
    // report only go into the failure message.
    Handler->Download(0, At, Target, &Status);
    std::u16string Text = Reported();
    ASSERT_FALSE(RequestLines().empty());
    // Document-20 comes from the top of the chain, text/html from the rendition, image/gif and
    // one.gif from the element. The rendition's 7 and the element's 1 do not appear, and the space
    // at the end shows that the path stops after the file name.
    EXPECT_EQ(RequestLines().back().rfind("GET /lvweb/Get/Document-20/text/html/image/gif/one.gif ", 0), 0u)
        << RequestLines().back() << std::string(Text.begin(), Text.end()) << Status;
}

TEST_F(ItemTransferTest, ACollectionItemComesDownAsAFolderTreeNamedByItsTarget)
{
    // Only C:\down is made beforehand. The download itself makes Bridge below it, taking the
    // folder's name from the target and not from the item's Name.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\down", NULL));
    IDispatch* Folder = NewItem();
    PutLong(Folder, u"TypeNum", 2);
    PutLong(Folder, u"HandleNum", 11);
    PutText(Folder, u"Name", u"Harbour bridge");
    LONG Status = 99;
    TestBstr Target(std::u16string(u"C:\\down\\Bridge"));
    ASSERT_EQ(Handler->Download(0, Folder, Target, &Status), S_OK);
    ASSERT_EQ(Status, 0);
    EXPECT_EQ(ReadLocal(u"C:\\down\\Bridge\\Plan.txt"), "Harbour bridge\n\n1. Survey (March)\n2. Design (May)\n");
    EXPECT_EQ(ReadLocal(u"C:\\down\\Bridge\\Budget.csv"), "item,amount\nsurvey,12000\ndesign,48000\n");
    // The item keeps its own name.
    EXPECT_EQ(GetText(Folder, u"Name"), u"Harbour bridge");
}

TEST_F(ItemTransferTest, AnItemTransferIsRefusedWithItsTextBeforeARequestIsSent)
{
    // This file exists so that the upload rows using it are refused for the item's type or parents
    // and not for a missing file. It also serves as the target that is a file where a folder is
    // needed.
    WriteLocal(u"C:\\up\\here.txt", "x");
    enum Operation { Up, Down };
    const struct {
        const char* Case;
        Operation Op;
        // A Handle of 0 means that HandleNum is not set at all. Flags are passed to Download only;
        // the uploads use 0.
        LONG Type, Handle, ParentType, Parent, Flags;
        const WCHAR* File;
        const WCHAR* Text;
        // Rows that leave this out expect LVOSTR_E_BADPARAM; the two that end in LVOSTR_E_BADDIR
        // give it themselves.
        LONG Expected = LVOSTR_E_BADPARAM;
    } Cases[] = {
        {"no file", Up, 3, 0, 2, 11, 0, u"C:\\up\\gone.txt", u"FILENAME INVALID OR MISSING"},
        {"a folder is no file", Up, 3, 0, 2, 11, 0, u"C:\\up", u"FILENAME INVALID OR MISSING"},
        {"a rendition without its version", Up, 11, 0, 0, 0, 0, u"C:\\up\\here.txt",
         u"INVALID CONTAINMENT FOR RENDITION"},
        {"an address item up", Up, 7, 0, 2, 11, 0, u"C:\\up\\here.txt", u"UNSUPPORTED OBJECT TYPE"},
        {"a document without a handle", Down, 3, 0, 2, 11, 0, u"C:\\up\\a.txt", u"HANDLE OR ELEMENT NAME MISSING"},
        {"a folder as the target", Down, 3, 20, 2, 11, 0, u"C:\\up", u"DOWNLOAD PATH MISSING OR INVALID"},
        {"an attachment outside a mail", Down, 3, 20, 2, 11, 0x4000, u"C:\\up\\a.txt",
         u"PARENT MAILMESSAGE HANDLE INVALID"},
        {"a rendition's content without its owner", Down, 11, 0, 0, 0, 0x4000, u"C:\\up\\a.txt",
         u"INVALID RENDITION LINEAGE"},
        {"a content element without its owner", Down, 18, 7, 0, 0, 0, u"C:\\up\\a.txt",
         u"INVALID CONTENT ELEMENT LINEAGE"},
        {"a mail message with other flags", Down, 19, 7, 2, 11, 0x4, u"C:\\up\\a.txt", u"INVALID FLAGS"},
        {"an address item down", Down, 7, 9, 2, 11, 0, u"C:\\up\\a.txt", u"UNSUPPORTED OBJECT TYPE"},
        {"a collection onto a file", Down, 2, 13, 2, 10, 0, u"C:\\up\\here.txt", u"DOWNLOAD DIRECTORY INVALID"},
        {"a collection below no folder", Down, 2, 13, 2, 10, 0, u"C:\\none\\Mine", u"DOWNLOAD PATH NOT DIRECTORY",
         LVOSTR_E_BADDIR},
        {"a collection target without a folder", Down, 2, 13, 2, 10, 0, u"Mine", u"DOWNLOAD DIRECTORY UNQUALIFIED",
         LVOSTR_E_BADDIR},
    };
    for (const auto& Case : Cases) {
        // The title appears in brackets in the report. The address item going up, for instance,
        // must give "CMDID_UPLOAD (Refused) | Gateway-Vorverarbeitungsfehler", a line break and
        // "UNSUPPORTED OBJECT TYPE".
        IDispatch* Item = NewChild(Case.Type, Case.ParentType, Case.Parent, u"Refused");
        if (Case.Handle != 0)
            PutLong(Item, u"HandleNum", Case.Handle);
        size_t Sent = RequestLines().size();
        LONG Status = 99;
        HRESULT Hr;
        const WCHAR* Command;
        // Upload takes its path in a variant, Download as a plain string; the checks after the
        // branches are the same for both.
        if (Case.Op == Up) {
            LvVariant File;
            File.Value = FileName(Case.File);
            Hr = Handler->Upload(0, 0, Item, File.Value, &Status);
            File.Reset();
            Command = u"CMDID_UPLOAD";
        } else {
            TestBstr File(std::u16string{Case.File});
            Hr = Handler->Download(Case.Flags, Item, File, &Status);
            Command = u"CMDID_DOWNLOAD";
        }
        EXPECT_EQ(Hr, S_FALSE) << Case.Case;
        EXPECT_EQ(Status, Case.Expected) << Case.Case;
        EXPECT_EQ(Reported(), std::u16string(Command) + u" (Refused) | Gateway-Vorverarbeitungsfehler\n" + Case.Text)
            << Case.Case;
        EXPECT_EQ(RequestLines().size(), Sent) << Case.Case;
    }
    VARIANT None;
    VariantInit(&None);
    LONG Status = 99;
    // Without an item there is no status and no title to report: both calls return E_POINTER and
    // leave Status at 99.
    EXPECT_EQ(Handler->Upload(0, 0, NULL, None, &Status), E_POINTER);
    EXPECT_EQ(Handler->Download(0, NULL, NULL, &Status), E_POINTER);
    EXPECT_EQ(Status, 99);
}

}  // namespace
