// Downloads of server objects that have no content file of their own: all
// properties of one object in up to three PROPFIND exchanges (the names it
// has, the values of its MAPI-typed properties, the values of the rest),
// built into an item object; for a mail message then each attachment's
// properties and content. Every phase is one exchange on a client of its
// own; the owner hears one OnComplete at the very end.
#pragma once

#include "gateway/objects/lvobjdownload.h"

#include "support/records/lvxpropset.h"

#include <string>

// The step in work.
enum NonFilePhase {
    NonFilePhase_Names = 0,
    NonFilePhase_TypedValues = 1,
    NonFilePhase_Values = 2,
    NonFilePhase_AttachmentProps = 3,
    NonFilePhase_AttachmentContent = 4,
    NonFilePhase_Done = 5,
};

// The item library's answer of a walk that handed out its last item.
constexpr int NonFile_NoMoreItems = 259;

// Property names the download never asks for (compared without case).
BOOL NonFile_IsExcludedName(const WCHAR* name);
// A MAPI-typed name begins "xps_" or "xpc_"; FALSE for any other.
BOOL NonFile_IsTypedName(const WCHAR* name);
// The type id of a typed name: with "0x" after the prefix, the MAPI
// property type (low 16 bits of the hexadecimal tag) decides, and the hex
// digits are upper-cased in place; without it 2 and the name unchanged.
DWORD NonFile_TypedNameType(WCHAR* name);
// The settings' output path with its last component replaced by name,
// shortened (keeping the extension) when the whole would exceed 259
// characters: 0, or LVOSTR_E_BADSEL when fewer than 8 characters are left
// for the name.
int NonFile_ReplaceFileName(WString& path, const WCHAR* name);

class CLvObjNonFileDownloader : public CLvObjFileDownloader {
public:
    // noFiles nonzero: no phase writes a file, whatever medium the settings ask for.
    CLvObjNonFileDownloader(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings, int noFiles);
    ~CLvObjNonFileDownloader() override;

    // The first call names the target; the later phases are started by the
    // request itself with no URL.
    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;
    // The reply's body store is let go before the client.
    void DeleteHttpClient() override;

    std::string nameList;              // "<%s/>\r\n" per ordinary name
    IDispatch* resultItem = NULL;      // counted; the item built from the final reply
    LvxPropertySet* typedNames = NULL; // owned; type ids in Types, values after phase 1
    int originalMedium = STGMEDIUM_UNKNOWN;
    WString baseUrlCopy;
    int noFiles;
    int phase = NonFilePhase_Names;

protected:
    WString outputFolder;    // the folder of the first output file
    // A PROPFIND at depth 0 of the body, for the item or else the target: the
    // result of SendRequest, or the failure.
    int SendPropfind(const std::string& body, IDispatch* item);
    // Phase 0's reply: the names into nameList and typedNames; 0, or the
    // failing status.
    int ReadPropertyNames();
    // Phase 1's reply: the typed values into typedNames.
    int ReadTypedValues();
    // Phase 2's (and 3's) reply as an item object, and when asked the
    // characters of its "body" text and its size (0 without one): 0, or the
    // failing status.
    int ReadItem(IDispatch** item, int* bodyChars, LONG* size);
    // The output file given a new name in its folder (the file medium
    // only); LVOSTR_E_BADDIR when the new path would leave the folder of the
    // first output or pass a link placed there.
    int RenameOutput(const WCHAR* name);
    // The one completion the owner hears, the medium restored; a failure
    // deletes the file the running exchange was writing (never one an
    // earlier phase finished).
    void Finish(int kind, int code);
};

class CLvObjMailMessageDownloader : public CLvObjNonFileDownloader {
public:
    CLvObjMailMessageDownloader(CLVAccessData* accessData, CAdviseSink* owner, CGatewaySettings* settings,
                                int noFiles);
    ~CLvObjMailMessageDownloader() override;

    int Execute(const WCHAR* baseUrl, int type, int number, DWORD flags) override;
    void OnComplete(int kind, int code) override;

    IDispatch* attachments = NULL;        // counted; the mail's attachment enumeration
    IDispatch* currentAttachment = NULL;  // counted
    int bodyLength = 0;                   // characters of the mail's "body"

private:
    // Phase 2 for a mail: the item, its "to" and "size", its attachments;
    // 1 while the next phase runs, 0 when the mail has none, else the failure.
    int TakeMail();
    int StartAttachmentProps();
    int StartAttachmentContent();
    // Phase 3's reply copied onto the attachment.
    int TakeAttachmentProps();

    LONG attachmentsEnd = 0; // nonzero once the last attachment was handed out
};
