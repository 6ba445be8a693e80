// What the data-transfer tests share: a source object with dropped files
// and virtual files, as the views and the shell extension offer them, and
// readers of media.
#pragma once

#include "ole/dataobject.h"

#include "com/comint.h"

#include <string>
#include <vector>

// Three dropped paths and three virtual files whose contents differ in
// length and bytes (the last one spans more than one read of a stream).
inline const std::vector<std::u16string> DroppedPaths = {u"C:\\Users\\alice\\Plan.txt", u"Q:\\Projects\\Budget.csv",
                                                          u"\\\\PLV@demo\\Home\\Letter \u00e9t\u00e9.txt"};
inline const std::vector<std::u16string> VirtualNames = {u"Plan.txt", u"Budget.csv", u"Picture.bmp"};
inline std::vector<std::string> VirtualContents()
{
    // The size is fixed before the fill, and every byte is then overwritten by the loop.
    std::string Large(200000, '\0');
    // The multiplier alone would repeat every 256 bytes; the I / 251 term shifts each run. Byte 0
    // is 0 while byte 4096 is 28672 + 16, cut to 16, so a repeated or skipped 4096-byte chunk
    // shows up in a comparison.
    for (size_t I = 0; I < Large.size(); I++)
        Large[I] = (char)(I * 7 + I / 251);
    // The length 5 is given because the second text holds a zero byte; built from the plain
    // literal it would end after "a;b".
    return {"Harbour bridge\r\n1. Survey\r\n", std::string("a;b\0c", 5), Large};
}

// Copies the bytes into a new block that belongs to the caller, so Data may go away afterwards.
inline HGLOBAL GlobalOf(const void* Data, size_t Size)
{
    HGLOBAL Block = GlobalAlloc(GMEM_MOVEABLE, Size);
    memcpy(GlobalLock(Block), Data, Size);
    GlobalUnlock(Block);
    return Block;
}

// Takes its length from GlobalSize, not from anything stored in the data, and leaves the block
// with its owner.
inline std::string BytesOf(HGLOBAL Block)
{
    std::string Bytes((const char*)GlobalLock(Block), GlobalSize(Block));
    GlobalUnlock(Block);
    return Bytes;
}

// Reads from the stream's current position, neither rewinding nor releasing it, so a stream that
// was already read gives only the rest.
inline std::string BytesOf(IStream* Stream)
{
    std::string Bytes;
    char Chunk[4096];
    ULONG Got = 0;
    // A successful read of nothing marks the end. The 200000-byte file takes 48 full chunks and
    // one of 3392 bytes. A failed read also ends the loop, and the caller gets what came before
    // it.
    while (SUCCEEDED(Stream->Read(Chunk, sizeof Chunk, &Got)) && Got != 0)
        Bytes.append(Chunk, Got);
    return Bytes;
}

// A CF_HDROP block of wide names.
inline HGLOBAL DropFilesOf(const std::vector<std::u16string>& Paths)
{
    std::vector<BYTE> Block(sizeof(DROPFILES));
    // The names start right behind the header, which is the offset in the first field; the last
    // field marks them as wide.
    DROPFILES Header = {sizeof(DROPFILES), {0, 0}, FALSE, TRUE};
    memcpy(Block.data(), &Header, sizeof Header);
    // The + 1 takes each path's own terminator along, which is what separates it from the next
    // path.
    for (const std::u16string& Path : Paths)
        Block.insert(Block.end(), (const BYTE*)Path.c_str(), (const BYTE*)(Path.c_str() + Path.size() + 1));
    // Two zero bytes make one more wide terminator, the empty name that ends the list.
    Block.push_back(0);
    Block.push_back(0);
    return GlobalOf(Block.data(), Block.size());
}

// Contents must have an entry for each name, since the sizes are looked up by the same index.
inline HGLOBAL DescriptorOf(const std::vector<std::u16string>& Names, const std::vector<std::string>& Contents)
{
    std::vector<BYTE> Block(4 + sizeof(FILEDESCRIPTORW) * Names.size());
    UINT Count = (UINT)Names.size();
    memcpy(Block.data(), &Count, 4);
    for (size_t I = 0; I < Names.size(); I++) {
        FILEDESCRIPTORW D = {};
        // The flags tell a receiver which fields count; the times and the rest stay zero and
        // unannounced.
        D.dwFlags = FD_UNICODE | FD_ATTRIBUTES | FD_FILESIZE;
        D.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        D.nFileSizeLow = (DWORD)Contents[I].size();
        // The name and its terminator must fit the fixed cFileName array, so names have to stay
        // below MAX_PATH units.
        memcpy(D.cFileName, Names[I].c_str(), (Names[I].size() + 1) * sizeof(char16_t));
        memcpy(Block.data() + 4 + I * sizeof D, &D, sizeof D);
    }
    return GlobalOf(Block.data(), Block.size());
}

// A source that makes every medium when asked, as a view's object does:
// CF_HDROP and the wide descriptor in global memory, "FileContents" as a
// stream per index (enumerated once, with index 0).
class TestSource final : public Com_Object<TestSource, IDataObject, IID_IDataObject> {
public:
    // Registering the same name again gives the same format id, so CheckTransferred asks with ids
    // equal to these.
    TestSource()
        : m_descriptor((CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW)),
          m_contents((CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILECONTENTS)), m_files(VirtualContents())
    {
    }
    // Counts refused requests as well, because it is raised before any check.
    int GetDataCalls = 0;

    HRESULT GetData(FORMATETC* F, STGMEDIUM* M) override
    {
        GetDataCalls++;
        *M = {};
        if (F->dwAspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (F->cfFormat == CF_HDROP || F->cfFormat == m_descriptor) {
            // These two formats describe the whole object, so the only index they accept is -1.
            if (F->lindex != -1)
                return DV_E_LINDEX;
            if (!(F->tymed & TYMED_HGLOBAL))
                return DV_E_TYMED;
            M->tymed = TYMED_HGLOBAL;
            // Each call builds a new block, and the cleared medium has no release object, so
            // ReleaseStgMedium in the receiver frees it.
            M->hGlobal = F->cfFormat == CF_HDROP ? DropFilesOf(DroppedPaths) : DescriptorOf(VirtualNames, m_files);
            return S_OK;
        }
        if (F->cfFormat == m_contents) {
            // With three files the indexes 0 to 2 pass; -1 and 3 are refused.
            if (F->lindex < 0 || F->lindex >= (LONG)m_files.size())
                return DV_E_LINDEX;
            if (!(F->tymed & TYMED_ISTREAM))
                return DV_E_TYMED;
            const std::string& Bytes = m_files[(size_t)F->lindex];
            M->tymed = TYMED_ISTREAM;
            // TRUE hands the block to the stream, which frees it at its last release. The bytes
            // are a copy, so the stream can outlive this object.
            CreateStreamOnHGlobal(GlobalOf(Bytes.data(), Bytes.size()), TRUE, &M->pstm);
            return S_OK;
        }
        return DV_E_FORMATETC;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DATA_E_FORMATETC; }
    // Looks at the format alone; aspect, index and medium are judged only in GetData.
    HRESULT QueryGetData(FORMATETC* F) override
    {
        return F->cfFormat == CF_HDROP || F->cfFormat == m_descriptor || F->cfFormat == m_contents ? S_OK
                                                                                                  : DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** E) override
    {
        FORMATETC Formats[3] = {{CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                                {m_descriptor, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                                {m_contents, NULL, DVASPECT_CONTENT, 0, TYMED_ISTREAM}};
        // The enumerator keeps its own copy of the formats, so the local array may end with this
        // call.
        return Direction == DATADIR_GET ? SHCreateStdEnumFmtEtc(3, Formats, E) : E_NOTIMPL;
    }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    CLIPFORMAT m_descriptor;
    CLIPFORMAT m_contents;
    // Filled once at construction and only read afterwards; lindex is the position in it.
    std::vector<std::string> m_files;
};

// What a receiver checks of a transferred object: the three paths, the
// three files by index byte for byte, DV_E_LINDEX past the last. Empty
// when all is there, else what is wrong.
inline std::string CheckTransferred(IDataObject* Object)
{
    // Findings are collected so that one run reports them all; only a missing CF_HDROP returns
    // early, as the path checks need its block.
    std::string Wrong;
    FORMATETC Drop = {CF_HDROP, NULL, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM M = {};
    if (FAILED(Object->GetData(&Drop, &M)))
        return "no CF_HDROP";
    // The index 0xFFFFFFFF asks for the number of paths instead of a path.
    if (DragQueryFileW((HDROP)M.hGlobal, 0xFFFFFFFF, NULL, 0) != DroppedPaths.size())
        Wrong += "path count; ";
    for (UINT I = 0; I < DroppedPaths.size(); I++) {
        WCHAR Name[MAX_PATH];
        // The returned length leaves out the terminator, so it fits the string built from it.
        UINT Length = DragQueryFileW((HDROP)M.hGlobal, I, Name, MAX_PATH);
        if (std::u16string(Name, Length) != DroppedPaths[I])
            Wrong += "path " + std::to_string(I) + "; ";
    }
    ReleaseStgMedium(&M);
    FORMATETC Descriptor = {(CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILEDESCRIPTORW), NULL, DVASPECT_CONTENT, -1,
                            TYMED_HGLOBAL};
    UINT Count = 0;
    // The order matters: the block is parsed only after GetData succeeded, and Count is compared
    // only after it was parsed.
    if (FAILED(Object->GetData(&Descriptor, &M)) || !Ole_FileGroupCount(M.hGlobal, true, Count) ||
        Count != VirtualNames.size())
        Wrong += "descriptor; ";
    ReleaseStgMedium(&M);
    std::vector<std::string> Files = VirtualContents();
    FORMATETC Contents = {(CLIPFORMAT)RegisterClipboardFormatW(CFSTR_FILECONTENTS), NULL, DVASPECT_CONTENT, 0,
                          TYMED_ISTREAM};
    for (LONG I = 0; I < (LONG)Files.size(); I++) {
        Contents.lindex = I;
        if (FAILED(Object->GetData(&Contents, &M)) || M.tymed != TYMED_ISTREAM) {
            Wrong += "file " + std::to_string(I) + " missing; ";
            continue;
        }
        if (BytesOf(M.pstm) != Files[(size_t)I])
            Wrong += "file " + std::to_string(I) + " differs; ";
        ReleaseStgMedium(&M);
    }
    // The size, 3 here, is the first index out of range. The exact code is required, so another
    // failure is reported too.
    Contents.lindex = (LONG)Files.size();
    HRESULT Past = Object->GetData(&Contents, &M);
    if (Past != DV_E_LINDEX)
        Wrong += "index past the last gave " + std::to_string(Past) + "; ";
    return Wrong;
}
