/*
 * Exercises the Windows credential calls (CredWriteW, CredReadW, CredEnumerateW, CredDeleteW and
 * the CredUI prompt and confirm pair) against per-user store files under a test root. Tests write
 * and read back through shared helpers, then often look at the disk for file modes, owners and
 * hex-encoded content. Prompts are answered from a queue filled beforehand, by a callback driving
 * the real dialog, or from a script file, so the answers must be set up before the prompt call,
 * which does not return until it is answered. Tests about sessions and other users run their
 * bodies in child processes and report back through pipes or exit codes.
 */
#include "cred/credtest.h"
#include "fs/sharedfolder.h"

#include "testing/plvtest.h"
#include "win32/tests/inchild.h"
#include "win32/win32player.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
class CredTest : public PlvRootTest {
protected:
    // Persist defaults to 1, which is CRED_PERSIST_SESSION, so a test that wants its credential in
    // the lasting store file has to pass a longer persistence itself. The result is the plain BOOL
    // of CredWriteW; after a FALSE the caller can still ask GetLastError.
    static BOOL Write(LPCWSTR Target, LPCWSTR User, const std::u16string& Password, DWORD Persist = 1,
                      DWORD Type = CRED_TYPE_GENERIC)
    {
        CREDENTIALW C{};
        C.Type = Type;
        // The structure has non-const pointers, so const is cast away for the texts, which are
        // only lent for the length of the call.
        C.TargetName = (LPWSTR)Target;
        C.UserName = (LPWSTR)User;
        C.Comment = (LPWSTR)u"Lumavault";
        C.CredentialBlob = (LPBYTE)Password.data();
        // The blob is counted in bytes and carries no terminator: "first" is 5 units and gives 10.
        // An empty password gives a blob of 0 bytes, which is a valid credential.
        C.CredentialBlobSize = (DWORD)(Password.size() * 2);
        C.Persist = Persist;
        return CredWriteW(&C, 0);
    }
    // "user:password", or "error N".
    static std::u16string Read(LPCWSTR Target, DWORD* Persist = nullptr, DWORD Type = CRED_TYPE_GENERIC)
    {
        PCREDENTIALW C = nullptr;
        if (!CredReadW(Target, Type, 0, &C)) {
            // The error is folded into the returned text so that one comparison covers both
            // outcomes. A missing credential reads as "error 1168", the number of ERROR_NOT_FOUND.
            std::string Error = "error " + std::to_string(GetLastError());
            return std::u16string(Error.begin(), Error.end());
        }
        // The blob has no terminator, so its length must come from the byte count, halved to
        // units. The user name is terminated and is taken as it stands.
        std::u16string Out = std::u16string(C->UserName) + u":" +
                             std::u16string((const char16_t*)C->CredentialBlob, C->CredentialBlobSize / 2);
        if (Persist != nullptr)
            *Persist = C->Persist;
        // Persist and both texts have been copied out by now; C and all it points to are invalid
        // after this.
        CredFree(C);
        return Out;
    }
    static std::string FileText(const std::string& Path)
    {
        // A file that cannot be opened yields an empty string, not a failure.
        std::ifstream In(Path);
        return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    }
    // The hex form the store files keep a text in.
    static std::string Hex(const std::u16string& Text)
    {
        std::string Out;
        // Room for two hex digits and the terminator snprintf writes.
        char Byte[3];
        for (char16_t C : Text)
            for (int Shift : {0, 8}) {
                // The low byte of each unit goes first, as UTF-16 lies in little-endian memory:
                // 'P' is 0x0050 and becomes "5000".
                snprintf(Byte, sizeof Byte, "%02x", (C >> Shift) & 0xFF);
                Out += Byte;
            }
        return Out;
    }
    // Folders are named by the numeric uid, so a test can work out the path of another user's
    // store as well as its own.
    std::string UserFolder(uid_t Uid) const { return Root() + "/cred/" + std::to_string(Uid); }
    std::string StoreFile() const { return UserFolder(getuid()) + "/store"; }
};

TEST_F(CredTest, TheUsersStoreKeepsOneCredentialPerTarget)
{
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
    ASSERT_TRUE(Write(u"PLV@srv", u"alice", u"first"));
    // This is the one credential that is both longer-lived than the session and left undeleted by
    // this test, which the check of the file at the end relies on.
    ASSERT_TRUE(Write(u"PLV@other", u"bob", u"second", CRED_PERSIST_ENTERPRISE));
    ASSERT_TRUE(Write(u"Elsewhere", u"carol", u""));
    // The same user under a longer target and another type. It must not disturb the generic entry
    // for PLV@srv, as type and target together make the key.
    ASSERT_TRUE(Write(u"PLV@srv|Lumavault\\alice", u"alice", u"old", CRED_PERSIST_LOCAL_MACHINE,
                      CRED_TYPE_DOMAIN_EXTENDED));
    DWORD Persist = 0;
    // Targets are matched without regard to case, on reading and, below, on replacing and
    // deleting.
    EXPECT_EQ(Read(u"plv@SRV", &Persist), u"alice:first");
    EXPECT_EQ(Persist, (DWORD)CRED_PERSIST_SESSION);
    // A second write of a target replaces it.
    ASSERT_TRUE(Write(u"PLV@SRV", u"alice2", u"changed"));
    EXPECT_EQ(Read(u"PLV@srv"), u"alice2:changed");
    EXPECT_EQ(Read(u"PLV@other", &Persist), u"bob:second");
    EXPECT_EQ(Persist, (DWORD)CRED_PERSIST_ENTERPRISE);
    EXPECT_EQ(Read(u"Elsewhere"), u"carol:");
    EXPECT_EQ(Read(u"PLV@srv|lumavault\\ALICE", &Persist, CRED_TYPE_DOMAIN_EXTENDED), u"alice:old");
    EXPECT_EQ(Persist, (DWORD)CRED_PERSIST_LOCAL_MACHINE);

    // A filter ending in * matches by prefix, and one without it must match the whole target. So
    // PLV@* finds PLV@srv, PLV@other and PLV@srv|Lumavault\alice, which makes 3, while PLV@ alone
    // finds none. At this point the store holds 4: three generic entries and one domain-extended.
    struct Case {
        const WCHAR* Filter;
        DWORD Flags;
        DWORD Count;    // 0: ERROR_NOT_FOUND
    } Cases[] = {{nullptr, 0, 4},     {nullptr, CRED_ENUMERATE_ALL_CREDENTIALS, 4},
                 {u"*", 0, 4},        {u"PLV@*", 0, 3},
                 {u"plv@srv|*", 0, 1}, {u"plv@other", 0, 1},
                 {u"None*", 0, 0},    {u"PLV@", 0, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE("case " + std::to_string(&C - Cases));
        // Starts at a value no case expects, so a call that succeeds without setting the count is
        // caught.
        DWORD Count = 99;
        PCREDENTIALW* List = nullptr;
        BOOL Found = CredEnumerateW(C.Filter, C.Flags, &Count, &List);
        EXPECT_EQ(Found, C.Count != 0);
        if (!Found) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
            continue;
        }
        EXPECT_EQ(Count, C.Count);
        for (DWORD i = 0; i < Count; i++)
            EXPECT_NE(List[i]->TargetName, nullptr);
        // The array and its credentials are one allocation, released by a single CredFree on the
        // list; the entries are not freed one by one.
        CredFree(List);
    }

    ASSERT_TRUE(CredDeleteW(u"plv@srv", CRED_TYPE_GENERIC, 0));
    // Deleting again under another spelling must fail, which shows the first call removed the
    // entry whatever its case.
    EXPECT_FALSE(CredDeleteW(u"PLV@srv", CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
    // Another type is another credential: the legacy entry is still there.
    EXPECT_FALSE(CredDeleteW(u"PLV@srv|Lumavault\\alice", CRED_TYPE_GENERIC, 0));
    ASSERT_TRUE(CredDeleteW(u"PLV@srv|Lumavault\\alice", CRED_TYPE_DOMAIN_EXTENDED, 0));
    EXPECT_EQ(Read(u"PLV@srv|Lumavault\\alice", nullptr, CRED_TYPE_DOMAIN_EXTENDED), u"error 1168");
    PCREDENTIALW C;
    // PLV@other exists, but as a generic credential, so asking for it as a domain password finds
    // nothing. C is not freed because the read failed.
    EXPECT_FALSE(CredReadW(u"PLV@other", CRED_TYPE_DOMAIN_PASSWORD, 0, &C));

    // The file is the user's alone, and holds the lasting credentials only.
    struct stat St;
    ASSERT_EQ(stat(StoreFile().c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_EQ(St.st_uid, getuid());
    std::string Text = FileText(StoreFile());
    // PLV@other was written with enterprise persistence and belongs in this file. Elsewhere is a
    // session credential and must leave no trace here, even though it can still be read. The other
    // lasting entry was deleted above, which leaves one line.
    EXPECT_NE(Text.find(Hex(u"PLV@other")), std::string::npos);
    EXPECT_EQ(Text.find(Hex(u"Elsewhere")), std::string::npos);
    // One line of seven fields.
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\n'), 1);
    // Fields are separated by tabs, so seven fields on the one line make six tabs.
    EXPECT_EQ(std::count(Text.begin(), Text.end(), '\t'), 6);
}

TEST_F(CredTest, BadCredentialsAreRefused)
{
    // Each row spoils one argument and keeps the others valid, so a refusal can be put down to
    // that argument. The long password has as many units as the limit has bytes, and Write doubles
    // it, so the blob is twice what is allowed. Persistence runs from 1 to 3 here, hence 0 and 4
    // as the values just outside.
    struct Case {
        const char* What;
        const WCHAR* Target;
        std::u16string Password;
        DWORD Persist, Type;
    } Cases[] = {
        {"a blob too long", u"PLV@srv", std::u16string(CRED_MAX_CREDENTIAL_BLOB_SIZE, u'x'), 1, CRED_TYPE_GENERIC},
        {"an empty target", u"", u"pw", 1, CRED_TYPE_GENERIC},
        {"no persistence", u"PLV@srv", u"pw", 0, CRED_TYPE_GENERIC},
        {"a persistence past enterprise", u"PLV@srv", u"pw", 4, CRED_TYPE_GENERIC},
        {"type 0", u"PLV@srv", u"pw", 1, 0},
        {"a type past the domain-extended one", u"PLV@srv", u"pw", 1, 7},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_FALSE(Write(C.Target, u"alice", C.Password, C.Persist, C.Type));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    }
    DWORD Count;
    PCREDENTIALW* List;
    // An empty store answers ERROR_NOT_FOUND, so this also proves that none of the refused writes
    // left an entry behind.
    EXPECT_FALSE(CredEnumerateW(nullptr, 0, &Count, &List));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
    // The flag for all credentials goes with a null filter. Even "*" beside it is an invalid
    // parameter, not an empty result.
    EXPECT_FALSE(CredEnumerateW(u"*", CRED_ENUMERATE_ALL_CREDENTIALS, &Count, &List));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// A session credential belongs to the Linux session it was written in: a
// process of another session does not see it, and once the session's
// leader has ended it is gone for the processes left in it.
TEST_F(CredTest, ASessionCredentialEndsWithItsSession)
{
    // The control: this one must survive the end of the session, so that a member that finds
    // nothing at all does not pass for a correct expiry.
    ASSERT_TRUE(Write(u"PLV@lasting", u"alice", u"kept", CRED_PERSIST_LOCAL_MACHINE));
    // Told carries the member's answers and Go its permission to continue. Both are made before
    // the forks so that all three processes share them.
    int Go[2], Told[2];
    ASSERT_EQ(pipe(Go), 0);
    ASSERT_EQ(pipe(Told), 0);
    pid_t Leader = fork();
    if (Leader == 0) {
        NtTest_ResetPlatform();
        // The write must come after setsid, or the credential would belong to the test's own
        // session. A freshly forked child leads no process group, which setsid requires.
        if (setsid() < 0 || !Write(u"PLV@srv", u"alice", u"only now"))
            _exit(2);
        pid_t Member = fork();
        if (Member == 0) {
            // Seen while the leader runs, gone once it has ended.
            char Byte = Read(u"PLV@srv") == u"alice:only now" ? 'y' : 'n';
            (void)!write(Told[1], &Byte, 1);
            // Waits here until the test has seen the leader end. Without this the second read
            // could run while the session is still alive.
            if (read(Go[0], &Byte, 1) != 1)
                _exit(3);
            bool Gone = Read(u"PLV@srv") == u"error 1168" && Read(u"PLV@lasting") == u"alice:kept";
            Byte = Gone ? 'y' : 'n';
            (void)!write(Told[1], &Byte, 1);
            _exit(0);
        }
        char Byte = 0;
        // The leader stays alive until the member has had its first look, since its exit is what
        // ends the credential. It takes the first byte from Told, so the next one there is the
        // member's second answer.
        _exit(read(Told[0], &Byte, 1) == 1 && Byte == 'y' ? 0 : 4);
    }
    ASSERT_GT(Leader, 0);
    int Status = -1;
    // Reaping the leader before the member is released makes sure it has really gone, and is not a
    // zombie that still holds its process id.
    ASSERT_EQ(waitpid(Leader, &Status, 0), Leader);
    ASSERT_TRUE(WIFEXITED(Status));
    ASSERT_EQ(WEXITSTATUS(Status), 0) << "the session's own process did not see its credential";
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168") << "another session sees it";
    char Byte = 1;
    // Lets the orphaned member take its second look. It is no longer anyone's child here, so its
    // byte on Told is how its result is learned, not an exit status.
    ASSERT_EQ(write(Go[1], &Byte, 1), 1);
    ASSERT_EQ(read(Told[0], &Byte, 1), 1);
    EXPECT_EQ(Byte, 'y') << "the credential outlived its session";
    // The ended session's file is gone too.
    struct stat St;
    std::string Sessions = UserFolder(getuid()) + "/sessions";
    ASSERT_EQ(stat(Sessions.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u);
    // File names in this folder start with the leader's process id and a dash. rfind with position
    // 0 can only match at the start, so it returns 0 exactly for a name with that prefix.
    for (const auto& Entry : std::filesystem::directory_iterator(Sessions))
        EXPECT_NE(Entry.path().filename().string().rfind(std::to_string(Leader) + "-", 0), 0u);
    for (int Fd : {Go[0], Go[1], Told[0], Told[1]})
        close(Fd);
}

// Fills a prompt's in-out user buffer. The terminator is copied too, so "DOM\kept" moves 9 units
// or 18 bytes. The rest of the buffer stays as it was, and Text must fit in 80 units with its
// terminator.
WCHAR* Preset(WCHAR (&User)[80], const WCHAR* Text)
{
    memcpy(User, Text, (wcslen(Text) + 1) * 2);
    return User;
}

TEST_F(CredTest, ThePromptIsAnsweredByThePerson)
{
    CREDUI_INFOW Info{sizeof Info, nullptr, nullptr, u"Lumavault Login", nullptr};
    // Answers are used up in the order they are queued, one for each prompt, so these three lines
    // must follow the order of the cases below.
    CredTest_Answer(u"alice", u"secret", TRUE);
    CredTest_Answer(u"ignored", u"second");
    CredTest_Cancel();
    // The second row keeps the preset name and takes just the password from its answer. A
    // cancelled prompt leaves the caller's user name alone and the password empty. The fourth row
    // runs after the queue is used up and must come back as a cancel instead of waiting.
    struct Case {
        DWORD Flags;
        const WCHAR* Preset;
        DWORD Result;
        const WCHAR* User;
        const WCHAR* Password;
        BOOL Save;
    } Cases[] = {
        {CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST | CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX, u"",
         NO_ERROR, u"alice", u"secret", TRUE},
        {CREDUI_FLAGS_KEEP_USERNAME | CREDUI_FLAGS_INCORRECT_PASSWORD, u"DOM\\kept", NO_ERROR, u"DOM\\kept",
         u"second", FALSE},
        {0, u"someone", ERROR_CANCELLED, u"someone", u"", FALSE},
        // Nobody left to answer.
        {0, u"", ERROR_CANCELLED, u"", u"", FALSE},
    };
    for (const Case& C : Cases) {
        WCHAR User[80], Password[40] = {};
        Preset(User, C.Preset);
        BOOL Save = FALSE;
        EXPECT_EQ(CredUIPromptForCredentialsW(&Info, u"PLV@srv", nullptr, 1326, User, 80, Password, 40, &Save,
                                              C.Flags),
                  C.Result);
        EXPECT_EQ(std::u16string(User), C.User);
        EXPECT_EQ(std::u16string(Password), C.Password);
        EXPECT_EQ(Save, C.Save);
    }
    auto Prompts = CredTest_Prompts();
    ASSERT_EQ(Prompts.size(), 4u);
    EXPECT_EQ(Prompts[1].UserShown, u"DOM\\kept");
    EXPECT_EQ(Prompts[1].Caption, u"Lumavault Login");
    EXPECT_EQ(Prompts[1].AuthError, 1326u);
    // A queued cancel counts as an answer; an empty queue does not. The return code is
    // ERROR_CANCELLED for both, so the record is what tells them apart.
    EXPECT_TRUE(Prompts[2].Answered);
    EXPECT_FALSE(Prompts[3].Answered);
    // The fields hold what the caller's buffers can: typing stops there.
    CredTest_Answer(u"alice", u"a password longer than four");
    // Four units leave room for three and the terminator, so the typed text is cut to "a p" and
    // the call still succeeds.
    WCHAR User[80] = {}, Password[4];
    EXPECT_EQ(CredUIPromptForCredentialsW(&Info, u"PLV@srv", nullptr, 0, User, 80, Password, 4, nullptr, 0), 0u);
    EXPECT_EQ(std::u16string(Password), u"a p");
    // Nothing was saved: there is nothing to confirm.
    EXPECT_EQ(CredUIConfirmCredentialsW(u"PLV@srv", FALSE), (DWORD)ERROR_NOT_FOUND);
    // The confirmation is recorded even though it failed for want of anything held, along with the
    // refusal passed in.
    ASSERT_EQ(CredTest_Confirmations().size(), 1u);
    EXPECT_FALSE(CredTest_Confirmations()[0].second);
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
}

TEST_F(CredTest, ThePromptIsADialogAPersonReads)
{
    // The dialog is gone once the prompt returns, so the callback copies what it sees into this
    // and the checks run afterwards. The defaults are what a dialog without a save box leaves.
    struct Seen {
        std::u16string Caption, Message, User;
        bool UserReadOnly = false, Error = false, SaveBox = false;
        UINT SaveState = BST_UNCHECKED;
        LRESULT UserLimit = 0, PasswordLimit = 0;
    };
    // The save box shows unless the flags settle the matter by themselves, by persisting or by not
    // persisting without asking for the box. SaveIn sets its first state, and is TRUE in the first
    // row to see that a tick is carried in.
    struct Case {
        const char* What;
        DWORD Flags;
        BOOL SaveIn;
        bool SaveBox, Error, ReadOnly;
    } Cases[] = {
        {"no persistence flag: the box", CREDUI_FLAGS_GENERIC_CREDENTIALS, TRUE, true, false, false},
        {"not persisted: no box", CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST, FALSE, false, false,
         false},
        {"not persisted, the box asked for", 0x40042, FALSE, true, false, false},
        {"persisted: no box", 0x61080, FALSE, false, false, false},
        {"the user kept, the last try failed",
         CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_KEEP_USERNAME | CREDUI_FLAGS_INCORRECT_PASSWORD, FALSE, true,
         true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Seen S;
        // Registered before the prompt because that call is modal: the callback runs inside it. S
        // is captured by reference and outlives the call. The callback must end by pressing a
        // button, or the prompt would not return.
        Win32Test_Play(
            [&](Win32TestDialog& D) {
                S.Caption = D.Caption();
                S.Message = D.Text(CREDUI_IDC_MESSAGE);
                S.User = D.Text(CREDUI_IDC_USER);
                S.UserReadOnly = (GetWindowLongW(D.Control(CREDUI_IDC_USER), GWL_STYLE) & ES_READONLY) != 0;
                S.Error = D.Has(CREDUI_IDC_ERROR);
                S.SaveBox = D.Has(CREDUI_IDC_SAVE);
                // The state is asked for only if the box exists; otherwise SaveState keeps its
                // unchecked default.
                if (S.SaveBox)
                    S.SaveState = D.Checked(CREDUI_IDC_SAVE);
                S.UserLimit = SendMessageW(D.Control(CREDUI_IDC_USER), EM_GETLIMITTEXT, 0, 0);
                S.PasswordLimit = SendMessageW(D.Control(CREDUI_IDC_PASSWORD), EM_GETLIMITTEXT, 0, 0);
                D.Press(IDCANCEL);
            },
            u"Connect to PLV@srv");
        WCHAR User[80], Password[40] = {};
        Preset(User, u"CORP\\alice");
        BOOL Save = C.SaveIn;
        EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@srv", nullptr, 0, User, 80, Password, 40, &Save, C.Flags),
                  (DWORD)ERROR_CANCELLED);
        // With no CREDUI_INFOW given, the caption and the message are built from the target.
        EXPECT_EQ(S.Caption, u"Connect to PLV@srv");
        EXPECT_EQ(S.Message, u"Connecting to PLV@srv");
        EXPECT_EQ(S.User, u"CORP\\alice");
        EXPECT_EQ(S.UserReadOnly, C.ReadOnly);
        EXPECT_EQ(S.Error, C.Error);
        EXPECT_EQ(S.SaveBox, C.SaveBox);
        EXPECT_EQ(S.SaveState, C.SaveBox && C.SaveIn ? (UINT)BST_CHECKED : (UINT)BST_UNCHECKED);
        // The limits are the buffer sizes less the terminator: 80 gives 79 and 40 gives 39.
        EXPECT_EQ(S.UserLimit, 79);
        EXPECT_EQ(S.PasswordLimit, 39);
    }
    // A person may type only where he can.
    CredTest_Answer(u"mallory", u"pw");
    WCHAR User[80], Password[40] = {};
    Preset(User, u"CORP\\alice");
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@srv", nullptr, 0, User, 80, Password, 40, nullptr,
                                          CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_KEEP_USERNAME |
                                              CREDUI_FLAGS_ALWAYS_SHOW_UI),
              0u);
    EXPECT_EQ(std::u16string(User), u"CORP\\alice");
    EXPECT_EQ(std::u16string(Password), u"pw");
}

TEST_F(CredTest, AStoredCredentialAnswersUnlessThePromptMustShow)
{
    ASSERT_TRUE(Write(u"PLV@srv", u"alice", u"stored", CRED_PERSIST_LOCAL_MACHINE));
    const DWORD Generic = CREDUI_FLAGS_GENERIC_CREDENTIALS;
    // A stored credential answers silently when the call is generic, no failure is being reported,
    // showing is not forced, and the preset user is empty or the stored one. Each row with Shown
    // set breaks one of these. "ALICE" matches without regard to case and comes back in the stored
    // spelling, "alice".
    struct Case {
        const char* What;
        DWORD Flags, AuthError;
        const WCHAR* Preset;
        bool Shown;
    } Cases[] = {
        {"nobody shown", Generic, 0, u"", false},
        {"the stored user shown", Generic | CREDUI_FLAGS_DO_NOT_PERSIST, 0, u"ALICE", false},
        {"another user shown", Generic, 0, u"bob", true},
        {"always shown", Generic | CREDUI_FLAGS_ALWAYS_SHOW_UI, 0, u"", true},
        {"the last try failed", Generic | CREDUI_FLAGS_INCORRECT_PASSWORD, 0, u"", true},
        {"an error to tell", Generic, 1326, u"", true},
        {"not generic", 0, 0, u"", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Queued only for rows that prompt. An answer left over from a silent row would be taken
        // by a later prompt and hide a mistake there.
        if (C.Shown)
            CredTest_Answer(u"typed", u"typed pw");
        WCHAR User[80], Password[40] = {};
        Preset(User, C.Preset);
        // Records pile up over the loop, so each row compares against the count before its own
        // call.
        size_t Before = CredTest_Prompts().size();
        EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"plv@SRV", nullptr, C.AuthError, User, 80, Password, 40,
                                              nullptr, C.Flags),
                  0u);
        EXPECT_EQ(CredTest_Prompts().size(), Before + (C.Shown ? 1 : 0));
        EXPECT_EQ(std::u16string(Password), C.Shown ? u"typed pw" : u"stored");
        EXPECT_EQ(std::u16string(User), C.Shown ? u"typed" : u"alice");
    }
    WCHAR User[80] = {}, Password[40] = {};
    // Persisting and not persisting contradict each other, and always showing is accepted only
    // together with the generic flag. Both are refused as invalid flags, even though a stored
    // credential could have answered the first.
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@srv", nullptr, 0, User, 80, Password, 40, nullptr,
                                          CREDUI_FLAGS_PERSIST | CREDUI_FLAGS_DO_NOT_PERSIST | Generic),
              (DWORD)ERROR_INVALID_FLAGS);
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@srv", nullptr, 0, User, 80, Password, 40, nullptr,
                                          CREDUI_FLAGS_ALWAYS_SHOW_UI),
              (DWORD)ERROR_INVALID_FLAGS);
}

TEST_F(CredTest, ASavedAnswerIsWrittenAsItsFlagsSay)
{
    const DWORD Generic = CREDUI_FLAGS_GENERIC_CREDENTIALS;
    const DWORD Confirm = CREDUI_FLAGS_EXPECT_CONFIRMATION;
    // Tick is what the person does and SaveOut what the caller is told. They differ in the
    // persisted row, where no box is shown and saving is reported anyway. StoredAtOnce and Held
    // are never both set: an answer is written by the prompt, kept for the confirmation, or left
    // to the caller.
    struct Case {
        const char* What;
        DWORD Flags;
        BOOL Tick;
        BOOL SaveOut;
        bool StoredAtOnce, Held;
    } Cases[] = {
        {"ticked, no confirmation", Generic, TRUE, TRUE, true, false},
        {"not ticked", Generic, FALSE, FALSE, false, false},
        {"ticked, not persisted: the caller stores", 0x40042, TRUE, TRUE, false, false},
        {"persisted, held for confirmation", 0x61080, FALSE, TRUE, false, true},
        {"ticked, held for confirmation", Generic | Confirm, TRUE, TRUE, false, true},
        {"not ticked, nothing held", Generic | Confirm, FALSE, FALSE, false, false},
    };
    for (const Case& C : Cases) {
        for (BOOL Confirmed : {TRUE, FALSE}) {
            SCOPED_TRACE(std::string(C.What) + (Confirmed ? ", confirmed" : ", refused"));
            CredTest_Answer(u"alice", u"pw", C.Tick);
            WCHAR User[80] = {}, Password[40] = {};
            BOOL Save = FALSE;
            ASSERT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@srv", nullptr, 0, User, 80, Password, 40, &Save,
                                                  C.Flags),
                      0u);
            EXPECT_EQ(Save, C.SaveOut);
            EXPECT_EQ(Read(u"PLV@srv"), C.StoredAtOnce ? u"alice:pw" : u"error 1168");
            // Refusing a held credential succeeds as well, since it is the act of discarding it.
            // The target is again matched without regard to case.
            EXPECT_EQ(CredUIConfirmCredentialsW(u"plv@srv", Confirmed), C.Held ? 0u : (DWORD)ERROR_NOT_FOUND);
            DWORD Persist = 0;
            // An answer stored at once is not undone by a refused confirmation, because nothing
            // was held for it to act on.
            bool Stored = C.StoredAtOnce || (C.Held && Confirmed);
            EXPECT_EQ(Read(u"PLV@srv", &Persist), Stored ? u"alice:pw" : u"error 1168");
            if (Stored) {
                EXPECT_EQ(Persist, (DWORD)CRED_PERSIST_LOCAL_MACHINE);
            }
            // What was held is confirmed once.
            EXPECT_EQ(CredUIConfirmCredentialsW(u"PLV@srv", TRUE), (DWORD)ERROR_NOT_FOUND);
            // Clears the way for the next round: a credential left here would answer the next
            // generic prompt silently and leave its queued answer unused. The result is ignored
            // because many rounds have stored nothing.
            CredDeleteW(u"PLV@srv", CRED_TYPE_GENERIC, 0);
        }
    }
}

// The users plvtest2 and plvtest3 on a root they share, each with his
// folder of the stores made by the system, as his logon would.
class CredUsersTest : public CredTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, as the users' folders are prepared on its root.
        CredTest::SetUp();
        std::string Missing = PlvTest_TwoUsers(Root(), Second, Third);
        // A machine without the two users skips these tests, but in CI that is a failure, so that
        // they cannot drop out unnoticed.
        if (!Missing.empty() && PlvTest_InCi())
            FAIL() << Missing;
        if (!Missing.empty())
            GTEST_SKIP() << Missing;
    }
    passwd Second = {}, Third = {};
};

TEST_F(CredUsersTest, AConfirmedPromptLandsInTheUsersOwnFile)
{
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
    std::string File = UserFolder(Second.pw_uid) + "/store";
    // The child runs the body under the given user and group ids, and 0 means the body returned
    // true. The prompt and its confirmation stay in one child, and the check that no store file
    // exists between them shows that a held password is not on disk yet.
    EXPECT_EQ(Win32Test_InChild(
                  [&] {
                      CredTest_Answer(u"alice", u"secret pw", TRUE);
                      WCHAR User[80] = {}, Password[40] = {};
                      BOOL Save = FALSE;
                      DWORD Flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_EXPECT_CONFIRMATION;
                      if (CredUIPromptForCredentialsW(nullptr, u"PLV@srv", nullptr, 0, User, 80, Password, 40, &Save,
                                                      Flags) != NO_ERROR ||
                          !Save || access(File.c_str(), F_OK) == 0)
                          return false;
                      return CredUIConfirmCredentialsW(u"PLV@srv", TRUE) == NO_ERROR &&
                             Read(u"PLV@srv") == u"alice:secret pw";
                  },
                  (int)Second.pw_uid, (int)Second.pw_gid),
              0);
    struct stat St;
    ASSERT_EQ(stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_uid, Second.pw_uid);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_NE(FileText(File).find(Hex(u"PLV@srv")), std::string::npos);
    // The third user can neither read the file nor find the credential.
    EXPECT_EQ(Win32Test_InChild(
                  [&] {
                      PCREDENTIALW C = nullptr;
                      // errno is read straight after the failed open, before another call can
                      // change it. The write at the end shows that this user's own store works, so
                      // the failed read is not just a broken set-up.
                      return open(File.c_str(), O_RDONLY) < 0 && errno == EACCES &&
                             !CredReadW(u"PLV@srv", CRED_TYPE_GENERIC, 0, &C) && Write(u"PLV@own", u"c", u"own");
                  },
                  (int)Third.pw_uid, (int)Third.pw_gid),
              0);
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
}

TEST_F(CredUsersTest, AnotherUserCanNeitherPlantNorTakeAUsersStore)
{
    std::string Own = UserFolder(Second.pw_uid);
    auto AsSecond = [&](auto Body) { return Win32Test_InChild(Body, (int)Second.pw_uid, (int)Second.pw_gid); };
    // plvtest3 can make nothing beside or in plvtest2's folder, where the
    // shared folder once let him pre-make the store's new file.
    EXPECT_EQ(Win32Test_InChild(
                  [&] {
                      // O_EXCL makes either open succeed only by creating the file, so a
                      // descriptor would mean that this user can add names there. The errno
                      // checked is that of the second attempt, inside the folder.
                      int Beside = open((Own + ".new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      int In = open((Own + "/store.new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                      return Beside < 0 && In < 0 && errno == EACCES;
                  },
                  (int)Third.pw_uid, (int)Third.pw_gid),
              0);

    // A link left as the new file is not written through, nor a file of
    // another user taken as the lock.
    std::string Elsewhere = Root() + "/elsewhere";
    std::ofstream(Elsewhere) << "root's own\n";
    ASSERT_EQ(chmod(Elsewhere.c_str(), 0600), 0);
    // Planted at the name the store's new file is written under. If the write followed the link,
    // the text of the other file would change or the write would fail.
    ASSERT_EQ(symlink(Elsewhere.c_str(), (Own + "/store.new").c_str()), 0);
    EXPECT_EQ(AsSecond([&] {
                  return Write(u"PLV@srv", u"alice", u"secret pw", CRED_PERSIST_LOCAL_MACHINE) &&
                         Read(u"PLV@srv") == u"alice:secret pw";
              }),
              0);
    EXPECT_EQ(FileText(Elsewhere), "root's own\n");
    std::string Lock = Own + "/lock";
    // The lock was left by the write above. With a foreign owner it must make the next write fail
    // with access denied, not be used or replaced.
    ASSERT_EQ(chown(Lock.c_str(), Third.pw_uid, Third.pw_gid), 0);
    EXPECT_EQ(AsSecond([&] {
                  return !Write(u"PLV@other", u"bob", u"pw", CRED_PERSIST_LOCAL_MACHINE) &&
                         GetLastError() == ERROR_ACCESS_DENIED;
              }),
              0);
    ASSERT_EQ(chown(Lock.c_str(), Second.pw_uid, Second.pw_gid), 0);

    // A folder plvtest3 made under plvtest2's name, where the folder of
    // the stores was open to all, is refused: the write fails and puts
    // nothing in it.
    std::filesystem::remove_all(Own);
    ASSERT_EQ(mkdir(Own.c_str(), 0777), 0);
    ASSERT_EQ(chown(Own.c_str(), Third.pw_uid, Third.pw_gid), 0);
    // The mode given to mkdir is cut by the umask, so it is set again to make the folder really
    // open to all. Only then does a refusal rest on the owner and not on missing permissions.
    ASSERT_EQ(chmod(Own.c_str(), 0777), 0);
    EXPECT_EQ(AsSecond([&] {
                  // The error is checked before Read, whose own failure would replace it.
                  return !Write(u"PLV@srv", u"alice", u"secret pw", CRED_PERSIST_LOCAL_MACHINE) &&
                         GetLastError() == ERROR_ACCESS_DENIED &&
                         Read(u"PLV@srv") == u"error 1168";
              }),
              0);
    EXPECT_TRUE(std::filesystem::is_empty(Own));
    // Preparing the folders must not take over one that belongs to someone else, either.
    EXPECT_NE(plvfs::PrepareUserFolders(Second.pw_uid), STATUS_SUCCESS);
}

TEST_F(CredTest, AStoreOfTheOlderLayoutMovesIntoTheUsersFolder)
{
    // The older layout kept the store as a plain file at the path that is now the user's folder.
    // It is rebuilt by writing a current store, setting its file aside, removing the folder and
    // moving the file to the folder's name.
    ASSERT_TRUE(Write(u"PLV@srv", u"alice", u"kept", CRED_PERSIST_LOCAL_MACHINE));
    std::string Folder = UserFolder(getuid());
    std::string Old = Root() + "/cred/.old";
    ASSERT_EQ(rename(StoreFile().c_str(), Old.c_str()), 0);
    std::filesystem::remove_all(Folder);
    ASSERT_EQ(rename(Old.c_str(), Folder.c_str()), 0);
    // The read alone must trigger the move; no write is needed first.
    EXPECT_EQ(Read(u"PLV@srv"), u"alice:kept");
    struct stat St;
    // lstat does not follow links, so a link to a folder would not pass as one. The wider mask
    // also rules out set-id and sticky bits.
    ASSERT_EQ(lstat(Folder.c_str(), &St), 0);
    EXPECT_TRUE(S_ISDIR(St.st_mode));
    EXPECT_EQ(St.st_mode & 07777, 0700u);
}

TEST_F(CredTest, AProgramReadsItsAnswersFromTheScript)
{
    std::string Script = Root() + "/prompts";
    // One line answers one prompt, in order. User and password are separated by a tab, so the
    // password may hold spaces, and a third field SAVE ticks the box.
    std::ofstream(Script) << "ANSWER bob\tpw one\nCANCEL\nANSWER carol\tpw\tSAVE\n";
    setenv("PLV_CREDUI_SCRIPT", Script.c_str(), 1);
    WCHAR User[80] = {}, Password[40] = {};
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@a", nullptr, 0, User, 80, Password, 40, nullptr, 0), 0u);
    EXPECT_EQ(std::u16string(User), u"bob");
    EXPECT_EQ(std::u16string(Password), u"pw one");
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@b", nullptr, 0, User, 80, Password, 40, nullptr, 0),
              (DWORD)ERROR_CANCELLED);
    BOOL Save = FALSE;
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@c", nullptr, 0, User, 80, Password, 40, &Save, 0x40042), 0u);
    EXPECT_EQ(std::u16string(Password), u"pw");
    EXPECT_TRUE(Save);
    // Called for its line in the log; the first prompt saved nothing, so the result does not
    // matter.
    CredUIConfirmCredentialsW(u"PLV@a", TRUE);
    // The variable belongs to the whole process and would otherwise feed later prompts from this
    // script.
    unsetenv("PLV_CREDUI_SCRIPT");
    std::string Text = FileText(Script + ".log");
    // After the target come the error, the flags in decimal, the user shown and the caption:
    // 0x40042 is logged as 262210. The user is still bob in the second and third prompts because
    // the same buffer is passed on and a cancel leaves it alone.
    EXPECT_EQ(Text, "PROMPT PLV@a\t0\t0\t\tConnect to PLV@a\nPROMPT PLV@b\t0\t0\tbob\tConnect to PLV@b\n"
                    "PROMPT PLV@c\t0\t262210\tbob\tConnect to PLV@c\nCONFIRM PLV@a\t1\n");
    EXPECT_EQ(Text.find("pw one"), std::string::npos);
}
}
