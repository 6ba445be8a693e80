// The administrator's configuration document after a logon: fetched from
// the server, written to the cache folder as ADMINCFG-<handle>.XML,
// recorded on the map and applied. A document over AdminConfigMaxBytes is
// not taken.
#include "servermap/adminconfig.h"
#include "servermap/gateway.h"
#include "servermap/server.h"

#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/wstring.h"

#include <string>

namespace {

constexpr DWORD ManifestChars = 128;
constexpr int PathChars = 520;

// The body of a stream, at most limit bytes (a trailing NUL dropped):
// S_OK, E_FAIL for a larger one, or the stream's failure.
HRESULT ReadBounded(IStream* stream, DWORD limit, std::string& out)
{
    out.clear();
    LARGE_INTEGER Start = {};
    stream->Seek(Start, STREAM_SEEK_SET, NULL);
    char Chunk[4096];
    for (;;) {
        ULONG Read = 0;
        HRESULT Hr = stream->Read(Chunk, sizeof Chunk, &Read);
        if (FAILED(Hr))
            return Hr;
        if (Read == 0)
            break;
        // One byte more than the bound may be the trailing NUL.
        if (out.size() + Read > (size_t)limit + 1)
            return E_FAIL;
        out.append(Chunk, Read);
        if (Hr == S_FALSE)
            break;
    }
    if (!out.empty() && out.back() == '\0')
        out.pop_back();
    return out.size() <= limit ? S_OK : E_FAIL;
}

HRESULT WriteNewFile(const WCHAR* path, const std::string& bytes)
{
    HANDLE File = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return E_FAIL;
    DWORD Written = 0;
    BOOL Done = bytes.empty() || (WriteFile(File, bytes.data(), (DWORD)bytes.size(), &Written, NULL) &&
                                  Written == bytes.size());
    CloseHandle(File);
    return Done ? S_OK : E_FAIL;
}

}  // namespace

HRESULT CServer::FetchAdminConfig(CGateway& session)
{
    WCHAR Manifest[ManifestChars + 1] = {};
    LVClientRegistryKey Key(u"SETTINGS\\AdminConfig\\ManifestURI");
    const WCHAR* BaseUrl = Map.Text(SlotBaseURL).GetText();
    Key.QueryStringDefault(Manifest, ManifestChars, BaseUrl != NULL ? BaseUrl : u"", u"LVClientAdminCfg.xml");
    Manifest[ManifestChars] = 0;
    if (Manifest[0] == 0)
        return S_FALSE;

    IServer* Self = GetIServer();
    // The relative manifest resolves against the map's address, which the
    // session knows only once the map is its access data's.
    LONG Flags = 0;
    get_SessionFlags(&Flags);
    LV_RETURN_IF_FAILED(session.PrepareAccessData(Options, (WORD)Flags, (WORD)((DWORD)Flags >> 16), NULL));
    LONG Status = 0;
    LvComPtr<IDispatch> Content;
    session.SubmitGet(Manifest, &Status, Content.Put());
    if (Status != 200) {
        AdminConfig_SetPath(Self, NULL);
        return S_FALSE;
    }
    LvComPtr<IContentData> Data;
    VARIANT Body;
    VariantInit(&Body);
    if (Content.Get() != NULL && SUCCEEDED(Content->QueryInterface(IID_IContentData, Data.PutVoid())))
        Data->get_Stream(&Body);
    LvComPtr<IStream> Stream;
    if (Body.vt != VT_UNKNOWN || Body.punkVal == NULL ||
        FAILED(Body.punkVal->QueryInterface(IID_IStream, Stream.PutVoid()))) {
        VariantClear(&Body);
        AdminConfig_SetPath(Self, NULL);
        return E_UNEXPECTED;
    }
    VariantClear(&Body);

    WCHAR Folder[PathChars];
    if (LvsupModuleCore.CopyCacheFolder(Folder, PathChars) <= 0)
        return E_FAIL;
    WString Path;
    Path.Format(u"%s\\ADMINCFG-%08X.XML", Folder, (unsigned)Handle());
    HRESULT Hr = AdminConfig_SetPath(Self, Path.GetText());
    if (FAILED(Hr))
        return Hr;
    std::string Document;
    Hr = ReadBounded(Stream.Get(), AdminConfigMaxBytes, Document);
    if (SUCCEEDED(Hr))
        Hr = WriteNewFile(Path.GetText(), Document);
    if (FAILED(Hr)) {
        AdminConfig_SetPath(Self, NULL);
        return Hr;
    }
    WString Header;
    Header.LoadModuleResourceText(5565);
    AdminConfigContext Context = {Self, NULL, Header.GetText()};
    return AdminConfig_ApplyFile(Context, Path.GetText());
}
