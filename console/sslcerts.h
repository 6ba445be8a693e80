// The certificates the driver's TLS needs, copied out of the user's
// certificate stores into "cert-N.x509" files (DER, numbered from 0 without
// gaps) in the client's cache folder "Certs", where the driver reads them.
#pragma once

#include "console/driveframe.h"

#include "lvservermap.h"

#include <string>
#include <vector>

using CertNameList = std::vector<std::u16string>;

// The frame's operations: the whole export, and whether the server needs a
// client certificate (1 no, E_NOTIMPL yes but none is named for its host,
// E_FAIL the map names one).
void ExportSslCertificates(ProtoFrame* Frame);
int GetServerCertMap(ProtoFrame* Frame, IServer* Server);

// "IncludedCerts" and the certificates the servers require; FALSE for none.
BOOL CollectRequiredCertNames(ProtoFrame* Frame, CertNameList& Names);
void DeleteCachedCertFiles(const std::u16string& Folder);
// Folder with its trailing backslash. 0 written, 1 not found or exported
// already, E_UNEXPECTED no store, E_ACCESSDENIED or E_FAIL the file.
// Name becomes the issuer's, for the next link of the chain.
HRESULT ExportNamedCertificate(ProtoFrame* Frame, const std::u16string& Folder, const WCHAR* Store,
                               std::u16string& Name, CertNameList& Exported, BOOL* SelfSigned, int* Count);
HRESULT ExportStoreCertificates(ProtoFrame* Frame, const std::u16string& Folder, const WCHAR* Store,
                                const CertNameList* Required, const CertNameList* Exported, int* Count);
