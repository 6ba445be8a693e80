// The item's content: set as a file name, a stream or a document, and
// handed out as its MIME type calls for: a Word document of the running
// application, an XML or HTML document, a text, or the stream.
#include "items/itemobj.h"

#include "com/active.h"
#include "msxml/msxml.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfobuild.h"
#include "support/variantholder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Word as far as the item drives it: the application's Documents, whose
// Open records the file it is given and answers a document.
class Automation : public IDispatch {
public:
    // The constructor takes the names the object answers to, each with its DISPID. Derived classes
    // hand over their table here and implement just Invoke.
    explicit Automation(std::vector<std::pair<std::u16string, DISPID>> Names) : m_names(std::move(Names)) {}
    virtual ~Automation() = default;
    // IUnknown and IDispatch are the two interfaces answered. Any other request sets the out
    // pointer to NULL before E_NOINTERFACE, and a successful one adds the reference the caller has
    // to release.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = riid == IID_IUnknown || riid == IID_IDispatch ? static_cast<IDispatch*>(this) : NULL;
        if (*ppv == NULL)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is copied to a local because delete this destroys m_refs before the return.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }
    HRESULT GetTypeInfoCount(UINT* Count) override
    {
        *Count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* Names, UINT Count, LCID, DISPID* Ids) override
    {
        // The comparison is exact, upper and lower case included, and one name is resolved per
        // call. A request with several names falls through to DISP_E_UNKNOWNNAME.
        for (const auto& Entry : m_names)
            if (Count == 1 && Entry.first == Names[0]) {
                Ids[0] = Entry.second;
                return S_OK;
            }
        Ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }

private:
    std::vector<std::pair<std::u16string, DISPID>> m_names;
    // A new object starts with one reference that belongs to whoever created it, so a fresh object
    // can be handed out without AddRef.
    ULONG m_refs = 1;
};

// It knows no names and refuses every Invoke, so a caller can hold the document and release it but
// not drive it.
class WordDocument : public Automation {
public:
    WordDocument() : Automation({}) {}
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return DISP_E_MEMBERNOTFOUND;
    }
};

class WordDocuments : public Automation {
public:
    WordDocuments() : Automation({{u"Open", 1}}) {}
    std::vector<std::u16string> Opened;
    HRESULT Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS* Params, VARIANT* Result, EXCEPINFO*,
                   UINT*) override
    {
        // Open has to come as a method call with exactly one BSTR argument. Further arguments,
        // even optional ones, would make it fail here and leave Opened unchanged.
        if (Id != 1 || !(Flags & DISPATCH_METHOD) || Params->cArgs != 1 || Params->rgvarg[0].vt != VT_BSTR)
            return DISP_E_MEMBERNOTFOUND;
        Opened.push_back(Params->rgvarg[0].bstrVal);
        Result->vt = VT_DISPATCH;
        // The document's first reference passes to the caller through Result, so none is added
        // here.
        Result->pdispVal = new WordDocument;
        return S_OK;
    }
};

class WordApplication : public Automation {
public:
    WordApplication() : Automation({{u"Documents", 1}}) {}
    // The application keeps one WordDocuments for its whole life, which lets a test read Opened
    // after the item has dropped its own references.
    LvComPtr<WordDocuments> Documents = LvComPtr_Make<WordDocuments>();
    HRESULT Invoke(DISPID Id, REFIID, LCID, WORD Flags, DISPPARAMS*, VARIANT* Result, EXCEPINFO*, UINT*) override
    {
        if (Id != 1 || !(Flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        Result->vt = VT_DISPATCH;
        Result->pdispVal = Documents.Get();
        // Unlike a document from Open, this object stays owned by the application, so the caller
        // needs a reference of its own.
        Documents->AddRef();
        return S_OK;
    }
};

// It must stay the same class id as the text written under Word.Application\CLSID in the Word
// test, since the registry leads from the ProgID to this id and the id to the registered object.
const CLSID WordClass = {0x000209FF, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class ItemContentsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        // The XML cases and the test that creates a DOMDocument need msxml3 registered. A failed
        // registration stops the test here with the tool's output.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // Libraries can be unloaded here once no object of theirs is alive, which is why the tests
        // release items and documents before they end.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // The item is built from a block of name and value pairs: the title, and with Local also a
    // document entry naming the local file. A NULL Mime leaves the type unset.
    static LvComPtr<CItemObj> NewItem(const WCHAR* Mime, const WCHAR* Local = NULL)
    {
        std::vector<const WCHAR*> Names = {u"title"}, Values = {u"Content"};
        if (Local != NULL) {
            Names.push_back(u"document");
            Values.push_back(Local);
        }
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_Build(Names.data(), Values.data(), (int)Names.size(), NULL, &Block), 0);
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>(nullptr, Block);
        // The block belongs to this helper and goes as soon as the item is constructed, so nothing
        // afterwards may point into it.
        GlobalFree(Block);
        if (Mime != NULL) {
            LvBstr Type(Mime);
            EXPECT_EQ(Item->put_MimeType(Type.Get()), S_OK);
        }
        return Item;
    }
    // The caller gets the stream's one reference and takes it over with Attach. The position is
    // left behind the last byte written, so a reader that starts at the current position finds
    // nothing until it seeks back.
    static IStream* StreamOf(const std::string& Bytes)
    {
        IStream* Stream = NULL;
        CreateStreamOnHGlobal(NULL, TRUE, &Stream);
        ULONG Written = 0;
        Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written);
        return Stream;
    }
    // It rewinds before reading, so the answer doesn't depend on where earlier reads or writes
    // left the position. The stream is left behind the bytes read.
    static std::string BytesOf(IUnknown* Object)
    {
        LvComPtr<IStream> Stream;
        EXPECT_EQ(Object->QueryInterface(IID_IStream, Stream.PutVoid()), S_OK);
        if (Stream.Get() == NULL)
            return "(no stream)";
        LARGE_INTEGER Zero = {};
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        // One read of at most 4096 bytes is made, so longer content would come back cut off. The
        // string is then shrunk to what was read.
        std::string Bytes(4096, '\0');
        ULONG Read = 0;
        Stream->Read(Bytes.data(), (ULONG)Bytes.size(), &Read);
        Bytes.resize(Read);
        return Bytes;
    }
    // An existing file is replaced. The helper returns void because ASSERT_NE needs that, so after
    // a failure here the calling test still runs on.
    static void Touch(const std::u16string& Path, const std::string& Bytes)
    {
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL);
        CloseHandle(File);
    }
    // The pointer is borrowed: no reference is added, so the VARIANT must not outlive the object
    // and must not be cleared as if it owned one.
    static VARIANT Unknown(IUnknown* Object)
    {
        VARIANT V;
        V.vt = VT_UNKNOWN;
        V.punkVal = Object;
        return V;
    }
};

TEST_F(ItemContentsTest, TheContentIsHandedOutAsItsMimeTypeCallsFor)
{
    // The CSV bytes are a UTF-16 byte order mark and three characters, 2 + 3 * 2 = 8 bytes. The
    // length is given because of the zero bytes inside, and the literal is split so that the hex
    // escape \xFE doesn't swallow the following "a".
    const struct {
        const WCHAR* Mime;
        std::string Bytes;
        VARTYPE Type;
        const WCHAR* Text;
    } Cases[] = {
        {u"text/plain", "Harbour bridge", VT_BSTR, u"Harbour bridge"},
        {u"text/csv", std::string("\xFF\xFE" "a\0,\0b\0", 8), VT_BSTR, u"a,b"},
        {u"text/xml", "<plan><cost>12</cost></plan>", VT_DISPATCH, NULL},
        {u"text/html", "<html><body><p>Plan</p></body></html>", VT_DISPATCH, NULL},
        {u"application/octet-stream", "\x01\x02", VT_UNKNOWN, NULL},
        // Broken XML ends on the stream as well.
        {u"text/xml", "<plan>", VT_UNKNOWN, NULL},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Bytes);
        LvComPtr<CItemObj> Item = NewItem(Case.Mime);
        LvComPtr<IStream> Content;
        Content.Attach(StreamOf(Case.Bytes));
        VARIANT Set = Unknown(Content.Get());
        ASSERT_EQ(Item->put_Contents(Set), S_OK);
        // With the test's own reference gone, what get_Contents answers has to come from what the
        // item itself holds.
        Content.Reset();
        LvVariant Out;
        ASSERT_EQ(Item->get_Contents(Out.Get()), S_OK);
        // The type is asserted, not merely expected, since the branches below read the union
        // member that belongs to it.
        ASSERT_EQ(Out.Value.vt, Case.Type);
        if (Case.Type == VT_BSTR) {
            EXPECT_EQ(std::u16string(Out.Value.bstrVal), Case.Text);
        } else if (Case.Type == VT_UNKNOWN) {
            // All bytes must still be there from the start, also for the broken XML, where a parse
            // was called for by the type.
            EXPECT_EQ(BytesOf(Out.Value.punkVal), Case.Bytes);
        } else if (std::u16string(Case.Mime) == u"text/xml") {
            LvComPtr<IXMLDOMDocument> Dom;
            ASSERT_EQ(Out.Value.pdispVal->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
            LvComPtr<IXMLDOMElement> Root;
            ASSERT_EQ(Dom->get_documentElement(Root.Put()), S_OK);
            LvBstr Xml;
            Root->get_xml(Xml.Put());
            // The root element's text is compared instead of the whole document's, so nothing that
            // stands around the root matters.
            EXPECT_EQ(std::u16string(Xml.Get()), u"<plan><cost>12</cost></plan>");
            Root.Reset();
            Dom.Reset();
        } else {
            LvComPtr<IPersist> Page;
            ASSERT_EQ(Out.Value.pdispVal->QueryInterface(IID_IPersist, Page.PutVoid()), S_OK);
            CLSID Class = {};
            // The class id tells an HTML document apart from any other object that offers
            // IDispatch.
            Page->GetClassID(&Class);
            EXPECT_EQ(Class, CLSID_HTMLDocument);
        }
    }
}

TEST_F(ItemContentsTest, TheLocalFileOrTheContentFileIsReadWhenNoStreamIsHeld)
{
    Touch(u"C:\\local.txt", "from the local file");
    Touch(u"C:\\named.txt", "from the named file");
    LvComPtr<CItemObj> Local = NewItem(u"text/plain", u"C:\\local.txt");
    LvComPtr<CItemObj> Named = NewItem(u"text/plain");
    LvVariant Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"C:\\named.txt");
    ASSERT_EQ(Named->put_Contents(Name.Value), S_OK);
    // The name is freed before the item is read, so the item has to answer from its own record of
    // it.
    Name.Reset();
    for (auto [Item, Expected] :
         {std::pair{Local.Get(), u"from the local file"}, std::pair{Named.Get(), u"from the named file"}}) {
        LvVariant Out;
        ASSERT_EQ(Item->get_Contents(Out.Get()), S_OK);
        ASSERT_EQ(Out.Value.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(Out.Value.bstrVal), Expected);
    }
    Local.Reset();
    Named.Reset();
    // An item with neither a stream, a local file nor a content name has nothing to read and
    // answers E_FAIL.
    LvComPtr<CItemObj> None = NewItem(u"text/plain");
    VARIANT Out;
    VariantInit(&Out);
    EXPECT_EQ(None->get_Contents(&Out), E_FAIL);
    None.Reset();
    LvComPtr<CItemObj> Missing = NewItem(u"text/plain", u"C:\\missing.txt");
    EXPECT_TRUE(FAILED(Missing->get_Contents(&Out)));
    // Both failed calls must leave the VARIANT empty, so a caller has nothing to release after a
    // failure.
    EXPECT_EQ(Out.vt, VT_EMPTY);
}

// The VARIANT passed in is itself the request: VT_UNKNOWN with a stream gets the bytes copied into
// it, VT_UNKNOWN with NULL gets the held stream, and a type such as VT_I4 comes back unchanged
// with S_OK.
TEST_F(ItemContentsTest, AskedForAStreamTheContentIsCopiedOrHandedOver)
{
    LvComPtr<CItemObj> Item = NewItem(u"text/plain");
    LvComPtr<IStream> Content;
    Content.Attach(StreamOf("the content"));
    VARIANT Set = Unknown(Content.Get());
    ASSERT_EQ(Item->put_Contents(Set), S_OK);
    LvComPtr<IStream> Target;
    Target.Attach(StreamOf(""));
    VARIANT Into = Unknown(Target.Get());
    ASSERT_EQ(Item->get_Contents(&Into), S_OK);
    EXPECT_EQ(BytesOf(Target.Get()), "the content");
    LvVariant Handed;
    Handed.Value = Unknown(NULL);
    ASSERT_EQ(Item->get_Contents(Handed.Get()), S_OK);
    // Comparing the pointers shows that the very stream put in is handed over, not a copy. Handed
    // owns a reference to it, which the Reset below gives back.
    EXPECT_EQ(Handed.Value.punkVal, static_cast<IUnknown*>(Content.Get()));
    Handed.Reset();
    VARIANT Other;
    Other.vt = VT_I4;
    Other.lVal = 5;
    EXPECT_EQ(Item->get_Contents(&Other), S_OK);
    EXPECT_EQ(Other.vt, VT_I4);
}

TEST_F(ItemContentsTest, AWordDocumentOpensInTheRunningApplication)
{
    Touch(u"C:\\letter.doc", "word bytes");
    LvComPtr<CItemObj> Item = NewItem(u"application/msword", u"C:\\letter.doc");
    // Without Word the stream comes back.
    LvVariant Out;
    ASSERT_EQ(Item->get_Contents(Out.Get()), S_OK);
    ASSERT_EQ(Out.Value.vt, VT_UNKNOWN);
    EXPECT_EQ(BytesOf(Out.Value.punkVal), "word bytes");
    // Out must be emptied before it is used again: still holding a stream, it would be taken as a
    // request to copy into that stream.
    Out.Reset();

    HKEY Key = NULL;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Word.Application\\CLSID", 0, NULL, 0, KEY_WRITE, NULL, &Key, NULL),
              ERROR_SUCCESS);
    const WCHAR Clsid[] = u"{000209FF-0000-0000-C000-000000000046}";
    // REG_SZ data is counted in bytes with its terminator: 38 characters and the zero make 39 * 2
    // = 78, which is what sizeof gives for the array.
    ASSERT_EQ(RegSetValueExW(Key, NULL, 0, REG_SZ, (const BYTE*)Clsid, sizeof(Clsid)), ERROR_SUCCESS);
    RegCloseKey(Key);
    LvComPtr<WordApplication> Word = LvComPtr_Make<WordApplication>();
    DWORD Entry = 0;
    // A strong registration holds a reference to the application until it is revoked, so Entry is
    // kept for RevokeActiveObject at the end.
    ASSERT_EQ(RegisterActiveObject(Word.Get(), WordClass, ACTIVEOBJECT_STRONG, &Entry), S_OK);
    ASSERT_EQ(Item->get_Contents(Out.Get()), S_OK);
    ASSERT_EQ(Out.Value.vt, VT_DISPATCH);
    ASSERT_EQ(Word->Documents->Opened.size(), 1u);
    // Word is given the path of the local file, not a stream or a temporary copy.
    EXPECT_EQ(Word->Documents->Opened[0], u"C:\\letter.doc");
    Out.Reset();
    EXPECT_EQ(RevokeActiveObject(Entry, NULL), S_OK);
}

TEST_F(ItemContentsTest, PuttingTheContentTakesANameAStreamOrADocument)
{
    LvComPtr<CItemObj> Item = NewItem(u"text/plain");
    LvComPtr<IXMLDOMDocument> Dom;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
    LvBstr Markup(u"<plan/>");
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    Dom->loadXML(Markup.Get(), &Loaded);
    LvVariant Document;
    Document.Value.vt = VT_DISPATCH;
    // QueryInterface puts a counted reference straight into the VARIANT, and Document.Reset
    // releases it later.
    ASSERT_EQ(Dom->QueryInterface(IID_IDispatch, (void**)&Document.Value.pdispVal), S_OK);
    ASSERT_EQ(Item->put_Contents(Document.Value), S_OK);
    ASSERT_NE(Item->m_contentsObject, nullptr);
    // The markup is searched for instead of compared, because a saved document may carry more than
    // the text that was loaded.
    EXPECT_NE(BytesOf(Item->m_contentsObject).find("<plan/>"), std::string::npos);
    Document.Reset();
    Dom.Reset();

    LvComPtr<IPersistStreamInit> Page;
    ASSERT_EQ(CoCreateInstance(CLSID_HTMLDocument, NULL, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit, Page.PutVoid()),
              S_OK);
    LvComPtr<IStream> Html;
    Html.Attach(StreamOf("<p>page</p>"));
    LARGE_INTEGER Zero = {};
    // StreamOf leaves the position at the end and Load reads from the current one, so without this
    // seek the page would be loaded empty.
    Html->Seek(Zero, STREAM_SEEK_SET, NULL);
    ASSERT_EQ(Page->Load(Html.Get()), S_OK);
    Html.Reset();
    Document.Value.vt = VT_DISPATCH;
    ASSERT_EQ(Page->QueryInterface(IID_IDispatch, (void**)&Document.Value.pdispVal), S_OK);
    ASSERT_EQ(Item->put_Contents(Document.Value), S_OK);
    EXPECT_NE(BytesOf(Item->m_contentsObject).find("<p>page</p>"), std::string::npos);
    Document.Reset();
    Page.Reset();

    // A name replaces the stream.
    LvVariant Name;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"C:\\content.bin");
    ASSERT_EQ(Item->put_Contents(Name.Value), S_OK);
    EXPECT_EQ(Item->m_contentsObject, nullptr);
    EXPECT_EQ(std::u16string(Item->m_contentsPath.Get()), u"C:\\content.bin");
    Name.Reset();

    // What cannot be content.
    VARIANT Other;
    Other.vt = VT_DISPATCH;
    // The item's own IDispatch serves as an object that is neither an XML nor an HTML document.
    // Other merely borrows the pointer and is never cleared.
    Other.pdispVal = static_cast<IItemObj*>(Item.Get());
    EXPECT_EQ(Item->put_Contents(Other), E_NOTIMPL);
    Other.pdispVal = NULL;
    EXPECT_EQ(Item->put_Contents(Other), E_NOTIMPL);
    EXPECT_EQ(Item->put_Contents(Unknown(NULL)), E_NOTIMPL);
    LvComPtr<IUnknown> NoStream;
    // This yields a live object that is not a stream. It is answered with E_NOINTERFACE, whereas a
    // NULL pointer gets E_NOTIMPL.
    ASSERT_EQ(Item->QueryInterface(IID_IConnectionPointContainer, NoStream.PutVoid()), S_OK);
    EXPECT_EQ(Item->put_Contents(Unknown(NoStream.Get())), E_NOINTERFACE);
    NoStream.Reset();
    Other.vt = VT_I4;
    EXPECT_EQ(Item->put_Contents(Other), E_INVALIDARG);

    // Clearing answers E_NOTIMPL though it cleared, here and in the referrer.
    LvComPtr<IDispatch> Referrer;
    // The referrer is fetched before the test works on m_referrerItem directly. It gets a stream
    // of its own, so that clearing the outer item has something to clear there.
    ASSERT_EQ(Item->get_ReferrerItemObject(Referrer.Put()), S_OK);
    LvComPtr<IStream> Content;
    Content.Attach(StreamOf("x"));
    ASSERT_EQ(Item->m_referrerItem->put_Contents(Unknown(Content.Get())), S_OK);
    Content.Reset();
    VARIANT Empty;
    VariantInit(&Empty);
    EXPECT_EQ(Item->put_Contents(Empty), E_NOTIMPL);
    EXPECT_TRUE(Item->m_contentsPath.IsEmpty());
    EXPECT_EQ(Item->m_contentsObject, nullptr);
    EXPECT_EQ(Item->m_referrerItem->m_contentsObject, nullptr);
}
}  // namespace
