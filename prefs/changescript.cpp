// The change script and its elevated apply (changescript.h).
#include "prefs/changescript.h"

#include "crypt/wincrypt.h"
#include "shell/shell.h"
#include "support/fileholder.h"
#include "support/fileutil.h"
#include "support/privatesecurity.h"
#include "support/productkeys.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

namespace {
// Collects registry changes as text lines and has an elevated instance of the same program carry
// them out. The Add methods fill Lines; RunElevated writes them to a file in a new private folder,
// starts the program with the file's path and hash, and waits for its exit code. In that instance
// Apply parses the command line, loads and checks the file, tests each line against a fixed list
// of permitted changes and only then writes to the registry. Image and Load must agree on the byte
// layout, and AddLine and ParseLine on the text form.
const char Magic[4] = {'P', 'l', 'v', '1'};
const WCHAR DefaultName[] = u"(Default)";
const WCHAR ParametersPath[] = u"SYSTEM\\CurrentControlSet\\services\\PLVMRX\\Parameters";
const WCHAR CommonSettingsPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings";
const WCHAR VersionDropTypesPath[] = u"SOFTWARE\\Pelam\\LumavaultDrive\\CommonSettings\\VersionDropFileTypes";
// Change files are a few hundred bytes; anything far larger is no change file.
constexpr DWORD MaxFileBytes = 1 << 20;
constexpr size_t HashHexDigits = 64;

// Copies the number in the machine's own byte order, which suits a file written and read on the
// same machine. The caller makes sure that four bytes exist at At; the same holds for GetU32.
void PutU32(std::string& Image, size_t At, DWORD Value) { memcpy(&Image[At], &Value, sizeof Value); }

DWORD GetU32(const std::string& Image, size_t At)
{
    DWORD Value;
    memcpy(&Value, Image.data() + At, sizeof Value);
    return Value;
}

// Text bytes with the NUL.
DWORD TextBytes(const WString& Text) { return ((DWORD)Text.GetLength() + 1) * (DWORD)sizeof(WCHAR); }

// Registry key and value names ignore case, so the permitted names are compared the same way.
bool SameText(const std::u16string& A, const WCHAR* B) { return _wcsicmp(A.c_str(), B) == 0; }

// The SHA-256 of the bytes as lower-case hexadecimal; empty when it cannot be had.
std::string Sha256Hex(const std::string& Bytes)
{
    HCRYPTPROV Provider = 0;
    if (!CryptAcquireContextW(&Provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return {};
    HCRYPTHASH Hash = 0;
    BYTE Value[32];
    DWORD Size = sizeof Value;
    bool Ok = CryptCreateHash(Provider, CALG_SHA_256, 0, 0, &Hash) &&
              CryptHashData(Hash, (const BYTE*)Bytes.data(), (DWORD)Bytes.size(), 0) &&
              CryptGetHashParam(Hash, HP_HASHVAL, Value, &Size, 0) && Size == sizeof Value;
    if (Hash != 0)
        CryptDestroyHash(Hash);
    // The hash object belongs to the provider context and is destroyed before the context is
    // released, on failure as well.
    CryptReleaseContext(Provider, 0);
    if (!Ok)
        return {};
    std::string Hex;
    char Digits[3];
    for (BYTE B : Value) {
        snprintf(Digits, sizeof Digits, "%02x", B);
        Hex += Digits;
    }
    return Hex;
}

// A change line taken apart: the root by name, the sub-key, the value name
// (empty for the unnamed value), the kind and its text.
struct ChangeLine {
    HKEY Root = NULL;
    std::u16string SubKey;
    std::u16string Name;
    std::u16string Kind;
    std::u16string Text;
};

// Splits the key text at its first and last backslash: "FFFFFFFF80000002\A\B\C" gives the root
// HKEY_LOCAL_MACHINE, the sub-key "A\B" and the name "C". A value name must therefore hold no
// backslash, or its front part would count as sub-key. The value is split at its first colon only,
// so a text such as "wsz:C:\Logs" keeps its own colon.
bool ParseLine(const WStringProp& Line, ChangeLine& Out)
{
    std::u16string Key = Line.Name.GetText(), Value = Line.Value.GetText();
    size_t First = Key.find(u'\\'), Last = Key.rfind(u'\\');
    size_t Colon = Value.find(u':');
    // Two different backslashes are required, as is a kind of at least one character before the
    // colon.
    if (First == std::u16string::npos || First == Last || Colon == std::u16string::npos || Colon == 0)
        return false;
    // Only the two roots the pages write, recognised by their printed value:
    // never a handle of the file's choosing.
    std::u16string Root = Key.substr(0, First);
    if (Root == u"FFFFFFFF80000002")
        Out.Root = HKEY_LOCAL_MACHINE;
    else if (Root == u"FFFFFFFF80000000")
        Out.Root = HKEY_CLASSES_ROOT;
    else
        return false;
    Out.SubKey = Key.substr(First + 1, Last - First - 1);
    Out.Name = Key.substr(Last + 1);
    if (Out.Name == DefaultName)
        Out.Name.clear();
    Out.Kind = Value.substr(0, Colon);
    Out.Text = Value.substr(Colon + 1);
    return true;
}

bool IsDwordText(const std::u16string& Text)
{
    // Eight hexadecimal digits are the most a DWORD can hold, so HexNumber cannot overflow on a
    // text that passed here.
    if (Text.empty() || Text.size() > 8)
        return false;
    for (char16_t C : Text)
        if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f')))
            return false;
    return true;
}

DWORD HexNumber(const std::u16string& Text)
{
    DWORD Value = 0;
    // Setting bit 0x20 turns "A" to "F" into lower case, so one formula serves both: "1F" gives 1
    // * 16 + 15 = 31. Text that IsDwordText has not accepted would give a meaningless number.
    for (char16_t C : Text)
        Value = Value * 16 + (DWORD)(C <= u'9' ? C - u'0' : (C | 0x20) - u'a' + 10);
    return Value;
}

// "<class>\ShellEx" and "<class>\ShellEx\DropHandler" of one file class.
bool IsClassShellExKey(const std::u16string& SubKey, bool WithDropHandler)
{
    std::u16string Tail = WithDropHandler ? u"\\ShellEx\\DropHandler" : u"\\ShellEx";
    // The class name before the tail must not be empty, hence <= and not <.
    if (SubKey.size() <= Tail.size() || !SameText(SubKey.substr(SubKey.size() - Tail.size()), Tail.c_str()))
        return false;
    // A backslash in the front part would mean a deeper key; only a class directly below the root
    // counts.
    return SubKey.substr(0, SubKey.size() - Tail.size()).find(u'\\') == std::u16string::npos;
}

// The folder and file of a new change file: "plvp<ticks>" in the temporary
// folder, made the user's own; FALSE when none can be made.
BOOL MakePrivateFolder(TFilenameString& Folder, PrivateSecurity& Security)
{
    TFilenameString Temp;
    if (!Security.Ready() || !Temp.SetToTempPath())
        return FALSE;
    DWORD Ticks = GetTickCount();
    for (DWORD Try = 0; Try < 64; Try++) {
        WCHAR Name[24];
        _snwprintf(Name, 24, u"plvp%X", Ticks + Try);
        Folder.Assign(Temp.GetText());
        Folder.AppendPathPart(Name);
        // CreateDirectoryW fails when the name exists, so a folder made by someone else is never
        // taken over; the next number is tried instead, up to 64 times. Any other error ends the
        // search at once, since another name would not help.
        if (CreateDirectoryW(Folder.GetText(), Security.Attributes()))
            return TRUE;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return FALSE;
    }
    return FALSE;
}

// The whole file, at most MaxFileBytes; FALSE when it cannot be read.
BOOL ReadWholeFile(const WCHAR* Path, std::string& Out)
{
    LvFileHandle File(CreateFileW(Path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    if (!File.IsValid())
        return FALSE;
    // One byte more than the limit is asked for, so that a file that is too large shows itself by
    // Total exceeding MaxFileBytes.
    Out.resize(MaxFileBytes + 1);
    DWORD Total = 0, Read = 0;
    // A read error ends the loop just as the end of the file does. Load notices a short result
    // because the size in the header no longer matches.
    while (Total < Out.size() && ReadFile(File.Get(), &Out[Total], (DWORD)Out.size() - Total, &Read, NULL) &&
           Read != 0)
        Total += Read;
    Out.resize(Total);
    return Total <= MaxFileBytes;
}

// The words of a command line: blanks part them outside double quotes,
// the quotes themselves are left out.
std::vector<std::string> CommandWords(const char* Line)
{
    std::vector<std::string> Words;
    std::string Word;
    bool Quoted = false, InWord = false;
    for (const char* C = Line; *C != 0; C++) {
        if (*C == '"') {
            Quoted = !Quoted;
            // A quote starts a word even if nothing follows inside, so "" counts as an empty word.
            // Quotes may also open in mid-word: -s@"C:\My Files\x" is one word.
            InWord = true;
        } else if ((*C == ' ' || *C == '\t') && !Quoted) {
            if (InWord)
                Words.push_back(Word);
            Word.clear();
            InWord = false;
        } else {
            Word += *C;
            InWord = true;
        }
    }
    if (InWord)
        Words.push_back(Word);
    return Words;
}

// The path and hash of "-s@<path> <hash>", the path quoted when it holds
// blanks, the hash 64 hexadecimal digits.
bool ParseCommandLine(const char* Line, std::string& Path, std::string& Hash)
{
    std::vector<std::string> Words = CommandWords(Line != NULL ? Line : "");
    // The bare switch without a path is refused, and so is any word beyond the two expected.
    if (Words.size() != 2 || Words[0].compare(0, 3, "-s@") != 0 || Words[0].size() == 3)
        return false;
    Path = Words[0].substr(3);
    Hash = Words[1];
    if (Hash.size() != HashHexDigits)
        return false;
    for (char& C : Hash) {
        if (!isxdigit((unsigned char)C))
            return false;
        // Lower case is needed because Load compares the hash exactly with the output of
        // Sha256Hex, which prints lower-case digits.
        C = (char)tolower((unsigned char)C);
    }
    return true;
}
}

PrefsChangeScript::PrefsChangeScript() = default;

PrefsChangeScript::~PrefsChangeScript() = default;

HRESULT PrefsChangeScript::AddLine(HKEY Root, const WCHAR* SubKey, const WCHAR* Name, const std::u16string& Value)
{
    WCHAR RootText[20];
    // Predefined roots are sign-extended constants in 64-bit programs, so HKEY_LOCAL_MACHINE
    // prints as FFFFFFFF80000002. ParseLine compares with exactly this form; a new root has to be
    // added there too.
    _snwprintf(RootText, 20, u"%016llX", (unsigned long long)(ULONG_PTR)Root);
    auto Line = std::make_unique<WStringProp>();
    Line->Name.Assign(RootText);
    Line->Name.Append(u"\\");
    Line->Name.Append(SubKey);
    Line->Name.Append(u"\\");
    Line->Name.Append(Name != NULL ? Name : DefaultName);
    Line->Value.Assign(Value.c_str());
    HRESULT Result = Lines.Add(Line.get());
    // The list owns the line only once Add has succeeded; until then the unique_ptr frees it.
    if (SUCCEEDED(Result))
        Line.release();
    return Result;
}

HRESULT PrefsChangeScript::AddChangeLineString(HKEY Root, const WCHAR* SubKey, const WCHAR* ValueName,
                                               const WCHAR* Text)
{
    // Text must not be NULL, since it is appended to a string; for the unnamed value it is
    // ValueName that may be NULL.
    return AddLine(Root, SubKey, ValueName, std::u16string(u"wsz:") + Text);
}

HRESULT PrefsChangeScript::AddChangeLineDword(HKEY Root, const WCHAR* SubKey, const WCHAR* ValueName, DWORD Number)
{
    WCHAR Text[16];
    _snwprintf(Text, 16, u"dword:%X", Number);
    return AddLine(Root, SubKey, ValueName, Text);
}

HRESULT PrefsChangeScript::AddChangeLineDeleteValue(HKEY Root, const WCHAR* SubKey, const WCHAR* ValueName)
{
    // Only the kind matters when the line is applied: ApplyLine takes the name from the key part,
    // and the text after the colon just gives the value a readable form.
    return AddLine(Root, SubKey, ValueName, std::u16string(u"delname:") + (ValueName != NULL ? ValueName : DefaultName));
}

HRESULT PrefsChangeScript::AddChangeLineDeleteKey(HKEY Root, const WCHAR* ParentKey, const WCHAR* Name)
{
    // Name is needed both as the last part of the key text and after the colon, so unlike a value
    // name it must not be NULL.
    return AddLine(Root, ParentKey, Name, std::u16string(u"delkey:") + Name);
}

// IsAllowed accepts just a few names under this key. A line with any other name can be added here,
// but Apply then refuses the whole script.
HRESULT PrefsChangeScript::AddParametersString(const WCHAR* Name, const WCHAR* Text)
{
    return AddChangeLineString(HKEY_LOCAL_MACHINE, ParametersPath, Name, Text);
}

HRESULT PrefsChangeScript::AddParametersDword(const WCHAR* Name, DWORD Number)
{
    return AddChangeLineDword(HKEY_LOCAL_MACHINE, ParametersPath, Name, Number);
}

// Of the sub-keys below CommonSettings, IsAllowed accepts only VersionDropFileTypes; the same goes
// for DeleteCommonSettingsValue.
HRESULT PrefsChangeScript::AddCommonSettingsDword(const WCHAR* SubKey, const WCHAR* Name, DWORD Number)
{
    std::u16string Path = std::u16string(CommonSettingsPath) + u"\\" + SubKey;
    return AddChangeLineDword(HKEY_LOCAL_MACHINE, Path.c_str(), Name, Number);
}

HRESULT PrefsChangeScript::DeleteCommonSettingsValue(const WCHAR* SubKey, const WCHAR* Name)
{
    std::u16string Path = std::u16string(CommonSettingsPath) + u"\\" + SubKey;
    return AddChangeLineDeleteValue(HKEY_LOCAL_MACHINE, Path.c_str(), Name);
}

// Builds the file in memory: a 16-byte header (magic, total size, line count, offset of the
// texts), a 12-byte entry per line (both lengths and their sum), then the texts with their NULs. A
// single line setting EventLogOptions to 7 has a key text of 170 bytes and a value text of 16, so
// the texts start at 16 + 12 = 28 and the file has 214 bytes.
std::string PrefsChangeScript::Image() const
{
    DWORD Count = 0, Strings = 0;
    for (int i = 0; i < Lines.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        if (Lines.GetAt(i, &Line) == S_OK) {
            Count++;
            Strings += TextBytes(Line->Name) + TextBytes(Line->Value);
        }
    }
    DWORD AreaOffset = 16 + 12 * Count;
    std::string Image(AreaOffset + Strings, '\0');
    memcpy(&Image[0], Magic, sizeof Magic);
    PutU32(Image, 4, (DWORD)Image.size());
    PutU32(Image, 8, Count);
    PutU32(Image, 12, AreaOffset);
    size_t Entry = 16, At = AreaOffset;
    for (int i = 0; i < Lines.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        // Slots without a line are passed over exactly as in the counting loop above; if the two
        // loops differed, the writes would not fit the size reserved.
        if (Lines.GetAt(i, &Line) != S_OK)
            continue;
        DWORD KeyBytes = TextBytes(Line->Name), ValueBytes = TextBytes(Line->Value);
        PutU32(Image, Entry, KeyBytes + ValueBytes);
        PutU32(Image, Entry + 4, KeyBytes);
        PutU32(Image, Entry + 8, ValueBytes);
        Entry += 12;
        memcpy(&Image[At], Line->Name.GetText(), KeyBytes);
        memcpy(&Image[At + KeyBytes], Line->Value.GetText(), ValueBytes);
        At += KeyBytes + ValueBytes;
    }
    return Image;
}

// Needs a Path, which RunElevated sets beforehand. CREATE_NEW makes the call fail rather than
// write into a file that already exists, and a partial write counts as failure.
BOOL PrefsChangeScript::Serialize()
{
    PrivateSecurity Security;
    if (!Security.Ready() || Path.IsEmpty())
        return FALSE;
    std::string Bytes = Image();
    LvFileHandle File(
        CreateFileW(Path.GetText(), GENERIC_WRITE, 0, Security.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL));
    DWORD Written = 0;
    return File.IsValid() && WriteFile(File.Get(), Bytes.data(), (DWORD)Bytes.size(), &Written, NULL) &&
           Written == Bytes.size();
}

BOOL PrefsChangeScript::RunElevated(HWND Owner)
{
    WCHAR Program[MAX_PATH + 1] = {};
    DWORD Length = GetModuleFileNameW(NULL, Program, MAX_PATH);
    // A length of MAX_PATH means that the path was cut off, and a cut path must not be started.
    if (Length == 0 || Length >= MAX_PATH)
        return FALSE;
    DeleteFile();
    PrivateSecurity Security;
    TFilenameString Folder;
    if (!MakePrivateFolder(Folder, Security))
        return FALSE;
    // The file takes the name of its folder: plvp1A2B\plvp1A2B.tmp.
    const WCHAR* Name = Path_FileName(Folder.GetText());
    Path.Assign(Folder.GetText());
    Path.AppendPathPart(Name);
    Path.Append(u".tmp");
    BOOL Applied = FALSE;
    // The hash travels on the command line, not in the file, so the elevated instance can tell
    // whether the file still holds these bytes. Serialize builds the image a second time; Lines
    // must not change in between, or the two would differ.
    std::string Hash = Sha256Hex(Image());
    if (!Hash.empty() && Serialize()) {
        std::u16string Parameters =
            u"-s@\"" + std::u16string(Path.GetText()) + u"\" " + std::u16string(Hash.begin(), Hash.end());
        SHELLEXECUTEINFOW Execute = {};
        Execute.cbSize = sizeof Execute;
        // SEE_MASK_NOCLOSEPROCESS is what fills in hProcess; without it there would be nothing to
        // wait for and no exit code.
        Execute.fMask = SEE_MASK_UNICODE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
        Execute.hwnd = Owner;
        Execute.lpVerb = u"runas";
        Execute.lpFile = Program;
        Execute.lpParameters = Parameters.c_str();
        Execute.nShow = SW_HIDE;
        // When the user declines the elevation prompt the call fails, Applied stays FALSE and the
        // clean-up below still runs.
        if (ShellExecuteExW(&Execute) && Execute.hProcess != NULL) {
            // The caller keeps its values unchanged until the elevated
            // instance reports that it applied them.
            DWORD Exit = 1;
            WaitForSingleObject(Execute.hProcess, INFINITE);
            Applied = GetExitCodeProcess(Execute.hProcess, &Exit) && Exit == 0;
            CloseHandle(Execute.hProcess);
        }
    }
    // The file has to go before the folder, because RemoveDirectoryW removes only empty ones.
    // After a successful run the elevated instance has usually deleted the file already, and this
    // call then just clears Path.
    DeleteFile();
    RemoveDirectoryW(Folder.GetText());
    return Applied;
}

BOOL PrefsChangeScript::Load(const char* Hash)
{
    std::string Bytes;
    if (Path.IsEmpty() || !ReadWholeFile(Path.GetText(), Bytes) || Bytes.size() < 16 ||
        memcmp(Bytes.data(), Magic, sizeof Magic) != 0 || GetU32(Bytes, 4) != Bytes.size())
        return FALSE;
    // With a NULL hash this test is skipped. If no hash can be computed the result is empty and
    // differs from the 64 digits Apply passes, so loading fails.
    if (Hash != NULL && Sha256Hex(Bytes) != Hash)
        return FALSE;
    unsigned long long Count = GetU32(Bytes, 8);
    // Calculated in 64 bits because the count comes from the file: in 32 bits a count of 357913942
    // would make 12 * Count wrap round to 8 and let a false offset pass.
    unsigned long long AreaOffset = 16 + 12 * Count;
    if (AreaOffset > Bytes.size() || GetU32(Bytes, 12) != AreaOffset)
        return FALSE;
    // Every entry lies inside the file: its two texts end with their NULs
    // within the bytes the table gives, and the lines fill the area exactly.
    CppObjList<WStringProp> Loaded;
    unsigned long long At = AreaOffset;
    for (size_t Entry = 16; Entry < AreaOffset; Entry += 12) {
        DWORD LineBytes = GetU32(Bytes, Entry), KeyBytes = GetU32(Bytes, Entry + 4),
              ValueBytes = GetU32(Bytes, Entry + 8);
        // Each text takes whole two-byte units and at least its NUL, hence the even lengths of 2
        // or more. At is 64 bits wide, so the sum with LineBytes cannot wrap.
        if ((unsigned long long)KeyBytes + ValueBytes != LineBytes || KeyBytes < 2 || ValueBytes < 2 ||
            KeyBytes % 2 != 0 || ValueBytes % 2 != 0 || At + LineBytes > Bytes.size())
            return FALSE;
        std::u16string Key(KeyBytes / 2, u'\0'), Value(ValueBytes / 2, u'\0');
        memcpy(Key.data(), Bytes.data() + At, KeyBytes);
        memcpy(Value.data(), Bytes.data() + At + KeyBytes, ValueBytes);
        // The first NUL must be the last unit; a text with an earlier one would be cut short when
        // assigned from its c_str.
        if (Key.find(u'\0') != Key.size() - 1 || Value.find(u'\0') != Value.size() - 1)
            return FALSE;
        auto Line = std::make_unique<WStringProp>();
        Line->Name.Assign(Key.c_str());
        Line->Value.Assign(Value.c_str());
        if (FAILED(Loaded.Add(Line.get())))
            return FALSE;
        Line.release();
        At += LineBytes;
    }
    if (At != Bytes.size())
        return FALSE;
    // Lines receives nothing until the whole file has been checked. The lines are copied, as those
    // in Loaded belong to that list.
    for (int i = 0; i < Loaded.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        if (Loaded.GetAt(i, &Line) == S_OK) {
            auto Copy = std::make_unique<WStringProp>();
            Copy->Name.Assign(Line->Name.GetText());
            Copy->Value.Assign(Line->Value.GetText());
            if (FAILED(Lines.Add(Copy.get())))
                return FALSE;
            Copy.release();
        }
    }
    return TRUE;
}

// Decides by root, sub-key, name and kind together which changes an elevated instance may make;
// whatever matches no rule is refused. A settings page that needs a new value also needs a rule
// here.
BOOL PrefsChangeScript::IsAllowed(const WStringProp& Line) const
{
    ChangeLine L;
    if (!ParseLine(Line, L))
        return FALSE;
    bool Dword = L.Kind == u"dword" && IsDwordText(L.Text);
    if (L.Root == HKEY_LOCAL_MACHINE && SameText(L.SubKey, ParametersPath))
        return (SameText(L.Name, u"LogFolder") && L.Kind == u"wsz") ||
               ((SameText(L.Name, u"TroubleshootOptions") || SameText(L.Name, u"EventLogOptions")) && Dword);
    if (L.Root == HKEY_LOCAL_MACHINE && SameText(L.SubKey, VersionDropTypesPath))
        return !L.Name.empty() && (Dword || L.Kind == u"delname");
    if (L.Root != HKEY_CLASSES_ROOT)
        return FALSE;
    // The unnamed value of a DropHandler key may be set to this program's own handler class and to
    // nothing else, or be deleted.
    if (IsClassShellExKey(L.SubKey, true) && L.Name.empty())
        return (L.Kind == u"wsz" && SameText(L.Text, PrefsDropHandlerClass)) || L.Kind == u"delname";
    return IsClassShellExKey(L.SubKey, false) && L.Kind == u"delkey" && SameText(L.Name, u"DropHandler");
}

void PrefsChangeScript::ApplyLine(const WStringProp& Line) const
{
    ChangeLine L;
    if (!ParseLine(Line, L))
        return;
    if (L.Kind == u"delkey") {
        std::u16string Key = L.SubKey + u"\\" + L.Name;
        // Removes the key together with everything below it, which is why IsAllowed limits this
        // kind to the DropHandler key of a class.
        SHDeleteKeyW(L.Root, Key.c_str());
        return;
    }
    RegistryKeyHolder Key(L.Root, L.SubKey.c_str(), NULL);
    // Handled before Create, so that deleting a value does not first bring a missing key into
    // being.
    if (L.Kind == u"delname") {
        Key.DeleteValue(L.Name.c_str());
        return;
    }
    if (Key.Create() != ERROR_SUCCESS)
        return;
    if (L.Kind == u"wsz")
        Key.SetString(L.Text.c_str(), L.Name.c_str());
    else if (L.Kind == u"dword")
        Key.SetDword(L.Name.c_str(), HexNumber(L.Text));
}

BOOL PrefsChangeScript::Apply(const char* CommandLine)
{
    std::string File, Hash;
    if (!ParseCommandLine(CommandLine, File, Hash))
        return FALSE;
    WString Wide;
    Wide.AssignAnsi(File.c_str());
    Path.Assign(Wide.GetText());
    if (!Load(Hash.c_str()))
        return FALSE;
    // All lines are tested before the first is applied, so one refused line leaves the registry
    // untouched. Merging the two loops would lose that.
    for (int i = 0; i < Lines.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        if (Lines.GetAt(i, &Line) == S_OK && !IsAllowed(*Line))
            return FALSE;
    }
    for (int i = 0; i < Lines.GetCapacity(); i++) {
        WStringProp* Line = NULL;
        if (Lines.GetAt(i, &Line) == S_OK)
            ApplyLine(*Line);
    }
    // Reached only on success; after a refusal the file stays for the starting instance, which
    // deletes it once the process has ended.
    DeleteFile();
    return TRUE;
}

void PrefsChangeScript::DeleteFile()
{
    if (Path.FileExists())
        DeleteFileW(Path.GetText());
    // An empty Path marks that no change file exists: Serialize and Load then refuse to work, and
    // a second call does no harm.
    Path.Assign(u"");
}
