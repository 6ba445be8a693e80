// Property replies: which PROPSTAT of a response is read, the codes of
// refused and empty responses, the links form, the filter's item check,
// and the server maps that custom classes of a reply are mapped on.
#include "xml/propreply.h"

#include "xml/classrecords.h"
#include "xml/itemprops.h"

#include "support/bstring.h"
#include "support/dispatch.h"
#include "support/regkey.h"

#include "xmltest.h"

namespace {
// Builds reply texts from small pieces and reads them with a parser and model of its own, without
// going through the filter. The server map tests derive from it to use the same builders.
class PropReplyTest : public XmlFilterTest {
protected:
    // Inner is placed after the href unchanged, so a case can pass several PROPSTATs, a broken one
    // or none.
    static std::string Response(const std::string& Handle, const std::string& Inner)
    {
        return "<response><href>http://srv/lvweb/View/" + Handle + "</href>" + Inner + "</response>";
    }
    // The element name also picks the wrapper: "links" is put into a linkstat, while other names
    // go into a propstat.
    static std::string Propstat(const std::string& Prop, const std::string& Status, const char* Names = "prop")
    {
        const std::string Stat = std::string(Names) == "links" ? "linkstat" : "propstat";
        return "<" + Stat + "><" + Names + ">" + Prop + "</" + Names + "><status>" + Status + "</status></" + Stat +
               ">";
    }
    static std::string Multistatus(const std::string& Responses)
    {
        return "<multistatus>" + Responses + "</multistatus>";
    }

    // The walk over a reply with a plain model: result, the model's name,
    // the reader's item, parents, count and error text.
    struct Outcome {
        // Holds the load error if loading fails, otherwise the result of ReadPropertyReply; 0 is
        // success in both.
        DWORD Result;
        std::u16string Name;
        // Written as "type-handle parents n count n". File-7 gives 3-7 and Collection-4 gives 2-4,
        // while 0-0 means that no item was taken.
        std::string Item;
        std::u16string Error;
    };
    Outcome Read(const std::string& Reply, DWORD Options = 0)
    {
        CXmlPropParser Reader(NULL, 0, 0, Options);
        HGLOBAL Input = Block(Reply);
        // The block is kept in the fixture's list and not freed here, as the reader goes on
        // working with the reply after this line.
        m_inputs.push_back(Input);
        Outcome Out{Reader.LoadFromGlobal(Input, (DWORD)Reply.size()), u"", "", u""};
        CItemProps Model(Reader);
        // The walk needs a loaded document, so it is skipped after a failed load. The model then
        // keeps its initial state, and its name is still reported below.
        if (Out.Result == 0)
            Out.Result = ReadPropertyReply(Reader, Model);
        Out.Name = Xml_Text(Model.Texts[CItemProps::TextDisplayName]);
        Out.Item = std::to_string(Reader.ItemType) + "-" + std::to_string(Reader.ItemHandle) + " parents " +
                   std::to_string(Reader.ParentList.Count()) + " count " + std::to_string(Reader.ItemCount);
        LvBstr Text;
        // The error text is fetched whatever the result, so the cases also prove that it stays
        // empty when no response was refused.
        Reader.GetErrorText(Text.Put());
        Out.Error = Text.Get();
        return Out;
    }
};

TEST_F(PropReplyTest, TheFirstPropstatOfStatus200IsRead)
{
    const std::string Ok = "HTTP/1.1 200 OK";
    const std::string Name = "<displayname>Plan</displayname>";
    // A PROPSTAT with status 404 is passed over if one with 200 follows, but alone it gives 2, as
    // does one without a PROP. Status 403 gives 25 and its status line becomes the error text. A
    // root other than MULTISTATUS gives 13. A response without a matching PROPSTAT, such as the
    // prefixed D:propstat, is not an error: the result is 0 and no item is taken. In the case of
    // two responses the name "Plan" survives from the first, because the second has no displayname
    // to replace it.
    struct Case {
        std::string Reply;
        DWORD Options;
        Outcome Expected;
    } Cases[] = {
        {Multistatus(""), 0, {0, u"(null)", "0-0 parents 0 count 0", u""}},
        {Multistatus(Response("File-7", Propstat("<displayname>Gone</displayname>", "HTTP/1.1 404 Not Found") +
                                            Propstat(Name, Ok))),
         0, {0, u"Plan", "3-7 parents 0 count 1", u""}},
        {Multistatus(Response("File-7", Propstat(Name, "HTTP/1.1 403 Forbidden"))), 0,
         {25, u"(null)", "0-0 parents 0 count 0", u"HTTP/1.1 403 Forbidden"}},
        {Multistatus(Response("File-7", Propstat(Name, "HTTP/1.1 404 Not Found"))), 0,
         {2, u"(null)", "0-0 parents 0 count 0", u""}},
        {Multistatus(Response("File-7", "<propstat><status>" + Ok + "</status></propstat>")), 0,
         {2, u"(null)", "0-0 parents 0 count 0", u""}},
        // An HREF after the PROPSTAT read is not looked at; tags match in any case.
        {"<MultiStatus><Response><HREF>http://srv/lvweb/View/File-7</HREF><PropStat><Prop>" + Name +
             "</Prop><Status>" + Ok + "</Status></PropStat><href>http://srv/lvweb/View/File-9</href></Response>"
             "</MultiStatus>",
         0, {0, u"Plan", "3-7 parents 0 count 1", u""}},
        {Multistatus(Response("File-7", "<D:propstat><prop>" + Name + "</prop><status>" + Ok +
                                            "</status></D:propstat>")),
         0, {0, u"(null)", "0-0 parents 0 count 0", u""}},
        // The links form reads LINKSTAT and LINKS only.
        {Multistatus(
             Response("File-7", Propstat(Name, Ok) + Propstat("<displayname>Links</displayname>", Ok, "links"))),
         0x1000, {0, u"Links", "3-7 parents 0 count 1", u""}},
        {Multistatus(Response("File-7", Propstat(Name, Ok))), 0x1000, {0, u"(null)", "0-0 parents 0 count 0", u""}},
        // Several responses: the reader describes the last one read.
        {Multistatus(Response("File-7", Propstat(Name, Ok)) +
                     Response("Collection-4", Propstat("<parents><lvref handle=\"Collection-1\"/><lvref "
                                                       "handle=\"Collection-2\"/></parents>",
                                                       Ok))),
         0, {0, u"Plan", "2-4 parents 2 count 2", u""}},
        {"<prop/>", 0, {13, u"(null)", "0-0 parents 0 count 0", u""}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply);
        Outcome Got = Read(C.Reply, C.Options);
        EXPECT_EQ(Got.Result, C.Expected.Result);
        EXPECT_EQ(Got.Name, C.Expected.Name);
        EXPECT_EQ(Got.Item, C.Expected.Item);
        EXPECT_EQ(Got.Error, C.Expected.Error);
    }
}

TEST_F(PropReplyTest, TheItemCheckComparesTheRepliedItem)
{
    const std::string Reply = Multistatus(
        Response("Collection-10", Propstat("<displayname>Projects</displayname><parents><lvref "
                                           "handle=\"Collection-1\"/></parents>",
                                           "HTTP/1.1 200 OK")));
    // The reply describes Collection-10, which is handle 10 of type 2. Asking for handle 11 or for
    // type 3 gives 22, and kinds 4 and 5 accept the same matching item.
    struct Case {
        LONG Kind;
        DWORD Handle, Type;
        LONG Result;
    } Cases[] = {{4, 10, 2, 0}, {5, 10, 2, 0}, {4, 11, 2, 22}, {4, 10, 3, 22}};
    for (const Case& C : Cases) {
        Input(Reply);
        DWORD Found = 0;
        EXPECT_EQ(m_filter->ParseSpecialReply(C.Kind, C.Handle, C.Type, &Found), C.Result);
        // The handle found is the one in the reply, also when the check fails with 22: a request
        // for 11 still reports 10. The parent handle is the replied item itself, and the first
        // parent handle comes from its PARENTS element.
        EXPECT_EQ(Found, 10u);
        EXPECT_EQ(m_filter->GetParentHandle(), 10u);
        EXPECT_EQ(m_filter->GetFirstParentHandle(), 1u);
    }
    // A refused response ends with 25 before any item can be compared, and the filter then offers
    // the status line as its error text.
    Input(Multistatus(Response("File-7", Propstat("", "HTTP/1.1 403 Forbidden"))));
    DWORD Found = 99;
    EXPECT_EQ(m_filter->ParseSpecialReply(4, 7, 3, &Found), 25);
    LvBstr Text;
    EXPECT_EQ(m_filter->GetErrorText(Text.Put()), 0);
    EXPECT_EQ(std::u16string(Text.Get()), u"HTTP/1.1 403 Forbidden");
}

// The server map store and server are the doubles of PlvServerMaps.dll:
// the maps they know and what Find was asked sit in the registry.
class ReplyServerTest : public PropReplyTest {
protected:
    // The base fixture is set up first, then the double is registered as a COM server. A fatal
    // failure here keeps the test body from running against a store that is not there.
    void SetUp() override
    {
        PropReplyTest::SetUp();
        // Starts at a failing value, so a run that never reports its exit status is not taken for
        // a success.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvServerMaps.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    // Root of the settings shared with the double: the Known subkey holds its maps, and values
    // directly under the root hold its failure switch and the record of the last Find.
    static std::u16string DoubleKey(const char16_t* Sub = u"")
    {
        return std::u16string(u"Software\\PlvTest\\ServerMaps") + Sub;
    }
    // Adds one map to the store, with the source as value name and the address as data. A failed
    // assertion returns from this helper only, before the unset key is used.
    static void Know(const char16_t* Source, const char16_t* Address)
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, DoubleKey(u"\\Known").c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL,
                                  &Key, NULL),
                  ERROR_SUCCESS);
        // REG_SZ data is measured in bytes and includes the terminator, hence the length plus one
        // times the size of a WCHAR.
        RegSetValueExW(Key, Source, 0, REG_SZ, (const BYTE*)Address,
                       (DWORD)((std::u16string(Address).size() + 1) * sizeof(WCHAR)));
        RegCloseKey(Key);
    }
    // Makes the double refuse to load its store until the value is removed. Nothing here resets
    // it, so callers have to delete the key or run such a case last.
    static void FailLoads()
    {
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, DoubleKey().c_str(), 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL),
                  ERROR_SUCCESS);
        DWORD One = 1;
        RegSetValueExW(Key, u"LoadFails", 0, REG_DWORD, (const BYTE*)&One, sizeof One);
        RegCloseKey(Key);
    }
    // What the last Find was asked: "criterion flags", or "-" for none.
    static std::string LastFind()
    {
        HKEY Key;
        // A missing key means that neither the test nor the double has written any settings, so no
        // Find was recorded.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, DoubleKey().c_str(), 0, KEY_QUERY_VALUE, &Key) != ERROR_SUCCESS)
            return "-";
        WCHAR Text[256] = {};
        // The size offered leaves out one WCHAR of the zeroed buffer, so the text stays terminated
        // even if the stored value lacks its NUL.
        DWORD Size = sizeof Text - sizeof(WCHAR), Flags = 0, FlagsSize = sizeof Flags;
        LSTATUS Found = RegQueryValueExW(Key, u"LastFind", NULL, NULL, (LPBYTE)Text, &Size);
        RegQueryValueExW(Key, u"LastFlags", NULL, NULL, (LPBYTE)&Flags, &FlagsSize);
        RegCloseKey(Key);
        // Know and FailLoads create the key without a Find, so its existence alone proves nothing;
        // the LastFind value has to be there too.
        if (Found != ERROR_SUCCESS)
            return "-";
        char Hex[16];
        snprintf(Hex, sizeof Hex, "%08X", Flags);
        return Xml_Narrow(Text) + " " + Hex;
    }
    // Writes the base class of a custom class for one server. The address can serve as a single
    // key name because only backslashes separate registry keys.
    static void ClassBase(const char16_t* Server, const char16_t* Class, const char16_t* Base)
    {
        std::u16string Path = std::u16string(u"LVSUP\\CustomTypes\\Classes\\") + Server + u"\\" + Class;
        LVClientRegistryKey(Path.c_str()).SetString(Base, NULL);
    }
};

TEST_F(ReplyServerTest, TheStoreKnowsTheSourceOrANewServerGetsItsBaseAddress)
{
    Know(u"http://two/lvcgi/lv.py/", u"http://two/lvcgi/lv.py/");
    struct Case {
        const char* What;
        bool Fail, Address;
        const char16_t* Source;
        int Result;
        std::u16string Server;
        std::string Find;
    } Cases[] = {
        {"a stored map", false, true, u"http://two/lvcgi/lv.py/", 1, u"http://two/lvcgi/lv.py/",
         "http://two/lvcgi/lv.py/ 90000002"},
        {"new, before lvweb", false, true, u"http://one/lvweb/x/lvcgi/", -1, u"http://one/",
         "http://one/lvweb/x/lvcgi/ 90000002"},
        {"new, before lvcgi", false, true, u"https://h:8443/lvcgi/lv.py/", -1, u"https://h:8443/",
         "https://h:8443/lvcgi/lv.py/ 90000002"},
        {"new, neither", false, true, u"http://plain/path", -1, u"http://plain/path", "http://plain/path 90000002"},
        {"no source", false, true, NULL, -1, u"", " 90000002"},
        {"no reply address", false, false, u"http://two/lvcgi/lv.py/", 0, u"-", "-"},
        {"the store does not load", true, true, u"http://two/lvcgi/lv.py/", 0, u"-", "-"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Clears what the previous case left, LastFind and LoadFails above all, since a stale
        // LastFind would hide that the store was not asked. The map has to be written again
        // afterwards because it lies under the deleted key.
        RegDeleteTreeW(HKEY_CURRENT_USER, DoubleKey().c_str());
        Know(u"http://two/lvcgi/lv.py/", u"http://two/lvcgi/lv.py/");
        if (C.Fail)
            FailLoads();
        CXmlPropParser Reader(NULL, 0, 0, 0);
        Reader.SetSourceName(0x30000, C.Source);
        // Without a reply address the store is not asked at all, which the expected "-" for Find
        // shows.
        if (C.Address)
            Reader.ReplyAddress.Assign(u"http://two/lvweb/View/Invoice-1");
        // Starts as a non-null pointer that is no server, so the cases with result 0 prove that
        // the function sets it to NULL. Left unchanged, it would be used as an object below.
        IDispatch* Server = (IDispatch*)&Reader;
        EXPECT_EQ(FindServerForReply(Reader, &Server), C.Result);
        std::u16string Address = u"-";
        if (Server != NULL) {
            LvBstr Text;
            EXPECT_EQ(Dispatch_GetStringProperty(Server, u"LumavaultAddress", Text.Put()), S_OK);
            Address = Text.Get();
            // The server comes back with a reference that the caller owns, for stored maps and new
            // servers alike.
            Server->Release();
        }
        EXPECT_EQ(Address, C.Server);
        EXPECT_EQ(LastFind(), C.Find);
    }
}

TEST_F(ReplyServerTest, ACustomClassTakesTheBaseClassOfTheRepliesServer)
{
    int Invoice = 0;
    ASSERT_EQ(RegisterCustomType(u"Invoice", &Invoice), 1);
    // The two servers give the class different bases, so a record shows which one was consulted:
    // Document ends as BaseType=File, Calendar stays Calendar.
    ClassBase(u"http://one/", u"Invoice", u"Calendar");
    ClassBase(u"http://two/", u"Invoice", u"Document");
    Know(u"http://two/lvcgi/lv.py/", u"http://two/lvcgi/lv.py/");
    const std::string Reply = Multistatus(
        Response("Invoice-12", Propstat("<displayname>Q1</displayname>", "HTTP/1.1 200 OK")) +
        Response("Invoice-13", Propstat("<displayname>Q2</displayname>", "HTTP/1.1 200 OK")));
    struct Case {
        const char* What;
        const char16_t* Source;
        bool Fail;
        std::string Records;
    } Cases[] = {
        {"mapped on a stored map", u"http://two/lvcgi/lv.py/", false,
         "Invoice-12|Q1|0|-|-|v0 {LVClient BaseType=File}\n"
         "Invoice-13|Q2|0|-|Invoice-12|v0|Q1 {LVClient BaseType=Calendar}\n"},
        {"mapped on a new server", u"http://two/lvweb/", false,
         "Invoice-12|Q1|0|-|-|v0 {LVClient BaseType=File}\n"
         "Invoice-13|Q2|0|-|Invoice-12|v0|Q1 {LVClient BaseType=Calendar}\n"},
        {"no store: the first server with the class", u"http://two/lvcgi/lv.py/", true,
         "Invoice-12|Q1|0|-|-|v0 {LVClient BaseType=Calendar}\n"
         "Invoice-13|Q2|0|-|Invoice-12|v0|Q1 {LVClient BaseType=Calendar}\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The switch stays on for the rest of the loop, so the case that sets it has to remain the
        // last one.
        if (C.Fail)
            FailLoads();
        m_inputs.push_back(Block(Reply));
        ASSERT_EQ(m_filter->SetInputBuffer(m_inputs.back(), (DWORD)Reply.size(), 0x30000, C.Source), 0);
        ASSERT_EQ(m_filter->Parse(3, 0), 0);
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        // The output block passes to the caller, which has to unlock and free it as done below.
        ASSERT_EQ(m_filter->DetachOutput(&Output, &Length), 0);
        EXPECT_EQ(Xml_DumpFullList((const BYTE*)GlobalLock(Output), Length), C.Records);
        GlobalUnlock(Output);
        GlobalFree(Output);
    }
}

TEST_F(ReplyServerTest, APropertyReplyMapsEveryCustomClassTheClientDoesNotKnow)
{
    int Invoice = 0;
    ASSERT_EQ(RegisterCustomType(u"Invoice", &Invoice), 1);
    Know(u"http://two/lvcgi/lv.py/", u"http://two/lvcgi/lv.py/");
    // The reply address is not assigned here, unlike in the test of FindServerForReply. That Find
    // is asked all the same shows that reading the reply supplies it.
    CXmlPropParser Reader(NULL, 0, 0, 0);
    Reader.SetSourceName(0x30000, u"http://two/lvcgi/lv.py/");
    const std::string Reply =
        Multistatus(Response("Invoice-12", Propstat("<displayname>Q1</displayname>", "HTTP/1.1 200 OK")));
    m_inputs.push_back(Block(Reply));
    ASSERT_EQ(Reader.LoadFromGlobal(m_inputs.back(), (DWORD)Reply.size()), 0u);
    CItemProps Unknown(Reader);
    ASSERT_EQ(ReadPropertyReply(Reader, Unknown), 0u);
    EXPECT_EQ(Unknown.TypeNumber, (DWORD)ItemClassUnknown) << "the server has no base for the class";
    EXPECT_EQ(LastFind(), "http://two/lvcgi/lv.py/ 90000002");

    ClassBase(u"http://two/", u"Invoice", u"Document");
    // The same loaded reader is walked again with a fresh model. It now finds the base written in
    // between, so the earlier failure was not remembered; Document maps to type 3, the number of
    // files.
    CItemProps Known(Reader);
    ASSERT_EQ(ReadPropertyReply(Reader, Known), 0u);
    EXPECT_EQ(Known.TypeNumber, 3u);
}
}
