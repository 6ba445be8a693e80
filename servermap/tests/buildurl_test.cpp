// The addresses of server commands: escapes and flag texts as tables, the
// command path and verb by the server's version, the item's part from a
// packed record, an item object of the real item library and a text, and
// the arguments that are refused with the URL untouched.
#include "servermap/buildurl.h"
#include "servermap/tests/serverfixture.h"

#include "support/variantholder.h"
#include "testing/peers.h"

#include <cstring>
#include <list>

namespace {

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(BuildUrlTest, EscapesAndUnderscores)
{
    const struct {
        const WCHAR* Name;
        DWORD Flags;
        bool Split;
        const WCHAR* Out;
    } Cases[] = {
        {u"My Plan.txt", 0, true, u"My%20Plan.txt"},
        {u"a-b~c_d.e", 0, false, u"a-b~c_d.e"},
        {u"a/b\\c:d", 0, false, u"a%2Fb%5Cc%3Ad"},
        // The system's ANSI code page (Windows-1252) before the escape.
        {u"M\u00e4rz", 0, false, u"M%E4rz"},
        {u"100%", 0, false, u"100%25"},
        {u"My Plan.txt", BuildUrlUnderscoreName, true, u"My_Plan.txt"},
        {u"a:b*c?d\"e<f>g|h\ti", BuildUrlUnderscoreName, false, u"a_b_c_d_e_f_g_h_i"},
        {u"My Plan.txt", BuildUrlDontEscapeName, true, u"My Plan.txt"},
        // The extension stays out of underscoring and escaping ...
        {u"a b.t%t", BuildUrlDontEscapeDot, true, u"a%20b.t%t"},
        {u"a b.t t", BuildUrlDontEscapeDot | BuildUrlUnderscoreName, true, u"a_b.t_t"},
        // ... but only one that is an extension: not after the last "\",
        // not the final character, no space after it, 16 characters at most.
        {u"dir.x\\a b", BuildUrlDontEscapeDot, true, u"dir.x%5Ca%20b"},
        {u"a b.", BuildUrlDontEscapeDot, true, u"a%20b."},
        {u"a.b c", BuildUrlDontEscapeDot, true, u"a.b%20c"},
        {u"a.0123456789abcdefg", BuildUrlDontEscapeDot, true, u"a.0123456789abcdefg"},
        {u"a b.0123456789abcdef", BuildUrlDontEscapeDot, true, u"a%20b.0123456789abcdef"},
        {u"a b.0123456789abcdefg", BuildUrlDontEscapeDot, true, u"a%20b.0123456789abcdefg"},
        // Texts that are no names keep their dots escaped-through.
        {u"a b.t t", BuildUrlDontEscapeDot, false, u"a%20b.t%20t"},
        {u"", 0, true, u""},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(BuildUrl_EncodeName(C.Name, C.Flags, C.Split), std::u16string(C.Out)) << Ascii(C.Name) << " " << C.Flags;
}

TEST(BuildUrlTest, FlagTextsNameTheirBits)
{
    const struct {
        const WCHAR* Text;
        DWORD Flags;
    } Cases[] = {
        {u"DONT_ESCAPE_NAME", 0x1},
        {u"DONT_ESCAPE_DOT", 0x2},
        {u"UNDERSCORE_NAME", 0x10},
        {u"URI_ONLY", 0x100},
        {u"DONT_ESCAPE_DOT|UNDERSCORE_NAME", 0x12},
        {u"UNDERSCORE_NAME, DONT_ESCAPE_NAME and URI_ONLY", 0x111},
        {u"dont_escape_name", 0},
        {u"", 0},
        {nullptr, 0},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(BuildUrl_FlagsOfText(C.Text), C.Flags) << (C.Text != nullptr ? Ascii(C.Text) : "(null)");
}

// A packed item record of a type, a number and a name.
std::vector<BYTE> Record(WORD type, DWORD number, const std::u16string& name, const char* signature = "MT")
{
    std::vector<BYTE> Out(32 + 2 * (name.size() + 1) + 2, 0);
    WORD Size = (WORD)Out.size();
    memcpy(Out.data(), &Size, 2);
    memcpy(Out.data() + 2, signature, 2);
    memcpy(Out.data() + 6, &type, 2);
    memcpy(Out.data() + 8, &number, 4);
    for (size_t i = 0; i < name.size(); i++) {
        Out[32 + 2 * i] = (BYTE)(name[i] & 0xFF);
        Out[33 + 2 * i] = (BYTE)(name[i] >> 8);
    }
    return Out;
}

class ServerBuildUrlTest : public ItemLibraryFixture {
protected:
    CServer* Map(WORD version)
    {
        CServer* Server = NewServer();
        Server->Map.Text(SlotBaseURL).SetText(u"https://srv/");
        Server->Map.Set<WORD>(MapVersion, version);
        return Server;
    }
    // The URL, or "(refused 0x...)" with the URL slot untouched.
    static std::u16string Url(CServer* server, const WCHAR* verb, VARIANT object, VARIANT extra, VARIANT flags)
    {
        LvBstr Verb(verb);
        BSTR Out = (BSTR)u"untouched";
        HRESULT Hr = server->BuildURL(Verb.Get(), &object, &extra, &flags, &Out);
        if (Hr != S_OK) {
            WCHAR Text[48];
            _snwprintf(Text, 48, u"(refused 0x%08X, %s)", (unsigned)Hr, Out);
            return Text;
        }
        std::u16string Result = Out;
        SysFreeString(Out);
        return Result;
    }
    static VARIANT None()
    {
        VARIANT V;
        VariantInit(&V);
        return V;
    }
    static VARIANT Number(LONG value)
    {
        VARIANT V;
        VariantInit(&V);
        V.vt = VT_I4;
        V.lVal = value;
        return V;
    }
    // Texts live as long as the test's holders.
    VARIANT Text(const WCHAR* text)
    {
        m_texts.emplace_back();
        m_texts.back().Value.vt = VT_BSTR;
        m_texts.back().Value.bstrVal = SysAllocString(text);
        return m_texts.back().Value;
    }
    std::list<LvVariant> m_texts;
};

TEST_F(ServerBuildUrlTest, TheCommandPathAndVerbFollowTheServersVersion)
{
    const struct {
        WORD Version;
        const WCHAR* Verb;
        const WCHAR* Url;
    } Cases[] = {
        {0x0205, u"Services", u"https://srv/lvcgi/lv.py/ViewProps"},
        {0x0205, u"services", u"https://srv/lvcgi/lv.py/services"},
        {0x0300, u"Services", u"https://srv/lvweb/Services"},
        {0, u"Services", u"https://srv/lvweb/Services"},
        {0x0500, nullptr, u"https://srv/lvweb/"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Url(Map(C.Version), C.Verb, None(), None(), Number(0)), C.Url) << C.Version;
}

TEST_F(ServerBuildUrlTest, TheItemsPartFromARecordAnObjectOrAText)
{
    CServer* Server = Map(0x0301);
    std::vector<BYTE> Doc = Record(3, 42, u"My Plan.txt"), Folder = Record(2, 7, u"Q1 / Q2"),
                      Bare = Record(14, 9, u""), Wrong = Record(3, 42, u"x", "NT");
    auto ByRef = [](std::vector<BYTE>& bytes) {
        VARIANT V;
        VariantInit(&V);
        V.vt = VT_BYREF | VT_UI1;
        V.byref = bytes.data();
        return V;
    };
    EXPECT_EQ(Url(Server, u"Open", ByRef(Doc), None(), Number(0)), u"https://srv/lvweb/Open/Document-42/My%20Plan.txt");
    EXPECT_EQ(Url(Server, u"Open", ByRef(Doc), None(), Text(u"UNDERSCORE_NAME")),
              u"https://srv/lvweb/Open/Document-42/My_Plan.txt");
    EXPECT_EQ(Url(Server, u"Open", ByRef(Folder), Text(u"a b"), Number(0)),
              u"https://srv/lvweb/Open/Collection-7/Q1%20%2F%20Q2/a%20b");
    EXPECT_EQ(Url(Server, u"Open", ByRef(Bare), None(), Number(0)), u"https://srv/lvweb/Open/User-9");
    // On a 2.x server a document is named by its class.
    std::u16string Old = Url(Map(0x0205), u"Open", ByRef(Doc), None(), Number(0));
    EXPECT_EQ(Old.rfind(u"https://srv/lvcgi/lv.py/Open/", 0), 0u) << Ascii(Old);
    EXPECT_EQ(Old.find(u"Document-42"), std::u16string::npos) << Ascii(Old);
    EXPECT_NE(Old.find(u"-42/My%20Plan.txt"), std::u16string::npos) << Ascii(Old);

    // An item object of the item library: a document by its number and
    // file name, a server item as no part at all.
    LvComPtr<IItemObj> Item;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Item.PutVoid()), S_OK);
    LvBstr Handle(u"File-42"), Name(u"My Plan.txt");
    ASSERT_EQ(Item->put_Handle(Handle.Get()), S_OK);
    ASSERT_EQ(Item->put_Name(Name.Get()), S_OK);
    LvBstr FileName;
    Item->get_ValidatedFileName(FileName.Put());
    VARIANT Object;
    VariantInit(&Object);
    Object.vt = VT_DISPATCH;
    Object.pdispVal = Item.Get();
    std::u16string Expected = u"https://srv/lvweb/Open/Document-42/" + BuildUrl_EncodeName(FileName.Get(), 0, true);
    EXPECT_EQ(Url(Server, u"Open", Object, None(), Number(0)), Expected);
    EXPECT_NE(Expected.find(u"%20"), std::u16string::npos) << Ascii(Expected);
    LvComPtr<IItemObj> Root;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemObj, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Root.PutVoid()), S_OK);
    LvBstr ServerHandle(u"Server");
    ASSERT_EQ(Root->put_Handle(ServerHandle.Get()), S_OK);
    Object.pdispVal = Root.Get();
    EXPECT_EQ(Url(Server, u"Open", Object, None(), Number(0)), u"https://srv/lvweb/Open");

    // A text, escaped; the flags as a number.
    EXPECT_EQ(Url(Server, u"Find", Text(u"a/b c"), None(), Number(0x10)), u"https://srv/lvweb/Find/a_b_c");
    EXPECT_EQ(Url(Server, u"Find", Text(u"a/b c"), None(), Number(0x1)), u"https://srv/lvweb/Find/a/b c");

    // Refused, with the URL untouched: an object of another type, an item
    // record without its signature, an object that is no item, an extra
    // part or flags of another type.
    LvComPtr<IDispatch> List;
    ASSERT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, List.PutVoid()), S_OK);
    VARIANT NotAnItem;
    VariantInit(&NotAnItem);
    NotAnItem.vt = VT_DISPATCH;
    NotAnItem.pdispVal = List.Get();
    VARIANT Real;
    VariantInit(&Real);
    Real.vt = VT_R8;
    for (const auto& Refused : {
             Url(Server, u"Open", Number(42), None(), Number(0)),
             Url(Server, u"Open", ByRef(Wrong), None(), Number(0)),
             Url(Server, u"Open", NotAnItem, None(), Number(0)),
             Url(Server, u"Open", None(), Number(1), Number(0)),
             Url(Server, u"Open", None(), None(), Real),
         })
        EXPECT_EQ(Refused, u"(refused 0x80070057, untouched)");
}

}  // namespace
