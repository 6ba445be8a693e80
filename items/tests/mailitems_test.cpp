// Mail messages through item objects against the emulated server: an
// ".eml" file read into a mail item (its header fields, its body, its
// attachments as files beside it, names from the message kept inside the
// message's folder), the item uploaded as a message with its attachments
// and its mail-client properties sent afterwards, downloaded again with
// the converter's message file; and the body text the helpers read.
#include "items/itemstatus.h"
#include "items/mailhelpers.h"
#include "items/mailobj.h"
#include "items/memorystreamonfile.h"
#include "operationtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "win32/win32test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The body is the first part, which is why the attachments are numbered from 2. The HTML names a
// charset that differs from its part's header, the first attachment hides a line break in
// quoted-printable, and the second carries a file name that climbs out of its folder.
const char Message[] =
    "From: \"Ada Example\" <ada@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Cc: carol@example.org\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Importance: High\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\"></head>"
    "<body>Figures attached</body></html>\r\n"
    "--outer\r\n"
    "Content-Type: text/plain; name=\"notes.txt\"\r\n"
    "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "first line=0D=0Asecond\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename=\"..\\..\\chart.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAwT/\r\n"
    "--outer--\r\n";

// Builds on the item operation fixture and adds the outside converter's registration and two
// folders: C:\mail, where the tests put messages and attachments land beside them, and C:\cache,
// for messages fetched from the server.
class MailItemsTest : public ItemOperationTest {
protected:
    void SetUp() override
    {
        ItemOperationTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\mail", NULL));
        ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", NULL));
        // Redirects the Cache location to the folder made above, so a fetched message gets a path
        // the tests can predict.
        LVClientRegistryKey Location(u"Location");
        Location.SetString(u"C:\\cache", u"Cache");
        // The replacement is kept once it has been read, so a value left by an earlier test would
        // otherwise carry over into this one.
        LvMessageBodyReplacement_Reset();
    }
    // The server on the demo repository taking faults from the file, alice
    // logged in.
    void StartWithFaults(const std::string& faults, const std::vector<std::string>& more)
    {
        // The fault file is named at the start but filled later: a test writes a line into it just
        // before the request that is to fail, so login and preparation run undisturbed.
        std::vector<std::string> Options{"--repository", Root() + "/repository", "--seed",
                                         PlvTest_SourceDir() + "/tests/server/samples/demo.json", "--fault-queue",
                                         faults};
        Options.insert(Options.end(), more.begin(), more.end());
        // A failed ASSERT leaves just this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(Server.Start(Root() + "/peer", Options));
        Handler.Attach(GatewayLogin_NewHandler());
        ASSERT_NE(Handler.Get(), nullptr);
        ASSERT_EQ(GatewayLogin_AsAlice(Handler.Get(), Server), 0);
    }
    // A mail message of Collection-11 read from the file.
    // Loads an item from its own local file (a message), as before its upload.
    static HRESULT LoadLocal(IItemObj* item, LONG* status)
    {
        VARIANT Flags;
        VariantInit(&Flags);
        Flags.vt = VT_I4;
        // This flag, passed as a VT_I4 variant, is what sets the call apart from the plain
        // LVLoadProps that the tests use for an item stored on the server.
        Flags.lVal = 0x1000;
        return item->LVLoadProps2(Flags, status);
    }
    // Makes a new mail item (handle 0) with its parent and path set. Nothing is read here: a test
    // calls LoadLocal afterwards, or passes an empty path and sets the contents itself.
    IItemObj* MailFrom(const WCHAR* path)
    {
        IItemObj* Mail = Bound(19, 0);
        EXPECT_EQ(Mail->put_ParentTypeNum(2), S_OK);
        EXPECT_EQ(Mail->put_ParentHandleNum(11), S_OK);
        PutText(Mail, &IItemObj::put_Name, path);
        return Mail;
    }
    // Gives the caller a reference to release, which Parts does by attaching it. NULL means that
    // the enumeration failed or the item has no list.
    static IEnumObj* PartsOf(IItemObj* item)
    {
        LvComPtr<IDispatch> List;
        if (FAILED(item->EnumObjects(0x20000000, List.Put())) || List.Get() == NULL)
            return NULL;
        LvComPtr<IEnumObj> Parts;
        List.As(IID_IEnumObj, &Parts);
        return Parts.Detach();
    }
    // Each part's title, local file and the attachment kind, one line each.
    static std::vector<std::u16string> Parts(IItemObj* item)
    {
        // Each line is the title, a bar and the Name. The result is empty both for a missing list
        // and for a list without entries, so an empty result does not tell the two apart.
        std::vector<std::u16string> Out;
        LvComPtr<IEnumObj> List;
        List.Attach(PartsOf(item));
        if (List.Get() == NULL)
            return Out;
        LONG End = 0;
        List->reset(&End);
        for (;;) {
            LvComPtr<IDispatch> Next;
            // The loop ends on a failure or when no object comes back; the end flag is passed
            // along but not tested.
            if (FAILED(List->Next(&End, Next.Put())) || Next.Get() == NULL)
                break;
            LvComPtr<IItemObj> Part;
            Next.As(IID_IItemObj, &Part);
            Next.Reset();
            if (Part.Get() == NULL)
                break;
            Out.push_back(Text(Part.Get(), &IItemObj::get_Title) + u"|" + Text(Part.Get(), &IItemObj::get_Name));
        }
        return Out;
    }
    static std::u16string Custom(IItemObj* item, const WCHAR* name, LONG type)
    {
        LvVariant Value;
        HRESULT Hr = item->get_CustomProp(LvBstr(name).Get(), type, Value.Get());
        // "(none)" marks a property that is missing or cannot be turned into text, which keeps it
        // distinct from a property that is present but empty.
        std::u16string Out = u"(none)";
        // Converts in place, so numeric properties can be compared as text too, for example 2 as
        // "2". A result of S_FALSE counts as missing, because just S_OK is taken.
        if (Hr == S_OK && SUCCEEDED(VariantChangeType(Value.Get(), Value.Get(), 0, VT_BSTR)))
            Out = Value.Value.bstrVal != NULL ? Value.Value.bstrVal : u"";
        return Out;
    }
};

TEST(MailBodyTextTest, ControlCharactersGiveWayOnlyToAPrintableReplacement)
{
    // Tab, CR and LF survive while other control characters are replaced. The replacement must
    // itself be printable: 0x1F changes nothing, 0x20 is the first that works. The literals are
    // split after \x0C because a following b would be read as a further hex digit.
    struct Case {
        const WCHAR* Text;
        WCHAR Replacement;
        const WCHAR* Expected;
    } Cases[] = {
        {u"a\x0C" u"b\x01" u"c\td\r\ne", u'?', u"a?b?c\td\r\ne"},
        {u"a\x0C" u"b", 1, u"a\x0C" u"b"},
        {u"a\x0C" u"b", 0x1F, u"a\x0C" u"b"},
        {u"a\x0C" u"b", 0x20, u"a b"},
        {u"", u'?', u""},
    };
    for (const Case& Each : Cases) {
        std::u16string Text = Each.Text;
        // Works on the buffer it is given and swaps character for character, so the length stays
        // the same.
        LvReplaceControlCharacters(Text.data(), Each.Replacement);
        EXPECT_EQ(Text, std::u16string(Each.Expected));
    }
    // A null text must be accepted without a crash; there is nothing else to check.
    LvReplaceControlCharacters(NULL, u'?');
}

TEST(MailBodyTextTest, AUtf8StreamIsReadWholeAndABodyThatCannotBeHadFails)
{
    // The literal is split before the e, which would otherwise extend the \x9F escape. Its
    // characters take two and three bytes, so a wrong decoding would show.
    const std::string Bytes = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
    LvComPtr<IStream> Stream;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    ULONG Written = 0;
    ASSERT_EQ(Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written), S_OK);
    LvBstr Text;
    // The write above left the stream position at the end. Getting the whole text back shows that
    // the read starts from the beginning by itself.
    ASSERT_EQ(LvReadUtf8StreamText(Stream.Get(), Text.Put()), S_OK);
    EXPECT_EQ(std::u16string(Text.Get()), std::u16string(u"Grüße €"));
    Text.Reset();
    // The text's buffer refused: the read fails rather than giving an
    // empty body.
    Win32Test_FailAllocations(2);
    EXPECT_EQ(LvReadUtf8StreamText(Stream.Get(), Text.Put()), E_OUTOFMEMORY);
    EXPECT_EQ(Text.Get(), nullptr);
    // Ends the forced failure, so it cannot reach the allocations of later tests.
    Win32Test_FailAllocations(0);
}

TEST_F(MailItemsTest, TheReplacementIsReadOnceFromTheRegistry)
{
    StartWith("demo.json");
    // Without a registry value the answer is 1, which is below 0x20 and so leaves control
    // characters alone.
    EXPECT_EQ((int)LvMessageBodyReplacement(), 1);
    LvMessageBodyReplacement_Reset();
    LVClientRegistryKey Key(u"LVCMS");
    Key.SetDword(u"MsgbodyCtrlCodeReplacement", 0x20);
    EXPECT_EQ((int)LvMessageBodyReplacement(), 0x20);
    Key.SetDword(u"MsgbodyCtrlCodeReplacement", u'#');
    // The registry now says '#', but without a reset the value read first stays in force.
    EXPECT_EQ((int)LvMessageBodyReplacement(), 0x20);
}

TEST_F(MailItemsTest, AnEmlFileGivesTheMailItemItsFieldsBodyAndAttachmentsInsideItsFolder)
{
    StartWith("demo.json");
    WriteLocal(u"C:\\mail\\figures.eml", Message);
    IItemObj* Mail = MailFrom(u"C:\\mail\\figures.eml");
    LONG Status = 99;
    ASSERT_EQ(LoadLocal(Mail, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Text(Mail, &IItemObj::get_Title), u"Quarterly figures");
    EXPECT_EQ(Custom(Mail, u"subject", 1), u"Quarterly figures");
    // A sender with a display name is stored by that name without the address; the recipients have
    // none and are stored by their addresses.
    EXPECT_EQ(Custom(Mail, u"from", 1), u"Ada Example");
    EXPECT_EQ(Custom(Mail, u"to", 1), u"bob@example.org");
    EXPECT_EQ(Custom(Mail, u"cc", 1), u"carol@example.org");
    EXPECT_EQ(Custom(Mail, u"postedDate", 1), u"Tue, 15 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(Custom(Mail, u"received", 1), u"Tue, 15 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(Custom(Mail, u"xps_0x00170003", 5), u"2");
    EXPECT_EQ(Custom(Mail, u"contentType", 1), u"text/html");
    // The charset in the meta tag is rewritten from iso-8859-1 to utf-8, matching the part's own
    // header. The tag as a whole is written anew (case and quotes differ), so the stored body is
    // not a byte copy of the part.
    EXPECT_EQ(Custom(Mail, u"body", 1),
              u"<html><head><META Http-Equiv=Content-Type content=text/html; charset=utf-8></head>"
              u"<body>Figures attached</body></html>");
    // The size is that of the whole message file in bytes, headers and attachments included, not
    // of the body.
    std::string Size = std::to_string(strlen(Message));
    EXPECT_EQ(Custom(Mail, u"size", 5), std::u16string(Size.begin(), Size.end()));
    // The hostile name stays one file of the message's folder.
    EXPECT_EQ(Parts(Mail), (std::vector<std::u16string>{u"notes.txt|C:\\mail\\Attach-2_notes.txt",
                                                        u"..\\..\\chart.bin|C:\\mail\\Attach-3_.._.._chart.bin"}));
    EXPECT_EQ(ReadLocal(u"C:\\mail\\Attach-2_notes.txt"), "first line\r\nsecond");
    // The length is given because the content starts with a zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(ReadLocal(u"C:\\mail\\Attach-3_.._.._chart.bin"), std::string("\x00\x01\x02\x03\x04\xFF", 6));
    // Two steps up from C:\mail would have ended at the root of the drive, so this is where a
    // followed path would have left the file.
    EXPECT_EQ(ReadLocal(u"C:\\chart.bin"), "<missing>");
}

TEST_F(MailItemsTest, AMessageWithoutFieldsGetsTheDefaultsAndNoCcOrPostedDate)
{
    // The message has one header that maps to no field. Title, sender and recipient then get
    // placeholder texts, while cc and the posted date stay unset instead of being filled with a
    // default.
    StartWith("demo.json");
    WriteLocal(u"C:\\mail\\bare.eml", "X-Mailer: none\r\n\r\nplain words\r\n");
    IItemObj* Mail = MailFrom(u"C:\\mail\\bare.eml");
    LONG Status = 99;
    ASSERT_EQ(LoadLocal(Mail, &Status), S_OK) << Status;
    EXPECT_EQ(Text(Mail, &IItemObj::get_Title), u"(Unspecified)");
    EXPECT_EQ(Custom(Mail, u"from", 1), u"(Unknown)");
    EXPECT_EQ(Custom(Mail, u"to", 1), u"(Unknown)");
    EXPECT_EQ(Custom(Mail, u"cc", 1), u"(none)");
    EXPECT_EQ(Custom(Mail, u"postedDate", 1), u"(none)");
    // With no Date header the received value cannot be predicted, so the test checks just that one
    // is there.
    EXPECT_NE(Custom(Mail, u"received", 1), u"(none)");
    EXPECT_EQ(Custom(Mail, u"contentType", 1), u"text/plain");
    EXPECT_EQ(Custom(Mail, u"body", 1), u"plain words\r\n");
    EXPECT_TRUE(Parts(Mail).empty());

    // A file that is no message is refused as unreadable.
    WriteLocal(u"C:\\mail\\empty.eml", "");
    IItemObj* Empty = MailFrom(u"C:\\mail\\empty.eml");
    // The load itself reports S_FALSE, and the reason is in the status; a check with FAILED alone
    // would miss it.
    EXPECT_EQ(LoadLocal(Empty, &Status), S_FALSE);
    EXPECT_EQ(Status, LVOSTR_E_DATACORRUPTED);
}

TEST_F(MailItemsTest, AMailFromAnEmlIsStoredWithItsAttachmentsAndItsMailClientPropertiesAndComesBack)
{
    StartWith("demo.json");
    WriteLocal(u"C:\\mail\\figures.eml", Message);
    IItemObj* Mail = MailFrom(u"C:\\mail\\figures.eml");
    LONG Status = 99;
    ASSERT_EQ(LoadLocal(Mail, &Status), S_OK) << Status;
    ASSERT_EQ(Mail->LVUpload(&Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    // The upload writes the new handle into the item. It builds the name under which the
    // repository knows the message.
    LONG Handle = Number(Mail, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    std::string Stored = "MailMessage-" + std::to_string(Handle);
    // The second argument is a Python expression evaluated on the stored item, so these checks see
    // what the server kept and not what the client believes it sent.
    EXPECT_EQ(Repository(Stored, "i['kind'], i['name'], i['parent'], i['properties'].get('from')"),
              "MailMessage Quarterly figures Collection-11 Ada Example");
    // Joins type, name and content of each part, the content in hex so that binary bytes compare
    // as text. The second attachment is stored as plain chart.bin: the path in its name did not
    // reach the server.
    EXPECT_EQ(Repository(Stored, "'|'.join(p['type'] + ':' + items[p['handle']]['name'] + ':' + "
                                 "open(r+'/content/'+items[p['handle']]['versions'][-1]['handle'],'rb').read().hex() "
                                 "for p in i['parts'])"),
              "attachment:notes.txt:" + std::string("6669727374206c696e650d0a7365636f6e64") +
                  "|attachment:chart.bin:0001020304ff");
    // The mail-client property came in the request after the upload.
    EXPECT_EQ(Repository(Stored, "i['properties'].get('xps_0x00170003')"), "2");
    std::vector<std::string> Sent = Requests();
    // Guards the index of the second-last request below, which would wrap around with fewer than
    // two.
    ASSERT_GE(Sent.size(), 2u);
    EXPECT_NE(Sent[Sent.size() - 2].find("ApplyUploadBulk"), std::string::npos) << Sent[Sent.size() - 2];
    // Shows that the property was really held back: it is missing from the upload and travels in
    // the PROPPATCH that follows.
    EXPECT_EQ(Sent[Sent.size() - 2].find("xps_0x00170003"), std::string::npos) << Sent[Sent.size() - 2];
    EXPECT_NE(Sent.back().find("PROPPATCH"), std::string::npos) << Sent.back();

    // A new item of the stored message downloads its parts and the
    // converter writes its message file.
    IItemObj* Again = Bound(19, Handle);
    // The properties have to come first, as the title is read from them; the Name set next chooses
    // where the converter writes.
    ASSERT_EQ(Again->LVLoadProps(&Status), S_OK) << Status;
    EXPECT_EQ(Text(Again, &IItemObj::get_Title), u"Quarterly figures");
    PutText(Again, &IItemObj::put_Name, u"C:\\mail\\again.msg");
    ASSERT_EQ(Again->LVDownload(0, &Status), S_OK) << Status;
    std::vector<std::u16string> Downloaded = Parts(Again);
    ASSERT_EQ(Downloaded.size(), 2u);
    for (const std::u16string& Line : Downloaded) {
        std::u16string Local = Line.substr(Line.find(u'|') + 1);
        // Recognises the attachment by its title, so the check does not depend on the order in
        // which the parts arrive.
        bool Notes = Line.find(u"notes.txt|") != std::u16string::npos;
        EXPECT_EQ(ReadLocal(Local), Notes ? std::string("first line\r\nsecond")
                                          : std::string("\x00\x01\x02\x03\x04\xFF", 6));
    }
    std::string Log = ReadLocal(u"C:\\LvMapiPropParser.log");
    EXPECT_NE(Log.find("Convert C:\\mail\\again.msg 100"), std::string::npos) << Log;
    EXPECT_NE(ReadLocal(u"C:\\mail\\again.msg").find("Title: Quarterly figures"), std::string::npos)
        << ReadLocal(u"C:\\mail\\again.msg") << Log;
}

TEST_F(MailItemsTest, ADocumentHoldingAMessageTakesItsHeaderFieldsAloneAndAnotherFileGoesToTheConverter)
{
    StartWith("demo.json");
    LONG Status = 99;
    WriteLocal(u"C:\\mail\\figures.eml", Message);
    // The same file as a document (type 3) instead of a mail item: title and sender are taken
    // over, but no body is set and no attachment file is written.
    IItemObj* Document = Bound(3, 0);
    PutText(Document, &IItemObj::put_Name, u"C:\\mail\\figures.eml");
    ASSERT_EQ(LoadLocal(Document, &Status), S_OK) << Status;
    EXPECT_EQ(Text(Document, &IItemObj::get_Title), u"Quarterly figures");
    EXPECT_EQ(Custom(Document, u"from", 1), u"Ada Example");
    EXPECT_EQ(Custom(Document, u"body", 1), u"(none)");
    EXPECT_EQ(ReadLocal(u"C:\\mail\\Attach-2_notes.txt"), "<missing>");

    // Another kind of message file is read by the outside converter.
    WriteLocal(u"C:\\mail\\memo.msg", "Subject: Memo of the day\r\n");
    // The file holds plain text under a .msg name. It is the converter that reads it, which the
    // entry in its log confirms.
    IItemObj* Memo = Bound(3, 0);
    PutText(Memo, &IItemObj::put_Name, u"C:\\mail\\memo.msg");
    ASSERT_EQ(LoadLocal(Memo, &Status), S_OK) << Status;
    EXPECT_EQ(Custom(Memo, u"subject", 1), u"Memo of the day");
    EXPECT_NE(ReadLocal(u"C:\\LvMapiPropParser.log").find("ReadFile C:\\mail\\memo.msg 20000400"), std::string::npos);

    // A collection holds no message.
    IItemObj* Folder = Bound(2, 11);
    // A wrong item type is an outright error, E_INVALIDARG, unlike the S_FALSE for a file that
    // cannot be read.
    EXPECT_EQ(LoadLocal(Folder, &Status), E_INVALIDARG);
    EXPECT_EQ(Status, LVOSTR_E_BADPARAM);
}

TEST_F(MailItemsTest, AStoredMessageFileIsFetchedIntoTheCacheUnderANameThatStaysThere)
{
    StartWith("demo.json");
    WriteLocal(u"C:\\mail\\figures.eml", Message);
    // First stores the message as a document, so that there is content on the server to fetch.
    IItemObj* Stored = Bound(3, 0);
    ASSERT_EQ(Stored->put_ParentTypeNum(2), S_OK);
    ASSERT_EQ(Stored->put_ParentHandleNum(11), S_OK);
    PutText(Stored, &IItemObj::put_Name, u"C:\\mail\\figures.eml");
    LONG Status = 99;
    ASSERT_EQ(Stored->LVCreate(&Status), S_OK) << Status;
    LONG Handle = Number(Stored, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);

    // The title comes from the server; the file it names stays one file
    // of the Cache folder.
    IItemObj* Document = Bound(3, Handle);
    // This number becomes the s7_ prefix of the cached file's name.
    ASSERT_EQ(Document->put_LVServerMapId(7), S_OK);
    // The item gets a title but no local Name, so the load must fetch the content and build a file
    // name itself. Each backslash turns into an underscore, giving s7_.._.._figures.eml, and .eml
    // is appended although the title has no extension.
    PutText(Document, &IItemObj::put_Title, u"..\\..\\figures");
    PutText(Document, &IItemObj::put_MimeType, u"message/rfc822");
    ASSERT_EQ(LoadLocal(Document, &Status), S_OK) << Status;
    EXPECT_EQ(Text(Document, &IItemObj::get_Name), u"C:\\cache\\s7_.._.._figures.eml");
    EXPECT_EQ(ReadLocal(u"C:\\cache\\s7_.._.._figures.eml"), Message);
    EXPECT_EQ(Custom(Document, u"subject", 1), u"Quarterly figures");
}

TEST_F(MailItemsTest, TheContentFileBecomesTheBodyReadAsUtf8OnlyForTheExactType)
{
    StartWith("demo.json");
    // Bytes that read differently as UTF-8 and in the ANSI code page; the
    // form feed stays while no replacement is set.
    WriteLocal(u"C:\\mail\\body.html", "<p>Gr\xC3\xBC\xC3\x9F" "e\x0C</p>");
    // The charset is compared by exact case. With "UTF-8" the two-byte characters are decoded and
    // the text has 13 characters; with "utf-8" the same bytes are read in the ANSI code page and
    // become 15. The stored size follows the characters, as the file has 15 bytes both times.
    struct Case {
        const WCHAR* Type;
        const char* Stored;
    } Cases[] = {
        {u"text/html; charset=UTF-8", "'<p>Gr\\xfc\\xdfe\\x0c</p>' 13"},
        {u"text/html; charset=utf-8", "'<p>Gr\\xc3\\xbc\\xc3\\u0178e\\x0c</p>' 15"},
    };
    auto Put = [](IItemObj* item, const WCHAR* name, const WCHAR* text) {
        LvVariant Value;
        Value.Value.vt = VT_BSTR;
        // The variant owns its string and frees it when it goes out of scope, so it needs an
        // allocated copy and not the literal.
        Value.Value.bstrVal = SysAllocString(text);
        LvBstr Name(name);
        EXPECT_EQ(item->put_CustomProp(Name.Get(), 1, Value.Value), S_OK);
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Stored);
        // No message file is involved here: the empty path leaves the content file, set next, as
        // the source of the body.
        IItemObj* Mail = MailFrom(u"");
        LvVariant Contents;
        Contents.Value.vt = VT_BSTR;
        Contents.Value.bstrVal = SysAllocString(u"C:\\mail\\body.html");
        ASSERT_EQ(Mail->put_Contents(Contents.Value), S_OK);
        Contents.Reset();
        Put(Mail, u"contentType", Each.Type);
        Put(Mail, u"subject", u"Figures");
        LONG Status = 99;
        ASSERT_EQ(Mail->LVUpload(&Status), S_OK) << Status;
        std::string Stored = "MailMessage-" + std::to_string(Number(Mail, &IItemObj::get_HandleNum));
        // The body is stored percent-encoded, so it is decoded first; ascii() then escapes what is
        // not ASCII, so the comparison does not depend on an output encoding.
        EXPECT_EQ(Repository(Stored, "ascii(__import__('urllib.parse').parse.unquote(i['properties'].get('body'))), "
                                     "i['properties'].get('size')"), Each.Stored);
        EXPECT_EQ(Repository(Stored, "i['name']"), "Figures");
    }
}

TEST_F(MailItemsTest, AMessageWhoseMailClientPropertiesAreRefusedIsRemovedAgain)
{
    std::string Faults = Root() + "/faults";
    ASSERT_NO_FATAL_FAILURE(StartWithFaults(Faults, {}));
    WriteLocal(u"C:\\mail\\figures.eml", Message);
    IItemObj* Mail = MailFrom(u"C:\\mail\\figures.eml");
    LONG Status = 99;
    ASSERT_EQ(LoadLocal(Mail, &Status), S_OK) << Status;
    // Written after the load and before the upload. The temporary stream closes at the end of this
    // statement, so the line is on disk when the server looks for it.
    std::ofstream(Faults) << "PROPPATCH status=500\n";
    EXPECT_EQ(Mail->LVUpload(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
    // The item keeps its handle although the upload failed, and the test needs it to show that the
    // message did exist and was taken away.
    LONG Handle = Number(Mail, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(Repository("MailMessage-" + std::to_string(Handle), "i"), "None");
    // The delete is the last request: it undoes the upload after the refused properties, and
    // nothing is tried again afterwards.
    EXPECT_NE(Requests().back().find("/Delete/MailMessage-" + std::to_string(Handle)), std::string::npos)
        << Requests().back();
}

// A server before 5.0 takes the mail-client properties of a new message by
// a second request; when that fails the new message goes again, deleted as
// the item the gateway is given.
TEST_F(MailItemsTest, ACreatedMessageWhoseMailClientPropertiesAreRefusedIsGoneAgain)
{
    std::string Faults = Root() + "/faults";
    ASSERT_NO_FATAL_FAILURE(StartWithFaults(Faults, {"--switches", "version=4.5"}));
    IItemObj* Mail = Bound(19, 0);
    ASSERT_EQ(Mail->put_ParentTypeNum(2), S_OK);
    ASSERT_EQ(Mail->put_ParentHandleNum(11), S_OK);
    PutText(Mail, &IItemObj::put_Title, u"Quarterly figures");
    LvVariant Name;
    LvVariant Value;
    // Both variants are marked as strings before they receive one, so their release frees what is
    // allocated next.
    Name.Value.vt = Value.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"xpFolder");
    Value.Value.bstrVal = SysAllocString(u"Inbox");
    ASSERT_EQ(Mail->put_Prop(Name.Value, Value.Value), S_OK);
    Name.Reset();
    Value.Reset();
    std::ofstream(Faults) << "PROPPATCH status=500\n";
    LONG Status = 99;
    // Goes through LVCreate, not LVUpload, and must leave the server in the same state: a failure
    // reported and no half-made message.
    EXPECT_EQ(Mail->LVCreate(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
    LONG Handle = Number(Mail, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    EXPECT_EQ(Repository("MailMessage-" + std::to_string(Handle), "i"), "None");
    EXPECT_NE(Requests().back().find("/Delete/MailMessage-" + std::to_string(Handle)), std::string::npos)
        << Requests().back();
}

// A NULL name writes the key's default value, which is where COM looks for the class id under a
// ProgID's CLSID key; with a name it writes that value.
void SetDefaultText(HKEY root, const WCHAR* path, const WCHAR* name, const WCHAR* text)
{
    HKEY Key = NULL;
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL), ERROR_SUCCESS);
    // The registry takes the length in bytes and the terminating zero belongs to it, hence one
    // character more, times the size of a character.
    ASSERT_EQ(RegSetValueExW(Key, name, 0, REG_SZ, (const BYTE*)text,
                             (DWORD)((std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(Key);
}

// The requests from the first on that are not a PROPFIND, one line each
// (the download asks for the item's properties before its helper runs).
std::string NotPropfinds(const std::vector<std::string>& sent, size_t first)
{
    // An empty result means that nothing but property queries went out. Other requests are cut to
    // 120 characters, which keeps a failure message readable.
    std::string Others;
    for (size_t Each = first; Each < sent.size(); Each++)
        if (sent[Each].find("/PROPFIND/") == std::string::npos)
            Others += sent[Each].substr(0, 120) + "\n";
    return Others;
}

// A mail message's children are its parts, read with its properties: each
// titled by its attachment type and name, and named by its name.
TEST_F(MailItemsTest, AMessagesChildrenAreItsParts)
{
    StartWith("mail.json");
    const struct {
        const char* Case;
        LONG Handle;
        std::vector<std::u16string> Parts;
    } Cases[] = {
        {"the message and an attachment", 40, {u"AttachType-2::message|message", u"AttachType-1::budget.csv|budget.csv"}},
        {"an attachment and a message inside", 80, {u"AttachType-1::first.txt|first.txt", u"AttachType-3::Inner|Inner"}},
    };
    for (const auto& C : Cases) {
        IItemObj* Mail = Bound(19, C.Handle);
        LONG Status = 99;
        // Nothing is downloaded here, so the Name of a part is its own name and not a local path,
        // unlike after LoadLocal. The number in the title tells the kinds apart: 1 for the files,
        // 2 for the message itself, 3 for a message inside.
        EXPECT_EQ(Mail->LVLoadChildren(&Status), S_OK) << C.Case;
        EXPECT_EQ(Status, 0) << C.Case;
        EXPECT_EQ(Parts(Mail), C.Parts) << C.Case;
    }
    // A message the server does not have: a failure, and no parts.
    IItemObj* Missing = Bound(19, 999);
    LONG Status = 0;
    EXPECT_EQ(Missing->LVLoadChildren(&Status), S_FALSE);
    EXPECT_NE(Status, 0);
    EXPECT_EQ(Parts(Missing), std::vector<std::u16string>{});
}

TEST_F(MailItemsTest, WithoutAConverterTheDownloadStopsAndTheMachinesAlternateConverterIsTaken)
{
    StartWith("demo.json");
    WriteLocal(u"C:\\mail\\figures.eml", Message);
    IItemObj* Mail = MailFrom(u"C:\\mail\\figures.eml");
    LONG Status = 99;
    ASSERT_EQ(LoadLocal(Mail, &Status), S_OK) << Status;
    ASSERT_EQ(Mail->LVUpload(&Status), S_OK) << Status;
    LONG Handle = Number(Mail, &IItemObj::get_HandleNum);
    ASSERT_GT(Handle, 0);
    // The converter's ProgID names no class any more.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"LvMailMsgLib.LvMapiPropParser\\CLSID"), ERROR_SUCCESS);

    IItemObj* Again = Bound(19, Handle);
    ASSERT_EQ(Again->LVLoadProps(&Status), S_OK) << Status;
    PutText(Again, &IItemObj::put_Name, u"C:\\mail\\again.msg");
    // Counted after the properties are loaded, so the checks below cover just what the download
    // attempts send.
    size_t Before = Requests().size();
    // Silent errors (as the fixture binds its items): a stop without a box.
    EXPECT_EQ(Again->LVDownload(0, &Status), S_FALSE);
    EXPECT_EQ(Status, -203);
    EXPECT_TRUE(Win32Test_MessageBoxes().empty());
    // The stop must come before any content is requested; property queries are the one kind of
    // request allowed here.
    EXPECT_EQ(NotPropfinds(Requests(), Before), "");
    // Otherwise the box says what is missing.
    LONG Mode = 0;
    ASSERT_EQ(Again->get_LVGatewayMode(&Mode), S_OK);
    // Makes sure the silent bit was set, so clearing it below really changes the mode and the
    // second attempt differs from the first.
    ASSERT_NE(Mode & 0x10000, 0);
    ASSERT_EQ(Again->put_LVGatewayMode(Mode & ~0x10000), S_OK);
    // The answer has to be in place before the call, because the box opens inside LVDownload.
    Win32Test_AnswerMessageBox(IDOK, u"Konvertierungsbibliothek");
    EXPECT_EQ(Again->LVDownload(0, &Status), S_FALSE);
    EXPECT_EQ(Status, -203);
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    // Exactly one box: the silent attempt before it added none.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.find(u"Lumavault-Outlook-Client"), std::u16string::npos);
    EXPECT_EQ(NotPropfinds(Requests(), Before), "");
    // Back to silent mode, so the download that should succeed cannot open a box.
    ASSERT_EQ(Again->put_LVGatewayMode(Mode), S_OK);
    // Neither stopped attempt may leave a message file behind, not even an empty one.
    EXPECT_EQ(ReadLocal(u"C:\\mail\\again.msg"), "<missing>");

    // The machine names another converter: the download goes on with it.
    SetDefaultText(HKEY_CLASSES_ROOT, u"Other.MessageConverter\\CLSID", NULL,
                   u"{6D2E41A7-58C3-4E0B-9A61-2F7C03B4D815}");
    // This value names a ProgID, which leads to a class through the CLSID key written just before;
    // both entries are needed for the download to find the other converter.
    SetDefaultText(HKEY_LOCAL_MACHINE, u"Software\\Pelam\\Lumavault Client\\SDK\\AlternateLib", u"MsgCreator.ProgId",
                   u"Other.MessageConverter");
    ASSERT_EQ(Again->LVDownload(0, &Status), S_OK) << Status;
    EXPECT_EQ(Parts(Again).size(), 2u);
    // The upload and the two stopped attempts converted nothing to this path, so the entry comes
    // from the download that has just succeeded.
    std::string Log = ReadLocal(u"C:\\LvMapiPropParser.log");
    EXPECT_NE(Log.find("Convert C:\\mail\\again.msg 100"), std::string::npos) << Log;
}

}  // namespace
