#include "cred/credtest.h"

#include "testing/plvtest.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
class CredTest : public PlvRootTest {
protected:
    static BOOL Write(LPCWSTR Target, LPCWSTR User, const std::u16string& Password, DWORD Persist = 1)
    {
        CREDENTIALW C{};
        C.Type = CRED_TYPE_GENERIC;
        C.TargetName = (LPWSTR)Target;
        C.UserName = (LPWSTR)User;
        C.Comment = (LPWSTR)u"Lumavault";
        C.CredentialBlob = (LPBYTE)Password.data();
        C.CredentialBlobSize = (DWORD)(Password.size() * 2);
        C.Persist = Persist;
        return CredWriteW(&C, 0);
    }
    static std::u16string Read(LPCWSTR Target, DWORD* Persist = nullptr)
    {
        PCREDENTIALW C = nullptr;
        if (!CredReadW(Target, CRED_TYPE_GENERIC, 0, &C)) {
            std::string Error = "error " + std::to_string(GetLastError());
            return std::u16string(Error.begin(), Error.end());
        }
        std::u16string Out = std::u16string(C->UserName) + u":" +
                             std::u16string((const char16_t*)C->CredentialBlob, C->CredentialBlobSize / 2);
        if (Persist != nullptr)
            *Persist = C->Persist;
        CredFree(C);
        return Out;
    }
};

TEST_F(CredTest, TheUsersStoreKeepsOneCredentialPerTarget)
{
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
    ASSERT_TRUE(Write(u"PLV@srv", u"alice", u"first"));
    ASSERT_TRUE(Write(u"PLV@other", u"bob", u"second", CRED_PERSIST_ENTERPRISE));
    ASSERT_TRUE(Write(u"Elsewhere", u"carol", u""));
    DWORD Persist = 0;
    EXPECT_EQ(Read(u"plv@SRV", &Persist), u"alice:first");
    EXPECT_EQ(Persist, (DWORD)CRED_PERSIST_SESSION);
    // A second write of a target replaces it.
    ASSERT_TRUE(Write(u"PLV@SRV", u"alice2", u"changed"));
    EXPECT_EQ(Read(u"PLV@srv"), u"alice2:changed");
    EXPECT_EQ(Read(u"PLV@other", &Persist), u"bob:second");
    EXPECT_EQ(Persist, (DWORD)CRED_PERSIST_ENTERPRISE);
    EXPECT_EQ(Read(u"Elsewhere"), u"carol:");

    struct Case {
        const WCHAR* Filter;
        DWORD Count;    // 0: ERROR_NOT_FOUND
    } Cases[] = {{nullptr, 3}, {u"PLV@*", 2}, {u"plv@other", 1}, {u"None*", 0}, {u"*", 3}};
    for (const Case& C : Cases) {
        DWORD Count = 99;
        PCREDENTIALW* List = nullptr;
        BOOL Found = CredEnumerateW(C.Filter, 0, &Count, &List);
        EXPECT_EQ(Found, C.Count != 0);
        if (!Found) {
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
            continue;
        }
        EXPECT_EQ(Count, C.Count);
        for (DWORD i = 0; i < Count; i++)
            EXPECT_NE(List[i]->TargetName, nullptr);
        CredFree(List);
    }

    ASSERT_TRUE(CredDeleteW(u"plv@srv", CRED_TYPE_GENERIC, 0));
    EXPECT_FALSE(CredDeleteW(u"PLV@srv", CRED_TYPE_GENERIC, 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
    EXPECT_EQ(Read(u"PLV@srv"), u"error 1168");
    // Another type is another credential.
    PCREDENTIALW C;
    EXPECT_FALSE(CredReadW(u"PLV@other", CRED_TYPE_DOMAIN_PASSWORD, 0, &C));

    // The file is the user's alone.
    struct stat St;
    ASSERT_EQ(stat((Root() + "/cred/" + std::to_string(getuid())).c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    EXPECT_EQ(St.st_uid, getuid());
}

TEST_F(CredTest, BadCredentialsAreRefused)
{
    std::u16string Long(CRED_MAX_CREDENTIAL_BLOB_SIZE, u'x');
    EXPECT_FALSE(Write(u"PLV@srv", u"alice", Long));
    EXPECT_FALSE(Write(u"", u"alice", u"pw"));
    EXPECT_FALSE(Write(u"PLV@srv", u"alice", u"pw", 0));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    DWORD Count;
    PCREDENTIALW* List;
    EXPECT_FALSE(CredEnumerateW(nullptr, 0, &Count, &List));
}

TEST_F(CredTest, ThePromptIsAnsweredByThePerson)
{
    CREDUI_INFOW Info{sizeof Info, nullptr, nullptr, u"Lumavault Login", nullptr};
    CredTest_Answer(u"alice", u"secret", TRUE);
    CredTest_Answer(u"ignored", u"second");
    CredTest_Cancel();
    struct Case {
        DWORD Flags;
        const WCHAR* Preset;
        DWORD Result;
        const WCHAR* User;
        const WCHAR* Password;
        BOOL Save;
    } Cases[] = {
        {CREDUI_FLAGS_GENERIC_CREDENTIALS, u"", NO_ERROR, u"alice", u"secret", TRUE},
        {CREDUI_FLAGS_KEEP_USERNAME | CREDUI_FLAGS_INCORRECT_PASSWORD, u"DOM\\kept", NO_ERROR, u"DOM\\kept",
         u"second", FALSE},
        {0, u"someone", ERROR_CANCELLED, u"someone", u"", FALSE},
        // Nobody left to answer.
        {0, u"", ERROR_CANCELLED, u"", u"", FALSE},
    };
    for (const Case& C : Cases) {
        WCHAR User[80], Password[40] = {};
        memcpy(User, C.Preset, (wcslen(C.Preset) + 1) * 2);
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
    EXPECT_FALSE(Prompts[3].Answered);
    // An answer that does not fit the caller's buffer.
    CredTest_Answer(u"alice", u"a password longer than four");
    WCHAR User[80] = {}, Password[4];
    EXPECT_EQ(CredUIPromptForCredentialsW(&Info, u"PLV@srv", nullptr, 0, User, 80, Password, 4, nullptr, 0),
              (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CredUIConfirmCredentialsW(u"PLV@srv", FALSE), 0u);
    ASSERT_EQ(CredTest_Confirmations().size(), 1u);
    EXPECT_FALSE(CredTest_Confirmations()[0].second);
}

TEST_F(CredTest, AProgramReadsItsAnswersFromTheScript)
{
    std::string Script = Root() + "/prompts";
    std::ofstream(Script) << "ANSWER bob\tpw one\nCANCEL\n";
    setenv("PLV_CREDUI_SCRIPT", Script.c_str(), 1);
    WCHAR User[80] = {}, Password[40] = {};
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@a", nullptr, 0, User, 80, Password, 40, nullptr, 0), 0u);
    EXPECT_EQ(std::u16string(User), u"bob");
    EXPECT_EQ(std::u16string(Password), u"pw one");
    EXPECT_EQ(CredUIPromptForCredentialsW(nullptr, u"PLV@b", nullptr, 0, User, 80, Password, 40, nullptr, 0),
              (DWORD)ERROR_CANCELLED);
    CredUIConfirmCredentialsW(u"PLV@a", TRUE);
    unsetenv("PLV_CREDUI_SCRIPT");
    std::ifstream Log(Script + ".log");
    std::string Text((std::istreambuf_iterator<char>(Log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Text, "PROMPT PLV@a\t0\t0\t\nPROMPT PLV@b\t0\t0\tbob\nCONFIRM PLV@a\t1\n");
    EXPECT_EQ(Text.find("pw one"), std::string::npos);
}
}
