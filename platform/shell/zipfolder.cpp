// Packing into a zip folder: the archive is read whole, changed in memory
// through libzip and written back whole, so the file goes through the Win32
// calls like every other path and is never left half written.
#include "zipfolder.h"

#include "shellfile.h"
#include "win32/win32int.h"

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {
const HRESULT NotArchive = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

struct Packer {
    zip_t* Archive;
    std::deque<std::vector<BYTE>> Contents;    // each entry's bytes, held until the archive is closed
};

HRESULT AddTree(Packer& Pack, const std::u16string& Path, const std::string& Name)
{
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    if (Attributes == INVALID_FILE_ATTRIBUTES)
        return HRESULT_FROM_WIN32(GetLastError());
    if (!(Attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Pack.Contents.emplace_back();
        HRESULT Hr = ShellFile_Read(Path.c_str(), Pack.Contents.back());
        if (FAILED(Hr))
            return Hr;
        const std::vector<BYTE>& Bytes = Pack.Contents.back();
        zip_source_t* Source = zip_source_buffer(Pack.Archive, Bytes.data(), Bytes.size(), 0);
        if (Source == NULL)
            return E_OUTOFMEMORY;
        if (zip_file_add(Pack.Archive, Name.c_str(), Source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(Source);
            return E_FAIL;
        }
        return S_OK;
    }
    if (zip_name_locate(Pack.Archive, (Name + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0 &&
        zip_dir_add(Pack.Archive, Name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return E_FAIL;
    WIN32_FIND_DATAW Found;
    HANDLE Find = FindFirstFileW((Path + u"\\*").c_str(), &Found);
    if (Find == INVALID_HANDLE_VALUE) {
        DWORD Error = GetLastError();
        return Error == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(Error);
    }
    HRESULT Hr = S_OK;
    do {
        std::u16string Child(Found.cFileName);
        if (Child == u"." || Child == u"..")
            continue;
        Hr = AddTree(Pack, Path + u"\\" + Child, Name + "/" + Win32_Narrow(Child));
    } while (SUCCEEDED(Hr) && FindNextFileW(Find, &Found));
    FindClose(Find);
    return Hr;
}

// The whole content of a source that libzip has written.
HRESULT SourceBytes(zip_source_t* Source, std::vector<BYTE>& Bytes)
{
    if (zip_source_open(Source) < 0)
        return E_FAIL;
    HRESULT Hr = E_FAIL;
    if (zip_source_seek(Source, 0, SEEK_END) == 0) {
        zip_int64_t Size = zip_source_tell(Source);
        if (Size >= 0 && zip_source_seek(Source, 0, SEEK_SET) == 0) {
            Bytes.resize((size_t)Size);
            if (zip_source_read(Source, Bytes.data(), (zip_uint64_t)Size) == Size)
                Hr = S_OK;
        }
    }
    zip_source_close(Source);
    return Hr;
}
}

HRESULT ShellZip_CopyHere(LPCWSTR ZipPath, LPCWSTR Source)
{
    if (ZipPath == NULL || Source == NULL)
        return E_INVALIDARG;
    std::u16string From(Source);
    while (!From.empty() && From.back() == u'\\')
        From.pop_back();
    size_t Slash = From.find_last_of(u'\\');
    std::string Name = Win32_Narrow(Slash == std::u16string::npos ? From : From.substr(Slash + 1));
    if (Name.empty() || Name == "." || Name == ".." || Name.find(':') != std::string::npos)
        return E_INVALIDARG;

    std::vector<BYTE> Existing;
    HRESULT Hr = ShellFile_Read(ZipPath, Existing);
    if (Hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        Existing.clear();
    else if (FAILED(Hr))
        return Hr;
    zip_error_t Error;
    zip_error_init(&Error);
    // libzip frees the archive's old bytes itself once it has written the new
    // ones, so it gets a copy of its own (malloc's, as it frees with free).
    void* Old = NULL;
    if (!Existing.empty()) {
        Old = malloc(Existing.size());
        if (Old == NULL)
            return E_OUTOFMEMORY;
        memcpy(Old, Existing.data(), Existing.size());
    }
    zip_source_t* Buffer = zip_source_buffer_create(Old, Existing.size(), 1, &Error);
    if (Buffer == NULL) {
        zip_error_fini(&Error);
        return E_OUTOFMEMORY;
    }
    Packer Pack{zip_open_from_source(Buffer, Existing.empty() ? ZIP_TRUNCATE : 0, &Error), {}};
    zip_error_fini(&Error);
    if (Pack.Archive == NULL) {
        zip_source_free(Buffer);
        return NotArchive;
    }
    // The archive holds the buffer until it is closed; this reference keeps
    // its written bytes readable after that.
    zip_source_keep(Buffer);
    Hr = AddTree(Pack, From, Name);
    if (FAILED(Hr))
        zip_discard(Pack.Archive);
    else if (zip_close(Pack.Archive) < 0) {
        zip_discard(Pack.Archive);
        Hr = E_FAIL;
    }
    std::vector<BYTE> Packed;
    if (SUCCEEDED(Hr))
        Hr = SourceBytes(Buffer, Packed);
    zip_source_free(Buffer);
    if (SUCCEEDED(Hr))
        Hr = ShellFile_Write(ZipPath, Packed);
    return Hr;
}
