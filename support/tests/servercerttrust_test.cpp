// The certificates a person trusted for one server: the server's key from
// its address, and a trust that holds for the refused certificate on that
// host and port alone.
#include "support/servercerttrust.h"

#include "testing/plvtest.h"

#include <string>

namespace {

TEST(ServerCertTrustTest, AServerIsItsHostAndPort)
{
    // The host is lowercased and the port always written out: 443 for https and 80 for http when
    // the address names none. Without a scheme or a host there is no key.
    struct Case {
        const char16_t* Url;
        const char16_t* Key;  // nullptr: no server
    } Cases[] = {
        {u"https://Docs.Example/lv/", u"docs.example:443"},
        {u"https://docs.example:8443/", u"docs.example:8443"},
        {u"http://docs.example", u"docs.example:80"},
        {u"docs.example/lv/", nullptr},
        {u"https://:8443/", nullptr},
    };
    for (const Case& C : Cases) {
        std::u16string Key;
        EXPECT_EQ(ServerCertTrust_KeyOfUrl(C.Url, Key), C.Key != nullptr);
        if (C.Key != nullptr) {
            EXPECT_EQ(Key, C.Key);
        }
    }
}

class ServerCertTrustStoreTest : public PlvRootTest {};

// The order of calls matters: a refusal is noted first, then turned into trust, and that uses up
// the note. A second call therefore finds nothing and returns S_FALSE.
TEST_F(ServerCertTrustStoreTest, OnlyTheRefusedCertificateOfThatServerBecomesTrusted)
{
    // Both arrays have the same length and the same first two bytes, so only comparing the rest
    // tells them apart.
    const BYTE First[] = {0x30, 0x82, 1, 2, 3};
    const BYTE Second[] = {0x30, 0x82, 9, 9, 9};
    EXPECT_EQ(ServerCertTrust_TrustRefused(u"https://docs.example:8443/"), S_FALSE) << "nothing refused yet";
    EXPECT_EQ(ServerCertTrust_TrustRefused(u"no address"), E_INVALIDARG);
    ServerCertTrust_NoteRefused("Docs.Example", 8443, First, sizeof First);
    EXPECT_FALSE(ServerCertTrust_IsTrusted("docs.example", 8443, First, sizeof First)) << "a note is no trust";
    ASSERT_EQ(ServerCertTrust_TrustRefused(u"https://docs.example:8443/"), S_OK);
    EXPECT_EQ(ServerCertTrust_TrustRefused(u"https://docs.example:8443/"), S_FALSE) << "the note is used up";
    // The first two rows differ only in the host's case and are trusted. Each later row changes
    // one thing from the first: port, host, content, or the length, which is one byte short.
    struct Case {
        const char* Host;
        int Port;
        const BYTE* Der;
        DWORD Length;
        BOOL Trusted;
    } Cases[] = {
        {"docs.example", 8443, First, sizeof First, TRUE},
        {"DOCS.example", 8443, First, sizeof First, TRUE},
        {"docs.example", 443, First, sizeof First, FALSE},
        {"other.example", 8443, First, sizeof First, FALSE},
        {"docs.example", 8443, Second, sizeof Second, FALSE},
        {"docs.example", 8443, First, sizeof First - 1, FALSE},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(ServerCertTrust_IsTrusted(C.Host, C.Port, C.Der, C.Length), C.Trusted) << C.Host << ":" << C.Port;
}

}
