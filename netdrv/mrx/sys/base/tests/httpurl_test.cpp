/*
 * Checks how URLs are taken apart into scheme, host, port and path, as a whole object, through
 * optional outputs and from wide text. The table test assigns a view of each URL, compares the
 * parts and frees the object before the next row. The other tests also look at what a missing URL
 * or a failed allocation leaves behind.
 */
#include "httpurl.h"
#include "teststrings.h"

#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <string>

namespace {

class HttpUrlTest : public PlvRootTest {};

// The view borrows the string's characters without copying, so the string must outlive it; Length
// is a USHORT, which limits the text to 65535 bytes.
ANSI_STRING View(const std::string& S)
{
    ANSI_STRING V;
    V.Buffer = (PCHAR)S.data();
    V.Length = (USHORT)S.size();
    V.MaximumLength = (USHORT)S.size();
    return V;
}

struct UrlCase {
    std::string Url;
    // 1 if the URL was split, 0 if it was refused; a refused URL leaves the text parts empty and
    // the port 0.
    ULONG Result;
    std::string Scheme, Host;
    ULONG Port;
    std::string Path;
};

TEST_F(HttpUrlTest, AssignSplitsTable)
{
    const std::string LongHost(200, 'h');
    const std::string LongScheme(50, 's');
    // The port is read up to the first non-digit, so "12ab" gives 12; a colon without digits gives
    // 0 and an overflow gives MAXULONG. The scheme is cut to 40 characters and the host to 128.
    const UrlCase Cases[] = {
        {"https://host", 1, "https://", "host", 443, ""},
        {"HTTPS://host", 1, "HTTPS://", "host", 80, ""},
        {"http://host:8080/a/b", 1, "http://", "host", 8080, "/a/b"},
        {"http://host/", 1, "http://", "host", 80, "/"},
        {"http://host:/x", 1, "http://", "host", 0, "/x"},
        {"http://host:99999999999999/x", 1, "http://", "host", MAXULONG, "/x"},
        {"http://host:12ab/x", 1, "http://", "host", 12, "/x"},
        {"http://" + LongHost + "/p", 1, "http://", LongHost.substr(0, 128), 80, "/p"},
        {"http://" + LongHost.substr(0, 127) + ":81/p", 1, "http://", LongHost.substr(0, 127), 0, "/p"},
        {LongScheme + "://h", 1, (LongScheme + "://").substr(0, 40), "h", 80, ""},
        {"://", 1, "://", "", 80, ""},
        {"host/path", 0, "", "", 0, ""},
        {"http:/host", 0, "", "", 0, ""},
        {"", 0, "", "", 0, ""},
    };
    for (const UrlCase& C : Cases) {
        SCOPED_TRACE(C.Url);
        URLString U{};
        ANSI_STRING V = View(C.Url);
        ASSERT_EQ(C.Result, URLString_Assign(&U, &V));
        EXPECT_EQ(C.Result ? C.Url : "", Text(U.Url));
        EXPECT_EQ(C.Scheme, Text(U.Scheme));
        EXPECT_EQ(C.Host, Text(U.Host));
        EXPECT_EQ(C.Port, U.Port);
        EXPECT_EQ(C.Path, Text(U.Path));
        URLString_Free(&U);
    }
}

TEST_F(HttpUrlTest, SplitOutputsAreOptional)
{
    std::string Url = "https://server:444/base/";
    ANSI_STRING V = View(Url);
    AString Host{}, Path{};
    // Starts at 7 so that the 0 below shows the call wrote it.
    ULONG Port = 7;
    ASSERT_EQ(1u, URLString_Split(&V, NULL, NULL, &Port, &Path));
    EXPECT_EQ(0u, Port);  // no host output: the port is not computed
    EXPECT_EQ("/base/", Text(Path));
    AString_Free(&Path);
    ASSERT_EQ(1u, URLString_Split(&V, NULL, &Host, &Port, NULL));
    EXPECT_EQ("server", Text(Host));
    EXPECT_EQ(444u, Port);
    AString_Free(&Host);
    EXPECT_EQ(0u, URLString_Split(NULL, NULL, &Host, &Port, NULL));
    EXPECT_EQ(0, Host.Length);
}

TEST_F(HttpUrlTest, WideUrl)
{
    URLString U{};
    ASSERT_EQ(1u, URLString_AssignW(&U, u"http://srv:8000/lv/"));
    EXPECT_EQ("srv", Text(U.Host));
    EXPECT_EQ(8000u, U.Port);
    EXPECT_EQ("/lv/", Text(U.Path));
    URLString_Free(&U);
    EXPECT_EQ(0u, URLString_AssignW(&U, u"no scheme"));
    EXPECT_EQ(0u, URLString_AssignW(&U, NULL));
}

TEST_F(HttpUrlTest, OutOfMemoryLeavesNothing)
{
    std::string Url = "http://host:1/p";
    ANSI_STRING V = View(Url);
    URLString U{};
    NtTest_FailAllocations(1);
    EXPECT_EQ(0u, URLString_Assign(&U, &V));
    // Disarms whatever failure is left so that the next step starts from a working allocator.
    NtTest_FailAllocations(0);
    EXPECT_EQ(NULL, U.Url.Buffer);
    AString Host{}, Path{};
    ULONG Port;
    NtTest_FailAllocations(1);
    EXPECT_EQ(0u, URLString_Split(&V, NULL, &Host, &Port, &Path));
    NtTest_FailAllocations(0);
    EXPECT_EQ(NULL, Host.Buffer);
    EXPECT_EQ(NULL, Path.Buffer);
}

}  // namespace
