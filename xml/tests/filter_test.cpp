// The module's exports and the filter object's calls around a parse: class
// ids, registration, the input and results of one parse, errors.
#include "xmltest.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/regkey.h"

namespace {
// Tests the module from outside, as a COM client sees it: through its exports, found by name, and
// through the filter object. A parse follows a fixed order: give the input, call Parse, ask for
// the results, then detach the output, which can be done once. The calls answer with small status
// numbers, where 0 is success and 2 means that something the call needs is not there. The test
// holds a load of the module of its own, so the exports stay callable after the filter has been
// released.
class FilterTest : public XmlFilterTest {
protected:
    void SetUp() override
    {
        XmlFilterTest::SetUp();
        m_module = LoadLibraryW(u"XmlKit.dll");
        ASSERT_NE(m_module, nullptr);
    }
    // The filter goes before the module the test holds.
    void TearDown() override
    {
        // Releasing the filter runs code of the module, which must still be loaded then. Some
        // tests have released m_filter already, so this call counts on the pointer having been
        // cleared.
        Reference_Release(m_filter);
        FreeLibrary(m_module);
        XmlFilterTest::TearDown();
    }
    // The caller names the function type and nothing checks it against the export. An unknown name
    // gives NULL.
    template <typename T> T Export(const char* Name) { return (T)GetProcAddress(m_module, Name); }
    std::u16string ErrorText()
    {
        // Asking for the text succeeds without an error as well and then gives an empty one. The
        // string returned is a copy, since Text frees its own at the end of the function.
        LvBstr Text;
        EXPECT_EQ(m_filter->GetErrorText(Text.Put()), 0);
        return std::u16string(Text.Get());
    }

    HMODULE m_module = nullptr;
};

// One response: collection 10, named Projects, below collection 1. The item count is 1, yet the
// dumped output has two lines, because the parent gets an entry of its own.
const char Listing[] =
    "<multistatus><response><href>http://srv/lvweb/View/Collection-10</href><propstat><prop>"
    "<displayname>Projects</displayname><parents><lvref handle=\"Collection-1\"/></parents></prop>"
    "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";

TEST_F(FilterTest, TheModuleHandsOutTheFilterClassOnly)
{
    auto GetClassObject = Export<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    auto CanUnloadNow = Export<HRESULT (*)()>("DllCanUnloadNow");
    auto Version = Export<DWORD (*)()>("DllGetVersion");
    ASSERT_NE(GetClassObject, nullptr);
    EXPECT_EQ(Version(), 0x60006u);
    // Set to a value that is not NULL, so that the checks below show the failing calls clearing
    // the pointer. Object is prepared the same way.
    IClassFactory* Factory = (IClassFactory*)1;
    EXPECT_EQ(GetClassObject(CLSID_DOMDocument, IID_IClassFactory, (void**)&Factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(Factory, nullptr);
    EXPECT_EQ(GetClassObject(CLSID_CXmlFilter, IID_ILvOstraXmlEntity1, (void**)&Factory), E_NOINTERFACE);
    EXPECT_EQ(Factory, nullptr);
    ASSERT_EQ(GetClassObject(CLSID_CXmlFilter, IID_IClassFactory, (void**)&Factory), S_OK);
    IUnknown* Object = (IUnknown*)1;
    // Any outer object makes this a request for aggregation, and the filter will do for that. Its
    // own class refuses to be built into another object.
    EXPECT_EQ(Factory->CreateInstance(m_filter, IID_IUnknown, (void**)&Object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(Object, nullptr);
    // All three ids answer with one interface pointer.
    for (const IID* Iid : {&IID_ILvOstraXmlEntity1, &IID_ILvOstraXmlEntity2, &IID_ILvOstraXmlEntity3}) {
        ASSERT_EQ(Factory->CreateInstance(NULL, *Iid, (void**)&Object), S_OK);
        void* Same = NULL;
        EXPECT_EQ(Object->QueryInterface(IID_ILvOstraXmlEntity3, &Same), S_OK);
        EXPECT_EQ(Same, (void*)Object);
        ((IUnknown*)Same)->Release();
        // Creation and QueryInterface each gave a reference, so two releases are needed. One left
        // over would keep the module in use and fail the last check of this test.
        Object->Release();
    }
    // The lock alone must keep the module in use once the factory and the filter are gone. It
    // belongs to the module and not to one factory, so a second factory can take it back below.
    Factory->LockServer(TRUE);
    Factory->Release();
    Reference_Release(m_filter);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    ASSERT_EQ(GetClassObject(CLSID_CXmlFilter, IID_IClassFactory, (void**)&Factory), S_OK);
    Factory->LockServer(FALSE);
    Factory->Release();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(FilterTest, RegistrationWritesTheClassKeysAndUnregisteringTwiceFails)
{
    WCHAR Text[260] = {};
    // A NULL name reads the default value of the key. The test does not register anything itself:
    // the keys have to be there when it starts.
    RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{A0483515-C250-21D1-BDB2-000086139E6F}").QueryString(NULL, 260, Text);
    EXPECT_EQ(std::u16string(Text), u"LvOstra XML Filter Object");
    RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{A0483515-C250-21D1-BDB2-000086139E6F}\\InProcServer32")
        .QueryString(u"ThreadingModel", 260, Text);
    EXPECT_EQ(std::u16string(Text), u"Both");
    auto Unregister = Export<HRESULT (*)()>("DllUnregisterServer");
    EXPECT_EQ(Unregister(), S_OK);
    // The keys are gone after the first call, and the second reports the Win32 error "file not
    // found" as an HRESULT.
    EXPECT_EQ(Unregister(), (HRESULT)0x80070002);
}

TEST_F(FilterTest, CallsWithoutInputOrReaderAnswerTheirStatus)
{
    DWORD Out = 0;
    EXPECT_EQ(m_filter->Parse(3, 0), 2);
    EXPECT_EQ(m_filter->ParseSpecialReply(4, 1, 2, &Out), 2);
    EXPECT_EQ(m_filter->ParseToLvxInfo(0, 0, NULL), 2);
    m_inputs.push_back(Block(Listing));
    // An input of length zero is accepted here and only turned down by Parse, whereas a NULL
    // buffer with a length is refused at once.
    EXPECT_EQ(m_filter->SetInputBuffer(m_inputs.back(), 0, 0, NULL), 0);
    EXPECT_EQ(m_filter->Parse(3, 0), 2);
    EXPECT_EQ(m_filter->SetInputBuffer(NULL, 10, 0, NULL), 2);

    Input(Listing);
    ASSERT_EQ(m_filter->Parse(3, 0), 0);
    EXPECT_EQ(m_filter->GetItemCount(), 1u);
    // A record needs its cell; a listing holds no definitions to pack.
    HGLOBAL Record = NULL;
    EXPECT_EQ(m_filter->ParseToLvxInfo(0, 0, NULL), 2);
    EXPECT_EQ(m_filter->ParseToLvxInfo(1, 0, NULL), 2);
    // With a cell to write to, the call succeeds even when there is nothing to pack, and the cell
    // stays NULL. Callers have to test the record and not only the status.
    EXPECT_EQ(m_filter->ParseToLvxInfo(1, 0, &Record), 0);
    EXPECT_EQ(Record, nullptr);
    Input(Listing);
    ASSERT_EQ(m_filter->Parse(3, 0), 0);
    // Kind 12 renders an item record, which a listing is not.
    for (LONG Kind : {0, 1, 12, 13, 14}) {
        // Three outcomes: kind 0 succeeds, kind 12 answers 2, and kinds 1, 13 and 14 answer 12.
        // After each of them the results of the earlier listing must read the same: collection 10
        // with collection 1, type 2, as its first parent.
        EXPECT_EQ(m_filter->Parse(Kind, 0x1000), Kind == 0 ? 0 : Kind == 12 ? 2 : 12) << Kind;
        // Neither touches the results of the listing.
        EXPECT_EQ(m_filter->GetParentHandle(), 10u);
        EXPECT_EQ(m_filter->GetFirstParentHandle(), 1u);
        EXPECT_EQ(m_filter->GetFirstParentType(), 2u);
    }
    EXPECT_EQ(m_filter->ReservedMethod(1, 2), 17);
    IDispatch* Enumerator = (IDispatch*)1;
    EXPECT_EQ(m_filter->GetResultEnumerator(0, &Enumerator), 26);
    EXPECT_EQ(Enumerator, nullptr);

    // The counts are fixed and nothing is ever deleted, because the object lives on the stack of
    // the test.
    struct Dummy : IUnknown {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } Converter;
    EXPECT_EQ(m_filter->SetCallback(NULL), E_INVALIDARG);
    EXPECT_EQ(m_filter->SetCallback(&Converter), S_OK);
    // A filter takes one callback. A second is refused, even when it is the same object.
    EXPECT_EQ(m_filter->SetCallback(&Converter), E_UNEXPECTED);
    // Released here, while Converter still exists. In TearDown the filter would go after this
    // local object, which it may still want to release.
    Reference_Release(m_filter);
}

TEST_F(FilterTest, OneParseHandsItsOutputOverOnce)
{
    Input(Listing);
    // The name has been cut down to the server part of the address.
    EXPECT_EQ(std::u16string(m_filter->GetSourceName()), u"http://srv/");
    ASSERT_EQ(m_filter->Parse(3, 0), 0);
    // The address copy belongs to one parse.
    EXPECT_EQ(m_filter->GetSourceName(), nullptr);
    HGLOBAL Output = NULL;
    DWORD Length = 0;
    ASSERT_EQ(m_filter->DetachOutput(&Output, &Length), 0);
    ASSERT_NE(Output, nullptr);
    // The block is exactly as long as the output, so its size can stand in for the length where
    // only the handle is at hand.
    EXPECT_EQ(GlobalSize(Output), Length);
    std::string Lines = Xml_DumpList((const BYTE*)GlobalLock(Output), Length);
    GlobalUnlock(Output);
    // Detaching hands the block over, and from then on the caller has to free it.
    GlobalFree(Output);
    EXPECT_EQ(Lines, "Collection-10|Projects|0|-|Collection-1\nCollection-1||0|-|-\n");
    // With the output gone, a second detach answers 2 and clears the handle, and saving to a file
    // answers 2 as well.
    EXPECT_EQ(m_filter->DetachOutput(&Output, &Length), 2);
    EXPECT_EQ(Output, nullptr);
    EXPECT_EQ(m_filter->SaveOutputToFile(u"C:\\out.lst", NULL), 2);
}

TEST_F(FilterTest, RepliesThatAreNoListingFailWithTheirCode)
{
    // Text that is not well-formed XML gives 8, and a well-formed document with another root gives
    // 13. A listing without usable items is a success whose output is six zero bytes. The root is
    // recognised in any case.
    struct Case {
        std::string Reply;
        LONG Result;
        DWORD OutputLength;
    } Cases[] = {
        {"<multistatus><response><hr", 8, 0},
        {"<a><b></a>", 8, 0},
        {"<propertyupdate/>", 13, 0},
        // No response with status 200: the end mark alone.
        {"<multistatus><response><href>Collection-2</href><propstat><prop><displayname>x</displayname></prop>"
         "<status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>",
         0, 6},
        {"<MultiStatus/>", 0, 6},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Reply);
        // Set anew for each reply, so that the checks below can tell a context that was kept,
        // handle 77, from one that was cleared.
        m_filter->SetParentContext(2, 77);
        Input(C.Reply);
        EXPECT_EQ(m_filter->Parse(3, 0), C.Result);
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        EXPECT_EQ(m_filter->DetachOutput(&Output, &Length), C.Result == 0 ? 0 : 2);
        EXPECT_EQ(Length, C.OutputLength);
        if (Output != NULL) {
            // GlobalLock is called twice, for the start and for the end, and its locks are
            // counted, hence the two unlocks. The bytes are copied out before the block is freed.
            std::vector<BYTE> Bytes((BYTE*)GlobalLock(Output), (BYTE*)GlobalLock(Output) + Length);
            GlobalUnlock(Output);
            GlobalUnlock(Output);
            EXPECT_EQ(Bytes, std::vector<BYTE>(6, 0));
            GlobalFree(Output);
        }
        if (C.Result == 8) {
            std::u16string Error = ErrorText();
            EXPECT_EQ(Error.rfind(u"[Code=", 0), 0u);
            // "[Code=" has 6 characters and the code 8 hexadecimal digits, so the comma must stand
            // at index 14.
            EXPECT_EQ(Error.substr(14, 1), u",");
            EXPECT_EQ(m_filter->GetParentType(), 0u);
            EXPECT_EQ(m_filter->GetItemCount(), 0u);
        } else if (C.Result == 0) {
            // The context of an empty listing stays the caller's.
            EXPECT_EQ(m_filter->GetParentHandle(), 77u);
            EXPECT_EQ(ErrorText(), u"");
        }
    }
    Input("<a><b></a>");
    EXPECT_EQ(m_filter->Parse(3, 0), 8);
    // Only the start is compared, so the position in the line is left open.
    EXPECT_EQ(ErrorText().rfind(u"[Code=C00CE56D, Line=1, Pos=", 0), 0u);
}

TEST_F(FilterTest, StreamInputGivesAStreamOutput)
{
    HGLOBAL Copy = Block(Listing);
    LvComPtr<IStream> Stream;
    // TRUE makes the stream the owner of the block, which is freed with the last reference. That
    // is why the test does not free Copy itself.
    ASSERT_EQ(CreateStreamOnHGlobal(Copy, TRUE, Stream.Put()), S_OK);
    ULARGE_INTEGER Size;
    // A new stream is as long as its memory block, which may be larger than was asked for. Setting
    // the size ends it at the last character of the listing, without the closing zero.
    Size.QuadPart = sizeof Listing - 1;
    Stream->SetSize(Size);
    EXPECT_EQ(m_filter->SetInputStream(Stream.Get(), 0x30000, NULL), 0);
    // The test gives up its reference before parsing, so the filter must have kept one of its own.
    Stream.Reset();
    ASSERT_EQ(m_filter->Parse(3, 0), 0);
    LvComPtr<IStream> Output;
    ASSERT_EQ(m_filter->DetachOutputStream(Output.Put()), 0);
    HGLOBAL Behind = NULL;
    // This is the stream's own block and not a copy: it must not be freed here, and it is valid
    // only while Output is held.
    ASSERT_EQ(GetHGlobalFromStream(Output.Get(), &Behind), S_OK);
    std::string Lines = Xml_DumpList((const BYTE*)GlobalLock(Behind), (DWORD)GlobalSize(Behind));
    GlobalUnlock(Behind);
    EXPECT_EQ(Lines, "Collection-10|Projects|0|-|Collection-1\nCollection-1||0|-|-\n");
    Output.Reset();
    // The rule for the buffer holds for the stream too: the output is handed over once.
    EXPECT_EQ(m_filter->DetachOutputStream(Output.Put()), 2);
}
}
