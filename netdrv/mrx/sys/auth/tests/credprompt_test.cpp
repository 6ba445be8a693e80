/*
 * Tests how the driver picks credentials for a server: from the "AltCred" text in the user's hive,
 * from the stored logon record, or from a prompt answered by user mode. The fixture holds one
 * device state, one server map and a session pointing at that map. AddAlice and SetAltCred fill in
 * the logon record and the hive value, which lookups tie together through the SysuserId key and
 * the SID in the record. Calls to user mode go through the PlvK2U function table, where doubles
 * record their arguments in the globals Login and Notices for the tests to check afterwards.
 */
#include "credcache.h"
#include "k2u.h"
#include "mapsession.h"
#include "altcred.h"
#include "authparams.h"
#include "pool.h"
#include "scramble.h"
#include "servermap.h"
#include "settings.h"
#include "sysuser.h"
#include "userconfig.h"
#include "userflags.h"

#include "credslots.h"

#include "nt/nttest.h"
#include "registry/regstore.h"
#include "testing/plvtest.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user whose hive the driver reads: another user's when the tests run
// as root, else our own (only root reads another user's hive).
ULONG HiveUid() { return geteuid() == 0 ? 4242 : (ULONG)geteuid(); }

// S-1-5-21-0-0-0-<uid>, as the security stand-in gives it.
std::vector<UCHAR> UserSid(ULONG Uid)
{
    // Revision 1, five subauthorities, a big-endian 6-byte authority of 5, then 32-bit
    // little-endian subauthorities starting at byte 8. The fifth one starts at 8 + 4 * 4 = 24,
    // which is where the uid goes.
    std::vector<UCHAR> S = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    memcpy(&S[24], &Uid, 4);
    return S;
}

// The path is relative to the test root, and its SID text must agree with the bytes from UserSid.
std::string UserHiveFile(ULONG Uid) { return "/registry/users/S-1-5-21-0-0-0-" + std::to_string(Uid) + "/user.hive"; }

// The zero fill and the one byte held back from strncpy keep Name terminated even when Text is
// longer than the field.
SysuserId Key(const char* Text)
{
    SysuserId K;
    memset(&K, 0, sizeof K);
    strncpy(K.Name, Text, sizeof K.Name - 1);
    return K;
}

// What the user-mode double saw and answers.
struct LoginDouble {
    // Counts each entry into the double, refused prompts included, so zero proves that user mode
    // was not asked.
    int Calls = 0;
    NTSTATUS Answer = STATUS_SUCCESS;
    // What the map held on entry, saved before the answer overwrites the same slots.
    std::u16string ShownRealm, ShownDomain, ShownUser;
    ULONG ShownFlags = 0;
    // The answer, copied into the map only when Answer is a success status.
    const char16_t *Realm = u"", *Domain = u"", *User = u"", *Password = u"";
};
LoginDouble Login;

// Request and answer share the map's slots, so the order matters: first record what is shown, then
// decide, then write. A refusal returns before any write and leaves the request's texts in the
// map.
NTSTATUS LoginDlgDouble(PlvDeviceState*, PlvMapSession* Session)
{
    PlvServerMap* Map = Session->ServerMap;
    Login.Calls++;
    Login.ShownRealm = WideSlot(Map->WwwAuthRealm, 40);
    Login.ShownDomain = WideSlot(Map->WwwAuthDomain, 40);
    Login.ShownUser = WideSlot(Map->WwwAuthUserName, 40);
    // Taken during the call because the prompt flag is expected to be set only while the dialog is
    // up; afterwards the map no longer shows it.
    Login.ShownFlags = Map->StateFlags;
    if (!NT_SUCCESS(Login.Answer))
        return Login.Answer;
    SetSlot(Map->WwwAuthRealm, 40, Login.Realm);
    SetSlot(Map->WwwAuthDomain, 40, Login.Domain);
    SetSlot(Map->WwwAuthUserName, 40, Login.User);
    SetSlot(Map->WwwAuthPassword, 40, Login.Password);
    Map->StateFlags |= SERVERMAP_STATE_WWW_CREDENTIALS;
    return STATUS_SUCCESS;
}

// Holds copies rather than the map pointer, since the map given to the callback need not outlive
// the call.
struct Notice {
    std::u16string ServerName;
    SysuserId Owner;
    ULONG Kind, Value1, Value2;
    ULONGLONG Value3, Value4;
    bool TextsEmpty;
};
std::vector<Notice> Notices;

NTSTATUS ChangeNotificationDouble(PlvDeviceState*, const PlvServerMap* Map, PCUNICODE_STRING T1, PCUNICODE_STRING T2,
                                  PCUNICODE_STRING T3, ULONG Kind, ULONG V1, ULONG V2, ULONGLONG V3, ULONGLONG V4)
{
    // The three texts are dereferenced, so the caller has to pass real string descriptors even
    // when it has no text to send.
    Notices.push_back({WideSlot(Map->ServerName, 56), Map->SysuserId, Kind, V1, V2, V3, V4,
                       T1->Length == 0 && T2->Length == 0 && T3->Length == 0});
    return STATUS_SUCCESS;
}

class CredPromptTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first, and TearDown runs in the opposite order.
        PlvRootTest::SetUp();
        memset(&State, 0, sizeof State);
        PlvDeviceState_Init(&State);
        PlvGeneralOptions = 0;
        // Login and Notices are globals, so calls recorded by an earlier test would otherwise
        // count in this one.
        Login = LoginDouble();
        Notices.clear();
        memset(&Map, 0, sizeof Map);
        SetSlot(Map.ServerName, 56, u"docs");
        SetSlot(Map.ServerAddress, 128, u"https://docs.example/lv");
        Map.SysuserId = Key("ALICE");
        memset(&Session, 0, sizeof Session);
        // Session only points at Map, so a test can change Map between calls and the next call
        // sees the change.
        Session.ServerMap = &Map;
    }
    void TearDown() override
    {
        // The user and configuration lists hang off State, so they are released while the base
        // fixture is still set up.
        SysUser_FreeAll(&State);
        UserConfigList_FreeAll(&State);
        PlvRootTest::TearDown();
    }

    // Kind decides the key the record is reported under: the notification test expects "ALICE" for
    // kind 2 and an all-zero key for kind 0.
    void AddLogon(ULONG Kind, const char16_t* Domain, const char16_t* User, const char16_t* Password)
    {
        PlvLogonUser L;
        memset(&L, 0, sizeof L);
        L.LogonKind = Kind;
        SetSlot(L.Domain, 40, Domain);
        SetSlot(L.UserName, 40, User);
        SetSlot(L.Password, 40, Password);
        ASSERT_EQ(SysUser_AddLogonUser(&State, &L, NULL), STATUS_SUCCESS);
    }
    // Alice as the system announces her, her setup block naming her SID.
    void AddAlice(ULONG Uid = HiveUid())
    {
        AddLogon(2, u"CORP", u"alice", u"logonpw");
        // The vector's bytes start as zero, so every setup field not filled in below reads as
        // empty.
        std::vector<UCHAR> Block(sizeof(PlvUserSetup));
        auto* S = (PlvUserSetup*)Block.data();
        // Name and domain repeat those of the logon above, so that the block and the record speak
        // of the same user.
        SetSlot(S->UserName, 40, u"alice");
        SetSlot(S->WksDomain, 40, u"CORP");
        std::vector<UCHAR> Sid = UserSid(Uid);
        S->SidLength = (ULONG)Sid.size();
        memcpy(S->Sid, Sid.data(), Sid.size());
        // Any non-negative NTSTATUS is a success, so this accepts informational codes as well as
        // STATUS_SUCCESS.
        ASSERT_GE(SysUser_SetFolders(&State, S), 0);
    }
    // The "AltCred" text in the product key of the user's own hive, written
    // as that user writes it.
    void SetAltCredText(ULONG Uid, const std::string& Text)
    {
        // Uid appears twice on purpose: in the key path, which selects the hive, and in the
        // LoadFixture call, which decides whose file it becomes.
        std::string Fixture = "[\\Registry\\User\\S-1-5-21-0-0-0-" + std::to_string(Uid) +
                              "\\SOFTWARE\\Pelam\\LumavaultDrive]\n\"AltCred\"=\"" + Text + "\"\n";
        ASSERT_EQ(plvreg::LoadFixture(Fixture, Uid), STATUS_SUCCESS);
    }
    // The plain text scrambled and in base64.
    void SetAltCred(ULONG Uid, const char* Plain)
    {
        CHAR Scrambled[512];
        ULONG Length = 0;
        ASSERT_EQ(Cred_ScrambleBase64(Plain, Scrambled, sizeof Scrambled, &Length), STATUS_SUCCESS);
        // The string is built from Length, so it does not rely on a terminator in the buffer.
        SetAltCredText(Uid, std::string(Scrambled, Length));
    }
    void ClearRegistry()
    {
        // Both steps are needed for a clean start: the registry code is reset, and the files it
        // wrote below the test root are removed, so no earlier value can be found again.
        plvreg::ResetForTests();
        std::filesystem::remove_all(Root() + "/registry");
    }

    PlvDeviceState State;
    PlvServerMap Map;
    PlvMapSession Session;
};

TEST_F(CredPromptTest, AlternateCredentialsSplitAtTheFirstColon)
{
    // D, U and P are the expected outputs; they are empty where Found is false, so a failed read
    // must not hand back parts of the text.
    struct Case {
        const char* Plain;
        const char* Domain;  // filter
        bool Found;
        const char *D, *U, *P;
    };
    // The first colon ends the account name, and the last backslash before it splits domain from
    // user. "CORP\alice:a\b:c" gives CORP, alice and "a\b:c", because what follows the first colon
    // is password text, while "A\B\alice:x" gives the domain "A\B". An empty password is accepted,
    // but a missing colon or backslash is not. The domain filter ignores case, so "CORP" accepts
    // "corp".
    const Case Cases[] = {
        {"CORP\\alice:secret", NULL, true, "CORP", "alice", "secret"},
        {"CORP\\alice:pa:ss", NULL, true, "CORP", "alice", "pa:ss"},
        {"CORP\\alice:a\\b:c", NULL, true, "CORP", "alice", "a\\b:c"},
        {"A\\B\\alice:x", NULL, true, "A\\B", "alice", "x"},
        {"CORP\\alice:", NULL, true, "CORP", "alice", ""},
        {"corp\\alice:x", "CORP", true, "corp", "alice", "x"},
        {"CORP\\alice:x", "OTHER", false, "", "", ""},
        {"CORP\\alice", NULL, false, "", "", ""},
        {"alice:secret", NULL, false, "", "", ""},
    };
    AddAlice();
    SysuserId Alice = Key("ALICE");
    for (const Case& c : Cases) {
        SetAltCred(HiveUid(), c.Plain);
        // A new Params for each row, so output left by the previous row cannot satisfy this one.
        Params R;
        ANSI_STRING Domain;
        // The descriptor points at the row's literal without copying it, and is passed on only
        // when the row has a filter.
        if (c.Domain != NULL)
            RtlInitAnsiString(&Domain, c.Domain);
        EXPECT_EQ(AltCred_Read(&State, &Alice, c.Domain != NULL ? &Domain : NULL, &R.P) != FALSE, c.Found) << c.Plain;
        EXPECT_EQ(Params::Get(R.P.Domain), c.D) << c.Plain;
        EXPECT_EQ(Params::Get(R.P.User), c.U) << c.Plain;
        EXPECT_EQ(Params::Get(R.P.Password), c.P) << c.Plain;
    }
    Params R;
    // A space and "!" lie outside the base64 alphabet, so the read fails at decoding and no user
    // text is allocated.
    SetAltCredText(HiveUid(), "not base64!");
    EXPECT_FALSE(AltCred_Read(&State, &Alice, NULL, &R.P));
    EXPECT_EQ(R.P.User.Buffer, nullptr);
}

// The value lives in the user's own hive, which only he and root can
// read; the machine key, which every user could read, is no longer looked at.
TEST_F(CredPromptTest, AlternateCredentialValueOfTheUsersOwnHive)
{
    AddAlice();
    SysuserId Alice = Key("ALICE");
    // 600 characters, all of them valid base64, so the length alone is the reason for refusing it.
    const std::string Long(600, 'x');
    struct Case {
        const char* Name;
        const char* UserValue;     // in the user's hive
        const char* MachineValue;  // below the machine's product key
        bool Found;
    };
    const Case Cases[] = {
        {"in the user's hive", "c2NyYW1ibGVk", NULL, true},
        {"longer than 512 bytes", Long.c_str(), NULL, false},
        {"only in the machine key", NULL, "c2NyYW1ibGVk", false},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        // Rows with a NULL value write nothing, so without this they would still find the text of
        // the row before.
        ClearRegistry();
        if (c.UserValue != NULL)
            SetAltCredText(HiveUid(), c.UserValue);
        if (c.MachineValue != NULL) {
            std::string Fixture = std::string("[\\Registry\\Machine\\SOFTWARE\\Pelam\\LumavaultDrive\\Users\\ALICE]\n"
                                              "\"AltCred\"=\"") + c.MachineValue + "\"\n";
            // Loaded for uid 0, as the machine's key does not belong to the user.
            ASSERT_EQ(plvreg::LoadFixture(Fixture, 0), STATUS_SUCCESS);
        }
        AString Text;
        AString_Init(&Text);
        EXPECT_EQ(NT_SUCCESS(AltCred_ReadText(&State, &Alice, &Text)), c.Found);
        // AltCred_ReadText returns the stored base64 as it stands; decoding is left to
        // AltCred_Read. Buffer may be null when nothing was read, and a std::string must not be
        // built from a null pointer.
        EXPECT_EQ(std::string(Text.Buffer != NULL ? Text.Buffer : "", Text.Length), c.Found ? c.UserValue : "");
        AString_Free(&Text);
    }

    // The hive file is the user's own, readable by him (and root) alone.
    SetAltCredText(HiveUid(), "c2NyYW1ibGVk");
    struct stat Info;
    ASSERT_EQ(stat((Root() + UserHiveFile(HiveUid())).c_str(), &Info), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(Info.st_mode & 0777, 0600u);
    EXPECT_EQ(Info.st_uid, HiveUid());

    // No user for the key, an empty key, and a key whose nodes name two
    // SIDs: no hive is read.
    AString Text;
    AString_Init(&Text);
    // Carol has a well-formed key but no logon record, while the empty key is refused as a
    // parameter, hence the two different statuses.
    SysuserId Carol = Key("CAROL"), Empty = Key("");
    EXPECT_EQ(AltCred_ReadText(&State, &Carol, &Text), STATUS_NOT_FOUND);
    EXPECT_EQ(AltCred_ReadText(&State, &Empty, &Text), STATUS_INVALID_PARAMETER);
    PlvLogonUser Other;
    memset(&Other, 0, sizeof Other);
    Other.LogonKind = 2;
    // Same user name in another domain: the key holds only the name, so both records answer to
    // "ALICE".
    SetSlot(Other.Domain, 40, u"ELSEWHERE");
    SetSlot(Other.UserName, 40, u"alice");
    ASSERT_EQ(SysUser_AddLogonUser(&State, &Other, NULL), STATUS_SUCCESS);
    // The record just added is taken from the tail of the list.
    PlvSysUser* Second = CONTAINING_RECORD(State.SysUsers.Blink, PlvSysUser, Links);
    // Differs from Alice's SID only in the last subauthority, which is enough to make the key
    // ambiguous.
    std::vector<UCHAR> OtherSid = UserSid(HiveUid() + 1);
    Second->Setup.SidLength = (ULONG)OtherSid.size();
    memcpy(Second->Setup.Sid, OtherSid.data(), OtherSid.size());
    // With two SIDs for one key the lookup gives up instead of taking the first, since it could
    // otherwise read another user's hive.
    EXPECT_EQ(AltCred_ReadText(&State, &Alice, &Text), STATUS_NOT_FOUND);
    EXPECT_EQ(Text.Buffer, nullptr);
}

TEST_F(CredPromptTest, ServerCredentialsFromAlternateOrStoredOnes)
{
    AddAlice();
    SetAltCred(HiveUid(), "ALT\\altuser:altpw");
    SysuserId Alice = Key("ALICE");
    struct Case {
        const char* Name;
        ULONG AltFlags;
        ULONG Method;
        ULONG Step;
        const char* Domain;
        NTSTATUS Status;
        const char* User;
    };
    // Alternates are tried when the flag for the method is set and the requested domain, if any,
    // matches theirs; otherwise the stored logon is used. With "CORP" requested, ALT\altuser is
    // passed over and alice is returned. Step limits only the stored logon: steps 0 and 1 return
    // it and step 2 fails, while the alternates still answer at step 5.
    const Case Cases[] = {
        {"NTLM with alternates allowed", PLV_ALTCRED_NTLM, 0x10, 0, NULL, STATUS_SUCCESS, "altuser"},
        {"Basic with alternates allowed", PLV_ALTCRED_BASIC, 0x1, 0, NULL, STATUS_SUCCESS, "altuser"},
        {"Basic, alternates only for NTLM", PLV_ALTCRED_NTLM, 0x1, 0, NULL, STATUS_SUCCESS, "alice"},
        {"alternates of another domain", PLV_ALTCRED_NTLM, 0x10, 0, "CORP", STATUS_SUCCESS, "alice"},
        {"alternates of the named domain", PLV_ALTCRED_NTLM, 0x10, 5, "alt", STATUS_SUCCESS, "altuser"},
        {"second try still uses the cache", 0, 0x10, 1, NULL, STATUS_SUCCESS, "alice"},
        {"third try does not", 0, 0x10, 2, NULL, STATUS_UNSUCCESSFUL, ""},
        {"a named domain the user has not", 0, 0x10, 0, "ELSE", STATUS_UNSUCCESSFUL, ""},
    };
    for (const Case& c : Cases) {
        // A global switch, so every row sets it, including the rows that need it to be zero.
        PlvAltCredAuthFlags = c.AltFlags;
        Params R;
        R.P.AuthMethod = c.Method;
        R.P.Step = c.Step;
        Params::Set(&R.P.ServerUrl, "https://docs.example/lv");
        Params::Set(&R.P.Domain, c.Domain);
        EXPECT_EQ(Cred_GetForServer(&State, &Alice, &R.P), c.Status) << c.Name;
        EXPECT_EQ(Params::Get(R.P.User), c.User) << c.Name;
    }
}

TEST_F(CredPromptTest, PromptAnsweredOrRefusedByUserMode)
{
    AddAlice();
    PlvK2U.LoginDlg = LoginDlgDouble;

    // Stored credentials come first when allowed.
    Params R;
    R.P.AuthMethod = 0x1;
    Params::Set(&R.P.ServerUrl, "https://docs.example/lv");
    Params::Set(&R.P.Realm, "Docs");
    // TRUE allows stored credentials, and Alice's record has a password, so the dialog is not
    // called.
    EXPECT_EQ(Cred_GetOrPrompt(&State, &Session, &R.P, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Params::Get(R.P.User), "alice");
    EXPECT_EQ(Login.Calls, 0);

    struct Case {
        const char* Name;
        BOOLEAN PromptSwitch;
        NTSTATUS Answer;
        NTSTATUS Status;
        int Calls;
    };
    const Case Cases[] = {
        {"prompt switch off", FALSE, STATUS_SUCCESS, STATUS_UNSUCCESSFUL, 0},
        {"user mode refuses", TRUE, STATUS_CANCELLED, STATUS_UNSUCCESSFUL, 1},
        {"user mode answers", TRUE, STATUS_SUCCESS, STATUS_SUCCESS, 1},
    };
    for (const Case& c : Cases) {
        // Restarts the call count and the recorded texts for this row.
        Login = LoginDouble();
        Login.Answer = c.Answer;
        Login.Realm = u"Docs";
        Login.Domain = u"WEB";
        Login.User = u"webuser";
        Login.Password = u"w\u00e9bpw";
        PlvK2U_PromptSwitch = c.PromptSwitch;
        // An answered prompt leaves its flag and password in the shared map; both are cleared so
        // that a row cannot succeed on the answer of an earlier one.
        Map.StateFlags = 0;
        memset(Map.WwwAuthPassword, 0, sizeof Map.WwwAuthPassword);
        Params Q;
        // The extra high bit has to be gone after a successful prompt and still be there after a
        // failed one; the checks at the end of the loop look at both.
        Q.P.AuthMethod = 0x10 | 0x1000000;
        Params::Set(&Q.P.Realm, "Docs");
        Params::Set(&Q.P.Domain, "CORP");
        Params::Set(&Q.P.User, "someone");
        // FALSE keeps Alice's stored logon out of it, so success can come only from the dialog.
        EXPECT_EQ(Cred_GetOrPrompt(&State, &Session, &Q.P, FALSE), c.Status) << c.Name;
        EXPECT_EQ(Login.Calls, c.Calls) << c.Name;
        // Together with ShownFlags below, this shows that the flag is raised for the call and
        // lowered again whether user mode answers or refuses.
        EXPECT_EQ(Map.StateFlags & SERVERMAP_STATE_PROMPT, 0u) << c.Name;
        // What the dialog shows comes from the request.
        EXPECT_EQ(WideSlot(Map.WwwAuthUserName, 40), c.Status == STATUS_SUCCESS ? u"webuser" : u"someone") << c.Name;
        if (c.Calls != 0) {
            EXPECT_EQ(Login.ShownRealm, u"Docs") << c.Name;
            EXPECT_EQ(Login.ShownDomain, u"CORP") << c.Name;
            EXPECT_EQ(Login.ShownUser, u"someone") << c.Name;
            EXPECT_NE(Login.ShownFlags & SERVERMAP_STATE_PROMPT, 0u) << c.Name;
        }
        if (c.Status == STATUS_SUCCESS) {
            EXPECT_EQ(Params::Get(Q.P.Domain), "WEB") << c.Name;
            EXPECT_EQ(Params::Get(Q.P.User), "webuser") << c.Name;
            // U+00E9 becomes the two UTF-8 bytes C3 A9. The literal is split because "b" is a hex
            // digit and would otherwise be read as part of the escape.
            EXPECT_EQ(Params::Get(Q.P.Password), "w\xc3\xa9" "bpw") << c.Name;
            EXPECT_EQ(Q.P.AuthMethod, 0x10u) << c.Name;
        } else {
            EXPECT_EQ(Params::Get(Q.P.User), "someone") << c.Name;
            EXPECT_EQ(Q.P.AuthMethod, 0x10u | 0x1000000) << c.Name;
        }
    }

    // Stored credentials without a password go to the prompt.
    SysUser_FreeAll(&State);
    // This is now the only record, so TRUE below finds a user but no password and has to go on to
    // the dialog.
    AddLogon(2, u"CORP", u"alice", u"");
    Login = LoginDouble();
    Login.User = u"u";
    Login.Password = u"p";
    PlvK2U_PromptSwitch = TRUE;
    Params S;
    S.P.AuthMethod = 0x1;
    EXPECT_EQ(Cred_GetOrPrompt(&State, &Session, &S.P, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Login.Calls, 1);
    EXPECT_EQ(Params::Get(S.P.Password), "p");

    // Without a channel user mode is not running.
    PlvK2U = PlvK2UChannel{};
    Params N;
    N.P.AuthMethod = 0x1;
    EXPECT_EQ(Cred_GetOrPrompt(&State, &Session, &N.P, FALSE), STATUS_UNSUCCESSFUL);
    // The direct call names the missing channel, whereas Cred_GetOrPrompt turns it into a general
    // failure.
    EXPECT_EQ(PlvK2U_LoginDlg(&State, &Session), STATUS_NOT_FOUND);

    Params D;
    D.P.AuthMethod = 0x2;
    EXPECT_EQ(Cred_GetOrPrompt(&State, &Session, &D.P, TRUE), STATUS_UNSUCCESSFUL);
    PlvMapSession NoMap;
    memset(&NoMap, 0, sizeof NoMap);
    EXPECT_EQ(Cred_GetOrPrompt(&State, &NoMap, &D.P, TRUE), STATUS_BAD_NETWORK_NAME);
    // The channel is still empty here, so this status shows that the missing map is noticed before
    // the missing channel.
    EXPECT_EQ(PlvK2U_LoginDlg(&State, &NoMap), STATUS_BAD_NETWORK_NAME);
}

TEST_F(CredPromptTest, ChangedLogonPasswordsAreReportedToUserMode)
{
    SysuserId Alice = Key("ALICE"), Zero = {};
    // No callback is installed yet, so there is nobody to notify.
    EXPECT_EQ(SysUser_NotifyUserMode(&State, &Alice, 1, 2, 3, 4), STATUS_NOT_FOUND);
    PlvK2U.ChangeNotification = ChangeNotificationDouble;
    ASSERT_EQ(SysUser_NotifyUserMode(&State, &Alice, 1, 2, 3, 4), STATUS_SUCCESS);
    ASSERT_EQ(Notices.size(), 1u);
    // The notice concerns a user and not one server, so the map it carries has "*" as its name.
    EXPECT_EQ(Notices[0].ServerName, u"*");
    EXPECT_TRUE(UserKey_Equal(&Notices[0].Owner, &Alice));
    EXPECT_EQ(Notices[0].Kind, 0x2000000u);
    EXPECT_EQ(Notices[0].Value1, 1u);
    EXPECT_EQ(Notices[0].Value2, 2u);
    EXPECT_EQ(Notices[0].Value3, 3u);
    EXPECT_EQ(Notices[0].Value4, 4u);
    EXPECT_TRUE(Notices[0].TextsEmpty);
    // Makes the next pool allocation fail, showing that the notification needs memory and reports
    // the lack of it.
    NtTest_FailAllocations(1);
    EXPECT_EQ(SysUser_NotifyUserMode(&State, &Alice, 1, 2, 3, 4), STATUS_INSUFFICIENT_RESOURCES);
    NtTest_FailAllocations(0);
    // A null map is refused before the double is reached, which would dereference it.
    EXPECT_EQ(PlvK2U_ChangeNotification(&State, NULL, NULL, NULL, NULL, 0, 0, 0, 0, 0), STATUS_BAD_NETWORK_NAME);

    Notices.clear();
    AddLogon(2, u"CORP", u"alice", u"pw1");
    EXPECT_TRUE(Notices.empty());                // a new node
    AddLogon(2, u"CORP", u"alice", u"pw1");
    EXPECT_TRUE(Notices.empty());                // the same password
    AddLogon(2, u"CORP", u"alice", u"pw2");
    ASSERT_EQ(Notices.size(), 1u);
    EXPECT_TRUE(UserKey_Equal(&Notices[0].Owner, &Alice));
    EXPECT_EQ(Notices[0].Value1, 14u);
    // Value2 carries the logon kind: 2 here and 0 for the console logon below.
    EXPECT_EQ(Notices[0].Value2, 2u);
    AddLogon(0, u"CORP", u"alice", u"pw3");  // from the console: the key stays zero
    ASSERT_EQ(Notices.size(), 2u);
    EXPECT_TRUE(UserKey_Equal(&Notices[1].Owner, &Zero));
    EXPECT_EQ(Notices[1].Value2, 0u);
    AddLogon(0, u"CORP", u"alice", u"");  // an empty password changes nothing
    // Still two notices: the empty password did not count as a change from "pw3".
    EXPECT_EQ(Notices.size(), 2u);
}

}  // namespace
