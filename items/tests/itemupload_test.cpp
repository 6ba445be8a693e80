// LVCreate, LVUpload and LVDownload against the emulated server through
// items made by ProgID: a collection created below its parent, a local
// file uploaded as a new document and then as its new version, a
// document's content downloaded whole, a folder upload carrying the
// task-control settings' version comment, and the plug-ins that item
// properties name run only when the machine's allow-list names them.
#include "items/itemstatus.h"
#include "items/itemoperations.h"
#include "items/downloadhelpers.h"
#include "items/uploadhelper.h"
#include "operationtesting.h"
#include "plugintesting.h"
#include "gateway/tests/resolverstub.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/dispatchroot.h"
#include "support/records/lvxobjectvalues.h"
#include "support/variantholder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Fixture for tests that create, upload and download items against the emulated server. A test
// loads a repository with StartWith, binds an item by type and handle, makes the call and then
// checks up to three places: the call's result and Status, the log of requests sent, and what the
// repository or the local disk now holds. StartWith comes first, since the requests and the
// repository queries need a server. NewDocument and Versions are the shared ends of that path: the
// item that goes up, and the stored versions read back.
class ItemUploadTest : public ItemOperationTest {
protected:
    void SetUp() override
    {
        ItemOperationTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\up", NULL));
    }
    // A document of the collection Collection-11 whose local file is path.
    IItemObj* NewDocument(const WCHAR* path)
    {
        // Handle 0 stands for an object the server does not have yet; creating or uploading fills
        // the handle in. The checks are EXPECT and not ASSERT because an ASSERT returns without a
        // value and so compiles only in a function returning void.
        IItemObj* Document = Bound(3, 0);
        EXPECT_EQ(Document->put_ParentTypeNum(2), S_OK);
        EXPECT_EQ(Document->put_ParentHandleNum(11), S_OK);
        PutText(Document, &IItemObj::put_Name, path);
        return Document;
    }
    // Gives the stored name and then the content of the versions in stored order, joined by '|'. A
    // document report.txt with two versions reads "report.txt|first text\n|second, longer text\n",
    // so one comparison covers name, number of versions, order and bytes. In the Python expression
    // i is the item's record and r the repository's folder, where a version's content lies under
    // its own handle.
    std::string Versions(LONG number)
    {
        return Repository("File-" + std::to_string(number),
                          "'|'.join([i['name']]+[open(r+'/content/'+v['handle']).read() for v in i['versions']])");
    }
};

TEST_F(ItemUploadTest, ACollectionIsCreatedBelowItsParent)
{
    StartWith("demo.json");
    IItemObj* Folder = Bound(2, 0);
    ASSERT_EQ(Folder->put_ParentTypeNum(2), S_OK);
    ASSERT_EQ(Folder->put_ParentHandleNum(11), S_OK);
    PutText(Folder, &IItemObj::put_Title, u"Minutes");
    // 99 is a value the call is not expected to give, so the later check for 0 also proves that
    // LVCreate wrote the status. The other tests start their status the same way.
    LONG Status = 99;
    ASSERT_EQ(Folder->LVCreate(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    // The item was bound with handle 0, so a positive number here shows that the create wrote the
    // new object's handle back into the same item. The repository query below then uses that
    // handle and not one assumed by the test.
    LONG Handle = Number(Folder, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(Number(Folder, &IItemObj::get_TypeNum), 2);
    // The expression becomes the arguments of a Python print, which puts a space between two of
    // them: name "Minutes" and parent "Collection-11" come out as "Minutes Collection-11".
    EXPECT_EQ(Repository("Collection-" + std::to_string(Handle), "i['name'], i['parent']"), "Minutes Collection-11");
    std::string Sent = Requests().back();
    // The request is addressed to the parent, Collection-11, since the new collection has no
    // address of its own before the server answers.
    EXPECT_NE(Sent.find("MKCOL/Collection-11"), std::string::npos) << Sent;
    EXPECT_EQ(LintBody(Sent), "") << Sent;

    // Without a title nothing is sent.
    IItemObj* Untitled = Bound(2, 0);
    size_t Before = Requests().size();
    // A refusal by the library is S_FALSE with the reason in Status, not a failed HRESULT. Status
    // still holds 0 from the create above, so LVOSTR_E_BADPARAM must come from this call, and the
    // unchanged request count shows it was decided locally.
    EXPECT_EQ(Untitled->LVCreate(&Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Requests().size(), Before);
}

TEST_F(ItemUploadTest, ALocalFileBecomesANewDocumentAndThenItsNewVersion)
{
    StartWith("demo.json");
    WriteLocal(u"C:\\up\\report.txt", "first text\n");
    IItemObj* Document = NewDocument(u"C:\\up\\report.txt");
    LONG Status = 99;
    // Created from the caller's own file, which stays where it is.
    ASSERT_EQ(Document->LVCreate(&Status), S_OK) << Status;
    LONG Handle = Number(Document, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(Versions(Handle), "report.txt|first text\n");
    EXPECT_EQ(ReadLocal(u"C:\\up\\report.txt"), "first text\n");
    // The item's length follows the file sent: "first text\n" is 10 characters and a line feed, 11
    // bytes. After the second upload it is 20, for "second, longer text\n".
    EXPECT_EQ(Number(Document, &IItemObj::get_Length), 11);

    WriteLocal(u"C:\\up\\report.txt", "second, longer text\n");
    // The item kept the handle from LVCreate, so the same call that would make a new document for
    // handle 0 adds a version here. The checks below need both halves: the handle is unchanged and
    // the first version's text is still in front of the second.
    ASSERT_EQ(Document->LVUpload(&Status), S_OK) << Status;
    EXPECT_EQ(Number(Document, &IItemObj::get_HandleNum), Handle);
    EXPECT_EQ(Versions(Handle), "report.txt|first text\n|second, longer text\n");
    EXPECT_EQ(Number(Document, &IItemObj::get_Length), 20);

    // A document without a local file has nothing to send.
    IItemObj* Missing = NewDocument(u"C:\\up\\absent.txt");
    size_t Before = Requests().size();
    EXPECT_EQ(Missing->LVUpload(&Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Requests().size(), Before);
}

TEST_F(ItemUploadTest, AWaitedUploadRunsOnAWorkerAndHandsTheNewDocumentBack)
{
    StartWith("demo.json");
    WriteLocal(u"C:\\up\\worker.txt", "from the worker\n");
    IItemObj* Document = NewDocument(u"C:\\up\\worker.txt");
    // The mode is set on the item before the call, as LVUpload takes no flags of its own. The
    // handle and the repository are read straight after LVUpload returns, without waiting, so in
    // this mode the call must not return before the upload is finished and its result is back in
    // the item.
    ASSERT_EQ(Document->put_LVGatewayMode(OperationModeSilent | 0x800000), S_OK);
    LONG Status = 99;
    ASSERT_EQ(Document->LVUpload(&Status), S_OK) << Status;
    LONG Handle = Number(Document, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(Versions(Handle), "worker.txt|from the worker\n");
}

TEST_F(ItemUploadTest, ADocumentWithoutAFileIsCreatedFromAFileOfTheLibrarysWhichGoesAgain)
{
    StartWith("demo.json");
    // The system's temporary folder, as a machine has it.
    WCHAR Temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, Temp), 0u);
    for (WCHAR* Separator = wcschr(Temp + 3, u'\\'); Separator != NULL; Separator = wcschr(Separator + 1, u'\\')) {
        *Separator = 0;
        // The result is ignored because a level may exist already; the attribute check after the
        // loop tells whether the whole path is there.
        CreateDirectoryW(Temp, NULL);
        *Separator = u'\\';
    }
    ASSERT_NE(GetFileAttributesW(Temp), INVALID_FILE_ATTRIBUTES);
    // An empty name means there is no local file to send. The title takes over as the document's
    // name, and LVCreate must supply the content itself.
    IItemObj* Memo = NewDocument(u"");
    PutText(Memo, &IItemObj::put_Title, u"memo");
    LONG Status = 99;
    ASSERT_EQ(Memo->LVCreate(&Status), S_OK) << Status;
    LONG Handle = Number(Memo, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(Repository("File-" + std::to_string(Handle), "len(i['versions'])"), "1");
    // The empty file it was made from is gone again, and the item names none.
    EXPECT_EQ(Text(Memo, &IItemObj::get_Name), u"");
    WIN32_FIND_DATAW Found;
    // Temp ends with a backslash, so the pattern can be appended directly. FindFirstFileW returns
    // INVALID_HANDLE_VALUE when nothing matches, which is the wanted outcome; a file with this
    // prefix left in the folder by something else would fail the test as well.
    HANDLE Search = FindFirstFileW((std::u16string(Temp) + u"LVX*").c_str(), &Found);
    EXPECT_EQ(Search, INVALID_HANDLE_VALUE);
    if (Search != INVALID_HANDLE_VALUE)
        FindClose(Search);
}

TEST_F(ItemUploadTest, ADocumentComesDownWithTheServersBytes)
{
    StartWith("demo.json");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dl", NULL));
    IItemObj* Plan = Bound(3, 20);
    // For a download the name is the target path, where for an upload it is the source.
    PutText(Plan, &IItemObj::put_Name, u"C:\\dl\\Plan.txt");
    LONG Status = 99;
    ASSERT_EQ(Plan->LVDownload(0, &Status), S_OK) << Status;
    // The expected bytes are read from the repository and not written into the test. The preferred
    // version is counted from 1 and Python's list from 0, hence the -1: preferred 2 reads
    // versions[1].
    EXPECT_EQ(ReadLocal(u"C:\\dl\\Plan.txt"),
              Repository("File-20", "open(r+'/content/'+i['versions'][i['preferred']-1]['handle']).read()"));
}

TEST_F(ItemUploadTest, ADownloadWithItsHelperLaysThePropertiesBesideTheFile)
{
    StartWith("demo.json");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\dl", NULL));
    IItemObj* Plan = Bound(3, 20);
    LONG Status = 99;
    // The properties are loaded before the download, and the path is set after that, so that the
    // name in force when LVDownload runs is the one given here.
    ASSERT_EQ(Plan->LVLoadProps(&Status), S_OK) << Status;
    PutText(Plan, &IItemObj::put_Name, u"C:\\dl\\Plan.txt");
    ASSERT_EQ(Plan->LVDownload(0x40000000, &Status), S_OK) << Status;
    EXPECT_EQ(ReadLocal(u"C:\\dl\\Plan.txt"),
              Repository("File-20", "open(r+'/content/'+i['versions'][i['preferred']-1]['handle']).read()"));
    std::string Properties = ReadLocal(u"C:\\dl\\_Properties\\Plan.xml");
    // "<missing>" is what ReadLocal gives for a file that is not there. Without this stop the
    // marker itself would be handed to xmllint and reported as bad XML.
    ASSERT_NE(Properties, "<missing>");
    std::string Copy = Root() + "/properties.xml";
    std::ofstream(Copy, std::ios::binary) << Properties;
    // Starts at -1, so that a program that never ran is not taken for one that found no errors.
    int Lint = -1;
    std::string Out = PlvTest_RunProgram({"/usr/bin/xmllint", "--noout", Copy}, &Lint, {}, -1, -1, true);
    EXPECT_EQ(Lint, 0) << Out << Properties;
    EXPECT_NE(Properties.find("Plan.txt"), std::string::npos) << Properties;
}

TEST_F(ItemUploadTest, DownloadsWithFlagsUnfitForTheItemSendNothing)
{
    StartWith("demo.json");
    // A row pairs an item type with a flag that does not fit it. The type alone decides whether a
    // flag is acceptable, so handle 20 serves for the three rows. The cast in the first row is
    // needed because 0x80000000 is an unsigned literal, and braces do not allow it to narrow to
    // LONG.
    const struct {
        const char* Case;
        LONG Type;
        LONG Flags;
    } Cases[] = {
        {"the edit hand-over of a collection", 2, (LONG)0x80000000},
        {"a rendition asked for a data download", 11, 0x1},
        {"a content element asked for a rendition", 18, 0x4},
    };
    // Counted once, before the loop: neither binding the items nor the refused downloads may add a
    // request. Comparing after the loop covers the three rows together.
    size_t Before = Requests().size();
    for (const auto& Case : Cases) {
        IItemObj* Item = Bound(Case.Type, 20);
        LONG Status = 99;
        EXPECT_EQ(Item->LVDownload(Case.Flags, &Status), S_FALSE) << Case.Case;
        EXPECT_EQ(Status, LVOSTR_E_BADPARAM) << Case.Case;
    }
    EXPECT_EQ(Requests().size(), Before);
}

// A resolver that replaces the listed object of the same name and kind
// (a document gets a new version) and offers no comment of its own.
class SameTitleResolver : public ResolverStub {
public:
    // Looks for an entry of the list with the same kind and the same title as the last component
    // of path, remembers its handle and answers NAMECONFRES_REPLACE. Without a match the answer
    // stays NAMECONFRES_NONE, and the call still succeeds. The path must not be NULL, as a string
    // is built from it directly. The caller reads the handle afterwards through
    // get_ReplacedItemHandle.
    HRESULT ResolveRemoteName(BSTR path, LONG type, IDispatch* list, LONG, LONG, LONG, LONG,
                              NAMECONFRES* result) override
    {
        std::u16string Name(path);
        Name = Name.substr(Name.rfind(u'\\') + 1);
        // Forgets the match of the previous call. Otherwise the old handle would end the loop
        // below before it starts and be reported as this name's match.
        m_replaced.clear();
        *result = NAMECONFRES_NONE;
        LvComPtr<IEnumObj> Items;
        if (list == NULL || FAILED(list->QueryInterface(IID_IEnumObj, Items.PutVoid())))
            return S_OK;
        LONG End = 0;
        Items->reset(&End);
        // The loop sets End back to 0, whatever reset wrote to it. Next sets it together with an
        // entry, and it is tested only after the body has run, so an entry delivered along with
        // the end mark is still compared. A failed call or a missing entry leaves the loop at
        // once, which keeps a faulty list from running for ever.
        for (End = 0; End == 0 && m_replaced.empty();) {
            LvComPtr<IDispatch> Entry;
            LvComPtr<IItemObj> Item;
            if (FAILED(Items->Next(&End, Entry.Put())) || Entry.Get() == NULL)
                break;
            if (SUCCEEDED(Entry->QueryInterface(IID_IItemObj, Item.PutVoid()))) {
                LvBstr Title;
                LONG Kind = 0, Number = 0;
                Item->get_Title(Title.Put());
                Item->get_TypeNum(&Kind);
                Item->get_HandleNum(&Number);
                // The kind must agree as well as the title, so that a collection is not replaced
                // by a document of the same name. The comparison is exact, including upper and
                // lower case.
                if (Kind == type && Title.Get() != NULL && Name == Title.Get()) {
                    // Builds the server's handle from class and number: kind 3 with number 23
                    // gives "File-23", another kind is written as a collection. The characters are
                    // plain ASCII, so assigning them one by one to the wide string is enough.
                    std::string Text = (Kind == 3 ? "File-" : "Collection-") + std::to_string(Number);
                    m_replaced.assign(Text.begin(), Text.end());
                }
                Item.Reset();
            }
        }
        Items.Reset();
        if (!m_replaced.empty())
            *result = NAMECONFRES_REPLACE;
        return S_OK;
    }
    // Answers for the latest ResolveRemoteName only; the string is empty if that call found no
    // match.
    HRESULT get_ReplacedItemHandle(BSTR* value) override { return Text(m_replaced, value); }
    // Being empty, it leaves the task settings as the only source of the comment that the test
    // finds on the server.
    HRESULT get_VersionComment(BSTR* value) override { return Text(u"", value); }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP* value) override
    {
        *value = ERRDISP_NONE;
        return S_OK;
    }

private:
    // Returns a new BSTR that the caller must free. SysAllocStringLen gives a real, zero-length
    // string for an empty text, so NULL here means only that memory ran out.
    static HRESULT Text(const std::u16string& text, BSTR* value)
    {
        *value = SysAllocStringLen(text.data(), (UINT)text.size());
        return *value != NULL ? S_OK : E_OUTOFMEMORY;
    }
    // The handle of the matched object, such as File-23, from one ResolveRemoteName to the next.
    // Empty means no match, and the loop there uses that as its condition to go on.
    std::u16string m_replaced;
};

TEST_F(ItemUploadTest, AFolderUploadCarriesTheTaskSettingsVersionCommentToEachDocument)
{
    StartWith("demo.json");
    LvComPtr<SameTitleResolver> Resolver = LvComPtr_Make<SameTitleResolver>();
    LvComPtr<IGatewaySettings> Settings;
    ASSERT_EQ(Handler->get_GatewaySettings(Settings.Put()), S_OK);
    ASSERT_EQ(Settings->put_NameConflictResolver(Resolver.Get()), S_OK);
    // Gives up the test's own reference; from here the resolver lives through the one held by the
    // settings, until the last line of the test sets it to NULL.
    Resolver.Reset();
    IItemObj* Templates = Bound(2, 13);
    LvComPtr<IDispatch> Task;
    ASSERT_EQ(Templates->get_TaskControlSettings(Task.Put()), S_OK);
    LvVariant Comment;
    Comment.Value.vt = VT_BSTR;
    Comment.Value.bstrVal = SysAllocString(u"Quarterly <review> ]]> sent");
    // A property put through Invoke must pass its new value as a named argument with the id
    // DISPID_PROPERTYPUT. DISPPARAMS therefore holds one argument and one named id, both counts
    // being 1.
    DISPID Named = DISPID_PROPERTYPUT;
    DISPPARAMS Put{Comment.Get(), &Named, 1, 1};
    ASSERT_EQ(Task->Invoke(0x20003, IID_NULL, 0, DISPATCH_PROPERTYPUT, &Put, NULL, NULL, NULL), S_OK);
    // Arguments of Invoke still belong to the caller, so the text is freed here. The task object
    // goes too, before the first upload: the comment must reach the uploads through the item, not
    // through these two objects.
    Comment.Reset();
    Task.Reset();
    // A new document carries the comment as its summary.
    auto SummaryOf = [&](const char* name) {
        return Repository("", std::string("[i['properties'].get('summary', '') for i in items.values() "
                                          "if i['name'] == '") +
                                  name + "']");
    };

    // Without conflict resolution the comment stays with the item.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\plain", NULL));
    WriteLocal(u"C:\\up\\plain\\notes.txt", "notes\n");
    PutText(Templates, &IItemObj::put_Name, u"C:\\up\\plain");
    LONG Status = 99;
    ASSERT_EQ(Templates->LVUpload(&Status), S_OK) << Status;
    EXPECT_EQ(SummaryOf("notes.txt"), "['']");

    // With it, a new version and a new document both carry it.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\up\\tree", NULL));
    WriteLocal(u"C:\\up\\tree\\Letter.txt", "Dear reader,\r\nnew text.\r\n");
    WriteLocal(u"C:\\up\\tree\\memo.txt", "memo\n");
    PutText(Templates, &IItemObj::put_Name, u"C:\\up\\tree");
    // Only this bit separates the second upload from the first: the same item, comment and
    // resolver are in place for both. It has to be set after the plain upload, or that one would
    // carry the comment too.
    ASSERT_EQ(Templates->put_LVGatewayMode(OperationModeSilent | 0x400), S_OK);
    ASSERT_EQ(Templates->LVUpload(&Status), S_OK) << Status;
    // Letter.txt matches an existing document, so the resolver answers File-23 and the text
    // becomes its second version. The first version keeps its empty comment, which gives the two
    // entries of the list. memo.txt matches nothing and becomes a new document, checked by its
    // summary below.
    EXPECT_EQ(Repository("File-23", "[v['comment'] for v in i['versions']]"),
              "['', 'Quarterly <review> ]]> sent']");
    EXPECT_EQ(SummaryOf("memo.txt"), "['Quarterly <review> ]]> sent']");
    LvVariant State;
    // Save writes the settings as one text, and the comment must be found in it again. This shows
    // that a comment used for an upload is also remembered in the settings that are stored.
    ASSERT_EQ(Settings->Save(State.Get()), S_OK);
    LvAutoVersionComment Remembered;
    ASSERT_EQ(LvAutoVersionComment::Parse(Remembered, State.Value.bstrVal), S_OK);
    EXPECT_EQ(Remembered.Comment, u"Quarterly <review> ]]> sent");
    EXPECT_EQ(Remembered.Flags, 1);
    State.Reset();
    Settings->put_NameConflictResolver(NULL);
}

TEST(AutoVersionComment, TheFragmentIsWrittenAndReadBack)
{
    LvAutoVersionComment Fragment;
    Fragment.HasFlags = true;
    Fragment.Flags = 3;
    // The comment holds the end mark of a CDATA section and a complete element, the two things
    // that could end the fragment early or be taken for another setting.
    Fragment.Comment = u"fixed ]]> <LogFolder>x</LogFolder>";
    LvVariant Text;
    ASSERT_EQ(LvAutoVersionComment::Format(Fragment, Text.Get()), S_OK);
    ASSERT_EQ(Text.Value.vt, VT_BSTR);
    // "]]>" cannot stand inside a CDATA section, so it is divided between two: the first ends
    // after "]]" and the next begins with ">". That is why "fixed ]]>" is written as "fixed
    // ]]]]><![CDATA[>". Parse has to join the sections again to give back the same comment.
    EXPECT_EQ(std::u16string(Text.Value.bstrVal),
              u"<AutoVersionComment flags=3><![CDATA[fixed ]]]]><![CDATA[> <LogFolder>x</LogFolder>]]>"
              u"</AutoVersionComment>");
    LvAutoVersionComment Read;
    ASSERT_EQ(LvAutoVersionComment::Parse(Read, Text.Value.bstrVal), S_OK);
    EXPECT_TRUE(Read.HasFlags);
    EXPECT_EQ(Read.Flags, 3);
    EXPECT_EQ(Read.Comment, Fragment.Comment);
    Text.Reset();

    // Reads into the fragment that still has flags from the read above, so HasFlags must be set
    // back when the attribute is missing. The element in front shows that the fragment is searched
    // for and need not come first.
    ASSERT_EQ(LvAutoVersionComment::Parse(Read, u"<TraceLevel flags=0><![CDATA[]]></TraceLevel>"
                                                u"<AutoVersionComment><![CDATA[plain]]></AutoVersionComment>"),
              S_OK);
    EXPECT_FALSE(Read.HasFlags);
    EXPECT_EQ(Read.Comment, u"plain");
    // Three kinds of failure are told apart: no text at all gives E_UNEXPECTED, a text without the
    // element E_FAIL, and an element that is badly formed E_INVALIDARG. AutoVersionCommentary
    // counts as absent, so the element's name must match in full and not just by its beginning.
    EXPECT_EQ(LvAutoVersionComment::Parse(Read, NULL), E_UNEXPECTED);
    EXPECT_EQ(LvAutoVersionComment::Parse(Read, u""), E_UNEXPECTED);
    EXPECT_EQ(LvAutoVersionComment::Parse(Read, u"<AutoVersionCommentary/>"), E_FAIL);
    EXPECT_EQ(LvAutoVersionComment::Parse(Read, u"<AutoVersionComment flags=1>bare</AutoVersionComment>"),
              E_INVALIDARG);
    EXPECT_EQ(LvAutoVersionComment::Parse(Read, u"<AutoVersionComment><![CDATA[open"), E_INVALIDARG);
    EXPECT_EQ(LvAutoVersionComment::Parse(Read, u"<AutoVersionComment><![CDATA[x]]></Other>"), E_INVALIDARG);
    // A failed read leaves the fragment as it was.
    EXPECT_EQ(Read.Comment, u"plain");
}

TEST(DownloadNames, ANameFromTheServerStaysOneComponent)
{
    // Backslash, slash and colon become one underscore each, so C:\Windows gives two in a row.
    // Dots inside a longer name stay, as in ".._.._evil.txt", because without separators they no
    // longer lead to a parent folder. A name that is empty, "." or ".." as a whole becomes "_",
    // since it could not name a file.
    const struct {
        const char16_t* Name;
        const char16_t* Component;
    } Cases[] = {
        {u"Plan.txt", u"Plan.txt"},     {u"..\\..\\evil.txt", u".._.._evil.txt"}, {u"a/b", u"a_b"},
        {u"C:\\Windows", u"C__Windows"}, {u"\\\\server\\share", u"__server_share"}, {u"..", u"_"},
        {u".", u"_"},                   {u"", u"_"},
    };
    for (const auto& Case : Cases)
        EXPECT_EQ(LvSafeComponent(Case.Name), Case.Component) << std::string(Case.Name, Case.Name + std::char_traits<char16_t>::length(Case.Name));
}

TEST_F(ItemUploadTest, ThePlugInsAnUploadNamesRunOnlyWhenTheMachineAllowsThem)
{
    StartWith("demo.json");
    RegisterPlugInDouble();
    WriteLocal(u"C:\\up\\note.txt", "note\n");
    // What the test plug-in logs when it runs before the request: the handle is still 0 and the
    // file is there. "named" shows which plug-in property is still on the item; only the
    // post-processor's is left, as the pre-processor's own has been taken off.
    const std::string FirstRuns = "First Created\r\n"
                                  "First Init compound=0 status=0 handle=0 file=present "
                                  "named=LvTaskPostprocessorProgID\r\n"
                                  "First Run options=I4:0 status=0\r\n"
                                  "First Released\r\n";
    // The post-processor runs when the document exists, but its number is known only then.
    // {handle} keeps the place, and WithHandle puts the real number in before the comparison.
    const std::string SecondRuns = "Second Created\r\n"
                                   "Second Init compound=0 status=0 handle={handle} file=present named=-\r\n"
                                   "Second Run options=I4:0 status=0\r\n"
                                   "Second Released\r\n";
    const struct {
        const char* Case;
        std::initializer_list<const WCHAR*> Allowed;
        const WCHAR* Pre;
        const WCHAR* Post;
        // Lines that tell the plug-in double what to answer, by plug-in and method: a status and,
        // if given, an HRESULT in hexadecimal. The rows show the effect: a positive status from
        // Run lets the upload go on, one from Init ends it without error, a negative one becomes
        // the upload's status with S_FALSE, and a failed HRESULT is returned as it is.
        std::string Answers;
        HRESULT Result;
        LONG Status;
        bool Sent;
        std::string Log;
        bool PreSkipped, PostSkipped;
    } Cases[] = {
        // Off the list: never created, the skip is logged and the upload
        // goes on as though none were named.
        {"none on the list", {}, FirstPlugIn, SecondPlugIn, "", S_OK, 0, true, "", true, true},
        // A skipped plug-in's name stays on the item.
        {"only the post-processor on the list", {AbsentPlugIn, SecondPlugIn}, FirstPlugIn, SecondPlugIn, "", S_OK, 0,
         true,
         "Second Created\r\nSecond Init compound=0 status=0 handle={handle} file=present "
         "named=LvTaskPreprocessorProgID\r\nSecond Run options=I4:0 status=0\r\nSecond Released\r\n",
         true, false},
        // On the list: before the request with the item and pass 0, after it
        // on the item that now has its handle; the name that led to a
        // plug-in is gone from the item while it runs.
        {"both on the list", {FirstPlugIn, SecondPlugIn}, FirstPlugIn, SecondPlugIn, "", S_OK, 0, true,
         FirstRuns + SecondRuns, false, false},
        {"nothing to do for the pre-processor", {FirstPlugIn, SecondPlugIn}, FirstPlugIn, SecondPlugIn,
         "First Run 5\n", S_OK, 0, true, FirstRuns + SecondRuns, false, false},
        // Stopped without error by Init: nothing is sent, and Run is not called.
        {"the pre-processor takes the upload over", {FirstPlugIn, SecondPlugIn}, FirstPlugIn, SecondPlugIn,
         "First Init 7\n", S_OK, 0, false,
         "First Created\r\nFirst Init compound=0 status=0 handle=0 file=present named=LvTaskPostprocessorProgID\r\n"
         "First Released\r\n",
         false, false},
        {"the pre-processor fails", {FirstPlugIn}, FirstPlugIn, NULL, "First Run -77\n", S_FALSE, -77, false,
         "First Created\r\nFirst Init compound=0 status=0 handle=0 file=present named=-\r\n"
         "First Run options=I4:0 status=0\r\nFirst Released\r\n",
         false, false},
        {"the pre-processor's Init fails", {FirstPlugIn}, FirstPlugIn, NULL, "First Init 0 80004005\n", E_FAIL, 0,
         false, "First Created\r\nFirst Init compound=0 status=0 handle=0 file=present named=-\r\nFirst Released\r\n",
         false, false},
        // After the request the document stays; the upload reports the failure.
        {"the post-processor fails", {SecondPlugIn}, NULL, SecondPlugIn, "Second Run -77\n", S_FALSE, -77, true,
         SecondRuns, false, false},
        // A ProgID the list allows but that names no class.
        {"allowed but not installed", {AbsentPlugIn}, AbsentPlugIn, NULL, "", S_FALSE, LVOSTR_E_PLUGIN, false, "",
         false, false},
    };
    // The rows share one server and one source file, so the allow-list, the answers and the
    // document are set anew for each. A new document also starts with handle 0, which the check of
    // Sent relies on.
    for (const auto& Case : Cases) {
        AllowPlugIns(Case.Allowed);
        AnswerPlugIns(Case.Answers);
        IItemObj* Document = NewDocument(u"C:\\up\\note.txt");
        // Besides a bit common to the rows, one bit is set for a pre-processor and one for a
        // post-processor, and only if the row names one. The value is put together unsigned and
        // cast at the end because the top bit does not fit a positive LONG.
        ASSERT_EQ(Document->put_Options((LONG)(0x80000000 | (Case.Pre ? 0x10000000 : 0) | (Case.Post ? 0x80000 : 0))),
                  S_OK);
        NamePlugIn(Document, u"LVClient LvTaskPreprocessorProgID", Case.Pre);
        NamePlugIn(Document, u"LVClient LvTaskPostprocessorProgID", Case.Post);
        // A skipped plug-in is reported on stderr, so the output of this one call is collected.
        // Between capture and release there are only EXPECT checks: an ASSERT could leave the test
        // with the capture still open.
        testing::internal::CaptureStderr();
        LONG Status = 99;
        EXPECT_EQ(Document->LVUpload(&Status), Case.Result) << Case.Case;
        std::string Logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Status, Case.Status) << Case.Case;
        LONG Handle = Number(Document, &IItemObj::get_HandleNum);
        // Whether a document arrived is checked apart from the result, as the two can differ: a
        // failing post-processor gives S_FALSE although the document exists, and a pre-processor
        // that takes over gives S_OK although nothing was sent.
        EXPECT_EQ(Handle > 0, Case.Sent) << Case.Case;
        if (Handle > 0) {
            EXPECT_EQ(Versions(Handle), "note.txt|note\n") << Case.Case;
        }
        EXPECT_EQ(PlugInLog(), WithHandle(Case.Log, Handle)) << Case.Case;
        // With no plug-in named there is no ProgID to look for in the output. The check works in
        // both directions: a skip must be logged, and a plug-in that ran or was not installed must
        // not be reported as skipped.
        if (Case.Pre != NULL) {
            EXPECT_EQ(SkipLogged(Logged, Case.Pre, u"LVClient LvTaskPreprocessorProgID"), Case.PreSkipped)
                << Case.Case << Logged;
        }
        if (Case.Post != NULL) {
            EXPECT_EQ(SkipLogged(Logged, Case.Post, u"LVClient LvTaskPostprocessorProgID"), Case.PostSkipped)
                << Case.Case << Logged;
        }
    }
}

TEST_F(ItemUploadTest, ThePlugInsADownloadNamesRunOnlyWhenTheMachineAllowsThem)
{
    StartWith("demo.json");
    RegisterPlugInDouble();
    // Read once, before the rows run, as the content expected from a download that goes through.
    std::string Bytes = Repository("File-20", "open(r+'/content/'+i['versions'][i['preferred']-1]['handle']).read()");
    // Unlike an upload, a download knows its handle from the start, so 20 is written out here. The
    // file tells the two moments apart: absent before the content comes down, present for the
    // post-processor.
    const std::string FirstRuns = "First Created\r\n"
                                  "First Init compound=1 status=0 handle=20 file=absent "
                                  "named=LvDownloadPostprocessorProgID\r\n"
                                  "First Run options=I4:0 status=0\r\n"
                                  "First Released\r\n";
    const std::string SecondRuns = "Second Created\r\n"
                                   "Second Init compound=1 status=0 handle=20 file=present named=-\r\n"
                                   "Second Run options=I4:0 status=0\r\n"
                                   "Second Released\r\n";
    const struct {
        const char* Case;
        std::initializer_list<const WCHAR*> Allowed;
        const WCHAR* Pre;
        const WCHAR* Post;
        std::string Answers;
        HRESULT Result;
        LONG Status;
        // The two are separate because one can come without the other: with the layout deferred
        // the content arrives, but no properties file is written beside it.
        bool Downloaded, PropertiesFile;
        std::string Log;
        bool PreSkipped, PostSkipped;
    } Cases[] = {
        {"none on the list", {}, FirstPlugIn, SecondPlugIn, "", S_OK, 0, true, true, "", true, true},
        {"only the pre-processor on the list", {FirstPlugIn}, FirstPlugIn, SecondPlugIn, "", S_OK, 0, true, true,
         FirstRuns, false, true},
        // Before the download and after it, always as a compound, pass 0.
        {"both on the list", {FirstPlugIn, SecondPlugIn}, FirstPlugIn, SecondPlugIn, "", S_OK, 0, true, true,
         FirstRuns + SecondRuns, false, false},
        // A deferred layout names no plug-in: nothing is created or skipped
        // for it, the layout waits and the post-processor still runs.
        {"the layout deferred to level 2", {SecondPlugIn}, u"DeferredPreprocess.Level2", SecondPlugIn, "", S_OK, 0,
         true, false,
         "Second Created\r\nSecond Init compound=1 status=0 handle=20 file=present "
         "named=LvDownloadPreprocessorProgID\r\nSecond Run options=I4:0 status=0\r\nSecond Released\r\n",
         false, false},
        // Stopped by the pre-processor: nothing comes down.
        {"the pre-processor takes the download over", {FirstPlugIn, SecondPlugIn}, FirstPlugIn, SecondPlugIn,
         "First Init 7\n", S_FALSE, HelperStopQuietly, false, false,
         "First Created\r\nFirst Init compound=1 status=0 handle=20 file=absent "
         "named=LvDownloadPostprocessorProgID\r\nFirst Released\r\n",
         false, false},
        {"the pre-processor fails", {FirstPlugIn}, FirstPlugIn, NULL, "First Run -77\n", S_FALSE, -77, false, false,
         "First Created\r\nFirst Init compound=1 status=0 handle=20 file=absent named=-\r\n"
         "First Run options=I4:0 status=0\r\nFirst Released\r\n",
         false, false},
        // A failing post-processor leaves the download partly done.
        {"the post-processor fails", {SecondPlugIn}, NULL, SecondPlugIn, "Second Run -77\n", S_FALSE,
         LVOSTR_PARTIALSUCCESS, true, true, SecondRuns, false, false},
        {"allowed but not installed", {AbsentPlugIn}, AbsentPlugIn, NULL, "", S_FALSE, LVOSTR_E_PLUGIN, false, false,
         "", false, false},
    };
    int Row = 0;
    for (const auto& Case : Cases) {
        AllowPlugIns(Case.Allowed);
        AnswerPlugIns(Case.Answers);
        // A folder of its own for each download.
        std::u16string Folder = u"C:\\dl" + std::u16string(1, (char16_t)(u'a' + Row++));
        ASSERT_TRUE(CreateDirectoryW(Folder.c_str(), NULL));
        IItemObj* Plan = Bound(3, 20);
        LONG Status = 99;
        ASSERT_EQ(Plan->LVLoadProps(&Status), S_OK) << Status;
        PutText(Plan, &IItemObj::put_Name, (Folder + u"\\Plan.txt").c_str());
        ASSERT_EQ(Plan->put_Options((LONG)(0x80000000 | (Case.Pre ? 0x10000000 : 0) | (Case.Post ? 0x80000 : 0))),
                  S_OK);
        NamePlugIn(Plan, u"LVClient LvDownloadPreprocessorProgID", Case.Pre);
        NamePlugIn(Plan, u"LVClient LvDownloadPostprocessorProgID", Case.Post);
        testing::internal::CaptureStderr();
        // LVLoadProps has just set the status to 0. Put back to 99, it shows that the 0 expected
        // in the good rows was written by the download.
        Status = 99;
        EXPECT_EQ(Plan->LVDownload(0x40000000, &Status), Case.Result) << Case.Case;
        std::string Logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Status, Case.Status) << Case.Case;
        EXPECT_EQ(ReadLocal(Folder + u"\\Plan.txt"), Case.Downloaded ? Bytes : "<missing>") << Case.Case;
        EXPECT_EQ(ReadLocal(Folder + u"\\_Properties\\Plan.xml") != "<missing>", Case.PropertiesFile) << Case.Case;
        EXPECT_EQ(PlugInLog(), Case.Log) << Case.Case;
        // A deferred layout also stands in Pre but is expected not to be logged as skipped, though
        // it is not on the allow-list: it is recognised before the list is consulted.
        if (Case.Pre != NULL) {
            EXPECT_EQ(SkipLogged(Logged, Case.Pre, u"LVClient LvDownloadPreprocessorProgID"), Case.PreSkipped)
                << Case.Case << Logged;
        }
        if (Case.Post != NULL) {
            EXPECT_EQ(SkipLogged(Logged, Case.Post, u"LVClient LvDownloadPostprocessorProgID"), Case.PostSkipped)
                << Case.Case << Logged;
        }
    }
}

}  // namespace

namespace {

// Adds what the tests of users (type 14) and groups (type 15) need on top of the upload fixture:
// setting custom properties, and looking into the body of a request where the repository alone
// would not show how a value was sent.
class ItemCreateAccountsTest : public ItemUploadTest {
protected:
    void PutCustom(IItemObj* item, const WCHAR* name, const WCHAR* text)
    {
        LvBstr Name(name);
        // The TestArg lives until the end of this statement, so the text stays valid during the
        // call and is freed right after it.
        EXPECT_EQ(item->put_CustomProp(Name.Get(), 1, TestArg(TestText(text))), S_OK);
    }
    // A Python expression over the parsed body ("x": its root element) of
    // a logged request, printed.
    std::string BodyQuery(const std::string& logged, const std::string& expression)
    {
        std::string Line = Root() + "/request.json";
        FILE* File = fopen(Line.c_str(), "wb");
        if (File == NULL)
            return "no file";
        fwrite(logged.data(), 1, logged.size(), File);
        fclose(File);
        int Status = -1;
        std::string Out = PlvTest_RunProgram({"/usr/bin/python3", "-c",
                                              "import json,sys,xml.etree.ElementTree as E; "
                                              "x=E.fromstring(json.load(open(sys.argv[1]))['body']); print(" +
                                                  expression + ", end='')",
                                              Line},
                                             &Status, {}, -1, -1, true);
        return Status == 0 ? Out : "python failed: " + Out;
    }
};

TEST_F(ItemCreateAccountsTest, UsersAndGroupsAreCreatedByTheirBodies)
{
    StartWith("demo.json");
    IItemObj* Carol = Bound(14, 0);
    PutText(Carol, &IItemObj::put_Name, u"carol");
    PutCustom(Carol, u"last_name", u"Cooper");
    PutCustom(Carol, u"password", u"carol-secret");
    LONG Status = 99;
    ASSERT_EQ(Carol->LVCreate(&Status), S_OK) << Status;
    LONG Handle = Number(Carol, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    // Users are kept in a list of their own in repository.json and not among the items, so the
    // query opens that file. The displayed name is made from the last name alone, as no first name
    // was given.
    EXPECT_EQ(Repository("", "[u['displayname'] for u in json.load(open(r+'/repository.json'))['users'] "
                             "if u['username'] == 'carol']"),
              "['Cooper']");
    std::string Sent = Requests().back();
    EXPECT_NE(Sent.find("POST /lvcgi/lv.py/MKUSR "), std::string::npos) << Sent;
    EXPECT_EQ(LintBody(Sent), "") << Sent;
    // The password leaves the item once sent.
    EXPECT_EQ(Custom(Carol, u"password"), u"(none)");

    // Neither a first nor a last name: refused before a request.
    IItemObj* Nameless = Bound(14, 0);
    PutText(Nameless, &IItemObj::put_Name, u"dave");
    size_t Before = Requests().size();
    EXPECT_EQ(Nameless->LVCreate(&Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
    EXPECT_EQ(Requests().size(), Before);

    // A title that holds the end of a CDATA section arrives whole.
    IItemObj* Crew = Bound(15, 0);
    PutText(Crew, &IItemObj::put_Title, u"Crew ]]> <b>bridge</b>");
    ASSERT_EQ(Crew->LVCreate(&Status), S_OK) << Status;
    Sent = Requests().back();
    EXPECT_NE(Sent.find("POST /lvcgi/lv.py/MKGRP "), std::string::npos) << Sent;
    EXPECT_EQ(LintBody(Sent), "") << Sent;
    // The server appends new groups, so [-1] is the one just made.
    EXPECT_EQ(Repository("Group-" + std::to_string(Number(Crew, &IItemObj::get_HandleNum)),
                         "json.load(open(r+'/repository.json'))['groups'][-1]['name']"),
              "Crew ]]> <b>bridge</b>");
}

TEST_F(ItemCreateAccountsTest, FurtherPropertiesFollowTheAccountsOwnFields)
{
    StartWith("demo.json");
    const struct {
        const char* Case;
        LONG Excluded;
        const char* Stored;
    } Cases[] = {
        {"further properties sent", 0, "{'department': 'Bridges ]]> & <tunnels>', 'shift': 'night'}"},
        {"ExcludedProps bit 0x01 keeps them back", 0x1, "{}"},
    };
    int Made = 0;
    for (const auto& Case : Cases) {
        // The rows create users in the same repository, so they get their own names, erin0 and
        // erin1, by which the query below finds the right one.
        std::u16string Name = u"erin" + std::u16string(1, (char16_t)(u'0' + Made++));
        IItemObj* User = Bound(14, 0);
        ASSERT_EQ(User->put_ExcludedProps(Case.Excluded), S_OK);
        PutText(User, &IItemObj::put_Name, Name.c_str());
        PutCustom(User, u"first_name", u"Erin");
        PutCustom(User, u"department", u"Bridges ]]> & <tunnels>");
        PutCustom(User, u"shift", u"night");
        // No element name: never sent.
        PutCustom(User, u"1st-aid", u"yes");
        LONG Status = 99;
        ASSERT_EQ(User->LVCreate(&Status), S_OK) << Case.Case << " " << Status;
        std::string Sent = Requests().back();
        EXPECT_EQ(LintBody(Sent), "") << Case.Case << Sent;
        size_t Own = Sent.find("<first_name>");
        // Searches again from one character behind the first match. first_name is set as a custom
        // property like the others, so it could be written once as the account's own field and
        // again among the further properties.
        EXPECT_EQ(Sent.find("<first_name>", Own + 1), std::string::npos) << "an own field twice: " << Sent;
        EXPECT_EQ(Repository("", "[u['properties'] for u in json.load(open(r+'/repository.json'))['users'] "
                                 "if u['username'] == '" + std::string(Name.begin(), Name.end()) + "'][0]"),
                  Case.Stored)
            << Case.Case;
    }
    IItemObj* Crew = Bound(15, 0);
    PutText(Crew, &IItemObj::put_Title, u"Night crew");
    PutCustom(Crew, u"region", u"North");
    LONG Status = 99;
    ASSERT_EQ(Crew->LVCreate(&Status), S_OK) << Status;
    EXPECT_EQ(LintBody(Requests().back()), "");
    EXPECT_EQ(Repository("", "json.load(open(r+'/repository.json'))['groups'][-1]['properties']"),
              "{'region': 'North'}");
}

TEST_F(ItemCreateAccountsTest, AGroupNamesItsMembersByHandlesEscapedInTheBody)
{
    StartWith("demo.json");
    // A custom class whose name, as a server's schema may give it, holds
    // markup characters: its items' handles do too.
    const std::u16string OddClass = u"Q&A \"Notes\" <x>'s";
    std::u16string Key;
    // The registry value is named by the class name in hexadecimal, four digits for each UTF-16
    // unit: "Q&" becomes "00510026". The buffer has room for the four digits and the terminating
    // zero.
    for (char16_t Character : OddClass) {
        WCHAR Digits[5];
        _snwprintf(Digits, 5, u"%04X", (unsigned)Character);
        Key += Digits;
    }
    LVClientRegistryKey(u"LVSUP\\CustomTypes\\Maps").SetDword(Key.c_str(), 1);
    const struct {
        const char* Case;
        // Pairs of type and handle number. Type 33 belongs to the class registered above, so the
        // member {33, 7} gets the handle made of that class name and "-7", as Refs shows.
        std::initializer_list<std::pair<LONG, LONG>> Members;
        const char* Refs;
        bool Made;
    } Cases[] = {
        {"two users", {{14, 5}, {14, 6}}, "User-5|User-6", true},
        // Not a member the server knows, but the handle arrives whole.
        {"a member whose handle needs escaping", {{14, 5}, {33, 7}}, "User-5|Q&A \"Notes\" <x>'s-7", false},
    };
    for (const auto& Case : Cases) {
        IItemObj* Crew = Bound(15, 0);
        PutText(Crew, &IItemObj::put_Title, u"Deck crew");
        IDispatch* List = NULL;
        ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&List),
                  S_OK);
        for (const auto& Member : Case.Members) {
            LvVariant Made;
            // The new item is filled in below but not added to the list by the test. It is part of
            // the list from the moment newItem returns, so releasing Made at the end of the round
            // does not lose it.
            ASSERT_EQ(Dispatch_CallByName(List, u"newItem", DISPATCH_METHOD, {}, Made.Get()), S_OK);
            ASSERT_EQ(Made.Value.vt, VT_DISPATCH);
            EXPECT_EQ(Dispatch_PutProperty(Made.Value.pdispVal, u"TypeNum", TestLong(Member.first)), S_OK);
            EXPECT_EQ(Dispatch_PutProperty(Made.Value.pdispVal, u"HandleNum", TestLong(Member.second)), S_OK);
            LvVariant Title;
            Title.Value = TestText(u"member");
            EXPECT_EQ(Dispatch_PutProperty(Made.Value.pdispVal, u"Title", Title.Value), S_OK);
        }
        LvVariant Members;
        Members.Value.vt = VT_DISPATCH;
        // The variant takes over the reference from CoCreateInstance without adding one, so its
        // Reset below is the only release the test makes. After that the list is kept alive by the
        // group.
        Members.Value.pdispVal = List;
        LvBstr Name(u"children");
        EXPECT_EQ(Crew->put_CustomProp(Name.Get(), 19, Members.Value), S_OK) << Case.Case;
        Members.Reset();
        size_t Before = Requests().size();
        LONG Status = 99;
        EXPECT_EQ(Crew->LVCreate(&Status) == S_OK, Case.Made) << Case.Case << " " << Status;
        // One request goes out in both rows, also for the group that is not made. The library does
        // not check the members itself; it is the server that refuses the unknown one.
        ASSERT_EQ(Requests().size(), Before + 1) << Case.Case;
        std::string Sent = Requests().back();
        EXPECT_NE(Sent.find("POST /lvcgi/lv.py/MKGRP "), std::string::npos) << Sent;
        EXPECT_EQ(LintBody(Sent), "") << Case.Case << Sent;
        // Compares the handles after XML parsing, so quotes, "&" and "<" must come back as they
        // were, however they were escaped in the body.
        EXPECT_EQ(BodyQuery(Sent, "'|'.join(e.get('handle') for e in x.iter('lvref'))"), Case.Refs) << Case.Case;
    }
    // The second row made no group, so the last one is still that of the first row. Its members
    // User-5 and User-6 are stored under their user names.
    EXPECT_EQ(Repository("", "json.load(open(r+'/repository.json'))['groups'][-1]['members']"), "['alice', 'bob']");
}

TEST_F(ItemUploadTest, OtherObjectsAreCreatedByWellFormedBodies)
{
    StartWith("demo.json");
    // The class name is needed next to the type because a handle begins with it: type 5 with
    // number n is looked up as Calendar-n.
    const struct {
        const char* Case;
        LONG Type;
        const char* Class;
    } Cases[] = {
        {"a calendar", 5, "Calendar"},
        {"a bulletin board", 6, "BulletinBoard"},
        {"a mail message", 19, "MailMessage"},
    };
    for (const auto& Case : Cases) {
        IItemObj* Board = Bound(Case.Type, 0);
        ASSERT_EQ(Board->put_ParentTypeNum(2), S_OK);
        ASSERT_EQ(Board->put_ParentHandleNum(11), S_OK);
        // Title and description hold characters that need escaping in XML text, and the title also
        // the end of a CDATA section. They must survive either way of writing them into the body.
        PutText(Board, &IItemObj::put_Title, u"Dates & <places> ]]> \"here\"");
        PutText(Board, &IItemObj::put_Description, u"a < b & c");
        LONG Status = 99;
        ASSERT_EQ(Board->LVCreate(&Status), S_OK) << Case.Case << " " << Status;
        std::string Sent = Requests().back();
        EXPECT_NE(Sent.find(std::string("MKRES/Collection-11")), std::string::npos) << Case.Case << Sent;
        EXPECT_EQ(LintBody(Sent), "") << Case.Case << Sent;
        LONG Handle = Number(Board, &IItemObj::get_HandleNum);
        ASSERT_GT(Handle, 0) << Case.Case;
        // Two values printed with a space between them, so title and description are compared in
        // one string. Both must arrive unescaped, exactly as they were set.
        EXPECT_EQ(Repository(std::string(Case.Class) + "-" + std::to_string(Handle),
                             "i['name'], i['properties'].get('description')"),
                  "Dates & <places> ]]> \"here\" a < b & c")
            << Case.Case;
    }
}

}  // namespace
