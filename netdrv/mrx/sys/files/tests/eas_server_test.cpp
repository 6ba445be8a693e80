// The extended-attribute callbacks against the emulated document server:
// the check-out lock set through "PLVEAATTR1" and the object records
// answered from the server when the directory cache has no entry.
#include "eas.h"

#include "servertest.h"

#include "direntry.h"
#include "netquery.h"
#include "objhandle.h"
#include "servermap.h"
#include "sysuser.h"
#include "userconfig.h"
#include "userflags.h"
#include "userlogin.h"

#include <cstring>
#include <vector>

namespace {

const char Seed[] =
    "{\"root\": \"Collection-1\", \"users\": ["
    "{\"username\": \"alice\", \"password\": \"pw\", \"handle\": \"User-5\"}],"
    "\"items\": [{\"kind\": \"Collection\", \"name\": \"Reports\", \"handle\": \"Collection-12\", \"children\": ["
    "{\"kind\": \"File\", \"handle\": \"File-22\", \"name\": \"Budget.xls\", "
    "\"versions\": [{\"document\": \"budget.xls\", \"content\": \"budget\"}]}]}]}";

class EaServerTest : public ServerTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        StartServer(Seed);
        if (Started) {
            ASSERT_EQ(STATUS_SUCCESS, Login());
        }
        // Listed, so that the network check finds the session's map.
        std::u16string(u"srv").copy(Map.ServerName, 3);
        Map.Handle = 7;
        UserKey_FromName(&Map.SysuserId, nullptr, u"alice");
        ULONG Result;
        ASSERT_EQ(STATUS_SUCCESS, ServerMap_Add(&State, FALSE, &Map, 0, &Result));
        std::u16string(u"File-22").copy(Context.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS);
        std::u16string(u"Collection-12").copy(Context.FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS);
        strcpy(Context.Open.NameUtf8, "Budget.xls");
    }
    void TearDown() override
    {
        ServerMap_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        ServerTest::TearDown();
    }
    NTSTATUS SetCredentials(const char* User, const char* Password)
    {
        std::vector<UCHAR> Buffer(104, 0);
        memcpy(Buffer.data() + 8, "PLVEACRED1", 10);
        strcpy((char*)Buffer.data() + 24, User);
        strcpy((char*)Buffer.data() + 64, Password);
        Context.Rx.Info.Buffer = Buffer.data();
        Context.Rx.Info.Length = (LONG)Buffer.size();
        return PlvMRxSetEaInfo(&Context.Rx);
    }
    // A fresh login of the session with what its map holds now: no session
    // and no stored login result to take over.
    NTSTATUS LoginAgain()
    {
        for (AString* S : {&Session.UserHandle, &Session.CookieText})
            AString_Free(S);
        Connection_FreeAll(&State);
        Map.StateFlags = 0;
        return PlvNetDoUserLogin(&Context.Rx, &Session);
    }
    size_t LoginCount()
    {
        size_t Count = 0;
        for (const std::string& Line : Server.LogLines())
            Count += Line.find("lvcgi/lv.py/Login") != std::string::npos;
        return Count;
    }
    NTSTATUS SetLock(ULONG Attributes, UCHAR Lock)
    {
        std::vector<UCHAR> Buffer(28, 0);
        memcpy(Buffer.data() + 8, "PLVEAATTR1", 10);
        memcpy(Buffer.data() + 20, &Attributes, 4);
        Buffer[24] = Lock;
        Context.Rx.Info.Buffer = Buffer.data();
        Context.Rx.Info.Length = (LONG)Buffer.size();
        return PlvMRxSetEaInfo(&Context.Rx);
    }
    LONG ServerLockOwner()
    {
        LONG Owner = -1;
        EXPECT_EQ(STATUS_SUCCESS, PlvNetQueryObjectForClose(&Context.Rx, u"File-22", &Owner));
        return Owner;
    }
    std::vector<UCHAR> Query(const char* Name, size_t Length, NTSTATUS* Status)
    {
        std::vector<UCHAR> Buffer(Length, 0);
        memcpy(Buffer.data() + 8, Name, 10);
        Context.Rx.Info.Buffer = Buffer.data();
        Context.Rx.Info.LengthRemaining = (LONG)Length;
        *Status = PlvMRxQueryEaInfo(&Context.Rx);
        return Buffer;
    }

    TestRxContext Context{&Session, u"\\Reports\\Budget.xls"};
};

}  // namespace

// Word 0 lets the driver choose: a read-only file becomes writable and
// locked, and read-only again when unlocked; the server holds the lock.
TEST_F(EaServerTest, LockAndUnlockWithDriversChoice)
{
    Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_EQ(STATUS_SUCCESS, SetLock(0, 1));
    EXPECT_EQ((ULONG)(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE | PLV_ATTRIBUTE_LOCKED),
              Context.Open.BasicInfo.FileAttributes);
    EXPECT_EQ(5u, Context.Open.LockOwnerId);
    EXPECT_EQ(5, ServerLockOwner());

    ASSERT_EQ(STATUS_SUCCESS, SetLock(0, 0));
    EXPECT_EQ((ULONG)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE), Context.Open.BasicInfo.FileAttributes);
    EXPECT_EQ(0u, Context.Open.LockOwnerId);
    EXPECT_EQ(0, ServerLockOwner());
}

// Users with either flag keep an unlocked file writable.
TEST_F(EaServerTest, UnlockKeepsWritableForFlaggedUsers)
{
    PlvLogonUser Logon{};
    std::u16string(u"alice").copy((char16_t*)Logon.UserName, 5);
    ASSERT_EQ(STATUS_SUCCESS, AddUserConfig(&State, &Logon));
    for (ULONG Flag : {0x20000000u, 0x40000000u}) {
        SCOPED_TRACE(Flag);
        ASSERT_EQ(STATUS_SUCCESS, RxContext_UpdateUserFlags(&State, &Context.Rx, 0x60000000, FALSE));
        ASSERT_EQ(STATUS_SUCCESS, RxContext_UpdateUserFlags(&State, &Context.Rx, Flag, TRUE));
        Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
        ASSERT_EQ(STATUS_SUCCESS, SetLock(0, 1));
        ASSERT_EQ(STATUS_SUCCESS, SetLock(0, 0));
        EXPECT_EQ((ULONG)FILE_ATTRIBUTE_NORMAL, Context.Open.BasicInfo.FileAttributes);
        EXPECT_EQ(0, ServerLockOwner());
    }
}

// A given word is taken as it is, with the locked bit set or cleared.
TEST_F(EaServerTest, LockWithGivenWord)
{
    Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    ASSERT_EQ(STATUS_SUCCESS, SetLock(FILE_ATTRIBUTE_HIDDEN, 1));
    EXPECT_EQ((ULONG)(FILE_ATTRIBUTE_HIDDEN | PLV_ATTRIBUTE_LOCKED), Context.Open.BasicInfo.FileAttributes);
    ASSERT_EQ(STATUS_SUCCESS, SetLock(FILE_ATTRIBUTE_SYSTEM, 0));
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_SYSTEM, Context.Open.BasicInfo.FileAttributes);
}

// A lock the server refuses leaves the word as it was.
TEST_F(EaServerTest, FailedLockKeepsTheWord)
{
    std::u16string(u"File-99").copy(Context.FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS);
    Context.Open.BasicInfo.FileAttributes = FILE_ATTRIBUTE_READONLY;
    EXPECT_FALSE(NT_SUCCESS(SetLock(0, 1)));
    EXPECT_EQ((ULONG)FILE_ATTRIBUTE_READONLY, Context.Open.BasicInfo.FileAttributes);
}

// Without a cache entry both object records come from the server.
TEST_F(EaServerTest, ObjectRecordsFromTheServer)
{
    PlvDirEntry* Entry = NULL;
    ASSERT_EQ(STATUS_SUCCESS, PlvNetQueryObjectWithRelogin(&Context.Rx, u"File-22", 0, &Entry));
    LARGE_INTEGER Write;
    ASSERT_TRUE(RtlTimeFieldsToTime(&Entry->LastWriteTime, &Write));

    NTSTATUS Status;
    std::vector<UCHAR> Info1 = Query("PLVEAINFO1", 80, &Status);
    ASSERT_EQ(STATUS_SUCCESS, Status);
    EXPECT_EQ(8, Context.Rx.Info.LengthRemaining);
    PlvEaInfo1 Record;
    memcpy(&Record, Info1.data(), sizeof Record);
    EXPECT_EQ(52, Record.Header.ValueLength);
    EXPECT_EQ(Entry->Attributes, Record.Attributes);
    EXPECT_EQ(6, Record.FileSize);
    EXPECT_EQ(Entry->OwnerId, Record.OwnerId);
    EXPECT_EQ(Entry->Version, Record.Version);
    EXPECT_EQ(Write.QuadPart, Record.LastWriteTime);
    PlvHandleNumber Key;
    ASSERT_TRUE(HandleType_Lookup(u"File-22", &Key));
    EXPECT_EQ(Key.ObjectNumber, Record.ObjectNumber);
    Pool_Free(Entry);

    std::vector<UCHAR> Info2 = Query("PLVEAINFO2", 400, &Status);
    ASSERT_EQ(STATUS_SUCCESS, Status);
    USHORT Size;
    memcpy(&Size, Info2.data() + 24, 2);
    USHORT ValueLength;
    memcpy(&ValueLength, Info2.data() + 6, 2);
    EXPECT_EQ(Size, ValueLength);
    EXPECT_EQ(400 - 120 - Size, Context.Rx.Info.LengthRemaining);
    const char* Name = "Budget.xls";
    EXPECT_NE(Info2.end(), std::search(Info2.begin() + 24, Info2.begin() + 24 + Size, Name, Name + strlen(Name)));

    // One byte short of the charge: nothing is written.
    std::vector<UCHAR> Short = Query("PLVEAINFO2", 120 + Size, &Status);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, Status);
    EXPECT_EQ(std::vector<UCHAR>(Short.begin() + 20, Short.end()), std::vector<UCHAR>(Short.size() - 20, 0));
}

// Credentials set through "PLVEACRED1" are kept scrambled in the session's
// map, and the login sends the password they carried: the right one logs
// in, a wrong one is refused by the server.
TEST_F(EaServerTest, CredentialsLogInWithTheKeptPassword)
{
    if (!Started)
        GTEST_SKIP();
    const std::u16string Sent = u"pw";
    ASSERT_EQ(STATUS_SUCCESS, SetCredentials("alice", "pw"));
    EXPECT_NE(std::u16string(Map.Password, Sent.size()), Sent);
    size_t Before = LoginCount();
    EXPECT_EQ(STATUS_SUCCESS, LoginAgain());
    EXPECT_EQ(LoginCount(), Before + 1);

    ASSERT_EQ(STATUS_SUCCESS, SetCredentials("alice", "wrong"));
    EXPECT_NE(STATUS_SUCCESS, LoginAgain());
    EXPECT_GT(LoginCount(), Before + 1);
}
