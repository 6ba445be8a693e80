// File-system controls on drive files from user mode, through the real
// mount: plvmrxd with the driver module serves the emulated server's
// repository, the caller connects his share with plvconnect, and this
// program opens files and folders of the share with CreateFileW and sends
// the driver its controls with DeviceIoControl, as the shell extension and
// the item library do.
#include "mountwritetest.h"
#include "netdrv/mrx/inc/plvmrxio.h"
#include "reflector/k2udriver.h"
#include "reflector/k2uwindow.h"
#include "win32/ntdll.h"
#include "win32/win32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

constexpr ULONG SetItemInfoCode = 0x94090;    // FSCTL_PLVMRX_SETITEMINFO: file system, function 36, buffered, read
constexpr LONGLONG Jan2030 = 135379296000000000LL;    // 2030-01-01 00:00:00 UTC as FILETIME
constexpr time_t Jan2030Unix = 1893456000;
const std::string Letter = "Dear ,\n\nKind regards\n";

template <typename T> T At(const std::vector<UCHAR>& Bytes, size_t Offset)
{
    T Out{};
    memcpy(&Out, Bytes.data() + Offset, sizeof Out);
    return Out;
}

// The item library's item-change record: the user's key, the item's handle
// text, and from byte 200 its entry record with the change bits, the new
// time, size and attributes, then five strings and eight zero bytes.
std::vector<UCHAR> ItemChange(const char* User, USHORT Changes, LONGLONG WriteTime, LONGLONG Size,
                              const std::string& Handle, const std::string& Name)
{
    std::string Strings = Handle + '\0' + '\0' + Name + '\0' + '\0' + '\0';
    std::vector<UCHAR> Input(200 + sizeof(PlvEntryInfo) + Strings.size() + 8, 0);
    memcpy(Input.data() + 4, User, strlen(User));
    for (size_t i = 0; i < Handle.size() && i < 79; i++)
        Input[40 + 2 * i] = (UCHAR)Handle[i];
    PlvEntryInfo Entry{};
    Entry.Size = (USHORT)(Input.size() - 200);
    Entry.Index = Changes;
    Entry.ObjectType = 3;
    Entry.LastWriteTime = WriteTime;
    Entry.EndOfFile = Size;
    Entry.Attributes = FILE_ATTRIBUTE_NORMAL;
    memcpy(Input.data() + 200, &Entry, sizeof Entry);
    memcpy(Input.data() + 200 + sizeof Entry, Strings.data(), Strings.size());
    return Input;
}

class DriveFileTest : public MountWriteTest {
protected:
    // The item-change control updates the driver's cached entries: the
    // cache is on, as the product installs it.
    void SetParameters() override { SetParameter(u"DirectoryCacheLevel", 3); }

    static HANDLE Open(const WCHAR* Path, DWORD Access, DWORD Flags = 0)
    {
        return CreateFileW(Path, Access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, Flags, nullptr);
    }
};

TEST_F(DriveFileTest, ObjectIdsComeFromTheFilesOwnOpen)
{
    struct Case {
        const char* What;
        const WCHAR* Path;
        const char* Below;    // the path under the share
        const char* Parent;   // the parent's path under the share, when it is a server object
        DWORD Flags;
        ULONG Code;
        DWORD OutputLength;
        DWORD Error;    // 0: the 64-byte object id
    };
    const Case Cases[] = {
        {"a document", u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "Docs", 0,
         FSCTL_CREATE_OR_GET_OBJECT_ID, 64, 0},
        {"a folder", u"\\\\PLV@srv\\Home\\Docs", "Docs", nullptr, FILE_FLAG_BACKUP_SEMANTICS,
         FSCTL_CREATE_OR_GET_OBJECT_ID, 64, 0},
        {"the other code", u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "Docs", 0,
         FSCTL_GET_OBJECT_ID, 200, 0},
        {"one byte short", u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "Docs", 0,
         FSCTL_CREATE_OR_GET_OBJECT_ID, 63, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        HANDLE H = Open(C.Path, FILE_READ_ATTRIBUTES | FILE_READ_EA, C.Flags);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        std::vector<UCHAR> Out(C.OutputLength, 0xEE);
        DWORD Returned = 999;
        BOOL Done = DeviceIoControl(H, C.Code, nullptr, 0, Out.data(), C.OutputLength, &Returned, nullptr);
        DWORD Error = GetLastError();
        EXPECT_TRUE(CloseHandle(H));
        if (C.Error != 0) {
            EXPECT_FALSE(Done);
            EXPECT_EQ(Error, C.Error);
            EXPECT_EQ(Returned, 0u);
            continue;
        }
        ASSERT_TRUE(Done) << Error;
        ASSERT_EQ(Returned, sizeof(FILE_OBJECTID_BUFFER));
        // The volume serial, the birth id repeating the object id, the
        // handle's number as the mount's inode number shows it.
        EXPECT_EQ(Out[16], 0x78);
        EXPECT_EQ(Out[17], 0x56);
        EXPECT_EQ(Out[18], 0x34);
        EXPECT_EQ(Out[19], 0x12);
        EXPECT_EQ(memcmp(Out.data() + 32, Out.data(), 16), 0);
        struct stat St;
        ASSERT_EQ(stat((Home + "/" + C.Below).c_str(), &St), 0);
        EXPECT_EQ(At<uint32_t>(Out, 0), (uint32_t)St.st_ino);
        if (C.Parent != nullptr) {
            ASSERT_EQ(stat((Home + "/" + C.Parent).c_str(), &St), 0);
            EXPECT_EQ(At<uint32_t>(Out, 6), (uint32_t)St.st_ino) << "the parent's handle number";
        }
        for (size_t i = 64; i < Out.size(); i++)
            ASSERT_EQ(Out[i], 0xEE) << "byte " << i;
    }

    // The share itself is no server object.
    HANDLE Share = Open(u"\\\\PLV@srv\\Home", FILE_READ_ATTRIBUTES, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(Share, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<UCHAR> Out(64);
    DWORD Returned;
    EXPECT_FALSE(DeviceIoControl(Share, FSCTL_CREATE_OR_GET_OBJECT_ID, nullptr, 0, Out.data(), 64, &Returned, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INTERNAL_ERROR);
    EXPECT_TRUE(CloseHandle(Share));
}

// NtQueryEaFile, loaded from NTDLL.DLL, on the share's files and folders:
// the driver's record behind the name put in the buffer, byte for byte
// what the mount's xattr of that name holds; a name the driver does not
// answer fails and leaves the buffer as it was.
TEST_F(DriveFileTest, ExtendedAttributesAreTheDriversRecordsOfTheOpen)
{
    HMODULE Ntdll = LoadLibraryW(u"NTDLL.DLL");
    ASSERT_NE(Ntdll, nullptr);
    auto Query = (decltype(&NtQueryEaFile))GetProcAddress(Ntdll, "NtQueryEaFile");
    ASSERT_NE(Query, nullptr);
    struct Case {
        const WCHAR* Path;
        const char* Below;
        const char* Name;
        ULONG Length;
        bool Answered;
        const char* Text;  // how the handle text at 32 starts; none: the size at 32
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "PLVEAINFO1", 76, true, nullptr},
        {u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "PLVEAHNDL1", 116, true, "File-"},
        {u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "PLVEAPAHL1", 116, true, "Collection-"},
        {u"\\\\PLV@srv\\Home\\Docs", "Docs", "PLVEAHNDL1", 116, true, "Collection-"},
        {u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", "Docs/Letter.txt", "PLVEAINFO3", 76, false, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Below) + " " + C.Name);
        HANDLE H = Open(C.Path, FILE_READ_ATTRIBUTES | FILE_READ_EA, FILE_FLAG_BACKUP_SEMANTICS);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        std::vector<UCHAR> Buffer(C.Length, 0);
        std::copy(C.Name, C.Name + 10, Buffer.begin() + 8);
        std::vector<UCHAR> Before = Buffer;
        IO_STATUS_BLOCK Io{};
        NTSTATUS Status = Query(H, &Io, Buffer.data(), C.Length, TRUE, nullptr, 0, nullptr, FALSE);
        EXPECT_TRUE(CloseHandle(H));
        std::vector<char> Xattr(256);
        ssize_t XattrLength = getxattr((Home + "/" + C.Below).c_str(), (std::string("user.") + C.Name).c_str(),
                                       Xattr.data(), Xattr.size());
        if (!C.Answered) {
            EXPECT_FALSE(NT_SUCCESS(Status));
            EXPECT_LT(XattrLength, 0);
            EXPECT_EQ(Buffer, Before);
            continue;
        }
        ASSERT_EQ(Status, STATUS_SUCCESS);
        ASSERT_GT(XattrLength, 0);
        EXPECT_EQ(Io.Information, 20u + (ULONG_PTR)XattrLength);
        EXPECT_EQ(Buffer[5], 11) << "the name's padded length";
        EXPECT_EQ(At<uint16_t>(Buffer, 6), (uint16_t)XattrLength);
        EXPECT_EQ(std::string((const char*)Buffer.data() + 8, 10), C.Name);
        EXPECT_EQ(std::string((const char*)Buffer.data() + 20, (size_t)XattrLength),
                  std::string(Xattr.data(), (size_t)XattrLength));
        if (C.Text != nullptr) {
            EXPECT_EQ(std::string((const char*)Buffer.data() + 32, strlen(C.Text)), C.Text);
        } else {
            EXPECT_EQ(At<int64_t>(Buffer, 32), (int64_t)Letter.size()) << "the document's size";
        }
    }
    FreeLibrary(Ntdll);
}

// The reflector's reading of a drive file's item record gives the values
// the mount's record of the file holds, and nothing for a file it lacks.
TEST_F(DriveFileTest, TheReflectorsFileRecordIsTheMountsRecord)
{
    std::vector<char> Xattr(256);
    ssize_t XattrLength = getxattr((Home + "/Docs/Letter.txt").c_str(), "user.PLVEAINFO1", Xattr.data(), Xattr.size());
    ASSERT_GE(XattrLength, 32);
    auto Value = [&](size_t Offset) {
        ULONG V;
        memcpy(&V, Xattr.data() + Offset, 4);
        return V;
    };
    k2uWindow Host;
    ULONG Attributes = 0xEEEEEEEE, Value48 = 0xEEEEEEEE, Value44 = 0xEEEEEEEE, Value40 = 0xEEEEEEEE;
    ASSERT_EQ(Host.QueryFileInfoEa(u"\\\\PLV@srv\\Home\\Docs\\Letter.txt", &Attributes, &Value48, &Value44,
                                   &Value40),
              S_OK);
    EXPECT_EQ(Attributes, Value(0));
    EXPECT_EQ(Value40, Value(20));
    EXPECT_EQ(Value44, Value(24));
    EXPECT_EQ(Value48, Value(28));
    EXPECT_NE(Host.QueryFileInfoEa(u"\\\\PLV@srv\\Home\\Docs\\Missing.txt", &Attributes, &Value48, &Value44,
                                   &Value40),
              S_OK);
}

// The reflector's listing of a folder's cached children, against the
// driver: the listing through the mount caches the entries of Docs, more
// than one answer of the driver holds, and the reflector asks again from
// each answer's token until it has them all, every child once in the
// driver's order, the chain closed behind the last.
TEST_F(DriveFileTest, TheReflectorsListingPagesThroughACachedFolder)
{
    for (int i = 0; i < 8; i++) {
        std::string Name = "A rather long name for a document of the test, number " + std::to_string(i) + ".txt";
        std::string Content = "text " + std::to_string(i) + "\n";
        std::ofstream(Home + "/Docs/" + Name) << Content;
        ASSERT_EQ(ServerItem("Docs/" + Name, "1\n" + Content), "1\n" + Content);
    }
    std::vector<std::string> Listed;
    for (const auto& Entry : fs::directory_iterator(Home + "/Docs"))
        Listed.push_back(Entry.path().filename().string());
    ASSERT_EQ(Listed.size(), 15u);
    std::vector<char> HandleEa(128);
    ssize_t HandleLength = getxattr((Home + "/Docs").c_str(), "user.PLVEAHNDL1", HandleEa.data(), HandleEa.size());
    ASSERT_GT(HandleLength, 12);
    std::string Docs(HandleEa.data() + 12);
    std::u16string DocsHandle(Docs.begin(), Docs.end());
    // The map's handle, from the user's list of maps.
    std::vector<BYTE> Maps(sizeof(PlvServerMap));
    USHORT Start = 0;
    k2uDeviceCall Device;
    DWORD Returned = 0;
    ASSERT_EQ(Device.Send(IOCTL_PLVMRX_GETMAPLIST, &Start, sizeof Start, Maps.data(), (ULONG)Maps.size(), &Returned),
              (DWORD)ERROR_SUCCESS);
    ASSERT_EQ(Returned, sizeof(PlvServerMap));
    ULONG MapHandle = ((const PlvServerMap*)Maps.data())->Handle;

    k2uWindow Host;
    BYTE* List = nullptr;
    ASSERT_EQ(Host.CacheControl(MapHandle, DocsHandle.c_str(), &List), S_OK);
    std::vector<std::string> Names;
    size_t At = 0;
    for (;;) {
        PlvEntryInfo Entry;
        memcpy(&Entry, List + At, 4);
        if (Entry.Size == 0 || (Entry.Index & 0x8000) != 0)
            break;
        ASSERT_GE(Entry.Size, sizeof(PlvEntryInfo));
        EXPECT_EQ(Entry.Index & 0x4000, 0) << "no part is left marked partial";
        // The handle, the parents, then the long name.
        const char* Text = (const char*)List + At + sizeof(PlvEntryInfo);
        Text += strlen(Text) + 1;
        Text += strlen(Text) + 1;
        Names.push_back(Text);
        At += Entry.Size;
    }
    free(List);
    EXPECT_GT(At, 2048u) << "the children take three answers of 1024 bytes at least";
    std::vector<std::string> Sorted = Names, Expected = Listed;
    std::sort(Sorted.begin(), Sorted.end());
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Sorted, Expected);

    // The other calls' records are the driver's too: an interactive
    // application added and the user's list reset (which finds nothing
    // the second time), a parameter by name.
    std::vector<BYTE> App(616, 0);
    ULONG Head[] = {616, 9};
    memcpy(App.data(), Head, sizeof Head);
    memcpy(App.data() + 88, u"winword.exe", 2 * 11);
    EXPECT_EQ(Host.ReportChange(App.data()), S_OK);
    EXPECT_EQ(Host.ReportChange(nullptr), S_OK);
    EXPECT_EQ(Host.ReportChange(nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ULONG Value = 0;
    EXPECT_EQ(Host.GetMrxParam(40, &Value, u".ppt"), S_OK);
    EXPECT_EQ(Value, 1u);
}

TEST_F(DriveFileTest, ItemChangesReachTheDriverOnlyForTheMapsOwnUser)
{
    std::string Path = Home + "/Docs/Letter.txt";
    const WCHAR* WinPath = u"\\\\PLV@srv\\Home\\Docs\\Letter.txt";
    struct stat Before;
    ASSERT_EQ(stat(Path.c_str(), &Before), 0);
    ASSERT_EQ(Before.st_size, (off_t)Letter.size());
    // The handle text the driver keeps for the document.
    std::vector<char> HandleEa(128);
    ssize_t HandleLength = getxattr(Path.c_str(), "user.PLVEAHNDL1", HandleEa.data(), HandleEa.size());
    ASSERT_GT(HandleLength, 12);
    std::string Handle(HandleEa.data() + 12);

    struct Case {
        const char* What;
        std::vector<UCHAR> Input;
        DWORD Error;
    };
    std::vector<UCHAR> Short = ItemChange("ROOT", 0x40, Jan2030, 4321, Handle, "Letter.txt");
    Short.resize(295);
    std::vector<UCHAR> ShortRecord = ItemChange("ROOT", 0x40, Jan2030, 4321, Handle, "Letter.txt");
    ShortRecord[200] = 95;
    ShortRecord[201] = 0;
    const Case Refused[] = {
        {"another user's key", ItemChange("PLVTEST2", 0x40, Jan2030, 4321, Handle, "Letter.txt"),
         ERROR_INVALID_PARAMETER},
        {"an input of 295 bytes", Short, ERROR_INVALID_PARAMETER},
        {"a record of 95 bytes", ShortRecord, ERROR_CRC},
        {"a record without change bits", ItemChange("ROOT", 0, Jan2030, 4321, Handle, "Letter.txt"),
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& C : Refused) {
        SCOPED_TRACE(C.What);
        HANDLE H = Open(WinPath, GENERIC_READ | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA);
        ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
        DWORD Returned = 7;
        EXPECT_FALSE(DeviceIoControl(H, SetItemInfoCode, (LPVOID)C.Input.data(), (DWORD)C.Input.size(), nullptr, 0,
                                     &Returned, nullptr));
        EXPECT_EQ(GetLastError(), C.Error);
        EXPECT_EQ(Returned, 0u);
        EXPECT_TRUE(CloseHandle(H));
        struct stat St;
        ASSERT_EQ(stat(Path.c_str(), &St), 0);
        EXPECT_EQ(St.st_size, Before.st_size);
        EXPECT_EQ(St.st_mtime, Before.st_mtime);
    }

    // The map's own user: the new size and time are what stat shows.
    std::vector<UCHAR> Input = ItemChange("ROOT", 0x40, Jan2030, 4321, Handle, "Letter.txt");
    HANDLE H = Open(WinPath, GENERIC_READ | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA);
    ASSERT_NE(H, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD Returned = 7;
    EXPECT_TRUE(DeviceIoControl(H, SetItemInfoCode, Input.data(), (DWORD)Input.size(), nullptr, 0, &Returned, nullptr))
        << GetLastError();
    EXPECT_EQ(Returned, 0u);
    EXPECT_TRUE(CloseHandle(H));
    struct stat After;
    ASSERT_EQ(stat(Path.c_str(), &After), 0);
    EXPECT_EQ(After.st_size, 4321);
    EXPECT_EQ(After.st_mtime, Jan2030Unix);
}

// With the directory cache on, the times programs set after their close
// (touch -d, tar x, rsync -a) are what stat shows afterwards, to the
// millisecond, for files and folders, and a folder takes the time of each
// entry created, removed, renamed in it, or moved in or out: the same steps
// on a local folder show what Linux does.
TEST_F(DriveFileTest, TimesProgramsSetAreShownAndFoldersFollowTheirEntries)
{
    const std::string Body = "python3 - \"$DIR\" <<'PY'\n" R"(
import os, subprocess, sys, time
os.chdir(sys.argv[1])
os.mkdir('T')
with open('T/f.txt', 'w') as f:
    f.write('x')
old = 981173106123000000
os.utime('T/f.txt', ns=(old + 10**9, old))
st = os.stat('T/f.txt')
print('file', st.st_mtime_ns - old, st.st_atime_ns - old)
subprocess.run(['touch', '-d', '@981173106.789', 'T/f.txt'], check=True)
print('touch', os.stat('T/f.txt').st_mtime_ns - 981173106000000000)
os.utime('T', ns=(old, old))
print('folder', os.stat('T').st_mtime_ns - old)
def create(name):
    with open(name, 'w') as f:
        f.write('y')
create('m.txt')
for step, call in [('create', lambda: create('T/new.txt')), ('mkdir', lambda: os.mkdir('T/sub')),
                   ('remove', lambda: os.remove('T/new.txt')), ('rmdir', lambda: os.rmdir('T/sub')),
                   ('move in', lambda: os.rename('m.txt', 'T/m.txt')),
                   ('move out', lambda: os.rename('T/m.txt', 'm.txt')),
                   ('rename', lambda: os.rename('T/f.txt', 'T/g.txt'))]:
    os.utime('T', ns=(old, old))
    call()
    print(step, abs(os.stat('T').st_mtime_ns - time.time_ns()) < 60 * 10**9)
)" "\nPY\n";
    const char* Expected = "file 0 1000000000\ntouch 789000000\nfolder 0\n"
                           "create True\nmkdir True\nremove True\nrmdir True\nmove in True\nmove out True\nrename True\n";
    ExpectAsOnALocalFolder(Body, Expected);
}

}  // namespace
