// The helpers that accompany a document download: they lay a compound or
// linked document out below its download folder (its properties as XML in
// "_Properties", its alternate rendition in "_AltRenditions", its parts
// beside them) and run the download plug-ins the item names.
#pragma once

#include "items/itemoperations.h"

#include <string>

class DownloadHelper {
public:
    DownloadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind, const std::u16string& folder);
    virtual ~DownloadHelper();
    DownloadHelper(const DownloadHelper&) = delete;
    DownloadHelper& operator=(const DownloadHelper&) = delete;

    // S_OK to go on, S_FALSE with the status, or a failing HRESULT.
    virtual HRESULT PreProcess(LONG* status);
    virtual HRESULT PostProcess(LONG* status);

protected:
    // The plug-in of the property; "DeferredPreprocess.Level<n>" defers
    // the layout to level n instead.
    HRESULT RunProcessor(const WCHAR* property, LONG* status);
    // The item's properties as "_Properties\<base>.xml".
    HRESULT WritePropertiesFile(LONG* status);
    // Each non-empty part of the owner list into its place below the
    // folder; withSubFolders takes the sub-folder its referrer's content
    // address names.
    HRESULT DownloadParts(bool withSubFolders, LONG flags, LONG* status);
    // The sub-folder of the download folder (created when missing): S_OK,
    // or S_FALSE with status -220 reported.
    HRESULT MakeSubFolder(const std::u16string& path, LONG* status);

    CItemObj* m_item;
    IGatewayHandler* m_gateway;
    LONG m_kind;
    LONG m_savedKeepAlive;
    bool m_keepAliveSaved;
    LONG m_deferredLevel;
    std::u16string m_folder;
};

class LinkedFileDownloadHelper : public DownloadHelper {
public:
    using DownloadHelper::DownloadHelper;
    HRESULT PostProcess(LONG* status) override;
};

class CompoundDownloadHelper : public DownloadHelper {
public:
    using DownloadHelper::DownloadHelper;
    HRESULT PostProcess(LONG* status) override;
};

// A mail message's download: its parts to local files, and, without a
// native message among them, the outside mail converter's message file.
class MailMessageDownloadHelper : public DownloadHelper {
public:
    MailMessageDownloadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind)
        : DownloadHelper(gateway, item, kind, std::u16string())
    {
    }
    HRESULT PreProcess(LONG* status) override;
    HRESULT PostProcess(LONG* status) override;

private:
    // S_OK, or S_FALSE with status -203 after the user was told.
    HRESULT ConverterMissing(LONG* status);

    LONG m_nativeParts = 0;
    LONG m_otherParts = 0;
    CLSID m_converter = {};
};

// One path component made of a name that travels in server data: no
// separators, no drive, not "." or ".."; "_" for a name that keeps nothing.
std::u16string LvSafeComponent(const std::u16string& name);

// The helper of a download of that kind (none for kinds that need none);
// S_FALSE with the status when the item cannot be downloaded so.
HRESULT LvChooseDownloadHelper(CItemObj* item, IGatewayHandler* gateway, LONG kind, DownloadHelper** helper,
                               LONG* status);
