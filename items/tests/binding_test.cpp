// The item's binding: a real gateway handler, made by ProgID and logged in
// to the emulated server, attached to an item and opened through it.
#include "items/itembinding.h"
#include "items/itemfields.h"
#include "gatewaylogin.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

namespace {

// Gives the item's reference back at the end of the scope, also when a failed ASSERT leaves the
// test early.
struct Item {
    CItemObj* Object = new CItemObj;
    ~Item() { Object->Release(); }
    CItemObj* operator->() const { return Object; }
};

class ItemBindingTest : public PlvRootTest {
protected:
    // The modules are registered first because the handler is created through COM. The fixture
    // keeps one reference to the handler until TearDown.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                    PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
        Handler = GatewayLogin_NewHandler();
        ASSERT_NE(Handler, nullptr);
    }
    // gtest runs this even when SetUp failed half-way, so Handler may still be null. The handler
    // is released while the server is still running, and before COM is asked to unload libraries,
    // since a library with a live object stays loaded.
    void TearDown() override
    {
        if (Handler != nullptr)
            Handler->Release();
        Server.Stop();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    LONG Login() { return GatewayLogin_AsAlice(Handler, Server); }
    // Release returns the count that is left, so the pair reads the reference count without
    // changing it.
    LONG HandlerReferences()
    {
        Handler->AddRef();
        return (LONG)Handler->Release();
    }

    PlvEmulatedServer Server;
    IGatewayHandler* Handler = nullptr;
};

TEST_F(ItemBindingTest, AnItemOpensTheLoggedOnHandlerItIsBoundTo)
{
    ASSERT_EQ(Login(), 0);
    Item I;
    // The baseline is read after the login, so the checks below depend only on what the item adds
    // or drops.
    LONG Before = HandlerReferences();
    // VARIANT_FALSE lends the handler: the item stores it and the count stays. The second attach,
    // with VARIANT_TRUE, replaces the lent pointer and takes one reference, so the total is Before
    // + 1 and nothing is released for the first.
    ASSERT_EQ(I->AttachGateway(Handler, VARIANT_FALSE), S_OK);
    EXPECT_EQ(HandlerReferences(), Before);
    ASSERT_EQ(I->AttachGateway(Handler, VARIANT_TRUE), S_OK);
    EXPECT_EQ(HandlerReferences(), Before + 1);

    LvComPtr<IDispatch> Opened;
    ASSERT_EQ(I->OpenGateway(Opened.Put()), S_OK);
    ASSERT_NE(Opened.Get(), nullptr);
    LvComPtr<IGatewayHandler> Same;
    ASSERT_EQ(Opened->QueryInterface(IID_IGatewayHandler, Same.PutVoid()), S_OK);
    EXPECT_EQ(Same.Get(), Handler);
    // The handler the item opens is the logged-on one: it holds the session.
    LvBstr Token;
    LONG User = 0, Status = 99;
    EXPECT_EQ(Same->GetAuthToken(Token.Put(), &User, &Status), S_OK);
    EXPECT_GT(SysStringLen(Token.Get()), 0u);
    // Both references must go before the handler is detached, or they would be counted in the
    // check for Before + 1.
    Same.Reset();
    Opened.Reset();

    LvComPtr<IDispatch> Detached;
    ASSERT_EQ(I->DetachGateway(Detached.Put()), S_OK);
    // The item's own reference passes to the caller: the count stays at Before + 1 and falls only
    // when Detached is reset. A second detach then finds nothing and the option bit is clear.
    EXPECT_EQ(HandlerReferences(), Before + 1);
    Detached.Reset();
    EXPECT_EQ(HandlerReferences(), Before);
    EXPECT_EQ(I->DetachGateway(Detached.Put()), E_UNEXPECTED);
    EXPECT_EQ(I->m_options & ItemOptHoldsGateway, 0u);
}

TEST_F(ItemBindingTest, AnUnownedHandlerIsHandedOutWithAReference)
{
    Item I;
    LONG Before = HandlerReferences();
    ASSERT_EQ(I->AttachGateway(Handler, VARIANT_FALSE), S_OK);
    LvComPtr<IDispatch> Detached;
    ASSERT_EQ(I->DetachGateway(Detached.Put()), S_OK);
    // The item held no reference it could pass on, so detaching adds one for the caller. Either
    // way the caller ends up with exactly one to release.
    EXPECT_EQ(HandlerReferences(), Before + 1);
    Detached.Reset();
    EXPECT_EQ(HandlerReferences(), Before);
}

TEST_F(ItemBindingTest, TheBindingGoesToAnotherItem)
{
    Item From, To;
    From->m_serverMapId = 7;
    From->m_gatewayMode = 0x123;
    ASSERT_EQ(From->AttachGateway(Handler, VARIANT_TRUE), S_OK);
    // The map id, the mode and the handler all arrive, and the target's option bit says that it
    // holds the handler.
    EXPECT_EQ(CopyServerBinding(From.Object, To.Object), 0);
    EXPECT_EQ(To->m_serverMapId, 7);
    EXPECT_EQ(To->m_gatewayMode, 0x123u);
    EXPECT_EQ((void*)To->m_gateway, (void*)Handler);
    EXPECT_NE(To->m_options & ItemOptHoldsGateway, 0u);

    // A mode that keeps the handler hands on the rest alone.
    Item Kept;
    From->m_gatewayMode |= ItemModeKeepGateway;
    EXPECT_EQ(CopyServerBinding(From.Object, Kept.Object), 0);
    EXPECT_EQ(Kept->m_gateway, nullptr);
}

TEST(ItemBindingUnboundTest, AnUnboundItemHasNoServerAndNoHandler)
{
    Item I;
    // The out pointers start as 1, not null, so that the null checks prove that the failing calls
    // cleared them.
    IDispatch* Gateway = (IDispatch*)1;
    EXPECT_EQ(I->OpenGateway(&Gateway), (HRESULT)ItemBindNoServerMapId);
    EXPECT_EQ(Gateway, nullptr);
    EXPECT_EQ(I->AttachGateway(NULL, VARIANT_TRUE), E_POINTER);
    EXPECT_EQ(I->AttachServerMap(NULL, VARIANT_TRUE), E_POINTER);
    IDispatch* Server = (IDispatch*)1;
    EXPECT_EQ(I->DetachServerMap(&Server), E_UNEXPECTED);
    EXPECT_EQ(Server, nullptr);
    I->m_serverMapId = 9;
    // Setting no server is a success with S_FALSE, and it also drops the server-map id set just
    // before.
    EXPECT_EQ(I->put_Server(NULL), S_FALSE);
    EXPECT_EQ(I->m_serverMapId, 0);
    LONG Mode = 0;
    EXPECT_EQ(I->get_LVGatewayMode(&Mode), S_OK);
    // An item that was given no mode reports 0xCE, not 0.
    EXPECT_EQ(Mode, 0xCE);
    EXPECT_EQ(I->put_LVServerMapId(4), S_OK);
    LONG Id = 0;
    EXPECT_EQ(I->get_LVServerMapId(&Id), S_OK);
    EXPECT_EQ(Id, 4);
}

TEST(ItemBindingUnboundTest, AStoreKeyMustLieBelowTheClientsKey)
{
    // A key passes only as a plain relative path. "LvKvt\..\..\Run" starts below the client's key
    // and climbs out again, so looking at the first part alone would not be enough; empty parts, a
    // leading dot, a colon and a forward slash are refused too.
    struct Case {
        const WCHAR* Key;
        bool Below;
    } Cases[] = {
        {u"LvKvt\\Servers", true},
        {u"Profiles\\Work", true},
        {u"Servers", true},
        {u"", false},
        {NULL, false},
        {u"..", false},                  // the client key itself
        {u"..\\..\\Other", false},       // the maker's key and beyond
        {u"LvKvt\\..\\..\\Run", false},
        {u".Root", false},               // the root of the user's keys
        {u"\\Software\\Other", false},
        {u"LvKvt\\\\Servers", false},
        {u"LvKvt\\", false},
        {u"C:\\Keys", false},
        {u"LvKvt/Servers", false},
    };
    // The index names the failing case, because Key can be NULL and could not be printed as text.
    for (size_t I = 0; I < sizeof Cases / sizeof Cases[0]; I++)
        EXPECT_EQ(ItemStoreKey_IsBelowClientKey(Cases[I].Key), Cases[I].Below) << I;
}

// The item finds its Server object by its server-map id in the store, the
// store's test double.
class ItemStoreTest : public PlvRootTest {
protected:
    // The test double looks its server maps up under Known, where the value name is the id. Ids 5
    // and 8 exist; the tests rely on 6 being absent.
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvServerMaps.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
        HKEY Known = NULL;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps\\Known", 0, NULL, 0,
                                  KEY_ALL_ACCESS, NULL, &Known, NULL),
                  ERROR_SUCCESS);
        const WCHAR Address[] = u"http://127.0.0.1/lvcgi/lv.py/";
        // The size is in bytes and includes the terminator, as REG_SZ data must; sizeof on the
        // array gives both.
        RegSetValueExW(Known, u"5", 0, REG_SZ, (const BYTE*)Address, sizeof Address);
        const WCHAR Site[] = u"http://127.0.0.1/";
        RegSetValueExW(Known, u"8", 0, REG_SZ, (const BYTE*)Site, sizeof Site);
        RegCloseKey(Known);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // Reads back what the double noted about its last call. A missing value gives "(none)", which
    // keeps "not passed" apart from an empty text.
    static std::u16string DoubleText(const WCHAR* name)
    {
        WCHAR Text[MAX_PATH];
        if (RegistryKey(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps").QueryString(name, MAX_PATH, Text) !=
            ERROR_SUCCESS)
            return u"(none)";
        return Text;
    }
};

TEST_F(ItemStoreTest, TheServerMapIdFindsTheServerObject)
{
    Item I;
    I->m_serverMapId = 5;
    LvComPtr<IDispatch> Server;
    ASSERT_EQ(I->get_Server(Server.Put()), S_OK);
    ASSERT_NE(Server.Get(), nullptr);
    LvComPtr<IUnknown> AsServer;
    EXPECT_EQ(Server->QueryInterface(IID_IServer, AsServer.PutVoid()), S_OK);
    AsServer.Reset();
    Server.Reset();
    // The id reached the store as decimal text, and no base key was passed because the item has no
    // store key property.
    EXPECT_EQ(DoubleText(u"LastFind"), u"5");
    EXPECT_EQ(DoubleText(u"LastBaseKey"), u"(none)");

    // An id that the store does not know gives ItemBindNoServerMap, while an item without an id
    // gives ItemBindNoServerMapId. The server found for 5 is not used again after the id has
    // changed.
    I->m_serverMapId = 6;
    IDispatch* Gateway = (IDispatch*)1;
    EXPECT_EQ(I->OpenGateway(&Gateway), (HRESULT)ItemBindNoServerMap);
    EXPECT_EQ(Gateway, nullptr);
}

TEST_F(ItemStoreTest, TheItemsStoreKeyIsTakenOnlyBelowTheClientsKey)
{
    struct Case {
        const WCHAR* Key;
        HRESULT Result;
        const WCHAR* Given;
    } Cases[] = {
        {u"..\\..\\Other", E_ACCESSDENIED, u"(none)"},
        {u".", E_ACCESSDENIED, u"(none)"},
        {u"Profiles\\Work", S_OK, u"Profiles\\Work"},
    };
    for (const Case& C : Cases) {
        HKEY Double = NULL;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\PlvTest\\ServerMaps", 0, KEY_ALL_ACCESS, &Double) ==
            ERROR_SUCCESS) {
            // The note of an earlier round is removed, so a refused key shows "(none)" only if the
            // store was not given one this time.
            RegDeleteValueW(Double, u"LastBaseKey");
            RegCloseKey(Double);
        }
        Item I;
        I->m_serverMapId = 5;
        // The key takes both parts: the option bit here and the property in the item's info block.
        I->m_options |= ItemOptStoreKeyAttribute;
        ASSERT_EQ(LvxInfo_SetProperty(u"LVServer StoreRegistryKey", C.Key, 1, &I->m_infoBlock), S_OK);
        LvComPtr<IDispatch> Server;
        EXPECT_EQ(I->get_Server(Server.Put()), C.Result);
        Server.Reset();
        EXPECT_EQ(DoubleText(u"LastBaseKey"), C.Given);
    }
}

TEST_F(ItemStoreTest, AddressesNameTheCommandAndTheHandleBelowTheServer)
{
    Item Document, Element;
    ASSERT_EQ(Document->put_TypeNum(3), S_OK);
    ASSERT_EQ(Document->put_HandleNum(7), S_OK);
    LvBstr Type(u"application/pdf");
    ASSERT_EQ(Document->put_MimeType(Type.Get()), S_OK);
    Document->m_serverMapId = 8;
    LvBstr Url;
    ASSERT_EQ(Document->get_URL(Url.Put()), S_OK);
    EXPECT_EQ(std::u16string(Url.Get()), u"http://127.0.0.1/lvcgi/lv.py/Get/File-7");

    // A content element's name is percent-encoded below its referrer's address.
    ASSERT_EQ(Element->put_TypeNum(18), S_OK);
    LvBstr Title(u"Q&A report \u00FC.txt");
    ASSERT_EQ(Element->put_Title(Title.Get()), S_OK);
    // A content element has no address of its own, so without a referrer the call fails.
    EXPECT_EQ(Element->get_URL(Url.Put()), E_FAIL);
    // The referrer is stored directly in the field, so the reference for it is added by hand.
    Document->AddRef();
    Element->m_referrerItem = Document.Object;
    ASSERT_EQ(Element->get_URL(&Url.Bstr), S_OK);
    // The slash in the MIME type stays a separator, while the title is encoded: "&" becomes %26, a
    // space %20, and U+00FC its two UTF-8 bytes %C3%BC.
    EXPECT_EQ(std::u16string(Url.Get()), u"http://127.0.0.1/lvcgi/lv.py/Get/File-7/application/pdf/Q%26A%20report%20%C3%BC.txt");
}

TEST(ItemUrlTest, NamesArePercentEncodedAsRfc3986Asks)
{
    // Letters, digits and "-", ".", "_", "~" stay; other characters are written as one %XX for
    // each UTF-8 byte, so U+00E9 gives %C3%A9. A percent sign is encoded as well, which means that
    // a name encoded twice changes twice: "a b" to "a%20b" to "a%2520b".
    struct Case {
        const WCHAR* Name;
        const WCHAR* Encoded;
    } Cases[] = {
        {u"Plan.txt", u"Plan.txt"},
        {u"A-Z_a.z~09", u"A-Z_a.z~09"},
        {u"a b", u"a%20b"},
        {u"a/b\\c", u"a%2Fb%5Cc"},
        {u"100%", u"100%25"},
        {u"\u00E9t\u00E9", u"%C3%A9t%C3%A9"},
        {u"#?&=+", u"%23%3F%26%3D%2B"},
        {u"", u""},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ItemUrl_EncodeName(C.Name), std::u16string(C.Encoded));
}

}  // namespace
