/*
 * Loads text from files in the client's data folder and prepares it for use. LoadDataFileText
 * finds the folder, builds the path and hands it to ReadTextFile, which converts UTF-16 content to
 * UTF-8 so that ReplaceAll can then fill in placeholders byte by byte. A separate helper loads a
 * COM object's state from a global memory block.
 */
#include "views/datafiletext.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// These are the unreserved characters of a URI; ReplaceAll escapes all other bytes.
bool StaysPlain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// The UTF-16 bytes (an odd last byte dropped) as UTF-8 into the string.
HRESULT AssignUtf16AsUtf8(AString& text, const char* bytes, size_t count)
{
    std::u16string Wide(count / 2, u'\0');
    // Copied as bytes because the source is a char buffer with no promised alignment for char16_t.
    memcpy(Wide.data(), bytes, Wide.size() * sizeof(char16_t));
    return text.AssignWideUtf8(Wide.c_str()) ? S_OK : (text.Clear(), E_OUTOFMEMORY);
}

}  // namespace

HRESULT ReadTextFile(AString& text, const WCHAR* path, int encoding)
{
    LV_RETURN_IF_FAILED(text.GetFileContent(path));
    UINT Length = text.GetByteLength();
    if (Length == 0)
        return S_OK;
    // A copy is needed because the conversion writes its result into the same string the bytes
    // came from.
    std::string Bytes(text.GetText(), Length);
    // The byte order mark FF FE decides before the encoding argument does, and is not carried into
    // the text. Without it, 16 forces the UTF-16 reading.
    if (Length >= 2 && (unsigned char)Bytes[0] == 0xFF && (unsigned char)Bytes[1] == 0xFE)
        return AssignUtf16AsUtf8(text, Bytes.data() + 2, Bytes.size() - 2);
    if (encoding == 16)
        return AssignUtf16AsUtf8(text, Bytes.data(), Bytes.size());
    return S_OK;
}

HRESULT LoadDataFileText(AString& text, const WCHAR* fileName)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, fileName);
    WCHAR Folder[MAX_PATH + 1] = {};
    LVClientRegistryKey Location(u"Location");
    DWORD Length = 0;
    LSTATUS Read = Location.Open(KEY_READ) == ERROR_SUCCESS ? Location.QueryString(u"Data.LVClient", MAX_PATH, Folder)
                                                            : ERROR_FILE_NOT_FOUND;
    // A registered folder that is too long is an error; falling back to the default folder would
    // hide the setting.
    if (Read == ERROR_MORE_DATA)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (Read == ERROR_SUCCESS && Folder[0] != 0) {
        while (Folder[Length] != 0)
            Length++;
    } else {
        Length = (DWORD)LvsupModuleCore.GetDataFolderForLanguage(Folder, MAX_PATH);
    }
    std::u16string Path(Folder, Length);
    if (!Path.empty() && Path.back() != u'\\')
        Path += u'\\';
    Path += fileName;
    // MAX_PATH counts the terminator, so the longest path accepted has 259 characters.
    if (Path.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    return ReadTextFile(text, Path.c_str(), 0);
}

// Returns S_FALSE with the text untouched when there is nothing to find. Otherwise the result is
// built apart, since Source points into the string being replaced.
HRESULT ReplaceAll(AString& text, const char* find, const char* replacement, BOOL percentEncode)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, find);
    return ComError_Guard([&]() -> HRESULT {
        const char* Source = text.GetText();
        size_t FindLength = strlen(find);
        if (FindLength == 0 || strstr(Source, find) == NULL)
            return S_FALSE;
        std::string Inserted = replacement != NULL ? replacement : "";
        if (percentEncode) {
            std::string Encoded;
            // Read as unsigned so that bytes from 0x80 up print as two hex digits: a UTF-8 é
            // becomes %C3%A9. Escape holds just that plus the terminator.
            for (unsigned char C : Inserted) {
                if (StaysPlain(C)) {
                    Encoded += (char)C;
                } else {
                    char Escape[4];
                    snprintf(Escape, sizeof Escape, "%%%02X", C);
                    Encoded += Escape;
                }
            }
            Inserted.swap(Encoded);
        }
        std::string Rebuilt;
        for (const char* At = Source;;) {
            const char* Found = strstr(At, find);
            if (Found == NULL) {
                Rebuilt += At;
                break;
            }
            Rebuilt.append(At, (size_t)(Found - At));
            Rebuilt += Inserted;
            // The search resumes after the match in the source, so inserted text is never searched
            // itself: replacing "aa" by "b" in "aaa" gives "ba".
            At = Found + FindLength;
        }
        return text.AssignN(Rebuilt.data(), (int)Rebuilt.size()) ? S_OK : E_OUTOFMEMORY;
    });
}

HRESULT LoadObjectFromHGlobalStream(HGLOBAL block, BOOL deleteOnRelease, IUnknown* object)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, object);
    LvComPtr<IStream> Stream;
    // With deleteOnRelease the stream frees the block when its last reference goes, so the caller
    // must not use the block afterwards.
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(block, deleteOnRelease, Stream.Put()));
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(object->QueryInterface(IID_IPersistStream, (void**)Persist.Put()));
    return Persist->Load(Stream.Get());
}
