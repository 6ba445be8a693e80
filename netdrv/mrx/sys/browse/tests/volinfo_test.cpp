// Volume information through request contexts on a share: every class byte
// for byte, the minimum lengths, cut labels and names, the user's flag bits,
// Explorer's size probe, offline servers and the driver-path class.
#include "volinfo.h"

#include "browsetest.h"

#include "netconn.h"
#include "propparse.h"
#include "settings.h"
#include "userflags.h"

namespace {

// 20 January 2010, 00:00:00, in 100 ns since 1601.
constexpr ULONGLONG RootCreationTime = 0x1ca996382474000ULL;

// Queries go through the dispatcher rather than the class functions, so the offline check and the
// class switch run ahead of each answer tested here.
class VolumeInfoTest : public BrowseTest {
protected:
    Answer Query(BrowseRequest& R, int Class, ULONG Length) { return Ask(PlvMRxQueryVolumeInformation, R, Class, Length); }
};

// The size record as 24 bytes: 0x40000000 units in all and 0x30000000 free, one 4096-byte sector
// each, so 4 TiB and 3 TiB. The free count is the driver's ceiling; it is expected here only as
// long as no work folder's disk reports less.
std::vector<UCHAR> SizeAnswer()
{
    return Bytes().U64(0x40000000).U64(0x30000000).U32(1).U32(4096).V;
}

}  // namespace

// Each expected record is spelled out field by field, so its size doubles as the expected Used
// count. The volume record is 8 + 4 + 4 + 2 bytes and then six of label, 24 in all; the attribute
// record is 12 + 18 = 30.
TEST_F(VolumeInfoTest, EveryClassAnswersItsRecord)
{
    struct Case {
        const char* Name;
        int Class;
        ULONG Length;
        std::vector<UCHAR> Expected;
    } Cases[] = {
        {"volume", FileFsVolumeInformation, 64,
         Bytes().U64(RootCreationTime).U32(0x12345678).U32(6).U8(0).U8(0).Text(u"srv").V},
        {"size", FileFsSizeInformation, 64, SizeAnswer()},
        {"device", FileFsDeviceInformation, 64, Bytes().U32(FILE_DEVICE_DISK).U32(0x10).V},
        {"attribute", FileFsAttributeInformation, 64, Bytes().U32(0x10106).U32(510).U32(18).Text(u"Lumavault").V},
        {"full size", FileFsFullSizeInformation, 64,
         Bytes().U64(0x40000000).U64(0x30000000).U64(0x30000000).U32(1).U32(4096).V},
        {"object id", FileFsObjectIdInformation, 64, Bytes().U64(0x12345678).Zero(56).V},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session);
        Answer A = Query(R, C.Class, C.Length);
        EXPECT_EQ(A.Status, STATUS_SUCCESS);
        EXPECT_EQ(A.Used, (LONG)C.Expected.size());
        EXPECT_EQ(Head(A, C.Expected.size()), C.Expected);
        // Bytes past the reported ones must keep the guard. The volume class zeroes a whole
        // 24-byte record before it fills it, so this holds there because "srv" ends exactly at
        // byte 24.
        for (size_t I = C.Expected.size(); I < C.Length; I++)
            EXPECT_EQ(A.Data[I], Guard) << "byte " << I;
    }
}

// The minimum is the size of the whole structure with its tail padding, not the offset of its
// text: the label starts at 18 and the file system name at 12, yet 24 and 16 bytes are asked for.
TEST_F(VolumeInfoTest, ShortBuffersAreRefusedUntouched)
{
    struct Case {
        int Class;
        ULONG Minimum;
    } Cases[] = {
        {FileFsVolumeInformation, 24},   {FileFsSizeInformation, 24},     {FileFsDeviceInformation, 8},
        {FileFsAttributeInformation, 16}, {FileFsFullSizeInformation, 32}, {FileFsObjectIdInformation, 64},
        {FileFsDriverPathInformation, 12},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Class);
        BrowseRequest R(&Session);
        Answer Short = Query(R, C.Class, C.Minimum - 1);
        EXPECT_EQ(Short.Status, STATUS_INFO_LENGTH_MISMATCH);
        EXPECT_EQ(Short.Used, 0);
        EXPECT_EQ(Short.Data, std::vector<UCHAR>(C.Minimum - 1, Guard));
        BrowseRequest Exact(&Session);
        // At the exact minimum the call may still end in another status: the attribute class, for
        // one, has room for a single character of its name in 16 bytes and answers with an
        // overflow. So only the length mismatch is ruled out.
        EXPECT_NE(Query(Exact, C.Class, C.Minimum).Status, STATUS_INFO_LENGTH_MISMATCH);
    }
}

// The label has 34 - 18 = 16 bytes when it just fits. At length 27 nine bytes are left, and the
// odd one is dropped to give "serv". The file system name gives up a further character when cut:
// at 29 there are 17 bytes left, less two is 15, rounded down to 14, so "Lumavau".
TEST_F(VolumeInfoTest, CutLabelsAndNamesOverflowWithWholeCharacters)
{
    struct Case {
        const char* Name;
        int Class;
        ULONG Length;
        NTSTATUS Status;
        std::vector<UCHAR> Expected;
    } Cases[] = {
        {"label in the record", FileFsVolumeInformation, 24, STATUS_BUFFER_OVERFLOW,
         Bytes().U64(RootCreationTime).U32(0x12345678).U32(6).U16(0).Text(u"ser").V},
        {"label, odd length", FileFsVolumeInformation, 27, STATUS_BUFFER_OVERFLOW,
         Bytes().U64(RootCreationTime).U32(0x12345678).U32(8).U16(0).Text(u"serv").V},
        {"label just fits", FileFsVolumeInformation, 34, STATUS_SUCCESS,
         Bytes().U64(RootCreationTime).U32(0x12345678).U32(16).U16(0).Text(u"server01").V},
        {"smallest name record", FileFsAttributeInformation, 16, STATUS_BUFFER_OVERFLOW,
         Bytes().U32(0x10106).U32(510).U32(2).Text(u"L").V},
        {"name one byte short", FileFsAttributeInformation, 29, STATUS_BUFFER_OVERFLOW,
         Bytes().U32(0x10106).U32(510).U32(14).Text(u"Lumavau").V},
        {"name just fits", FileFsAttributeInformation, 30, STATUS_SUCCESS,
         Bytes().U32(0x10106).U32(510).U32(18).Text(u"Lumavault").V},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session);
        // The label is taken from the server part of this name without what stands before the @,
        // so the expected text is "server01", 16 bytes.
        R.SetNetRootName(u"\\PLV@server01\\share");
        Answer A = Query(R, C.Class, C.Length);
        EXPECT_EQ(A.Status, C.Status);
        // Used and the length field inside the record both count the bytes really copied, on
        // overflow too. A caller can't learn the full length of the text from a cut answer.
        EXPECT_EQ(A.Used, (LONG)C.Expected.size());
        EXPECT_EQ(Head(A, C.Expected.size()), C.Expected);
    }
}

// The label class has a status of its own; the other classes here, 0 and 11 among them, fall to
// the default branch. None of them may touch the buffer or the remaining length.
TEST_F(VolumeInfoTest, LabelAndRefusedClasses)
{
    struct Case {
        int Class;
        NTSTATUS Status;
    } Cases[] = {
        {FileFsLabelInformation, STATUS_NOT_SUPPORTED},       {FileFsControlInformation, STATUS_INVALID_PARAMETER},
        {FileFsVolumeFlagsInformation, STATUS_INVALID_PARAMETER}, {11, STATUS_INVALID_PARAMETER},
        {0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Class);
        BrowseRequest R(&Session);
        Answer A = Query(R, C.Class, 128);
        EXPECT_EQ(A.Status, C.Status);
        EXPECT_EQ(A.Used, 0);
        EXPECT_EQ(A.Data, std::vector<UCHAR>(128, Guard));
    }
}

// Read-only shows in two answers: as a device characteristic and as 0x80000 in the attributes,
// 0x10106 becoming 0x90106. Case sensitivity shows only in the attributes, as bit 0x1. With both
// flags set the bits add up to 0x90107.
TEST_F(VolumeInfoTest, UserFlagsMakeTheDriveReadOnlyOrCaseSensitive)
{
    struct Case {
        ULONG Flags;
        ULONG Characteristics;
        ULONG Attributes;
    } Cases[] = {
        {0, FILE_REMOTE_DEVICE, 0x10106},
        {PLV_USER_ALL_READONLY, FILE_REMOTE_DEVICE | FILE_READ_ONLY_DEVICE, 0x90106},
        {PLV_USER_CASE_SENSITIVE, FILE_REMOTE_DEVICE, 0x10107},
        {PLV_USER_ALL_READONLY | PLV_USER_CASE_SENSITIVE, FILE_REMOTE_DEVICE | FILE_READ_ONLY_DEVICE, 0x90107},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Flags);
        State.GlobalUserFlags = C.Flags;
        BrowseRequest R(&Session);
        Answer Device = Query(R, FileFsDeviceInformation, 8);
        EXPECT_EQ(Device.Data, Bytes().U32(FILE_DEVICE_DISK).U32(C.Characteristics).V);
        // 12 fixed bytes and 18 of name, just enough for the whole record, though only the
        // attribute word in front is compared.
        Answer Attribute = Query(R, FileFsAttributeInformation, 12 + 18);
        EXPECT_EQ(Head(Attribute, 4), Bytes().U32(C.Attributes).V);
    }
}

TEST_F(VolumeInfoTest, TheMapOwnersWordAndTheNetRootsDeviceTypeCount)
{
    // A local folder: the map is not known to the device state, so a server
    // share of it would count as offline.
    Session.NetRootKind = PlvNetRoot_SubmissionBoxes;
    UseServerMap();
    SysuserId Bob;
    memset(&Bob, 0, sizeof Bob);
    strcpy(Bob.Name, "BOB");
    // BOB's own word gets the read-only bit and the global word is cleared below, so the bit in
    // the answer can only have come through the user's entry.
    ASSERT_EQ(UpdateUserConfig_Wrap(&State, &Bob, PLV_USER_ALL_READONLY, TRUE), STATUS_SUCCESS);
    State.GlobalUserFlags = 0;
    BrowseRequest R(&Session);
    // A net root's device type other than zero replaces the disk type that the other tests see.
    R.NetRoot.DeviceType = FILE_DEVICE_NETWORK_FILE_SYSTEM;
    EXPECT_EQ(Query(R, FileFsDeviceInformation, 8).Data,
              Bytes().U32(FILE_DEVICE_NETWORK_FILE_SYSTEM).U32(FILE_REMOTE_DEVICE | FILE_READ_ONLY_DEVICE).V);
}

// Size is refused only when three things meet: the open is of the root, no folder is mapped, and
// the process is Explorer. Each succeeding row breaks one of them. An empty path counts as the
// root, and the image name is matched without regard to case.
TEST_F(VolumeInfoTest, ExplorerGetsNoSizeForTheRootOfAnUnmappedShare)
{
    // Only the address of these eight bytes matters: a MappedFolder that is not NULL marks the
    // share as mapped. Code reached from here must not read a whole folder map through it.
    UCHAR Folder[8] = {};
    struct Case {
        const char* Name;
        std::u16string Image;
        std::u16string Path;
        bool Mapped;
        NTSTATUS Status;
    } Cases[] = {
        {"explorer on the root", u"explorer.exe", u"\\", false, STATUS_INVALID_INFO_CLASS},
        {"explorer, other case, empty name", u"EXPLORER.EXE", u"", false, STATUS_INVALID_INFO_CLASS},
        {"explorer on a subfolder", u"explorer.exe", u"\\folder", false, STATUS_SUCCESS},
        {"explorer on a mapped folder's root", u"explorer.exe", u"\\", true, STATUS_SUCCESS},
        {"another process on the root", u"winword.exe", u"\\", false, STATUS_SUCCESS},
        {"no recorded image", u"", u"\\", false, STATUS_SUCCESS},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Session.MappedFolder = C.Mapped ? (PlvFolderMap*)Folder : NULL;
        BrowseRequest R(&Session, C.Path);
        R.SetImage(C.Image);
        // 24 and 32 bytes are the exact minimum sizes, so a refusal here comes from the Explorer
        // rule and not from the length check that runs before it.
        Answer Size = Query(R, FileFsSizeInformation, 24);
        Answer Full = Query(R, FileFsFullSizeInformation, 32);
        EXPECT_EQ(Size.Status, C.Status);
        EXPECT_EQ(Full.Status, C.Status);
        if (C.Status == STATUS_SUCCESS) {
            EXPECT_EQ(Size.Data, SizeAnswer());
            EXPECT_EQ(Full.Used, 32);
        } else {
            EXPECT_EQ(Size.Used, 0);
            EXPECT_EQ(Size.Data, std::vector<UCHAR>(24, Guard));
        }
    }
    // The session is a member of the fixture and outlives the local Folder array, so the pointer
    // is cleared before the test body ends.
    Session.MappedFolder = NULL;
}

// Kinds up to the folder map need the server and are refused while it is away; submission boxes,
// offline files and Ipc answer all the same. Three classes are tried for each kind because the
// check stands ahead of the class switch.
TEST_F(VolumeInfoTest, OfflineServerSharesAnswerNothingLocalFoldersAnswer)
{
    struct Case {
        ULONG Kind;
        NTSTATUS Status;
    } Cases[] = {
        {PlvNetRoot_Unknown, STATUS_NETWORK_UNREACHABLE},       {PlvNetRoot_Home, STATUS_NETWORK_UNREACHABLE},
        {PlvNetRoot_FolderMap, STATUS_NETWORK_UNREACHABLE},     {PlvNetRoot_SubmissionBoxes, STATUS_SUCCESS},
        {PlvNetRoot_OfflineFiles, STATUS_SUCCESS},               {PlvNetRoot_Ipc, STATUS_SUCCESS},
    };
    Session.NetworkStatusFlags = PLVNETWORKSTATUSFLAG_SERVERMAP_UNAVAIL;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Kind);
        Session.NetRootKind = C.Kind;
        BrowseRequest Probe(&Session);
        // Shows that the request counts as offline for the local kinds as well. Their success
        // below is then due to the kind and not to a connection that was still up.
        ASSERT_FALSE(PlvNetIsOnline(&Probe.Rx));
        for (int Class : {FileFsVolumeInformation, FileFsSizeInformation, FileFsAttributeInformation}) {
            BrowseRequest R(&Session);
            Answer A = Query(R, Class, 64);
            EXPECT_EQ(A.Status, C.Status) << "class " << Class;
            if (C.Status == STATUS_NETWORK_UNREACHABLE) {
                EXPECT_EQ(A.Data, std::vector<UCHAR>(64, Guard));
            }
        }
    }
    // Online again, the server share answers.
    Session.NetworkStatusFlags = 0;
    Session.NetRootKind = PlvNetRoot_Home;
    BrowseRequest R(&Session);
    EXPECT_EQ(Query(R, FileFsSizeInformation, 24).Status, STATUS_SUCCESS);
}

// This class reads its input from the buffer it answers in, so the test lays out the record
// itself: four bytes for the flag and its padding, the name's byte length, then the name. Longer
// and shorter names than the driver's must both give FALSE.
TEST_F(VolumeInfoTest, DriverPathNamesTheDriverWithoutRegardToCase)
{
    struct Case {
        std::u16string Name;
        LONG DeclaredExtra;  // added to the name's byte length
        NTSTATUS Status;
        UCHAR InPath;
    } Cases[] = {
        {u"PLVMRX", 0, STATUS_SUCCESS, TRUE},   {u"plvmrx", 0, STATUS_SUCCESS, TRUE},
        {u"PlvMrx", 0, STATUS_SUCCESS, TRUE},   {u"plvmrx2", 0, STATUS_SUCCESS, FALSE},
        {u"PLVMR", 0, STATUS_SUCCESS, FALSE},   {u"", 0, STATUS_SUCCESS, FALSE},
        {u"PLVMRX", 2, STATUS_INVALID_PARAMETER, Guard},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Name.begin(), C.Name.end()));
        BrowseRequest R(&Session);
        // The name starts at byte 8, but the record needs 12 bytes even for an empty name, hence
        // the floor of 4. For "PLVMRX" the length is 20; with two extra bytes declared, 14 no
        // longer fit into the 12 present and the call is refused.
        ULONG Length = 8 + std::max<ULONG>((ULONG)C.Name.size() * 2, 4);
        std::vector<UCHAR> Buffer(Length + GuardBytes, Guard);
        Bytes In = Bytes().U32(0xCCCCCCCC).U32((ULONG)(C.Name.size() * 2 + C.DeclaredExtra)).Text(C.Name);
        memcpy(Buffer.data(), In.V.data(), In.V.size());
        R.Rx.Info.FsInformationClass = FileFsDriverPathInformation;
        R.Rx.Info.Buffer = Buffer.data();
        R.Rx.Info.LengthRemaining = (LONG)Length;
        EXPECT_EQ(PlvMRxQueryVolumeInformation(&R.Rx), C.Status);
        // On refusal the flag byte keeps what was put in, 0xCC, which is also the guard value.
        EXPECT_EQ(Buffer[0], C.InPath);
        // Success takes 12 bytes, the size of the structure, however long the name is; a refusal
        // takes nothing.
        EXPECT_EQ(R.Rx.Info.LengthRemaining, C.Status == STATUS_SUCCESS ? (LONG)Length - 12 : (LONG)Length);
        EXPECT_EQ(std::vector<UCHAR>(Buffer.begin() + 4, Buffer.begin() + In.V.size()),
                  std::vector<UCHAR>(In.V.begin() + 4, In.V.end()));
        for (size_t I = Length; I < Buffer.size(); I++)
            EXPECT_EQ(Buffer[I], Guard);
    }
}

// The volume answer is kept for a pending create only when the admin option is on and the FCB
// carries the not-stored mark. The second and third rows each take away one of the two.
TEST_F(VolumeInfoTest, APendingUploadKeepsTheVolumeAnswerWhenAsked)
{
    // Offline files is a kind that answers without the server, so the query gets past the offline
    // check whatever the state of the connection.
    Session.NetRootKind = PlvNetRoot_OfflineFiles;
    UseServerMap();
    struct Case {
        const char* Name;
        ULONG AdminOptions;
        ULONG FcbFlags;
        bool Kept;
    } Cases[] = {
        {"wanted", PLV_ADMIN_PREPARED_OPENS, PLV_FCB_PENDING_NOT_STORED, true},
        {"prepared opens off", 0, PLV_FCB_PENDING_NOT_STORED, false},
        {"the record needs nothing", PLV_ADMIN_PREPARED_OPENS, 0, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        BrowseRequest R(&Session, u"\\a.doc");
        ASSERT_EQ(PendingCreate_Begin(&State, &R.Rx, &R.Open), STATUS_SUCCESS);
        PlvAdminOptions = C.AdminOptions;
        R.FcbExt.FcbFlags = C.FcbFlags;
        Answer A = Query(R, FileFsVolumeInformation, 64);
        ASSERT_EQ(A.Status, STATUS_SUCCESS);
        UCHAR Kept[64];
        ULONG Written, Mark;
        // Asks for the kept answer by owner and file name, as a later request would, and not
        // through the request that produced it.
        NTSTATUS Status = PendingCreate_AnswerForOwner(&State, &Map.SysuserId, &R.File.FileName, PLV_INFO_VOLUME,
                                                       NULL, Kept, sizeof Kept, &Written, &Mark);
        if (C.Kept) {
            EXPECT_EQ(Status, STATUS_SUCCESS);
            // 24 bytes is the fixed volume record. The label "srv" ends within it, so the kept
            // bytes equal the whole answer the caller got.
            ASSERT_EQ(Written, 24u);
            EXPECT_EQ(std::vector<UCHAR>(Kept, Kept + 24), Head(A, 24));
        } else {
            // With nothing kept, the lookup hands back the not-stored mark.
            EXPECT_EQ(Mark, PLV_FCB_PENDING_NOT_STORED);
        }
        // Ends the pending create, so that the next row can begin one for the same path.
        ASSERT_EQ(PendingCreate_End(&State, &R.Rx), STATUS_SUCCESS);
    }
    // The options are a global and not part of the fixture, so they would carry over into later
    // tests.
    PlvAdminOptions = 0;
}
