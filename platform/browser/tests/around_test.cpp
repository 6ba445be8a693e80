// What stands around the browser: the user's address history it fills,
// and the default program of the http and https protocols.
#include "browserfixture.h"

#include "assocreg.h"
#include "urlhist.h"

#include "fs/fsmap.h"
#include "ole32/ole32.h"
#include "ole32/ole32.h"

#include <filesystem>
#include <fstream>

namespace {

// Adds to the browser fixture what these tests need: the history read as plain strings, and
// registry values written into the keys that the association lookup reads.
class AroundTest : public BrowserTest {
protected:
    // The history's entries from the newest, as "address|title".
    static std::vector<std::string> Entries(IUrlHistoryStg* History, const WCHAR* Filter = nullptr)
    {
        std::vector<std::string> Out;
        IEnumSTATURL* List = nullptr;
        if (History->EnumUrls(&List) != S_OK)
            return Out;
        List->SetFilter(Filter, 0xF0003);
        STATURL Entry;
        ULONG Fetched = 0;
        // Each entry's two strings belong to the caller of Next and are freed before the next
        // round reuses Entry.
        while (List->Next(1, &Entry, &Fetched) == S_OK && Fetched == 1) {
            Out.push_back(Text(Entry.pwcsUrl) + "|" + Text(Entry.pwcsTitle));
            CoTaskMemFree(Entry.pwcsUrl);
            CoTaskMemFree(Entry.pwcsTitle);
        }
        List->Release();
        return Out;
    }
    static std::string Text(const WCHAR* Value)
    {
        std::string Out;
        // A null text, such as a missing title, gives an empty string.
        for (; Value != nullptr && *Value != 0; Value++)
            Out += *Value < 0x80 ? (char)*Value : '?';
        return Out;
    }
    static void SetText(HKEY Root, const WCHAR* Path, const WCHAR* Name, const WCHAR* Value)
    {
        // The ASSERT macros return from the function they stand in, so this must be void, and a
        // failure here ends SetText but not the test that called it.
        HKEY Key;
        ASSERT_EQ(RegCreateKeyExW(Root, Path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &Key, NULL), ERROR_SUCCESS);
        // The size is in bytes and counts the terminating zero: "ChromeHTML" is (10 + 1) * 2 = 22.
        // A null Name writes the key's default value.
        ASSERT_EQ(RegSetValueExW(Key, Name, 0, REG_SZ, (const BYTE*)Value,
                                 (DWORD)((std::u16string(Value).size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(Key);
    }
};

TEST_F(AroundTest, TheBrowserFillsTheUsersHistoryNewestFirst)
{
    std::string Folder;
    ASSERT_EQ(plvfs::MapPath(u"C:\\lvweb", Folder), 0);
    std::filesystem::create_directories(Folder);
    std::ofstream(Folder + "/a.htm") << "<title>Page A</title>";
    std::ofstream(Folder + "/b.htm") << "<title>Page B</title>";
    // The visits go a, b, a. The list expected below has a.htm once and in front, so a repeated
    // visit moves an entry and does not add a second one.
    ASSERT_EQ(Go(m_browser, "file:///C:/lvweb/a.htm"), S_OK);
    ASSERT_EQ(Go(m_browser, "file:///C:/lvweb/b.htm"), S_OK);
    ASSERT_EQ(Go(m_browser, "file:///C:/lvweb/a.htm"), S_OK);
    // A page opened without history stays out.
    VARIANT Url, Flags, None;
    Url.vt = VT_BSTR;
    Url.bstrVal = SysAllocString(u"file:///C:/lvweb/b.htm");
    Flags.vt = VT_I4;
    Flags.lVal = navNoHistory;
    VariantInit(&None);
    // Were this visit recorded, b.htm would come before a.htm in the list below.
    ASSERT_EQ(m_browser->Navigate2(Url, Flags, None, None, None), S_OK);
    VariantClear(&Url);

    IUrlHistoryStg* History = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CUrlHistory, NULL, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg, (void**)&History),
              S_OK);
    EXPECT_EQ(Entries(History), (std::vector<std::string>{"file:///C:/lvweb/a.htm|Page A",
                                                          "file:///C:/lvweb/b.htm|Page B"}));
    EXPECT_EQ(History->AddUrl(u"http://lv.example.com/lvweb/start", u"Start", 0), S_OK);
    // The prefix filter leaves out both file addresses, so the entry just added stands alone.
    EXPECT_EQ(Entries(History, u"http://"), (std::vector<std::string>{"http://lv.example.com/lvweb/start|Start"}));
    STATURL Entry;
    ASSERT_EQ(History->QueryUrl(u"file:///C:/lvweb/b.htm", 0, &Entry), S_OK);
    EXPECT_EQ(Text(Entry.pwcsTitle), "Page B");
    CoTaskMemFree(Entry.pwcsUrl);
    CoTaskMemFree(Entry.pwcsTitle);
    EXPECT_EQ(History->DeleteUrl(u"file:///C:/lvweb/b.htm", 0), S_OK);
    EXPECT_EQ(History->QueryUrl(u"file:///C:/lvweb/b.htm", 0, &Entry), STG_E_FILENOTFOUND);
    // Three entries less the deleted b.htm: a.htm and the added start page are left.
    EXPECT_EQ(Entries(History).size(), 2u);
    History->Release();
}

TEST_F(AroundTest, TheDefaultBrowserComesFromTheUsersAndTheMachinesKeys)
{
    IApplicationAssociationRegistration* Registration = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ApplicationAssociationRegistration, NULL, CLSCTX_INPROC_SERVER,
                               IID_IApplicationAssociationRegistration, (void**)&Registration),
              S_OK);
    // Folds a failure into the same string as an answer, so that one table can expect either.
    // Answer starts as null, which CoTaskMemFree accepts when the query gives nothing.
    auto Ask = [&](const WCHAR* Protocol, ASSOCIATIONLEVEL Level) {
        LPWSTR Answer = nullptr;
        HRESULT Hr = Registration->QueryCurrentDefault(Protocol, AT_URLPROTOCOL, Level, &Answer);
        std::string Out = SUCCEEDED(Hr) ? Text(Answer) : "error " + std::to_string((ULONG)Hr);
        CoTaskMemFree(Answer);
        return Out;
    };
    // 0x80070483 is ERROR_NO_ASSOCIATION (1155, or 0x483) as an HRESULT, the same code the file
    // extension query at the end expects.
    const std::string None = "error " + std::to_string(0x80070483UL);
    // These run before the keys are written and show that the test's root starts without an
    // association, so the later answers come from the two SetText calls.
    EXPECT_EQ(Ask(u"http", AL_USER), None);
    EXPECT_EQ(Ask(u"https", AL_MACHINE), None);
    SetText(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
            u"ProgId", u"ChromeHTML");
    SetText(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command", NULL,
            u"\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1");
    // The two levels answer in different forms: the user's choice is a ProgId, the machine's is
    // the command line itself. "HTTP" shows that case does not matter and that the user's choice
    // wins for AL_EFFECTIVE. For https no key was written, so the http ones must not leak into it.
    struct Case {
        const WCHAR* Protocol;
        ASSOCIATIONLEVEL Level;
        std::string Answer;
    } Cases[] = {
        {u"http", AL_USER, "ChromeHTML"},
        {u"HTTP", AL_EFFECTIVE, "ChromeHTML"},
        {u"http", AL_MACHINE, "\"C:\\Program Files\\Internet Explorer\\iexplore.exe\" %1"},
        {u"https", AL_USER, None},
        {u"ftp", AL_USER, None},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Ask(C.Protocol, C.Level), C.Answer) << Text(C.Protocol) << " " << C.Level;
    // With AT_FILEEXTENSION the query reports no association, even for a common extension such as
    // .txt.
    LPWSTR Answer = nullptr;
    EXPECT_EQ(Registration->QueryCurrentDefault(u".txt", AT_FILEEXTENSION, AL_USER, &Answer),
              HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
    Registration->Release();
}

}  // namespace
