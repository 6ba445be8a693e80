// The helper that accompanies one upload, create or property save of an
// item: it prepares the item before the request (its content stream, the
// task pre-processor plug-in) and finishes after it (the access-control
// parts, a new version's core properties, the task post-processor).
#pragma once

#include "items/itemoperations.h"

#include <string>
#include <vector>

// Status values the helpers leave.
constexpr LONG HelperNoPlugin = 5;        // no plug-in configured; becomes 0
constexpr LONG HelperStopQuietly = 7;     // stop, the operation reports success

// Runs the plug-in that the item property of that name names (a ProgID):
// only when the machine-wide allow-list names it, and only in process;
// others are logged and skipped as not configured. pass goes to Run,
// compound to Init. S_OK, S_FALSE when the status says stop, or the
// failing HRESULT.
HRESULT LvRunTaskProcessor(CItemObj* item, const WCHAR* property, LONG compound, LONG pass, LONG* status);
// The item's content file (when it names one) opened as its content stream
// in place of any earlier one, marked as opened here unless the caller
// keeps the stream: S_OK, or S_FALSE with status -210.
HRESULT LvOpenContentFile(CItemObj* item, LONG* status);

// The registry key (below HKEY_LOCAL_MACHINE) of the ProgIDs that item
// properties may name as plug-ins: "Count" and "Item-%d".
extern const WCHAR LvAllowedProcessorsKey[];

// The progress texts a helper shows on the item's status object.
constexpr UINT HelperTextConverting = 6858;
constexpr UINT HelperTextScanning = 6859;
constexpr UINT HelperTextUpdating = 6860;
constexpr UINT HelperTextLoading = 6861;

class UploadHelper {
public:
    // kind 0 takes the type of the item's record. With scan, the local
    // folder of the item's compound container gives the item its parts,
    // its properties file, its alternate rendition and its job tickets.
    UploadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind, bool scan = false);
    virtual ~UploadHelper();
    UploadHelper(const UploadHelper&) = delete;
    UploadHelper& operator=(const UploadHelper&) = delete;

    // Each answers S_OK to go on, S_FALSE to stop (the status says why)
    // or a failing HRESULT.
    virtual HRESULT PreProcess(LONG* status);
    virtual HRESULT PostProcess(LONG coreMask, LONG propMask, LONG* status);
    virtual int IsCompound() { return 0; }
    virtual HRESULT CheckPreprocess(LONG* status);

    // The job tickets the folder scan found (referenced by the helper).
    const std::vector<CItemObj*>& JobTickets() const { return m_jobTickets; }
    bool HasJobTicketCollection() const { return m_jobTicketCollection; }
    bool IsCompanionFolder() const { return m_companionFolder; }

protected:
    HRESULT RunProcessor(const WCHAR* property, LONG* status);
    // The text of the library's string table and the range on the item's
    // status object, unless the item runs silently.
    void ShowProgress(UINT textId, LONG low, LONG high);

    CItemObj* m_item;
    IGatewayHandler* m_gateway;
    LONG m_kind;
    LONG m_savedKeepAlive;
    bool m_keepAliveSaved;
    bool m_companionFolder;
    bool m_linkPropsSaved;
    LONG m_pass;
    std::u16string m_suffix;
    bool m_jobTicketCollection;
    std::vector<CItemObj*> m_jobTickets;

private:
    void ScanCompoundFolder();
    void ScanEntry(const std::u16string& folder, const WIN32_FIND_DATAW& entry);
    void AddNestedElements(const std::u16string& folder);
    void AddLinkedElement(const std::u16string& path);
    void AddJobTicket(const std::u16string& path, const WCHAR* mimeType);
};

// The first plain file of the folder becomes the item's alternate
// rendition (its Name the file's full path): E_INVALIDARG without a plain
// file, E_FAIL when the item gives no rendition object.
HRESULT LvTakeAlternateRendition(CItemObj* item, const std::u16string& folder);
// The MIME type of a job-ticket file by its extension; NULL for others.
const WCHAR* LvJobTicketMimeType(const WCHAR* path);

// The helper of an upload of that kind (none when the upload needs none);
// S_FALSE with the status when the item cannot be uploaded so.
HRESULT LvChooseUploadHelper(CItemObj* item, IGatewayHandler* gateway, LONG kind, UploadHelper** helper, LONG* status);
// The helper of a property save; none for most items.
HRESULT LvChoosePropertySaveHelper(CItemObj* item, IGatewayHandler* gateway, UploadHelper** helper, LONG* status);
