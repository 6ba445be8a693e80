/*
 * Checks how an alternate credential text is split into domain, user and password, and how the
 * AltCred value of a user's registry key is read. The splitting cases run from one table; the
 * reading test loads a registry fixture and asks for several user keys.
 */
#include "altcred.h"

#include "registry/regstore.h"
#include "testing/plvtest.h"

#include <cstring>
#include <string>

namespace {

// The zeroing and the copy limit of one byte less than the slot keep the name NUL-terminated for a
// Text of any length.
SysuserId Key(const char* Text)
{
    SysuserId K;
    memset(&K, 0, sizeof K);
    strncpy(K.Name, Text, sizeof K.Name - 1);
    return K;
}

using AltCredTest = PlvRootTest;

TEST_F(AltCredTest, AlternateCredentialTextSplitsAtTheFirstColon)
{
    struct Case {
        const char* Text;
        const char* Domain;  // filter, NULL for none
        bool Found;
        const char *D, *U, *P;
    };
    // The first colon ends the account part, and the last backslash before it separates domain
    // from user, so "A\B\bob:x" has the domain A\B. In "bob:pa\ss" the only backslash is behind
    // the colon, so no domain is found.
    const Case Cases[] = {
        {"CORP\\bob:secret", NULL, true, "CORP", "bob", "secret"},
        {"CORP\\bob:pa:ss", NULL, true, "CORP", "bob", "pa:ss"},
        {"CORP\\bob:pa\\ss:w", NULL, true, "CORP", "bob", "pa\\ss:w"},
        {"A\\B\\bob:x", NULL, true, "A\\B", "bob", "x"},
        {"CORP\\bob:", NULL, true, "CORP", "bob", ""},
        {"corp\\bob:x", "CORP", true, "corp", "bob", "x"},
        {"CORP\\bob:x", "OTHER", false, "", "", ""},
        {"CORP\\bob", NULL, false, "", "", ""},
        {"bob:pa\\ss", NULL, false, "", "", ""},
        {"", NULL, false, "", "", ""},
    };
    for (const Case& c : Cases) {
        ANSI_STRING Text, Domain;
        RtlInitAnsiString(&Text, c.Text);
        if (c.Domain != NULL)
            RtlInitAnsiString(&Domain, c.Domain);
        AString D, U, P;
        AString_Init(&D);
        AString_Init(&U);
        AString_Init(&P);
        EXPECT_EQ(AltCred_SplitText(&Text, c.Domain ? &Domain : NULL, &D, &U, &P) != FALSE, c.Found) << c.Text;
        if (c.Found) {
            EXPECT_EQ(std::string(D.Buffer, D.Length), c.D) << c.Text;
            EXPECT_EQ(std::string(U.Buffer, U.Length), c.U) << c.Text;
            // An empty password may leave the AString without a buffer, and std::string must not
            // be built from NULL.
            EXPECT_EQ(std::string(P.Buffer ? P.Buffer : "", P.Length), c.P) << c.Text;
        }
        AString_Free(&D);
        AString_Free(&U);
        AString_Free(&P);
    }
}

TEST_F(AltCredTest, AlternateCredentialValueOfTheUsersKey)
{
    std::string Long(600, 'x');
    unsigned Line = 0;
    ASSERT_EQ(plvreg::LoadFixture("[\\Registry\\Machine\\SOFTWARE\\Pelam\\LumavaultDrive\\Users\\BOB]\n"
                                  "\"AltCred\"=\"c2NyYW1ibGVk\"\n"
                                  "[\\Registry\\Machine\\SOFTWARE\\Pelam\\LumavaultDrive\\Users\\ANN]\n"
                                  "\"AltCred\"=\"" + Long + "\"\n",
                                  0, &Line),
              STATUS_SUCCESS);
    SysuserId Bob = Key("BOB"), Ann = Key("ANN"), Carol = Key("CAROL"), Empty = Key("");
    AString Text;
    AString_Init(&Text);
    ASSERT_EQ(AltCred_ReadText(&Bob, &Text), STATUS_SUCCESS);
    // The value comes back as the registry holds it, still in base64.
    EXPECT_EQ(std::string(Text.Buffer, Text.Length), "c2NyYW1ibGVk");
    AString_Free(&Text);
    EXPECT_FALSE(NT_SUCCESS(AltCred_ReadText(&Ann, &Text)));  // longer than 512 bytes
    EXPECT_FALSE(NT_SUCCESS(AltCred_ReadText(&Carol, &Text)));
    EXPECT_EQ(AltCred_ReadText(&Empty, &Text), STATUS_INVALID_PARAMETER);
    // A failed read leaves the text empty, so nothing has to be freed here.
    EXPECT_EQ(Text.Buffer, nullptr);
}

}  // namespace
