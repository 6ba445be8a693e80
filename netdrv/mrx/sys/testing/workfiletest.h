// Shares of a user's Home net root whose session carries his key, and
// opens of one file on them, for the work-file tests.
#pragma once

#include "dircachetest.h"
#include "localstoretest.h"
#include "workfilelist.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct WorkShare : TestShare {
    explicit WorkShare(const char* Owner, const std::u16string& Server = u"srv1", ULONG MapHandle = 1)
        : TestShare(Owner, Server, u"Home", MapHandle, PlvNetRoot_Home)
    {
        Session.User = TestKey(Owner);
        CallName = u"\\PLV@" + Server;
        CallNameView = TestView(CallName);
        SrvCall.pSrvCallName = &CallNameView;
        SetParent(u"Collection-12");
        FcbExt.NodeTypeCode = PLV_NTC_FCB_EXTENSION;
    }
    void SetParent(const std::u16string& Handle) { TestSetSlot(FcbExt.ParentHandle, PLV_OPEN_HANDLE_CHARS, Handle); }
    void SetObject(const std::u16string& Handle) { TestSetSlot(FcbExt.ObjectHandle, PLV_OPEN_HANDLE_CHARS, Handle); }
    // The request's file: its path on the net root and the open's last-component name.
    void SetFile(const std::u16string& Path)
    {
        SetPath(Path);
        std::u16string Last = Path.substr(Path.rfind(u'\\') + 1);
        memset(Open.NameUtf8, 0, sizeof Open.NameUtf8);
        for (size_t I = 0; I < Last.size() && I + 1 < sizeof Open.NameUtf8; I++)
            Open.NameUtf8[I] = (CHAR)Last[I];
    }
    UNICODE_STRING PathView() { return TestView(PathText); }

    std::u16string CallName;
    UNICODE_STRING CallNameView;
};

// A copy from the record list, freed when it leaves its scope.
struct WorkCopy {
    PlvWorkFileCopy* Copy = NULL;
    WorkCopy() = default;
    ~WorkCopy() { Pool_Free(Copy); }
    WorkCopy(const WorkCopy&) = delete;
    WorkCopy& operator=(const WorkCopy&) = delete;
    PlvWorkFileCopy* operator->() const { return Copy; }
};

// Count bytes of the file at Path from Offset on; fewer where it ends.
inline std::vector<UCHAR> TestDiskBytes(const std::filesystem::path& Path, LONGLONG Offset, ULONG Count)
{
    std::ifstream In(Path, std::ios::binary);
    In.seekg(Offset);
    std::vector<UCHAR> Out(Count);
    In.read(reinterpret_cast<char*>(Out.data()), Count);
    Out.resize((size_t)In.gcount());
    return Out;
}

inline std::u16string TestSlot(const WCHAR* Slot) { return std::u16string(Slot); }

// LISTWORKS entries keep no alignment: their fields are read by copy.
inline ULONG TestListedLength(const UCHAR* Entry)
{
    ULONG Length;
    memcpy(&Length, Entry + offsetof(PlvListWorksEntry, EntryLength), sizeof Length);
    return Length;
}
inline std::u16string TestListedName(const UCHAR* Entry, ULONG Length)
{
    std::u16string Name((Length - PLV_LISTWORKS_ENTRY_FIXED) / sizeof(WCHAR), u'\0');
    memcpy(Name.data(), Entry + offsetof(PlvListWorksEntry, Name), Name.size() * sizeof(WCHAR));
    return Name;
}

// Alice's Home share of srv1 with her store on the test root's disk.
class WorkFileDiskTest : public DirCacheTest {
protected:
    void SetUp() override
    {
        DirCacheTest::SetUp();
        PlvDevice = S();
        AddTestUser(S(), Root(), u"alice");
        Alice.SetFile(u"\\Reports\\report.docx");
    }
    void TearDown() override
    {
        CloseWork(Alice.Open);
        PlvWorkFileList_Clear(S());
        SysUser_FreeAll(S());
        PlvDevice = NULL;
        DirCacheTest::TearDown();
    }
    static void CloseWork(PlvFobxExtension& Open)
    {
        if (Open.WorkFileHandle != NULL && Open.WorkFileHandle != PLV_NO_WORK_FILE && !Open.WorkFileInvalid)
            ZwClose(Open.WorkFileHandle);
        Open.WorkFileHandle = NULL;
    }
    // The Linux path of a file in alice's work folder of srv1.
    std::filesystem::path Disk(const std::string& Name)
    {
        return TestDiskPath(Root(), "Users\\alice\\LVDrive\\WorkFiles\\srv1\\" + Name);
    }
    static std::u16string Work16(const std::u16string& Name)
    {
        return u"\\DosDevices\\C:\\Users\\alice\\LVDrive\\WorkFiles\\srv1\\" + Name;
    }
    void MakeFile(const std::filesystem::path& Path, size_t Size = 0)
    {
        std::filesystem::create_directories(Path.parent_path());
        std::ofstream(Path, std::ios::binary) << std::string(Size, 'x');
    }

    WorkShare Alice{"ALICE"};
};
