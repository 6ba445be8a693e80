// PLVSHEXT as Windows sees it: registered machine-wide by plvregsvr under
// the installer's options, unregistered again, and its exports.
#include "shellext/shextclasses.h"
#include "shellext/shextmodule.h"

#include "plvshext.h"

#include "support/classfactory.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <string>

namespace {

// Cuts each 16-bit unit to a char, which is right for ASCII only; it serves the failure messages.
std::string Narrow(const WCHAR* text) { return std::string(text, text + wcslen(text)); }

// Ends in a backslash so that the tests can append the blanks and the overlay's name directly.
const WCHAR OverlaysKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
const WCHAR ApprovedKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const WCHAR VersionDropKey[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\VersionDropFileTypes";
// Compared exactly, as a registry value, so the mixed case has to match what registration writes.
// MenuClass is only part of key names, where case does not count.
const WCHAR DropClass[] = u"{22e85b01-9726-11d3-BA5D-00104BC64064}";
const WCHAR MenuClass[] = u"{22e85b01-9721-11d3-BA5D-00104BC64064}";

// The tests set installer options, run plvregsvr on the DLL as a separate program and then read
// the registry from this process. Options must be written before RunRegsvr(false), because
// registration is what acts on them.
class ShextModuleTest : public PlvRootTest {
protected:
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }
    // A missing key and a missing value both read as "(none)", which keeps them apart from a value
    // that is present but empty. A NULL name reads the key's default value.
    static std::u16string Text(HKEY root, const std::u16string& key, const WCHAR* name = NULL)
    {
        WCHAR Value[MAX_PATH];
        if (RegistryKey(root, key.c_str()).QueryString(name, MAX_PATH, Value) != ERROR_SUCCESS)
            return u"(none)";
        return Value;
    }
    static std::u16string Classes(const std::u16string& key, const WCHAR* name = NULL)
    {
        return Text(HKEY_CLASSES_ROOT, key, name);
    }
    // Creates the key when it is missing and otherwise opens it, so other values there stay. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    static void SetOption(const WCHAR* key, const WCHAR* name, DWORD value)
    {
        HKEY Handle;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_WRITE, NULL, &Handle, NULL), ERROR_SUCCESS);
        RegSetValueExW(Handle, name, 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
        RegCloseKey(Handle);
    }
    static void SetOption(const WCHAR* name, DWORD value)
    {
        SetOption(u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", name, value);
    }
    // Status starts at -1, so a program that never reports an exit code fails the check. The -u
    // switch goes before the module's name.
    static void RunRegsvr(bool unregister)
    {
        int Status = -1;
        std::vector<std::string> Args = {PLV_REGSVR};
        if (unregister)
            Args.push_back("-u");
        Args.push_back("PLVSHEXT.DLL");
        std::string Out = PlvTest_RunProgram(Args, &Status, {}, -1, -1, true);
        ASSERT_EQ(Status, 0) << Out;
    }
    static BOOL HasKey(HKEY root, const std::u16string& key)
    {
        HKEY Handle;
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &Handle) != ERROR_SUCCESS)
            return FALSE;
        RegCloseKey(Handle);
        return TRUE;
    }
    // A missing value reads as 0xFFFFFFFF, so an expected 0 proves that the value was written.
    static DWORD Dword(HKEY root, const WCHAR* key, const WCHAR* name)
    {
        return RegistryKey(root, key).QueryDword(name, 0xFFFFFFFF);
    }
};

TEST_F(ShextModuleTest, ClassesOverlaysAndApprovalFollowTheOptions)
{
    struct Case {
        BOOL Libraries;
        BOOL WithLevel;    // "OverlayImageLevel" 3
    } Cases[] = {{FALSE, FALSE}, {TRUE, TRUE}, {TRUE, FALSE}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "libraries " << C.Libraries << " level " << C.WithLevel);
        // Clears the keys of the case before, which could otherwise satisfy or break the checks of
        // this one. In the first round nothing is registered yet, and unregistering must succeed
        // all the same.
        RunRegsvr(true);
        HKEY Options;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", 0, NULL, 0,
                        KEY_ALL_ACCESS, NULL, &Options, NULL);
        // The second case sets this value to 3, and the third would still find it there; deleting
        // it is what makes WithLevel FALSE mean absent.
        RegDeleteValueW(Options, u"OverlayImageLevel");
        RegCloseKey(Options);
        SetOption(u"LibrariesIntegration", C.Libraries);
        if (C.WithLevel)
            SetOption(u"OverlayImageLevel", 3);
        RunRegsvr(false);
        for (const PlvShextClassEntry& Row : PlvShextClasses) {
            SCOPED_TRACE(Narrow(Row.displayName));
            // Rows whose overlay name contains "Sync" are registered only with
            // LibrariesIntegration on. The search runs on every row, so a row without an overlay
            // still needs a name that is not NULL.
            BOOL Sync = wcsstr(Row.overlayName, u"Sync") != NULL;
            BOOL Expected = C.Libraries || !Sync;
            std::u16string Key = std::u16string(u"CLSID\\") + Row.clsidText;
            EXPECT_EQ(Classes(Key), Expected ? Row.displayName : u"(none)");
            EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, ApprovedKey, Row.clsidText), Expected ? Row.displayName : u"(none)");
            if (!Expected)
                continue;
            EXPECT_EQ(Classes(Key + u"\\InProcServer32", u"ThreadingModel"), u"Apartment");
            std::u16string Server = Classes(Key + u"\\InProcServer32");
            EXPECT_EQ(Classes(Key + u"\\DefaultIcon"), Server + u",0");
            EXPECT_NE(Server.find(u"PLVSHEXT.DLL"), std::u16string::npos) << Narrow(Server.c_str());
            // Level 0 marks a class that is no icon overlay and has no key under the overlay
            // identifiers.
            if (Row.overlayLevel == 0)
                continue;
            // With the option at 3, overlays of levels 1 to 3 get two leading blanks and one of
            // level 4 gets none; without the option no name gets them. Explorer loads a limited
            // number of overlays in the order of their names, and blanks sort first.
            std::u16string Blanks = C.WithLevel && Row.overlayLevel <= 3 ? u"  " : u"";
            EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, OverlaysKey + Blanks + Row.overlayName), Row.clsidText);
            // The same name in the other spelling must be absent, or the overlay would be
            // registered twice.
            EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE,
                                std::u16string(OverlaysKey) + (Blanks.empty() ? u"  " : u"") + Row.overlayName));
        }
    }
    // Unregistration finds the keys whatever their blanks.
    RunRegsvr(true);
    for (const PlvShextClassEntry& Row : PlvShextClasses) {
        EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + Row.clsidText)) << Narrow(Row.displayName);
        EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, ApprovedKey, Row.clsidText), u"(none)");
        if (Row.overlayLevel != 0) {
            // One blank is tried as well, though the cases above register with none or two.
            for (const WCHAR* Blanks : {u"", u" ", u"  "})
                EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, OverlaysKey + std::u16string(Blanks) + Row.overlayName));
        }
    }
}

TEST_F(ShextModuleTest, ShellHooksAndTheCheckinHelper)
{
    SetOption(u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\DesktopIntegration", u"MayChangeDefaultMenu", 1);
    RunRegsvr(false);
    // The file menu and the file property page serve both files and directories under one class
    // each, while the background, shortcut and drive hooks have classes of their own.
    struct Hook {
        const WCHAR* Key;
        const WCHAR* Name;
    } Hooks[] = {
        {u"*\\ShellEx\\ContextMenuHandlers\\{22e85b01-9721-11d3-BA5D-00104BC64064}", u"Lumavault File Context Menu"},
        {u"Directory\\ShellEx\\ContextMenuHandlers\\{22e85b01-9721-11d3-BA5D-00104BC64064}",
         u"Lumavault File Context Menu"},
        {u"Directory\\Background\\ShellEx\\ContextMenuHandlers\\{22e85b01-9721-11d3-BA5D-00104BC64165}",
         u"Lumavault Background Context Menu"},
        {u"InternetShortcut\\ShellEx\\ContextMenuHandlers\\{22e85b01-9721-11d3-BA5D-00104BC64266}",
         u"Lumavault InternetShortcut Context Menu"},
        {u"IE.AssocFile.URL\\ShellEx\\ContextMenuHandlers\\{22e85b01-9721-11d3-BA5D-00104BC64266}",
         u"Lumavault InternetShortcut Context Menu"},
        {u"*\\ShellEx\\PropertySheetHandlers\\{22e85b01-9724-11d3-BA5D-00104BC64064}", u"Lumavault File Property Page"},
        {u"Directory\\ShellEx\\PropertySheetHandlers\\{22e85b01-9724-11d3-BA5D-00104BC64064}",
         u"Lumavault File Property Page"},
        {u"Drive\\ShellEx\\PropertySheetHandlers\\{22e85b01-9725-11d3-BA5D-00104BC64064}",
         u"Lumavault Drive Property Page"},
    };
    for (const Hook& H : Hooks)
        EXPECT_EQ(Classes(H.Key), H.Name) << Narrow(H.Key);
    // The option set to 1 above makes registration create this key, with DefaultsToCheckout
    // present and 0.
    EXPECT_EQ(Dword(HKEY_CLASSES_ROOT,
                    u"CLSID\\{22e85b01-9721-11d3-BA5D-00104BC64064}\\shellex\\MayChangeDefaultMenu",
                    u"DefaultsToCheckout"),
              0u);
    // Without the bulk option there is no folder drop menu.
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT,
                        u"Directory\\ShellEx\\DragDropHandlers\\{22e85b01-9727-11d3-BA5D-00104BC64064}"));

    // The identifiers of class, interface and type library differ only in their last byte: FC, FB
    // and FA. They are easily mixed up when a line is copied.
    const std::u16string Helper = u"CLSID\\{52F32DD4-FC03-461D-8F71-C44F62D180FC}";
    EXPECT_EQ(Classes(Helper), u"Lumavault Drive Shell Extension");
    EXPECT_EQ(Classes(Helper + u"\\ProgId"), u"PLVShellExtension.FileCheckinHelper.1");
    EXPECT_EQ(Classes(Helper + u"\\VersionIndependentProgID"), u"PLVShellExtension.FileCheckinHelper");
    EXPECT_EQ(Classes(Helper + u"\\Version"), u"1.0");
    EXPECT_EQ(Classes(u"PLVShellExtension.FileCheckinHelper\\CurVer"), u"PLVShellExtension.FileCheckinHelper.1");
    const std::u16string Interface = u"Interface\\{52F32DD4-FC03-461D-8F71-C44F62D180FB}";
    EXPECT_EQ(Classes(Interface), u"IFileCheckinHelper");
    // This is the system's own proxy for IDispatch interfaces, so the module needs no proxy DLL to
    // have its interface marshalled.
    EXPECT_EQ(Classes(Interface + u"\\ProxyStubClsid32"), u"{00020420-0000-0000-C000-000000000046}");
    EXPECT_EQ(Classes(Interface + u"\\TypeLib", u"Version"), u"1.0");
    const std::u16string Library = u"TypeLib\\{52F32DD4-FC03-461D-8F71-C44F62D180FA}\\1.0";
    EXPECT_EQ(Classes(Library), u"Lumavault Drive Shell Extension 1.0");
    EXPECT_EQ(Classes(Library + u"\\FLAGS"), u"0");
    std::u16string Win32 = Classes(Library + u"\\0\\win32");
    EXPECT_EQ(Win32, Classes(Library + u"\\HELPDIR") + u"\\PLVSHEXT.DLL");
    // The library the keys name is the module's own.
    LvComPtr<ITypeLib> Types;
    // LoadRegTypeLib finds the file through the registry keys checked above, so it fails if they
    // name a wrong path or version. Finding the interface's identifier inside then shows that it
    // is the right library.
    ASSERT_EQ(LoadRegTypeLib(LIBID_PLVShellExtensionLib, 1, 0, LANG_NEUTRAL, Types.Put()), S_OK);
    LvComPtr<ITypeInfo> Info;
    EXPECT_EQ(Types->GetTypeInfoOfGuid(IID_IFileCheckinHelper, Info.Put()), S_OK);
    // Both references are released before unregistration, so that this process no longer holds the
    // library when its keys go.
    Info.Reset();
    Types.Reset();

    RunRegsvr(true);
    for (const Hook& H : Hooks)
        EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, H.Key)) << Narrow(H.Key);
    // The parent key is shared with the handlers of other programs, so unregistration may remove
    // only the module's own subkey.
    EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, u"*\\ShellEx\\ContextMenuHandlers"));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, Helper));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, Interface));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, u"TypeLib\\{52F32DD4-FC03-461D-8F71-C44F62D180FA}"));
    // The ProgID keys stay.
    EXPECT_EQ(Classes(u"PLVShellExtension.FileCheckinHelper.1\\CLSID"), u"{52F32DD4-FC03-461D-8F71-C44F62D180FC}");
}

TEST_F(ShextModuleTest, VersionDropHooksLeaveAnotherProgramsHandler)
{
    // The first option brings the hooks on the document types, the second the folder drop menu,
    // which the test before finds absent without it.
    SetOption(u"DragdropExtensionForVersionCheckin", 1);
    SetOption(u"DragdropExtensionForBulkCheckin", 1);
    const WCHAR Foreign[] = u"{0A0B0C0D-1111-2222-3333-444455556666}";
    ASSERT_EQ(Module_SetClassesText(u"txtfile\\ShellEx\\DropHandler", NULL, Foreign), ERROR_SUCCESS);
    // Our own handler, left by an earlier installation in other case, is taken over.
    ASSERT_EQ(Module_SetClassesText(u"rtffile\\ShellEx\\DropHandler", NULL, u"{22E85B01-9726-11D3-BA5D-00104BC64064}"),
              ERROR_SUCCESS);
    // A context menu entry under our own class that was there before registration; its text lets
    // the end of the test see that it was neither rewritten nor removed.
    ASSERT_EQ(Module_SetClassesText(std::u16string(u"Excel.Sheet.8\\ShellEx\\ContextMenuHandlers\\") + MenuClass, NULL,
                                    u"installed before"),
              ERROR_SUCCESS);
    RunRegsvr(false);
    // Mark records what registration added to a type: 1 for the drop handler, 2 for the context
    // menu. Word.Document.12 had neither and gets 1 + 2 = 3; txtfile keeps the foreign handler and
    // gets 2; Excel.Sheet.8 already had the menu and gets 1.
    struct Case {
        const WCHAR* Type;
        DWORD Mark;
        const WCHAR* Drop;
    } Cases[] = {{u"Word.Document.12", 3, DropClass}, {u"txtfile", 2, Foreign}, {u"rtffile", 3, DropClass},
                 {u"Excel.Sheet.8", 1, DropClass},    {u"AcroExch.Document", 3, DropClass}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(Narrow(C.Type));
        EXPECT_EQ(Dword(HKEY_LOCAL_MACHINE, VersionDropKey, C.Type), C.Mark);
        EXPECT_EQ(Classes(std::u16string(C.Type) + u"\\ShellEx\\DropHandler"), C.Drop);
        EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, std::u16string(C.Type) + u"\\ShellEx\\ContextMenuHandlers\\" + MenuClass));
    }
    EXPECT_EQ(Classes(u"Directory\\ShellEx\\DragDropHandlers\\{22e85b01-9727-11d3-BA5D-00104BC64064}"),
              u"Lumavault Folder Drop Menu Handler");

    RunRegsvr(true);
    // What remains agrees with the marks: txtfile, marked 2, keeps its drop handler and loses the
    // menu, and Excel.Sheet.8, marked 1, keeps its menu. The marks themselves go too, so a later
    // registration starts afresh.
    EXPECT_EQ(Classes(u"txtfile\\ShellEx\\DropHandler"), Foreign);
    EXPECT_EQ(Classes(std::u16string(u"Excel.Sheet.8\\ShellEx\\ContextMenuHandlers\\") + MenuClass), u"installed before");
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, u"Word.Document.12\\ShellEx\\DropHandler"));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, std::u16string(u"txtfile\\ShellEx\\ContextMenuHandlers\\") + MenuClass));
    EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, VersionDropKey));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, u"Directory\\ShellEx\\DragDropHandlers\\{22e85b01-9727-11d3-BA5D-00104BC64064}"));
}

TEST_F(ShextModuleTest, ExportsAndClassLookup)
{
    HMODULE Module = LoadLibraryW(u"PLVSHEXT.DLL");
    ASSERT_NE(Module, (HMODULE)NULL);
    // Unlike the shell's usual function of this name, this one takes no structure and returns the
    // version directly: high word 1, low word 5.
    auto Version = (DWORD(*)())GetProcAddress(Module, "DllGetVersion");
    ASSERT_NE(Version, nullptr);
    EXPECT_EQ(Version(), 0x10005u);
    auto GetClass = (HRESULT(*)(REFCLSID, REFIID, void**))GetProcAddress(Module, "DllGetClassObject");
    ASSERT_NE(GetClass, nullptr);
    // Starts as a non-null value so that the check below can tell a pointer set to NULL from one
    // left untouched. An interface's identifier serves as a class the module does not offer.
    void* Factory = (void*)1;
    EXPECT_EQ(GetClass(IID_IFileCheckinHelper, IID_IClassFactory, &Factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(Factory, nullptr);
    auto CanUnload = (HRESULT(*)())GetProcAddress(Module, "DllCanUnloadNow");
    ASSERT_NE(CanUnload, nullptr);
    // The refused request must leave no object or lock behind, or the module would report itself
    // as still in use.
    EXPECT_EQ(CanUnload(), S_OK);
    EXPECT_TRUE(FreeLibrary(Module));
}

TEST(ShextTable, RowsParseAndHostFlags)
{
    for (const PlvShextClassEntry& Row : PlvShextClasses) {
        // IID_NULL is the all-zero identifier, which would mean that the row's text was not
        // parsed.
        CLSID Id = PlvShextClass_Id(Row);
        EXPECT_NE(Id, IID_NULL) << Narrow(Row.displayName);
        // The text's case is the registry's, not the system's.
        WCHAR Upper[39];
        // The buffer holds the 38 characters of an identifier and the terminator. StringFromGUID2
        // writes upper-case digits, so the text must match it without regard to case but differ
        // exactly; a new row therefore needs at least one lower-case letter.
        StringFromGUID2(Id, Upper, 39);
        EXPECT_EQ(_wcsicmp(Upper, Row.clsidText), 0);
        EXPECT_NE(wcscmp(Upper, Row.clsidText), 0);
    }
    // Only the part after the last backslash counts, compared whole and without case. So
    // myexplorer.exe gives 0, and so does notepad.exe in a directory called explorer.exe.
    struct Case {
        const WCHAR* Image;
        LONG Flags;
    } Cases[] = {{u"C:\\Windows\\EXPLORER.EXE", PlvShextHostExplorer},
                 {u"explorer.exe", PlvShextHostExplorer},
                 {u"C:\\Program Files\\Internet Explorer\\iexplore.exe", PlvShextHostIExplore},
                 {u"C:\\Tools\\myexplorer.exe", 0},
                 {u"C:\\explorer.exe\\notepad.exe", 0}};
    for (const Case& C : Cases)
        EXPECT_EQ(PlvShext_HostFlags(C.Image), C.Flags) << Narrow(C.Image);
}

TEST_F(ShextModuleTest, AStringOptionCountsAsOff)
{
    HKEY Options;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\LumavaultDrive\\Installer\\Options", 0, NULL, 0,
                              KEY_ALL_ACCESS, NULL, &Options, NULL),
              ERROR_SUCCESS);
    const WCHAR One[] = u"1";
    // The text "1" is stored as REG_SZ, its terminator included in the size. PermissionsTab is a
    // real DWORD in the same key, to show that the type makes the difference.
    RegSetValueExW(Options, u"LibrariesIntegration", 0, REG_SZ, (const BYTE*)One, sizeof(One));
    DWORD Three = 3;
    RegSetValueExW(Options, u"PermissionsTab", 0, REG_DWORD, (const BYTE*)&Three, sizeof(Three));
    // Starts at 7 so that the 0 checked below must come from the call: a value of the wrong type
    // returns FALSE and also clears the result.
    DWORD Value = 7;
    EXPECT_FALSE(PlvShext_ReadDword(Options, u"LibrariesIntegration", &Value));
    EXPECT_EQ(Value, 0u);
    EXPECT_TRUE(PlvShext_ReadDword(Options, u"PermissionsTab", &Value));
    EXPECT_EQ(Value, 3u);
    // A NULL key, as after an open that failed, also counts as an option that is off.
    EXPECT_FALSE(PlvShext_ReadDword(NULL, u"PermissionsTab", &Value));
    RegCloseKey(Options);
    RunRegsvr(false);
    // Registration itself must treat the string as off, so this class is absent. The class on the
    // next line is there, which shows that registration did run.
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, u"CLSID\\{22e85b01-9732-21d3-BA5D-00104BC64064}"));
    EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, u"CLSID\\{22e85b01-9723-11d3-BA5D-00104BC64064}"));
}

}
