// The HTML document class: a page loaded from a stream, recovering from
// broken markup and reaching nothing outside, and saved as its markup.
#include "msxml/msxml.h"

#include "testing/plvtest.h"

#include <string>

namespace {
// Fixture that registers the COM server before each test, since CoCreateInstance finds a class by
// its registration, and offers a round trip from bytes to a page and back.
class HtmlDocumentTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        HMODULE Module = LoadLibraryW(u"msxml3.dll");
        ASSERT_NE(Module, nullptr);
        auto Register = (HRESULT(*)())GetProcAddress(Module, "DllRegisterServer");
        ASSERT_NE(Register, nullptr);
        ASSERT_EQ(Register(), S_OK);
        FreeLibrary(Module);
    }
    void TearDown() override
    {
        // COM may keep a server loaded after its last object is gone; this lets idle ones go while
        // the base fixture is still set up.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    static IStream* StreamOf(const std::string& Bytes)
    {
        IStream* Stream = NULL;
        // TRUE ties the memory to the stream, so the last Release frees both; the caller owns the
        // returned reference.
        CreateStreamOnHGlobal(NULL, TRUE, &Stream);
        ULONG Written = 0;
        Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written);
        LARGE_INTEGER Zero = {};
        // Write leaves the position at the end, and Load reads from the current position, so
        // without the rewind the page would look empty.
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        return Stream;
    }
    // The page loaded from the bytes and saved again.
    static std::string RoundTrip(const std::string& Bytes)
    {
        IPersistStreamInit* Page = NULL;
        EXPECT_EQ(CoCreateInstance(CLSID_HTMLDocument, NULL, CLSCTX_INPROC_SERVER, IID_IPersistStreamInit,
                                   (void**)&Page),
                  S_OK);
        // ASSERT macros need a void function, so a failed creation is recorded above and this
        // text, which holds no markup, is returned.
        if (Page == NULL)
            return "(none)";
        IStream* In = StreamOf(Bytes);
        EXPECT_EQ(Page->Load(In), S_OK);
        In->Release();
        IStream* Out = NULL;
        CreateStreamOnHGlobal(NULL, TRUE, &Out);
        EXPECT_EQ(Page->Save(Out, FALSE), S_OK);
        Page->Release();
        HGLOBAL Memory = NULL;
        GetHGlobalFromStream(Out, &Memory);
        STATSTG Stat = {};
        // The memory block can be larger than what was written, so the length comes from the
        // stream and not from the block.
        Out->Stat(&Stat, STATFLAG_NONAME);
        std::string Saved((const char*)GlobalLock(Memory), Stat.cbSize.QuadPart);
        GlobalUnlock(Memory);
        // The stream still owns the memory behind the handle, so it is released only after the
        // bytes are copied.
        Out->Release();
        return Saved;
    }
};

TEST_F(HtmlDocumentTest, APageIsLoadedAndSavedAsItsMarkup)
{
    std::string Saved = RoundTrip("<html><head><title>Plan</title></head><body><p>Bridge &amp; steel</p></body></html>");
    EXPECT_NE(Saved.find("<title>Plan</title>"), std::string::npos) << Saved;
    EXPECT_NE(Saved.find("<p>Bridge &amp; steel</p>"), std::string::npos) << Saved;
}

TEST_F(HtmlDocumentTest, BrokenMarkupIsRecoveredAndNothingOutsideIsFetched)
{
    std::string Saved = RoundTrip("<!DOCTYPE html SYSTEM \"http://127.0.0.1:1/x.dtd\"><p>one<p>two<img src=\"file:///etc/passwd\">");
    EXPECT_NE(Saved.find("<p>one</p>"), std::string::npos) << Saved;
    // No end tag is expected here, because the image comes between the text and the end of the
    // paragraph.
    EXPECT_NE(Saved.find("<p>two"), std::string::npos) << Saved;
    EXPECT_EQ(Saved.find("root:"), std::string::npos) << Saved;
}

TEST_F(HtmlDocumentTest, ADocumentIsHandedOnAsADispatchObject)
{
    IDispatch* Page = NULL;
    ASSERT_EQ(CoCreateInstance(CLSID_HTMLDocument, NULL, CLSCTX_INPROC_SERVER, IID_IDispatch, (void**)&Page), S_OK);
    // Starts at 1 so that the 0 checked below must have been written by the call.
    UINT Count = 1;
    EXPECT_EQ(Page->GetTypeInfoCount(&Count), S_OK);
    EXPECT_EQ(Count, 0u);
    IPersistStreamInit* Persist = NULL;
    ASSERT_EQ(Page->QueryInterface(IID_IPersistStreamInit, (void**)&Persist), S_OK);
    CLSID Class = {};
    EXPECT_EQ(Persist->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_HTMLDocument);
    EXPECT_EQ(Persist->InitNew(), S_OK);
    Persist->Release();
    IXMLDOMDocument* NotXml = NULL;
    EXPECT_EQ(Page->QueryInterface(IID_IXMLDOMDocument, (void**)&NotXml), E_NOINTERFACE);
    Page->Release();
}
}  // namespace
