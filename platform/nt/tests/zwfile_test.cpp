/*
 * Runs the Zw file routines on real files below the folder that Root() names, where drive C: is
 * the subfolder C. The fixture's helpers turn a path or a string into a call and hand back its
 * status or data, and the tests build their sequences from them. Many checks compare the answer
 * with what the host reports through stat, statvfs or mincore. Steps within a test depend on one
 * another, since synchronous handles keep a current position and open handles restrict later
 * opens, so handles are closed at set points.
 */
#include "nt/nt.h"
#include "nt/ntio.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class ZwFileTest : public PlvRootTest {
protected:
    // Returns the status unchecked so that failures can be tested as well. Information, when asked
    // for, is passed back on failure too.
    NTSTATUS Create(std::u16string_view Path, ACCESS_MASK Access, ULONG Share, ULONG Disposition, ULONG Options,
                    HANDLE* Handle, ULONG_PTR* Information = nullptr, HANDLE Root = NULL)
    {
        UNICODE_STRING Name;
        // The view need not be terminated, since a UNICODE_STRING carries its length in bytes. It
        // points at the caller's characters, which must live through the call.
        Name.Buffer = (PWCH)Path.data();
        Name.Length = Name.MaximumLength = (USHORT)(Path.size() * sizeof(WCHAR));
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, Root, NULL);
        IO_STATUS_BLOCK Iosb = {};
        // A value different from the action codes the tests expect, so a call that leaves
        // Information alone does not pass by chance.
        Iosb.Information = 99;
        NTSTATUS Status = ZwCreateFile(Handle, Access, &Attributes, &Iosb, NULL, FILE_ATTRIBUTE_NORMAL, Share,
                                       Disposition, Options, NULL, 0);
        if (Information != nullptr)
            *Information = Iosb.Information;
        return Status;
    }

    // SYNCHRONIZE is added to the access because the default synchronous option is refused without
    // it. A failure is recorded but does not stop the test, which goes on with whatever handle
    // Create stored.
    HANDLE MustCreate(std::u16string_view Path, ACCESS_MASK Access, ULONG Disposition,
                      ULONG Options = FILE_SYNCHRONOUS_IO_NONALERT, ULONG Share = FILE_SHARE_READ | FILE_SHARE_WRITE)
    {
        HANDLE H = NULL;
        EXPECT_EQ(Create(Path, Access | SYNCHRONIZE, Share, Disposition, Options, &H), STATUS_SUCCESS);
        return H;
    }

    // A null Offset writes at the handle's current position, which needs a synchronous handle, or
    // at the end for an append-only one. The byte count is checked on success only, as a failed
    // call need not fill the block.
    NTSTATUS Write(HANDLE H, const std::string& Data, PLARGE_INTEGER Offset = NULL)
    {
        IO_STATUS_BLOCK Iosb;
        NTSTATUS Status = ZwWriteFile(H, NULL, NULL, NULL, &Iosb, (PVOID)Data.data(), (ULONG)Data.size(), Offset, NULL);
        if (NT_SUCCESS(Status)) {
            EXPECT_EQ(Iosb.Information, Data.size());
        }
        return Status;
    }

    // The result is cut to the bytes really read and is empty on failure. An empty string
    // therefore does not say what happened; pass Status where that matters.
    std::string Read(HANDLE H, ULONG Length, PLARGE_INTEGER Offset, NTSTATUS* Status = nullptr)
    {
        std::string Buffer(Length, '\0');
        IO_STATUS_BLOCK Iosb = {};
        NTSTATUS S = ZwReadFile(H, NULL, NULL, NULL, &Iosb, Buffer.data(), Length, Offset, NULL);
        if (Status != nullptr)
            *Status = S;
        Buffer.resize(NT_SUCCESS(S) ? Iosb.Information : 0);
        return Buffer;
    }

    // Names of the records in a directory buffer, following NextEntryOffset.
    template <typename Record> std::vector<std::u16string> Names(const UCHAR* Buffer, ULONG_PTR Used)
    {
        std::vector<std::u16string> Out;
        ULONG Offset = 0;
        while (true) {
            auto* R = (const Record*)(Buffer + Offset);
            // Each record must begin at a multiple of 8.
            EXPECT_EQ(Offset % 8, 0u);
            // The end of the name, and not of the whole structure, must lie within the bytes the
            // call reported, because the last record may stop right after its name.
            EXPECT_LE(Offset + offsetof(Record, FileName) + R->FileNameLength, Used);
            Out.emplace_back(R->FileName, R->FileNameLength / sizeof(WCHAR));
            // A zero offset marks the last record. The buffer must therefore hold at least one
            // record, which callers ensure by checking the status first.
            if (R->NextEntryOffset == 0)
                break;
            Offset += R->NextEntryOffset;
        }
        return Out;
    }
};

TEST_F(ZwFileTest, CreatesOpensAndReportsTheAction)
{
    // The rows run in order on one file and each needs the state the last one left: missing, then
    // created by FILE_OPEN_IF, then in the way of FILE_CREATE, and so on.
    struct {
        ULONG Disposition;
        NTSTATUS Status;
        ULONG_PTR Information;
    } Steps[] = {
        {FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST},
        {FILE_OPEN_IF, STATUS_SUCCESS, FILE_CREATED},
        {FILE_CREATE, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS},
        {FILE_OPEN_IF, STATUS_SUCCESS, FILE_OPENED},
        {FILE_OVERWRITE, STATUS_SUCCESS, FILE_OVERWRITTEN},
        {FILE_SUPERSEDE, STATUS_SUCCESS, FILE_SUPERSEDED},
    };
    for (const auto& S : Steps) {
        HANDLE H = NULL;
        ULONG_PTR Info;
        EXPECT_EQ(Create(u"\\DosDevices\\C:\\Log.txt", GENERIC_WRITE | SYNCHRONIZE, 0, S.Disposition,
                         FILE_SYNCHRONOUS_IO_NONALERT, &H, &Info),
                  S.Status);
        // Checked for the failing rows too: the missing file reports FILE_DOES_NOT_EXIST and the
        // collision FILE_EXISTS.
        EXPECT_EQ(Info, S.Information);
        if (NT_SUCCESS(S.Status)) {
            EXPECT_NE(H, (HANDLE)NULL);
            EXPECT_EQ(ZwClose(H), STATUS_SUCCESS);
        } else {
            // A failed create must leave NULL in the handle, which the close at the end of this
            // test relies on.
            EXPECT_EQ(H, (HANDLE)NULL);
        }
    }
    struct stat St;
    // The file is found on the host under the spelling used to create it, while the opens below
    // use another case.
    EXPECT_EQ(stat((Root() + "/C/Log.txt").c_str(), &St), 0);

    HANDLE H;
    // FILE_OPEN_IF makes only the last component. Missing folders above it give the path error and
    // not the name error.
    EXPECT_EQ(Create(u"\\??\\C:\\no\\such\\file", GENERIC_READ, 0, FILE_OPEN_IF, 0, &H), STATUS_OBJECT_PATH_NOT_FOUND);
    // The synchronous options need SYNCHRONIZE.
    EXPECT_EQ(Create(u"\\??\\C:\\log.txt", FILE_READ_DATA, 0, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &H),
              STATUS_INVALID_PARAMETER);
    // The two type options each refuse the other kind: a file asked for as a folder here, and the
    // root folder asked for as a file next.
    EXPECT_EQ(Create(u"\\??\\C:\\log.txt", FILE_READ_DATA, 0, FILE_OPEN, FILE_DIRECTORY_FILE, &H),
              STATUS_NOT_A_DIRECTORY);
    EXPECT_EQ(Create(u"\\??\\C:\\", FILE_READ_DATA, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &H),
              STATUS_FILE_IS_A_DIRECTORY);
    // The failed create above set H to NULL, so there is nothing to close.
    EXPECT_EQ(ZwClose(H), STATUS_INVALID_HANDLE);
}

TEST_F(ZwFileTest, SharingViolationAcrossTwoOpens)
{
    // As the trace log opens its file: append, no sharing.
    HANDLE First = MustCreate(u"\\DosDevices\\C:\\trace.log", FILE_APPEND_DATA, FILE_OPEN_IF,
                              FILE_SYNCHRONOUS_IO_NONALERT, 0);
    HANDLE Second;
    // Spelled in another case, the name still reaches the same file, so sharing is judged by the
    // file and not by the path text. The first open shares nothing, so a second append is refused.
    EXPECT_EQ(Create(u"\\DosDevices\\c:\\TRACE.LOG", FILE_APPEND_DATA | SYNCHRONIZE, 0, FILE_OPEN_IF,
                     FILE_SYNCHRONOUS_IO_NONALERT, &Second),
              STATUS_SHARING_VIOLATION);
    // Reading the attributes alone does not take part in sharing.
    EXPECT_EQ(Create(u"\\DosDevices\\c:\\trace.log", FILE_READ_ATTRIBUTES, 0, FILE_OPEN, 0, &Second), STATUS_SUCCESS);
    ZwClose(Second);
    ZwClose(First);
    // The same request as the one refused above succeeds once the first handle is closed, so the
    // close gave the sharing back.
    EXPECT_EQ(Create(u"\\DosDevices\\c:\\TRACE.LOG", FILE_APPEND_DATA | SYNCHRONIZE, 0, FILE_OPEN_IF,
                     FILE_SYNCHRONOUS_IO_NONALERT, &Second),
              STATUS_SUCCESS);
    ZwClose(Second);
}

TEST_F(ZwFileTest, ReadsAndWritesWithByteOffsets)
{
    HANDLE H = MustCreate(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, FILE_CREATE);
    ASSERT_EQ(Write(H, "hello"), STATUS_SUCCESS);
    ASSERT_EQ(Write(H, " world"), STATUS_SUCCESS);    // at the current position
    LARGE_INTEGER At;
    At.QuadPart = 0;
    // Overwrites the first byte only, turning "hello" into "Jello".
    ASSERT_EQ(Write(H, "J", &At), STATUS_SUCCESS);
    LARGE_INTEGER End;
    // A high part of -1 with this low part is a marker and not an offset: the data goes to the
    // end, wherever the current position is.
    End.HighPart = -1;
    End.LowPart = FILE_WRITE_TO_END_OF_FILE;
    ASSERT_EQ(Write(H, "!", &End), STATUS_SUCCESS);
    At.QuadPart = 0;
    // 64 bytes are asked for and the file's 12 come back. The position is then 12, so the next
    // read without an offset meets the end of the file.
    EXPECT_EQ(Read(H, 64, &At), "Jello world!");
    NTSTATUS Status;
    EXPECT_EQ(Read(H, 4, NULL, &Status), "");
    EXPECT_EQ(Status, STATUS_END_OF_FILE);

    FILE_POSITION_INFORMATION Position;
    // Offset 6 is the "w" of "Jello world!". Reading five bytes from there moves the position to
    // 11, which the query below confirms.
    Position.CurrentByteOffset.QuadPart = 6;
    IO_STATUS_BLOCK Iosb;
    ASSERT_EQ(ZwSetInformationFile(H, &Iosb, &Position, sizeof(Position), FilePositionInformation), STATUS_SUCCESS);
    LARGE_INTEGER Current;
    // The counterpart of the end marker: it asks for the current position, just as a null offset
    // does.
    Current.HighPart = -1;
    Current.LowPart = FILE_USE_FILE_POINTER_POSITION;
    EXPECT_EQ(Read(H, 5, &Current), "world");
    ASSERT_EQ(ZwQueryInformationFile(H, &Iosb, &Position, sizeof(Position), FilePositionInformation), STATUS_SUCCESS);
    EXPECT_EQ(Position.CurrentByteOffset.QuadPart, 11);
    EXPECT_EQ(Iosb.Information, sizeof(Position));
    EXPECT_EQ(ZwFlushBuffersFile(H, &Iosb), STATUS_SUCCESS);
    ZwClose(H);

    // Without a synchronous option there is no current position.
    HANDLE A;
    ASSERT_EQ(Create(u"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, &A), STATUS_SUCCESS);
    EXPECT_EQ(Read(A, 4, NULL, &Status), "");
    EXPECT_EQ(Status, STATUS_INVALID_PARAMETER);
    // An explicit offset works on this handle: bytes 7 to 9 of "Jello world!" are "orl".
    At.QuadPart = 7;
    EXPECT_EQ(Read(A, 3, &At), "orl");
    // Flushing needs write or append access, and this handle was opened for reading only.
    EXPECT_EQ(ZwFlushBuffersFile(A, &Iosb), STATUS_ACCESS_DENIED);
    ZwClose(A);
}

// Pages of a file the system's cache holds.
size_t CachedPages(const std::string& Path)
{
    // Maps the file and asks mincore which of its pages are in memory. Mapping alone does not
    // touch the pages, so measuring does not load them.
    int Fd = open(Path.c_str(), O_RDONLY);
    struct stat St;
    if (Fd < 0 || fstat(Fd, &St) != 0 || St.st_size == 0) {
        if (Fd >= 0)
            close(Fd);
        // A file that cannot be opened counts as 0 just as an empty one does; an empty file could
        // not be mapped anyway.
        return 0;
    }
    void* Map = mmap(NULL, (size_t)St.st_size, PROT_READ, MAP_SHARED, Fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(Fd);
    size_t Page = (size_t)sysconf(_SC_PAGESIZE);
    // mincore fills one byte per page, so the size is rounded up: with pages of 4096 bytes, a file
    // of 4097 bytes needs two entries.
    std::vector<unsigned char> Resident(((size_t)St.st_size + Page - 1) / Page);
    size_t Count = 0;
    // Only the lowest bit of each entry tells whether the page is resident; the other bits are
    // reserved and are masked off.
    if (Map != MAP_FAILED && mincore(Map, (size_t)St.st_size, Resident.data()) == 0)
        for (unsigned char R : Resident)
            Count += R & 1;
    if (Map != MAP_FAILED)
        munmap(Map, (size_t)St.st_size);
    return Count;
}

// Appends without intermediate buffering land whole and in order, and once
// the handle is closed none of their pages stays in the cache (where the
// file system has a disk behind it: a memory file system's pages are the
// file).
TEST_F(ZwFileTest, AppendsWithoutIntermediateBufferingLandAndLeaveNoCachedPages)
{
    const ULONG Block = 256 * 1024;
    std::string Expected;
    HANDLE H = MustCreate(u"C:\\stream.bin", FILE_APPEND_DATA, FILE_CREATE,
                          FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING, FILE_SHARE_READ);
    // The reader has to share writing because the writer's handle is already open; the writer in
    // turn shares reading.
    HANDLE Reader = MustCreate(u"C:\\stream.bin", GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT,
                               FILE_SHARE_READ | FILE_SHARE_WRITE);
    // Blocks of unequal lengths, each byte a function of its offset; each
    // is read back beside the writer before the next.
    for (ULONG Length : {Block, Block, Block + 100, 7u, Block}) {
        std::string Data(Length, '\0');
        // The byte at offset n is n * 131 / 8, cut to eight bits: offset 10 gives 1310 / 8 = 163.
        // A block that lands at the wrong place therefore shows up as wrong data.
        for (ULONG i = 0; i < Length; i++)
            Data[i] = (char)((Expected.size() + i) * 131 >> 3);
        LARGE_INTEGER At;
        At.QuadPart = (LONGLONG)Expected.size();
        // No offset is passed, so append access alone places the data. The blocks start at 0,
        // 262144, 524288, 786532 and 786539, so the last two begin off any sector or page
        // boundary.
        ASSERT_EQ(Write(H, Data), STATUS_SUCCESS);
        Expected += Data;
        EXPECT_EQ(Read(Reader, Length, &At), Data);
    }
    ZwClose(Reader);
    ZwClose(H);
    std::string Path = Root() + "/C/stream.bin";
    HANDLE Again = MustCreate(u"C:\\stream.bin", GENERIC_READ, FILE_OPEN);
    LARGE_INTEGER At;
    At.QuadPart = 0;
    // Asks for 10 bytes more than were written, so padding left at the end by an unbuffered write
    // would show. The file must be exactly 1048683 bytes.
    EXPECT_EQ(Read(Again, (ULONG)Expected.size() + 10, &At), Expected);
    ZwClose(Again);
    struct statfs Fs;
    ASSERT_EQ(statfs(Path.c_str(), &Fs), 0);
    // On the two memory file systems the pages are the file itself and cannot leave the cache, so
    // the rest is skipped there.
    if (Fs.f_type != TMPFS_MAGIC && Fs.f_type != RAMFS_MAGIC) {
        // The read above brought pages back: drop them as a new file's
        // writer would have left them, then write again.
        int Fd = open(Path.c_str(), O_RDONLY);
        ASSERT_GE(Fd, 0);
        // A length of 0 covers the file to its end.
        posix_fadvise(Fd, 0, 0, POSIX_FADV_DONTNEED);
        close(Fd);
        HANDLE More = MustCreate(u"C:\\stream.bin", FILE_APPEND_DATA, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT | FILE_NO_INTERMEDIATE_BUFFERING, FILE_SHARE_READ);
        // Writes 1 MiB at an offset that is not aligned, as the file ends at 1048683 bytes.
        ASSERT_EQ(Write(More, std::string(4 * Block, 'x')), STATUS_SUCCESS);
        ZwClose(More);
        // Measured after the close, since the rule is about what remains once the handle is gone.
        EXPECT_EQ(CachedPages(Path), 0u);
        // A cached writer keeps them: the measure sees pages when they are there.
        HANDLE Cached = MustCreate(u"C:\\stream.bin", FILE_APPEND_DATA, FILE_OPEN);
        ASSERT_EQ(Write(Cached, std::string(4 * Block, 'y')), STATUS_SUCCESS);
        ZwClose(Cached);
        EXPECT_GT(CachedPages(Path), 0u);
    }
}

// Whether the file system of a folder holds a file of the size (a memory
// file system holds any size, sparse).
bool DiskHoldsSize(const std::string& Folder, off_t Size)
{
    std::string Probe = Folder + "/size.probe";
    int Fd = open(Probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    // ftruncate only sets the size, so the probe writes no data and takes up almost no space. A
    // folder where the probe cannot be created also gives false.
    bool Holds = Fd >= 0 && ftruncate(Fd, Size) == 0;
    if (Fd >= 0)
        close(Fd);
    // Removed whether or not the size was accepted, so no huge sparse file stays in the folder.
    unlink(Probe.c_str());
    return Holds;
}

// The disk's size and free space, as statvfs gives them for the folder
// that holds the file; a size beyond the largest file the disk holds is
// refused as too large.
TEST_F(ZwFileTest, TheVolumeIsTheLocalDisksAndItsLargestFileItsLimit)
{
    HANDLE H = MustCreate(u"C:\\disk.txt", GENERIC_READ | GENERIC_WRITE, FILE_CREATE);
    IO_STATUS_BLOCK Iosb;
    FILE_FS_FULL_SIZE_INFORMATION Full{};
    ASSERT_EQ(ZwQueryVolumeInformationFile(H, &Iosb, &Full, sizeof Full, FileFsFullSizeInformation), STATUS_SUCCESS);
    EXPECT_EQ(Iosb.Information, sizeof Full);
    struct statvfs Disk;
    ASSERT_EQ(statvfs(Root().c_str(), &Disk), 0);
    // Allocation units are the fragments of statvfs, with one sector per unit. The total size is
    // therefore f_blocks times f_frsize on both sides.
    EXPECT_EQ(Full.TotalAllocationUnits.QuadPart, (LONGLONG)Disk.f_blocks);
    EXPECT_EQ(Full.SectorsPerAllocationUnit, 1u);
    EXPECT_EQ(Full.BytesPerSector, (ULONG)Disk.f_frsize);
    // Others write to the disk meanwhile.
    EXPECT_NEAR((double)Full.CallerAvailableAllocationUnits.QuadPart, (double)Disk.f_bavail, 65536.0);
    // f_bfree counts every free block, while f_bavail leaves out those reserved for privileged
    // users. The two NT fields keep that difference.
    EXPECT_NEAR((double)Full.ActualAvailableAllocationUnits.QuadPart, (double)Disk.f_bfree, 65536.0);
    FILE_FS_SIZE_INFORMATION Size{};
    // The shorter class must give the same total as the full one.
    ASSERT_EQ(ZwQueryVolumeInformationFile(H, &Iosb, &Size, sizeof Size, FileFsSizeInformation), STATUS_SUCCESS);
    EXPECT_EQ(Size.TotalAllocationUnits.QuadPart, Full.TotalAllocationUnits.QuadPart);
    // One byte short of the fixed structure is refused outright; no partial answer is given.
    EXPECT_EQ(ZwQueryVolumeInformationFile(H, &Iosb, &Full, sizeof Full - 1, FileFsFullSizeInformation),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwQueryVolumeInformationFile(H, &Iosb, &Full, sizeof Full, FileFsVolumeInformation),
              STATUS_INVALID_INFO_CLASS);
    FILE_END_OF_FILE_INFORMATION Eof{};
    // Just under 10^15 bytes, about 909 TiB, which some file systems can hold as a sparse file and
    // others cannot.
    Eof.EndOfFile.QuadPart = 999999999999999LL;
    // The right answer depends on the disk below, so the same size is tried directly with
    // DiskHoldsSize in the same root.
    EXPECT_EQ(ZwSetInformationFile(H, &Iosb, &Eof, sizeof Eof, FileEndOfFileInformation),
              DiskHoldsSize(Root(), Eof.EndOfFile.QuadPart) ? STATUS_SUCCESS : STATUS_FILE_TOO_LARGE);
    ZwClose(H);
}

TEST_F(ZwFileTest, QueriesAndSetsInformation)
{
    // DELETE is asked for along with read and write; the rename and the deletion further down use
    // a handle of their own.
    HANDLE H = MustCreate(u"C:\\info.txt", GENERIC_READ | GENERIC_WRITE | DELETE, FILE_CREATE);
    ASSERT_EQ(Write(H, "12345"), STATUS_SUCCESS);
    IO_STATUS_BLOCK Iosb;

    FILE_STANDARD_INFORMATION Standard;
    ASSERT_EQ(ZwQueryInformationFile(H, &Iosb, &Standard, sizeof(Standard), FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(Standard.EndOfFile.QuadPart, 5);
    EXPECT_EQ(Standard.NumberOfLinks, 1u);
    EXPECT_FALSE(Standard.Directory);
    EXPECT_FALSE(Standard.DeletePending);
    EXPECT_EQ(ZwQueryInformationFile(H, &Iosb, &Standard, sizeof(Standard) - 1, FileStandardInformation),
              STATUS_INFO_LENGTH_MISMATCH);
    FILE_END_OF_FILE_INFORMATION Eof;
    // The end of file can be set through this class but not queried; reading it goes through the
    // standard or network-open class.
    EXPECT_EQ(ZwQueryInformationFile(H, &Iosb, &Eof, sizeof(Eof), FileEndOfFileInformation), STATUS_INVALID_PARAMETER);

    // Times left at zero mean "do not change", so this sets only the last write time and the
    // attributes.
    FILE_BASIC_INFORMATION Basic = {};
    Basic.LastWriteTime.QuadPart = 125000000000000000LL;
    Basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
    ASSERT_EQ(ZwSetInformationFile(H, &Iosb, &Basic, sizeof(Basic), FileBasicInformation), STATUS_SUCCESS);
    FILE_NETWORK_OPEN_INFORMATION Net;
    // Read back through another class, which shows that the values belong to the file and not to
    // one query's answer.
    ASSERT_EQ(ZwQueryInformationFile(H, &Iosb, &Net, sizeof(Net), FileNetworkOpenInformation), STATUS_SUCCESS);
    EXPECT_EQ(Net.LastWriteTime.QuadPart, 125000000000000000LL);
    EXPECT_EQ(Net.FileAttributes, (ULONG)FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(Net.EndOfFile.QuadPart, 5);

    // Shortens the file from 5 bytes to 2.
    Eof.EndOfFile.QuadPart = 2;
    ASSERT_EQ(ZwSetInformationFile(H, &Iosb, &Eof, sizeof(Eof), FileEndOfFileInformation), STATUS_SUCCESS);
    // The structure ends with room for the start of the name only; the extra 64 bytes hold the
    // rest.
    UCHAR AllBuffer[sizeof(FILE_ALL_INFORMATION) + 64];
    auto* All = (PFILE_ALL_INFORMATION)AllBuffer;
    ASSERT_EQ(ZwQueryInformationFile(H, &Iosb, All, sizeof(AllBuffer), FileAllInformation), STATUS_SUCCESS);
    EXPECT_EQ(All->StandardInformation.EndOfFile.QuadPart, 2);
    EXPECT_EQ(All->BasicInformation.FileAttributes, (ULONG)FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(std::u16string(All->NameInformation.FileName, All->NameInformation.FileNameLength / 2), u"\\info.txt");
    // "\info.txt" has 9 characters, so 18 bytes of name follow the fixed part.
    EXPECT_EQ(Iosb.Information, offsetof(FILE_ALL_INFORMATION, NameInformation.FileName) + 18);
    // A name that does not fit is cut.
    ASSERT_EQ(ZwQueryInformationFile(H, &Iosb, All, sizeof(FILE_ALL_INFORMATION), FileAllInformation),
              STATUS_BUFFER_OVERFLOW);
    // On overflow the full length of 18 is still reported, so a caller can size its next buffer,
    // while Information stops at the buffer's size.
    EXPECT_EQ(All->NameInformation.FileNameLength, 18u);
    EXPECT_EQ(Iosb.Information, sizeof(FILE_ALL_INFORMATION));

    ZwClose(H);

    // Rename relative to a folder, then delete through the disposition.
    ASSERT_EQ(Create(u"C:\\sub", FILE_LIST_DIRECTORY, FILE_SHARE_READ, FILE_CREATE, FILE_DIRECTORY_FILE, &H),
              STATUS_SUCCESS);
    HANDLE Sub = H;
    H = NULL;
    // Opened anew with DELETE access, which both the rename and the disposition need. The
    // upper-case name still finds the file.
    ASSERT_EQ(Create(u"C:\\INFO.TXT", DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &H),
              STATUS_SUCCESS);
    UCHAR RenameBuffer[sizeof(FILE_RENAME_INFORMATION) + 64] = {};
    auto* Rename = (PFILE_RENAME_INFORMATION)RenameBuffer;
    std::u16string NewName = u"moved.txt";
    Rename->ReplaceIfExists = TRUE;
    // With a root folder given, the new name is taken relative to it, so the file moves into
    // C:\sub.
    Rename->RootDirectory = Sub;
    // The length is in bytes: 9 characters make 18.
    Rename->FileNameLength = (ULONG)(NewName.size() * 2);
    memcpy(Rename->FileName, NewName.data(), Rename->FileNameLength);
    ASSERT_EQ(ZwSetInformationFile(H, &Iosb, Rename, sizeof(RenameBuffer), FileRenameInformation), STATUS_SUCCESS);
    // 200 bytes of name cannot fit in this buffer, so the call must refuse the length and not read
    // past the end.
    Rename->FileNameLength = 200;
    EXPECT_EQ(ZwSetInformationFile(H, &Iosb, Rename, sizeof(RenameBuffer), FileRenameInformation),
              STATUS_INVALID_PARAMETER);
    FILE_DISPOSITION_INFORMATION Disposition = {TRUE};
    ASSERT_EQ(ZwSetInformationFile(H, &Iosb, &Disposition, sizeof(Disposition), FileDispositionInformation),
              STATUS_SUCCESS);
    // The disposition only marks the file; it is removed when this handle closes, so the host
    // checks have to come after.
    ZwClose(H);
    struct stat St;
    // Neither the new name nor the old one may exist: the rename moved the file and the close
    // deleted it.
    EXPECT_NE(stat((Root() + "/C/sub/moved.txt").c_str(), &St), 0);
    EXPECT_NE(stat((Root() + "/C/info.txt").c_str(), &St), 0);
    ZwClose(Sub);
    // Every handle opened above has been closed, so a count above zero would mean that one of the
    // calls leaked a handle.
    EXPECT_EQ(NtHandle_OpenCount(), 0u);
}

// The times a writer's writes set reach every reader while the writer keeps
// its handle: a query through another handle, a listing of the folder and
// the writer's own query each see the last write's.
TEST_F(ZwFileTest, OtherHandlesSeeTheWriteTimeOfAnOpenWriter)
{
    // Day is 24 hours in units of 100 ns: 86400 * 10000000.
    constexpr LONGLONG Created = 130000000000000000LL, Day = 864000000000LL;
    HANDLE Dir = MustCreate(u"C:\\logs", FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE);
    // Set before the writer's file is made, so its creation time falls at Created.
    NtTest_SetSystemTime(Created);
    HANDLE Writer = MustCreate(u"C:\\logs\\w.log", GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_CREATE);
    IO_STATUS_BLOCK Iosb;
    enum Look { AnotherHandle, Listing, OwnHandle };
    LONGLONG Written = Created;
    // The other handle and the listing are tried both before and after the writer's own query, so
    // neither can depend on that query having brought the times up to date.
    for (Look How : {AnotherHandle, Listing, OwnHandle, Listing, AnotherHandle}) {
        // Moves a whole day per pass, so a time left over from the pass before falls clearly below
        // the window checked at the end.
        Written += Day;
        NtTest_SetSystemTime(Written);
        ASSERT_EQ(Write(Writer, "line\r\n"), STATUS_SUCCESS);
        FILE_NETWORK_OPEN_INFORMATION Seen = {};
        if (How == AnotherHandle) {
            HANDLE Reader = MustCreate(u"C:\\logs\\w.log", FILE_READ_ATTRIBUTES, FILE_OPEN);
            ASSERT_EQ(ZwQueryInformationFile(Reader, &Iosb, &Seen, sizeof(Seen), FileNetworkOpenInformation),
                      STATUS_SUCCESS);
            ZwClose(Reader);
        } else if (How == Listing) {
            alignas(8) UCHAR Buffer[1024];
            UNICODE_STRING Pattern;
            RtlInitUnicodeString(&Pattern, u"w.log");
            // Dir stays open for all passes, so the scan is restarted each time; otherwise the
            // second listing would go on from the end of the first.
            ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer),
                                           FileDirectoryInformation, TRUE, &Pattern, TRUE),
                      STATUS_SUCCESS);
            auto* D = (PFILE_DIRECTORY_INFORMATION)Buffer;
            // Only the three times checked below are copied; the rest of Seen stays zero in this
            // case.
            Seen.CreationTime = D->CreationTime;
            Seen.LastWriteTime = D->LastWriteTime;
            Seen.ChangeTime = D->ChangeTime;
        } else {
            ASSERT_EQ(ZwQueryInformationFile(Writer, &Iosb, &Seen, sizeof(Seen), FileNetworkOpenInformation),
                      STATUS_SUCCESS);
        }
        SCOPED_TRACE((int)How);
        // The clock runs on from each setting: allow a few seconds.
        EXPECT_GE(Seen.LastWriteTime.QuadPart, Written);
        // A hundredth of a day is 864 seconds, ample for a slow run and still far from the next
        // day's value.
        EXPECT_LT(Seen.LastWriteTime.QuadPart, Written + Day / 100);
        EXPECT_GE(Seen.ChangeTime.QuadPart, Written);
        EXPECT_LT(Seen.ChangeTime.QuadPart, Written + Day / 100);
        // Later writes must not move the creation time, which therefore stays within the first
        // day.
        EXPECT_LT(Seen.CreationTime.QuadPart, Created + Day);
    }
    ZwClose(Writer);
    ZwClose(Dir);
}

TEST_F(ZwFileTest, DeletesByName)
{
    ZwClose(MustCreate(u"C:\\doomed.txt", GENERIC_WRITE, FILE_CREATE));
    UNICODE_STRING Name;
    // Spelled in another case than the file was created with, so the delete has to match names
    // without regard to case.
    RtlInitUnicodeString(&Name, u"\\??\\C:\\DOOMED.txt");
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    EXPECT_EQ(ZwDeleteFile(&Attributes), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteFile(&Attributes), STATUS_OBJECT_NAME_NOT_FOUND);

    HANDLE Dir = MustCreate(u"C:\\folder", FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE);
    ZwClose(MustCreate(u"C:\\folder\\x", GENERIC_WRITE, FILE_CREATE));
    ZwClose(Dir);
    // Attributes holds a pointer to Name, so setting Name again points the same attributes at the
    // folder.
    RtlInitUnicodeString(&Name, u"\\??\\C:\\folder");
    // The folder still contains x, so it must be left in place.
    EXPECT_EQ(ZwDeleteFile(&Attributes), STATUS_DIRECTORY_NOT_EMPTY);
}

TEST_F(ZwFileTest, QueriesDirectoriesInEveryClass)
{
    HANDLE Dir = MustCreate(u"C:\\dir", FILE_LIST_DIRECTORY, FILE_CREATE, FILE_DIRECTORY_FILE);
    for (auto Name : {u"one.txt", u"Two.txt", u"three.doc"})
        ZwClose(MustCreate(std::u16string(u"C:\\dir\\") + Name, GENERIC_WRITE, FILE_CREATE));
    // Directory records contain 64-bit fields, so the buffer is aligned for them.
    alignas(8) UCHAR Buffer[4096];
    IO_STATUS_BLOCK Iosb;
    UNICODE_STRING Pattern;
    // The upper-case pattern has to match the lower-case extensions on disk.
    RtlInitUnicodeString(&Pattern, u"*.TXT");

    ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer), FileBothDirectoryInformation,
                                   FALSE, &Pattern, TRUE),
              STATUS_SUCCESS);
    EXPECT_EQ(Names<FILE_BOTH_DIR_INFORMATION>(Buffer, Iosb.Information),
              (std::vector<std::u16string>{u"one.txt", u"Two.txt"}));
    // No short 8.3 name is made up for the file, so the length is zero.
    EXPECT_EQ(((PFILE_BOTH_DIR_INFORMATION)Buffer)->ShortNameLength, 0);
    EXPECT_EQ(((PFILE_BOTH_DIR_INFORMATION)Buffer)->FileAttributes, (ULONG)FILE_ATTRIBUTE_ARCHIVE);
    // Continues the scan with the pattern given when it started, although NULL is passed here.
    // Both .txt files were already returned, so nothing is left; three.doc would appear if the
    // pattern were forgotten.
    EXPECT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer), FileBothDirectoryInformation,
                                   FALSE, NULL, FALSE),
              STATUS_NO_MORE_FILES);

    // One entry at a time, the way the driver asks for one name.
    RtlInitUnicodeString(&Pattern, u"THREE.DOC");
    // Restarting with a new pattern replaces the old one, and the TRUE before it limits the answer
    // to a single record.
    ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer), FileDirectoryInformation,
                                   TRUE, &Pattern, TRUE),
              STATUS_SUCCESS);
    auto* D = (PFILE_DIRECTORY_INFORMATION)Buffer;
    EXPECT_EQ(D->NextEntryOffset, 0u);
    EXPECT_EQ(std::u16string(D->FileName, D->FileNameLength / 2), u"three.doc");
    // The name takes 9 characters, or 18 bytes, and no padding is counted after the last record.
    EXPECT_EQ(Iosb.Information, offsetof(FILE_DIRECTORY_INFORMATION, FileName) + 18);
    RtlInitUnicodeString(&Pattern, u"none");
    // A new scan that matches nothing says so with STATUS_NO_SUCH_FILE; STATUS_NO_MORE_FILES is
    // for a scan that has run out.
    EXPECT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer), FileDirectoryInformation,
                                   TRUE, &Pattern, TRUE),
              STATUS_NO_SUCH_FILE);

    // Names and the other classes; a buffer that holds only some records stops between them.
    struct {
        FILE_INFORMATION_CLASS Class;
        ULONG NameOffset;
    } Classes[] = {
        {FileNamesInformation, offsetof(FILE_NAMES_INFORMATION, FileName)},
        {FileFullDirectoryInformation, offsetof(FILE_FULL_DIR_INFORMATION, FileName)},
        {FileIdFullDirectoryInformation, offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName)},
        {FileIdBothDirectoryInformation, offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName)},
    };
    RtlInitUnicodeString(&Pattern, u"*");
    for (const auto& C : Classes) {
        std::vector<std::u16string> Seen;
        bool Restart = true;
        // The first record is rounded up to 8 and the last is not. For FileNamesInformation, whose
        // name starts at 12, this gives 32 + 26 = 58 bytes, so five entries take several calls.
        ULONG Length = ((C.NameOffset + 14 + 7) & ~7u) + C.NameOffset + 14;    // two records of 7 characters
        while (true) {
            // Filled with a pattern so that fields left over from the previous call cannot pass
            // for new records.
            memset(Buffer, 0xCC, sizeof(Buffer));
            // The pattern and the restart flag go with the first call of a class only; the later
            // calls pick up where the last one stopped.
            NTSTATUS S = ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, Length, C.Class, FALSE,
                                              Restart ? &Pattern : NULL, Restart);
            Restart = false;
            if (S == STATUS_NO_MORE_FILES)
                break;
            ASSERT_EQ(S, STATUS_SUCCESS) << C.Class;
            ULONG Offset = 0;
            while (true) {
                // NextEntryOffset is the first field in all four classes, so it can be read
                // without knowing the record type.
                ULONG Next = *(PULONG)(Buffer + Offset);
                // The three larger classes begin with the same fields as
                // FILE_DIRECTORY_INFORMATION, so one offset serves them all. FileNamesInformation
                // has a shorter head and needs its own.
                ULONG NameLength = *(PULONG)(Buffer + Offset + (C.Class == FileNamesInformation
                                                                    ? offsetof(FILE_NAMES_INFORMATION, FileNameLength)
                                                                    : offsetof(FILE_DIRECTORY_INFORMATION, FileNameLength)));
                Seen.emplace_back((PCWCH)(Buffer + Offset + C.NameOffset), NameLength / 2);
                if (Next == 0)
                    break;
                Offset += Next;
            }
        }
        // The dot entries come first and the others are sorted without regard to case, so
        // "three.doc" stands before "Two.txt". No entry may be lost or repeated where one call
        // ends and the next begins.
        EXPECT_EQ(Seen, (std::vector<std::u16string>{u".", u"..", u"one.txt", u"three.doc", u"Two.txt"})) << C.Class;
    }

    // A buffer too small for the first record's name gives a cut record.
    ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(FILE_NAMES_INFORMATION),
                                   FileNamesInformation, TRUE, NULL, TRUE),
              STATUS_SUCCESS);    // "." fits in the fixed size
    ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(FILE_NAMES_INFORMATION),
                                   FileNamesInformation, TRUE, NULL, FALSE),
              STATUS_SUCCESS);    // ".." too
    // The structure is 16 bytes and its name starts at 12, so 4 bytes are left. "." and ".." fit,
    // but the 14 bytes of "one.txt" do not.
    ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(FILE_NAMES_INFORMATION),
                                   FileNamesInformation, TRUE, NULL, FALSE),
              STATUS_BUFFER_OVERFLOW);
    // The cut record still gives the full length of the name, in bytes.
    EXPECT_EQ(((PFILE_NAMES_INFORMATION)Buffer)->FileNameLength, 14u);
    EXPECT_EQ(Iosb.Information, sizeof(FILE_NAMES_INFORMATION));
    // The cut entry was not used up: the next call, with enough room, returns the same name whole
    // and does not skip to the one after.
    ASSERT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer), FileNamesInformation, TRUE,
                                   NULL, FALSE),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(((PFILE_NAMES_INFORMATION)Buffer)->FileName, 7), u"one.txt");

    // 8 bytes do not even hold the fixed part of a record, so this is a length error and not an
    // overflow.
    EXPECT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, 8, FileNamesInformation, TRUE, NULL, TRUE),
              STATUS_INFO_LENGTH_MISMATCH);
    EXPECT_EQ(ZwQueryDirectoryFile(Dir, NULL, NULL, NULL, &Iosb, Buffer, sizeof(Buffer), FileBasicInformation, TRUE,
                                   NULL, TRUE),
              STATUS_INVALID_INFO_CLASS);
    ZwClose(Dir);
}

TEST_F(ZwFileTest, FailsCleanlyWhenThePoolIsShort)
{
    // Preset to a non-null value, so the check after the failed create proves that NULL was
    // stored.
    HANDLE H = (HANDLE)1;
    NtTest_FailAllocations(1);
    // The file itself is already on the disk when the call fails, since the FILE_OPEN below must
    // find it; only the handle is missing.
    EXPECT_EQ(Create(u"C:\\pool.txt", GENERIC_WRITE, 0, FILE_CREATE, 0, &H), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(H, (HANDLE)NULL);
    // The open was given back: no sharing is left behind.
    ASSERT_EQ(Create(u"C:\\pool.txt", GENERIC_WRITE, 0, FILE_OPEN, 0, &H), STATUS_SUCCESS);
    ZwClose(H);
}

}

namespace {

// A create under a user's token makes files and folders only their owner
// can reach; a kernel create keeps the usual modes.
TEST_F(ZwFileTest, CreatesUnderAUsersTokenForTheOwnerOnly)
{
    // Gives the caller this process's own user id, so the owner check on the files made below can
    // compare with getuid().
    NtTest_SetCallerIdentity((ULONG)getuid(), NULL, 7);
    struct Row {
        const char16_t* Path;
        // ForUser adds OBJ_FORCE_ACCESS_CHECK, which makes the create count as the user's. Mode is
        // read for those rows only; the kernel row's expected mode is worked out from the umask.
        ULONG Options;
        bool ForUser;
        mode_t Mode;
    } Rows[] = {
        {u"\\DosDevices\\C:\\own.txt", FILE_SYNCHRONOUS_IO_NONALERT, true, 0600},
        {u"\\DosDevices\\C:\\ownfolder", FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, true, 0700},
        {u"\\DosDevices\\C:\\kernel.txt", FILE_SYNCHRONOUS_IO_NONALERT, false, 0},
    };
    // The umask can be read only by setting it, so it is set to a passing value and put back at
    // once.
    mode_t Mask = umask(022);
    umask(Mask);
    for (const Row& R : Rows) {
        UNICODE_STRING Name;
        RtlInitUnicodeString(&Name, (PCWSTR)R.Path);
        OBJECT_ATTRIBUTES Attributes;
        InitializeObjectAttributes(&Attributes, &Name,
                                   OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE | (R.ForUser ? OBJ_FORCE_ACCESS_CHECK : 0),
                                   NULL, NULL);
        IO_STATUS_BLOCK Iosb;
        HANDLE H = NULL;
        ASSERT_EQ(ZwCreateFile(&H, GENERIC_READ | SYNCHRONIZE, &Attributes, &Iosb, NULL, FILE_ATTRIBUTE_NORMAL, 0,
                               FILE_CREATE, R.Options, NULL, 0),
                  STATUS_SUCCESS);
        ZwClose(H);
        std::u16string Wide(R.Path);
        // Takes the part after the last backslash. Copying character by character is enough
        // because the names in the table are plain ASCII.
        std::string Tail(Wide.begin() + Wide.rfind(u'\\') + 1, Wide.end());
        struct stat St;
        ASSERT_EQ(stat((Root() + "/C/" + Tail).c_str(), &St), 0) << Tail;
        EXPECT_EQ(St.st_uid, getuid()) << Tail;
        // The kernel file gets 0666 less the umask, so 0644 under a umask of 022. The user's modes
        // are the same under any umask that leaves the owner's bits alone.
        mode_t Expected = R.ForUser ? R.Mode : (0666 & ~Mask);
        EXPECT_EQ(St.st_mode & 0777, Expected) << Tail;
    }
    // Ends the user identity set at the top of the test.
    NtTest_SetCallerSystem();
}

}  // namespace
