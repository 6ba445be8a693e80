// Shares of users, directory-entry records as the server operations write
// them, and a fixture with the directory cache switched on, for the
// directory cache's tests.
#pragma once

#include "buffers.h"
#include "desktopini.h"
#include "devstate.h"
#include "direntry.h"
#include "foldermaps.h"
#include "mapsession.h"
#include "nfcache.h"
#include "handlenames.h"
#include "openfile.h"
#include "plvdircache.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "userconfig.h"
#include "userparams.h"
#include "webcheckouts.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

constexpr LONGLONG TestSecond = 10000000;

inline SysuserId TestKey(const char* Name)
{
    SysuserId Key;
    memset(&Key, 0, sizeof Key);
    strncpy(Key.Name, Name, sizeof Key.Name - 1);
    return Key;
}

// A view of a literal, or of a string that outlives the view.
inline UNICODE_STRING TestView(const char16_t* Text)
{
    UNICODE_STRING View;
    RtlInitUnicodeString(&View, Text);
    return View;
}
inline UNICODE_STRING TestView(const std::u16string& Text)
{
    UNICODE_STRING View;
    View.Buffer = const_cast<PWCH>(Text.data());
    View.Length = View.MaximumLength = (USHORT)(Text.size() * sizeof(WCHAR));
    return View;
}

inline std::u16string TestText(const PlvDirEntry* Entry, const PackedString& Packed)
{
    const WCHAR* Area = PlvDirEntry_TextArea(Entry);
    return std::u16string(Area + Packed.Offset, Packed.Length / sizeof(WCHAR));
}

inline TIME_FIELDS TestFields(LONGLONG Time)
{
    LARGE_INTEGER Value;
    Value.QuadPart = Time;
    TIME_FIELDS Fields;
    RtlTimeToTimeFields(&Value, &Fields);
    return Fields;
}

// 2024-03-01 12:00:00 UTC as system time.
constexpr LONGLONG TestEpoch = 133537680000000000LL;

// What one server item of a listing carries.
struct RecordFields {
    std::u16string Handle;
    std::u16string Parents;
    std::u16string LongName;
    std::u16string ShortName;
    USHORT Type = PLV_OBJECT_TYPE_DOCUMENT;
    ULONG Attributes = FILE_ATTRIBUTE_ARCHIVE;
    LONGLONG EndOfFile = 0;
    LONGLONG Members = 0;  // collections and workspaces
    LONGLONG LastWrite = TestEpoch;
    LONGLONG LastAccess = TestEpoch;
    LONGLONG Stamp = 0;
    SHORT Version = 1;
    std::u16string Title;
};

inline RecordFields Doc(const std::u16string& Handle, const std::u16string& Parents, const std::u16string& Name,
                      LONGLONG EndOfFile = 100)
{
    RecordFields Row;
    Row.Handle = Handle;
    Row.Parents = Parents;
    Row.LongName = Name;
    Row.EndOfFile = EndOfFile;
    return Row;
}

inline RecordFields Folder(const std::u16string& Handle, const std::u16string& Parents, const std::u16string& Name,
                         LONGLONG Members = 0)
{
    RecordFields Row;
    Row.Handle = Handle;
    Row.Parents = Parents;
    Row.LongName = Name;
    Row.Type = PLV_OBJECT_TYPE_COLLECTION;
    Row.Attributes = FILE_ATTRIBUTE_DIRECTORY;
    Row.Members = Members;
    return Row;
}

// The record as the reply parser writes it: Size = 178 + the byte lengths of
// ObjectHandle, ParentHandles, LongName and Title, strings packed in the
// order ObjectHandle, LongName, ParentHandles, ShortName, Title. A pool
// block the caller frees.
inline PlvDirEntry* MakeRecord(const RecordFields& Row)
{
    ULONG Size = 178 + 2 * (ULONG)(Row.Handle.size() + Row.Parents.size() + Row.LongName.size() + Row.Title.size());
    auto* Entry = (PlvDirEntry*)Pool_Alloc(Size, PLV_TAG_MISC);
    if (Entry == NULL)
        return NULL;
    Entry->Size = Size;
    Entry->CreationTime = TestFields(Row.LastWrite);
    Entry->LastWriteTime = TestFields(Row.LastWrite);
    Entry->LastAccessTime = TestFields(Row.LastAccess);
    Entry->EndOfFile = Row.EndOfFile;
    Entry->AllocationSize = Row.Type == PLV_OBJECT_TYPE_DOCUMENT ? (Row.EndOfFile / 4096) * 4096 + 4096 : Row.Members;
    Entry->Attributes = Row.Attributes;
    Entry->Version = Row.Version;
    Entry->ParentCount = Row.Parents.empty() ? 0 : 1;
    Entry->ObjectType = Row.Type;
    Entry->CacheStamp = Row.Stamp;
    const std::u16string* Texts[] = {&Row.Handle, &Row.LongName, &Row.Parents, &Row.ShortName, &Row.Title};
    PackedString* Slots[] = {&Entry->ObjectHandle, &Entry->LongName, &Entry->ParentHandles, &Entry->ShortName,
                             &Entry->Title};
    WCHAR* Area = PlvDirEntry_TextArea(Entry);
    USHORT Cursor = 0;
    for (int I = 0; I < 5; I++) {
        Slots[I]->Offset = Cursor;
        Slots[I]->Length = (USHORT)(Texts[I]->size() * 2);
        memcpy(Area + Cursor, Texts[I]->data(), Texts[I]->size() * 2);
        Cursor = (USHORT)(Cursor + Texts[I]->size() + 1);
    }
    return Entry;
}

// A listing vector that owns its records.
struct TestListing {
    PtrVector* Vector = PtrVector_New();
    TestListing(std::initializer_list<RecordFields> Rows)
    {
        for (const RecordFields& Row : Rows)
            EXPECT_EQ(PtrVector_Add(Vector, MakeRecord(Row), NULL), S_OK);
    }
    ~TestListing() { PtrVector_Delete(&Vector); }
    TestListing(const TestListing&) = delete;
    TestListing& operator=(const TestListing&) = delete;
};

// One share of a user's server map with a request on it: the map session
// on its V_NET_ROOT, the net root named "\PLV@" + server + "\" + share, an FCB with its
// extension and an open. A share without map has a session whose server map
// is missing.
struct TestShare {
    TestShare(const char* Owner, const std::u16string& Server, const std::u16string& ShareName = u"Home",
              ULONG MapHandle = 1, ULONG Kind = PlvNetRoot_Home, bool WithMap = true)
    {
        memset(&Map, 0, sizeof Map);
        memcpy(Map.ServerName, Server.data(), Server.size() * 2);
        Map.SysuserId = TestKey(Owner);
        Map.Handle = MapHandle;
        memset(&Session, 0, sizeof Session);
        Session.ServerMap = WithMap ? &Map : NULL;
        Session.NetRootKind = Kind;
        static char UserText[] = "User-7";
        Session.UserHandle.Buffer = UserText;
        Session.UserHandle.Length = Session.UserHandle.MaximumLength = (USHORT)strlen(UserText);
        Name = u"\\PLV@" + Server + u"\\" + ShareName;
        NameView = TestView(Name);
        NetRoot.pSrvCall = &SrvCall;
        NetRoot.Context = &Sessions;
        NetRoot.pNetRootName = &NameView;
        Sessions.Sessions = &Session;
        VNetRoot.pNetRoot = &NetRoot;
        VNetRoot.Context = &Session;
        Fcb.pNetRoot = &NetRoot;
        Fcb.Context = &FcbExt;
        SetPath(u"\\");
        SrvOpen.pFcb = &Fcb;
        SrvOpen.pVNetRoot = &VNetRoot;
        SrvOpen.pAlreadyPrefixedName = &Fcb.PrivateAlreadyPrefixedName;
        Fobx.pSrvOpen = &SrvOpen;
        Fobx.Context = &Open;
        Rx.pFcb = &Fcb;
        Rx.pRelevantSrvOpen = &SrvOpen;
        Rx.pFobx = &Fobx;
    }
    TestShare(const TestShare&) = delete;
    TestShare& operator=(const TestShare&) = delete;

    // The request's path below the net root.
    void SetPath(const std::u16string& Path)
    {
        PathText = Path;
        Fcb.PrivateAlreadyPrefixedName = TestView(PathText);
    }
    // The handle of the folder the request's FCB names.
    void SetFolder(const std::u16string& Handle)
    {
        memset(FcbExt.ObjectHandle, 0, sizeof FcbExt.ObjectHandle);
        memcpy(FcbExt.ObjectHandle, Handle.data(), Handle.size() * 2);
    }

    PlvServerMap Map;
    PlvMapSession Session;
    std::u16string Name, PathText;
    UNICODE_STRING NameView;
    SRV_CALL SrvCall{};
    NET_ROOT NetRoot{};
    PlvNetRootContext Sessions{};
    V_NET_ROOT VNetRoot{};
    PlvFcbExtension FcbExt{};
    FCB Fcb{};
    SRV_OPEN SrvOpen{};
    PlvFobxExtension Open{};
    FOBX Fobx{};
    RX_CONTEXT Rx{};
};

class DirCacheTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        State = std::make_unique<PlvDeviceState>();
        memset(State.get(), 0, sizeof(PlvDeviceState));
        PlvDeviceState_Init(State.get());
        ASSERT_EQ(Config_BuildSpecialEntries(State.get()), STATUS_SUCCESS);
        PlvDirectoryCacheLevel = 5;
        NtTest_SetSystemTime(TestEpoch);
    }
    void TearDown() override
    {
        PlvDirectoryCache_Clear(State.get());
        PlvNFDircache_Clear(State.get());
        PlvHandleVisMapList_Clear(State.get());
        PlvFolderMapList_Clear(State.get());
        PlvFileMapList_Clear(State.get());
        PlvWebCheckoutList_Clear(State.get());
        ServerMap_FreeAll(State.get());
        UserConfigList_FreeAll(State.get());
        for (PlvDirEntry*& Entry : State->SpecialEntries) {
            Pool_Free(Entry);
            Entry = NULL;
        }
        PlvRootTest::TearDown();
    }
    PlvDeviceState* S() { return State.get(); }

    // The user's own value of a per-user parameter; his configuration is
    // made on first use, as his logon makes it.
    void SetUserValue(const char* Key, PlvUserParam Param, ULONG Value)
    {
        SysuserId Id = TestKey(Key);
        if (UserParam_Set(S(), &Id, Param, Value) != STATUS_OBJECT_NAME_NOT_FOUND)
            return;
        PlvLogonUser Logon{};
        for (size_t i = 0; Key[i] != 0 && i < ARRAYSIZE(Logon.UserName) - 1; i++)
            Logon.UserName[i] = (WCHAR)Key[i];
        ASSERT_EQ(AddUserConfig(S(), &Logon), STATUS_SUCCESS);
        ASSERT_EQ(UserParam_Set(S(), &Id, Param, Value), STATUS_SUCCESS);
    }

    // Stores a complete listing of Parent for the share's request.
    NTSTATUS Store(TestShare& Share, const std::u16string& Parent, std::initializer_list<RecordFields> Rows,
                   ULONG Flags = 0, const std::u16string& Path = u"\\a")
    {
        TestListing Listing(Rows);
        UNICODE_STRING ParentView = TestView(Parent), PathView = TestView(Path);
        return PlvDirectoryCache_StoreListingForContext(S(), &Share.Rx, &ParentView, &PathView, Flags, Listing.Vector);
    }
    // The cached entry of Handle for the share's request (a copy), or NULL.
    PlvDirEntry* Find(TestShare& Share, const std::u16string& Handle)
    {
        UNICODE_STRING View = TestView(Handle);
        PlvDirEntry* Copy = NULL;
        if (PlvDirectoryCache_FindEntryForContext(S(), &Share.Rx, &View, FALSE, &Copy) != STATUS_SUCCESS)
            return NULL;
        return Copy;
    }
    // The lookup of a name in Parent for the share's request.
    NTSTATUS FindChild(TestShare& Share, const std::u16string& Parent, const std::u16string& Name,
                       ULONG NamingBits = 0, std::u16string* Handle = NULL)
    {
        UNICODE_STRING ParentView = TestView(Parent), NameView = TestView(Name);
        PlvDirEntry* Copy = NULL;
        NTSTATUS Status =
            PlvDirectoryCache_FindChildEntry(S(), &Share.Rx, NamingBits, &ParentView, &NameView, 0, NULL, &Copy);
        if (Status == STATUS_SUCCESS && Handle != NULL)
            *Handle = TestText(Copy, Copy->ObjectHandle);
        Pool_Free(Copy);
        return Status;
    }

    std::unique_ptr<PlvDeviceState> State;
};

// Frees a copy handed out by the cache when the test leaves its scope.
struct EntryCopy {
    PlvDirEntry* Entry;
    explicit EntryCopy(PlvDirEntry* E) : Entry(E) {}
    ~EntryCopy() { Pool_Free(Entry); }
    EntryCopy(const EntryCopy&) = delete;
    EntryCopy& operator=(const EntryCopy&) = delete;
    PlvDirEntry* operator->() const { return Entry; }
    explicit operator bool() const { return Entry != NULL; }
};
