// Document-management providers: the object through which an application
// lets the user pick, create and describe documents that a document
// manager keeps. Documents are named by id texts of the provider's own
// making; what a document (or the provider's global settings block) holds
// is read and written item by item as narrow texts. Only the operations
// the item library drives are declared; the provider lies outside the
// system.
#pragma once

#include "com/com.h"

extern const IID IID_IODMDocMan;

typedef int ODMSTATUS;
// Results of the provider's operations.
constexpr ODMSTATUS ODM_SUCCESS = 0;
constexpr ODMSTATUS ODM_E_FAIL = 1;
constexpr ODMSTATUS ODM_E_CANCEL = 2;     // the user cancelled
constexpr ODMSTATUS ODM_E_APPSELECT = 6;  // the user chose to use the application's own dialog

// A document id with its NUL.
constexpr int ODM_DOCID_MAX = 80;

struct IODMDocMan : IUnknown {
    // Lets the user choose; the chosen id into docId (ODM_DOCID_MAX
    // characters). *flags goes in as the caller's and comes back as the
    // provider's.
    virtual ODMSTATUS SelectDoc(LPSTR docId, DWORD* flags) = 0;
    // A new document of the format (a MIME type); its id into docId.
    virtual ODMSTATUS NewDoc(LPSTR docId, DWORD flags, LPCSTR format, LPCSTR location) = 0;
    // Saves the document under a new id (ODM_DOCID_MAX characters; empty
    // when it keeps its id).
    virtual ODMSTATUS SaveAs(LPCSTR docId, LPSTR newDocId, LPCSTR format) = 0;
    // One item of a document into data, at most dataLen bytes with the NUL.
    virtual ODMSTATUS GetDocInfo(LPCSTR docId, WORD item, LPSTR data, WORD dataLen) = 0;
    virtual ODMSTATUS SetDocInfo(LPCSTR docId, WORD item, LPCSTR data) = 0;
};
