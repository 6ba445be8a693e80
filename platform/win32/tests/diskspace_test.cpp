// Free space of a drive: the counts statvfs gives for the drive's folder,
// failure for a drive without one, and a test's cap on what it shows.
#include "win32/win32.h"
#include "win32/win32test.h"

#include "testing/plvtest.h"

#include <filesystem>
#include <sys/statvfs.h>

namespace {
class DiskSpaceTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C");
    }
};

TEST_F(DiskSpaceTest, ADrivesFolderGivesItsFileSystemsCounts)
{
    struct statvfs Volume;
    ASSERT_EQ(statvfs((Root() + "/C").c_str(), &Volume), 0);
    DWORD SectorsPerCluster = 0, BytesPerSector = 0, FreeClusters = 0, TotalClusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &SectorsPerCluster, &BytesPerSector, &FreeClusters, &TotalClusters));
    EXPECT_EQ((ULONGLONG)SectorsPerCluster * BytesPerSector, (ULONGLONG)Volume.f_frsize);
    EXPECT_EQ(TotalClusters, (DWORD)std::min<ULONGLONG>(Volume.f_blocks, 0xFFFFFFFFull));
    EXPECT_GT(FreeClusters, 0u);
    EXPECT_LE(FreeClusters, TotalClusters);
    // Every output is optional, and a folder below the root counts too.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\sub", NULL));
    EXPECT_TRUE(GetDiskFreeSpaceW(u"c:\\sub", NULL, NULL, NULL, NULL));

    // A drive without a folder has no volume.
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceW(u"A:\\", &SectorsPerCluster, &BytesPerSector, &FreeClusters, &TotalClusters));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(GetDiskFreeSpaceW(u"", NULL, NULL, NULL, NULL));
}

TEST_F(DiskSpaceTest, ATestCapsTheFreeSpaceOfOneDrive)
{
    std::filesystem::create_directories(Root() + "/A");
    DWORD SectorsPerCluster = 0, BytesPerSector = 0, FreeClusters = 0, TotalClusters = 0;
    Win32Test_LimitFreeSpace(u'a', 10 * 4096 + 100);
    ASSERT_TRUE(GetDiskFreeSpaceW(u"A:\\", &SectorsPerCluster, &BytesPerSector, &FreeClusters, &TotalClusters));
    ULONGLONG Cluster = (ULONGLONG)SectorsPerCluster * BytesPerSector;
    EXPECT_EQ(FreeClusters, (DWORD)((10 * 4096 + 100) / Cluster));
    // C: keeps its own.
    DWORD Free = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", NULL, NULL, &Free, NULL));
    EXPECT_GT((ULONGLONG)Free * Cluster, 10 * 4096 + 100);
}
}  // namespace
