// The cache of collection listings in the client cache folder: its file
// names, the freshness rule on the test clock, loading a listing byte for
// byte, which users' files clearing and updating delete, and what an
// update appends to the user's own listing.
#include "gateway/http/accessdata.h"
#include "gateway/objects/listingcache.h"
#include "gateway/base/gatewayapp.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemdescriptors.h"
#include "gateway/content/itemlibrary.h"

#include "nt/nttest.h"
#include "support/comptr.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfobuild.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>
#include <vector>

namespace {

// One second in the 100-nanosecond units of Windows file times.
constexpr LONGLONG Second = 10000000;
const WCHAR* const Server = u"http://srv:8443/lvcgi/lvcgi.exe";

// Cuts each UTF-16 unit down to one char, which is right for ASCII alone; that covers the names
// and titles used here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class DirCacheTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        ASSERT_TRUE(CreateDirectoryW(u"C:\\Cache", NULL));
        // The cache folder is a global of the support library, not a property of a cache object,
        // so each test sets it here and TearDown empties it again. Otherwise the path would leak
        // into later tests.
        wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
    }
    void TearDown() override
    {
        LvsupModuleCore.CacheFolder[0] = 0;
        PlvRootTest::TearDown();
    }
    // Turns a failure into a text in parentheses, which no path here resembles, so that success
    // and failure can both be compared as plain strings.
    static std::u16string Name(const WCHAR* url, int type, int number, DWORD key)
    {
        WCHAR Buffer[DirCacheNameChars];
        LONG Status = DirCache_MakeFileName(Buffer, url, type, number, key);
        if (Status != LVOSTR_SUCCESS)
            return u"(" + std::u16string(Status == LVOSTR_E_FAIL ? u"fail" : u"other") + u")";
        return Buffer;
    }
    static void Write(const std::u16string& path, const std::string& bytes)
    {
        // CREATE_ALWAYS cuts an existing file to nothing first, so a second Write to the same path
        // replaces the listing and leaves no old bytes behind a shorter one.
        HANDLE File = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        ASSERT_TRUE(WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL));
        CloseHandle(File);
    }
    static std::string Read(const std::u16string& path)
    {
        std::string Bytes;
        HANDLE File = CreateFileW(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        // A missing file reads as "(none)", which keeps it distinct from a file that exists but is
        // empty.
        if (File == INVALID_HANDLE_VALUE)
            return "(none)";
        char Chunk[512];
        DWORD Got = 0;
        // At the end of a file ReadFile succeeds with 0 bytes, so the loop has to test the count
        // as well as the result.
        while (ReadFile(File, Chunk, sizeof Chunk, &Got, NULL) && Got > 0)
            Bytes.append(Chunk, Got);
        CloseHandle(File);
        return Bytes;
    }
    // The .lvxdir and other files of the cache folder, sorted.
    static std::vector<std::string> Files()
    {
        std::vector<std::string> Names;
        WIN32_FIND_DATAW Entry;
        HANDLE Find = FindFirstFileW(u"C:\\Cache\\*", &Entry);
        if (Find == INVALID_HANDLE_VALUE)
            return Names;
        do {
            std::u16string Name = Entry.cFileName;
            if (Name != u"." && Name != u"..")
                Names.push_back(Narrow(Name));
        } while (FindNextFileW(Find, &Entry));
        FindClose(Find);
        // The order of a directory search is not guaranteed; sorting lets the tests compare with a
        // fixed list.
        std::sort(Names.begin(), Names.end());
        return Names;
    }
};

TEST_F(DirCacheTest, FileNamesTakeTheHostTheCollectionAndTheUsersKey)
{
    // The host with its port is cut out of the URL and cleaned, type and number are written in
    // signed decimal, the key in upper-case hex without padding. A URL without a scheme yields no
    // host, so its name starts at the bracket.
    struct Case {
        const WCHAR* Url;
        int Type, Number;
        DWORD Key;
        const char16_t* Name;
    } Cases[] = {
        {Server, 2, 145, 0x3A7, u"C:\\Cache\\srv_8443[2-145~3A7].lvxdir"},
        {u"srv:8443/lvcgi", 2, 145, 0x3A7, u"C:\\Cache\\[2-145~3A7].lvxdir"},
        {u"https://a*b?c\"d<e>f|g\\h", -3, 7, 0xFFFFFFFF, u"C:\\Cache\\a_b_c_d_e_f_g_h[-3-7~FFFFFFFF].lvxdir"},
        {u"http://lv", 5, 0, 0, u"C:\\Cache\\lv[5-0~0].lvxdir"},
        // The folder alone.
        {Server, 2, -1, 0x3A7, u"C:\\Cache"},
    };
    // Rows have no names, so a failure reports the row's index, taken from its address.
    for (const Case& C : Cases)
        EXPECT_EQ(Name(C.Url, C.Type, C.Number, C.Key), C.Name) << &C - Cases;

    // A writable array, because the name is cleaned in place. The nine characters Windows forbids
    // in file names each become an underscore, while the dot stays.
    WCHAR Host[] = u"a:b\\c/d*e?f\"g<h>i|j.k";
    DirCache_SanitizeName(Host);
    EXPECT_EQ(std::u16string(Host), u"a_b_c_d_e_f_g_h_i_j.k");

    // A host of 127 characters at most; a folder of 130.
    std::u16string Long = u"http://" + std::u16string(200, u'h') + u"/x";
    EXPECT_EQ(Name(Long.c_str(), 1, 2, 3), u"C:\\Cache\\" + std::u16string(127, u'h') + u"[1-2~3].lvxdir");
    // 143 characters in all, so that the 130-character limit of the folder really cuts it. Number
    // -1 asks for the folder alone and so shows the cut without a file name behind it.
    std::u16string Deep = u"C:\\" + std::u16string(140, u'd');
    wcscpy(LvsupModuleCore.CacheFolder, Deep.c_str());
    EXPECT_EQ(Name(Server, 2, -1, 1), Deep.substr(0, 130));
    LvsupModuleCore.CacheFolder[0] = 0;
    EXPECT_EQ(Name(Server, 2, 145, 1), u"(fail)");
}

TEST_F(DirCacheTest, AListingIsUsedWhileItsWholeMinutesDoNotPassTheSetting)
{
    std::u16string Path = Name(Server, 2, 145, 0x3A7);
    // The length is given because the bytes contain zeros, at which a plain string literal would
    // end: 4 + 14 + 2 = 20.
    std::string Listing("\x10\x00\x00\x00listing-record\x00\x00", 20);
    Write(Path, Listing);
    // Age is in seconds, Setting in minutes. The age is cut to whole minutes before it is
    // compared: 659 s is 10 and still passes a setting of 10, 660 s is 11 and fails. With a
    // setting of 0, 59 s passes and 60 s fails. A file dated an hour ahead of the clock counts as
    // fresh.
    struct Case {
        LONGLONG Age;
        LONG Setting;
        LONG Status;
    } Cases[] = {
        {0, 10, LVOSTR_SUCCESS},    {599, 10, LVOSTR_SUCCESS}, {600, 10, LVOSTR_SUCCESS},
        {659, 10, LVOSTR_SUCCESS},  {660, 10, LVOSTR_E_FAIL},  {60, 0, LVOSTR_E_FAIL},
        {-3600, 0, LVOSTR_SUCCESS}, {59, 0, LVOSTR_SUCCESS},
    };
    // Ages count from the file's own time, not from when the test started:
    // a second lost under load would otherwise turn 59 s into a minute.
    MyFileInfo Info;
    {
        CMyFile File;
        ASSERT_TRUE(File.Open(Path.c_str(), MYFILE_READ | MYFILE_SHARE));
        ASSERT_TRUE(File.GetFileInfo(&Info));
    }
    for (const Case& C : Cases) {
        // Modified counts seconds from 1970, the system time 100-nanosecond units from 1601. The
        // constant is the distance between the two starting points in those units.
        NtTest_SetSystemTime(((LONGLONG)Info.Modified + C.Age) * Second + 116444736000000000LL);
        // A new array for each row, so that a listing loaded by an earlier row cannot satisfy the
        // checks.
        LvComPtr<CItemDescriptorArray> Array = LvComPtr_Make<CItemDescriptorArray>();
        ULONGLONG Size = 0;
        EXPECT_EQ(DirCache_ReadListing(Path.c_str(), C.Setting, Array.Get(), &Size), C.Status)
            << C.Age << " " << C.Setting;
        // Checked for stale rows too: the size is reported even when the listing is refused for
        // its age.
        EXPECT_EQ(Size, Listing.size());
        if (C.Status == LVOSTR_SUCCESS) {
            EXPECT_EQ(Array->StorageMedium, STGMEDIUM_STREAM);
            EXPECT_EQ(Array->ListSize, Listing.size());
            ASSERT_EQ(Array->SaveStreamToFile(u"C:\\copy.lst"), LVOSTR_SUCCESS);
            EXPECT_EQ(Read(u"C:\\copy.lst"), Listing);
        }
    }
    // Gives the clock back before the file is rewritten, so that the empty file below is refused
    // for its size and not for an age left over from the last row.
    NtTest_SetClockOffset(0);
    // An empty file is never used, a missing one cannot be opened.
    LvComPtr<CItemDescriptorArray> Array = LvComPtr_Make<CItemDescriptorArray>();
    // Starts at 1, so that the 0 expected below shows that the call wrote the size.
    ULONGLONG Size = 1;
    Write(Path, "");
    EXPECT_EQ(DirCache_ReadListing(Path.c_str(), 10, Array.Get(), &Size), LVOSTR_E_FAIL);
    EXPECT_EQ(Size, 0u);
    EXPECT_EQ(DirCache_ReadListing(u"C:\\Cache\\none.lvxdir", 10, Array.Get(), &Size), LVOSTR_E_OPENFILE);
}

TEST_F(DirCacheTest, ClearingDeletesEveryUsersListingButTheKeptOne)
{
    const WCHAR* Other = u"http://other:80/lvcgi";
    for (DWORD Key : {0x3A7u, 0x1u, 0x2u})
        Write(Name(Server, 2, 145, Key), "x");
    Write(Name(Server, 2, 146, 1), "x");
    Write(Name(Other, 2, 145, 1), "x");
    Write(u"C:\\Cache\\notes.txt", "x");
    std::u16string Kept = Name(Server, 2, 145, 0x3A7);
    // Upper-casing the kept path makes it differ from the name on disk, so the file survives only
    // if the comparison ignores case.
    for (char16_t& C : Kept)
        C = (char16_t)towupper(C);
    // Three keys share this host, type and number; two of the files go and the kept one stays. The
    // same collection on another host, number 146 and the text file are not touched.
    EXPECT_EQ(DirCache_Clear(2, 145, Server, Kept.c_str()), LVOSTR_SUCCESS);
    EXPECT_EQ(Files(), (std::vector<std::string>{"notes.txt", "other_80[2-145~1].lvxdir", "srv_8443[2-145~3A7].lvxdir",
                                                 "srv_8443[2-146~1].lvxdir"}));
    DirCache_DeleteUserFile(2, 145, 0x3A7, Server);
    EXPECT_EQ(Files(), (std::vector<std::string>{"notes.txt", "other_80[2-145~1].lvxdir", "srv_8443[2-146~1].lvxdir"}));
    // Number -1: every listing of the folder.
    EXPECT_EQ(DirCache_Clear(2, -1, Server, NULL), LVOSTR_SUCCESS);
    // The other host's listing is gone as well, although Server was passed: with number -1 the
    // host no longer limits what is deleted. The text file shows that the extension still does.
    EXPECT_EQ(Files(), std::vector<std::string>{"notes.txt"});
    // Without a cache folder there is nothing to clear.
    LvsupModuleCore.CacheFolder[0] = 0;
    EXPECT_EQ(DirCache_Clear(2, 145, Server, NULL), LVOSTR_SUCCESS);
}

TEST_F(DirCacheTest, UpdatingWithoutTheUsersListingDeletesEveryListingOfTheParent)
{
    LvComPtr<CLVAccessData> Access = LvComPtr_Make<CLVAccessData>(FALSE);
    Access->SetServerUrl(Server);
    Access->serverMapId = 0x3A7;
    // The names are built from the base URL that the access data gives, not from Server, so that
    // they match the ones the update derives from the same object.
    std::u16string Base = Access->GetCgiBaseUrl();
    ASSERT_NE(Access->GetUserKey(), 0u);
    // Both files belong to other users. The case needs a user key that is neither 1 nor 2, or the
    // update would find a listing to append to.
    for (DWORD Key : {0x1u, 0x2u})
        Write(Name(Base.c_str(), 2, 145, Key), "x");
    Write(Name(Base.c_str(), 2, 146, 1), "x");
    // Dropping the listings counts as success. Other users' copies lack the new item too, so they
    // must not be served again.
    EXPECT_EQ(DirCache_Update(Access.Get(), 2, 145, NULL, 3, 3, 900, u"Plan", u"Plan.txt", u"text/plain", 120),
              LVOSTR_SUCCESS);
    WCHAR Host[] = u"srv:8443";
    DirCache_SanitizeName(Host);
    EXPECT_EQ(Files(), std::vector<std::string>{Narrow(Host) + "[2-146~1].lvxdir"});
}

// The user's own listing in each form a reader takes: an update appends
// the new item's record to the listed records and closes them with a 0,
// dropping a header and whatever follows a closing 0; a second update
// appends after the first. Every form gets the same bytes.
TEST_F(DirCacheTest, UpdatingAppendsTheNewItemToTheUsersListingInEveryForm)
{
    int Status = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL"}, &Status);
    ASSERT_EQ(Status, 0) << Out;
    LvComPtr<CLVAccessData> Access = LvComPtr_Make<CLVAccessData>(FALSE);
    Access->SetServerUrl(Server);
    Access->serverMapId = 0x3A7;
    // Comes back as the owner of the appended items, the "by 77" in the texts below.
    Access->userHandle = 77;
    std::u16string Base = Access->GetCgiBaseUrl();
    std::u16string Path = Name(Base.c_str(), 2, 145, Access->GetUserKey());

    // The collection and two members, as a listing's parse writes them.
    std::string Records;
    const struct {
        WORD Class;
        DWORD Id;
        const WCHAR* Title;
    } Listed[] = {{2, 145, u"Plans"}, {3, 901, u"Old.txt"}, {2, 902, u"Drafts"}};
    for (const auto& L : Listed) {
        const WCHAR* Names[] = {u"Title"};
        const WCHAR* Values[] = {L.Title};
        BYTE* Record = NULL;
        ASSERT_EQ(LvxInfo_Build(Names, Values, 1, NULL, &Record), 0);
        Lvx_Put16(Record + LvxAtClass, L.Class);
        Lvx_Put32(Record + LvxAtId, L.Id);
        // The collection's own record points to its parent 14, the two members to the collection
        // 145.
        Lvx_Put32(Record + LvxAtFirstParent, L.Id == 145 ? 14 : 145);
        // Appended by the size stored in the record, since the block is binary and may hold zero
        // bytes. The text now has its own copy, so the block can be freed.
        Records.append((const char*)Record, LvxInfoBlock_Size(Record));
        GlobalFree(Record);
    }
    const std::string Closing(4, '\0');
    const std::string Header("\x08\x00\x00\x00\xC3\x94\x2B\xD7", 8);
    const struct {
        const char* Form;
        std::string Bytes;
    } Forms[] = {{"closed by a 0", Records + Closing},
                 {"without the closing 0", Records},
                 {"after a header", Header + Records + Closing},
                 {"bytes after the closing 0", Records + Closing + "left over"}};
    // Holds the result of the first form; the later forms must match it byte for byte.
    std::string First;
    for (const auto& F : Forms) {
        SCOPED_TRACE(F.Form);
        Write(Path, F.Bytes);
        EXPECT_EQ(DirCache_Update(Access.Get(), 2, 145, NULL, 3, 3, 900, u"Plan", u"Plan.txt", u"text/plain", 120),
                  LVOSTR_SUCCESS);
        // No file name and a length of -1: the item reads back with an empty name and a length of
        // 0.
        EXPECT_EQ(DirCache_Update(Access.Get(), 2, 145, NULL, 3, 3, 903, u"Memo", NULL, u"application/octet-stream",
                                  -1),
                  LVOSTR_SUCCESS);
        std::string Updated = Read(Path);
        // Fatal, because the substr calls below subtract from this size and would throw or wrap
        // around on a shorter file.
        ASSERT_GT(Updated.size(), Records.size() + Closing.size());
        // The old records must now stand at the very start, which also proves that the header of
        // the third form is gone.
        EXPECT_EQ(Updated.substr(0, Records.size()), Records);
        EXPECT_EQ(Updated.substr(Updated.size() - Closing.size()), Closing);
        if (First.empty())
            First = Updated;
        EXPECT_EQ(Updated, First);

        // Read back as a listing: the listed items, then the new ones.
        LvComPtr<CItemDescriptorArray> Array = LvComPtr_Make<CItemDescriptorArray>();
        ULONGLONG Size = 0;
        ASSERT_EQ(DirCache_ReadListing(Path.c_str(), 10, Array.Get(), &Size), LVOSTR_SUCCESS);
        VARIANT Flags;
        Flags.vt = VT_I4;
        Flags.lVal = 0x40000000;    // every record in file order
        LvComPtr<IDispatch> Items;
        ASSERT_EQ(Array->get_Enumerator(Flags, Items.Put()), S_OK);
        std::vector<std::string> Seen;
        ItemLibrary_ForEachItem(Items.Get(), [&](IDispatch* item) {
            WString Title = ItemLibrary_GetText(item, u"Title");
            WString File = ItemLibrary_GetText(item, u"Name");
            WString Mime = ItemLibrary_GetText(item, u"MimeType");
            Seen.push_back(Narrow(WString_Text(Title)) + " " + std::to_string(ItemLibrary_GetLong(item, u"TypeNum")) +
                           "-" + std::to_string(ItemLibrary_GetLong(item, u"HandleNum")) + " in " +
                           std::to_string(ItemLibrary_GetLong(item, u"ParentHandleNum")) + " by " +
                           std::to_string(ItemLibrary_GetLong(item, u"OwnerNum")) + " " +
                           Narrow(WString_Text(File)) + " " + Narrow(WString_Text(Mime)) + " " +
                           std::to_string(ItemLibrary_GetLong(item, u"Length")));
            return S_OK;
        });
        // The three listed records and the two appended ones. The fatal check guards the indexes 3
        // and 4 below.
        ASSERT_EQ(Seen.size(), 5u);
        EXPECT_EQ(Seen[3], "Plan 3-900 in 145 by 77 Plan.txt text/plain 120");
        // No type stored: the item answers the default.
        EXPECT_EQ(Seen[4], "Memo 3-903 in 145 by 77  application/octet-stream 0");
    }

    // A size field that runs past the file: the listing cannot be updated
    // and is deleted, so that the next listing comes from the server.
    std::string Cut = Records + Closing;
    // Overwrites the size field at the start of the first record with one byte more than the whole
    // file holds, so the record cannot be complete.
    Lvx_Put32((BYTE*)Cut.data(), (DWORD)Cut.size() + 1);
    Write(Path, Cut);
    EXPECT_EQ(DirCache_Update(Access.Get(), 2, 145, NULL, 3, 3, 900, u"Plan", u"Plan.txt", u"text/plain", 120),
              LVOSTR_SUCCESS);
    EXPECT_EQ(Read(Path), "(none)");
}

}  // namespace
