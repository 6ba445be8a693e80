// Leaving integrated logon removes the single sign-on credentials of the
// drive maps that log on by single sign-on, and no other credential.
#include "prefs/gatewaycreds.h"

#include "cred/cred.h"
#include "servermap/tests/storefixture.h"

#include <string>
#include <vector>

namespace {
// Stores credentials under gateway target names and checks which of them ResetGatewayCredentials
// takes away. Save writes a credential and Kept looks it up again. The test saves three server
// maps, writes four credentials, resets and asks for each target. The maps are saved first because
// the reset is handed neither store nor hosts.
class GatewayCredsTest : public StoreFixture {
protected:
    static void Save(const WCHAR* Target)
    {
        CREDENTIALW Credential = {};
        Credential.Type = CRED_TYPE_GENERIC;
        Credential.TargetName = (LPWSTR)Target;
        Credential.UserName = (LPWSTR)u"alice";
        // The bytes are "pw" as little-endian UTF-16 without a terminator, so the blob size is 4.
        BYTE Secret[] = {'p', 0, 'w', 0};
        Credential.CredentialBlob = Secret;
        Credential.CredentialBlobSize = sizeof Secret;
        Credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        ASSERT_TRUE(CredWriteW(&Credential, 0));
    }
    static bool Kept(const WCHAR* Target)
    {
        PCREDENTIALW Found = NULL;
        if (!CredReadW(Target, CRED_TYPE_GENERIC, 0, &Found))
            return false;
        CredFree(Found);
        return true;
    }
};

TEST_F(GatewayCredsTest, OnlySingleSignOnDriveMapsLoseTheirGatewayCredential)
{
    const struct {
        const WCHAR* Host;
        SHORT FolderType;
        // The second map differs from the first in its method, 4 instead of 6, and the third in
        // its folder type, 2 instead of 1; either difference must keep the credential.
        LONG Method;
    } Maps[] = {{u"sso.example", 1, 6}, {u"basic.example", 1, 4}, {u"folder.example", 2, 6}};
    LvComPtr<IStore> Store = LoadedStore();
    LONG Id = 0x7601;
    for (const auto& M : Maps) {
        std::u16string Address = u"https://" + std::u16string(M.Host) + u"/lv/";
        LvComPtr<IServer> Server = MapOf({M.Host, M.Host, Address.c_str(), u"Work"}, Id++);
        Server->put_FolderType(M.FolderType);
        ASSERT_EQ(Server->put_ConnectionParam(0, M.Method), S_OK);
        LONG Result = -1;
        ASSERT_EQ(Store->Add(Server.Get(), &Result), S_OK);
    }
    LONG Result = -1;
    ASSERT_EQ(Store->Save(&Result), S_OK);
    // basic.example gets a .SM target too although its map uses method 4, so a reset that went by
    // the suffix alone would fail.
    const WCHAR* Targets[] = {u"sso.example~PLV-HTTP-GATEWAY.SM", u"basic.example~PLV-HTTP-GATEWAY.BASIC",
                              u"basic.example~PLV-HTTP-GATEWAY.SM", u"folder.example~PLV-HTTP-GATEWAY.SM"};
    for (const WCHAR* Target : Targets)
        ASSERT_NO_FATAL_FAILURE(Save(Target));

    EXPECT_EQ(ResetGatewayCredentials(), S_OK);
    EXPECT_FALSE(Kept(Targets[0]));
    for (const WCHAR* Target : {Targets[1], Targets[2], Targets[3]})
        EXPECT_TRUE(Kept(Target)) << std::string(Target, Target + std::char_traits<char16_t>::length(Target));
}
}
