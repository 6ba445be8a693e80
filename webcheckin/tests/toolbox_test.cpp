// The form scripts' toolbox: the icon URL of an item by its base type and
// file name, the refusal of a picture name that would leave its folder,
// valid file names for a title and content type, whether a folder holds
// any file, and the list of file types with new-file templates.
#include "lvwebcheckinui.h"

#include "browser.h"
#include "itemcat.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/tests/nameddispatch.h"
#include "support/variantholder.h"
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// An item as the toolbox reads it: by name, after it answered IItemObj.
// Its Name can be set; every other text is the name it was made with.
class ItemDouble : public NamedDispatch<IID_IItemObj> {
public:
    ItemDouble(LONG base, const WCHAR* name)
        : NamedDispatch({u"BaseTypeNum", u"ValidatedFileName", u"Name", u"Title"}), m_base(base), m_name(name)
    {
    }
    std::u16string Named;

protected:
    HRESULT Call(const std::u16string& name, WORD flags, DISPPARAMS& parameters, VARIANT* result) override
    {
        if ((flags & DISPATCH_PROPERTYPUT) && name == u"Name" && parameters.cArgs == 1 &&
            parameters.rgvarg[0].vt == VT_BSTR) {
            Named = parameters.rgvarg[0].bstrVal != NULL ? parameters.rgvarg[0].bstrVal : u"";
            return S_OK;
        }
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
        // The client's folders, as the module reads them when it loads: new
        // files are made in the Cache folder.
        LVClientRegistryKey Folders(u"Location");
        ASSERT_EQ(Folders.Create(), ERROR_SUCCESS);
        Folders.SetString(u"C:\\LvData", u"Data");
        Folders.SetString(u"C:\\LvPrograms", u"Programs");
        Folders.SetString(u"C:\\LvCache", u"Cache");
        CreateDirectoryW(u"C:\\LvCache", NULL);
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

// New files are made in the Cache folder under the item's title: from the
// Windows ShellNew folder's template, empty when the registry asks for it
// or the form wants an empty one, none for a type without a template.
TEST_F(ToolBoxTest, NewFilesComeFromTheTypesTemplate)
{
    WCHAR Windows[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryW(Windows, MAX_PATH), 0u);
    std::u16string ShellNew = std::u16string(Windows) + u"\\ShellNew";
    CreateDirectoryW(Windows, NULL);
    CreateDirectoryW(ShellNew.c_str(), NULL);
    HANDLE File = CreateFileW((ShellNew + u"\\Vorlage.lvdoc").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    DWORD Written = 0;
    ASSERT_TRUE(WriteFile(File, "TEMPLATE", 8, &Written, NULL));
    CloseHandle(File);
    RegistryKey Null(HKEY_CLASSES_ROOT, u".lvnull\\ShellNew");
    ASSERT_EQ(Null.Create(), ERROR_SUCCESS);
    Null.SetString(u"", u"NullFile");
    auto SizeOf = [](const std::u16string& path) {
        HANDLE Opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (Opened == INVALID_HANDLE_VALUE)
            return (LONG)-1;
        LONG Size = (LONG)GetFileSize(Opened, NULL);
        CloseHandle(Opened);
        return Size;
    };
    struct Case {
        const WCHAR* Title;
        const WCHAR* Type;
        bool Empty;
        const WCHAR* Made;    // "" for none
        LONG Size;
    };
    const Case Cases[] = {
        {u"Plan: Q3", u".lvdoc", false, u"C:\\LvCache\\Plan__Q3.lvdoc", 8},
        {u"Plan", u".lvdoc", true, u"C:\\LvCache\\Plan.lvdoc", 0},
        {u"Notiz", u".lvnull", false, u"C:\\LvCache\\Notiz.lvnull", 0},
        {u"Nichts", u".lvnone", false, u"", -1},
    };
    for (const Case& C : Cases) {
        auto* Double = new ItemDouble(3, C.Title);
        LvComPtr<IDispatch> Item;
        Item.Attach(Double);
        LvBstr Type(C.Type);
        EXPECT_EQ(m_toolbox->SetTemplateFile(Item.Get(), Type.Get(), C.Empty ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        EXPECT_EQ(Double->Named, std::u16string(C.Made)) << std::string(C.Type, C.Type + wcslen(C.Type));
        if (C.Made[0] != 0) {
            EXPECT_EQ(SizeOf(C.Made), C.Size);
        }
    }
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

namespace {

// The form's list of file types: one option per type that has a new-file
// template, a name of its own and a content type, its text the name and its
// value the content type, after the options the page has.
TEST_F(ToolBoxTest, TheFileTypeListOffersTheTypesWithTemplates)
{
    int Exit = -1;
    std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "ieframe.dll"}, &Exit);
    ASSERT_EQ(Exit, 0) << Out;
    auto Text = [](const WCHAR* key, const WCHAR* name, const WCHAR* value) {
        RegistryKey Key(HKEY_CLASSES_ROOT, key);
        ASSERT_EQ(Key.Create(), ERROR_SUCCESS);
        Key.SetString(value, name);
    };
    // A registry template with a type name; a folder template with one; a
    // template whose type has no content type; one whose type has no name.
    Text(u".txt", NULL, u"txtfile");
    Text(u".txt\\ShellNew", u"NullFile", u"");
    Text(u"txtfile", NULL, u"Textdokument");
    Text(u".htm", NULL, u"htmlfile");
    Text(u"htmlfile", NULL, u"HTML-Seite");
    Text(u".lvnull", NULL, u"lvnullfile");
    Text(u".lvnull\\ShellNew", u"NullFile", u"");
    Text(u"lvnullfile", NULL, u"Leere Datei");
    Text(u".xml\\ShellNew", u"NullFile", u"");
    WCHAR Windows[MAX_PATH] = {};
    ASSERT_NE(GetWindowsDirectoryW(Windows, MAX_PATH), 0u);
    std::u16string ShellNew = std::u16string(Windows) + u"\\ShellNew";
    CreateDirectoryW(Windows, NULL);
    CreateDirectoryW(ShellNew.c_str(), NULL);
    HANDLE File = CreateFileW((ShellNew + u"\\Seite.htm").c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    CloseHandle(File);
    CreateDirectoryW(u"C:\\Pages", NULL);
    File = CreateFileW(u"C:\\Pages\\types.htm", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(File, INVALID_HANDLE_VALUE);
    const char Page[] = "<html><body><form><select name=\"kind\"><option value=\"\">(keine)</option></select>"
                        "</form></body></html>";
    DWORD Written = 0;
    ASSERT_TRUE(WriteFile(File, Page, sizeof Page - 1, &Written, NULL));
    CloseHandle(File);

    CLSID Clsid;
    LvComPtr<IWebBrowser2> Browser;
    ASSERT_EQ(CLSIDFromProgID(u"InternetExplorer.Application", &Clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER, IID_IWebBrowser2, Browser.PutVoid()), S_OK);
    LvBstr Url(u"C:\\Pages\\types.htm");
    VARIANT None;
    VariantInit(&None);
    ASSERT_EQ(Browser->Navigate(Url.Get(), None, None, None, None), S_OK);
    LvComPtr<IDispatch> Document;
    ASSERT_EQ(Browser->get_Document(Document.Put()), S_OK);
    LvComPtr<IHTMLDocument2> Doc;
    LvComPtr<IHTMLElementCollection> All;
    ASSERT_EQ(Document.As(IID_IHTMLDocument2, &Doc), S_OK);
    ASSERT_EQ(Doc->get_all(All.Put()), S_OK);
    LvBstr Kind(u"kind");
    LvComPtr<IDispatch> Select;
    ASSERT_EQ(All->item(Variant_Text(Kind.Get()), None, Select.Put()), S_OK);
    ASSERT_TRUE(Select);
    // The page hands over its select's option list, as its script does.
    LvVariant Options;
    ASSERT_EQ(Dispatch_GetProperty(Select.Get(), u"options", VT_DISPATCH, Options.Put()), S_OK);
    ASSERT_EQ(m_toolbox->BuildFileTypeList(Options.Get()->pdispVal, Document.Get()), S_OK);
    LvComPtr<IHTMLSelectElement> List;
    ASSERT_EQ(Select.As(IID_IHTMLSelectElement, &List), S_OK);
    LONG Length = 0;
    ASSERT_EQ(List->get_length(&Length), S_OK);
    std::vector<std::u16string> Offered;
    for (LONG i = 0; i < Length; i++) {
        VARIANT Index;
        VariantInit(&Index);
        Index.vt = VT_I4;
        Index.lVal = i;
        LvComPtr<IDispatch> Got;
        LvComPtr<IHTMLOptionElement> Option;
        ASSERT_EQ(List->item(Index, None, Got.Put()), S_OK);
        ASSERT_EQ(Got.As(IID_IHTMLOptionElement, &Option), S_OK);
        LvBstr Shown, Value;
        Option->get_text(Shown.Put());
        Option->get_value(Value.Put());
        Offered.push_back(std::u16string(Shown.Get() != NULL ? Shown.Get() : u"") + u"=" +
                          (Value.Get() != NULL ? Value.Get() : u""));
    }
    ASSERT_FALSE(Offered.empty());
    EXPECT_EQ(Offered.front(), u"(keine)=");
    std::sort(Offered.begin() + 1, Offered.end());
    EXPECT_EQ(Offered, (std::vector<std::u16string>{u"(keine)=", u"HTML-Seite=text/html", u"Textdokument=text/plain"}));
    // Neither the options nor the page can be missing.
    EXPECT_EQ(m_toolbox->BuildFileTypeList(NULL, Document.Get()), E_INVALIDARG);
    EXPECT_EQ(m_toolbox->BuildFileTypeList(Options.Get()->pdispVal, NULL), E_INVALIDARG);
}

}  // namespace
