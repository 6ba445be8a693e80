// The form scripts' toolbox: the icon URL of an item by its base type and
// file name, the refusal of a picture name that would leave its folder,
// valid file names for a title and content type, and whether a folder
// holds any file.
#include "lvwebcheckinui.h"

#include "itemcat.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/tests/nameddispatch.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// An item as the toolbox reads it: by name, after it answered IItemObj.
class ItemDouble : public NamedDispatch<IID_IItemObj> {
public:
    ItemDouble(LONG base, const WCHAR* name) : NamedDispatch({u"BaseTypeNum", u"ValidatedFileName", u"Name"}), m_base(base), m_name(name) {}

protected:
    HRESULT Call(const std::u16string& name, WORD, DISPPARAMS&, VARIANT* result) override
    {
        VariantInit(result);
        if (name == u"BaseTypeNum") {
            result->vt = VT_I4;
            result->lVal = m_base;
        } else {
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(m_name.c_str());
        }
        return S_OK;
    }

private:
    LONG m_base;
    std::u16string m_name;
};

class ToolBoxTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Exit = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "LvWebCheckinUI.dll"}, &Exit);
        ASSERT_EQ(Exit, 0) << Out;
        CLSID Clsid;
        ASSERT_EQ(CLSIDFromProgID(u"LvWebCheckinUI.ToolBox", &Clsid), S_OK);
        ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IToolBox, m_toolbox.PutVoid()), S_OK);
    }
    void TearDown() override
    {
        m_toolbox.Reset();
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    static VARIANT Options(const WCHAR* text)
    {
        VARIANT V;
        VariantInit(&V);
        if (text != NULL) {
            V.vt = VT_BSTR;
            V.bstrVal = SysAllocString(text);
        }
        return V;
    }

    LvComPtr<IToolBox> m_toolbox;
};

TEST_F(ToolBoxTest, IconsComeFromTheBaseTypeAndTheFileName)
{
    struct Case {
        LONG Base;
        const WCHAR* Name;
        const WCHAR* Options;
        const WCHAR* Url;
    };
    const Case Cases[] = {
        {3, u"Q3 plan.DOCX", NULL, u"icons/file.docx.gif"},
        {3, u"notes.abc", NULL, u"icons/file.gif"},
        {19, u"mail.msg", u"Remote=1", u"icons/file.msg.gif"},
        {2, u"", NULL, u"icons/collection.gif"},
        {14, u"", NULL, u"icons/user.gif"},
        {99, u"", NULL, u"icons/unknown.gif"},
        {3, u"report.pdf", u"HomeURL=http://docs.example/img/", u"http://docs.example/img/file.pdf.gif"},
    };
    for (const Case& C : Cases) {
        LvComPtr<IDispatch> Item;
        Item.Attach(new ItemDouble(C.Base, C.Name));
        VARIANT Flags = Options(C.Options);
        LvBstr Url;
        EXPECT_EQ(m_toolbox->GetPictureURL(Item.Get(), Flags, Url.Put()), S_OK);
        VariantClear(&Flags);
        EXPECT_EQ(std::u16string(Url.Get() != NULL ? Url.Get() : u"(none)"), std::u16string(C.Url))
            << std::string(C.Name, C.Name + wcslen(C.Name));
    }
}

// The local icon file is renamed in its folder: a name with a path or
// ".." would move it elsewhere and is refused before anything is asked.
TEST_F(ToolBoxTest, APictureNameMustStayInItsFolder)
{
    LvComPtr<IDispatch> Item;
    Item.Attach(new ItemDouble(3, u"plan.docx"));
    for (const WCHAR* Name : {u"..\\x", u"a\\b.png", u"../x.png", u"sub/x.png", u"C:x.png", u"x..png"}) {
        std::u16string Text = std::u16string(u"Remote=0;PictureName=") + Name;
        VARIANT Flags = Options(Text.c_str());
        LvBstr Url;
        EXPECT_EQ(m_toolbox->GetPictureURL(Item.Get(), Flags, Url.Put()), E_INVALIDARG)
            << std::string(Name, Name + wcslen(Name));
        EXPECT_EQ(Url.Get(), nullptr);
        VariantClear(&Flags);
    }
    VARIANT Number;
    VariantInit(&Number);
    Number.vt = VT_I4;
    LvBstr Url;
    EXPECT_EQ(m_toolbox->GetPictureURL(Item.Get(), Number, Url.Put()), E_INVALIDARG);
}

// A local icon is the utility object's picture file, renamed in its folder
// when a picture name is given.
TEST_F(ToolBoxTest, LocalIconsAreTheUtilityObjectsFiles)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "PlvUtilityObject.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    LvComPtr<IDispatch> Item;
    Item.Attach(new ItemDouble(3, u"plan.docx"));
    // The utility object writes its pictures into the user's temporary folder.
    WCHAR Temp[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, Temp), 0u);
    std::u16string Level;
    for (const WCHAR* c = Temp; *c != 0; c++) {
        if (*c == u'\\' && Level.size() > 2)
            CreateDirectoryW(Level.c_str(), NULL);
        Level += *c;
    }
    for (const WCHAR* Name : {u"thumb.png", u""}) {
        std::u16string Text = std::u16string(u"Remote=0;PictureName=") + Name;
        VARIANT Flags = Options(Text.c_str());
        LvBstr Url;
        EXPECT_EQ(m_toolbox->GetPictureURL(Item.Get(), Flags, Url.Put()), S_OK);
        VariantClear(&Flags);
        ASSERT_NE(Url.Get(), nullptr);
        std::u16string Path = Url.Get();
        EXPECT_EQ(GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES, true) << "a local file";
        if (Name[0] != 0)
            EXPECT_EQ(Path.substr(Path.rfind(u'\\') + 1), Name);
        else
            EXPECT_NE(Path.substr(Path.rfind(u'\\') + 1), u"thumb.png");
    }
}

TEST_F(ToolBoxTest, FileNamesAreValidAndNewWhenAsked)
{
    auto Name = [&](const WCHAR* title, const WCHAR* type, bool mustNotExist) {
        LvBstr Title(title), Type(type), Made;
        EXPECT_EQ(m_toolbox->CreateValidFileName(Title.Get(), Type.Get(), mustNotExist ? VARIANT_TRUE : VARIANT_FALSE,
                                                 Made.Put()),
                  S_OK);
        return std::u16string(Made.Get() != NULL ? Made.Get() : u"(none)");
    };
    EXPECT_EQ(Name(u"a:b", u"text/plain", false), u"a_b.txt");
    EXPECT_EQ(Name(u"report", u"application/octet-stream", false), u"report");
    EXPECT_EQ(Name(u"x.", u"", false), u"x_");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    HANDLE File = CreateFileW(u"C:\\a_b.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
    EXPECT_EQ(Name(u"a:b", u"text/plain", true), u"_a_b.txt");
    EXPECT_EQ(Name(u"a:b", u"text/plain", false), u"a_b.txt");
}

TEST_F(ToolBoxTest, FoldersHoldFilesAtAnyDepth)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\f", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\f\\empty", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\f\\deep", NULL));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\f\\deep\\er", NULL));
    HANDLE File = CreateFileW(u"C:\\f\\deep\\er\\x.txt", GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
    struct Case {
        const WCHAR* Path;
        LONG Result;
        HRESULT Hr;
    };
    for (const Case& C : {Case{u"C:\\f", 1, S_OK}, Case{u"C:\\f\\empty", 0, S_OK}, Case{u"C:\\f\\deep", 1, S_OK},
                          Case{u"C:\\gone", 0, S_OK}, Case{u"", 0, E_INVALIDARG}}) {
        LvComPtr<IDispatch> Folder;
        Folder.Attach(new ItemDouble(2, C.Path));
        LONG Result = -1;
        EXPECT_EQ(m_toolbox->FolderContainsFile(Folder.Get(), &Result), C.Hr);
        EXPECT_EQ(Result, C.Result) << std::string(C.Path, C.Path + wcslen(C.Path));
    }
}

}  // namespace
