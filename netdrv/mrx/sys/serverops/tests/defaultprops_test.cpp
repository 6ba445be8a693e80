// Default properties: ".props" records crafted byte by byte (the entry
// table against the record's size, expiry on the test clock, the process
// and version checks), the deletion flag, the search order of the files,
// and the check-in dialog through its hook.
#include "defaultprops.h"

#include "localstoretest.h"
#include "rxcontexttest.h"

#include "devstate.h"
#include "openfile.h"
#include "seqjob.h"
#include "serveropshooks.h"
#include "settings.h"
#include "sysuser.h"
#include "textutil.h"
#include "userconfig.h"
#include "userparams.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Input for Build. The defaults describe a record with no flags and process id 0, which the cases
// here use where the process check is not meant to refuse, stamped with the current time.
struct RecordSpec {
    std::vector<std::string> Texts;
    USHORT Flags = 0;
    ULONG ProcessId = 0;
    LONGLONG Age = 0;  // 100-ns units before now
};

// A record as a user-mode program writes it: header, entry table, texts.
std::string Build(const RecordSpec& Spec)
{
    // Each entry is a length and an offset, and the offset is the size of the texts gathered so
    // far. "Report", "Title:Q3 figures" and "Comment:draft: two" give (6, 0), (16, 6) and (18,
    // 22), with no terminators between them. Both fields are USHORT, so the texts together must
    // stay below 64 KiB.
    std::string Texts;
    std::vector<PlvDefaultPropsEntry> Entries;
    for (const std::string& T : Spec.Texts) {
        Entries.push_back({(USHORT)T.size(), (USHORT)Texts.size()});
        Texts += T;
    }
    PlvDefaultPropsHeader Header{};
    Header.ProcessId = Spec.ProcessId;
    Header.Time = Time_Now() - Spec.Age;
    Header.Version = PLV_DEFAULT_PROPS_VERSION;
    Header.Flags = Spec.Flags;
    Header.Count = (USHORT)Entries.size();
    // Counted from the end of the header, not from the start of the record. Three entries of 4
    // bytes give 12, so with the 24-byte header the first text starts at byte 36.
    Header.TextBase = (USHORT)(Entries.size() * sizeof(PlvDefaultPropsEntry));
    std::string Out((const char*)&Header, sizeof Header);
    Out.append((const char*)Entries.data(), Entries.size() * sizeof(PlvDefaultPropsEntry));
    Out += Texts;
    // Short records are padded with zeros up to the minimum. The padding belongs to the record and
    // is counted in its size field.
    if (Out.size() < PLV_DEFAULT_PROPS_MIN_BYTES)
        Out.resize(PLV_DEFAULT_PROPS_MIN_BYTES, '\0');
    // The size goes in last, over the first four bytes, because only after the padding is the
    // final length known. The length and overrun cases rely on it matching the string's size
    // exactly.
    ULONG Size = (ULONG)Out.size();
    memcpy(Out.data(), &Size, sizeof Size);
    return Out;
}

// Callers name T explicitly so that exactly the field's width is written; a plain int literal
// would write four bytes and spoil the neighbouring field as well. Offset plus the size of T must
// lie inside the record, as nothing checks it here.
template <typename T> void Patch(std::string& Record, size_t Offset, T Value)
{
    memcpy(Record.data() + Offset, &Value, sizeof Value);
}

// An AString that was never assigned has a null buffer and reads as the empty string, so the tests
// can compare it directly.
std::string Text(const AString& A) { return A.Buffer != nullptr ? std::string(A.Buffer, A.Length) : std::string(); }

// Gives the list as "name=value" strings in list order, so one comparison checks names, values and
// order together. Null slots are skipped and do not show up in the result.
std::vector<std::string> Properties(PlvServerOp* Op)
{
    std::vector<std::string> Out;
    for (LONG I = 0; I < Op->PropertyList.Count; I++) {
        auto* P = (NameValue*)Op->PropertyList.Items[I];
        if (P != nullptr)
            Out.push_back(Text(P->Name) + "=" + Text(P->Value));
    }
    return Out;
}

// Holds one device state, map, session and open that the helpers share. Op and ClassName collect
// the output of each call and own what they receive, so ResetOp has to run between calls. The
// map's owner and server name decide the folder in which PropsFile places its files.
class DefaultPropsTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        PlvDeviceState_Init(&State);
        PlvDevice = &State;
        AddTestUser(&State, Root(), u"alice");
        // Neither copy takes a terminator along: 5 bytes of the name, and 6 bytes for three UTF-16
        // characters. The zero-initialised map supplies the ending.
        memcpy(Map.SysuserId.Name, "ALICE", 5);
        memcpy(Map.ServerName, u"srv", 6);
        Session.ServerMap = &Map;
        // The record cases build on this id: a record naming 4711 is accepted, one naming 4712 is
        // refused.
        Context.Open.ProcessId = 4711;
        Context.Open.PathDepth = 3;
    }
    void TearDown() override
    {
        // The hooks, the admin options and PlvDevice are globals that outlive the fixture. They
        // are put back here so that the next test does not run with this one's dialog or parent
        // lookup, or with a pointer to a destroyed State.
        ResetOp();
        PlvServerOpHooks.DefaultPropsFindEntry = nullptr;
        PlvServerOpHooks.CheckinDlg = nullptr;
        PlvAdminOptions = 0;
        UserConfigList_FreeAll(&State);
        SysUser_FreeAll(&State);
        PlvDevice = nullptr;
        PlvRootTest::TearDown();
    }
    void ResetOp()
    {
        // The list's items and the class name are freed before Op is overwritten; the other way
        // round, the only pointer to the items would be lost.
        PtrVector_FreeItemsWith(&Op.PropertyList, NameValue_DeleteItem);
        AString_Free(&ClassName);
        Op = PlvServerOp{};
    }
    // Starts a fresh operation, so properties found by an earlier Apply cannot be taken for the
    // result of the next one. Handle must fit Op.Target with its terminator.
    void Target(const char* Handle, const char* Name)
    {
        ResetOp();
        strcpy(Op.Target, Handle);
        Op.NamePattern = Name;
    }
    NTSTATUS Parse(const std::string& Record)
    {
        ResetOp();
        return PlvDefaultProps_ParseLine((const UCHAR*)Record.data(), (ULONG)Record.size(), &Context.Open, &Op,
                                         &ClassName);
    }
    // The Linux path of "<handle>.props\<name>" in alice's folder of the map.
    std::filesystem::path PropsFile(const std::string& Handle, const std::string& Name)
    {
        return TestDiskPath(Root(), "Temp\\alice\\LVDrive\\srv\\" + Handle + ".props\\" + Name);
    }
    void WriteProps(const std::string& Handle, const std::string& Name, const std::string& Record)
    {
        std::filesystem::create_directories(PropsFile(Handle, Name).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a following Apply opens it.
        std::ofstream(PropsFile(Handle, Name), std::ios::binary) << Record;
    }
    NTSTATUS Apply() { return PlvDefaultProps_Apply(&State, &Session, &Context.Open, &Op, &ClassName); }

    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
    TestRxContext Context{&Session};
    PlvServerOp Op{};
    AString ClassName{};
};

TEST_F(DefaultPropsTest, RecordEntriesAreCheckedAgainstTheRecordSize)
{
    // 76 bytes: 24 of header, 12 of entry table and 40 of texts. The first text has no colon and
    // becomes the class name. The third shows that only the first colon separates name from value,
    // as "draft: two" keeps its own.
    const std::string Good = Build({{"Report", "Title:Q3 figures", "Comment:draft: two"}});
    ASSERT_EQ(STATUS_SUCCESS, Parse(Good));
    EXPECT_EQ((std::vector<std::string>{"Title=Q3 figures", "Comment=draft: two"}), Properties(&Op));
    EXPECT_EQ("Report", Text(ClassName));

    // The class name is set only by a first text without a colon that is neither "File" nor
    // hyphenated; the other forms are passed over without failing the record. A record with a
    // class but no property still hands back the class along with its special status.
    struct {
        const char* Label;
        std::string Record;
        ULONG Length;  // bytes handed over; 0 for the whole record
        NTSTATUS Status;
        std::string Class;
    } Cases[] = {
        {"file class", Build({{"File", "Title:a"}}), 0, STATUS_SUCCESS, ""},
        {"class with hyphen", Build({{"Doc-Class", "Title:a"}}), 0, STATUS_SUCCESS, ""},
        {"class not first", Build({{"Title:a", "Report"}}), 0, STATUS_SUCCESS, ""},
        {"no property", Build({{"Report"}}), 0, PLV_DEFAULT_PROPS_NO_PROPERTY, "Report"},
        {"no entries", Build({}), 0, PLV_DEFAULT_PROPS_NO_PROPERTY, ""},
        {"own process", Build({{"Title:a"}, 0, 4711}), 0, STATUS_SUCCESS, ""},
        {"other process", Build({{"Title:a"}, 0, 4712}), 0, STATUS_INVALID_PARAMETER, ""},
        {"shorter than its size", Good, (ULONG)Good.size() - 1, STATUS_UNSUCCESSFUL, ""},
        {"shorter than a header", Good, 23, STATUS_UNSUCCESSFUL, ""},
    };
    for (const auto& C : Cases) {
        ResetOp();
        ULONG Length = C.Length != 0 ? C.Length : (ULONG)C.Record.size();
        EXPECT_EQ(C.Status, PlvDefaultProps_ParseLine((const UCHAR*)C.Record.data(), Length, &Context.Open, &Op,
                                                      &ClassName)) << C.Label;
        EXPECT_EQ(C.Class, Text(ClassName)) << C.Label;
    }

    // Crafted tables: whatever would reach beyond the record is refused
    // before any entry is taken.
    std::string Version = Good, Count = Good, Base = Good, Offset = Good, Long = Good, SizeField = Good;
    // Header fields patched here: version at 16, count at 20, text base at 22. The table starts at
    // 24, so the third entry has its length at 32 and its offset at 34.
    Patch<USHORT>(Version, 16, 0x101);
    Patch<USHORT>(Count, 20, 0xFFFF);
    Patch<USHORT>(Base, 22, 0xFFF0);
    Patch<USHORT>(Offset, 24 + 4 * 2 + 2, (USHORT)(Good.size()));
    Patch<USHORT>(Long, 24 + 4 * 2, PLV_DEFAULT_PROPS_MAX_TEXT + 1);
    // 26 bytes cover the header and two bytes of the 12-byte table, though the buffer handed over
    // is still complete. The record's own size field must therefore bound the table too.
    Patch<ULONG>(SizeField, 0, 26);
    std::string Last = Good;
    // The last text's end one byte past the record.
    Patch<USHORT>(Last, 24 + 4 * 2, (USHORT)(strlen("Comment:draft: two") + 1));
    struct {
        const char* Label;
        // A reference to one of the strings above, which must outlive the table.
        const std::string& Record;
        NTSTATUS Status;
    } Crafted[] = {
        {"version", Version, STATUS_INVALID_PARAMETER},
        {"count", Count, STATUS_FILE_CORRUPT_ERROR},
        {"text base", Base, STATUS_FILE_CORRUPT_ERROR},
        {"offset", Offset, STATUS_FILE_CORRUPT_ERROR},
        {"length", Long, STATUS_FILE_CORRUPT_ERROR},
        {"size below the table", SizeField, STATUS_FILE_CORRUPT_ERROR},
        {"one byte beyond", Last, STATUS_FILE_CORRUPT_ERROR},
    };
    for (const auto& C : Crafted) {
        EXPECT_EQ(C.Status, Parse(C.Record)) << C.Label;
        // In the offset, length and last-byte cases the first two entries are still valid, so an
        // empty list and class name show that the whole table is checked before anything is
        // stored.
        EXPECT_EQ(0, Op.PropertyList.Count) << C.Label;
        EXPECT_EQ("", Text(ClassName)) << C.Label;
    }
}

TEST_F(DefaultPropsTest, ExpiringRecordsFollowTheClockAndDeleteOnRequest)
{
    const std::u16string Path16 = u"\\DosDevices\\C:\\p\\x.props";
    const auto Path = TestDiskPath(Root(), "p\\x.props");
    std::filesystem::create_directories(Path.parent_path());
    // Writes the file anew on each call, so a case does not depend on whether the one before it
    // deleted the file.
    auto Read = [&](const std::string& Record) {
        std::ofstream(Path, std::ios::binary) << Record;
        ResetOp();
        return PlvDefaultProps_ReadFile((PCWSTR)Path16.c_str(), &Context.Open, &Op, &ClassName);
    };
    // Times count in 100-ns units, so a second is ten million. The cases at 599 and 601 seconds
    // sit on either side of a ten-minute limit, with a second to spare for the test's own running
    // time.
    const LONGLONG Second = 10000000;
    struct {
        USHORT Flags;
        LONGLONG Age;
        std::vector<std::string> Texts;
        NTSTATUS Status;
        bool Deleted;
    } Cases[] = {
        {PLV_DEFAULT_PROPS_EXPIRES, 599 * Second, {"Title:a"}, STATUS_SUCCESS, false},
        {PLV_DEFAULT_PROPS_EXPIRES, 601 * Second, {"Title:a"}, STATUS_TRANSACTION_OBJECT_EXPIRED, false},
        {0, 3600 * Second, {"Title:a"}, STATUS_SUCCESS, false},
        {PLV_DEFAULT_PROPS_EXPIRES | PLV_DEFAULT_PROPS_DELETE, 601 * Second, {"Title:a"},
         STATUS_TRANSACTION_OBJECT_EXPIRED, true},
        {PLV_DEFAULT_PROPS_DELETE, 0, {"Title:a"}, STATUS_SUCCESS, true},
        {PLV_DEFAULT_PROPS_DELETE, 0, {"Report"}, PLV_DEFAULT_PROPS_NO_PROPERTY, true},
    };
    for (const auto& C : Cases) {
        std::string Record = Build({C.Texts, C.Flags, 0, 0});
        // The record is written now; the clock moves on by its age.
        NtTest_SetClockOffset(C.Age);
        EXPECT_EQ(C.Status, Read(Record)) << C.Flags << " " << C.Age;
        // Put back before the next pass, so that one case's offset does not carry over into the
        // next record's time stamp.
        NtTest_SetClockOffset(0);
        EXPECT_EQ(C.Deleted, !std::filesystem::exists(Path)) << C.Flags << " " << C.Age;
    }
    // A corrupt record stays for its writer to see.
    std::string Corrupt = Build({{"Title:a"}, PLV_DEFAULT_PROPS_DELETE});
    Patch<USHORT>(Corrupt, 20, 0xFFFF);
    EXPECT_EQ(STATUS_FILE_CORRUPT_ERROR, Read(Corrupt));
    EXPECT_TRUE(std::filesystem::exists(Path));
    // Five bytes, less than a header, and then one byte above the largest accepted file. Both are
    // refused with the general failure, not as corrupt records.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Read("short"));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Read(std::string(PLV_DEFAULT_PROPS_MAX_BYTES + 1, '\0')));
    std::filesystem::remove(Path);
    EXPECT_EQ(STATUS_NO_SUCH_FILE, PlvDefaultProps_ReadFile((PCWSTR)Path16.c_str(), &Context.Open, &Op, &ClassName));
}

// The parents of the test's objects: File-20 and Collection-12 lie in
// Collection-12 and Collection-1.
NTSTATUS TestParent(PlvDeviceState*, PlvMapSession*, PCWSTR Handle, UString* Parent)
{
    // Stands in for the parent lookup through the hook. The chain is File-20, Collection-12,
    // Collection-1, and any other handle, Collection-1 included, has no parent and ends the climb
    // with an error.
    std::u16string H = (const char16_t*)Handle;
    PCWSTR Answer = H == u"File-20" ? u"Collection-12" : H == u"Collection-12" ? u"Collection-1" : nullptr;
    if (Answer == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return UString_Assign(Parent, Answer, -1) ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

TEST_F(DefaultPropsTest, SearchTakesTheNearestPropsFile)
{
    // The dialog tests leave this count at 0 and expect PLV_DEFAULT_PROPS_NOT_REQUIRED when
    // nothing asks for metadata; here, with 1, a search that finds no file is expected to give
    // STATUS_NO_SUCH_FILE.
    State.CheckoutSuspendCount = 1;
    PlvServerOpHooks.DefaultPropsFindEntry = TestParent;
    auto Title = [](const std::string& Which) { return Build({{"Title:" + Which}}); };
    // A new version of File-20: its own name, its DefaultProps.File, the
    // parent's DefaultProps.File.
    WriteProps("File-20", "report.bin", Title("name"));
    WriteProps("File-20", "DefaultProps.File", Title("file"));
    WriteProps("Collection-12", "DefaultProps.File", Title("parent"));
    WriteProps("Collection-1", "DefaultProps.File", Title("grandparent"));
    // All four files exist at first. Each pass expects the nearest one left and then removes it,
    // which uncovers the next, so the order of this list is the search order under test.
    for (std::string Expected : {"name", "file", "parent", "grandparent"}) {
        Target("File-20", "report.bin");
        EXPECT_EQ(STATUS_SUCCESS, Apply()) << Expected;
        EXPECT_EQ(std::vector<std::string>{"Title=" + Expected}, Properties(&Op));
        std::filesystem::remove(Expected == "name"     ? PropsFile("File-20", "report.bin")
                                : Expected == "file"   ? PropsFile("File-20", "DefaultProps.File")
                                : Expected == "parent" ? PropsFile("Collection-12", "DefaultProps.File")
                                                       : PropsFile("Collection-1", "DefaultProps.File"));
    }
    // Nothing left within the open's depth.
    Target("File-20", "report.bin");
    EXPECT_EQ(STATUS_NO_SUCH_FILE, Apply());

    // A new document in Collection-12: no DefaultProps.File of its folder;
    // the parents' DefaultProps.Version.
    WriteProps("Collection-12", "DefaultProps.File", Title("folder file"));
    WriteProps("Collection-1", "DefaultProps.Version", Title("parent version"));
    // The target is now the folder itself, so the search must pass over the "folder file" record
    // lying in it and take the one from Collection-1.
    Target("Collection-12", "new.bin");
    EXPECT_EQ(STATUS_SUCCESS, Apply());
    EXPECT_EQ(std::vector<std::string>{"Title=parent version"}, Properties(&Op));
    // A name that would leave its folder is never a path.
    Target("Collection-12", "..\\..\\x");
    // The DefaultProps.Version file in Collection-1 is still there and would have matched, so the
    // failure comes from the name and not from a missing file.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, Apply());
    EXPECT_EQ(0, Op.PropertyList.Count);
    // With metadata required, any failure refuses the upload.
    Map.AccessFlags = SERVERMAP_ACCESS_REQFILEMETADATA;
    // Without this removal the search would succeed again. The same missing file that gave
    // STATUS_NO_SUCH_FILE above now gives STATUS_NO_TXF_METADATA, because the map requires
    // metadata.
    std::filesystem::remove(PropsFile("Collection-1", "DefaultProps.Version"));
    Target("Collection-12", "new.bin");
    EXPECT_EQ(STATUS_NO_TXF_METADATA, Apply());
}

// Shared between the dialog hook and the tests, as the hook takes no context of its own. Both are
// set before each Apply.
NTSTATUS DialogAnswer;
int DialogCalls;
NTSTATUS TestDialog(PlvMapSession*, PlvFobxExtension*, PlvServerOp*)
{
    DialogCalls++;
    return DialogAnswer;
}

TEST_F(DefaultPropsTest, CheckinDialogRunsWhenMetadataIsRequired)
{
    PlvServerOpHooks.CheckinDlg = TestDialog;
    // For files, either the admin option or the map's requirement brings up the dialog. An
    // unsuccessful answer becomes STATUS_CANCELLED under the option alone, but
    // STATUS_NO_TXF_METADATA where metadata is required. Folders get no dialog even with the
    // option set: a map that requires folder metadata refuses them, otherwise nothing is required.
    struct {
        bool Folder;
        ULONG AccessFlags;
        ULONG AdminOptions;
        NTSTATUS Answer;
        NTSTATUS Status;
        int Calls;
    } Cases[] = {
        {false, 0, 0, STATUS_SUCCESS, PLV_DEFAULT_PROPS_NOT_REQUIRED, 0},
        {false, 0, PLV_ADMIN_CHECKIN_UI_ALWAYS, STATUS_SUCCESS, STATUS_SUCCESS, 1},
        {false, 0, PLV_ADMIN_CHECKIN_UI_ALWAYS, STATUS_PENDING, STATUS_CANCELLED, 1},
        {false, 0, PLV_ADMIN_CHECKIN_UI_ALWAYS, STATUS_NOT_FOUND, STATUS_CANCELLED, 1},
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, 0, STATUS_SUCCESS, STATUS_SUCCESS, 1},
        {false, SERVERMAP_ACCESS_REQFILEMETADATA, 0, STATUS_CANCELLED, STATUS_NO_TXF_METADATA, 1},
        {true, SERVERMAP_ACCESS_REQFOLDMETADATA, PLV_ADMIN_CHECKIN_UI_ALWAYS, STATUS_SUCCESS, STATUS_NO_TXF_METADATA, 0},
        {true, 0, PLV_ADMIN_CHECKIN_UI_ALWAYS, STATUS_SUCCESS, PLV_DEFAULT_PROPS_NOT_REQUIRED, 0},
    };
    for (const auto& C : Cases) {
        Target("Collection-12", "new.bin");
        Context.Open.StandardInfo.Directory = C.Folder;
        // Cleared for each case, because Apply marks the open once the dialog has run, and the
        // check below expects the mark to match this case's calls alone.
        Context.Open.CheckinUiShown = 0;
        Map.AccessFlags = C.AccessFlags;
        PlvAdminOptions = C.AdminOptions;
        DialogAnswer = C.Answer;
        DialogCalls = 0;
        EXPECT_EQ(C.Status, Apply()) << C.AccessFlags << " " << C.AdminOptions << " " << C.Answer;
        EXPECT_EQ(C.Calls, DialogCalls);
        EXPECT_EQ(C.Calls, Context.Open.CheckinUiShown);
    }
    // Comes last, since every case above needs the map. A session without one is refused as an
    // invalid parameter.
    Session.ServerMap = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, Apply());
}

// Without required metadata the dialog follows the map owner's own switch
// where he set one, else the machine's.
TEST_F(DefaultPropsTest, CheckinDialogFollowsTheMapOwnersSwitch)
{
    PlvServerOpHooks.CheckinDlg = TestDialog;
    DialogAnswer = STATUS_SUCCESS;
    // Only ALICE is given a user config. BOB has none, which is why his cases fall back to the
    // machine's option.
    PlvLogonUser Logon{};
    memcpy(Logon.UserName, u"ALICE", 10);
    ASSERT_EQ(AddUserConfig(&State, &Logon), STATUS_SUCCESS);
    SysuserId Alice{};
    memcpy(Alice.Name, "ALICE", 5);
    // The machine's option and Alice's own switch are opposite in each row, so the number of calls
    // tells which of the two was followed. Her own switch wins in both directions, and it has no
    // effect on a map owned by BOB.
    struct {
        const char* Owner;
        ULONG Machine;
        ULONG AlicesOwn;
        int Calls;
    } Cases[] = {
        {"ALICE", 0, 1, 1},
        {"ALICE", PLV_ADMIN_CHECKIN_UI_ALWAYS, 0, 0},
        {"BOB", 0, 1, 0},
        {"BOB", PLV_ADMIN_CHECKIN_UI_ALWAYS, 0, 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Owner) + " " + std::to_string(C.Machine) + " " + std::to_string(C.AlicesOwn));
        PlvAdminOptions = C.Machine;
        ASSERT_EQ(UserParam_Set(&State, &Alice, PlvUserParam_FilemanUsesUI, C.AlicesOwn), STATUS_SUCCESS);
        // Cleared before the copy, as the names are copied without a terminator: "BOB" written
        // over "ALICE" would otherwise read "BOBCE".
        Map.SysuserId = SysuserId{};
        memcpy(Map.SysuserId.Name, C.Owner, strlen(C.Owner));
        Target("Collection-12", "new.bin");
        Context.Open.CheckinUiShown = 0;
        DialogCalls = 0;
        // The map's access flags stay zero here, so a dialog that is not wanted means that no
        // metadata is required, not a refusal.
        EXPECT_EQ(C.Calls != 0 ? STATUS_SUCCESS : PLV_DEFAULT_PROPS_NOT_REQUIRED, Apply());
        EXPECT_EQ(C.Calls, DialogCalls);
    }
}

}
