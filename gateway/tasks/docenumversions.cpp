/*
 * Extends the bulk download so that each document is followed by its stored versions, if the
 * setting CopyAllVersions is on. DownloadItem notes the document and lists its versions; Walk then
 * takes them from that list one by one, and turns to the next item only when the list is used up.
 * m_versionsLeft carries the position between calls, and m_currentVersion tells the derived class
 * and LeaveItem which file is in progress.
 */
#include "gateway/tasks/docenumdownload.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/base/lvostatus.h"
#include "gateway/objects/lvuser.h"
#include "gateway/tasks/versionhistory.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/safepath.h"

#include <new>

namespace {

// The version list's order (a key of the item library) and its members.
constexpr LONG VersionSortKey = 0x8000;
constexpr LONG VersionSortOrder = 0;
constexpr LONG VersionListMembers = 0x0E;

// The enumerator's next item (counted), or NULL at its end.
IDispatch* NextItem(IDispatch* enumerator)
{
    LvComPtr<IDispatch> Item;
    LONG End = 0;
    // The end is recognised by the empty pointer; the End value is not consulted.
    Dispatch_NextItem(enumerator, &End, Item.Put());
    return Item.Detach();
}

}  // namespace

CDocEnumVersionsDownloader::CDocEnumVersionsDownloader(CLVAccessData* accessData, CLvUser* user,
                                                       CAdviseSink* owner, CGatewaySettings* settings)
    : CDocEnumDownloader(accessData, user, owner, settings),
      versionsOn(settings != NULL && settings->CopyAllVersions != 0)
{
}

CDocEnumVersionsDownloader::~CDocEnumVersionsDownloader() { ReleaseVersions(); }

// Also sets m_currentVersion back to 0, so DownloadItem may set that field only after
// ListVersions, which calls this first.
void CDocEnumVersionsDownloader::ReleaseVersions()
{
    if (m_version != NULL)
        m_version->Release();
    if (m_versions != NULL)
        m_versions->Release();
    m_version = m_versions = NULL;
    m_versionsLeft = 0;
    m_currentVersion = 0;
}

int CDocEnumVersionsDownloader::ListVersions(DWORD number)
{
    ReleaseVersions();
    LVX_STGMEDIUM Saved = STGMEDIUM_UNKNOWN;
    // The settings object outlives this request, so its storage medium is saved and put back
    // before any return.
    settings->get_ItemDescriptorArrayStorage(&Saved);
    settings->put_ItemDescriptorArrayStorage(STGMEDIUM_STREAM);
    int Status;
    {
        CLvUser User(accessData, settings);
        CLvListVersions Task(this, &User);
        Status = Task.WaitForCompletion((int)number, ItemClassFile);
        if (Status == LVOSTR_SUCCESS &&
            (FAILED(Task.StartEnumeration(VersionListMembers, &m_versions)) || m_versions == NULL))
            Status = LVOSTR_E_PARSEDATA;
    }
    settings->put_ItemDescriptorArrayStorage(Saved);
    if (Status != LVOSTR_SUCCESS)
        return Status;
    VARIANT Result;
    VariantInit(&Result);
    ItemLibrary_Call(m_versions, u"Sort", DISPATCH_METHOD,
                     {ItemLibrary_Long(VersionSortKey), ItemLibrary_Long(VersionSortOrder)}, &Result);
    VariantClear(&Result);
    // Counted after sorting; the reset that follows makes NextItem begin with the first version in
    // the new order.
    m_versionsLeft = (int)ItemLibrary_GetLong(m_versions, u"Length");
    ItemLibrary_Call(m_versions, u"reset", DISPATCH_METHOD, {}, NULL);
    return LVOSTR_SUCCESS;
}

int CDocEnumVersionsDownloader::DownloadItem(int kind, DWORD number, const WCHAR* name, int size, int version)
{
    // Other kinds, or all of them with the setting off, go down as in the base class.
    if (!versionsOn || kind != ItemClassFile)
        return CDocEnumDownloader::DownloadItem(kind, number, name, size, version);
    if (version == 0) {
        // The document itself under its own name; its versions follow in Walk.
        m_docKind = kind;
        m_docNumber = number;
        // Noted now because each version overwrites m_localPath, and its path is built from the
        // document's.
        m_docSize = size;
        m_docName = name;
        m_docPath = m_localPath;
        int Listed = ListVersions(number);
        if (Listed != LVOSTR_SUCCESS)
            return Listed;
    }
    m_currentVersion = version;
    return CDocEnumDownloader::DownloadItem(kind, number, name, size, version);
}

int CDocEnumVersionsDownloader::Walk()
{
    // Any status but success leaves the loop, a running download included. The next call resumes
    // with the versions left.
    while (versionsOn && m_versionsLeft > 0) {
        if (m_version != NULL)
            m_version->Release();
        m_version = NextItem(m_versions);
        if (m_version == NULL) {
            ReleaseVersions();
            return LVOSTR_E_UNKNOWN;
        }
        m_versionsLeft--;
        int Version = (int)ItemLibrary_GetLong(m_version, u"VersionNum");
        // Zero stands for the document itself in DownloadItem and would list the versions all over
        // again.
        if (Version <= 0)
            continue;
        KeepCurrent(m_docKind, m_docNumber, ItemClassFile, (int)ItemLibrary_GetLong(m_version, u"Length"), 0);
        // The separator is added only to a path that has something in it: "docs" becomes
        // "docs\plan.doc", an empty path just "plan.doc".
        if (!m_remotePath.empty())
            m_remotePath += u'\\';
        m_remotePath += m_docName;
        int Status = BuildVersionPath(Version);
        if (Status == LVOSTR_SUCCESS)
            Status = DownloadItem(m_docKind, m_docNumber, m_docName.c_str(), m_size, Version);
        if (Status != LVOSTR_SUCCESS)
            return Status;
    }
    ReleaseVersions();
    return CDocEnumDownloader::Walk();
}

void CDocEnumVersionsDownloader::FormatVersionName(int version, const WCHAR* name, WString& out)
{
    LVXITEM_NumericHandleOfCustomClass Handle(ItemClassFile, m_docNumber);
    out.Format(u"[%s_%d]%s", Handle.FormatStatic(), version, name);
}

int CDocEnumVersionsDownloader::BuildVersionPath(int version)
{
    // Beside the document, under the version's own name.
    WString Named = ItemLibrary_GetText(m_version, u"Name");
    WString Versioned;
    FormatVersionName(version, Named.IsEmpty() ? m_docName.c_str() : Named.GetText(), Versioned);
    WCHAR Safe[MAX_PATH];
    // The name may come from the server, so it is reduced to a single local path component before
    // it is joined to a folder.
    if (!LocalName_SafeComponent(Versioned.GetText(), Safe, MAX_PATH))
        return LVOSTR_E_BADDIR;
    std::u16string Folder = m_docPath.substr(0, m_docPath.rfind(u'\\'));
    std::u16string Name = Safe;
    if (!LocalPath_FitName(Folder, Name))
        return LVOSTR_E_BADDIR;
    std::u16string Path = Folder + u"\\" + Name;
    // The finished path is checked against the download root, and m_localPath changes only if it
    // lies below it.
    if (!Path_StaysUnder(Path.c_str(), DownloadRoot().c_str()))
        return LVOSTR_E_BADDIR;
    Path.copy(m_localPath, Path.size());
    // The copy above writes no terminating zero.
    m_localPath[Path.size()] = 0;
    return LVOSTR_SUCCESS;
}

void CDocEnumVersionsDownloader::LeaveItem(int version)
{
    // With versions on, the number kept here replaces the caller's.
    CDocEnumDownloader::LeaveItem(versionsOn ? m_currentVersion : version);
}
