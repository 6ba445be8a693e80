// The data object of three documents as a drop target and a paste read
// it: a descriptor record per document, each one's bytes by ranged reads, the shell's values stored and answered; drags that drop,
// and drags that Escape or a modifier key cancels.
#include "views/tests/transferserver.h"

#include "views/itemdataobject.h"

#include "ole/oletest.h"
#include "platform/ole/tests/transfer.h"

namespace {

// The fixture builds the object a drag source would offer and reads it back the way a receiver
// would. Selection lists the documents, NewObject wraps that list in an LVDataObject, and Received
// turns each mismatch with Names and Files into text, so an empty string means success. The tests
// call Received directly, and ReadingTarget calls it from inside a drop.
class ItemDataObjectTest : public TransferServerTest {
protected:
    // Names, Files and the handles in Selection are parallel lists: position i is the same
    // document in all three, and also the descriptor record i and the FileContents index i.
    // Reorder or extend them together.
    const std::vector<std::u16string> Names = {u"Handbook.txt", u"Notes.txt", u"Small.txt"};
    const std::vector<std::string> Files = {Versions[1], Others[0], Others[1]};

    // The three documents, selected in their order.
    LvComPtr<IEnumObj> Selection()
    {
        LvComPtr<IEnumObj> List;
        EXPECT_EQ(CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, List.PutVoid()), S_OK);
        // This order decides the record order that Received compares against, so File-20 has to
        // come out as Names[0].
        for (const WCHAR* Handle : {u"File-20", u"File-21", u"File-22"}) {
            // Loaded, as the view's rows are.
            LvComPtr<IDispatch> Object = Item(Handle);
            LvComPtr<IItemObj> Loaded;
            EXPECT_EQ(Object->QueryInterface(IID_IItemObj, Loaded.PutVoid()), S_OK);
            LONG Result = -1;
            EXPECT_EQ(Loaded->LVLoadProps(&Result), S_OK);
            EXPECT_EQ(List->Attach(Object.Get(), &Result), S_OK);
        }
        return List;
    }
    LvComPtr<LVDataObject> NewObject()
    {
        LvComPtr<LVDataObject> Object;
        // This is the folder on disk behind the C:\Copies path given to the object below. Creating
        // it again is harmless, which matters because the drop test calls NewObject once per case.
        std::filesystem::create_directories(Root() + "/C/Copies");
        // The list is a temporary that lives until the end of this statement, so the object needs
        // its own reference to use it later.
        Object.Attach(new LVDataObject(Selection().Get(), u"C:\\Copies"));
        return Object;
    }
    // The index is -1 for a format that describes the whole object and a file number from 0 for
    // FileContents. Registering a name again returns the same id, so building a format here
    // matches the id registered elsewhere for that name.
    static FORMATETC Format(const WCHAR* name, LONG index, DWORD tymed)
    {
        return {(CLIPFORMAT)RegisterClipboardFormatW(name), NULL, DVASPECT_CONTENT, index, tymed};
    }
    // Each UTF-16 unit is cut to one char, which is right for ASCII names such as these; the
    // result goes into failure messages alone.
    static std::string Narrow(const WCHAR* text) { return std::string(text, text + std::char_traits<WCHAR>::length(text)); }
    // What a receiver reads of the object; empty when it is all there.
    std::string Received(IDataObject* object)
    {
        // Mismatches are gathered rather than returned at the first one, so one run shows them
        // all. Only a missing descriptor ends early, since nothing else could be compared.
        std::string Wrong;
        FORMATETC Descriptor = Format(u"FileGroupDescriptorW", -1, TYMED_HGLOBAL);
        STGMEDIUM M = {};
        HRESULT Got = object->GetData(&Descriptor, &M);
        if (Got != S_OK)
            return "no descriptor: " + std::to_string(Got);
        // The block is a 4-byte count followed by 592-byte FILEDESCRIPTORW records, so three
        // documents need 4 + 3 * 592 = 1780 bytes exactly.
        if (GlobalSize(M.hGlobal) != 4 + 592 * Files.size())
            Wrong += "descriptor size " + std::to_string(GlobalSize(M.hGlobal)) + "; ";
        const auto* Group = (const FILEGROUPDESCRIPTORW*)GlobalLock(M.hGlobal);
        if (Group->cItems != Files.size())
            Wrong += "count; ";
        // Both bounds are needed: a wrong count has already been noted above, and must not carry
        // the index past Names and Files. Of the flags, the two masked bits must both be set,
        // while others are ignored.
        for (UINT i = 0; i < Group->cItems && i < Files.size(); i++)
            if (std::u16string(Group->fgd[i].cFileName) != Names[i] || Group->fgd[i].nFileSizeLow != Files[i].size() ||
                (Group->fgd[i].dwFlags & (FD_UNICODE | FD_ATTRIBUTES)) != (FD_UNICODE | FD_ATTRIBUTES))
                Wrong += "record " + std::to_string(i) + " " + Narrow(Group->fgd[i].cFileName) + "; ";
        // Group points into the locked block, so nothing may read it after this; the names in
        // Wrong are copies.
        GlobalUnlock(M.hGlobal);
        ReleaseStgMedium(&M);
        for (LONG i = 0; i < (LONG)Files.size(); i++) {
            FORMATETC Contents = Format(u"FileContents", i, TYMED_ISTREAM);
            if (object->GetData(&Contents, &M) != S_OK || M.tymed != TYMED_ISTREAM) {
                Wrong += "file " + std::to_string(i) + " missing; ";
                continue;
            }
            // The stream is read before ReleaseStgMedium gives up the medium's reference to it.
            std::string Bytes = BytesOf(M.pstm);
            if (Bytes != Files[(size_t)i])
                Wrong += "file " + std::to_string(i) + " differs (" + std::to_string(Bytes.size()) + " bytes); ";
            ReleaseStgMedium(&M);
        }
        return Wrong;
    }
};

TEST_F(ItemDataObjectTest, EachDocumentArrivesByteForByteThroughAlignedRanges)
{
    LvComPtr<LVDataObject> Object = NewObject();
    // Taken after NewObject, so that ranges asked for while the selection was loaded are left out
    // of the check.
    size_t Before = Ranges().size();
    EXPECT_EQ(Received(Object.Get()), "");
    std::vector<std::pair<long, long>> Asked = Ranges();
    // Without this, a transfer that asked for no ranges would pass the loop below unchecked.
    ASSERT_GT(Asked.size(), Before);
    for (size_t i = Before; i < Asked.size(); i++) {
        SCOPED_TRACE(i);
        // Both ends of a range are inclusive, so 4096-8191 passes: 4096 % 4096 is 0 and (8191 + 1)
        // % 4096 is 0. The end must be aligned even for a short document, so its last range runs
        // past the file's end.
        EXPECT_EQ(Asked[i].first % 4096, 0);
        EXPECT_EQ((Asked[i].second + 1) % 4096, 0);
    }
    for (const std::string& Line : m_peer.LogLines()) {
        if (Line.find("\"GET ") != std::string::npos && Line.find("/Get") != std::string::npos) {
            EXPECT_NE(Line.find("Range: bytes="), std::string::npos) << "a whole download: " << Line;
        }
    }

    // Past the last file, and the checks of aspect, index and medium in order.
    FORMATETC Past = Format(u"FileContents", 3, TYMED_ISTREAM);
    STGMEDIUM M = {};
    // Valid indexes are 0 to 2. One past them gives E_INVALIDARG, unlike -1, which gives
    // DV_E_LINDEX in the table below.
    EXPECT_EQ(Object->GetData(&Past, &M), E_INVALIDARG);
    // The two answers are kept apart because GetData and QueryGetData disagree on the last two
    // rows.
    struct Case {
        FORMATETC Asked;
        HRESULT Get, Query;
    };
    FORMATETC WrongAspect = Format(u"FileGroupDescriptorW", -1, TYMED_HGLOBAL);
    WrongAspect.dwAspect = DVASPECT_ICON;
    // The medium is a mask: FileContents with stream and global memory together succeeds because
    // one of the bits fits. UntrustedDragDrop can be read although the query denies it.
    const Case Cases[] = {
        {WrongAspect, DV_E_DVASPECT, DV_E_DVASPECT},
        {Format(u"FileGroupDescriptorW", 0, TYMED_HGLOBAL), DV_E_LINDEX, DV_E_LINDEX},
        {Format(u"FileGroupDescriptorW", -1, TYMED_ISTREAM), DV_E_TYMED, DV_E_TYMED},
        {Format(u"FileContents", -1, TYMED_ISTREAM), DV_E_LINDEX, DV_E_LINDEX},
        {Format(u"FileContents", 0, TYMED_HGLOBAL), DV_E_TYMED, DV_E_TYMED},
        {Format(u"FileContents", 0, TYMED_ISTREAM | TYMED_HGLOBAL), S_OK, S_OK},
        {Format(u"UntrustedDragDrop", -1, TYMED_HGLOBAL), S_OK, E_INVALIDARG},
        {Format(u"Shell IDList Array", -1, TYMED_HGLOBAL), E_NOTIMPL, E_INVALIDARG},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Asked.lindex);
        FORMATETC Asked = C.Asked;
        EXPECT_EQ(Object->QueryGetData(&Asked), C.Query);
        EXPECT_EQ(Object->GetData(&Asked, &M), C.Get);
        // The medium is filled only on success, and is released so that M can serve the next row.
        if (C.Get == S_OK)
            ReleaseStgMedium(&M);
    }
}

TEST_F(ItemDataObjectTest, TheShellsValuesAreStoredAndAnsweredAndMoveNothing)
{
    LvComPtr<LVDataObject> Object = NewObject();
    // 0xBAD stands for a failed read, so it cannot be mistaken for a stored 0 or for a drop effect
    // used here.
    auto ValueOf = [&](const WCHAR* name) {
        FORMATETC F = Format(name, -1, TYMED_HGLOBAL);
        STGMEDIUM M = {};
        if (Object->GetData(&F, &M) != S_OK)
            return (DWORD)0xBAD;
        DWORD Value = *(const DWORD*)GlobalLock(M.hGlobal);
        GlobalUnlock(M.hGlobal);
        ReleaseStgMedium(&M);
        return Value;
    };
    // The tymed argument goes into the format alone, while the medium is always global memory;
    // that lets a test offer a format which does not match exactly.
    auto Set = [&](const WCHAR* name, DWORD value, DWORD tymed) {
        FORMATETC F = Format(name, -1, tymed);
        STGMEDIUM M = {};
        M.tymed = TYMED_HGLOBAL;
        // For fixed memory the handle is the pointer itself, so the value can be written without
        // GlobalLock.
        M.hGlobal = GlobalAlloc(GMEM_FIXED, sizeof(DWORD));
        *(DWORD*)M.hGlobal = value;
        // TRUE hands the medium to the object if the call succeeds. After a failure it still
        // belongs to the caller, hence the release below.
        HRESULT Hr = Object->SetData(&F, &M, TRUE);
        if (Hr != S_OK)
            ReleaseStgMedium(&M);
        return Hr;
    };
    EXPECT_EQ(ValueOf(u"Preferred DropEffect"), (DWORD)DROPEFFECT_COPY);
    EXPECT_EQ(ValueOf(u"Performed DropEffect"), 0u);
    EXPECT_EQ(Set(u"Performed DropEffect", DROPEFFECT_MOVE, TYMED_HGLOBAL), S_OK);
    EXPECT_EQ(ValueOf(u"Performed DropEffect"), (DWORD)DROPEFFECT_MOVE);
    // Storing is stricter than reading: here an extra medium bit is refused, though the same mix
    // is accepted when FileContents is read.
    EXPECT_EQ(Set(u"Paste Succeeded", DROPEFFECT_MOVE, TYMED_HGLOBAL | TYMED_ISTREAM), DV_E_TYMED);
    EXPECT_EQ(Set(u"UntrustedDragDrop", 1, TYMED_HGLOBAL), E_NOTIMPL);
    EXPECT_EQ(ValueOf(u"UntrustedDragDrop"), 0u);
    // Only the last log line is looked at, so this has to come before Received, whose own requests
    // would take that place.
    EXPECT_EQ(m_peer.LogLines().back().find("ApplyDelete"), std::string::npos) << "nothing moved";
    EXPECT_EQ(Received(Object.Get()), "") << "the documents are all still there";

    // The offered formats.
    LvComPtr<IEnumFORMATETC> Formats;
    EXPECT_EQ(Object->EnumFormatEtc(DATADIR_SET, Formats.Put()), E_NOTIMPL);
    ASSERT_EQ(Object->EnumFormatEtc(DATADIR_GET, Formats.Put()), S_OK);
    FORMATETC Got[3] = {};
    ULONG Fetched = 9;
    // A NULL count is allowed only when one element is asked for. The refused call must not move
    // the position, as the next one still starts at the descriptor.
    EXPECT_EQ(Formats->Next(2, Got, NULL), E_INVALIDARG);
    EXPECT_EQ(Formats->Next(3, Got, &Fetched), S_FALSE);
    // Two formats are listed, although the drop effect values are answered as well.
    EXPECT_EQ(Fetched, 2u);
    EXPECT_EQ(Got[0].cfFormat, RegisterClipboardFormatW(u"FileGroupDescriptorW"));
    EXPECT_EQ(Got[1].cfFormat, RegisterClipboardFormatW(u"FileContents"));
    EXPECT_EQ(Got[1].tymed, (DWORD)TYMED_ISTREAM);
    EXPECT_EQ(Formats->Reset(), S_OK);
    // Skipping exactly to the end is S_OK; skipping 3 of 2 below is S_FALSE.
    EXPECT_EQ(Formats->Skip(2), S_OK);
    EXPECT_EQ(Formats->Next(1, Got, &Fetched), S_FALSE);
    EXPECT_EQ(Formats->Reset(), S_OK);
    EXPECT_EQ(Formats->Skip(3), S_FALSE);
}

// A window that takes drops and reads what it is given.
class ReadingTarget final : public Com_Object<ReadingTarget, IDropTarget, IID_IDropTarget> {
public:
    // The starting text differs from the empty string of a complete read, so a drop that never
    // came cannot pass for a good one.
    std::string Dropped = "nothing dropped";
    // This must be set before a drop arrives, because calling an empty std::function throws.
    std::function<std::string(IDataObject*)> Read;

    HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override
    {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override
    {
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragLeave() override { return S_OK; }
    HRESULT Drop(IDataObject* object, DWORD, POINTL, DWORD* effect) override
    {
        Dropped = Read(object);
        *effect &= DROPEFFECT_COPY;
        return S_OK;
    }
};

TEST_F(ItemDataObjectTest, ADropGetsEveryDocumentAndEscapeOrAModifierCancels)
{
    WNDCLASSEXW Class = {};
    Class.cbSize = sizeof Class;
    Class.lpfnWndProc = DefWindowProcW;
    Class.lpszClassName = u"PlvDocDropTest";
    RegisterClassExW(&Class);
    // The window covers x 100 to 400 and y 100 to 300, so the queued point 200, 150 lies over it.
    HWND Folder = CreateWindowExW(0, u"PlvDocDropTest", u"", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, NULL, NULL,
                                  NULL, NULL);
    ASSERT_NE(Folder, nullptr);
    struct Case {
        const char* Name;
        std::vector<std::pair<DWORD, BOOL>> Steps;    // keys and Escape, over the window
        HRESULT Result;
        bool Dropped;
    };
    const Case Cases[] = {
        {"dropped", {{MK_LBUTTON, FALSE}, {MK_LBUTTON, FALSE}, {0, FALSE}}, DRAGDROP_S_DROP, true},
        {"Escape", {{MK_LBUTTON, FALSE}, {MK_LBUTTON, TRUE}}, DRAGDROP_S_CANCEL, false},
        {"Ctrl held", {{MK_LBUTTON, FALSE}, {MK_LBUTTON | MK_CONTROL, FALSE}}, DRAGDROP_S_CANCEL, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        LvComPtr<ReadingTarget> Target;
        Target.Attach(new ReadingTarget);
        Target->Read = [this](IDataObject* object) { return Received(object); };
        ASSERT_EQ(RegisterDragDrop(Folder, Target.Get()), S_OK);
        // The steps are queued first because DoDragDrop returns only once the drag has ended.
        for (const auto& [Keys, Escape] : C.Steps)
            OleTest_QueueDragStep(200, 150, Keys, Escape);
        LvComPtr<LVDataObject> Object = NewObject();
        LvComPtr<LVDropSource> Source;
        Source.Attach(new LVDropSource(Object.Get()));
        // 99 is no result expected here, so a cancelled drag has to write DROPEFFECT_NONE itself.
        DWORD Effect = 99;
        EXPECT_EQ(DoDragDrop(Object.Get(), Source.Get(), DROPEFFECT_COPY, &Effect), C.Result);
        EXPECT_EQ(Effect, C.Dropped ? (DWORD)DROPEFFECT_COPY : (DWORD)DROPEFFECT_NONE);
        EXPECT_EQ(Target->Dropped, C.Dropped ? "" : "nothing dropped");
        // A window can hold one drop target at a time; without this the next case's
        // RegisterDragDrop would fail.
        RevokeDragDrop(Folder);
    }
    DestroyWindow(Folder);
}

}  // namespace
