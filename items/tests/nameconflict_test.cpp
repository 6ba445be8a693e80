// The name-conflict step of the operations and the item's file-name
// helpers: what the resolver is asked and told, what its answers do to the
// action, the item's gateway mode and the task-control settings.
#include "items/itemfields.h"
#include "items/nameconflict.h"
#include "items/taskcontrol.h"
#include "itemtesting.h"

#include "lvgateway.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/regkey.h"
#include "support/lvsupcore.h"

#include "testing/plvtest.h"

#include <string>
#include <vector>

namespace {

// Answers a fixed action and the dialogs' fixed answers, and keeps what it
// was told.
class RecordingResolver : public MyIDispatchImpl<INameConflictResolver, IID_INameConflictResolver, LIBID_LVGATEWAYLib> {
public:
    // The defaults of 1 for both dialogs leave the chosen action as it is; the table of cases uses
    // 5 to make a dialog override it.
    LONG Action = 0, CommentAnswer = 1, RenameAnswer = 1;
    LONG ForceReplace = 0, ForceRename = 0, AutoComment = 0;
    std::u16string Fixed;
    std::vector<std::string> Calls;
    LvComPtr<IDispatch> Collection;
    // The comment the dialog puts into the item.
    const WCHAR* Entered = u"typed by the user";

    // Members that answer E_NOTIMPL record nothing, so a call to one of them would not show up in
    // Calls.
    HRESULT ResolveRemoteName(BSTR, LONG, IDispatch*, LONG, LONG, LONG, LONG, NAMECONFRES*) override { return E_NOTIMPL; }
    HRESULT get_ReplacedItemHandle(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_VersionComment(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ErrorDisplayType(LVX_ERRDISP*) override { return E_NOTIMPL; }
    HRESULT ResolveLocalName(BSTR, LONG, DATE, LONG, LONG, LONG, LONG, NAMECONFRES*) override { return E_NOTIMPL; }
    HRESULT ResolveRemoteName2(IDispatch*, LONG mode, VARIANT, LONG* action) override
    {
        // The mode is kept in the text of the entry, so comparing Calls checks the value passed on
        // as well as the order of the calls.
        Calls.push_back("resolve " + std::to_string(mode));
        *action = Action;
        return S_OK;
    }
    HRESULT get_CollectionObject(IDispatch** value) override { return Collection.CopyTo(value); }
    HRESULT put_CollectionObject(IDispatch* value) override
    {
        // Setting the list is recorded like any other call, so a test that sets it has to clear
        // Calls afterwards.
        Calls.push_back("collection");
        Collection.Assign(value);
        return S_OK;
    }
    // The comma expression stores the value first and then yields S_OK as the return value; the
    // other one-line accessors below work the same way.
    HRESULT get_ForceReplace(LONG* value) override { return *value = ForceReplace, S_OK; }
    HRESULT put_ForceReplace(LONG value) override { return ForceReplace = value, S_OK; }
    HRESULT RunCommentDialog(IDispatch* item, VARIANT, LONG* action) override
    {
        Calls.push_back("comment");
        LvComPtr<IItemObj> Item;
        item->QueryInterface(IID_IItemObj, Item.PutVoid());
        // The comment goes into the item itself and is not returned, so the step has to read it
        // from there once the dialog is done.
        Item->put_Comment(LvBstr(Entered).Get());
        Item.Reset();
        *action = CommentAnswer;
        return S_OK;
    }
    HRESULT get_ForceRename(LONG* value) override { return *value = ForceRename, S_OK; }
    HRESULT put_ForceRename(LONG value) override { return ForceRename = value, S_OK; }
    HRESULT Rename(IDispatch*, VARIANT, LONG* action) override
    {
        Calls.push_back("rename");
        *action = RenameAnswer;
        return S_OK;
    }
    HRESULT get_FixedComment(BSTR*) override { return E_NOTIMPL; }
    // A NULL BSTR stands for an empty string, and a std::u16string cannot be built from a null
    // pointer.
    HRESULT put_FixedComment(BSTR value) override { return Fixed = value != NULL ? value : u"", S_OK; }
    HRESULT get_AutoComment(LONG* value) override { return *value = AutoComment, S_OK; }
    HRESULT put_AutoComment(LONG value) override { return AutoComment = value, S_OK; }
};

class NameConflictTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Resolver.Attach(new RecordingResolver);
        ASSERT_EQ(Item.Item->put_NameConflictResolver(Resolver.Get()), S_OK);
        // A candidate list given beforehand: no listing is made.
        // Any IDispatch will do as the resolver's list.
        LvComPtr<RecordingResolver> List = LvComPtr_Make<RecordingResolver>();
        Resolver->put_CollectionObject(List.Get());
        // The resolver's Collection keeps the list in use after the local holder lets go. Clearing
        // Calls then drops the "collection" entry made here, so a test sees only what the step
        // itself does.
        List.Reset();
        Resolver->Calls.clear();
        // The bits 0x400 and 0x20000 are the ones the step must take away; 0xCE is the part that
        // must come through unchanged.
        Item.Item->m_gatewayMode = 0xCE | 0x400 | 0x20000;
    }
    void TearDown() override
    {
        Resolver.Reset();
        PlvRootTest::TearDown();
    }
    CTaskControlSettings* Settings()
    {
        // The item keeps its own reference: the pointer outlives the holder.
        LvComPtr<IDispatch> S;
        EXPECT_EQ(Item.Item->get_TaskControlSettings(S.Put()), S_OK);
        // The cast goes down through the interface to the concrete class, so that the tests can
        // reach its fields. Nothing is checked at run time: it holds only while the item's
        // settings object really is a CTaskControlSettings.
        return static_cast<CTaskControlSettings*>(static_cast<ITaskControlSettings*>(S.Get()));
    }

    TestItem Item;
    LvComPtr<RecordingResolver> Resolver;
};

TEST_F(NameConflictTest, EachActionRunsItsDialogAndTheModeLosesTheConflictBits)
{
    // Actions 2 and 3 bring up the comment dialog, 4 the rename dialog, 1 and 5 neither. A dialog
    // answering 1 lets the action stand, while 5 replaces it: action 3 with a comment answer of 5
    // ends as 5.
    struct Case {
        LONG Action;
        LONG CommentAnswer;
        LONG RenameAnswer;
        LONG Expected;
        std::vector<std::string> Calls;
    };
    const Case Cases[] = {
        {1, 1, 1, 1, {"resolve 3"}},
        {2, 1, 1, 2, {"resolve 3", "comment"}},
        {3, 1, 1, 3, {"resolve 3", "comment"}},
        {3, 5, 1, 5, {"resolve 3", "comment"}},
        {4, 1, 1, 4, {"resolve 3", "rename"}},
        {4, 1, 5, 5, {"resolve 3", "rename"}},
        {5, 1, 1, 5, {"resolve 3"}},
    };
    for (const Case& C : Cases) {
        // The three inputs are packed into one number to name the failing row: 3, 5 and 1 show as
        // 351.
        SCOPED_TRACE(C.Action * 100 + C.CommentAnswer * 10 + C.RenameAnswer);
        Resolver->Calls.clear();
        Resolver->Action = C.Action;
        Resolver->CommentAnswer = C.CommentAnswer;
        Resolver->RenameAnswer = C.RenameAnswer;
        // Each round strips the two bits, so they are put back here; otherwise later rows would
        // pass without the step doing anything.
        Item.Item->m_gatewayMode = 0xCE | 0x400 | 0x20000;
        LONG Action = -9;
        EXPECT_EQ(ResolveNameConflict(Item.Item, 3, 0, NULL, &Action), S_OK);
        EXPECT_EQ(Action, C.Expected);
        EXPECT_EQ(Resolver->Calls, C.Calls);
        EXPECT_EQ(Item.Item->m_gatewayMode, 0xCEu);
    }
}

TEST_F(NameConflictTest, TheEnteredCommentGoesToTheSettingsUnlessReplaceIsForced)
{
    // Action 3 is one of those that run the comment dialog, which the settings' text depends on.
    Resolver->Action = 3;
    LONG Action = 0;
    ASSERT_EQ(ResolveNameConflict(Item.Item, 1, 0, NULL, &Action), S_OK);
    // A fatal check is needed here, as the next line builds a string from this pointer.
    ASSERT_NE(Settings()->m_textOption, nullptr);
    EXPECT_EQ(std::u16string(Settings()->m_textOption), u"typed by the user");
    EXPECT_EQ(Resolver->AutoComment, 0);

    // A fixed comment is handed to the resolver; a forced replace comments
    // automatically and keeps the settings' comment.
    LvBstr::Assign(Settings()->m_textOption, u"fixed by the user");
    Settings()->m_secondOption = 1;
    // This text differs from the fixed comment, so the last comparison of the settings would show
    // it if the dialog's text were still copied over.
    Resolver->Entered = u"not taken";
    ASSERT_EQ(ResolveNameConflict(Item.Item, 1, 0x2, NULL, &Action), S_OK);
    EXPECT_EQ(Resolver->Fixed, u"fixed by the user");
    EXPECT_EQ(Resolver->AutoComment, 1);
    EXPECT_EQ(Resolver->ForceReplace, 1);
    EXPECT_EQ(Resolver->ForceRename, 0);
    EXPECT_EQ(std::u16string(Settings()->m_textOption), u"fixed by the user");
    // Only the flags argument changes from the call before. With 0x2 ForceRename stayed 0, and
    // with 0x1 it becomes 1.
    ASSERT_EQ(ResolveNameConflict(Item.Item, 1, 0x1, NULL, &Action), S_OK);
    EXPECT_EQ(Resolver->ForceRename, 1);
}

TEST_F(NameConflictTest, WithoutAContainerTheStepLooksIntoNothing)
{
    // No candidate list, no parent and a destination collection without a
    // handle: the resolver is not asked and the operation goes on.
    Resolver->put_CollectionObject(NULL);
    // Taking the list away was recorded too, and would spoil the check that the resolver was never
    // called.
    Resolver->Calls.clear();
    // The resolver would answer 1 if it were asked, so the 0 expected below can only come from the
    // step itself.
    Resolver->Action = 1;
    TestItem Destination;
    Destination.OfType(2);
    LONG Action = -9;
    EXPECT_EQ(ResolveNameConflict(Item.Item, 3, 0, static_cast<IItemObj*>(Destination.Item), &Action), S_OK);
    EXPECT_EQ(Action, 0);
    EXPECT_TRUE(Resolver->Calls.empty());
    // The two bits go even when no conflict was looked for.
    EXPECT_EQ(Item.Item->m_gatewayMode, 0xCEu);
    IDispatch* List = NULL;
    EXPECT_EQ(GetConflictCandidates(NULL, Item.Item, &List), E_HANDLE);
}

using FileNameTest = PlvRootTest;

TEST_F(FileNameTest, ExtensionsComeFromTheNameTheLocalFileOrTheMimeType)
{
    RegistryKey(HKEY_CLASSES_ROOT, u"MIME\\Database\\Content Type\\text/plain").SetString(u".txt", u"Extension");
    TestItem Item;
    Item.OfType(3);
    // With no name set yet there is nothing to compare, and the answer is -1, distinct from the 0
    // that means a match.
    EXPECT_EQ(CompareFileName(Item.Item, u".TXT"), -1);
    WString Extension;
    // The item has neither a name nor a MIME type at this point, so there is no source to take an
    // extension from.
    EXPECT_EQ(GetContentExtension(Extension, Item.Item, 16, true), E_INVALIDARG);
    ASSERT_EQ(PutStringProp(Item.Item, u"C:\\Work\\Report.Txt", ItemPropName), S_OK);
    // The match ignores case: ".TXT" is accepted for a name ending in ".Txt".
    EXPECT_EQ(CompareFileName(Item.Item, u".TXT"), 0);
    EXPECT_NE(CompareFileName(Item.Item, u".doc"), 0);
    ASSERT_EQ(GetContentExtension(Extension, Item.Item, 16, true), S_OK);
    EXPECT_EQ(std::u16string(Extension.GetText()), u".Txt");
    LvBstr Mime(u"text/plain");
    Item.Item->put_MimeType(Mime.Get());
    // The letter case tells the source apart: ".Txt" above was cut from the name, while ".txt" is
    // what the registry entry holds for text/plain. The last argument is what changed, together
    // with the MIME type now being set.
    ASSERT_EQ(GetContentExtension(Extension, Item.Item, 16, false), S_OK);
    EXPECT_EQ(std::u16string(Extension.GetText()), u".txt");
}

TEST_F(FileNameTest, AnItemWithoutExtensionOrFileGetsAOneByteTemporaryFile)
{
    WCHAR Temp[MAX_PATH];
    DWORD Length = GetTempPathW(MAX_PATH, Temp);
    std::u16string Folder(Temp, Length);
    // The search starts at index 3 to step over the root, such as "C:\". As GetTempPathW ends its
    // path with a backslash, "C:\A\B\" makes "C:\A" and then "C:\A\B". A folder that is already
    // there just makes the call fail, which is ignored.
    for (size_t At = Folder.find(u'\\', 3); At != std::u16string::npos; At = Folder.find(u'\\', At + 1))
        CreateDirectoryW(Folder.substr(0, At).c_str(), NULL);
    TestItem Item;
    Item.OfType(3);
    ASSERT_EQ(EnsureLocalFileName(Item.Item), 1);
    WString Local;
    ASSERT_EQ(GetStringProp(Item.Item, ItemPropName, Local), 0);
    WIN32_FIND_DATAW Data;
    // The directory entry proves that the file exists and gives its size without opening it.
    HANDLE Find = FindFirstFileW(Local.GetText(), &Data);
    ASSERT_NE(Find, INVALID_HANDLE_VALUE);
    FindClose(Find);
    EXPECT_EQ(Data.nFileSizeLow, 1u);
    // An existing local file stays.
    std::u16string Kept(Local.GetText());
    // The second call must succeed like the first yet leave the name alone, so it does not make a
    // new file each time.
    ASSERT_EQ(EnsureLocalFileName(Item.Item), 1);
    ASSERT_EQ(GetStringProp(Item.Item, ItemPropName, Local), 0);
    EXPECT_EQ(std::u16string(Local.GetText()), Kept);
    // The temporary file outlives the item, so the test deletes it by the name it kept.
    DeleteFileW(Kept.c_str());
}

}  // namespace
