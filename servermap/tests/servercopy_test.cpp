// Compare and CopyTo between two Server objects: the order of maps by the
// flags' tests, and what a copy carries over under which Options.
#include "serverfixture.h"

#include "support/comptr.h"
#include "support/tests/nameddispatch.h"

namespace {

// The tests drive two CServer objects against each other and read the outcome through the out
// parameter, with the HRESULT checked apart from it. Objects come from NewServer when plain
// properties are enough and from SavedServer when the store must know the map. Expectations go
// through the getters where one serves, and through Map, StateWord and DataWord where the raw
// stored value matters.
typedef ServerFixture ServerCopyTest;

// A dispatch object with a Name, which is no Server object.
class Stranger : public NamedDispatch<IID_IDispatch> {
public:
    Stranger() : NamedDispatch({u"Name"}) {}

protected:
    // Succeeds without touching the VARIANT, so a refusal of this object in a test cannot be put
    // down to a failing call.
    HRESULT Call(const std::u16string&, WORD, DISPPARAMS&, VARIANT*) override { return S_OK; }
};

// Negative means own sorts before other, positive means after. The odd start value makes a Compare
// that returns S_OK without writing its result show up as -12345.
LONG CompareOf(CServer* own, CServer* other, LONG flags)
{
    LONG Result = -12345;
    EXPECT_EQ(own->Compare(static_cast<IServer*>(other), flags, &Result), S_OK);
    return Result;
}

// Each row sets the same six properties on two new objects and compares them once. Only the sign
// is checked, because these rows leave the size of the result open.
TEST_F(ServerCopyTest, CompareRunsItsTestsInOrder)
{
    // The numbers are DWORDs so that a row can write 0xFFFFFFFF; the casts below turn that into
    // -1.
    struct Side {
        SHORT Type;
        const WCHAR* Title;
        const WCHAR* Address;
        const WCHAR* User;
        DWORD Handle;
        DWORD Folder;
    };
    struct Case {
        const char* Name;
        // Compare is called on Own and gets Other as its argument, so swapping the two flips the
        // expected sign.
        Side Own, Other;
        // The tests can be combined: 9 is 8 for the type plus 1 for the name without case. With 9,
        // {2, a} against {1, z} gives 1, because the type settles it before the names are looked
        // at. The top bit reverses the outcome: folder handles 8 and 3 give 1 under 0x10 and -1
        // under 0x80000010.
        LONG Flags;
        int Sign;    // of the result
    } Cases[] = {
        {"names differing in case, ignored", {1, u"Docs", u"", u"", 1, 0}, {1, u"DOCS", u"", u"", 1, 0}, 9, 0},
        {"names differing in case, 0 is case-sensitive", {1, u"docs", u"", u"", 1, 0}, {1, u"DOCS", u"", u"", 1, 0}, 0, 1},
        {"server map before collection, descending", {1, u"a", u"", u"", 1, 0}, {2, u"a", u"", u"", 1, 0},
         (LONG)0x80000008, 1},
        {"server map before collection", {1, u"z", u"", u"", 1, 0}, {2, u"a", u"", u"", 1, 0}, 9, -1},
        {"type decides before the name", {2, u"a", u"", u"", 1, 0}, {1, u"z", u"", u"", 1, 0}, 9, 1},
        {"address", {1, u"a", u"http://b/", u"", 1, 0}, {1, u"a", u"http://a/", u"", 1, 0}, 2, 1},
        {"user", {1, u"a", u"", u"ann", 1, 0}, {1, u"a", u"", u"bob", 1, 0}, 4, -1},
        {"user ignored without its flag", {1, u"a", u"", u"ann", 1, 0}, {1, u"a", u"", u"bob", 1, 0}, 9, 0},
        {"instance ids, signed", {1, u"a", u"", u"", 1, 0}, {1, u"a", u"", u"", 0xFFFFFFFF, 0}, 0x20, 1},
        {"instance ids", {1, u"a", u"", u"", 5, 0}, {1, u"a", u"", u"", 9, 0}, 0x20, -1},
        {"folder handles", {1, u"a", u"", u"", 1, 8}, {1, u"a", u"", u"", 1, 3}, 0x10, 1},
        {"folder handles, descending", {1, u"a", u"", u"", 1, 8}, {1, u"a", u"", u"", 1, 3}, (LONG)0x80000010, -1},
    };
    // New objects for each row keep a value from one row out of the next. The fixture holds all of
    // them until TearDown.
    for (const Case& C : Cases) {
        CServer* Sides[2] = {NewServer(), NewServer()};
        const Side* Values[2] = {&C.Own, &C.Other};
        for (int i = 0; i < 2; i++) {
            Sides[i]->put_FolderType(Values[i]->Type);
            PutText(Sides[i], &IServer::put_Name, Values[i]->Title);
            PutText(Sides[i], &IServer::put_LumavaultAddress, Values[i]->Address);
            PutText(Sides[i], &IServer::put_UserName, Values[i]->User);
            // InstanceId is a LONG: 1 against 0xFFFFFFFF is 1 against -1, so the first is larger.
            // An unsigned comparison would give the opposite sign.
            Sides[i]->put_InstanceId((LONG)Values[i]->Handle);
            Sides[i]->put_FolderHandle((LONG)Values[i]->Folder);
        }
        LONG Result = CompareOf(Sides[0], Sides[1], C.Flags);
        // Reduces the result to -1, 0 or 1: a result of 5 becomes 1 - 0, one of -3 becomes 0 - 1.
        EXPECT_EQ((Result > 0) - (Result < 0), C.Sign) << C.Name << ": " << Result;
    }
}

TEST_F(ServerCopyTest, CompareByPlaceholderAndSession)
{
    CServer* Line = NewServer();
    CServer* Map = NewServer();
    // The state bits are the high half of the session flags, hence the shift by 16. The cast comes
    // first so that the shift is done on an unsigned 32-bit value.
    Line->put_SessionFlags((LONG)((DWORD)ServerStatePlaceholder << 16));
    Map->SetStateWord(ServerStateLoggedOut);
    // The placeholder line ("Map Server") sorts before the maps.
    EXPECT_EQ(CompareOf(Line, Map, 0x200), -1);
    // Here the exact values count, not just the sign, and swapping the objects must negate the
    // result.
    EXPECT_EQ(CompareOf(Map, Line, 0x200), 1);
    EXPECT_EQ(CompareOf(Map, Line, (LONG)0x80000200), -1);

    // Logged-on maps first; among equals the larger error first.
    CServer* On = SavedServer(0x71000, 1, u"On");
    CServer* Off = SavedServer(0x72000, 2, u"Off");
    // The logon count belongs to the store's entry for the handle and not to the object, which is
    // why these maps are saved first. On thus differs from Off in both places: a count of 1 and no
    // logged-out bit.
    ServerMapStore->SetEntryValue(0x71000, EntryValueLogonCount, 1);
    On->SetStateWord(0);
    Off->SetStateWord(ServerStateLoggedOut);
    EXPECT_LT(CompareOf(On, Off, 0x100), 0);
    EXPECT_GT(CompareOf(Off, On, 0x100), 0);
    CServer* Other = SavedServer(0x73000, 3, u"Other");
    Other->SetStateWord(ServerStateLoggedOut);
    Other->put_LastError(7);
    Off->Map.Set<DWORD>(MapLastError, 2);
    // The result is the other's error less the object's own, 7 - 2 = 5. Being positive, it puts
    // Other, with the larger error, first.
    EXPECT_EQ(CompareOf(Off, Other, 0x100), 5);
}

TEST_F(ServerCopyTest, CompareAndCopyRefuseWhatIsNoServer)
{
    CServer* Server = NewServer();
    LONG Result = 0;
    // A missing object is E_INVALIDARG and a missing result pointer is E_POINTER, for Compare and
    // CopyTo alike.
    EXPECT_EQ(Server->Compare(NULL, 0, &Result), E_INVALIDARG);
    EXPECT_EQ(Server->Compare(static_cast<IServer*>(Server), 0, NULL), E_POINTER);
    EXPECT_EQ(Server->CopyTo(NULL, &Result), E_INVALIDARG);
    EXPECT_EQ(Server->CopyTo(static_cast<IServer*>(Server), NULL), E_POINTER);
    // A dispatch object that is not a Server object.
    LvComPtr<Stranger> Other = LvComPtr_Make<Stranger>();
    // Having a Name property is not enough to be taken for a server.
    EXPECT_EQ(Server->Compare(Other.Get(), 0, &Result), E_INVALIDARG);
    EXPECT_EQ(Server->CopyTo(Other.Get(), &Result), E_INVALIDARG);
}

TEST_F(ServerCopyTest, CopyCarriesTheSettingsButNotTheSessionState)
{
    CServer* Source = SavedServer(0x74000, 12, u"Source", u"https://docs.example/");
    PutText(Source, &IServer::put_Domain, u"EXAMPLE");
    PutText(Source, &IServer::put_ProxyAddress, u"proxy:3128");
    PutText(Source, &IServer::put_WIPFolder, u"work");
    PutText(Source, &IServer::put_CustomPropName, u"Set");
    PutText(Source, &IServer::put_CustomPropValue, u"v");
    PutText(Source, &IServer::put_ErrorDescription, u"busy");
    PutText(Source, &IServer::put_Password, u"secret");
    PutText(Source, &IServer::put_ProtocolScheme, u"https");
    Source->Map.Text(SlotAuthToken).SetText(u"tok");
    Source->put_Version(0x00060005);
    // The numbers 31, 41, 51 and 61 differ from each other, so a value copied into the wrong field
    // is noticed.
    Source->put_UserHandle(31);
    Source->put_FolderHandle(41);
    Source->put_OwnerHwnd(51);
    Source->put_WWWAuth(1);
    Source->put_UseProxy(1);
    Source->put_GuestAccess(1);
    Source->put_ReadOnly(1);
    Source->Map.Set<DWORD>(MapLastError, 61);
    // The new bits are ORed in because the guest and read-only bits set just above live in the
    // same word and are expected in the copy.
    Source->SetStateWord(Source->StateWord() | ServerStateLoggedOut | ServerStateDisconnected);
    Source->put_Options(0x1000);

    CServer* Target = NewServer();
    // Differs from the source's version, so that the copy must be seen to replace it.
    Target->put_Version(0x00020001);
    LONG Result = -1;
    ASSERT_EQ(Source->CopyTo(static_cast<IServer*>(Target), &Result), S_OK);
    EXPECT_EQ(Result, 0);
    struct TextCase {
        HRESULT (IServer::*Get)(BSTR*);
        const WCHAR* Expected;
    } Texts[] = {
        {&IServer::get_Name, u"Source"},           {&IServer::get_LumavaultAddress, u"https://docs.example/"},
        {&IServer::get_UserName, u"jo"},           {&IServer::get_Domain, u"EXAMPLE"},
        {&IServer::get_ProxyAddress, u"proxy:3128"}, {&IServer::get_WIPFolder, u"work"},
        {&IServer::get_CustomPropName, u"Set"},    {&IServer::get_CustomPropValue, u"v"},
        {&IServer::get_ProtocolScheme, u"https"},  {&IServer::get_AuthToken, u"tok"},
        {&IServer::get_Password, u""},
    };
    for (const TextCase& T : Texts)
        EXPECT_EQ(GetText(Target, T.Get), T.Expected);
    EXPECT_EQ(std::u16string(Target->Map.Text(SlotErrorDescription).GetText()), u"busy");
    EXPECT_EQ(GetNumber(Target, &IServer::get_InstanceId), 0x74000);
    EXPECT_EQ(GetNumber(Target, &IServer::get_Version), 0x00060005);
    EXPECT_EQ(GetNumber(Target, &IServer::get_UserHandle), 31);
    EXPECT_EQ(GetNumber(Target, &IServer::get_FolderHandle), 41);
    EXPECT_EQ(GetNumber(Target, &IServer::get_OwnerHwnd), 51);
    EXPECT_EQ(Target->Map.Get<DWORD>(MapLastError), 61u);
    // Masked, since the rest of the word, such as the map index, is not meant to match the source.
    EXPECT_EQ(Target->DataWord() & (ServerDataWwwAuth | ServerDataUseProxy), ServerDataWwwAuth | ServerDataUseProxy);
    EXPECT_EQ(Target->StateWord() & (ServerStateGuest | ServerStateReadOnly), ServerStateGuest | ServerStateReadOnly);
    // Neither the options nor the session state nor the index.
    EXPECT_EQ(Target->Options & 0x1000, 0u);
    EXPECT_EQ(Target->StateWord() & (ServerStateLoggedOut | ServerStateDisconnected),
              ServerStateLoggedOut | ServerStateDisconnected);    // the new object's own
    // 255 is the index of an object that was given none; the source's 12 must stay behind.
    EXPECT_EQ(Target->MapIndexOf(), 255u);

    // A source without a version leaves the target's.
    CServer* Unversioned = NewServer();
    CServer* Kept = NewServer();
    Kept->put_Version(0x00030002);
    ASSERT_EQ(Unversioned->CopyTo(static_cast<IServer*>(Kept), &Result), S_OK);
    EXPECT_EQ(GetNumber(Kept, &IServer::get_Version), 0x00030002);
}

TEST_F(ServerCopyTest, CopyOptionsChooseWhatElseGoes)
{
    CServer* Source = SavedServer(0x75000, 13, u"Source");
    PutText(Source, &IServer::put_Password, u"secret");
    Source->SetStateWord(ServerStateForceLogout | ServerStatePeer);
    Source->SetDataWord(0x2000 | 13);
    // The options are read from the source, not from the target. All four bits lie within
    // 0x0F000000, the part checked on the target below, whereas the 0x1000 of the test above is
    // not carried.
    Source->put_Options(0x1000000 | 0x2000000 | 0x4000000 | 0x8000000);

    CServer* Target = NewServer();
    // Set beforehand to show that under these options the target keeps its own name.
    PutText(Target, &IServer::put_Name, u"Target's");
    LONG Result = -1;
    ASSERT_EQ(Source->CopyTo(static_cast<IServer*>(Target), &Result), S_OK);
    EXPECT_EQ(GetText(Target, &IServer::get_Name), u"Target's");
    EXPECT_EQ(GetText(Target, &IServer::get_Password), u"secret");
    EXPECT_EQ(Target->Options & 0x0F000000, 0x0F000000u);
    // The session word as one: index and state bits included.
    EXPECT_EQ(Target->StateWord(), ServerStateForceLogout | ServerStatePeer);
    EXPECT_EQ(Target->DataWord(), 0x2000 | 13);
}

}  // namespace
