// The item's persistence: its record through IPersistStream, the Data
// image, what only a same-process transfer carries, the item files of
// SaveProps and LoadProps, and the XML views.
#include "items/enumobj.h"
#include "items/itemobj.h"
#include "items/persistvariant.h"
#include "items/memorystreamonfile.h"
#include "items/taskcontrol.h"

#include "msxml/msxml.h"
#include "ole32/ole32.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/filestream.h"
#include "support/records/itemrecord.h"
#include "support/records/lvxinfobuild.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinfoprops.h"
#include "support/records/lvxinforead.h"
#include "support/variantholder.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// The helpers turn an item into bytes and bytes into an item, so the tests can compare whole
// images and pick out header fields by offset. Fields that hold a size or a position are read with
// Lvx_Get32.
class ItemPersistTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        // The base class prepares the root first, because the modules are registered in it.
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll", "ITEMCAT.DLL"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        // Unloads the modules that nothing uses any more before the base class takes the root
        // down.
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // An item with a record of the given properties.
    static LvComPtr<CItemObj> NewItem(std::vector<const WCHAR*> Names, std::vector<const WCHAR*> Values)
    {
        // Names and values are paired by index and the count is taken from Names, so both lists
        // must have the same length. The item copies the block, which is then freed here.
        BYTE* Block = NULL;
        EXPECT_EQ(LvxInfo_Build(Names.data(), Values.data(), (int)Names.size(), NULL, &Block), 0);
        LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>(nullptr, Block);
        GlobalFree(Block);
        return Item;
    }
    // The summary is the same for all titles, so two items made with one title have equal records;
    // a later test relies on that.
    static LvComPtr<CItemObj> Titled(const WCHAR* Title) { return NewItem({u"title", u"summary"}, {Title, u"Notes"}); }

    static LvComPtr<IStream> NewStream()
    {
        LvComPtr<IStream> Stream;
        // TRUE makes the stream own its memory, which goes with the last reference to the stream.
        EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        return Stream;
    }
    // Takes the length from Stat, because the global block behind the stream may be larger than
    // what was written. The stream's position does not move, and the bytes are copied, so the
    // stream may go afterwards.
    static std::vector<BYTE> BytesOf(IStream* Stream)
    {
        HGLOBAL Memory = NULL;
        GetHGlobalFromStream(Stream, &Memory);
        STATSTG Stat = {};
        Stream->Stat(&Stat, STATFLAG_NONAME);
        const BYTE* At = (const BYTE*)GlobalLock(Memory);
        std::vector<BYTE> Bytes(At, At + Stat.cbSize.QuadPart);
        GlobalUnlock(Memory);
        return Bytes;
    }
    // The position is at the end after the write, so without the Seek a reader would find no
    // bytes.
    static LvComPtr<IStream> StreamOf(const std::vector<BYTE>& Bytes)
    {
        LvComPtr<IStream> Stream = NewStream();
        ULONG Written = 0;
        Stream->Write(Bytes.data(), (ULONG)Bytes.size(), &Written);
        LARGE_INTEGER Zero = {};
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        return Stream;
    }
    // Loads the item from a stream of the bytes, released once read.
    static HRESULT LoadFrom(CItemObj* Item, const std::vector<BYTE>& Bytes)
    {
        LvComPtr<IStream> In = StreamOf(Bytes);
        return Item->Load(In.Get());
    }
    // The flags travel in the argument that IPersistStream calls fClearDirty, hence the cast to
    // BOOL. Here it carries the ItemSave bits.
    static std::vector<BYTE> Saved(CItemObj* Item, DWORD Flags = 0)
    {
        LvComPtr<IStream> Stream = NewStream();
        EXPECT_EQ(Item->Save(Stream.Get(), (BOOL)Flags), S_OK);
        return BytesOf(Stream.Get());
    }
    // Copies exactly as many bytes as the record states for itself. The item must have a record.
    static std::vector<BYTE> RecordOf(CItemObj* Item)
    {
        return std::vector<BYTE>(Item->m_infoBlock, Item->m_infoBlock + LvxInfoBlock_Size(Item->m_infoBlock));
    }
    static std::u16string Text(CItemObj* Item, DWORD Id)
    {
        WString Value;
        // A missing property gives "(none)", so a lost text shows up in a comparison as a
        // difference and not as empty text.
        if (LvxInfo_GetPropertyText(Item->m_infoBlock, Id, Value) != 0)
            return u"(none)";
        return Value.GetText();
    }
    // Rewinds first, so it does not matter where the stream stands, and reads at most 256 bytes,
    // which is enough for the short contents used here. The stream is left after the last byte
    // read.
    static std::vector<BYTE> ContentOf(IUnknown* Object)
    {
        LvComPtr<IStream> Stream;
        EXPECT_EQ(Object->QueryInterface(IID_IStream, Stream.PutVoid()), S_OK);
        std::vector<BYTE> Bytes(256);
        LARGE_INTEGER Zero = {};
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        ULONG Read = 0;
        Stream->Read(Bytes.data(), (ULONG)Bytes.size(), &Read);
        Bytes.resize(Read);
        return Bytes;
    }
    static std::u16string TempFolder()
    {
        WCHAR Temp[MAX_PATH];
        DWORD Length = GetTempPathW(MAX_PATH, Temp);
        std::u16string Folder(Temp, Length);
        // Makes the folders one level at a time. The search starts at index 3 to pass over the
        // root "C:\"; for "C:\Temp\" it finds index 7 and creates "C:\Temp". Folders that already
        // exist make the call fail, which does no harm.
        for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
            CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
        return Folder;
    }
    static void Touch(const std::u16string& Path, const std::string& Bytes = "x")
    {
        // Opened without sharing and closed before returning, so the code under test can open the
        // file freely.
        HANDLE File = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        ASSERT_NE(File, INVALID_HANDLE_VALUE);
        DWORD Written = 0;
        WriteFile(File, Bytes.data(), (DWORD)Bytes.size(), &Written, NULL);
        CloseHandle(File);
    }
    static bool Exists(const std::u16string& Path) { return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The caller owns the string. The tests put the result into an LvVariant, which clears it.
    static VARIANT Bstr(const WCHAR* Text)
    {
        VARIANT V;
        V.vt = VT_BSTR;
        V.bstrVal = SysAllocString(Text);
        return V;
    }
};

TEST_F(ItemPersistTest, ARecordCarriesTheItemAndComesBackToEqualBytes)
{
    LvComPtr<CItemObj> Item = Titled(u"Plan");
    // These fields get values other than those of a new item, for example 0x6042 instead of
    // 0x6040, so a load that skipped one would be noticed.
    Item->m_options = 0x6042;
    Item->m_gatewayMode = 0xCF;
    Item->m_serverMapId = 5;
    Item->m_contentsPath.Assign(u"C:\\work\\plan.txt");
    Item->m_data.vt = VT_I4;
    Item->m_data.lVal = 77;
    std::vector<BYTE> Bytes = Saved(Item.Get());
    // The part for the record is four bytes longer than the record itself, which is why the
    // comparison below stops four bytes before its end.
    const DWORD InfoSize = LvxInfoBlock_Size(Item->m_infoBlock) + 4;
    // The header has 64 bytes. The path has 16 characters and a terminator, 17 * 2 = 34 bytes, and
    // the number in m_data needs a bare VARIANT of 16.
    ASSERT_EQ(Bytes.size(), 64 + InfoSize + 34 + 16);
    EXPECT_EQ(Bytes[0], 2);
    EXPECT_EQ(Bytes[1], 3);
    // Equals the position right after the header and the record part.
    EXPECT_EQ(Lvx_Get32(&Bytes[4]), 64 + InfoSize);
    EXPECT_EQ(Lvx_Get32(&Bytes[12]), 0x6042u);
    EXPECT_EQ(Lvx_Get32(&Bytes[16]), 5u);
    EXPECT_EQ(Lvx_Get32(&Bytes[20]), 0xCFu);
    EXPECT_EQ(Lvx_Get32(&Bytes[28]), InfoSize);
    // Zero, as this item has no related items; the next test reads a position from the same field.
    EXPECT_EQ(Lvx_Get32(&Bytes[32]), 0u);
    EXPECT_EQ(Lvx_Get32(&Bytes[40]), 34u);
    EXPECT_EQ(Lvx_Get32(&Bytes[48]), 16u);
    EXPECT_EQ(std::vector<BYTE>(Bytes.begin() + 64, Bytes.begin() + 64 + InfoSize - 4), RecordOf(Item.Get()));

    LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
    ASSERT_EQ(LoadFrom(Back.Get(), Bytes), S_OK);
    EXPECT_EQ(RecordOf(Back.Get()), RecordOf(Item.Get()));
    EXPECT_EQ(Back->m_options, 0x6042u);
    EXPECT_EQ(Back->m_gatewayMode, 0xCFu);
    EXPECT_EQ(Back->m_serverMapId, 5);
    EXPECT_EQ(std::u16string(Back->m_contentsPath.Get()), u"C:\\work\\plan.txt");
    EXPECT_EQ(Back->m_data.vt, VT_I4);
    EXPECT_EQ(Back->m_data.lVal, 77);
    // Saving the loaded item again must give the same bytes, which also covers the fields that are
    // not compared one by one above.
    EXPECT_EQ(Saved(Back.Get()), Bytes);
    CLSID Class = {};
    EXPECT_EQ(Back->GetClassID(&Class), S_OK);
    EXPECT_EQ(Class, CLSID_ItemObj);
    // S_FALSE is the answer for an object that is not dirty.
    EXPECT_EQ(Back->IsDirty(), S_FALSE);
}

TEST_F(ItemPersistTest, RelatedItemsTravelInTheirSlotsUnlessLeftOut)
{
    LvComPtr<CItemObj> Item = Titled(u"Main");
    // Detach hands the reference over to the item, which owns its related items.
    Item->m_referrerItem = Titled(u"Referrer").Detach();
    Item->m_viewItem = new CItemObj;    // empty: a bare slot
    std::vector<BYTE> Bytes = Saved(Item.Get());
    // Offset 32 holds the position of the related items and offset 36 their total size.
    const DWORD RelatedAt = Lvx_Get32(&Bytes[32]);
    ASSERT_NE(RelatedAt, 0u);
    EXPECT_EQ(Lvx_Get32(&Bytes[8]), 0u);
    // A slot starts with its own length, so an empty one is 4 bytes, the length field alone. The
    // referrer is a whole saved item and thus longer than the 64 bytes of its header.
    EXPECT_EQ(Lvx_Get32(&Bytes[RelatedAt]), 4u);         // view item
    EXPECT_EQ(Lvx_Get32(&Bytes[RelatedAt + 4]), 4u);     // first contents item
    EXPECT_EQ(Lvx_Get32(&Bytes[RelatedAt + 8]), 4u);     // compound container
    EXPECT_GT(Lvx_Get32(&Bytes[RelatedAt + 12]), 64u);   // referrer
    // Three bare slots of 4 bytes make the 12; the referrer's slot is the rest.
    EXPECT_EQ(Lvx_Get32(&Bytes[36]), 12 + Lvx_Get32(&Bytes[RelatedAt + 12]));

    LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
    ASSERT_EQ(LoadFrom(Back.Get(), Bytes), S_OK);
    ASSERT_NE(Back->m_referrerItem, nullptr);
    EXPECT_EQ(RecordOf(Back->m_referrerItem), RecordOf(Item->m_referrerItem));
    // A bare slot comes back as null: the empty view item that was saved is not made anew.
    EXPECT_EQ(Back->m_viewItem, nullptr);
    EXPECT_EQ(Back->m_compoundContainer, nullptr);
    Back.Reset();

    // Without the related items both fields are 0, so a reader finds no slots to follow.
    std::vector<BYTE> Without = Saved(Item.Get(), ItemSaveNoRelated);
    EXPECT_EQ(Lvx_Get32(&Without[32]), 0u);
    EXPECT_EQ(Lvx_Get32(&Without[36]), 0u);
    EXPECT_EQ(Lvx_Get32(&Without[8]), 0u);
}

TEST_F(ItemPersistTest, ThePasswordOfAUserNeverLeavesTheItem)
{
    LvComPtr<CItemObj> Item = Titled(u"alice");
    // The property goes in through the record editor: opened on the block, changed, written back
    // into m_infoBlock and then closed.
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Item->m_infoBlock);
    ASSERT_NE(Editor, nullptr);
    LvxProperty* Password = LvxInfoEditor_Insert(Editor, 0x10000100);
    ASSERT_EQ(LvxInfoEditor_AddString(Editor, LvxInfoEditor_AddProperty(Editor, Password, LvxGroupValues), u"s3cret"), 1);
    ASSERT_EQ(LvxInfoEditor_Serialise(Editor, &Item->m_infoBlock), 0);
    LvxInfoEditor_Close(Editor);
    // Makes sure that the record does hold the password; otherwise its absence from the image
    // would prove nothing.
    ASSERT_EQ(LvxInfo_HasProp(Item->m_infoBlock, 0x10000100), S_OK);

    std::vector<BYTE> Bytes = Saved(Item.Get());
    std::u16string Secret = u"s3cret";
    // The record stores text as 16-bit characters, so the search uses the raw bytes of the UTF-16
    // text, 12 for its six characters.
    std::string Needle((const char*)Secret.data(), Secret.size() * 2);
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.end()).find(Needle), std::string::npos);
    // Still there in memory.
    EXPECT_EQ(LvxInfo_HasProp(Item->m_infoBlock, 0x10000100), S_OK);

    LvComPtr<IDispatch> Document;
    ASSERT_EQ(Item->get_XMLDOM(Document.Put()), S_OK);
    LvComPtr<IXMLDOMDocument> Dom;
    ASSERT_EQ(Document->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
    LvBstr Xml;
    ASSERT_EQ(Dom->get_xml(Xml.Put()), S_OK);
    std::u16string Markup(Xml.Get(), SysStringLen(Xml.Get()));
    // Finding the title shows that the markup was made from this record, so the missing password
    // was left out on purpose.
    EXPECT_NE(Markup.find(u"alice"), std::u16string::npos);
    EXPECT_EQ(Markup.find(u"s3cret"), std::u16string::npos);
}

TEST_F(ItemPersistTest, DataValuesComeBackAsTheirKindAllows)
{
    LvComPtr<CItemObj> Inner = Titled(u"Inner");
    LvComPtr<IStream> Stream = NewStream();
    ULONG Written = 0;
    Stream->Write("stream bytes", 12, &Written);
    struct Case {
        const char* What;
        VARIANT Value;
        size_t DataSize;
    };
    // The LvVariant owns its string. The plain VARIANTs below just borrow pointers held by the
    // smart pointers, so they must not be cleared.
    LvVariant Text;
    Text.Value = Bstr(u"abcd");
    VARIANT Number = {};
    VARIANT ItemValue = {};
    VARIANT StreamValue = {};
    VARIANT Plain = {};
    Number.vt = VT_R8;
    Number.dblVal = 2.5;
    ItemValue.vt = VT_DISPATCH;
    ItemValue.pdispVal = static_cast<IItemObj*>(Inner.Get());
    StreamValue.vt = VT_UNKNOWN;
    StreamValue.punkVal = Stream.Get();
    // An object of no persistable kind has no image.
    LvComPtr<CItemObj> Unrelated = LvComPtr_Make<CItemObj>();
    LvComPtr<IUnknown> Events;
    ASSERT_EQ(Unrelated->QueryInterface(IID_IConnectionPointContainer, Events.PutVoid()), S_OK);
    Plain.vt = VT_UNKNOWN;
    Plain.punkVal = Events.Get();
    // A text adds 4 characters of 2 bytes and no terminator to the 16 of the VARIANT. A stream
    // adds a 24-byte object header and its 12 bytes, 52 in all, and an object that cannot be saved
    // gives an image of size 0.
    for (const Case& C : {Case{"text", Text.Value, 16 + 8}, Case{"number", Number, 16},
                          Case{"stream", StreamValue, 16 + 24 + 12}, Case{"plain object", Plain, 0}}) {
        LvComPtr<CItemObj> Item = Titled(u"Holder");
        // VariantCopy takes references of its own, so the item can clear its value without
        // touching the shared ones.
        VariantCopy(&Item->m_data, &C.Value);
        std::vector<BYTE> Bytes = Saved(Item.Get());
        EXPECT_EQ(Lvx_Get32(&Bytes[48]), C.DataSize) << C.What;
        LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
        ASSERT_EQ(LoadFrom(Back.Get(), Bytes), S_OK) << C.What;
        if (C.DataSize == 0) {
            EXPECT_EQ(Back->m_data.vt, VT_EMPTY) << C.What;
        } else if (C.Value.vt == VT_UNKNOWN) {
            ASSERT_EQ(Back->m_data.vt, VT_UNKNOWN);
            // The data image is the last part of this record and the content is the end of that
            // image, so the stream's text is the last 12 bytes.
            EXPECT_EQ(ContentOf(Back->m_data.punkVal), std::vector<BYTE>(Bytes.end() - 12, Bytes.end()));
            EXPECT_NE(Back->m_data.punkVal, static_cast<IUnknown*>(Stream.Get()));
        } else if (C.Value.vt == VT_BSTR) {
            ASSERT_EQ(Back->m_data.vt, VT_BSTR);
            EXPECT_EQ(std::u16string(Back->m_data.bstrVal), u"abcd");
        } else {
            ASSERT_EQ(Back->m_data.vt, C.Value.vt) << C.What;
            // Compares all eight bytes of the value, so the double 2.5 has to come back bit for
            // bit.
            EXPECT_EQ(Back->m_data.llVal, C.Value.llVal) << C.What;
        }
    }
    // An item object comes back as a new one with its record.
    LvComPtr<CItemObj> Item = Titled(u"Holder");
    VariantCopy(&Item->m_data, &ItemValue);
    std::vector<BYTE> Bytes = Saved(Item.Get());
    LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
    ASSERT_EQ(LoadFrom(Back.Get(), Bytes), S_OK);
    ASSERT_EQ(Back->m_data.vt, VT_DISPATCH);
    // The cast goes through IItemObj to reach the same base as the pointer that was saved; another
    // IDispatch path could have another address.
    EXPECT_NE(Back->m_data.pdispVal, static_cast<IDispatch*>(static_cast<IItemObj*>(Inner.Get())));
    LvComPtr<IPersistStream> Persist;
    ASSERT_EQ(Back->m_data.pdispVal->QueryInterface(IID_IPersistStream, Persist.PutVoid()), S_OK);
    LvComPtr<IStream> Again = NewStream();
    ASSERT_EQ(Persist->Save(Again.Get(), 0), S_OK);
    // Equal images show that the new object holds the same record and settings as the one saved.
    EXPECT_EQ(BytesOf(Again.Get()), Saved(Inner.Get()));

}
TEST_F(ItemPersistTest, OnlyASameProcessTransferCarriesContentByReferenceAndAutoDelete)
{
    LvComPtr<CItemObj> Item = Titled(u"Moving");
    // Set on the sender, so the loads below can show which of them receive it.
    Item->m_options |= ItemOptAutoDelete;
    IStream* Content = StreamOf({'b', 'o', 'd', 'y'}).Detach();
    Item->m_contentsObject = Content;
    LvComPtr<IStream> Transfer = NewStream();
    // Saves straight into a stream that is kept, not through Saved, because the stream object
    // itself matters here and not just its bytes.
    ASSERT_EQ(Item->Save(Transfer.Get(), (BOOL)ItemSaveSameProcess), S_OK);
    std::vector<BYTE> Bytes = BytesOf(Transfer.Get());
    EXPECT_EQ(Lvx_Get32(&Bytes[44]), 0u);    // no bytes: the content goes by its number
    EXPECT_NE(Lvx_Get32(&Bytes[60]), 0u);

    // The same bytes in another stream vouch for nothing.
    LvComPtr<CItemObj> Copy = LvComPtr_Make<CItemObj>();
    // LoadFrom puts the bytes into a stream of its own. The load succeeds, but without the content
    // and without AutoDelete.
    ASSERT_EQ(LoadFrom(Copy.Get(), Bytes), S_OK);
    EXPECT_EQ(Copy->m_options & ItemOptAutoDelete, 0u);
    EXPECT_EQ(Copy->m_contentsObject, nullptr);
    Copy.Reset();

    LvComPtr<CItemObj> Worker = LvComPtr_Make<CItemObj>();
    // The stream is not rewound here or before the later load, so the test relies on the item's
    // Save and Load to place it.
    ASSERT_EQ(Worker->Load(Transfer.Get()), S_OK);
    EXPECT_NE(Worker->m_options & ItemOptAutoDelete, 0u);
    ASSERT_NE(Worker->m_contentsObject, nullptr);
    Item.Reset();    // the sender goes; the worker's view of the content stays
    EXPECT_EQ(ContentOf(Worker->m_contentsObject), (std::vector<BYTE>{'b', 'o', 'd', 'y'}));
    // Cleared before the release, so that the item goes without trying to delete a file.
    Worker->m_options &= ~ItemOptAutoDelete;
    Worker.Reset();

    // Once only.
    LvComPtr<CItemObj> Again = LvComPtr_Make<CItemObj>();
    // The first load from Transfer used up the right to the content: a second one from the same
    // stream still succeeds, but gets neither the content nor the option.
    ASSERT_EQ(Again->Load(Transfer.Get()), S_OK);
    EXPECT_EQ(Again->m_options & ItemOptAutoDelete, 0u);
    EXPECT_EQ(Again->m_contentsObject, nullptr);
}

TEST_F(ItemPersistTest, AFileStreamTravelsAsItsFileName)
{
    std::u16string Path = TempFolder() + u"content.txt";
    Touch(Path, "file body");
    // The item takes over the reference from new when the stream is put into m_contentsObject
    // below.
    auto* File = new items::CMemoryStreamOnFile();
    ASSERT_EQ(File->Open(Path.c_str(), items::StreamFileRead), S_OK);
    LvComPtr<CItemObj> Item = Titled(u"Filed");
    Item->m_contentsObject = static_cast<IStream*>(File);
    std::vector<BYTE> SameProcess = Saved(Item.Get(), ItemSaveSameProcess);
    // 0xFFFFFFFF stands where another stream has its number and goes with a file name in the path
    // field. That name is counted with its terminator, two bytes to a character, and no content
    // bytes are saved.
    EXPECT_EQ(Lvx_Get32(&SameProcess[60]), 0xFFFFFFFFu);
    EXPECT_EQ(Lvx_Get32(&SameProcess[40]), (Path.size() + 1) * 2);
    EXPECT_EQ(Lvx_Get32(&SameProcess[44]), 0u);
    // Saved for elsewhere, its bytes go along.
    std::vector<BYTE> Elsewhere = Saved(Item.Get());
    // "file body" has 9 bytes.
    EXPECT_EQ(Lvx_Get32(&Elsewhere[44]), 9u);
    LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
    ASSERT_EQ(LoadFrom(Back.Get(), Elsewhere), S_OK);
    ASSERT_NE(Back->m_contentsObject, nullptr);
    std::vector<BYTE> Body = ContentOf(Back->m_contentsObject);
    EXPECT_EQ(std::string(Body.begin(), Body.end()), "file body");
    // With this flag neither the file name nor the bytes are saved.
    std::vector<BYTE> Left = Saved(Item.Get(), ItemSaveNoContent);
    EXPECT_EQ(Lvx_Get32(&Left[40]), 0u);
    EXPECT_EQ(Lvx_Get32(&Left[44]), 0u);
}

TEST_F(ItemPersistTest, ARecordFromAFileDeletesAndDereferencesNothing)
{
    std::u16string Victim = TempFolder() + u"victim.txt";
    Touch(Victim);
    LvComPtr<CItemObj> Item = NewItem({u"title", u"document"}, {u"Victim", Victim.c_str()});
    // Set before SaveProps, so that the record in the file comes from an item that has the option.
    Item->m_options |= ItemOptAutoDelete;
    std::u16string Record = TempFolder() + u"item.lvi";
    LONG Result = 1;
    LvVariant Storage;
    Storage.Value = Bstr(Record.c_str());
    VARIANT None = {};
    ASSERT_EQ(Item->SaveProps(Storage.Value, None, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // The sender must lose the option first, or its own release would delete the file the rest of
    // the test needs.
    Item->m_options &= ~ItemOptAutoDelete;
    Item.Reset();
    ASSERT_TRUE(Exists(Victim));

    // A forged content handle in the file.
    HANDLE File = CreateFileW(Record.c_str(), GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    LARGE_INTEGER At;
    // Offset 60 is the field in which a same-process save puts the number of its content.
    At.QuadPart = 60;
    SetFilePointerEx(File, At, NULL, FILE_BEGIN);
    DWORD Forged = 0x10000, Written = 0;
    WriteFile(File, &Forged, 4, &Written, NULL);
    CloseHandle(File);

    // A plain pointer, so that the result of the last Release can be checked. That release is also
    // the moment at which AutoDelete would act.
    CItemObj* Loaded = new CItemObj;
    ASSERT_EQ(Loaded->LoadProps(Storage.Value, None, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // The file name did come through, so the file survives because the option was dropped and not
    // because the name was lost.
    EXPECT_EQ(Text(Loaded, ItemPropName), Victim);
    EXPECT_EQ(Loaded->m_options & ItemOptAutoDelete, 0u);
    EXPECT_EQ(Loaded->m_contentsObject, nullptr);
    EXPECT_EQ(Loaded->Release(), 0u);
    EXPECT_TRUE(Exists(Victim));

    // Even an item told to AutoDelete leaves a file outside the client's folders.
    std::u16string Outside = u"C:\\outside.txt";
    Touch(Outside);
    LvComPtr<CItemObj> Told = NewItem({u"document"}, {Outside.c_str()});
    Told->m_options |= ItemOptAutoDelete;
    Told.Reset();
    EXPECT_TRUE(Exists(Outside));
    LvComPtr<CItemObj> Inside = NewItem({u"document"}, {Victim.c_str()});
    Inside->m_options |= ItemOptAutoDelete;
    Inside.Reset();
    // The counterpart: a file in the temporary folder does go with its item, so the option works,
    // and the files above were kept for the reasons tested.
    EXPECT_FALSE(Exists(Victim));
}

TEST_F(ItemPersistTest, ItemFilesAnswerTheirResultCodes)
{
    LvComPtr<CItemObj> Item = Titled(u"Filed");
    VARIANT None = {}, Number = {};
    Number.vt = VT_I4;
    LONG Result = 0;
    // The storage must be a path; a number is refused with E_INVALIDARG before any file is
    // touched.
    EXPECT_EQ(Item->SaveProps(Number, None, &Result), E_INVALIDARG);
    EXPECT_EQ(Item->LoadProps(Number, None, &Result), E_INVALIDARG);

    const std::u16string Folder = TempFolder();
    // One file for each way a load can go wrong: nothing in it, bytes that are no record, and
    // markup that is not well formed.
    Touch(Folder + u"empty.lvi", "");
    Touch(Folder + u"garbage.lvi", "not a record at all, not at all, not at all, not at all, not at all");
    Touch(Folder + u"garbage.xml", "<unclosed>");
    // A missing or empty file is no error of the system: LVErrorCode stays.
    const struct {
        bool Save;
        std::u16string Path;
        LONG Code;
        bool ErrorSet;
    } Cases[] = {
        {false, Folder + u"missing.lvi", -221, false},
        {false, Folder + u"missing.XML", -221, false},
        {false, Folder + u"empty.lvi", -212, false},
        {false, Folder + u"garbage.lvi", -204, true},
        {false, Folder + u"garbage.xml", -204, true},
        {true, Folder + u"no\\such\\folder\\item.lvi", -211, true},
        {true, Folder + u"no\\such\\folder\\item.xml", -211, true},
    };
    for (const auto& Case : Cases) {
        // One item serves all cases, so both fields are cleared first; an error left from the case
        // before would otherwise count for this one.
        Item->m_errorCode = 0;
        Item->m_operationStatus = 0;
        LvVariant Storage;
        Storage.Value = Bstr(Case.Path.c_str());
        HRESULT Hr = Case.Save ? Item->SaveProps(Storage.Value, None, &Result)
                               : Item->LoadProps(Storage.Value, None, &Result);
        std::string Name(Case.Path.begin(), Case.Path.end());
        EXPECT_EQ(Hr, S_FALSE) << Name;
        EXPECT_EQ(Result, Case.Code) << Name;
        // The code is given twice, through the out argument and in the item, and both must agree.
        EXPECT_EQ(Item->m_operationStatus, Case.Code) << Name;
        EXPECT_EQ(Item->m_errorCode != 0, Case.ErrorSet) << Name;
    }
    // None of the failed loads touched the record.
    std::vector<BYTE> Before = RecordOf(Item.Get());
    // The comparison item has the same title and summary, so equal bytes mean that the record is
    // still the one made at the start of the test.
    LvComPtr<CItemObj> Fresh = Titled(u"Filed");
    EXPECT_EQ(RecordOf(Fresh.Get()), Before);
}

TEST_F(ItemPersistTest, AnItemGoesThroughAnXmlFileAndItsRenderingIsStable)
{
    // The texts contain &, < and >, which have to be escaped in the file and turned back when it
    // is read.
    LvComPtr<CItemObj> Item = NewItem({u"title", u"summary", u"keywords", u"document"},
                                      {u"Harbour bridge", u"Plans & costs", u"bridge <steel>", u"C:\\w\\Plan.txt"});
    std::u16string Path = TempFolder() + u"item.xml";
    LvVariant Storage;
    Storage.Value = Bstr(Path.c_str());
    VARIANT None = {};
    LONG Result = 1;
    ASSERT_EQ(Item->SaveProps(Storage.Value, None, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
    ASSERT_EQ(Back->LoadProps(Storage.Value, None, &Result), S_OK);
    EXPECT_EQ(Result, 0);
    // Compares what was read back with the original item, text by text, and names the property in
    // hex if one differs.
    for (DWORD Id : {0x2u, 0x4u, 0x10u, 0x80000002u})
        EXPECT_EQ(Text(Back.Get(), Id), Text(Item.Get(), Id)) << std::hex << Id;

    auto Markup = [](IDispatch* Document) {
        LvComPtr<IXMLDOMDocument> Dom;
        EXPECT_EQ(Document->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
        LvBstr Xml;
        Dom->get_xml(Xml.Put());
        // Uses the stored length of the BSTR instead of looking for a terminator.
        std::u16string Text(Xml.Get(), SysStringLen(Xml.Get()));
        return Text;
    };
    // What came back from XML renders the same once more through put_XMLDOM.
    LvComPtr<IDispatch> First;
    ASSERT_EQ(Back->get_XMLDOM(First.Put()), S_OK);
    std::u16string Rendered = Markup(First.Get());
    // Looks at the markup itself, as equal renderings alone would not show that & was escaped.
    EXPECT_NE(Rendered.find(u"<summary>Plans &amp; costs</summary>"), std::u16string::npos);
    LvComPtr<CItemObj> Third = LvComPtr_Make<CItemObj>();
    // The document goes straight into another item without a file. The records must then be equal
    // byte by byte, and the second rendering equal to the first.
    ASSERT_EQ(Third->put_XMLDOM(First.Get()), S_OK);
    EXPECT_EQ(RecordOf(Third.Get()), RecordOf(Back.Get()));
    LvComPtr<IDispatch> Second;
    ASSERT_EQ(Third->get_XMLDOM(Second.Put()), S_OK);
    EXPECT_EQ(Markup(Second.Get()), Rendered);
}

TEST_F(ItemPersistTest, PuttingAnXmlDomNeedsAStream)
{
    LvComPtr<CItemObj> Item = Titled(u"Kept");
    std::vector<BYTE> Before = RecordOf(Item.Get());
    // Null is refused as an argument. The item itself is a valid object, but it has no IStream to
    // read the markup from, so it gives E_NOINTERFACE.
    EXPECT_EQ(Item->put_XMLDOM(NULL), E_INVALIDARG);
    EXPECT_EQ(Item->put_XMLDOM(static_cast<IItemObj*>(Item.Get())), E_NOINTERFACE);
    // A stream that is no item document leaves the record.
    LvComPtr<IXMLDOMDocument> Other;
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, Other.PutVoid()), S_OK);
    // Well-formed markup, so the document can be read; it is refused for its content.
    LvBstr Markup(u"<nothing/>");
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    Other->loadXML(Markup.Get(), &Loaded);
    LvComPtr<IDispatch> Dispatch;
    ASSERT_EQ(Other->QueryInterface(IID_IDispatch, Dispatch.PutVoid()), S_OK);
    EXPECT_EQ(Item->put_XMLDOM(Dispatch.Get()), E_FAIL);
    EXPECT_EQ(RecordOf(Item.Get()), Before);
}

TEST_F(ItemPersistTest, AListIsSeenAsANewEmptyDocument)
{
    LvComPtr<CEnumObj> List = LvComPtr_Make<CEnumObj>();
    IDispatch* Item = NULL;
    // One item is made through the list first, so the empty document below is not just the result
    // of an unused list.
    ASSERT_EQ(List->newItem(&Item), S_OK);
    Item->Release();
    EXPECT_EQ(List->get_XMLDOM(NULL), E_POINTER);
    LvComPtr<IDispatch> Document;
    ASSERT_EQ(List->get_XMLDOM(Document.Put()), S_OK);
    LvComPtr<IXMLDOMDocument> Dom;
    ASSERT_EQ(Document->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
    LvComPtr<IXMLDOMElement> Root;
    // S_FALSE with a null element is how a document without a root answers.
    EXPECT_EQ(Dom->get_documentElement(Root.Put()), S_FALSE);
    EXPECT_FALSE(Root);
    // Each call makes its own document; none goes back into the list.
    LvComPtr<IDispatch> Another;
    ASSERT_EQ(List->get_XMLDOM(Another.Put()), S_OK);
    EXPECT_NE(Another.Get(), Document.Get());
    EXPECT_EQ(List->put_XMLDOM(Document.Get()), E_NOTIMPL);
}

TEST_F(ItemPersistTest, TheStoredQueryResultComesAsDocumentOrText)
{
    LvComPtr<CItemObj> Item = Titled(u"Query");
    LvVariant Out;
    VARIANT None = {};
    // The property is not set yet: S_FALSE, and the result stays VT_EMPTY.
    EXPECT_EQ(Item->get_QueryResult(None, Out.Get()), S_FALSE);
    EXPECT_EQ(Out.Value.vt, VT_EMPTY);
    // Written straight into the item's record, from which get_QueryResult takes the text.
    ASSERT_EQ(LvxInfo_SetProperty(u"ZTQQuery Result", u"<hit id=\"1\"/>", LvxTypeText, &Item->m_infoBlock), 0);
    // The parameters are name=value pairs in any order, separated by semicolons. type=text asks
    // for a string instead of a document; wrap names the element put around the result, which is
    // "result" if wrap is not given and is left out for "none" or an empty value; declare is put
    // in front of it all.
    const struct {
        const WCHAR* Params;    // NULL: VT_EMPTY
        const WCHAR* Text;      // NULL: a document is wanted
        const WCHAR* Markup;
    } Cases[] = {
        {u"wrap=none;type=text", u"<hit id=\"1\"/>", NULL},
        {u"type=text;wrap=", u"<hit id=\"1\"/>", NULL},
        {u"declare=<?xml version=\"1.0\"?>;wrap=rows;type=text", u"<?xml version=\"1.0\"?><rows><hit id=\"1\"/></rows>", NULL},
        {u"type=text", u"<result><hit id=\"1\"/></result>", NULL},
        {NULL, NULL, u"<result><hit id=\"1\"/></result>"},
        {u"wrap=none", NULL, u"<hit id=\"1\"/>"},
        {u"wrap=a b", NULL, u""},    // no well-formed XML: an empty document
    };
    for (const auto& Case : Cases) {
        LvVariant Params;
        // The VT_EMPTY value is copied as it is, since it owns nothing that a clear could free
        // twice.
        Params.Value = Case.Params != NULL ? Bstr(Case.Params) : None;
        ASSERT_EQ(Item->get_QueryResult(Params.Value, Out.Get()), S_OK);
        if (Case.Text != NULL) {
            ASSERT_EQ(Out.Value.vt, VT_BSTR);
            EXPECT_EQ(std::u16string(Out.Value.bstrVal), Case.Text);
        } else {
            ASSERT_EQ(Out.Value.vt, VT_DISPATCH);
            LvComPtr<IXMLDOMDocument> Dom;
            ASSERT_EQ(Out.Value.pdispVal->QueryInterface(IID_IXMLDOMDocument, Dom.PutVoid()), S_OK);
            LvComPtr<IXMLDOMElement> Root;
            Dom->get_documentElement(Root.Put());
            LvBstr Xml;
            // An empty document has no root, so Xml stays null and is compared as empty text. That
            // is the case of "a b", which cannot be an element name.
            if (Root)
                Root->get_xml(Xml.Put());
            EXPECT_EQ(std::u16string(Xml.Get() != NULL ? Xml.Get() : u""), Case.Markup);
        }
        // One variant takes every result, so the string or document it holds is freed before the
        // next call writes to it.
        Out.Reset();
    }
}

TEST_F(ItemPersistTest, VariantImagesRefuseWhatTheyCannotHold)
{
    VARIANT V;
    VariantInit(&V);
    // Image works on V through the pointer, so the checks of V show what each load left there.
    PersistVariant Image(&V);
    // One byte less than the 16 of a VARIANT, so there is not even a type to read.
    BYTE Short[15] = {};
    EXPECT_EQ(Image.LoadFromBlock(sizeof(Short), Short), E_INVALIDARG);
    // An object header: the VARIANT, then IID, kind and length.
    auto ObjectImage = [](VARTYPE Type, const IID& Iid, DWORD Kind, DWORD Length, size_t Extra) {
        // Lays out the type at 0, the pointer at 8, the interface id at 16, the kind at 32 and the
        // length at 36; the content starts at 40.
        std::vector<BYTE> Block(16 + 24 + Extra, 0);
        memcpy(&Block[0], &Type, 2);
        Block[8] = 1;    // the saver's pointer was set
        memcpy(&Block[16], &Iid, 16);
        memcpy(&Block[32], &Kind, 4);
        memcpy(&Block[36], &Length, 4);
        return Block;
    };
    std::vector<BYTE> UnknownKind = ObjectImage(VT_DISPATCH, IID_IPersistStream, 9, 4, 4);
    // Refused because of the kind 9; its length of 4 does match the bytes that follow.
    EXPECT_EQ(Image.LoadFromBlock((ULONG)UnknownKind.size(), UnknownKind.data()), E_INVALIDARG);
    EXPECT_EQ(V.vt, VT_EMPTY);
    // An image longer than its block names nothing.
    std::vector<BYTE> Cut = ObjectImage(VT_UNKNOWN, IID_IStream, 0, 100, 4);
    // The header claims 100 bytes and 4 follow. The load answers S_OK here, so the empty type is
    // the one sign that nothing was read.
    EXPECT_EQ(Image.LoadFromBlock((ULONG)Cut.size(), Cut.data()), S_OK);
    EXPECT_EQ(V.vt, VT_EMPTY);
    // A pointer type of the saving process never comes back.
    std::vector<BYTE> ByRef(16, 0);
    // VT_BYREF is 0x4000, and the type is stored low byte first, so its bit goes into the second
    // byte as 0x40. The value at index 8 plays the part of an address.
    ByRef[0] = VT_I4;
    ByRef[1] = VT_BYREF >> 8;
    ByRef[8] = 0x40;
    EXPECT_EQ(Image.LoadFromBlock((ULONG)ByRef.size(), ByRef.data()), S_OK);
    EXPECT_EQ(V.vt, VT_EMPTY);
    // The value is cleared along with the type, so no address from the image remains in V.
    EXPECT_EQ(V.llVal, 0);
}

TEST_F(ItemPersistTest, AStorageComesBackHoldingItsByteArray)
{
    // The storage is kept in a byte array in memory, so it can be saved without a file.
    LvComPtr<ILockBytes> Bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(NULL, TRUE, Bytes.Put()), S_OK);
    LvComPtr<IStorage> Storage;
    ASSERT_EQ(
        StgCreateDocfileOnILockBytes(Bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, Storage.Put()),
        S_OK);
    LvComPtr<IStream> Part;
    ASSERT_EQ(Storage->CreateStream(u"Part", STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, Part.Put()),
              S_OK);
    ULONG Written = 0;
    Part->Write("inside", 6, &Written);
    // The stream is closed before the commit, which then writes the storage with its content to
    // the byte array.
    Part.Reset();
    ASSERT_EQ(Storage->Commit(0), S_OK);
    VARIANT V;
    // V borrows the pointer without a reference of its own and is therefore not cleared.
    V.vt = VT_UNKNOWN;
    V.punkVal = Storage.Get();
    std::vector<BYTE> Block;
    ASSERT_EQ(PersistVariant(&V).SaveToBlock(Block), S_OK);
    // 16 bytes of VARIANT and 24 of object header make 40, so there is content only beyond that.
    ASSERT_GT(Block.size(), 40u);
    // The originals go before the load, so the new storage has to live on the bytes of the block
    // alone.
    Storage.Reset();
    Bytes.Reset();

    LvVariant Back;
    ASSERT_EQ(PersistVariant(Back.Get()).LoadFromBlock((ULONG)Block.size(), Block.data()), S_OK);
    ASSERT_EQ(Back.Value.vt, VT_UNKNOWN);
    LvComPtr<IStorage> Loaded;
    ASSERT_EQ(Back.Value.punkVal->QueryInterface(IID_IStorage, Loaded.PutVoid()), S_OK);
    LvComPtr<IStream> Read;
    // Streams inside a compound file have to be opened with exclusive sharing.
    ASSERT_EQ(Loaded->OpenStream(u"Part", NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, Read.Put()), S_OK);
    char Text[8] = {};
    ULONG Got = 0;
    Read->Read(Text, 6, &Got);
    EXPECT_EQ(std::string(Text, Got), "inside");
    Read.Reset();
    // The loaded object also answers for ILockBytes: it holds the array its storage lives in, so
    // whoever holds the storage keeps the array.
    LvComPtr<ILockBytes> Array;
    EXPECT_EQ(Back.Value.punkVal->QueryInterface(IID_ILockBytes, Array.PutVoid()), S_OK);
    Array.Reset();
    // Imaged again, it gives the same bytes.
    std::vector<BYTE> Again;
    ASSERT_EQ(PersistVariant(Back.Get()).SaveToBlock(Again), S_OK);
    // The first 16 bytes are left out because they contain the pointer of the object saved, which
    // differs between the two.
    EXPECT_EQ(std::vector<BYTE>(Again.begin() + 16, Again.end()), std::vector<BYTE>(Block.begin() + 16, Block.end()));
}
TEST_F(ItemPersistTest, TaskControlSettingsTravelAndDecideWhatTheXmlViewKeeps)
{
    LvComPtr<CItemObj> Item = Titled(u"Tasked");
    LvComPtr<IDispatch> Made;
    ASSERT_EQ(Item->get_TaskControlSettings(Made.Put()), S_OK);
    // The getter makes the settings and the item keeps them, so the test's reference is not needed
    // for what follows.
    Made.Reset();
    // The static casts check nothing at run time; they hold because the item's settings are a
    // CTaskControlSettings. The loaded item is treated the same way below.
    auto* Settings = static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(Item->m_taskControlSettings));
    LvBstr Types(u"Document;Collection");
    ASSERT_EQ(Settings->put_RetrievableItemTypes(Types.Get()), S_OK);
    ASSERT_EQ(Settings->put_RetrievalMode((TCS_RETRIEVALMODE)2), S_OK);
    // This flag is what makes KeepsClientProps answer false, here and again after the load.
    Settings->m_dontKeepClientPropsInXmlDom = 1;
    EXPECT_FALSE(Item->KeepsClientProps());
    std::vector<BYTE> Bytes = Saved(Item.Get());
    // Three 4-byte fields, then the item types as single-byte text: 19 characters and a
    // terminator. The part stands at the end of the record, where Tail takes it from.
    const DWORD Part = 12 + 20;
    ASSERT_EQ(Lvx_Get32(&Bytes[56]), Part);
    std::vector<BYTE> Tail(Bytes.end() - Part, Bytes.end());
    EXPECT_EQ(Lvx_Get32(&Tail[0]), 2u);
    EXPECT_EQ(Lvx_Get32(&Tail[4]), 1u);
    // Read up to the terminator, so this also shows that the terminator was saved.
    EXPECT_EQ(std::string((const char*)&Tail[12]), "Document;Collection");

    LvComPtr<CItemObj> Back = LvComPtr_Make<CItemObj>();
    ASSERT_EQ(LoadFrom(Back.Get(), Bytes), S_OK);
    auto* Loaded = static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(Back->m_taskControlSettings));
    // A new item was the target, so the settings must have been made by the load.
    ASSERT_NE(Loaded, nullptr);
    EXPECT_EQ(Loaded->m_retrievalMode, (TCS_RETRIEVALMODE)2);
    EXPECT_EQ(std::u16string(Loaded->m_retrievableItemTypes), u"Document;Collection");
    EXPECT_FALSE(Back->KeepsClientProps());
    EXPECT_EQ(Saved(Back.Get()), Bytes);
}

TEST_F(ItemPersistTest, AServerMapIdTheStoreNoLongerKnowsIsDroppedOnLoad)
{
    LvComPtr<CItemObj> Unbound = Titled(u"Unbound");
    std::vector<BYTE> Bytes = Saved(Unbound.Get());
    ASSERT_EQ(Lvx_Get32(&Bytes[16]), 0u);
    LvComPtr<CItemObj> Item = LvComPtr_Make<CItemObj>();
    // The record carries the id 0. The item starts with 9, so the 0 afterwards shows that the load
    // replaces the old id and does not keep it.
    Item->m_serverMapId = 9;
    ASSERT_EQ(LoadFrom(Item.Get(), Bytes), S_OK);
    EXPECT_EQ(Item->m_serverMapId, 0);
}
TEST_F(ItemPersistTest, ATruncatedOrForgedRecordLeavesTheItemAsItWas)
{
    LvComPtr<CItemObj> Item = Titled(u"Whole");
    // A related item, a path and a text are added so that the cuts below also fall inside those
    // parts and on their borders.
    Item->m_referrerItem = Titled(u"Referrer").Detach();
    Item->m_contentsPath.Assign(u"C:\\w\\whole.txt");
    Item->m_data.vt = VT_BSTR;
    Item->m_data.bstrVal = SysAllocString(u"data");
    std::vector<BYTE> Bytes = Saved(Item.Get());
    LvComPtr<CItemObj> Target = Titled(u"Untouched");
    // Taken once before all failing loads. They all use the same target, so one comparison at the
    // end would show a change made by any of them.
    const std::vector<BYTE> Before = Saved(Target.Get());
    // Tries every length from 0 to one byte less than the whole; each must fail and not load a
    // part of the item.
    for (size_t Length = 0; Length < Bytes.size(); Length++) {
        EXPECT_TRUE(FAILED(LoadFrom(Target.Get(), std::vector<BYTE>(Bytes.begin(), Bytes.begin() + Length)))) << Length;
    }
    // The info size claiming more than the record holds.
    std::vector<BYTE> Forged = Bytes;
    // Raises the size of the record part by 0x1000 while the bytes stay the same, so the part
    // would reach past the end.
    Lvx_Put32(&Forged[28], Lvx_Get32(&Forged[28]) + 0x1000);
    EXPECT_EQ(LoadFrom(Target.Get(), Forged), E_UNEXPECTED);
    EXPECT_EQ(Saved(Target.Get()), Before);
}
}  // namespace
