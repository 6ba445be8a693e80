// The wizard's address history and user list against the registry: what
// the address box shows from the user's history and the two machine lists,
// how the history grows and stops at 64, and which user names are kept.
#include "servermap/serverhistory.h"

#include "support/regkey.h"
#include "win32/win32test.h"

#include "support/comptr.h"
#include "testing/peers.h"
#include "testing/plvtest.h"
#include "urlhist.h"

#include <string>
#include <vector>

namespace {
// The lists share one registry form, a Count and values named Item-0, Item-1 and so on. The tests
// write lists in that form, let FillServerUrlCombo or UserList::Fill put them into a real combo
// box, and compare its items. What the code under test stores is read back with ReadList. The
// history and the users belong to the current user, the policy and installer lists to the machine.
const WCHAR HistoryKey[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Servers\\History";
const WCHAR UsersKey[] = u"Software\\Pelam\\Lumavault Client\\LvKvt\\Users";
const WCHAR PolicyKey[] = u"Software\\Policies\\Pelam\\Lumavault Client\\Servers";
const WCHAR InstallerKey[] = u"Software\\Pelam\\Lumavault Client\\Installer\\Servers";

// The key is not cleared first: writing a shorter list over a longer one leaves the old items in
// place, and only Count puts them out of reach. Other values of the key, such as policy switches,
// survive too.
void WriteList(HKEY Root, const WCHAR* Path, const std::vector<std::u16string>& Items)
{
    RegistryKey Key(Root, Path);
    ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
    for (size_t i = 0; i < Items.size(); i++) {
        WCHAR Name[16];
        _snwprintf(Name, 16, u"Item-%d", (int)i);
        Key.SetString(Items[i].c_str(), Name);
    }
    Key.SetDword(u"Count", (DWORD)Items.size());
}

void SetDword(HKEY Root, const WCHAR* Path, const WCHAR* Name, DWORD Value)
{
    RegistryKey Key(Root, Path);
    ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
    Key.SetDword(Name, Value);
}

// A list as the registry holds it: Count, then each item.
std::vector<std::u16string> ReadList(HKEY Root, const WCHAR* Path)
{
    std::vector<std::u16string> Items;
    RegistryKey Key(Root, Path);
    // A missing key reads as an empty list, just like a missing Count.
    if (Key.Open(KEY_READ) != ERROR_SUCCESS)
        return Items;
    DWORD Count = Key.QueryDword(u"Count", 0);
    for (DWORD i = 0; i < Count; i++) {
        WCHAR Text[256] = {};
        WCHAR Name[16];
        _snwprintf(Name, 16, u"Item-%d", (int)i);
        Key.QueryStringOrEmpty(Name, 256, Text);
        // Added even when empty, so the size of the result always equals Count.
        Items.emplace_back(Text);
    }
    return Items;
}

// Count distinct addresses.
std::vector<std::u16string> Addresses(int Count)
{
    std::vector<std::u16string> List;
    for (int i = 0; i < Count; i++)
        List.push_back(u"https://s" + std::u16string(1, u'a' + (char16_t)(i / 26)) +
                       std::u16string(1, u'a' + (char16_t)(i % 26)) + u".example/");
    return List;
}

class ServerHistoryTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        // CBS_SORT makes the box order its items itself, so the expected lists are in sorted order
        // and not in the order of filling. CBS_DROPDOWN gives it the edit field into which the
        // user test types.
        m_combo = CreateWindowExW(0, u"ComboBox", u"", WS_VISIBLE | CBS_DROPDOWN | CBS_SORT, 0, 0, 200, 100, NULL,
                                  NULL, NULL, NULL);
        ASSERT_NE(m_combo, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(m_combo);
        PlvRootTest::TearDown();
    }
    std::vector<std::u16string> Items() const
    {
        std::vector<std::u16string> Shown;
        LRESULT Count = SendMessageW(m_combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < Count; i++) {
            // CB_GETLBTEXT takes no buffer size, so every text put into the box must stay below
            // 300 characters.
            WCHAR Text[300] = {};
            SendMessageW(m_combo, CB_GETLBTEXT, (WPARAM)i, (LPARAM)Text);
            Shown.emplace_back(Text);
        }
        return Shown;
    }
    void Refill()
    {
        // Emptied first, so that what an earlier fill put there cannot pass for a result of this
        // one.
        SendMessageW(m_combo, CB_RESETCONTENT, 0, 0);
        FillServerUrlCombo(m_combo);
    }
    HWND m_combo = nullptr;
};

TEST_F(ServerHistoryTest, AddressBoxShowsEachAddressOnceAcrossTheThreeLists)
{
    WriteList(HKEY_CURRENT_USER, HistoryKey, {u"https://docs.example/", u"", u"https://Docs.example/"});
    WriteList(HKEY_LOCAL_MACHINE, PolicyKey, {u"https://docs.example", u"https://policy.example/"});
    WriteList(HKEY_LOCAL_MACHINE, InstallerKey, {u"https://policy.example/", u"https://setup.example/"});
    FillServerUrlCombo(m_combo);
    // The trailing-slash twin shows once; the case twin twice; the empty item not at all.
    EXPECT_EQ(Items(), (std::vector<std::u16string>{u"https://docs.example/", u"https://Docs.example/",
                                                    u"https://policy.example/", u"https://setup.example/"}));

    SetDword(HKEY_LOCAL_MACHINE, PolicyKey, u"DisallowUserSave", 1);
    Refill();
    // With the history out of play, the policy's own spelling without the slash appears for the
    // first time, and both case twins are gone.
    EXPECT_EQ(Items(), (std::vector<std::u16string>{u"https://docs.example", u"https://policy.example/",
                                                    u"https://setup.example/"}))
        << "the history is neither read";
    EXPECT_EQ(ServerHistory::Add(u"https://new.example/"), E_NOTIMPL) << "nor written";
    // Still the three items written above, the empty one included, since Count covers it.
    EXPECT_EQ(ReadList(HKEY_CURRENT_USER, HistoryKey).size(), 3u);
}

TEST_F(ServerHistoryTest, BrowserHistoryGivesServersOnlyWhenItIsTheDefaultBrowser)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ieframe.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    LvComPtr<IUrlHistoryStg> History;
    ASSERT_EQ(CoCreateInstance(CLSID_CUrlHistory, NULL, CLSCTX_INPROC_SERVER, IID_IUrlHistoryStg,
                               (void**)History.Put()),
              S_OK);
    for (const WCHAR* Page : {u"https://docs.example/lv/lvweb/folder/12", u"https://news.example/today",
                              u"https://docs.example/lv/lvweb/item/7", u"http://other.example/lvweb/"})
        ASSERT_EQ(History->AddUrl(Page, u"", 0), S_OK);
    WriteList(HKEY_LOCAL_MACHINE, InstallerKey, {u"https://docs.example/lv"});
    const WCHAR Choice[] = u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
    RegistryKey Browser(HKEY_CURRENT_USER, Choice);
    ASSERT_EQ(Browser.Create(), ERROR_SUCCESS);
    // The ProgId of the user's choice for http decides whether the browser history is read; the
    // pages added above are there in either case.
    Browser.SetString(u"ChromeHTML", u"ProgId");
    FillServerUrlCombo(m_combo);
    EXPECT_EQ(Items(), std::vector<std::u16string>{u"https://docs.example/lv"}) << "another browser's history is not read";

    Browser.SetString(u"IE.HTTP", u"ProgId");
    Refill();
    EXPECT_EQ(Items(), (std::vector<std::u16string>{u"http://other.example/", u"https://docs.example/lv"}))
        << "the installer's address without the slash is the history's server";

    SetDword(HKEY_LOCAL_MACHINE, PolicyKey, u"DontLoadIEHistory", 1);
    Refill();
    // The policy switch wins even though the ProgId still names the right browser.
    EXPECT_EQ(Items(), std::vector<std::u16string>{u"https://docs.example/lv"});

    // A list already holding 64 addresses takes none from the browser.
    SetDword(HKEY_LOCAL_MACHINE, PolicyKey, u"DontLoadIEHistory", 0);
    // Rewriting the list leaves the switch, now 0, in the same key. The browser history is thus
    // allowed, and only the full list keeps it out.
    WriteList(HKEY_LOCAL_MACHINE, PolicyKey, Addresses(64));
    Refill();
    // The limit holds back the browser's addresses alone: the installer's address still comes in
    // as the 65th.
    EXPECT_EQ(Items().size(), 65u) << "64 from the policy, the installer's, none from the browser";
}

TEST_F(ServerHistoryTest, HistoryAddsNewAddressesAndAFullOneReplacesItsFirstItem)
{
    FillServerUrlCombo(m_combo);
    EXPECT_EQ(ServerHistory::Add(u"https://docs.example/"), S_OK);
    // Add ignores case, unlike the address box, which shows case twins as two items.
    EXPECT_EQ(ServerHistory::Add(u"HTTPS://DOCS.EXAMPLE/"), S_FALSE) << "a case twin is the same entry";
    EXPECT_EQ(ServerHistory::Add(u"https://other.example/"), S_OK);
    EXPECT_EQ(ReadList(HKEY_CURRENT_USER, HistoryKey),
              (std::vector<std::u16string>{u"https://docs.example/", u"https://other.example/"}));

    std::vector<std::u16string> Full = Addresses(64);
    WriteList(HKEY_CURRENT_USER, HistoryKey, Full);
    // An address already in a full list changes nothing. Tried before the new one, so that a wrong
    // replacement here would show in the final comparison.
    EXPECT_EQ(ServerHistory::Add(Full[40].c_str()), S_FALSE);
    EXPECT_EQ(ServerHistory::Add(u"https://sixty-fifth.example/"), S_OK);
    // The new address takes the first place and the other 63 keep theirs; nothing moves up.
    Full[0] = u"https://sixty-fifth.example/";
    EXPECT_EQ(ReadList(HKEY_CURRENT_USER, HistoryKey), Full) << "Count stays 64, item 0 is replaced";
}

TEST_F(ServerHistoryTest, UserListOffersGuestAndKeepsOtherNames)
{
    struct Case {
        const char* Name;
        std::vector<std::u16string> Saved;
        // 0xFFFFFFFF stands for a MaxCount value of 0 that is really written, as 0 here already
        // means no value.
        DWORD MaxCount;    // 0: none written
        bool Disallowed;
        std::u16string Typed;
        std::vector<std::u16string> Shown;
        std::vector<std::u16string> Written;
    };
    // Saving writes the typed name, if new, and then the box in its sorted order without Guest, up
    // to MaxCount. With kim and al saved, the box shows al, Guest, kim, and typing zoe writes zoe,
    // al, kim. With a limit of 3, zoe, bo and cy fill the list and dan falls out.
    const Case Cases[] = {
        {"a new name goes first", {u"kim", u"al"}, 0, false, u"zoe", {u"al", u"Guest", u"kim"}, {u"zoe", u"al", u"kim"}},
        {"Guest typed is never saved", {u"kim"}, 0, false, u"Guest", {u"Guest", u"kim"}, {u"kim"}},
        {"a name typed again keeps its place", {u"kim", u"al"}, 0, false, u"kim", {u"al", u"Guest", u"kim"},
         {u"al", u"kim"}},
        {"MaxCount 3: the new name and two of the sorted box",
         {u"dan", u"cy", u"bo"},
         3,
         false,
         u"zoe",
         {u"bo", u"cy", u"dan", u"Guest"},
         {u"zoe", u"bo", u"cy"}},
        {"MaxCount 0 counts as 20", {u"kim"}, 0xFFFFFFFF, false, u"", {u"Guest", u"kim"}, {u"kim"}},
        {"saving disallowed: Guest alone, nothing written", {u"kim"}, 0, true, u"zoe", {u"Guest"}, {u"kim"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // WriteList clears nothing, so without this a MaxCount or surplus items from the row
        // before would remain.
        RegDeleteTreeW(HKEY_CURRENT_USER, UsersKey);
        WriteList(HKEY_CURRENT_USER, UsersKey, C.Saved);
        if (C.MaxCount != 0)
            SetDword(HKEY_CURRENT_USER, UsersKey, u"MaxCount", C.MaxCount == 0xFFFFFFFF ? 0 : C.MaxCount);
        SetDword(HKEY_LOCAL_MACHINE, u"Software\\Pelam\\Lumavault Client", u"DisallowUsernameSave", C.Disallowed);
        SendMessageW(m_combo, CB_RESETCONTENT, 0, 0);
        // Has to come before Save, which takes the names to keep from the box and not from the
        // registry.
        UserList::Fill(m_combo);
        EXPECT_EQ(Items(), C.Shown);
        SetWindowTextW(m_combo, C.Typed.c_str());
        // When saving is disallowed the return value is 0, although the registry still holds the
        // names from before.
        EXPECT_EQ(UserList::Save(m_combo), C.Disallowed ? 0 : (int)C.Written.size());
        EXPECT_EQ(ReadList(HKEY_CURRENT_USER, UsersKey), C.Written);
    }
}
}
