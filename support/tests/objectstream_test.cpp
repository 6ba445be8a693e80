// Objects saved into global memory and loaded from part of a stream, with a
// persistent object of the test's own.
#include "support/objectstream.h"

#include "support/comptr.h"

#include "testing/plvtest.h"

#include <string>

namespace {
class ObjectStreamTest : public PlvRootTest {};

// Saves its text as a 32-bit length and the bytes; remembers the last
// clear-dirty argument.
class TextObject : public IPersistStream {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream) {
            *ppv = this;
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetClassID(CLSID* clsid) override
    {
        *clsid = IID_NULL;
        return S_OK;
    }
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* stream) override
    {
        ULONG Length = 0, Read = 0;
        if (FAILED(stream->Read(&Length, 4, &Read)) || Read != 4 || Length > 64)
            return E_FAIL;
        std::string Bytes(Length, 0);
        if (FAILED(stream->Read(Bytes.data(), Length, &Read)) || Read != Length)
            return E_FAIL;
        Text = Bytes;
        return S_OK;
    }
    HRESULT Save(IStream* stream, BOOL clearDirty) override
    {
        ClearDirty = clearDirty;
        ULONG Length = (ULONG)Text.size();
        HRESULT Hr = stream->Write(&Length, 4, NULL);
        return SUCCEEDED(Hr) ? stream->Write(Text.data(), Length, NULL) : Hr;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override
    {
        size->QuadPart = 4 + Text.size();
        return S_OK;
    }

    std::string Text;
    BOOL ClearDirty = -1;
};

TEST_F(ObjectStreamTest, SavedObjectsLoadFromTheirPartOfAStream)
{
    TextObject Source;
    Source.Text = "Harbour bridge";
    HGLOBAL Block = NULL;
    ULONG Size = 0;
    ASSERT_EQ(LvSaveObjectToHGlobal(&Source, 1, &Block, &Size), S_OK);
    EXPECT_EQ(Source.ClearDirty, 1);
    ASSERT_EQ(Size, 18u);
    std::string Saved((const char*)GlobalLock(Block), Size);
    GlobalUnlock(Block);
    EXPECT_EQ(Saved, std::string("\x0E\0\0\0Harbour bridge", 18));

    // The saved form, then bytes of something else: only the part is read.
    LvComPtr<IStream> Stream;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
    Stream->Write(Saved.data(), Size, NULL);
    Stream->Write("tail", 4, NULL);
    LARGE_INTEGER Zero = {};
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    TextObject Copy;
    EXPECT_EQ(LvLoadObjectFromStream(Stream.Get(), Size, &Copy), S_OK);
    EXPECT_EQ(Copy.Text, "Harbour bridge");
    ULARGE_INTEGER At = {};
    Stream->Seek(Zero, STREAM_SEEK_CUR, &At);
    EXPECT_EQ(At.QuadPart, 18u);
    // Fewer bytes left than asked for: nothing is loaded.
    TextObject Short;
    EXPECT_EQ(LvLoadObjectFromStream(Stream.Get(), Size, &Short), E_FAIL);
    EXPECT_EQ(Short.Text, "");
    GlobalFree(Block);

    // An object that does not persist to streams.
    LvComPtr<IStream> Other;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Other.Put()), S_OK);
    EXPECT_EQ(LvSaveObjectToHGlobal(Other.Get(), 0, &Block, &Size), E_NOINTERFACE);
    EXPECT_EQ(Block, nullptr);
    EXPECT_EQ(LvLoadObjectFromStream(Other.Get(), 0, Other.Get()), E_NOINTERFACE);
}
}
