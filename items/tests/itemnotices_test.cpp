// The notices of a changed item: the redirector's item-change record byte
// by byte and whole against golden dumps, the change monitor's
// announcements through its double, and the edit hand-over's states.
#include "items/itemfields.h"
#include "items/itemnotices.h"
#include "itemtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/records/lvxinfoblock.h"
#include "support/tests/nameddispatch.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A Server object with the texts and numbers the notices read.
class NoticeServer : public NamedDispatch<IID_IServer> {
public:
    NoticeServer()
        : NamedDispatch({u"LumavaultAddress", u"UserHandle", u"Name", u"Options", u"FolderType", u"FolderHandle",
                         u"UserName"})
    {
    }
    // The tests expect this value back after a call that changes Options for a while.
    LONG Options = 0x10;
    LONG FolderType = 0;
    // Holds the Options in force when Name was last read; -1 means that Name has not been read.
    LONG NameReadWith = -1;

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        // A put of Options is stored; a put of another name is accepted and dropped. In DISPPARAMS
        // the new value of a property put stands at index 0.
        if (flags & DISPATCH_PROPERTYPUT) {
            if (name == u"Options")
                Options = parameters.rgvarg[0].lVal;
            return S_OK;
        }
        VariantInit(result);
        if (name == u"LumavaultAddress" || name == u"Name" || name == u"UserName") {
            // Noted at the moment of the read, because the caller may set Options back before the
            // test can look at it.
            if (name == u"Name")
                NameReadWith = Options;
            result->vt = VT_BSTR;
            // Each read allocates a new string, which belongs to the caller and is freed when the
            // caller clears the result.
            result->bstrVal = SysAllocString(name == u"Name" ? u"srv" : name == u"UserName" ? u"alice"
                                                                                             : u"http://srv/lvcgi/lv.py/");
            return S_OK;
        }
        result->vt = VT_I4;
        // The last branch answers for every remaining name, so FolderHandle reads as 14.
        result->lVal = name == u"UserHandle" ? 5 : name == u"Options" ? Options : name == u"FolderType" ? FolderType : 14;
        return S_OK;
    }
};

// The fixture pairs one known document with the bytes its change record must have, and reaches the
// monitor double through two local files: a log the tests read and a state file they write.
class ItemNoticeTest : public PlvRootTest {
protected:
    // Budget.csv, File-21 in Collection-11, 4321 bytes.
    void MakeDocument(TestItem& item)
    {
        item.OfType(3);
        item.Item->put_HandleNum(21);
        item.Item->put_Parent(11);
        item.Item->put_ParentTypeNum(2);
        PutHeader(item.Item, LvxAtParentCount, 4, 1);
        LvBstr Title(u"Budget.csv");
        item.Item->put_Title(Title.Get());
        item.Item->put_Length(4321);
    }
    // Builds the record independently of the code under test: 288 fixed bytes, then the strings,
    // then eight zero bytes. The parameters are the fields in which the three kinds of notice
    // differ.
    static std::vector<BYTE> Expected(USHORT changes, const FILETIME* access, DWORD attributes, DWORD lockOwner)
    {
        // Starting from a std::string lets the '\0' characters be appended as data; in a plain
        // literal they would end the text. The strings take 8 + 14 + 11 + 2 = 35 bytes, which
        // makes the record 288 + 35 + 8 = 331 bytes long.
        std::string Strings = std::string("File-21") + '\0' + "Collection-11" + '\0' + "Budget.csv" + '\0' + '\0' + '\0';
        std::vector<BYTE> Out(288 + Strings.size() + 8, 0);
        memcpy(Out.data() + 4, "ROOT", 4);
        const char* Handle = "File-21";
        // Writes the handle as 16-bit characters, low byte first: 'F' at 40, 'i' at 42, up to '1'
        // at 52. The high bytes are already zero.
        for (size_t I = 0; Handle[I] != 0; I++)
            Out[40 + 2 * I] = (BYTE)Handle[I];
        // The length counts from offset 200, where the field itself stands, to the end of the
        // record: 331 - 200 = 131.
        Lvx_Put16(Out.data() + 200, (WORD)(Out.size() - 200));
        Lvx_Put16(Out.data() + 202, changes);
        Lvx_Put16(Out.data() + 204, 3);
        Lvx_Put16(Out.data() + 210, 1);
        // Without a time the eight bytes stay zero, as a delete record needs them.
        if (access != NULL) {
            Lvx_Put32(Out.data() + 224, access->dwLowDateTime);
            Lvx_Put32(Out.data() + 228, access->dwHighDateTime);
        }
        Lvx_Put32(Out.data() + 272, attributes);
        Lvx_Put32(Out.data() + 284, lockOwner);
        memcpy(Out.data() + 288, Strings.data(), Strings.size());
        return Out;
    }
    // The records of golden/itemchange-records.txt by name, as hex text.
    // Each line's offset must be the count of bytes before it, so that a
    // slip in the hand-written dump shows as itself.
    static std::map<std::string, std::string> GoldenRecords()
    {
        std::map<std::string, std::string> Records;
        std::istringstream Text(PlvTest_ReadFile(PlvTest_SourceDir() + "/items/tests/golden/itemchange-records.txt"));
        std::string* Record = nullptr;
        std::string Line;
        while (std::getline(Text, Line)) {
            // Cuts off a trailing remark. In a line without '#', find gives npos and substr keeps
            // the whole line.
            Line = Line.substr(0, Line.find('#'));
            if (Line.find_first_not_of(' ') == std::string::npos)
                continue;
            if (Line[0] == '[') {
                // For "[lock]" the bracket closes at index 5, so substr(1, 4) gives "lock". The
                // pointer stays good while more records are added, since a std::map does not move
                // its elements.
                Record = &Records[Line.substr(1, Line.find(']') - 1)];
                continue;
            }
            size_t Colon = Line.find(':');
            if (Record == nullptr || Colon == std::string::npos) {
                ADD_FAILURE() << "not a line of a record: " << Line;
                continue;
            }
            // The record is kept as hex text with two digits to a byte. After 16 bytes the text
            // has 32 characters, and the next line must start with "16:"; the offsets are decimal.
            if (std::stoul(Line.substr(0, Colon)) != Record->size() / 2) {
                ADD_FAILURE() << "the line's offset is not byte " << Record->size() / 2 << ": " << Line;
                // An empty map also fails the count of records in the caller, so a slip here
                // cannot pass for a good comparison.
                return {};
            }
            std::istringstream Bytes(Line.substr(Colon + 1));
            // Reads the byte pairs separated by spaces. A pair of another length would shift the
            // bytes after it, so it is reported with its line.
            for (std::string Pair; Bytes >> Pair;) {
                EXPECT_EQ(Pair.size(), 2u) << Line;
                *Record += Pair;
            }
        }
        return Records;
    }
    // Gives lower-case digits. The golden file must use lower case as well, because the two are
    // compared as text.
    static std::string Hex(const std::vector<BYTE>& bytes)
    {
        std::string Out;
        for (BYTE B : bytes) {
            char Pair[3];
            snprintf(Pair, sizeof Pair, "%02x", B);
            Out += Pair;
        }
        return Out;
    }
    // A file that is not there reads as empty text, which the test of the unwanted notice relies
    // on. At most 65536 bytes are read. Sharing for writing lets the read succeed while another
    // handle has the file open for writing.
    static std::string ReadLocal(const WCHAR* path)
    {
        HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return {};
        std::string Out(65536, '\0');
        DWORD Read = 0;
        ReadFile(File, Out.data(), (DWORD)Out.size(), &Read, NULL);
        CloseHandle(File);
        Out.resize(Read);
        return Out;
    }
    static void WriteLocal(const WCHAR* path, const std::string& text)
    {
        // CREATE_ALWAYS empties an existing file first, so a shorter state does not leave the tail
        // of a longer one behind.
        HANDLE File = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, text.data(), (DWORD)text.size(), &Written, NULL);
        CloseHandle(File);
    }
    void RegisterDoubles()
    {
        int Status = -1;
        // Registers the module that stands in for the outside objects. A test that reaches the
        // change monitor or the editor calls this before anything else.
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
};

TEST_F(ItemNoticeTest, TheRecordsOfDeleteLockAndUnlockAreTheDriversLayout)
{
    TestItem Item;
    MakeDocument(Item);
    // Zeroed first, so the key is "ROOT" followed by zeros and matches the zeros that Expected
    // leaves after it.
    ItemChangeFacts Facts = {};
    memcpy(Facts.UserKey, "ROOT", 4);
    Facts.UserHandle = 5;
    Facts.Now.dwLowDateTime = 0x11223344;
    Facts.Now.dwHighDateTime = 0x01D9AABB;

    Facts.Kind = ItemChangeDeleted;
    EXPECT_EQ(LvItemChangeRecord(Item.Item, Facts), Expected(32, NULL, 0, 0)) << "a delete: no times";
    // Kind stays the same for the lock and the unlock; Locked alone decides. A lock carries the
    // attribute 0x1000000 and the user's handle 5 as owner, while an unlock has 0 for both
    // although UserHandle is still 5.
    Facts.Kind = ItemChangeLock;
    Facts.Locked = true;
    EXPECT_EQ(LvItemChangeRecord(Item.Item, Facts), Expected(64, &Facts.Now, 0x1000000, 5)) << "a lock";
    Facts.Locked = false;
    EXPECT_EQ(LvItemChangeRecord(Item.Item, Facts), Expected(64, &Facts.Now, 0, 0)) << "an unlock";

    // The same records whole, against the dumps written by hand from the
    // driver's layout.
    std::map<std::string, std::string> Golden = GoldenRecords();
    const struct {
        const char* Name;
        LONG Kind;
        bool Locked;
    } Cases[] = {{"delete", ItemChangeDeleted, false}, {"lock", ItemChangeLock, true}, {"unlock", ItemChangeLock, false}};
    // Together with the check for each name in the loop, the equal counts mean that the file holds
    // these three records and no other.
    EXPECT_EQ(Golden.size(), std::size(Cases));
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        ASSERT_EQ(Golden.count(C.Name), 1u);
        Facts.Kind = C.Kind;
        Facts.Locked = C.Locked;
        std::string Built = Hex(LvItemChangeRecord(Item.Item, Facts)), Want = Golden[C.Name];
        // Stops at the end of the shorter text as well, so records of different length are
        // handled. The index counts hex digits: index 401 is in byte 200.
        size_t Differs = std::mismatch(Built.begin(), Built.end(), Want.begin(), Want.end()).first - Built.begin();
        EXPECT_EQ(Built, Want) << "first difference at byte " << Differs / 2;
    }
}

TEST_F(ItemNoticeTest, TheUsersKeyIsHisNameUpperCasedAndTheShareIsHome)
{
    BYTE Key[32];
    ASSERT_TRUE(LvSysuserIdOfCaller(Key));
    WCHAR Name[64];
    DWORD Chars = 64;
    ASSERT_TRUE(GetUserNameW(Name, &Chars));
    // All 32 bytes are checked: the upper-cased name first, then zeros to the end. Of a name
    // longer than 32 characters the first 32 would be compared.
    for (DWORD I = 0; I < 32; I++) {
        char Want = I < wcslen(Name) ? (char)toupper((char)Name[I]) : 0;
        ASSERT_EQ((char)Key[I], Want) << I;
    }

    LvComPtr<NoticeServer> Server = LvComPtr_Make<NoticeServer>();
    WString Share;
    // The call returns the folder's handle and writes the share name into Share. With FolderType 0
    // the share is "Home"; with type 2, set further down, it is named from type and handle as
    // "Collection-14".
    EXPECT_EQ(LvDriveShareName(Server.Get(), Share), 14);
    EXPECT_EQ(std::u16string(Share.GetText()), u"\\\\PLV@srv\\Home");
    // While Name was read, Options held 0x10 with 0x800000 added; the next check shows that the
    // old value was put back afterwards.
    EXPECT_EQ(Server->NameReadWith, 0x800010) << "the network name";
    EXPECT_EQ(Server->Options, 0x10);
    Server->FolderType = 2;
    LvDriveShareName(Server.Get(), Share);
    EXPECT_EQ(std::u16string(Share.GetText()), u"\\\\PLV@srv\\Collection-14");
    Server.Reset();

    TestItem Item;
    MakeDocument(Item);
    FILE_ID_DESCRIPTOR Id;
    LvFileIdOfItem(Item.Item, &Id);
    // 4 bytes of size, 4 of type and 16 of object id make 24.
    EXPECT_EQ(Id.dwSize, 24u);
    EXPECT_EQ(Id.Type, ObjectIdType);
    // The id packs five values without padding: handle at 0, type at 4, parent handle at 6, parent
    // type at 10 and zeros at 12. The parent handle is not on a four-byte boundary, and the
    // Lvx_Get helpers take it from any byte address.
    const BYTE* Bytes = (const BYTE*)&Id.ObjectId;
    EXPECT_EQ(Lvx_Get32(Bytes), 21u);
    EXPECT_EQ(Lvx_Get16(Bytes + 4), 3u);
    EXPECT_EQ(Lvx_Get32(Bytes + 6), 11u);
    EXPECT_EQ(Lvx_Get16(Bytes + 10), 2u);
    EXPECT_EQ(Lvx_Get32(Bytes + 12), 0u);
}

TEST_F(ItemNoticeTest, TheChangeMonitorHearsOfEachParentAndTheItem)
{
    RegisterDoubles();
    TestItem Item;
    MakeDocument(Item);
    LvComPtr<NoticeServer> Server = LvComPtr_Make<NoticeServer>();
    ASSERT_EQ(Item.Item->AttachServerMap(Server.Get(), VARIANT_TRUE), S_OK);
    // The test gives up its own reference, so from here on the item has to keep the server alive
    // for the notices.
    Server.Reset();
    ASSERT_EQ(LvNotifyChangeMonitor(Item.Item, ItemChangeDeleted), S_OK);
    // The lock: the first parent is left out, the item's own lock state follows.
    Item.Item->put_IsLocked(VARIANT_TRUE);
    ASSERT_EQ(LvNotifyChangeMonitor(Item.Item, ItemChangeLock), S_OK);
    // Each id has the type in its top byte and the handle below it: 0x0200000B is type 2, handle
    // 11, and 0x03000015 is type 3, handle 21. The second number of the lock line, 33554443, is
    // 0x0200000B in decimal, which names the parent there.
    EXPECT_EQ(ReadLocal(u"C:\\IpcChangeNotifier.log"),
              "00000010 2 0200000B 0 http://srv/lvcgi/lv.py/Collection-11\\File-21\r\n"
              "00010000 33554443 03000015 0 http://srv/lvcgi/lv.py/\r\n");

    // No notices for an item that wants none.
    Item.Item->m_options |= 0x400000;
    // Without the old log, an empty read can only mean that the next call wrote nothing; the call
    // itself still answers S_OK.
    DeleteFileW(u"C:\\IpcChangeNotifier.log");
    EXPECT_EQ(LvNotifyChangeMonitor(Item.Item, ItemChangeDeleted), S_OK);
    EXPECT_EQ(ReadLocal(u"C:\\IpcChangeNotifier.log"), "");
}

TEST_F(ItemNoticeTest, TheEditHandOverEndsAsTheEditorReports)
{
    RegisterDoubles();
    // The path handed to the editor is made from this folder and the item's title, which gives the
    // C:\Cache\Budget.csv looked for in the log.
    wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
    CreateDirectoryW(u"C:\\Cache", NULL);
    struct Case {
        const char* State;
        HRESULT Result;
        LONG Status;
    };
    // The first two states both end the wait with S_OK. The third fails through the return value
    // alone and leaves the status at 0, so a caller must look at both.
    const Case Cases[] = {{"200000", S_OK, 0}, {"300000", S_OK, 0}, {"400000", E_FAIL, 0}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.State);
        // Written before the wait starts, so the answer is already there when the wait first asks.
        WriteLocal(u"C:\\IpcChangeNotifier.state", C.State);
        TestItem Item;
        MakeDocument(Item);
        LONG Status = 99;
        EXPECT_EQ(WaitForEditHandOver(Item.Item, &Status), C.Result);
        EXPECT_EQ(Status, C.Status);
    }
    std::string Log = ReadLocal(u"C:\\IpcChangeNotifier.log");
    EXPECT_NE(Log.find("20000000 0 03000015 0 C:\\Cache\\Budget.csv"), std::string::npos) << Log;
    EXPECT_NE(Log.find("EndWait 03000015 C:\\Cache\\Budget.csv"), std::string::npos) << Log;

    // Taken, then done a little later.
    WriteLocal(u"C:\\IpcChangeNotifier.state", "100000");
    TestItem Taken;
    MakeDocument(Taken);
    LONG Status = 99;
    // The thread changes the state 600 ms later, while the main thread is inside the wait; it
    // passes if the state 100000 keeps the wait going instead of ending it.
    std::thread Finisher([&]() {
        Sleep(600);
        WriteLocal(u"C:\\IpcChangeNotifier.state", "200000");
    });
    // EXPECT and not ASSERT: leaving the function here would destroy a thread that has not been
    // joined, which ends the whole process.
    EXPECT_EQ(WaitForEditHandOver(Taken.Item, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    Finisher.join();
}

TEST_F(ItemNoticeTest, AnEditorThatNeverTakesTheDocumentEndsTheWaitAfterTenSeconds)
{
    RegisterDoubles();
    wcscpy(LvsupModuleCore.CacheFolder, u"C:\\Cache");
    CreateDirectoryW(u"C:\\Cache", NULL);
    TestItem Item;
    MakeDocument(Item);
    LONG Status = 99;
    // No state is written in this test, so the wait has to end by itself. The unsigned subtraction
    // below stays right even if the tick counter wraps in between.
    DWORD Start = GetTickCount();
    EXPECT_EQ(WaitForEditHandOver(Item.Item, &Status), S_FALSE);
    EXPECT_EQ(Status, -203);
    EXPECT_GE(GetTickCount() - Start, 10000u);
}

}  // namespace
