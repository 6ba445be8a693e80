// The stream forms of Store and Server objects: what is saved loads back
// byte for byte, the older Store forms (record blocks of 132 and 116
// bytes, the 3720-byte records of version 1) load into the maps they
// describe wherever the form starts in its stream, and forms cut short or
// out of bounds are refused with their codes.
#include "storefixture.h"

#include "servermap/mapstore.h"
#include "servermap/serverstream.h"

#include "support/comptr.h"
#include "testing/recordbytes.h"
#include "win32/win32test.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The 28-byte tail and its texts.
void Tail(PlvTestAppendBytes& b, DWORD options, DWORD param, const std::u16string& name,
          const std::u16string& value, const std::u16string& password, DWORD flags, DWORD owner)
{
    // Seven DWORDs come first, so the password's length sits at offset 16 of the tail and the
    // flags at offset 20, where the tests read and patch them. Lengths count UTF-16 units, not
    // bytes, and no terminator is written: "Team" gives length 4 and 8 bytes of text.
    b.U32(options).U32(param).U32((DWORD)name.size()).U32((DWORD)value.size()).U32((DWORD)password.size());
    b.U32(flags).U32(owner).Text(name).Text(value).Text(password);
}

// An older record block: the numeric fields a test looks at, then the
// thirteen slots, the texts as UTF-8.
std::vector<BYTE> OlderRecord(bool oldest, DWORD handle, WORD folderType, DWORD userHandle, WORD state,
                              const std::vector<std::string>& texts)
{
    // Both headers end in thirteen DWORD slot sizes: 80 + 13 * 4 = 132 for the newer block, 64 +
    // 13 * 4 = 116 for the oldest.
    DWORD Header = oldest ? 116 : 132;
    DWORD Numeric = oldest ? 4 : 8;
    PlvTestBytes Head(Header);
    // The numeric fields keep their distances from one another in both forms. Only their start
    // moves, so the handle is at 4 in the oldest block and at 8 in the other.
    Head.U32(Numeric + 0, handle).U16(Numeric + 10, folderType).U32(Numeric + 16, userHandle);
    // The state does not follow that shift: it is at 60 in the oldest block and at 72 in the
    // other, 12 bytes apart instead of 4.
    Head.U16(oldest ? 4 + 56 : 8 + 64, state);
    DWORD Sizes = oldest ? 64 : 80;
    DWORD Total = Header;
    PlvTestAppendBytes Slots;
    for (int i = 0; i < 13; i++) {
        std::string Text = i < (int)texts.size() ? texts[i] : "";
        // A slot's size counts its own 4-byte size field, so an empty text still makes a slot of
        // size 4 and an 11-byte title one of 15. The same number is written in the header and in
        // front of the text.
        DWORD Size = 4 + (DWORD)Text.size();
        Head.U32(Sizes + 4 * i, Size);
        Total += Size;
        Slots.U32(Size).Append(std::vector<UCHAR>(Text.begin(), Text.end()));
    }
    // The total can be written only once all slots are measured. It covers header and slots: texts
    // of 42 bytes in all give 132 + 13 * 4 + 42 = 226, or 210 for the oldest block.
    Head.U32(0, Total);
    std::vector<BYTE> Out(Head.Data.begin(), Head.Data.end());
    Out.insert(Out.end(), Slots.V.begin(), Slots.V.end());
    return Out;
}

// A 3720-byte record of a version-1 form with its token bytes.
std::vector<BYTE> LegacyRecord(DWORD handle, const std::u16string& title, const std::u16string& url,
                               const std::u16string& user, const std::string& token)
{
    // All fields lie at fixed offsets in the 3720 bytes; the token alone follows them, so a record
    // with a 13-byte token takes 3733 bytes.
    PlvTestBytes b(3720);
    b.U32(0, handle);
    b.U32(4, 9);              // HostHandle
    b.U16(10, 1);             // FolderType
    b.U32(12, 33);            // FolderHandle
    // The user handle is derived from the map's handle so that a test can tell the two apart:
    // handle 1000 must load back with user handle 1001.
    b.U32(16, handle + 1);    // UserHandle
    b.U16(34, 0x0004);        // State: read-only
    b.Wide(38, title);
    b.Wide(198, url);
    b.Wide(454, user);
    b.Wide(870, u"LegacyWip");
    // Two locale entries follow from 2112, each 264 bytes long, with the name at its start and the
    // display name 80 bytes in. The second entry therefore begins at 2376.
    b.U32(2104, 2);
    b.Wide(2112, u"de");
    b.Wide(2112 + 80, u"Deutsch");
    b.Wide(2112 + 264, u"fr");
    b.Wide(2112 + 264 + 80, u"Fran\u00E7ais");
    // Comes back as the map's default locale in the shared block.
    b.U32(3696, 1);
    // The token's length in bytes, not in UTF-16 units. The tail that follows a record can be
    // found only by stepping over this many bytes.
    b.U32(3712, (DWORD)token.size());
    std::vector<BYTE> Out(b.Data.begin(), b.Data.end());
    Out.insert(Out.end(), token.begin(), token.end());
    return Out;
}

// Takes objects to bytes and back through IPersistStream, so that tests can compare, cut and patch
// whole forms. Saved yields a form's bytes, StreamOf makes a stream of them, and LoadInto hands
// that to a fresh object and returns the load's code unchecked, since many tests expect a refusal.
class StoreStreamTest : public StoreFixture {
protected:
    // The crypt object seals a map's password in the form.
    void SetUp() override
    {
        // The shared fixture goes first, because it prepares the root and registers the store's
        // module there before the second module is registered.
        StoreFixture::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "CipherKit.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    static LvComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes, ULONGLONG at = 0)
    {
        LvComPtr<IStream> Stream;
        // With TRUE the stream owns its memory and frees it on the last release, so no test has to
        // free it.
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        ULONG Wrote = 0;
        if (!bytes.empty()) {
            EXPECT_EQ(Stream->Write(bytes.data(), (ULONG)bytes.size(), &Wrote), S_OK);
        }
        LARGE_INTEGER Where;
        Where.QuadPart = (LONGLONG)at;
        // Writing leaves the position at the end, so the stream must be moved back before anything
        // can load from it. A non-zero position lets a form start behind other bytes.
        Stream->Seek(Where, STREAM_SEEK_SET, NULL);
        return Stream;
    }
    static std::vector<BYTE> BytesOf(IStream* stream)
    {
        ULARGE_INTEGER End = {};
        LARGE_INTEGER Zero = {};
        // A move by zero from the current position only reports that position. Right after a save
        // it is the number of bytes written, so this must run before the rewind below.
        stream->Seek(Zero, STREAM_SEEK_CUR, &End);
        stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        std::vector<BYTE> Out((size_t)End.QuadPart);
        ULONG Got = 0;
        if (!Out.empty())
            stream->Read(Out.data(), (ULONG)Out.size(), &Got);
        return Out;
    }
    template <typename I> static std::vector<BYTE> Saved(I* object, BOOL flags = FALSE, HRESULT expected = S_OK)
    {
        LvComPtr<IPersistStream> Persist;
        EXPECT_EQ(object->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
        LvComPtr<IStream> Stream = StreamOf({});
        // The second argument is the BOOL of IPersistStream::Save, passed on unchanged, so a test
        // can put further bits in it.
        EXPECT_EQ(Persist->Save(Stream.Get(), flags), expected);
        std::vector<BYTE> Out = BytesOf(Stream.Get());
        return Out;
    }
    template <typename I> static HRESULT LoadInto(I* object, IStream* stream)
    {
        LvComPtr<IPersistStream> Persist;
        EXPECT_EQ(object->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
        HRESULT Hr = Persist->Load(stream);
        return Hr;
    }
    // The map of every field the form carries.
    static LvComPtr<IServer> FullMap()
    {
        LvComPtr<IServer> Server = MapOf({u"M\u00FCnchen site", u"Muenchen", u"https://m.example/lv/", u"MWip"}, 4242);
        PutText(Server.Get(), &IServer::put_CustomPropName, u"Team");
        PutText(Server.Get(), &IServer::put_CustomPropValue, u"Harbour \u20AC");
        PutText(Server.Get(), &IServer::put_Password, u"s3cr\u00E9t");
        PutText(Server.Get(), &IServer::put_Domain, u"CORP");
        Server->put_Param(77);
        Server->put_IsSelected(1);
        Server->put_OwnerHwnd(0x1234);
        Server->put_UserHandle(501);
        return Server;
    }
    // Where FullMap's tail begins in its form: after the record block, whose
    // size the same map saved without its password shows ("Team" and
    // "Harbour €" then end it).
    static size_t FullTailAt()
    {
        LvComPtr<IServer> Server = FullMap();
        // Called directly because PutText skips a NULL text and would leave the password set.
        Server->put_Password(NULL);
        // Without a password the form is record block, 28-byte tail, then 4 + 9 UTF-16 units of
        // text, so the tail begins 26 + 28 = 54 bytes before the end. This holds only while
        // FullMap sets exactly these two property texts; change them and the sum must change too.
        return Saved(Server.Get()).size() - 2 * (4 + 9) - 28;
    }
    static LvComPtr<IServer> ServerAt(IStore* store, int n)
    {
        LONG Status = -1;
        // Next walks on from where the last call stopped, so each lookup starts the walk again.
        // Reaching map n takes n + 1 calls, and the pointer is released before each of them.
        EXPECT_EQ(store->Reset(&Status), S_OK);
        LvComPtr<IServer> Server;
        for (int i = 0; i <= n; i++) {
            Server.Reset();
            EXPECT_EQ(store->Next(&Status, Server.Put()), S_OK);
        }
        return Server;
    }
};

TEST_F(StoreStreamTest, AServerFormLoadsBackByteForByte)
{
    LvComPtr<IServer> Server = FullMap();
    std::vector<BYTE> Form = Saved(Server.Get());
    ASSERT_GT(Form.size(), 140u + 28u);
    DWORD Flags;
    // Offset 20 of the tail is the flags DWORD. The value is 0x80000000 + 0x00020000 + 1.
    memcpy(&Flags, &Form[FullTailAt() + 20], 4);
    EXPECT_EQ(Flags, 0x80020001u) << "the writer's bit, the sealed password and the selection";

    LvComPtr<IServer> Copy = NewServer();
    LvComPtr<IStream> Stream = StreamOf(Form);
    EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), S_OK);
    Stream.Reset();
    // Comparing the whole form also covers fields that the getters below do not ask for. It needs
    // the sealed password to come out with the same bytes after a load.
    EXPECT_EQ(Saved(Copy.Get()), Form);
    EXPECT_EQ(TextOf(Copy.Get(), &IServer::get_Name), u"M\u00FCnchen site");
    EXPECT_EQ(TextOf(Copy.Get(), &IServer::get_CustomPropValue), u"Harbour \u20AC");
    EXPECT_EQ(TextOf(Copy.Get(), &IServer::get_Password), u"s3cr\u00E9t");
    EXPECT_EQ(LongOf(Copy.Get(), &IServer::get_Param), 77);
    EXPECT_EQ(LongOf(Copy.Get(), &IServer::get_IsSelected), 1);
    EXPECT_EQ(LongOf(Copy.Get(), &IServer::get_OwnerHwnd), 0x1234);
    EXPECT_EQ(LongOf(Copy.Get(), &IServer::get_InstanceId), 4242);

    // The same through global memory, as a map crosses to a worker thread.
    HGLOBAL Memory = NULL;
    ASSERT_EQ(ServerStream_ToGlobal(Server.Get(), &Memory), S_OK);
    LvComPtr<IServer> FromGlobal = NewServer();
    EXPECT_EQ(ServerStream_FromGlobal(FromGlobal.Get(), Memory), S_OK);
    EXPECT_EQ(Saved(FromGlobal.Get()), Form);
    // FromGlobal must not free the block: the test still reads its size here and frees it itself
    // below.
    EXPECT_NE(GlobalSize(Memory), 0u) << "the memory stays the caller's";
    GlobalFree(Memory);
}

TEST_F(StoreStreamTest, AServerFormCarriesNoPasswordInClear)
{
    LvComPtr<IServer> Server = FullMap();
    std::vector<BYTE> Form = Saved(Server.Get());
    size_t TailAt = FullTailAt();
    std::u16string Clear = u"s3cr\u00E9t";
    const BYTE* ClearBytes = (const BYTE*)Clear.data();
    // Six UTF-16 units are searched for as 12 raw bytes over the whole form, so the record block
    // is covered as well as the tail.
    EXPECT_EQ(std::search(Form.begin(), Form.end(), ClearBytes, ClearBytes + Clear.size() * 2), Form.end())
        << "the password's UTF-16 bytes are nowhere in the form";
    DWORD SealedUnits = 0;
    // Offset 16 of the tail holds the password's length in units. Clear text would give 6 here, so
    // a greater number shows that something else is stored.
    memcpy(&SealedUnits, &Form[TailAt + 16], 4);
    EXPECT_GT(SealedUnits, Clear.size());
    // Other tests compare whole forms of the same map, which works only if saving twice gives the
    // same bytes.
    EXPECT_EQ(Saved(Server.Get()), Form) << "the same password is sealed once";

    // A new password is sealed anew, and only it comes back.
    PutText(Server.Get(), &IServer::put_Password, u"other");
    std::vector<BYTE> Again = Saved(Server.Get());
    EXPECT_NE(Again, Form);
    LvComPtr<IServer> Copy = NewServer();
    LvComPtr<IStream> Stream = StreamOf(Again);
    EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), S_OK);
    Stream.Reset();
    EXPECT_EQ(TextOf(Copy.Get(), &IServer::get_Password), u"other");
    Copy.Reset();

    // A sealed text no key opens (another user's form, a spoilt one): the
    // map still loads, without a password.
    PlvTestAppendBytes b;
    // The record block is kept as saved and only the tail is replaced, so whatever differs after
    // the load comes from the tail.
    b.Append(std::vector<BYTE>(Form.begin(), Form.begin() + TailAt));
    Tail(b, 0, 77, u"Team", u"Harbour \u20AC", u"bm90IHNlYWxlZA==", 0x80020001, 0x1234);
    LvComPtr<IServer> Spoilt = NewServer();
    Stream = StreamOf(b.V);
    EXPECT_EQ(LoadInto(Spoilt.Get(), Stream.Get()), S_OK);
    Stream.Reset();
    EXPECT_EQ(TextOf(Spoilt.Get(), &IServer::get_Password), u"");
    EXPECT_EQ(TextOf(Spoilt.Get(), &IServer::get_CustomPropValue), u"Harbour \u20AC");
    EXPECT_EQ(LongOf(Spoilt.Get(), &IServer::get_Param), 77);
    Spoilt.Reset();

    // A form written before sealing carries its password in clear, and it
    // still loads with it.
    PlvTestAppendBytes Old;
    Old.Append(std::vector<BYTE>(Form.begin(), Form.begin() + TailAt));
    // The flags lack 0x00020000, the bit of a sealed password, so the text is taken as it stands.
    // With the bit set, as in the spoilt form above, it would have to be opened first.
    Tail(Old, 0, 77, u"Team", u"Harbour \u20AC", Clear, 0x80000001, 0x1234);
    LvComPtr<IServer> Older = NewServer();
    Stream = StreamOf(Old.V);
    EXPECT_EQ(LoadInto(Older.Get(), Stream.Get()), S_OK);
    Stream.Reset();
    EXPECT_EQ(TextOf(Older.Get(), &IServer::get_Password), Clear);
    std::vector<BYTE> Resaved = Saved(Older.Get());
    EXPECT_EQ(std::search(Resaved.begin(), Resaved.end(), ClearBytes, ClearBytes + Clear.size() * 2), Resaved.end())
        << "saved again, it is sealed";
    Older.Reset();
    Server.Reset();
}

// The two cuts end in different codes: inside the tail 0x80070103, which is Win32 error 259
// (ERROR_NO_MORE_ITEMS) as an HRESULT, and inside the record block E_UNEXPECTED. Callers can tell
// them apart, so both are pinned.
TEST_F(StoreStreamTest, AServerFormOutOfBoundsIsRefused)
{
    LvComPtr<IServer> Server = FullMap();
    std::vector<BYTE> Form = Saved(Server.Get());
    Server.Reset();
    size_t TailAt = FullTailAt();
    struct Case {
        const char* Title;
        std::vector<BYTE> Bytes;
        HRESULT Answer;
    } Cases[] = {
        {"tail cut short", std::vector<BYTE>(Form.begin(), Form.begin() + TailAt + 20), (HRESULT)0x80070103},
        {"record block cut short", std::vector<BYTE>(Form.begin(), Form.begin() + 100), E_UNEXPECTED},
    };
    // A shortcut block announced with n 0 or 0x4001.
    for (DWORD n : {0u, 0x4001u}) {
        PlvTestAppendBytes b;
        b.Append(Form);
        // Bit 0x00010000 announces a shortcut block after the texts. The form is otherwise whole,
        // and the two DWORDs appended below start that block, the second being n; 0 and 16385 are
        // both refused.
        DWORD Flags = 0x80010000;
        memcpy(&b.V[TailAt + 20], &Flags, 4);
        b.U32(0x00010001).U32(n);
        LvComPtr<IServer> Copy = NewServer();
        LvComPtr<IStream> Stream = StreamOf(b.V);
        EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), E_UNEXPECTED) << n;
    }
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        LvComPtr<IServer> Copy = NewServer();
        LvComPtr<IStream> Stream = StreamOf(C.Bytes);
        EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), C.Answer);
    }
}

TEST_F(StoreStreamTest, AFolderMapHasNoShortcutBlock)
{
    LvComPtr<IServer> Folder = FullMap();
    Folder->put_FolderType(2);
    std::vector<BYTE> Plain = Saved(Folder.Get());
    // The bit 0x10000000 travels in the BOOL of Save and asks for the shortcut block. With
    // FolderType 2 it must change nothing, so both saves of the same object have to match.
    std::vector<BYTE> Asked = Saved(Folder.Get(), (BOOL)0x10000000);
    EXPECT_EQ(Asked, Plain);
}

// The case without maps matters too: such a form still carries its header and the base key.
TEST_F(StoreStreamTest, StoreFormsLoadBackByteForByte)
{
    struct Case {
        const char* Title;
        int Maps;
    } Cases[] = {{"no maps", 0}, {"three maps", 3}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        LvComPtr<IStore> Store = LoadedStore();
        for (int i = 0; i < C.Maps; i++) {
            LvComPtr<IServer> Map = FullMap();
            WCHAR Title[20], Folder[20];
            _snwprintf(Title, 20, u"Site %d", i);
            _snwprintf(Folder, 20, u"Wip%d", i);
            PutText(Map.Get(), &IServer::put_Name, Title);
            PutText(Map.Get(), &IServer::put_WIPFolder, Folder);
            // Handle, title and folder differ from map to map (100 to 102, Site 0 to Site 2),
            // while all other fields stay those of FullMap.
            Map->put_InstanceId(100 + i);
            LONG Status = -1;
            EXPECT_EQ(Store->Add(Map.Get(), &Status), S_OK);
        }
        std::vector<BYTE> Form = Saved(Store.Get());
        // The least a form can hold is the 16-byte header and the 13 UTF-16 units of the base key,
        // 42 bytes in all. The check also guards the copy of the header below.
        ASSERT_GE(Form.size(), 16u + 2 * 13);
        DWORD Header[4];
        memcpy(Header, Form.data(), 16);
        EXPECT_EQ(Header[0], 0x00030001u);
        EXPECT_EQ(Header[2], (DWORD)C.Maps);
        EXPECT_EQ(Header[3], 13u) << "LvKvt\\Servers";
        Store.Reset();

        // This store is not loaded from the user's maps first, so the length counted below comes
        // from the form alone.
        LvComPtr<IStore> Copy = NewStore();
        LvComPtr<IStream> Stream = StreamOf(Form);
        EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), S_OK);
        Stream.Reset();
        LONG Length = -1;
        Copy->get_Length(&Length);
        EXPECT_EQ(Length, C.Maps);
        EXPECT_EQ(Saved(Copy.Get()), Form);
    }
}

TEST_F(StoreStreamTest, StoreFormVersionsNoLongerReadAreRefused)
{
    // The high word 3 is read only with low word 1 here, and the high words 0 and 4 are refused.
    // The other header fields are zero, so the cases differ in nothing but the version.
    for (DWORD Version : {0x00000001u, 0x0000FFFFu, 0x00030000u, 0x00030002u, 0x00040000u}) {
        PlvTestAppendBytes b;
        b.U32(Version).U32(0).U32(0).U32(0);
        LvComPtr<IStore> Store = NewStore();
        LvComPtr<IStream> Stream = StreamOf(b.V);
        EXPECT_EQ(LoadInto(Store.Get(), Stream.Get()), E_INVALIDARG) << std::hex << Version;
    }
}

TEST_F(StoreStreamTest, ABaseKeyThatCannotBeKeptEndsTheLoad)
{
    LvComPtr<IStore> Store = LoadedStore();
    AddMap(Store.Get(), {u"Kept site", u"Keptsrv", u"https://kept.example/", u"KeptWip"}, 90);
    std::vector<BYTE> Form = Saved(Store.Get());
    Store.Reset();
    LvComPtr<IStore> Copy = NewStore();
    LvComPtr<IStream> Stream = StreamOf(Form);
    // Switched on only after store and stream exist, so that the failure falls into the load and
    // not into the setup. It must be off again before the second load.
    Win32Test_FailAllocations(1);
    EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), E_OUTOFMEMORY);
    Win32Test_FailAllocations(0);
    LONG Length = -1;
    Copy->get_Length(&Length);
    EXPECT_EQ(Length, 0) << "no map is read after the key";
    // The same object loads the form once memory is there again.
    LARGE_INTEGER Zero = {};
    // The failed load has already read part of the stream, so the form must be read again from its
    // start.
    Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(LoadInto(Copy.Get(), Stream.Get()), S_OK);
    Copy->get_Length(&Length);
    EXPECT_EQ(Length, 1);
}

TEST_F(StoreStreamTest, VersionTwoFormsCarryOlderRecordBlocks)
{
    // Under high word 2 the low word picks the block: odd means the 132-byte header, even the
    // 116-byte one. The maps read back must be the same for both.
    struct Case {
        const char* Title;
        DWORD Version;
        bool Oldest;
    } Cases[] = {{"odd: 132-byte blocks", 0x00020001, false}, {"even: 116-byte blocks", 0x00020002, true}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        PlvTestAppendBytes b;
        // Two maps and a base key of length 0, so the first record follows the 16-byte header
        // directly.
        b.U32(C.Version).U32(0).U32(2).U32(0);
        for (DWORD i = 0; i < 2; i++) {
            // The order of the texts is the slot order: title in slot 0, address in 2, user in 3,
            // folder in 5. Slots not given are written empty. The user's name is UTF-8 here and
            // must come back as UTF-16.
            b.Append(OlderRecord(C.Oldest, 300 + i, 1, 600 + i, 0x0004,
                              {i == 0 ? "Erste Seite" : "Zweite Seite", "", "https://old.example/", "j\xC3\xB6rg", "",
                               "OldWip"}));
            Tail(b, 0, 5 + i, u"Team", u"Old", u"pw", 0x80000001, 0);
        }
        LvComPtr<IStore> Store = NewStore();
        LvComPtr<IStream> Stream = StreamOf(b.V);
        EXPECT_EQ(LoadInto(Store.Get(), Stream.Get()), S_OK);
        Stream.Reset();
        LONG Length = -1;
        Store->get_Length(&Length);
        ASSERT_EQ(Length, 2);
        for (int i = 0; i < 2; i++) {
            LvComPtr<IServer> Map = ServerAt(Store.Get(), i);
            ASSERT_NE(Map.Get(), nullptr);
            EXPECT_EQ(TextOf(Map.Get(), &IServer::get_Name), i == 0 ? u"Erste Seite" : u"Zweite Seite");
            EXPECT_EQ(TextOf(Map.Get(), &IServer::get_LumavaultAddress), u"https://old.example/");
            EXPECT_EQ(TextOf(Map.Get(), &IServer::get_UserName), u"j\u00F6rg");
            EXPECT_EQ(TextOf(Map.Get(), &IServer::get_WIPFolder), u"OldWip");
            EXPECT_EQ(TextOf(Map.Get(), &IServer::get_Password), u"pw");
            EXPECT_EQ(LongOf(Map.Get(), &IServer::get_InstanceId), 300 + i);
            EXPECT_EQ(LongOf(Map.Get(), &IServer::get_UserHandle), 600 + i);
            EXPECT_EQ(LongOf(Map.Get(), &IServer::get_ReadOnly), 1);
            EXPECT_EQ(LongOf(Map.Get(), &IServer::get_Param), 5 + i);
            SHORT Index = -1;
            Map->get_MapIndex(&Index);
            // The index comes from the map's place in the form; the record built here sets no such
            // field.
            EXPECT_EQ(Index, i);
            EXPECT_EQ(LongOf(Map.Get(), &IServer::get_FolderHandle), i) << "a server map's folder handle is its index";
        }
    }
}

TEST_F(StoreStreamTest, AVersionOneFormIsReadFromItsOwnStart)
{
    PlvTestAppendBytes b;
    // Whatever the stream holds before the form.
    for (int i = 0; i < 37; i++)
        b.V.push_back(0xA5);
    // Twenty maps are announced and written, four more than are taken, so the limit is met with
    // real records behind it and not with the end of the stream.
    b.U32(0x00010003).U32(0).U32(20).U32(0);
    for (DWORD i = 0; i < 20; i++) {
        WCHAR Title[20];
        _snwprintf(Title, 20, u"Legacy %d", (int)i);
        // Only the first record has a token, so records differ in length. The first takes 3733
        // bytes and its tail 28 + 2 * 17 = 62, which puts the second at 37 + 16 + 3733 + 62 =
        // 3848. A reader that steps by 3720 alone would lose its place.
        b.Append(LegacyRecord(1000 + i, Title, u"https://legacy.example/", u"bob", i == 0 ? "VelinUser=bob" : ""));
        Tail(b, 0, 9, u"Team", u"Legacy", u"dropped", 0x80000001, 0x99);
    }
    LvComPtr<IStore> Store = NewStore();
    // The load starts at byte 37, so offsets counted from the start of the stream would miss every
    // field.
    LvComPtr<IStream> Stream = StreamOf(b.V, 37);
    EXPECT_EQ(LoadInto(Store.Get(), Stream.Get()), S_OK);
    Stream.Reset();
    LONG Length = -1;
    Store->get_Length(&Length);
    EXPECT_EQ(Length, 16) << "a version-1 form carries at most 16 maps";
    LvComPtr<IServer> First = ServerAt(Store.Get(), 0);
    ASSERT_NE(First.Get(), nullptr);
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_Name), u"Legacy 0");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_LumavaultAddress), u"https://legacy.example/");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_UserName), u"bob");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_WIPFolder), u"LegacyWip");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_AuthToken), u"VelinUser=bob");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_CustomPropName), u"Team");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_CustomPropValue), u"Legacy");
    EXPECT_EQ(TextOf(First.Get(), &IServer::get_Password), u"") << "the old form's password is dropped";
    EXPECT_EQ(LongOf(First.Get(), &IServer::get_Param), 9);
    EXPECT_EQ(LongOf(First.Get(), &IServer::get_OwnerHwnd), 0) << "the old tail's window is not taken";
    EXPECT_EQ(LongOf(First.Get(), &IServer::get_InstanceId), 1000);
    EXPECT_EQ(LongOf(First.Get(), &IServer::get_HostServer), 9);
    EXPECT_EQ(LongOf(First.Get(), &IServer::get_UserHandle), 1001);
    EXPECT_EQ(LongOf(First.Get(), &IServer::get_ReadOnly), 1);
    // The record's numbers and locales reach the shared block with the map.
    LvComPtr<IStore> Mine = LoadedStore();
    LONG Status = -1;
    // Adding the map puts it in the shared block, where fields without a getter used here, such as
    // the locales, can be checked.
    EXPECT_EQ(Mine->Add(First.Get(), &Status), S_OK);
    LvServerMapStore Block;
    ASSERT_TRUE(Block.OpenIpcStore());
    LVSERVERMAPINFO Map;
    // LoadEntry finds the entry by the handle set beforehand and fills in the rest, so this must
    // come before the call.
    Map.Set<DWORD>(MapHandle, 1000);
    ASSERT_EQ(Block.LoadEntry(&Map), S_OK);
    EXPECT_EQ(Map.Get<LONG>(MapDefaultLocale), 1);
    EXPECT_EQ(Map.Get<WORD>(MapFolderType), 1u);
    // Only the read-only bit is compared, so other state bits may be set without failing the test.
    EXPECT_EQ(Map.Get<WORD>(MapStateLow) & 0x0004, 0x0004);
    ASSERT_EQ(Map.Locales().Locales().size(), 2u);
    EXPECT_EQ(Map.Locales().Locales()[1].Name, u"fr");
    EXPECT_EQ(Map.Locales().Locales()[1].DisplayName, u"Fran\u00E7ais");
    Mine.Reset();
    // Index 15 is the last of the 16 maps kept. Its title shows that the first sixteen are taken
    // in order and the last four left out.
    LvComPtr<IServer> Last = ServerAt(Store.Get(), 15);
    First.Reset();
    ASSERT_NE(Last.Get(), nullptr);
    EXPECT_EQ(TextOf(Last.Get(), &IServer::get_Name), u"Legacy 15");
}

TEST_F(StoreStreamTest, ALegacyTokenBeyondItsBoundIsRefused)
{
    PlvTestAppendBytes b;
    b.U32(0x00010000).U32(0).U32(1).U32(0);
    std::vector<BYTE> Record = LegacyRecord(5, u"Legacy", u"https://legacy.example/", u"bob", "");
    // The size is patched after the record is built, low byte first: 0x2001 is 8193, one more than
    // 8192. No token bytes are supplied for it.
    memcpy(&Record[3712], "\x01\x20\x00\x00", 4);    // 8193 bytes
    b.Append(Record);
    LvComPtr<IStore> Store = NewStore();
    LvComPtr<IStream> Stream = StreamOf(b.V);
    EXPECT_EQ(LoadInto(Store.Get(), Stream.Get()), E_UNEXPECTED);
}

}  // namespace
