// Which server object a drive file is, through the driver's object ids and
// attributes on the real mount.
#include "shelldrive.h"

#include "shellext/driveobject.h"

namespace {

typedef ShellDriveTest DriveObjectTest;

TEST_F(DriveObjectTest, ObjectIdsNameTheObjectAndItsParent)
{
    std::string Plan = ItemValue("Plan.txt", "i['handle']"), Projects = ItemValue("Projects", "i['handle']");
    struct Case {
        const WCHAR* Path;
        std::string Handle, Parent;    // as the repository prints them
    } Cases[] = {
        {u"\\\\PLV@srv\\Home\\Projects\\Plan.txt", Plan, Projects},
        {u"\\\\PLV@srv\\Home\\Projects", Projects, ItemValue("Home", "i['handle']")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Path, C.Path + wcslen(C.Path)));
        std::u16string Handle, Parent;
        ASSERT_EQ(GetObjectHandles(C.Path, Handle, &Parent), S_OK);
        EXPECT_EQ("['" + std::string(Handle.begin(), Handle.end()) + "']\n", C.Handle);
        DriveObjectInfo Info = {};
        ASSERT_EQ(QueryDriveObjectInfo(&Info, C.Path, NULL), S_OK);
        std::string Number = C.Handle.substr(C.Handle.find('-') + 1);
        EXPECT_EQ(std::to_string(Info.objectNumber), Number.substr(0, Number.find('\'')));
    }
    // The share root is no server object: the server itself, number 0.
    std::u16string Handle;
    ASSERT_EQ(GetObjectHandles(u"\\\\PLV@srv\\Home", Handle, NULL), S_OK);
    EXPECT_EQ(Handle, u"Server-0");
    // No such file: the open's error.
    EXPECT_EQ(GetObjectHandles(u"\\\\PLV@srv\\Home\\Projects\\None.txt", Handle, NULL),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DriveObjectTest, TheLockHolderIsTheUserWhoLockedTheDocument)
{
    EXPECT_EQ(GetLockHolder(u"\\\\PLV@srv\\Home\\Projects\\Plan.txt"), 6u);
    EXPECT_EQ(GetLockHolder(u"\\\\PLV@srv\\Home\\Projects\\Notes.txt"), 0u);
    EXPECT_EQ(GetLockHolder(u"\\\\PLV@srv\\Home\\Projects\\None.txt"), 0u);
    // A failed query leaves the holder as it was.
    ULONG Holder = 77;
    EXPECT_EQ(QueryDriveObjectInfo(NULL, u"\\\\PLV@srv\\Home\\Projects\\None.txt", &Holder),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Holder, 77u);
}

}  // namespace
