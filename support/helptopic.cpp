/*
 * Opens one page of the compiled help file, chosen by topic number. ShowHelpTopic finds the help
 * folder, joins it with the file name and the page name from the topic table, and passes the
 * result to the HTML Help viewer. The folder is looked up again on each call, so a changed
 * registry value takes effect without a restart.
 */
#include "support/helptopic.h"

#include "support/regkey.h"
#include "win32/htmlhelp.h"

namespace {
// The topic number is the index, so entries must keep their places: 8 opens Create_New_Version.
// Numbers without a page of their own repeat the general one.
const WCHAR* const Topics[] = {
    u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client",
    u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client",
    u"Create_New_Version", u"Lumavault_Find_File", u"Lumavault_Client_Properties", u"Create_New_Container",
    u"Versions_of_Filename", u"About_Lumavault_Client", u"Go_To_Lumavault_URL", u"Opening_Lumavault_File_Monitor",
    u"About_Lumavault_Client", u"Opening_file_from_Windows_accessory", u"Opening_document_from_Win_application",
    u"Saving_new_document_to_Lumavault", u"About_Lumavault_Client", u"About_Lumavault_Client",
    u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client",
    u"About_Lumavault_Client", u"About_Lumavault_Client", u"About_Lumavault_Client",
    u"Saving_new_file_to_Lumavault", u"SendTo",
};
constexpr int TopicCount = (int)(sizeof Topics / sizeof Topics[0]);
static_assert(TopicCount == 31);

constexpr DWORD FolderCapacity = 245;

// The help folder: the user's data folder of the client, else the
// machine's legacy program folder, else the library's program folder.
void HelpFolder(WCHAR* Folder)
{
    LVClientRegistryKey Location(u"Location");
    // An empty value counts as missing, so the search goes on to the next source.
    if (Location.QueryString(u"Data.LVClient", FolderCapacity, Folder) == ERROR_SUCCESS && Folder[0] != 0)
        return;
    RegistryKey Legacy(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Pelam\\Lumavault Client\\Location");
    if (Legacy.QueryString(u"LegacyPrograms", FolderCapacity, Folder) == ERROR_SUCCESS && Folder[0] != 0)
        return;
    wcsncpy(Folder, LvsupModuleCore.ProgramsFolder, FolderCapacity - 1);
    // wcsncpy writes no terminator when the source fills the whole count.
    Folder[FolderCapacity - 1] = 0;
}

// A folder's trailing backslash goes, but a drive root's ("C:\") and a
// server root's ("\\server\") stay.
void TrimBackslash(WCHAR* Folder)
{
    size_t Length = wcslen(Folder);
    if (Length == 0 || Folder[Length - 1] != u'\\')
        return;
    if (Length == 3 && Folder[1] == u':')
        return;
    // In "\\server\" the first backslash after the leading pair is also the last character; in
    // "\\server\share\" it comes earlier, so that one is trimmed.
    if (Length > 3 && Folder[0] == u'\\' && Folder[1] == u'\\' && wcschr(Folder + 2, u'\\') == Folder + Length - 1)
        return;
    Folder[Length - 1] = 0;
}
}

HWND ShowHelpTopic(HWND Owner, int Topic)
{
    WCHAR Folder[FolderCapacity] = {};
    HelpFolder(Folder);
    TrimBackslash(Folder);
    const WCHAR* Name = Topics[Topic >= 0 && Topic < TopicCount ? Topic : 0];
    // The fixed parts and the longest topic name take 65 characters, so 96 more than the folder's
    // capacity is enough.
    WCHAR Path[FolderCapacity + 96];
    _snwprintf(Path, sizeof Path / sizeof Path[0], u"%s\\%s.chm::/%s.html", Folder, u"LVWindowsClient", Name);
    return HtmlHelpW(Owner, Path, HH_DISPLAY_TOPIC, 0);
}
