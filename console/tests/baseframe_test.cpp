#include "console/baseframe.h"

#include "support/wstring.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The base frame with the window's operations left out of sight.
class TestFrame : public DriveUiBaseFrame {
public:
    HWND GetWindowHandle() override { return NULL; }
    void Alert(const WCHAR*, const WCHAR*, const BYTE*) override {}
    int ShowMessage(const WCHAR*, UINT) override { return 0; }
    void LogText(DWORD, const WCHAR*) override {}
    void LogFormat(DWORD, const WCHAR*, ...) override {}
    void LogTextDump(DWORD, const WCHAR*, const void*, ULONG, ULONG) override {}
    void LogHexDump(DWORD, const WCHAR*, const void*, ULONG, ULONG) override {}
    HRESULT AddServerSpecialFolders(IServer*) override { return E_NOTIMPL; }
    int OpenServerItem(IServer*, BOOL, const WCHAR*) override { return 0; }
    BOOL OnCopyData(HWND, const COPYDATASTRUCT*) override { return FALSE; }
    HRESULT UpdateMrxParam(ULONG, ULONG, ULONG, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT GetMrxParam(ULONG, ULONG*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT ToggleMrxParam(ULONG) override { return E_NOTIMPL; }
    HRESULT MrxCreateFileMap(const PlvFileMap*) override { return E_NOTIMPL; }
    HRESULT MrxCreateFolderMap(const PlvFolderMap*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateServerMap(const PlvServerMap*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateClassSchema(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxUpdateServerMapFlags(IServer*, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT MrxClearCredCache(IServer*) override { return E_NOTIMPL; }
    HRESULT MrxCacheFsPath(IServer*, const WCHAR*) override { return E_NOTIMPL; }
    HRESULT DecryptText(const WCHAR*, WString&) override { return E_NOTIMPL; }
    HRESULT EncryptText(const WCHAR*, WString&) override { return E_NOTIMPL; }
    HRESULT MrxLoadSysCred(WCHAR*, ULONG) override { return E_NOTIMPL; }
    HRESULT GetCustomClassName(IServer*, ULONG, ULONG, WString&) override { return E_NOTIMPL; }
    HRESULT RefreshServerMapSettings(IServer*) override { return S_OK; }
    HRESULT GetAccountNames(WCHAR*, ULONG, WCHAR*, ULONG) override { return E_NOTIMPL; }
    HRESULT FindServerMapByName(const char*, IServer**) override { return E_NOTIMPL; }
    int FindConnectedDriveLetter(const WCHAR*, const WCHAR*, ULONG) override { return 0; }
    int GetDriveState(WCHAR) override { return 0; }
    HRESULT BuildServerMapRecord(IServer*, PlvServerMap*) override { return E_NOTIMPL; }
    HRESULT CreateServerStoreObject(IStore**) override { return E_NOTIMPL; }
    int OnStartup(int) override { return 0; }
    void OnShutdown() override {}
    void DeferDriveMount(IServer*, ULONG) override {}
    void RemoveDeferredMount(IServer*) override {}
    HRESULT QueryLVAutoLogin(IServer*) override { return E_NOTIMPL; }
    void ExportSslCertificates() override {}
    int GetServerCertMap(IServer*) override { return 1; }
    void EnableSkipSSLCertVerifyOption(BOOL) override {}
    const WCHAR* GetUserSidString() override { return NULL; }
    HRESULT EnsureDriveMount(IServer*) override { return E_NOTIMPL; }
    BOOL GetStartDelayStatus(int*, int*) override { return TRUE; }
    int GetStartDelaySeconds() override { return 0; }
    void SetStartDelay(int) override {}
    void Lock() override {}
    void Unlock() override {}
};

TEST(BaseFrame, ModifyFlagsReturnsTheClearedBitsAsTheyWere)
{
    TestFrame Frame;
    DWORD Start = Frame.GetFlags();
    Frame.ModifyFlags(0, DRVUIFLAG_DRIVERCALL | DRVUIFLAG_QUIET);
    EXPECT_EQ(Frame.ModifyFlags(DRVUIFLAG_DRIVERCALL, 0), (DWORD)DRVUIFLAG_DRIVERCALL);
    EXPECT_EQ(Frame.GetFlags(), Start | DRVUIFLAG_QUIET);
    EXPECT_EQ(Frame.ModifyFlags(DRVUIFLAG_DRIVERCALL, 0), 0u);
    // Set bits win over the clear mask.
    EXPECT_EQ(Frame.ModifyFlags(DRVUIFLAG_QUIET, DRVUIFLAG_QUIET), (DWORD)DRVUIFLAG_QUIET);
    EXPECT_EQ(Frame.GetFlags(), Start | DRVUIFLAG_QUIET);
}

// Two threads each toggle their own bit; a read-modify-write that is not
// atomic sooner or later writes back the other thread's bit as it was.
TEST(BaseFrame, TogglingFromTwoThreadsLosesNoUpdate)
{
    TestFrame Frame;
    Frame.ModifyFlags(0xFFFFFFFF, 0);
    auto Toggle = [&](DWORD Bit, int* Lost) {
        for (int i = 0; i < 100000; i++) {
            Frame.ModifyFlags(0, Bit);
            if (!(Frame.GetFlags() & Bit))
                ++*Lost;
            if (Frame.ModifyFlags(Bit, 0) != Bit)
                ++*Lost;
            if (Frame.GetFlags() & Bit)
                ++*Lost;
        }
    };
    int LostA = 0, LostB = 0;
    std::thread A(Toggle, 0x1u, &LostA);
    std::thread B(Toggle, 0x1000u, &LostB);
    A.join();
    B.join();
    EXPECT_EQ(LostA, 0);
    EXPECT_EQ(LostB, 0);
    EXPECT_EQ(Frame.GetFlags(), 0u);
}

TEST(BaseFrame, FoldersDefaultWithATrailingBackslash)
{
    TestFrame Frame;
    WString Programs, Data;
    ASSERT_TRUE(Frame.GetProgramsFolder(Programs));
    ASSERT_TRUE(Frame.GetDataFolder(Data));
    EXPECT_EQ(std::u16string(Programs.GetText()).back(), u'\\');
    EXPECT_EQ(std::u16string(Data.GetText()).back(), u'\\');
}

}
