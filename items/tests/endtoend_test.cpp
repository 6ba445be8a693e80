// The item library as its callers use it: ITEMCAT registered by plvregsvr,
// an item made by ProgID and filled from a captured PROPFIND listing read by
// the XML library, its properties read by name through IDispatch, its
// record round-tripped through an item file, IPersistStream and XMLDOM, and
// its binding to a gateway handler logged in to the emulated server.
#include "itemcat.h"
#include "gatewaylogin.h"

#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/dispatchroot.h"
#include "support/records/lvxinfoblock.h"
#include "support/variantholder.h"
#include "xml/xmlentity.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Takes one connection and counts what it is sent.
class CountingSink : public MyIDispatchEventSinkImpl<DItemObjEvents, DIID_DItemObjEvents> {
public:
    // Starts at 0 and goes up by one for each Invoke, whichever event it carries.
    int Calls = 0;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Calls++;
        return S_OK;
    }
};


// The helpers below are static and keep no state between calls. Those that return a raw VARIANT
// leave its clearing to the caller, while Object lends a pointer that must not be cleared.
class ItemEndToEndTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // Starting from -1 means a registration that never reports a status cannot pass for
        // success. The collected output is printed if the assertion fails.
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "PlvHtmlFilter.dll",
                                                   "LVGateway.dll", "ITEMCAT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // The test body's own pointers are gone by now, so COM can unload in-process servers that
        // report no objects left. This is done before the base fixture is torn down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // Looks the class up by ProgID, so the registration made in SetUp is exercised too. A failure
    // is recorded but does not stop the test, and the returned pointer can then be null.
    static LvComPtr<IDispatch> NewItem()
    {
        CLSID Class;
        EXPECT_EQ(CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class), S_OK);
        LvComPtr<IDispatch> Item;
        EXPECT_EQ(CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, Item.PutVoid()), S_OK);
        return Item;
    }

    // The records the XML library reads from the captured listing of
    // Collection-11 (the folder, its parent, its two documents).
    static std::vector<std::vector<BYTE>> ListedRecords()
    {
        std::string Reply = PlvTest_ReadFile(PlvTest_SourceDir() + "/items/tests/golden/listing-Collection-11.xml");
        EXPECT_FALSE(Reply.empty());
        LvComPtr<ILvOstraXmlEntity3> Filter;
        EXPECT_EQ(CoCreateInstance(CLSID_CXmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3, Filter.PutVoid()),
                  S_OK);
        std::vector<std::vector<BYTE>> Records;
        if (!Filter)
            return Records;
        // GHND gives movable memory, so the handle has to be locked to get an address and unlocked
        // again before it is handed on.
        HGLOBAL Input = GlobalAlloc(GHND, Reply.size());
        memcpy(GlobalLock(Input), Reply.data(), Reply.size());
        GlobalUnlock(Input);
        // The length goes along separately because a global block may be larger than what was
        // asked for. Input remains the test's to free, which happens only after parsing and
        // detaching are done.
        EXPECT_EQ(Filter->SetInputBuffer(Input, (DWORD)Reply.size(), 0x30000, u"http://127.0.0.1/"), 0);
        EXPECT_EQ(Filter->Parse(3, 0), 0);
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        EXPECT_EQ(Filter->DetachOutput(&Output, &Length), 0);
        const BYTE* At = (const BYTE*)GlobalLock(Output);
        // Each record begins with its own total size in 32 bits, and the next one follows
        // directly. Sizes of 100 and 60 put the records at offsets 0 and 100 and the next size at
        // 160. A size of 0, or one reaching past Length, ends the walk. The subtraction cannot
        // wrap, because the loop condition keeps Offset below Length.
        for (DWORD Offset = 0; Offset + 4 <= Length;) {
            DWORD Size = Lvx_Get32(At + Offset);
            if (Size == 0 || Size > Length - Offset)
                break;
            // The bytes are copied out, so the records stay valid after Output is freed below.
            Records.emplace_back(At + Offset, At + Offset + Size);
            Offset += Size;
        }
        GlobalUnlock(Output);
        GlobalFree(Output);
        GlobalFree(Input);
        return Records;
    }
    // Returns a copy of the first record carrying the id, or an empty vector when there is none.
    // The size is tested before the id is read, so a record shorter than the header is passed over
    // and not read out of bounds.
    static std::vector<BYTE> RecordOfItem(const std::vector<std::vector<BYTE>>& Records, DWORD Id)
    {
        for (const auto& Record : Records)
            if (Record.size() >= LvxHeaderSize && Lvx_Get32(&Record[LvxAtId]) == Id)
                return Record;
        return {};
    }

    // Builds a new byte array variant. The caller owns it and puts it into an LvVariant to have it
    // cleared.
    static VARIANT Bytes(const std::vector<BYTE>& Data)
    {
        VARIANT V;
        VariantInit(&V);
        EXPECT_EQ(SafeArray_FromBytes(&V, Data.data(), (ULONG)Data.size(), 0), S_OK);
        return V;
    }
    // The length is passed explicitly, so the text does not have to end at a zero character. The
    // caller owns the string.
    static VARIANT Text(const std::u16string& Value)
    {
        VARIANT V;
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocStringLen(Value.data(), (UINT)Value.size());
        return V;
    }
    // The pointer is borrowed without AddRef. The variant must therefore not be cleared and must
    // not be used once the caller's own reference is gone.
    static VARIANT Object(IDispatch* Value)
    {
        VARIANT V;
        V.vt = VT_DISPATCH;
        V.pdispVal = Value;
        return V;
    }
    // A method or property by name; the result as text.
    static HRESULT Call(IDispatch* Item, const WCHAR* Name, WORD Flags, std::initializer_list<VARIANT> Arguments,
                        VARIANT* Result)
    {
        return Dispatch_CallByName(Item, Name, Flags, Arguments, Result);
    }
    // Whatever type the property has is converted to text, so numbers and strings can share one
    // table of expectations: a long of 20 comes back as "20". A failed read or conversion gives a
    // marker text, which then shows up in the failed comparison.
    static std::u16string Get(IDispatch* Item, const WCHAR* Name)
    {
        LvVariant Value;
        if (FAILED(Dispatch_GetProperty(Item, Name, Value.Get())))
            return u"(failed)";
        LvVariant AsText;
        return SUCCEEDED(VariantChangeType(AsText.Get(), Value.Get(), 0, VT_BSTR))
                   ? std::u16string(AsText.Value.bstrVal, SysStringLen(AsText.Value.bstrVal))
                   : u"(no text)";
    }
    // The item's record as GetPropStruct hands it out.
    static std::vector<BYTE> RecordOf(IDispatch* Item)
    {
        // The method fills this variant through the by-reference argument below. If it leaves
        // something other than a byte array there, the returned record is empty.
        LvVariant Out;
        VARIANT Ref;
        Ref.vt = VT_BYREF | VT_VARIANT;
        Ref.byref = Out.Get();
        EXPECT_EQ(Call(Item, u"GetPropStruct", DISPATCH_METHOD, {Ref}, NULL), S_OK);
        std::vector<BYTE> Record;
        if (Out.Value.vt == (VT_ARRAY | VT_UI1)) {
            const BYTE* Data = (const BYTE*)Out.Value.parray->pvData;
            // The length comes from the record's own first four bytes and not from the array's
            // bounds, so bytes after the record would not enter the comparisons.
            Record.assign(Data, Data + Lvx_Get32(Data));
        }
        return Record;
    }
    static std::vector<BYTE> Persisted(IDispatch* Item)
    {
        LvComPtr<IPersistStream> Persist;
        EXPECT_EQ(Item->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
        LvComPtr<IStream> Stream;
        // TRUE ties the global memory to the stream. It goes with the last release of the stream,
        // so the bytes are copied out while Stream still holds it.
        CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
        EXPECT_EQ(Persist->Save(Stream.Get(), FALSE), S_OK);
        Persist.Reset();
        HGLOBAL Memory = NULL;
        GetHGlobalFromStream(Stream.Get(), &Memory);
        STATSTG Stat = {};
        // The stream's size is taken from Stat, since the global block behind it may be larger
        // than what was written.
        Stream->Stat(&Stat, STATFLAG_NONAME);
        const BYTE* At = (const BYTE*)GlobalLock(Memory);
        std::vector<BYTE> Out(At, At + Stat.cbSize.QuadPart);
        GlobalUnlock(Memory);
        return Out;
    }
    static std::u16string Markup(IDispatch* Document)
    {
        LvComPtr<IXMLDOMDocument> Dom;
        EXPECT_EQ(Document->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
        LvBstr Xml;
        if (Dom.Get() != NULL)
            Dom->get_xml(Xml.Put());
        // SysStringLen gives 0 for a null string, so a document without markup comes out as an
        // empty text.
        return std::u16string(Xml.Get() != NULL ? Xml.Get() : u"", SysStringLen(Xml.Get()));
    }
    static std::u16string TempFile(const std::u16string& Name)
    {
        WCHAR Temp[MAX_PATH];
        DWORD Length = GetTempPathW(MAX_PATH, Temp);
        std::u16string Folder(Temp, Length);
        for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
            CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
        return Folder + Name;
    }
};

// The listed record is the reference for what is read back, and the item's first persisted image
// is the reference for the file and stream copies.
TEST_F(ItemEndToEndTest, AListedDocumentReadsByNameAndRoundTripsToEqualBytes)
{
    std::vector<std::vector<BYTE>> Records = ListedRecords();
    std::vector<BYTE> Listed = RecordOfItem(Records, 20);
    ASSERT_FALSE(Listed.empty());
    LvComPtr<IDispatch> Item = NewItem();
    ASSERT_NE(Item.Get(), nullptr);
    LvVariant Record;
    Record.Value = Bytes(Listed);
    LvVariant Result;
    ASSERT_EQ(Call(Item.Get(), u"SetPropStruct", DISPATCH_METHOD, {Record.Value}, Result.Get()), S_OK);
    Result.Reset();
    // The caller's array is destroyed before the record is read back, so the equality below cannot
    // rest on memory shared with it.
    Record.Reset();
    EXPECT_EQ(RecordOf(Item.Get()), Listed);

    // What the listing says of File-20, read by name.
    const struct {
        const WCHAR* Name;
        const WCHAR* Value;
    } Expected[] = {
        {u"Title", u"Plan.txt"},
        {u"HandleNum", u"20"},
        {u"MimeType", u"text/plain"},
        {u"Length", u"50"},
        {u"HighestVersionUsed", u"2"},
        {u"TypeNum", u"3"},
        {u"OwnerNum", u"5"},
        {u"ModifiedByNum", u"5"},
    };
    for (const auto& E : Expected)
        EXPECT_EQ(Get(Item.Get(), E.Name), E.Value) << std::string(E.Name, E.Name + std::char_traits<char16_t>::length(E.Name));

    // Through an item file.
    std::vector<BYTE> Image = Persisted(Item.Get());
    LvVariant File;
    File.Value = Text(TempFile(u"File-20.lvi"));
    // A zeroed VARIANT is VT_EMPTY. It is passed as the second argument of both the save and the
    // load.
    VARIANT None = {};
    ASSERT_EQ(Call(Item.Get(), u"SaveProps", DISPATCH_METHOD, {File.Value, None}, Result.Get()), S_OK);
    // The method reports its own status in the result, apart from the HRESULT, so both are
    // checked.
    EXPECT_EQ(Result.Value.lVal, 0);
    LvComPtr<IDispatch> FromFile = NewItem();
    ASSERT_EQ(Call(FromFile.Get(), u"LoadProps", DISPATCH_METHOD, {File.Value, None}, Result.Get()), S_OK);
    EXPECT_EQ(Result.Value.lVal, 0);
    EXPECT_EQ(RecordOf(FromFile.Get()), Listed);
    EXPECT_EQ(Persisted(FromFile.Get()), Image);
    File.Reset();

    // The record's header, field by field.
    const DWORD InfoSize = (DWORD)Listed.size() + 4;
    // For a record of 300 bytes InfoSize is 304, so the header holds 368 at offset 4 and 304 at
    // offset 28. Bytes not set below are expected to be 0.
    std::vector<BYTE> Header(64, 0);
    Header[0] = 2;
    Header[1] = 3;
    Lvx_Put32(&Header[4], 64 + InfoSize);
    Lvx_Put32(&Header[12], 0x6040);
    Lvx_Put32(&Header[20], 0xCE);
    Lvx_Put32(&Header[24], 64);
    Lvx_Put32(&Header[28], InfoSize);
    // The size is asserted first because the next line takes 64 bytes from the image and needs
    // them to be there.
    ASSERT_EQ(Image.size(), 64 + InfoSize);
    EXPECT_EQ(std::vector<BYTE>(Image.begin(), Image.begin() + 64), Header);

    // Through IPersistStream into another item.
    LvComPtr<IDispatch> Copy = NewItem();
    LvComPtr<IPersistStream> Persist;
    ASSERT_EQ(Copy->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
    LvComPtr<IStream> Stream;
    CreateStreamOnHGlobal(NULL, TRUE, Stream.Put());
    ULONG Written = 0;
    // This write leaves the stream's pointer at the end and nothing moves it back, so the S_OK
    // below depends on Load going to the start itself.
    Stream->Write(Image.data(), (ULONG)Image.size(), &Written);
    ASSERT_EQ(Persist->Load(Stream.Get()), S_OK);
    Stream.Reset();
    Persist.Reset();
    EXPECT_EQ(Persisted(Copy.Get()), Image);

    // Through XMLDOM: the listing's record renders as the listed document
    // and reads back to the same record, so the rendering of what was read
    // back is byte for byte the first.
    LvVariant Document;
    ASSERT_EQ(Dispatch_GetProperty(Item.Get(), u"XMLDOM", Document.Get()), S_OK);
    ASSERT_EQ(Document.Value.vt, VT_DISPATCH);
    std::u16string Rendered = Markup(Document.Value.pdispVal);
    // Just these fragments are looked for, so their order and the markup around them are free
    // here. The complete text is compared after the round trip below.
    for (const WCHAR* Part : {u"<href>File-20</href>", u"<displayname>Plan.txt</displayname>",
                              u"<getcontenttype>text/plain</getcontenttype>",
                              u"<getcontentlength>50</getcontentlength>", u"<parents><lvref handle=\"Collection-11\"/></parents>"})
        EXPECT_NE(Rendered.find(Part), std::u16string::npos) << std::string(Part, Part + std::char_traits<char16_t>::length(Part));
    LvComPtr<IDispatch> FromXml = NewItem();
    ASSERT_EQ(Dispatch_PutProperty(FromXml.Get(), u"XMLDOM", Document.Value), S_OK);
    EXPECT_EQ(RecordOf(FromXml.Get()), Listed);
    LvVariant Second;
    ASSERT_EQ(Dispatch_GetProperty(FromXml.Get(), u"XMLDOM", Second.Get()), S_OK);
    EXPECT_EQ(Markup(Second.Value.pdispVal), Rendered);

}

TEST_F(ItemEndToEndTest, AnItemBindsToAGatewayHandlerLoggedInToTheServer)
{
    PlvEmulatedServer Server;
    // The server keeps its repository under this test's own root and is seeded from the sample
    // file.
    ASSERT_TRUE(Server.Start(Root() + "/peer", {"--repository", Root() + "/repository", "--seed",
                                                PlvTest_SourceDir() + "/tests/server/samples/demo.json"}));
    LvComPtr<IGatewayHandler> Handler;
    Handler.Attach(GatewayLogin_NewHandler());
    ASSERT_NE(Handler.Get(), nullptr);
    LONG Status = GatewayLogin_AsAlice(Handler.Get(), Server);
    // The login has to succeed before going on, since the token read later comes from this
    // session.
    ASSERT_EQ(Status, 0);

    LvComPtr<IDispatch> Item = NewItem();
    // Gateway borrows Handler's pointer, so Handler has to stay alive while the variant is in use.
    VARIANT Gateway = Object(Handler.Get()), Owned;
    Owned.vt = VT_BOOL;
    Owned.boolVal = VARIANT_TRUE;
    LvVariant Result;
    ASSERT_EQ(Call(Item.Get(), u"AttachGateway", DISPATCH_METHOD, {Gateway, Owned}, Result.Get()), S_OK);
    ASSERT_EQ(Call(Item.Get(), u"OpenGateway", DISPATCH_METHOD, {}, Result.Get()), S_OK);
    ASSERT_EQ(Result.Value.vt, VT_DISPATCH);
    LvComPtr<IGatewayHandler> Opened;
    ASSERT_EQ(Result.Value.pdispVal->QueryInterface(IID_IGatewayHandler, Opened.PutVoid()), S_OK);
    // Getting the same pointer back shows that the item hands out the attached handler itself and
    // not a new one that would need its own login.
    EXPECT_EQ(Opened.Get(), Handler.Get());
    LvBstr Token;
    LONG UserNumber = 0;
    EXPECT_EQ(Opened->GetAuthToken(Token.Put(), &UserNumber, &Status), S_OK);
    EXPECT_GT(SysStringLen(Token.Get()), 0u);
    Opened.Reset();
    Result.Reset();

    // Two points of the event interface each take one sink.
    LvComPtr<IConnectionPointContainer> Container;
    ASSERT_EQ(Item->QueryInterface(IID_IConnectionPointContainer, Container.PutVoid()), S_OK);
    LvComPtr<IConnectionPoint> Points[2];
    DWORD Cookies[2] = {};
    LvComPtr<CountingSink> Sinks[2];
    // The same interface id is asked for twice, the second time with the first point already
    // taken. The item has to answer with another point, or the second Advise would meet the limit
    // tested below.
    for (int I = 0; I < 2; I++) {
        Sinks[I].Attach(new CountingSink);
        ASSERT_EQ(Container->FindConnectionPoint(DIID_DItemObjEvents, Points[I].Put()), S_OK);
        ASSERT_EQ(Points[I]->Advise(static_cast<DItemObjEvents*>(Sinks[I].Get()), &Cookies[I]), S_OK);
    }
    EXPECT_NE(Points[0].Get(), Points[1].Get());
    DWORD Second = 0;
    // The first point still holds its sink here, so a further one is refused even though it is a
    // different object.
    EXPECT_EQ(Points[0]->Advise(static_cast<DItemObjEvents*>(Sinks[1].Get()), &Second), CONNECT_E_ADVISELIMIT);
    for (int I = 0; I < 2; I++) {
        EXPECT_EQ(Points[I]->Unadvise(Cookies[I]), S_OK);
        Points[I].Reset();
        Sinks[I].Reset();
    }
    // The item goes before the handler it was given, and both go before the server is stopped.
    Container.Reset();
    Item.Reset();
    Handler.Reset();
    Server.Stop();
}
}  // namespace
