/*
 * Pins how the provider turns names into addresses and paths into names. Server parts become
 * addresses directly or through host aliases in the registry, plain names are also looked up in
 * the client's history, and UNC or device paths are split into server, share and rest. The tests
 * work through tables of inputs, and the registry values written at the start of a test serve its
 * whole table. Failure is a return of 0 from the parsers, so results are compared mostly after a
 * nonzero return.
 */
#include "nptest.h"

namespace {
const char16_t* const Aliases = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\hostaliases";
const char16_t* const History = u"Software\\Pelam\\Lumavault Client\\LVKVT\\Servers\\History";

using NamesTest = NpTest;

TEST_F(NamesTest, ServerPartsBecomeServerAddresses)
{
    // The value's name is the real address and its text is the alias. A part equal to the alias,
    // in either case, is replaced by that address.
    SetText(HKEY_LOCAL_MACHINE, Aliases, u"archive:8080/root", u"oldfiles");
    SetText(HKEY_LOCAL_MACHINE, Aliases, u"vault/root/", u"store");
    SetText(HKEY_LOCAL_MACHINE, Aliases, u"10.1.2.3", u"numbered");
    struct Case {
        const WCHAR* Part;
        const WCHAR* Url;    // empty: refused
        const WCHAR* Host;
    } Cases[] = {
        {u"ssl-files_8443~docs", u"https://files:8443/docs/", u"files"},
        {u"SSL-plain", u"https://plain/", u"plain"},
        {u"plain", u"http://plain/", u"plain"},
        {u"plain~~lv", u"http://plain/lumavault/", u"plain"},
        {u"plain~~LV", u"http://plain/lumavault/", u"plain"},
        {u"plain~sub", u"http://plain/sub/", u"plain"},
        {u"plain_81", u"http://plain:81/", u"plain"},
        {u"plain_", u"http://plain/", u"plain"},
        {u"oldfiles", u"http://archive:8080/root/", u"archive"},
        {u"OLDFILES~kept", u"http://archive:8080/root/", u"archive"},
        {u"store_81", u"http://vault:81/root/", u"vault"},
        {u"numbered", u"http://10.1.2.3/", u"10.1.2.3"},
        {u"_81", u"", u""},
        {u"~path", u"", u""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Part));
        // The address starts as "x" so that a refused part, which must leave an empty text,
        // differs from an untouched buffer.
        WCHAR Url[128] = u"x", Host[64] = u"";
        ULONG N = PlvNp_NormalizeServerUrl(C.Part, Url, 128, Host, 64);
        EXPECT_EQ(std::u16string(Url), C.Url);
        // The return value counts characters without the closing null, and is 0 for a refused
        // part.
        EXPECT_EQ(N, wcslen(C.Url));
        if (N != 0) {
            EXPECT_EQ(std::u16string(Host), C.Host);
        }
    }
    // A buffer too small for the address.
    WCHAR Small[10];
    EXPECT_EQ(PlvNp_NormalizeServerUrl(u"ssl-files_8443~docs", Small, 10, nullptr, 0), 0u);
}

TEST_F(NamesTest, TheHistoryGivesAddressesOfPlainNames)
{
    // Count bounds the Item-N values, which are numbered from 0. Item-0 and Item-1 share a host
    // and differ in scheme, so the row SSL-archive has to pass over the first to reach the second.
    SetNumber(HKEY_CURRENT_USER, History, u"Count", 3);
    SetText(HKEY_CURRENT_USER, History, u"Item-0", u"http://archive/lvcgi/lv.py/x");
    SetText(HKEY_CURRENT_USER, History, u"Item-1", u"https://archive/lvweb/xyz");
    SetText(HKEY_CURRENT_USER, History, u"Item-2", u"https://other.example/base/");
    struct Case {
        const WCHAR* Name;
        const WCHAR* Address;
    } Cases[] = {
        // The first item whose host fits; https only for an SSL- name.
        {u"archive", u"http://archive/"},
        {u"SSL-archive", u"https://archive/"},
        {u"other.example", u"https://other.example/base/"},
        // Names with a port or path are built, not looked up.
        {u"archive_81", u"http://archive:81/"},
        {u"unknown", u"http://unknown/"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Name));
        PlvServerMap Map = {};
        PlvNp_CopyText(Map.ServerName, 56, C.Name);
        ASSERT_TRUE(PlvNp_FillServerAddress(&Map));
        EXPECT_EQ(std::u16string(Map.ServerAddress), C.Address);
    }
}

TEST_F(NamesTest, PathsSplitIntoServerAndShare)
{
    struct Case {
        const WCHAR* Path;
        // The length is in bytes, not characters: "srv" is 3 characters of 2 bytes, hence 6. Zero
        // means that the path was refused.
        ULONG ServerBytes;
        const WCHAR* Server;
        const WCHAR* Share;
        // 1 stands for a server alone, 2 for server and share, 3 when a rest follows. The device
        // path and the name without leading backslashes give 0 here although
        // PlvNp_ParseUncServerShare accepts them.
        ULONG Parts;    // of PlvNp_SplitPlvUnc
        const WCHAR* Rest;
        // True when nothing follows the server, with or without the two leading backslashes.
        BOOL Bare;
    } Cases[] = {
        {u"\\\\PLV@srv\\Home", 6, u"srv", u"Home", 2, nullptr, FALSE},
        {u"\\Device\\PLVMRX\\;X:\\plv@srv\\Home\\a\\b", 6, u"srv", u"Home", 0, nullptr, FALSE},
        {u"\\\\PLV@srv\\Home\\a\\b", 6, u"srv", u"Home", 3, u"\\a\\b", FALSE},
        {u"\\\\PLV@srv", 6, u"srv", u"", 1, nullptr, TRUE},
        {u"PLV@srv", 6, u"srv", u"", 0, nullptr, TRUE},
        {u"\\\\PLV@", 0, u"", u"", 0, nullptr, FALSE},
        {u"\\\\xyz@srv\\Home", 0, u"", u"", 0, nullptr, FALSE},
        {u"@srv", 0, u"", u"", 0, nullptr, FALSE},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Path));
        WCHAR Server[PLVNP_SERVER_CHARS] = {}, Share[PLVNP_SHARE_CHARS] = {};
        ULONG Bytes = PlvNp_ParseUncServerShare(C.Path, Server, Share, PLVNP_SHARE_CHARS);
        EXPECT_EQ(Bytes, C.ServerBytes);
        if (Bytes != 0) {
            EXPECT_EQ(std::u16string(Server), C.Server);
            EXPECT_EQ(std::u16string(Share), C.Share);
        }
        // Rest starts as null and is shown as "-" when still null, so a null rest cannot pass for
        // an empty one.
        const WCHAR* Rest = nullptr;
        EXPECT_EQ(PlvNp_SplitPlvUnc(C.Path, Server, Share, &Rest), C.Parts);
        EXPECT_EQ(Rest == nullptr ? std::u16string(u"-") : std::u16string(Rest),
                  C.Rest == nullptr ? std::u16string(u"-") : std::u16string(C.Rest));
        EXPECT_EQ(PlvNp_HasPlvUncPrefix(C.Path), C.Bare);
    }
    // A server of 56 characters does not fit.
    std::u16string Long = u"\\\\PLV@" + std::u16string(56, u's') + u"\\Home";
    WCHAR Server[PLVNP_SERVER_CHARS];
    EXPECT_EQ(PlvNp_ParseUncServerShare(Long.c_str(), Server, nullptr, 0), 0u);

    // A handle component needs the word, a dash and a number; "Collection" by itself is an
    // ordinary name.
    for (auto [Component, Handle] : {std::pair{u"Collection-12", TRUE}, std::pair{u"workspace-3", TRUE},
                                     std::pair{u"Home", FALSE}, std::pair{u"Collection", FALSE}})
        EXPECT_EQ(PlvNp_IsHandleComponent(Component), Handle) << Narrow(Component);
    WCHAR Host[64];
    // This routine counts characters, 13 for files.example, and stops before the port. Without a
    // slash after the host, as two lines below, it returns 0.
    EXPECT_EQ(PlvNp_ServerNameFromUrl(u"https://files.example:8443/x", Host, 64), 13u);
    EXPECT_EQ(std::u16string(Host), u"files.example");
    EXPECT_EQ(PlvNp_ServerNameFromUrl(u"https://files.example", Host, 64), 0u);
}
}
