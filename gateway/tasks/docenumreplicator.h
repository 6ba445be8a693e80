// Replication of server items and trees into a collection of another
// server (or of the same one): the bulk download turned into a relay.
// Every item is downloaded into a work folder, uploaded to the destination
// and its local copy deleted; every source collection becomes a new
// collection at the destination, whose number the token file
// "~colhandl.tok" keeps in the local folder that stands for it. At the
// end the work folder is removed, after a failure too.
#pragma once

#include "gateway/tasks/docenumdownload.h"

class CDocEnumReplicator : public CDocEnumVersionsDownloader {
public:
    // The token file: u32 number, then u32 item type of the destination
    // collection.
    static constexpr const WCHAR* TokenFileName = u"~colhandl.tok";

    // The source's access data and settings; the progress dialog's title
    // is the file replication status (2477).
    CDocEnumReplicator(CLVAccessData* accessData, CLvUser* user, CAdviseSink* owner, CGatewaySettings* settings);
    ~CDocEnumReplicator() override;

    // The destination; 0 when its URL cannot be copied.
    int InitFromAccessData(int type, int number, CLVAccessData* destination, CGatewaySettings* destinationSettings);
    // flags: the high 16 bits RenameFirstReplicate; the low 16 bits (0)
    // the name-clash prompt.
    int Start(const WCHAR* serverUrl, int type, int number, BOOL flags) override;
    int EnterCollection(const WCHAR* name, int type, DWORD number) override;
    void OnComplete(int status, int code) override;

    int destinationType = 0, destinationNumber = 0;
    int depth = 0;
    CChangedCollections changedCollections;

protected:
    void FormatVersionName(int version, const WCHAR* name, WString& out) override;
    void End(int status, int code) override;
    // The upload of the file just downloaded: 1 when it runs, else a status.
    int StartUpload();
    // The mail message just downloaded (its item and its parts, whose
    // local files the download wrote) as a new message at the current
    // destination: 1 when the upload runs, else a status.
    int StartMailUpload(IDispatch* mail, IDispatch* parts);
    // The work folder's files and folders removed, and the folder itself.
    void RemoveWorkFolder();
    // The uploaded mail message's folder of parts, below the current folder.
    void RemoveMailFolder();
    int WriteToken(const std::u16string& folder);
    // With match-existing: the member of the current destination
    // collection whose title is the text exactly; FALSE when none is.
    BOOL FindDestinationMember(const WCHAR* title, int* type, int* baseType, int* number);
    // The first top-level item's new title: its client data from the
    // starting list, else "%s - Kopieren" and "%s - Kopieren (%d)" until the
    // destination holds no item of that title. Used once.
    void RenamedFirst(const WCHAR* title, WString& out);
    int ReadToken(const std::u16string& folder);
    // The current destination collection; its listing goes when it changes.
    void SetDestination(int type, int number);
    void DropChildren();
    // A new item object with the properties of the source item (type, base
    // type, number), pointed at the current destination collection: 0 with
    // the item in *out (counted), else the reading's status.
    int LoadSourceItem(int type, int baseType, DWORD number, IDispatch** out);

    CLVAccessData* m_destination = NULL;            // counted
    CGatewaySettings* m_destinationSettings = NULL;    // counted
    WString m_destinationUrl;
    int m_startType = 0, m_startNumber = 0;
    // The members of the current destination collection, listed once.
    IDispatch* m_children = NULL;    // counted
    BOOL m_uploading = FALSE;
    BOOL m_renameFirst = FALSE, m_matchExisting = FALSE;
    // The destination document of the current document's first file, and
    // whether it was one the destination held already.
    int m_uploadedDocument = 0;
    BOOL m_updated = FALSE;
};
