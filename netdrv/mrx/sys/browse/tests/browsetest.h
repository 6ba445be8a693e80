// A device state with the special entries and a request on a share, for the
// tests of the information callbacks; answers are asked into a buffer with
// guard bytes behind the length the request offers.
#pragma once

#include "rxcontexttest.h"

#include "desktopini.h"
#include "devstate.h"
#include "pool.h"
#include "proclist.h"
#include "sysuser.h"
#include "userconfig.h"

#include "testing/plvtest.h"
#include "testing/recordbytes.h"

#include <cstring>
#include <string>
#include <vector>

// Little-endian bytes of an expected answer, built field by field.
using Bytes = PlvTestAppendBytes;

// A request on "\PLV@srv\share" whose FCB, SRV_OPEN and FOBX name Path.
struct BrowseRequest : TestRxContext {
    BrowseRequest(PlvMapSession* Session, const std::u16string& Path = u"\\")
        : TestRxContext(Session, Path)
    {
        SetNetRootName(u"\\PLV@srv\\share");
        Sp.FileObject = &File;
        Rx.CurrentIrpSp = &Sp;
        Rx.pRelevantFileObject = &File;
    }
    // The net root's name and the file object's full name below it.
    void SetNetRootName(const std::u16string& Name)
    {
        NetRootName = Name;
        NetRootView.Buffer = NetRootName.data();
        NetRootView.Length = NetRootView.MaximumLength = (USHORT)(NetRootName.size() * sizeof(WCHAR));
        NetRoot.pNetRootName = &NetRootView;
        FullName = NetRootName + PathText;
        File.FileName.Buffer = FullName.data();
        File.FileName.Length = File.FileName.MaximumLength = (USHORT)(FullName.size() * sizeof(WCHAR));
    }
    void SetImage(const std::u16string& Image)
    {
        memset(Open.ImageName, 0, sizeof Open.ImageName);
        memcpy(Open.ImageName, Image.data(), Image.size() * sizeof(WCHAR));
    }
    void SetHandle(const std::u16string& Handle)
    {
        memset(FcbExt.ObjectHandle, 0, sizeof FcbExt.ObjectHandle);
        memcpy(FcbExt.ObjectHandle, Handle.data(), Handle.size() * sizeof(WCHAR));
    }

    std::u16string NetRootName, FullName;
    UNICODE_STRING NetRootView{};
    FILE_OBJECT File{};
    IO_STACK_LOCATION Sp{};
};

// What one query answered: the status, the bytes of the offered length and
// how much of it the remaining length lost.
struct Answer {
    NTSTATUS Status;
    std::vector<UCHAR> Data;
    LONG Used;
};

constexpr UCHAR Guard = 0xCC;
constexpr size_t GuardBytes = 16;

class BrowseTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        ASSERT_EQ(Config_BuildSpecialEntries(&State), STATUS_SUCCESS);
        memset(&Map, 0, sizeof Map);
        memset(&Session, 0, sizeof Session);
        Session.NetRootKind = PlvNetRoot_Home;
    }
    void TearDown() override
    {
        for (PlvDirEntry*& Entry : State.SpecialEntries) {
            Pool_Free(Entry);
            Entry = NULL;
        }
        ProcessList_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        SysUser_FreeAll(&State);
        PlvRootTest::TearDown();
    }
    // The session's map belongs to a configured user "BOB".
    void UseServerMap()
    {
        PlvLogonUser Logon;
        memset(&Logon, 0, sizeof Logon);
        memcpy(Logon.UserName, u"bob", 6);
        ASSERT_EQ(AddUserConfig(&State, &Logon), STATUS_SUCCESS);
        strcpy(Map.SysuserId.Name, "BOB");
        Session.ServerMap = &Map;
    }
    // Asks Routine for Class with Length bytes offered; the guard bytes
    // behind them must stay as they were.
    template <typename Routine>
    Answer Ask(Routine Call, BrowseRequest& R, int Class, ULONG Length)
    {
        std::vector<UCHAR> Buffer(Length + GuardBytes, Guard);
        R.Rx.Info.FileInformationClass = (FILE_INFORMATION_CLASS)Class;
        R.Rx.Info.Buffer = Buffer.data();
        R.Rx.Info.LengthRemaining = (LONG)Length;
        NTSTATUS Status = Call(&R.Rx);
        for (size_t I = Length; I < Buffer.size(); I++)
            EXPECT_EQ(Buffer[I], Guard) << "byte " << I << " behind a buffer of " << Length;
        Buffer.resize(Length);
        return {Status, Buffer, (LONG)Length - R.Rx.Info.LengthRemaining};
    }

    PlvDeviceState State;
    PlvServerMap Map;
    PlvMapSession Session;
};

// The first N bytes of an answer.
inline std::vector<UCHAR> Head(const Answer& A, size_t N) { return std::vector<UCHAR>(A.Data.begin(), A.Data.begin() + N); }
