// LVSelect: which outside component chooses for which item, and what each
// component's answer makes of the item (or of a list): the document
// provider's document items, its new document, its several documents, the
// selection-dialog object, the container browse with its retries; cancel
// and failures, and answers that do not fit the item's fields.
#include "items/enumobj.h"
#include "items/itemcustom.h"
#include "items/itemfields.h"
#include "lvgateway.h"
#include "items/itemselect.h"
#include "items/shellnew.h"
#include "itemtesting.h"
#include "operationtesting.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/records/lvxinfoeditor.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "win32/win32test.h"

#include "testing/peers.h"
#include "testing/plvtest.h"
#include "tests/tools/kvtfolderdouble.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The Server object of a map, by name.
class MapDouble : public NamedDispatch<IID_IServer> {
public:
    MapDouble() : NamedDispatch({u"Name", u"LumavaultAddress", u"UseProxy", u"ProxyAddress", u"AuthToken"}) {}

protected:
    // UseProxy is answered as a number and the other names as texts. Each call allocates a new
    // BSTR, which the caller has to free. These values come back in the provider's log when an
    // item passes its map's settings on.
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        if (name == u"UseProxy") {
            result->vt = VT_I4;
            result->lVal = 1;
            return S_OK;
        }
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(name == u"Name"               ? u"srv"
                                         : name == u"LumavaultAddress" ? u"https://srv"
                                         : name == u"ProxyAddress"     ? u"proxy:8080"
                                                                       : u"token-1");
        return S_OK;
    }
};


// The outside components are doubles driven by files on drive C: a test writes an answer file
// before the call and reads the component's log after it. They are registered anew for every test,
// so a test may unregister one without harming the next.
class ItemSelectTest : public ItemResourcesTest {
protected:
    void SetUp() override
    {
        ItemResourcesTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ITEMCAT.DLL", "PlvOutsideObjects.dll",
                                                   "PlvSelectionObjects.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // The libraries loaded through COM are unloaded before the base class takes away what they
        // were registered in.
        CoFreeUnusedLibraries();
        ItemResourcesTest::TearDown();
    }

    // A file that is not there reads as an empty text, so a component that was never called and
    // one that logged nothing look the same to the tests.
    static std::string ReadText(const WCHAR* path)
    {
        std::string Text;
        HANDLE File = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (File == INVALID_HANDLE_VALUE)
            return Text;
        char Buffer[4096];
        DWORD Read = 0;
        while (ReadFile(File, Buffer, sizeof Buffer, &Read, NULL) && Read > 0)
            Text.append(Buffer, Read);
        CloseHandle(File);
        return Text;
    }
    // CREATE_ALWAYS cuts an existing file to nothing, so each answer fully replaces the one before
    // it.
    static void WriteText(const WCHAR* path, const std::string& text)
    {
        HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, text.data(), (DWORD)text.size(), &Written, NULL);
        CloseHandle(File);
    }
    // Splits at CR LF. For "a\r\nb" the first end is 1 and the next start 3; then no end is found
    // and the rest, "b", is the last line. A closing CR LF adds no empty line, and an empty file
    // gives no lines at all.
    static std::vector<std::string> Lines(const WCHAR* path)
    {
        std::vector<std::string> Out;
        std::string Text = ReadText(path);
        size_t Start = 0;
        while (Start < Text.size()) {
            size_t End = Text.find("\r\n", Start);
            // Without a further line end, End is npos and the length is far too large; substr cuts
            // it to what is left.
            Out.push_back(Text.substr(Start, End - Start));
            Start = End == std::string::npos ? Text.size() : End + 2;
        }
        return Out;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& L : lines)
            if (L == line)
                return true;
        return false;
    }
    // The getter's HRESULT is not looked at: a call that fails without writing a string reads as
    // an empty text, like a field that is empty.
    static std::u16string Text(CItemObj* item, HRESULT (CItemObj::*get)(BSTR*))
    {
        LvBstr Value;
        (item->*get)(Value.Put());
        return Value.Get() != NULL ? Value.Get() : u"";
    }
    static LONG Number(CItemObj* item, HRESULT (CItemObj::*get)(LONG*))
    {
        // The start value tells a getter that wrote nothing from one that answered 0.
        LONG Value = -99;
        (item->*get)(&Value);
        return Value;
    }
    static std::u16string Custom(CItemObj* item, const WCHAR* name)
    {
        // A property that is missing gives "(none)", so it can be told from one that holds an
        // empty text. What is found is turned into a text in place, so numbers and texts can be
        // compared alike.
        LvVariant Value;
        if (GetCustomProp(item, 0, LvxTypeString, name, Value.Get()) != S_OK)
            return u"(none)";
        VariantChangeType(Value.Get(), Value.Get(), 0, VT_BSTR);
        return Value.Value.vt == VT_BSTR && Value.Value.bstrVal != NULL ? Value.Value.bstrVal : u"";
    }
    static std::u16string Prop(CItemObj* item, DWORD id)
    {
        WString Text;
        // Unlike Custom, this gives "(none)" for an empty text as well as for a missing one.
        return GetStringProp(item, id, Text) == 0 && !Text.IsEmpty() ? Text.GetText() : u"(none)";
    }
    // The phrase the item's error report holds; "" for none.
    static std::u16string Reported(CItemObj* item)
    {
        LvComPtr<IErrorReportObj> Report;
        if (item->m_errorReport == NULL ||
            FAILED(item->m_errorReport->QueryInterface(IID_IErrorReportObj, Report.PutVoid())))
            return u"";
        LvBstr Phrase;
        Report->get_ErrorPhrase(Phrase.Put());
        return Phrase.Get() != NULL ? Phrase.Get() : u"";
    }
    static void Put(CItemObj* item, HRESULT (CItemObj::*put)(BSTR), const WCHAR* text)
    {
        LvBstr Value(text);
        (item->*put)(Value.Get());
    }
    // Server map 7 and parent Collection-4 are what the provider is expected to hear of later. The
    // item gets a pointer to m_map, a member of the fixture, which outlives the items declared in
    // a test's body.
    void Document(TestItem& item)
    {
        item.OfType(3);
        item.Item->put_LVServerMapId(7);
        item.Item->AttachServerMap(&m_map, VARIANT_FALSE);
        Put(item.Item, &CItemObj::put_ParentHandle, u"Collection-4");
    }

    // An item of the library's module, whose members the doubles reach
    // late-bound through its type library.
    static IItemObj* ModuleItem(LONG type)
    {
        // The caller owns the reference returned and takes it with Attach; NULL means that the
        // class could not be found or created.
        CLSID Class;
        IItemObj* Item = NULL;
        if (CLSIDFromProgID(u"LVITEMCATLib.ItemObj", &Class) != S_OK ||
            CoCreateInstance(Class, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, (void**)&Item) != S_OK)
            return NULL;
        Item->put_TypeNum(type);
        return Item;
    }
    static std::u16string ModuleText(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
    {
        LvBstr Value;
        (item->*get)(Value.Put());
        return Value.Get() != NULL ? Value.Get() : u"";
    }

    MapDouble m_map;
};

// The text up to the first hyphen is skipped and the rest must be a decimal number to its last
// character, so "Collection--3" gives -3. Values up to 4294967295 are taken and stored in a LONG,
// where that one becomes -1; one more is refused. Blanks, hex digits and a missing number are
// refused too.
TEST_F(ItemSelectTest, ProviderNumbersAreDecimalAfterTheClassName)
{
    struct Case {
        const char* Text;
        bool Read;
        LONG Value;
    } Cases[] = {
        {"17", true, 17},           {"Document-17", true, 17}, {"-5", true, -5},
        {"4294967295", true, -1},   {"4294967296", false, 0},  {"", false, 0},
        {"Document-", false, 0},    {"12a", false, 0},         {"Collection--3", true, -3},
        {" 7", false, 0},           {"0x10", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        LONG Value = 0;
        EXPECT_EQ(LvOdmaNumber(C.Text, &Value), C.Read);
        if (C.Read) {
            EXPECT_EQ(Value, C.Value);
        }
    }
}

TEST_F(ItemSelectTest, EachItemKindSelectsThroughItsComponent)
{
    const std::u16string NamespaceKey = u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}\\InProcServer32";
    // Provider and Namespace say what is registered, Options go into the item and Flags into the
    // call. A document prefers the provider, a collection the namespace, and users and groups take
    // the dialog. Bit 0x20 in the options or 0x4000 in the flags steers an item back to the
    // dialog.
    struct Case {
        const char* What;
        WORD Type;
        DWORD Options;
        LONG Flags;
        bool Provider;
        bool Namespace;
        const char* Component;    // "provider", "dialog", "namespace" or "refused"
        LONG Status;
    } Cases[] = {
        {"a document with the provider", 3, 0, 0, true, true, "provider", -1},
        {"a document told to keep away", 3, 0x20, 0, true, true, "dialog", 0},
        {"a document without the provider", 3, 0, 0, false, true, "dialog", 0},
        {"a collection without the namespace", 2, 0, 0, true, false, "dialog", 0},
        {"a collection with the namespace", 2, 0, 0, true, true, "namespace", -202},
        {"a document as a container", 3, 0, 0x10000, true, true, "namespace", -202},
        {"a collection told to keep away", 2, 0, 0x4000, true, true, "dialog", 0},
        {"a server with the namespace", 1, 0, 0, true, true, "refused", -222},
        {"a user, whatever it is told", 14, 0, 0x2000, true, true, "dialog", 0},
        {"a group", 15, 0, 0, true, true, "dialog", 0},
        {"a document's container browse", 3, 0, 0x2000, true, true, "refused", -222},
    };
    // Result 2 is the provider's cancel, so a case that reaches the provider ends with -1 and the
    // one component can be told from the others by its status too.
    WriteText(u"C:\\LvOdma.answer", "result\t2\n");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Both logs are removed before each case, as a log with lines in it is the proof that its
        // component was called.
        DeleteFileW(u"C:\\LvOdma.log");
        DeleteFileW(u"C:\\SelectDialogObject.log");
        // Both keys are set or deleted in every case, so that nothing registered for one case
        // decides the next.
        if (C.Provider)
            RegistryKey(HKEY_CLASSES_ROOT, LVODMA_PROVIDER_KEY).SetString(u"LVODMA", NULL);
        else
            RegDeleteTreeW(HKEY_CLASSES_ROOT, LVODMA_PROVIDER_KEY);
        if (C.Namespace)
            RegistryKey(HKEY_CLASSES_ROOT, NamespaceKey.c_str()).SetString(u"kvt.dll", NULL);
        else
            RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}");
        TestItem Item;
        Item.OfType(C.Type);
        Item.Item->m_options |= C.Options;
        LONG Status = 99;
        EXPECT_EQ(Item.Item->LVSelect(C.Flags, &Status), C.Status == 0 ? S_OK : S_FALSE);
        EXPECT_EQ(Status, C.Status);
        std::string Component = C.Component;
        EXPECT_EQ(!Lines(u"C:\\LvOdma.log").empty(), Component == "provider");
        EXPECT_EQ(!Lines(u"C:\\SelectDialogObject.log").empty(), Component == "dialog");
        if (Component == "namespace") {
            // The namespace is registered but there is no folder behind it here. Status -202 with
            // this phrase therefore shows that the browse was tried, while -222 means that the
            // item was refused beforehand.
            EXPECT_EQ(Reported(Item.Item), u"Fehler im Ordnersuchdialogfeld.") << "no namespace folder to browse";
        }
        if (Component == "refused") {
            EXPECT_EQ(Reported(Item.Item), u"Ungültiges Objektformat");
        }
    }
    TestItem Item;
    EXPECT_EQ(Item.Item->LVSelect(0, nullptr), E_POINTER);

    // The provider hears of a non-container that is no document, and of
    // the caller's wishes, in its flag word.
    DeleteFileW(u"C:\\LvOdma.log");
    RegistryKey(HKEY_CLASSES_ROOT, LVODMA_PROVIDER_KEY).SetString(u"LVODMA", NULL);
    TestItem Bulletin;
    Bulletin.OfType(8);
    LONG Status = 99;
    EXPECT_EQ(Bulletin.Item->LVSelect(0x40 | 0x20 | 0x100, &Status), S_FALSE);
    EXPECT_TRUE(Has(Lines(u"C:\\LvOdma.log"), "SelectDoc 2C000000")) << "0x80 added, 0x40, 0x20 and 0x100 heard";
}

// Settings go out to the provider under its global name, and the chosen document's values come
// back by number. The log lines are looked for one by one, so their order is not checked.
TEST_F(ItemSelectTest, TheProviderIsGivenTheSettingsAndItsDocumentFillsTheItem)
{
    // The doc line names the chosen document, and each item line gives a document, a number and
    // the value to answer for it. Here 200 is the handle, 202 the server map, 201 the parent, 112
    // the locking user, 101 the local file and 4 the title.
    WriteText(u"C:\\LvOdma.answer",
              "flags\t1\n"
              "doc\t::ODMA\\LVODMA\\Document-17\n"
              "item\t::LVODMGLOBAL::\t316\t5\n"
              "item\t::ODMA\\LVODMA\\Document-17\t200\tDocument-17\n"
              "item\t::ODMA\\LVODMA\\Document-17\t202\t9\n"
              "item\t::ODMA\\LVODMA\\Document-17\t201\tCollection-12\n"
              "item\t::ODMA\\LVODMA\\Document-17\t112\t31\n"
              "item\t::ODMA\\LVODMA\\Document-17\t101\tC:\\Work\\Plan.txt\n"
              "item\t::ODMA\\LVODMA\\Document-17\t4\tPlan\n"
              "item\t::ODMA\\LVODMA\\Document-17\t102\tThe plan\n"
              "item\t::ODMA\\LVODMA\\Document-17\t103\ttext/plain\n"
              "item\t::ODMA\\LVODMA\\Document-17\t113\tUser-6\n"
              "item\t::ODMA\\LVODMA\\Document-17\t110\tother\n"
              "item\t::ODMA\\LVODMA\\Document-17\t318\t0\n"
              "item\t::ODMA\\LVODMA\\Document-17\t319\t44\n");
    TestItem Item;
    Document(Item);
    LvVariant Caption;
    Caption.Value = TestText(u"Choose a plan");
    // Caption and view style are read from custom properties of the item itself; they reach the
    // provider as 322 and 323 in the lines expected below.
    PutCustomProp(Item.Item, 0, LvxTypeString, u"LVSelect Caption", Caption.Get());
    Caption.Reset();
    VARIANT Style = TestLong(2);
    PutCustomProp(Item.Item, 0, LvxTypeInteger, u"LVSelect ViewStyle", &Style);
    LONG Status = 99;
    ASSERT_EQ(Item.Item->LVSelect(0x10, &Status), S_OK);
    EXPECT_EQ(Status, 0);

    std::vector<std::string> Log = Lines(u"C:\\LvOdma.log");
    for (const char* Line :
         {"Set ::LVODMGLOBAL:: 322 Choose a plan", "Set ::LVODMGLOBAL:: 323 2", "Set ::LVODMGLOBAL:: 110 srv",
          "Set ::LVODMGLOBAL:: 105 https://srv/lvcgi/lv.py/", "Set ::LVODMGLOBAL:: 107 proxy:8080",
          "Set ::LVODMGLOBAL:: 104 token-1", "Set ::LVODMGLOBAL:: 201 Collection-4", "Set ::LVODMGLOBAL:: 202 7",
          "Set ::LVODMGLOBAL:: 220 3", "SelectDoc 33000002", "Set ::LVODMGLOBAL:: 315 5"}) {
        EXPECT_TRUE(Has(Log, Line)) << Line;
    }
    EXPECT_EQ(Custom(Item.Item, u"LVServer AuthToken"), u"token-1") << "the map's settings on the item";

    // Only the number of the provider's "Document-17" is kept. The class part comes from the
    // item's own type 3, whose handles begin with File.
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_Handle), u"File-17");
    EXPECT_EQ(Number(Item.Item, &CItemObj::get_TypeNum), 3);
    EXPECT_EQ(Number(Item.Item, &CItemObj::get_HandleNum), 17);
    // The item started with map 7 and parent Collection-4; the answer's values replace both.
    EXPECT_EQ(Item.Item->m_serverMapId, 9);
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_ParentHandle), u"Collection-12");
    EXPECT_EQ(Number(Item.Item, &CItemObj::get_LockedByNum), 31);
    // ReadOnly starts as the opposite of what is expected, so a getter that wrote nothing would be
    // noticed. The test of the record below does the same the other way round.
    VARIANT_BOOL ReadOnly = VARIANT_TRUE;
    Item.Item->get_IsReadOnly(&ReadOnly);
    EXPECT_EQ(ReadOnly, VARIANT_FALSE) << "the provider's flag word lets it be written";
    EXPECT_EQ(Prop(Item.Item, ItemPropName), u"C:\\Work\\Plan.txt");
    EXPECT_EQ(Prop(Item.Item, 2), u"Plan");
    EXPECT_EQ(Prop(Item.Item, 4), u"The plan");
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_MimeType), u"text/plain");
    // The answer says User-6; the number alone is kept, as a text.
    EXPECT_EQ(Custom(Item.Item, u"LVServer UserHandle"), u"6");
    EXPECT_EQ(Custom(Item.Item, u"LVServer Name"), u"other");
    EXPECT_EQ(Custom(Item.Item, u"LVX SrcContentLinkId"), u"(none)") << "0 is not written";
    EXPECT_EQ(Custom(Item.Item, u"LVWIP TrackId"), u"44");
    EXPECT_EQ(Reported(Item.Item), u"");
}

// The provider can hand over a whole info block instead of single values. The title and summary
// come from the block, and the title given as item 4 is ignored, but the number in the handle item
// still counts.
TEST_F(ItemSelectTest, ARecordFromTheProviderBecomesTheItemsOwn)
{
    TestItem Source;
    Source.OfType(3);
    Put(Source.Item, &CItemObj::put_Title, u"From the record");
    Put(Source.Item, &CItemObj::put_Summary, u"Recorded");
    DWORD Size = LvxInfoBlock_Size(Source.Item->m_infoBlock);
    std::string Hex;
    // Each byte becomes two hex digits, so the block fits on one line of the answer file; the
    // third char of Pair is for the closing zero.
    for (DWORD At = 0; At < Size; At++) {
        char Pair[3];
        snprintf(Pair, sizeof Pair, "%02X", Source.Item->m_infoBlock[At]);
        Hex += Pair;
    }
    WriteText(u"C:\\LvOdma.answer", "doc\tD1\nitem\tD1\t200\tDocument-23\nitem\tD1\t4\tnot used\nblock\tD1\t" + Hex +
                                        "\n");
    TestItem Item;
    Document(Item);
    LONG Status = 99;
    ASSERT_EQ(Item.Item->LVSelect(0, &Status), S_OK);
    EXPECT_EQ(Prop(Item.Item, 2), u"From the record");
    EXPECT_EQ(Prop(Item.Item, 4), u"Recorded");
    EXPECT_EQ(Number(Item.Item, &CItemObj::get_HandleNum), 23) << "the handle item over the record";
    VARIANT_BOOL ReadOnly = VARIANT_FALSE;
    Item.Item->get_IsReadOnly(&ReadOnly);
    EXPECT_EQ(ReadOnly, VARIANT_TRUE) << "no writable flag";
}

// Result 2 is a cancel and gives -1, result 6 gives -2, and neither leaves a phrase in the error
// report. Results 1 and 3 are failures and share -201 and its phrase. In each case the handle is
// still File without a number.
TEST_F(ItemSelectTest, CancelAndTheProvidersFailuresGiveTheirStatus)
{
    struct Case {
        const char* Answer;
        LONG Status;
        const char16_t* Phrase;
    } Cases[] = {
        {"result\t2\n", -1, u""},
        {"result\t6\n", -2, u""},
        {"result\t1\n", -201, u"Fehler im Objektsuchdialogfeld."},
        {"result\t3\n", -201, u"Fehler im Objektsuchdialogfeld."},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Answer);
        WriteText(u"C:\\LvOdma.answer", C.Answer);
        TestItem Item;
        Document(Item);
        LONG Status = 99;
        EXPECT_EQ(Item.Item->LVSelect(0, &Status), S_FALSE);
        EXPECT_EQ(Status, C.Status);
        EXPECT_EQ(Reported(Item.Item), C.Phrase);
        EXPECT_EQ(Text(Item.Item, &CItemObj::get_Handle), u"File") << "the item is left as it was";
    }
}

// Most of the answers carry a good handle, Document-3, and one bad value, so the refusal can be
// put down to that value alone. Each of them ends in -201 with the same phrase as a failing
// provider.
TEST_F(ItemSelectTest, AnAnswerThatDoesNotFitTheItemIsRefused)
{
    const std::string Long(300, 'x');
    const std::string Id(100, 'd');
    // In the block case the size field FF000000 reads as 255 with the low byte first, but only 4 +
    // 40 = 44 bytes follow in the line. Number 310 gives a record's size without a block: 20 is
    // below and 70000 above what is taken.
    struct Case {
        const char* What;
        std::string Answer;
    } Cases[] = {
        {"no id", "doc\t\n"},
        {"no handle", "doc\tD1\n"},
        {"a handle too long", "doc\tD1\nitem\tD1\t200\tDocument-" + Long + "\n"},
        {"a server-map id that is no number", "doc\tD1\nitem\tD1\t200\tDocument-3\nitem\tD1\t202\tseven\n"},
        {"a locking user that is no number", "doc\tD1\nitem\tD1\t200\tDocument-3\nitem\tD1\t112\t3x\n"},
        {"a local file with a line break", "doc\tD1\nitem\tD1\t200\tDocument-3\nitem\tD1\t101\tC:\\a\rb.txt\n"},
        {"a local file too long", "doc\tD1\nitem\tD1\t200\tDocument-3\nitem\tD1\t101\tC:\\" + Long + "\n"},
        {"a record too small", "doc\tD1\nitem\tD1\t200\tDocument-3\nitem\tD1\t310\t20\n"},
        {"a record too large", "doc\tD1\nitem\tD1\t200\tDocument-3\nitem\tD1\t310\t70000\n"},
        {"a record whose size field runs past it",
         "doc\tD1\nitem\tD1\t200\tDocument-3\nblock\tD1\t" + std::string("FF000000") + std::string(80, '0') + "\n"},
        {"an id that fills its buffer", "doc\t" + Id + "\nitem\t" + Id + "\t200\tDocument-3\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        WriteText(u"C:\\LvOdma.answer", C.Answer);
        TestItem Item;
        Document(Item);
        LONG Status = 99;
        EXPECT_EQ(Item.Item->LVSelect(0, &Status), S_FALSE);
        EXPECT_EQ(Status, -201);
        EXPECT_EQ(Reported(Item.Item), u"Fehler im Objektsuchdialogfeld.");
    }
}

// Flag 0x1 makes the call NewDoc instead of SelectDoc. The item's fields are set on the new
// document NEW, which is then saved under the id D9; from there on values are read from D9, so the
// item ends up as File-9 in Collection-2.
TEST_F(ItemSelectTest, ANewDocumentIsDescribedToTheProviderAndSavedAs)
{
    WriteText(u"C:\\LvOdma.answer", "doc\tNEW\nsaveas\tD9\nitem\tD9\t200\tDocument-9\nitem\tD9\t201\tCollection-2\n");
    TestItem Item;
    Document(Item);
    Put(Item.Item, &CItemObj::put_Title, u"Letter");
    Put(Item.Item, &CItemObj::put_MimeType, u"text/plain");
    // This replaces the Collection-4 set by Document, and since only a number is given the
    // provider hears "2" and no class name.
    Item.Item->put_Parent(2);
    LONG Status = 99;
    ASSERT_EQ(Item.Item->LVSelect(0x1, &Status), S_OK);
    std::vector<std::string> Log = Lines(u"C:\\LvOdma.log");
    for (const char* Line : {"NewDoc 33000000 text/plain", "Set NEW 220 3", "Set NEW 200 File", "Set NEW 201 2",
                             "Set NEW 4 Letter", "SaveAs NEW text/plain"}) {
        EXPECT_TRUE(Has(Log, Line)) << Line;
    }
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_Handle), u"File-9") << "the saved document's";
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_ParentHandle), u"Collection-2");
}

// The provider's answer SEL stands for the whole selection, and its list lines name the members.
// The items that were in the list are replaced by one item for each member.
TEST_F(ItemSelectTest, SeveralDocumentsBecomeTheItemsOfTheList)
{
    WriteText(u"C:\\LvOdma.answer",
              "doc\tSEL\nlist\tD1\nlist\tD2\n"
              "item\tD1\t200\tDocument-1\nitem\tD1\t201\t12\nitem\tD1\t4\tOne\nitem\tD1\t319\t5\n"
              "item\tD2\t200\tDocument-2\nitem\tD2\t202\t8\nitem\tD2\t4\tTwo\n");
    LvComPtr<CEnumObj> List = LvComPtr_Make<CEnumObj>();
    // The one item in the list supplies type, server map and settings for the question. It is not
    // part of the result, which holds two new items.
    CItemObj* Held = List->NewItem(false);
    Held->put_TypeNum(3);
    Held->put_LVServerMapId(7);
    Held->AttachServerMap(&m_map, VARIANT_FALSE);
    LONG Status = 99;
    ASSERT_EQ(LvSelectViaDocumentManager(List.Get(), 0, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    std::vector<std::string> Log = Lines(u"C:\\LvOdma.log");
    // The flag word is the 33000000 of a single document with the top bit, 80000000, added for a
    // multiple selection.
    EXPECT_TRUE(Has(Log, "SelectDoc B3000000")) << "a multiple selection with the one item's settings";
    EXPECT_TRUE(Has(Log, "Set ::LVODMGLOBAL:: 110 srv"));
    EXPECT_TRUE(Has(Log, "Get SEL 700"));
    EXPECT_TRUE(Has(Log, "Get SEL 702"));
    ASSERT_EQ(List->m_count, 2);
    CItemObj* First = List->FirstLive();
    CItemObj* Second = List->NextLive(First);
    EXPECT_EQ(Text(First, &CItemObj::get_Handle), u"File-1");
    // D1 gives its parent as a bare 12 without a class name, so the number is read here and not a
    // parent handle.
    EXPECT_EQ(Number(First, &CItemObj::get_Parent), 12) << "the parent as a number";
    EXPECT_EQ(Prop(First, 2), u"One");
    EXPECT_EQ(Custom(First, u"LVWIP TrackId"), u"(none)") << "not read for a list";
    EXPECT_EQ(Text(Second, &CItemObj::get_Handle), u"File-2");
    EXPECT_EQ(Second->m_serverMapId, 8);

    // A member that does not fit leaves the list empty.
    WriteText(u"C:\\LvOdma.answer", "doc\tSEL\nlist\tD1\nlist\tD2\nitem\tD1\t200\tDocument-1\n");
    EXPECT_EQ(LvSelectViaDocumentManager(List.Get(), 0, &Status), S_FALSE);
    EXPECT_EQ(Status, -201);
    EXPECT_EQ(List->m_count, 0);
    // A cancel, and a new document, which a list cannot be.
    WriteText(u"C:\\LvOdma.answer", "result\t2\n");
    EXPECT_EQ(LvSelectViaDocumentManager(List.Get(), 0, &Status), S_FALSE);
    EXPECT_EQ(Status, -1);
    // A list is turned away with E_NOTIMPL and status -502, where a cancelled or failed selection
    // returns S_FALSE.
    EXPECT_EQ(LvSelectViaDocumentManager(List.Get(), 0x1, &Status), E_NOTIMPL);
    EXPECT_EQ(Status, -502);
}

// The method is found by its name in small letters, so case does not matter to late-bound callers,
// and the list may be empty when it is called.
TEST_F(ItemSelectTest, TheListsLateBoundSelectFillsIt)
{
    WriteText(u"C:\\LvOdma.answer", "doc\tSEL\nlist\tD1\nitem\tD1\t200\tDocument-1\n");
    LvComPtr<CEnumObj> List = LvComPtr_Make<CEnumObj>();
    IDispatch* Dispatch = static_cast<IEnumObj*>(List.Get());
    LPOLESTR Name = (LPOLESTR)u"lvselect";
    DISPID Id = 0;
    ASSERT_EQ(Dispatch->GetIDsOfNames(IID_NULL, &Name, 1, 0, &Id), S_OK);
    EXPECT_EQ(Id, 0x10001);
    SHORT Flags = 0;
    VARIANT Argument;
    VariantInit(&Argument);
    // The flags are passed as a script might pass them, by reference and as a 16-bit number, and
    // are still understood.
    Argument.vt = VT_BYREF | VT_I2;
    Argument.byref = &Flags;
    DISPPARAMS Params = {&Argument, NULL, 1, 0};
    VARIANT Result;
    VariantInit(&Result);
    // The id is that of a method, so reading it as a property is refused; the same parameters
    // succeed as a method call right after.
    EXPECT_EQ(Dispatch->Invoke(Id, IID_NULL, 0, DISPATCH_PROPERTYGET, &Params, &Result, NULL, NULL), E_INVALIDARG);
    ASSERT_EQ(Dispatch->Invoke(Id, IID_NULL, 0, DISPATCH_METHOD, &Params, &Result, NULL, NULL), S_OK);
    // The late-bound call has no status argument; the status comes back as its result.
    EXPECT_EQ(Result.vt, VT_I4);
    EXPECT_EQ(Result.lVal, 0);
    ASSERT_EQ(List->m_count, 1);
    EXPECT_EQ(Text(List->FirstLive(), &CItemObj::get_Handle), u"File-1");
}

// The dialog object sets the fields of the item it is given by their names, so the item must come
// from the registered module. The logged line holds the flags 8 and the type 14, and User-6 is put
// together from type 14 and handle 6.
TEST_F(ItemSelectTest, TheDialogObjectCopiesItsChoiceIntoTheItem)
{
    WriteText(u"C:\\SelectDialogObject.answer", "TypeNum\t14\nHandleNum\t6\nTitle\tBob\n");
    LvComPtr<IItemObj> Item;
    Item.Attach(ModuleItem(14));
    ASSERT_NE(Item.Get(), nullptr);
    LONG Status = 99;
    ASSERT_EQ(Item->LVSelect(0x8, &Status), S_OK);
    EXPECT_EQ(Lines(u"C:\\SelectDialogObject.log"), std::vector<std::string>{"SelectItem 8 14"});
    EXPECT_EQ(ModuleText(Item.Get(), &IItemObj::get_Handle), u"User-6");
    EXPECT_EQ(ModuleText(Item.Get(), &IItemObj::get_Title), u"Bob");

    // The dialog object may answer with a status instead of a choice. It is passed on as it is,
    // and S_OK turns into S_FALSE.
    WriteText(u"C:\\SelectDialogObject.answer", "status\t-1\n");
    EXPECT_EQ(Item->LVSelect(0, &Status), S_FALSE);
    EXPECT_EQ(Status, -1);
}

TEST_F(ItemSelectTest, WithoutTheDialogObjectTheSelectionFails)
{
    int Code = -1;
    // SetUp has registered the library, so it has to be taken out again here to make the object's
    // class unknown.
    PlvTest_RunProgram({PLV_REGSVR, "/u", "PlvSelectionObjects.dll"}, &Code, {}, -1, -1, true);
    TestItem Item;
    Item.OfType(14);
    LONG Status = 99;
    EXPECT_EQ(Item.Item->LVSelect(0, &Status), S_FALSE);
    EXPECT_EQ(Status, -202) << "not registered";
    EXPECT_EQ(Reported(Item.Item), u"Objektauswahldialog nicht gefunden.");
}

// Each line of the answer file serves one browse: -221 is no usable choice, a document has the
// wrong type, and Collection-9 fits. The first two each bring up a message box and another browse,
// which makes three browses and two boxes.
TEST_F(ItemSelectTest, TheContainerBrowseAsksAgainUntilAFolderOfTheTypeIsChosen)
{
    WriteText(u"C:\\LVCMS.answer", "-221\n0\t3\tDocument-5\tPlan\n0\t2\tCollection-9\tReports\n");
    // The answers to the boxes are queued beforehand, as LVSelect does not return while a box is
    // waiting.
    Win32Test_AnswerMessageBox(IDOK, u"Collection");
    Win32Test_AnswerMessageBox(IDOK, u"Collection");
    LvComPtr<IItemObj> Item;
    Item.Attach(ModuleItem(2));
    ASSERT_NE(Item.Get(), nullptr);
    LONG Status = 99;
    ASSERT_EQ(Item->LVSelect(0x2000, &Status), S_OK);
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Lines(u"C:\\LVCMS.log").size(), 3u);
    EXPECT_EQ(ModuleText(Item.Get(), &IItemObj::get_Handle), u"Collection-9");
    EXPECT_EQ(ModuleText(Item.Get(), &IItemObj::get_Title), u"Reports");
    std::vector<WIN32TEST_MESSAGEBOX> Boxes = Win32Test_MessageBoxes();
    ASSERT_EQ(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Caption, u"Lumavault");
    EXPECT_EQ(Boxes[0].Text, u"Es muss ein Lumavault-Container-Objekt des Typs Collection ausgewählt werden.");
    EXPECT_NE(Boxes[0].Type & MB_TOPMOST, 0u) << "no active window to own it";

    // The user's cancel ends it with the browse's status.
    WriteText(u"C:\\LVCMS.answer", "");
    DeleteFileW(u"C:\\LVCMS.log");
    EXPECT_EQ(Item->LVSelect(0x2000, &Status), S_FALSE);
    EXPECT_EQ(Status, -1);
}

// A namespace item's id: "MT", the record flags at 4, its type, its handle,
// its server map's id at 16, its name at 32 and the flag word after it.
std::vector<BYTE> KvtId(WORD type, DWORD handle, DWORD mapId, const std::u16string& name)
{
    // Fixed part, name with its closing zero, and a flag word of 4 bytes: for "srv" that is 32 + 8
    // + 4 = 44. The vector is zero-filled, so the record flags, the closing zero and the flag word
    // need no writing.
    std::vector<BYTE> Id(32 + (name.size() + 1) * 2 + 4, 0);
    // Only the low byte of the length is written and the high one stays 0, so the id must not
    // exceed 255 bytes, which allows names of up to 108 characters.
    Id[0] = (BYTE)Id.size();
    Id[2] = 'M';
    Id[3] = 'T';
    memcpy(Id.data() + 6, &type, 2);
    memcpy(Id.data() + 8, &handle, 4);
    memcpy(Id.data() + 16, &mapId, 4);
    memcpy(Id.data() + 32, name.c_str(), name.size() * 2);
    return Id;
}


// Makes a fresh list for each browse, since whoever calls a shell browse has to free the list it
// returns.
LPITEMIDLIST ShellList(const std::vector<KvtBytes>& ids) { return KvtTest_Alloc(KvtTest_List(ids)); }

// Adds a desktop made of doubles, with an ordinary folder beside the namespace, so that a chosen
// list can be followed from the desktop down without a real shell.
class NamespaceSelectTest : public ItemSelectTest {
protected:
    void SetUp() override
    {
        ItemSelectTest::SetUp();
        RegistryKey(HKEY_CLASSES_ROOT, u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}\\InProcServer32")
            .SetString(u"kvt.dll", NULL);
        Desktop.Children = {{KvtTest_PlainId("Documents"), &Documents}, {NamespaceId, &Namespace}};
        ShellTest_SetDesktopFolder(&Desktop);
    }
    void TearDown() override
    {
        // The shell is told to forget the desktop while the double still exists; the members are
        // destroyed only after TearDown.
        ShellTest_SetDesktopFolder(NULL);
        ItemSelectTest::TearDown();
    }

    const std::vector<BYTE> NamespaceId = KvtTest_PlainId("{lumavault}");
    KvtFolderDouble Desktop, Documents, Namespace{true};
};

TEST_F(NamespaceSelectTest, TheChosenContainerGivesItsServerMapTypeHandleAndName)
{
    std::u16string Title;
    // The handler stands in for the user. It notes the title shown and returns the path from the
    // desktop: the namespace, the server map with id 7 and the collection with handle 9.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
        Title = Info.lpszTitle != NULL ? Info.lpszTitle : u"";
        return ShellList({NamespaceId, KvtId(1, 0, 7, u"srv"), KvtId(2, 9, 7, u"Reports")});
    });
    TestItem Item;
    Item.OfType(2);
    LONG Status = 99;
    ASSERT_EQ(Item.Item->LVSelect(0, &Status), S_OK) << Status;
    EXPECT_EQ(Status, 0);
    EXPECT_EQ(Title, u"Lumavault-Sammlung auswählen.");
    EXPECT_EQ(Item.Item->m_serverMapId, 7);
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_Handle), u"Collection-9");
    EXPECT_EQ(Prop(Item.Item, 2), u"Reports");
    // The one name of the chosen container fills both the title and the name property.
    EXPECT_EQ(Prop(Item.Item, ItemPropName), u"Reports");

    // The caller's caption; a cancel leaves the item as it is.
    LvVariant Caption;
    Caption.Value = TestText(u"Where to?");
    PutCustomProp(Item.Item, 0, LvxTypeString, u"LVSelect Caption", Caption.Get());
    Caption.Reset();
    // A NULL list is a cancel: the status is -1, no phrase is reported and the choice made before
    // stays on the item. The title now shown is the caller's, in place of the usual one for a
    // collection.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW& Info, HWND) {
        Title = Info.lpszTitle;
        return (LPITEMIDLIST)NULL;
    });
    EXPECT_EQ(Item.Item->LVSelect(0, &Status), S_FALSE);
    EXPECT_EQ(Status, -1);
    EXPECT_EQ(Title, u"Where to?");
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_Handle), u"Collection-9");
    EXPECT_EQ(Reported(Item.Item), u"");
}

// When the namespace can supply an item's record, the record is taken as a whole. It comes from
// Source, which was given a title and a handle but no server map, so the map id 4 must come from
// the chosen path.
TEST_F(NamespaceSelectTest, AChosenItemsRecordBecomesTheItems)
{
    TestItem Source;
    Source.OfType(5);
    Source.Item->put_HandleNum(31);
    Put(Source.Item, &CItemObj::put_Title, u"Dates");
    DWORD Size = LvxInfoBlock_Size(Source.Item->m_infoBlock);
    // The bytes are copied, so the folder double does not depend on Source's own block.
    Namespace.ItemRecord.assign(Source.Item->m_infoBlock, Source.Item->m_infoBlock + Size);
    ShellTest_AnswerBrowse([&](const BROWSEINFOW&, HWND) {
        return ShellList({NamespaceId, KvtId(1, 0, 4, u"srv"), KvtId(5, 31, 4, u"Dates")});
    });
    TestItem Item;
    Item.OfType(5);
    LONG Status = 99;
    ASSERT_EQ(Item.Item->LVSelect(0, &Status), S_OK);
    EXPECT_EQ(Item.Item->m_serverMapId, 4) << "the server map named by the map's id";
    EXPECT_EQ(Text(Item.Item, &CItemObj::get_Handle), u"Calendar-31");
    EXPECT_EQ(Prop(Item.Item, 2), u"Dates");

    // Something outside the namespace, without a name, is no choice.
    ShellTest_AnswerBrowse([&](const BROWSEINFOW&, HWND) { return ShellList({KvtTest_PlainId("Documents")}); });
    TestItem Other;
    Other.OfType(2);
    EXPECT_EQ(Other.Item->LVSelect(0, &Status), S_FALSE);
    EXPECT_EQ(Status, -221);
    // The item was of type 2 before the call. A choice that cannot be used clears the type, unlike
    // a cancel, which leaves the item alone.
    EXPECT_EQ(Number(Other.Item, &CItemObj::get_TypeNum), 0);
}

// A bulletin chosen through the provider, checked against the emulated
// server, which holds replies under the bulletins they answer.
class BulletinSelectTest : public ItemOperationTest {
protected:
    // The provider is registered before the server is started, and its key is set by hand because
    // LVSelect looks for that key to decide whether to use the provider.
    void SetUp() override
    {
        ItemOperationTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvOutsideObjects.dll", "PlvSelectionObjects.dll"},
                                                   &Status);
        ASSERT_EQ(Status, 0) << Out;
        RegistryKey(HKEY_CLASSES_ROOT, LVODMA_PROVIDER_KEY).SetString(u"LVODMA", NULL);
        StartWith("bulletins.json");
    }
    static void Answer(const std::string& text)
    {
        HANDLE File = CreateFileW(u"C:\\LvOdma.answer", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, text.data(), (DWORD)text.size(), &Written, NULL);
        CloseHandle(File);
    }
};

// On the server Bulletin-42 answers Bulletin-41, but the provider names the board. The referrer
// then gets the true parent, with the provider's board as the parent of that. It stays as it was
// when the provider is right, and also for Bulletin-41 in the last case, where just the board
// differs.
TEST_F(BulletinSelectTest, AReplyWhoseParentTheProviderMisnamesGetsBothInItsReferrer)
{
    const struct {
        const char* What;
        const char* Chosen;
        const char* ProviderParent;
        std::u16string ReferrerHandle, ReferrerParent;
    } Cases[] = {
        {"a reply the provider places on the board", "Bulletin-42", "BulletinBoard-40", u"Bulletin-41",
         u"BulletinBoard-40"},
        {"a reply the provider places rightly", "Bulletin-43", "Bulletin-42", u"", u""},
        {"a bulletin on another board than the provider says", "Bulletin-41", "BulletinBoard-44", u"", u""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        Answer(std::string("doc\tB1\nitem\tB1\t200\t") + C.Chosen + "\nitem\tB1\t201\t" + C.ProviderParent + "\n");
        IItemObj* Item = Bound(8, 0);
        // Counted after Bound, so that requests made while setting up the item are not mixed with
        // those of LVSelect.
        size_t Before = Requests().size();
        LONG Status = 99;
        ASSERT_EQ(Item->LVSelect(0, &Status), S_OK);
        EXPECT_EQ(Status, 0);
        std::string Chosen = C.Chosen;
        // The provider's handles are plain ASCII, so each char can be widened by itself to compare
        // the texts.
        EXPECT_EQ(Text(Item, &IItemObj::get_Handle), std::u16string(Chosen.begin(), Chosen.end()));
        // One load of the chosen bulletin's parents alone.
        std::vector<std::string> Sent = Requests();
        ASSERT_EQ(Sent.size(), Before + 1);
        EXPECT_NE(Sent.back().find("PROPFIND/" + Chosen), std::string::npos) << Sent.back();
        EXPECT_NE(Sent.back().find("<parents/>"), std::string::npos) << Sent.back();
        EXPECT_EQ(Sent.back().find("<displayname/>"), std::string::npos) << Sent.back();
        LvComPtr<IDispatch> Referrer;
        ASSERT_EQ(Item->get_ReferrerItemObject(Referrer.Put()), S_OK);
        LvComPtr<IItemObj> Target;
        ASSERT_EQ(Referrer->QueryInterface(IID_IItemObj, Target.PutVoid()), S_OK);
        // QueryInterface gave Target a reference of its own, so the first pointer can be let go
        // here.
        Referrer.Reset();
        if (C.ReferrerHandle.empty()) {
            EXPECT_EQ(Number(Target.Get(), &IItemObj::get_HandleNum), 0) << "the referrer stays as it was";
        } else {
            EXPECT_EQ(Text(Target.Get(), &IItemObj::get_Handle), C.ReferrerHandle);
            EXPECT_EQ(Text(Target.Get(), &IItemObj::get_ParentHandle), C.ReferrerParent);
        }
    }
}

}  // namespace
