// Parameter 40 through the control device: the office extension flags read
// by GETPARAM and set by SETPARAM, the extension's length and terminator,
// and who may change them.
#include "loadeddriver.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sends GETPARAM and SETPARAM requests for one parameter and checks the returned statuses and
// flags. The fixture opens the device once per test, and its Get and Set helpers pack raw input
// buffers by hand, so tests can send malformed extensions as easily as valid ones. Most checks
// pair a Set with a later Get, since only the read shows what the driver kept.
constexpr ULONG OfficeExt = 40;
constexpr ULONG NumberType = 2;  // a plain number, not a named value

std::vector<UCHAR> Bytes(const std::u16string& Text, bool Terminated = true)
{
    // The buffer starts zeroed and only the text is copied, so the spare two bytes are the
    // terminator: u".ppt" gives 10 bytes, or 8 without it.
    std::vector<UCHAR> Out((Text.size() + (Terminated ? 1 : 0)) * 2, 0);
    memcpy(Out.data(), Text.data(), Text.size() * 2);
    return Out;
}

class OfficeExtParamTest : public PlvLoadedDriverTest {
protected:
    void SetUp() override
    {
        PlvLoadedDriverTest::SetUp();
        File = Open();
    }
    // GETPARAM of the extension bytes placed at byte 36 of the input.
    NTSTATUS Get(const std::vector<UCHAR>& Extension, PULONG Value, ULONG_PTR* Information = nullptr)
    {
        // No length field is sent: the extension simply ends where the input ends, so its size
        // reaches the driver only through the input length.
        std::vector<UCHAR> In(36, 0);
        strcpy((char*)In.data(), "*");
        memcpy(In.data() + 32, &OfficeExt, 4);
        In.insert(In.end(), Extension.begin(), Extension.end());
        std::vector<UCHAR> Out;
        NTSTATUS Status = Control(File, IOCTL_PLVMRX_GETPARAM, In.data(), (ULONG)In.size(), 48, &Out, Information);
        // Copied whatever the status, so Out must hold at least 44 bytes even after a refused
        // call. The tests look at Value only after STATUS_SUCCESS.
        memcpy(Value, Out.data() + 40, 4);
        return Status;
    }
    NTSTATUS Get(const std::u16string& Extension, PULONG Value) { return Get(Bytes(Extension), Value); }
    // SETPARAM of a named value: the extension bytes as the data.
    NTSTATUS Set(const std::vector<UCHAR>& Extension, ULONG Value, ULONG Type = PLV_PARAM_TYPE_NAMED)
    {
        PlvDriverParam Head{};
        strcpy(Head.SysuserId.Name, "*");
        Head.Number = OfficeExt;
        Head.Type = Type;
        Head.Value = Value;
        // The extension follows the whole structure, so the input is sizeof Head plus the
        // extension's bytes.
        std::vector<UCHAR> In((const UCHAR*)&Head, (const UCHAR*)&Head + sizeof Head);
        In.insert(In.end(), Extension.begin(), Extension.end());
        return Control(File, IOCTL_PLVMRX_SETPARAM, In.data(), (ULONG)In.size());
    }
    NTSTATUS Set(const std::u16string& Extension, ULONG Value) { return Set(Bytes(Extension), Value); }

    PFILE_OBJECT File = nullptr;
};

TEST_F(OfficeExtParamTest, GetAnswersTheRowsFlagsAndSetStoresThem)
{
    ULONG Value = 0xAAAA;
    ULONG_PTR Information = 0;
    EXPECT_EQ(Get(Bytes(u".ppt"), &Value, &Information), STATUS_SUCCESS);
    EXPECT_EQ(Value, 1u);
    EXPECT_EQ(Information, 48u);
    EXPECT_EQ(Get(u".dotm", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);
    EXPECT_EQ(Get(u".txt", &Value), STATUS_NO_SUCH_FILE);

    EXPECT_EQ(Set(u".xls", 1), STATUS_SUCCESS);
    // Case is ignored, but the match is on the whole extension: .xlsx keeps 0 after .xls is set.
    EXPECT_EQ(Get(u".XLS", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 1u);
    EXPECT_EQ(Get(u".xlsx", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);
    // Bit 31 is never stored.
    EXPECT_EQ(Set(u".Doc", 0x80000005), STATUS_SUCCESS);
    EXPECT_EQ(Get(u".doc", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 5u);

    // The '$' rows answer for the extension without their '~'.
    EXPECT_EQ(Set(u".vsdx", 3), STATUS_SUCCESS);
    EXPECT_EQ(Get(u".~vsdx", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 3u);
    EXPECT_EQ(Get(u".vsd", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);
    // A '~' in second place is not enough; the first character must still be the dot.
    EXPECT_EQ(Get(u"x~vsdx", &Value), STATUS_NO_SUCH_FILE);
}

TEST_F(OfficeExtParamTest, UnknownExtensionsAreNotAdded)
{
    ULONG Value;
    // Bit 31 changes the answer only for an extension without a row; with .doc the same bit was
    // accepted and dropped.
    EXPECT_EQ(Set(u".txt", 0x80000001), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(Set(u".txt", 1), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(Get(u".txt", &Value), STATUS_NO_SUCH_FILE);
}

TEST_F(OfficeExtParamTest, TheExtensionIsTwoToFifteenBytesWithItsTerminator)
{
    struct Case {
        std::vector<UCHAR> Extension;
        NTSTATUS Get;
        NTSTATUS Set;
    };
    std::vector<UCHAR> OneByte = {'.'};
    // Seven characters make 14 bytes and the lone 'g' makes 15, so the last two bytes are not a
    // zero character.
    std::vector<UCHAR> FifteenBytes = Bytes(u".abcdef", false);
    FifteenBytes.push_back('g');
    // STATUS_NO_SUCH_FILE marks a well-formed extension that got as far as the lookup;
    // STATUS_INVALID_PARAMETER marks one refused for its form.
    const Case Cases[] = {
        {{}, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {OneByte, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {Bytes(u""), STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {Bytes(u"."), STATUS_NO_SUCH_FILE, STATUS_NO_SUCH_FILE},                 // 2 bytes
        {Bytes(u".abcdef"), STATUS_NO_SUCH_FILE, STATUS_NO_SUCH_FILE},           // 14 bytes
        {FifteenBytes, STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},      // no terminator
        {Bytes(u".abcdefg"), STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},  // 16 bytes
        {Bytes(u".docx", false), STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        {Bytes(u".docx"), STATUS_SUCCESS, STATUS_SUCCESS},
    };
    for (const Case& C : Cases) {
        // The trace counts the terminator too, so the u".abcdef" row is reported as 16 bytes.
        SCOPED_TRACE(std::to_string(C.Extension.size()) + " bytes");
        ULONG Value;
        EXPECT_EQ(Get(C.Extension, &Value), C.Get);
        EXPECT_EQ(Set(C.Extension, 0), C.Set);
    }
    // Only a named value sets the table.
    EXPECT_EQ(Set(Bytes(u".docx"), 1, NumberType), STATUS_INVALID_PARAMETER);
    ULONG Value;
    // The loop last stored 0 for .docx, so reading 0 here shows the refused call changed nothing.
    EXPECT_EQ(Get(u".docx", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);
}

TEST_F(OfficeExtParamTest, OnlyTheSystemOrRootChangesTheTable)
{
    ULONG Value;
    // File was opened in SetUp, before any switch of identity, so the answers follow the caller of
    // each request, not the opener.
    NtTest_SetCallerIdentity(1000, "alice", 7);
    EXPECT_EQ(Set(u".xls", 1), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Get(u".xls", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);
    NtTest_SetCallerIdentity(0, "root", 8);
    EXPECT_EQ(Set(u".xls", 1), STATUS_SUCCESS);
    NtTest_SetCallerSystem();
    // Clears the 1 that root stored, so the final 0 proves this write took effect.
    EXPECT_EQ(Set(u".xls", 0), STATUS_SUCCESS);
    EXPECT_EQ(Get(u".xls", &Value), STATUS_SUCCESS);
    EXPECT_EQ(Value, 0u);
}

}  // namespace
