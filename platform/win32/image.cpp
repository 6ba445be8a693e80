// The image-name table: the system's image names (plvk2u.exe, PLVNP.dll,
// LVGateway.dll, ...) and the Windows libraries that code loads by name, each
// with the Windows folder it is installed in and the built file that is it.
// The build writes the table (plv_image in platform/win32/CMakeLists.txt);
// it is read once, on first use.
#include "imageint.h"

#include "fileint.h"
#include "win32test.h"

#include "fs/fsmap.h"
#include "nt/nttest.h"

#include <fstream>
#include <mutex>
#include <stdlib.h>
#include <vector>

namespace {
// Maps between Windows image names, Windows paths and built files through a table that is loaded
// once and afterwards only read. The lookups by name, by file and by installed path load the table
// before they walk it. Win32Image_Resolve goes from a name or path to a file: it tries the table
// first and otherwise opens the path through plvfs. Win32Image_WindowsPathOf goes the other way,
// from a file to its table entry or else to a drive folder under the plvfs root. Tests can hide
// images by name; that list has its own lock, and the test reset empties it.
constexpr uint32_t FileReadData = 0x0001;
constexpr uint32_t NtFileOpen = 1;
constexpr uint32_t OptNonDirectoryFile = 0x0040;

// Filled inside call_once and not changed afterwards, so the lookups walk it without a lock. With
// duplicate entries the first line of the table wins.
std::vector<Win32Image> Images;
std::once_flag ImagesRead;
// Images a test took off the machine.
std::mutex RemovedLock;
std::vector<std::u16string> Removed;

void ResetRemoved()
{
    std::lock_guard<std::mutex> Guard(RemovedLock);
    Removed.clear();
}
[[maybe_unused]] const bool Registered = (NtTest_RegisterReset(ResetRemoved), true);

// Takes RemovedLock itself, so a caller must not already hold it: the mutex is not recursive.
bool IsRemoved(const std::u16string& Name)
{
    std::lock_guard<std::mutex> Guard(RemovedLock);
    for (const std::u16string& R : Removed)
        if (Win32Image_SameName(R, Name))
            return true;
    return false;
}

// The canonical form of a file, so that two spellings of it compare equal.
std::string Canonical(const std::string& File)
{
    // realpath fails for a file that does not exist. The spelling given is then kept, so such a
    // file still matches an entry spelled the same way. The result is allocated with malloc, hence
    // the free.
    char* Real = realpath(File.c_str(), nullptr);
    if (Real == nullptr)
        return File;
    std::string Out(Real);
    free(Real);
    return Out;
}

// Lines of "name<TAB>Windows folder<TAB>built file".
void ReadImages()
{
    std::ifstream In(PLV_IMAGE_TABLE);
    std::string Line;
    while (std::getline(In, Line)) {
        size_t Tab1 = Line.find('\t');
        // A missing first tab carries npos into Tab2, so the one check below skips lines with
        // fewer than two tabs.
        size_t Tab2 = Tab1 == std::string::npos ? Tab1 : Line.find('\t', Tab1 + 1);
        if (Tab2 == std::string::npos)
            continue;
        Win32Image Image;
        Image.Name = Win32_Widen(Line.substr(0, Tab1));
        // The table holds only the folder: "a.dll", "C:\X" becomes "C:\X\a.dll".
        Image.WindowsPath = Win32_Widen(Line.substr(Tab1 + 1, Tab2 - Tab1 - 1)) + u"\\" + Image.Name;
        Image.File = Canonical(Line.substr(Tab2 + 1));
        Images.push_back(std::move(Image));
    }
}

}

bool Win32Image_SameName(std::u16string_view A, std::u16string_view B)
{
    // The sizes are compared first, so one count serves both strings. The copies supply the
    // terminator that a view need not have.
    return A.size() == B.size() && _wcsnicmp(std::u16string(A).c_str(), std::u16string(B).c_str(), A.size()) == 0;
}

bool Win32Image_IsBareName(std::u16string_view Name)
{
    return !Name.empty() && Name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

std::u16string_view Win32Image_LastComponent(std::u16string_view Path)
{
    size_t Slash = Path.find_last_of(u"\\/");
    return Slash == std::u16string_view::npos ? Path : Path.substr(Slash + 1);
}

bool Win32Image_ByName(std::u16string_view Name, std::u16string_view DefaultExtension, Win32Image& Image)
{
    std::call_once(ImagesRead, ReadImages);
    std::u16string Wanted(Name);
    // As the loader does: no extension takes the default one, and a name
    // ending in a dot has none.
    if (Wanted.find(u'.') == std::u16string::npos)
        Wanted += DefaultExtension;
    else if (Wanted.back() == u'.')
        Wanted.pop_back();
    // Checked after the extension is added, so a test must remove an image by its full name, such
    // as "a.dll" rather than "a".
    if (IsRemoved(Wanted))
        return false;
    for (const Win32Image& I : Images)
        if (Win32Image_SameName(I.Name, Wanted)) {
            Image = I;
            return true;
        }
    return false;
}

void Win32Test_RemoveImage(LPCWSTR Name)
{
    std::lock_guard<std::mutex> Guard(RemovedLock);
    Removed.push_back(Name);
}

bool Win32Image_ByFile(const std::string& File, Win32Image& Image)
{
    std::call_once(ImagesRead, ReadImages);
    std::string Wanted = Canonical(File);
    for (const Win32Image& I : Images)
        if (I.File == Wanted) {
            Image = I;
            return true;
        }
    return false;
}

bool Win32Image_InstalledAt(std::u16string_view WindowsPath)
{
    std::call_once(ImagesRead, ReadImages);
    for (const Win32Image& I : Images)
        if (Win32Image_SameName(I.WindowsPath, WindowsPath))
            return !IsRemoved(I.Name);
    return false;
}

// File and WindowsPath are written only when the result is ERROR_SUCCESS.
DWORD Win32Image_Resolve(LPCWSTR Name, std::u16string_view DefaultExtension, DWORD NotFound, std::string& File,
                         std::u16string& WindowsPath)
{
    if (Name == NULL || *Name == 0)
        return ERROR_INVALID_PARAMETER;
    Win32Image Image;
    if (Win32Image_IsBareName(Name)) {
        if (!Win32Image_ByName(Name, DefaultExtension, Image))
            return NotFound;
        File = Image.File;
        WindowsPath = Image.WindowsPath;
        return ERROR_SUCCESS;
    }
    std::u16string Full;
    DWORD Error;
    if (!Win32Path_Full(Name, Full, Error))
        return Error;
    // The system's images are the built files wherever a path puts them.
    if (Win32Image_ByName(Win32Image_LastComponent(Full), DefaultExtension, Image)) {
        File = Image.File;
        // The path asked for is kept, even where it differs from the folder the table gives for
        // this image.
        WindowsPath = Full;
        return ERROR_SUCCESS;
    }
    // Refused only after the table lookup, so a system image named by a network path still
    // resolves.
    if (Win32Path_IsUnc(Full))
        return ERROR_NOT_SUPPORTED;
    plvfs::CreateParams P;
    P.desiredAccess = FileReadData;
    P.shareAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    P.disposition = NtFileOpen;
    P.options = OptNonDirectoryFile;
    std::unique_ptr<plvfs::File> Open;
    uint32_t Information;
    plvfs::Status S = plvfs::Open(nullptr, Full, P, Open, Information);
    // A missing file and a missing folder both give the caller's own NotFound code; other failures
    // are translated from their status.
    if (S == STATUS_OBJECT_NAME_NOT_FOUND || S == STATUS_OBJECT_PATH_NOT_FOUND)
        return NotFound;
    if (S != STATUS_SUCCESS)
        return Win32_ErrorFromStatus(S);
    File = Open->LinuxPath();
    WindowsPath = Full;
    return ERROR_SUCCESS;
}

bool Win32Image_WindowsPathOf(const std::string& File, std::u16string& WindowsPath)
{
    Win32Image Image;
    if (Win32Image_ByFile(File, Image)) {
        WindowsPath = Image.WindowsPath;
        return true;
    }
    // The closing slash keeps a sibling folder whose name merely starts like the root from
    // matching.
    std::string Root = Canonical(plvfs::RootFolder()) + "/";
    std::string Real = Canonical(File);
    // The size test comes before the index, which keeps the index inside the string. With root
    // "/r/" and file "/r/C/x/a.dll", position 3 is the drive letter and position 4 must be a
    // slash.
    if (Real.compare(0, Root.size(), Root) != 0 || Real.size() < Root.size() + 2 || Real[Root.size() + 1] != '/')
        return false;
    char Drive = Real[Root.size()];
    if (Drive < 'A' || Drive > 'Z')
        return false;
    std::u16string Path = Win32_Widen(Real.substr(Root.size()));
    for (char16_t& C : Path)
        if (C == u'/')
            C = u'\\';
    // Puts the colon back after the letter: "C\x\a.dll" becomes "C:\x\a.dll".
    WindowsPath = Path.substr(0, 1) + u":" + Path.substr(1);
    return true;
}
