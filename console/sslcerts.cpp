/*
 * Fills the "Certs" folder of the cache with certificate files for the driver.
 * ExportSslCertificates collects the names the settings and server maps require, clears the old
 * files, then follows each name from issuer to issuer through the "CA" and "ROOT" system stores,
 * and lastly may add the user's chosen store. One counter numbers the files and limits them, and
 * one list of subjects keeps a certificate from being exported twice. GetServerCertMap separately
 * looks up the certificate name kept for one server.
 */
#include "console/sslcerts.h"

#include "console/serverstore.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/filenamestring.h"
#include "support/lvsupcore.h"
#include "support/privatesecurity.h"
#include "support/productkeys.h"
#include "support/regkey.h"
#include "support/valueenum.h"

#include "crypt/wincert.h"
#include "crypt/wincrypt.h"

#include <cwctype>

namespace {

// The limit for all stores together, as the same count runs through every export.
constexpr int MaxCertFiles = 16;
constexpr LONG SessionNeedsClientCert = 0x1000;
constexpr DWORD NameChars = 512;
// The X.509 basic constraints extension, which says whether a certificate belongs to an authority.
const char BasicConstraintsOid[] = "2.5.29.19";

std::u16string Lower(std::u16string Text)
{
    for (char16_t& C : Text)
        C = (char16_t)towlower((wint_t)C);
    return Text;
}

// Names are compared without regard to case, here and wherever subjects and issuers are matched.
bool Contains(const CertNameList& List, const std::u16string& Name)
{
    std::u16string Wanted = Lower(Name);
    for (const std::u16string& Each : List)
        if (Lower(Each) == Wanted)
            return true;
    return false;
}

// Elements count from 1. Leading blanks are skipped and elements with nothing else are dropped, so
// "A; ;B" adds "A" and "B".
void AddNames(CertNameList& List, const WCHAR* Text)
{
    StrValueEnumerator Names(u';', Text);
    for (int i = 1; i <= Names.GetCount(); i++) {
        const WCHAR* Name = Names.GetAt(i);
        while (*Name == u' ')
            Name++;
        if (Name[0] != 0)
            List.emplace_back(Name);
    }
}

std::u16string NameOf(PCCERT_CONTEXT Cert, DWORD Flags)
{
    // A longer name is cut to fit the buffer, so two names are compared by at most their first 511
    // characters.
    WCHAR Name[NameChars] = {};
    CertGetNameStringW(Cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, Flags, NULL, Name, NameChars);
    return Name;
}

// The host of the server's address: between "://" and the next '/'.
std::u16string HostOf(IServer* Server)
{
    LvBstr Address;
    Server->get_LumavaultAddress(Address.Put());
    std::u16string Text = Address.Get() != NULL ? Address.Get() : u"";
    size_t Start = Text.find(u"://");
    size_t End = Start == std::u16string::npos ? Start : Text.find(u'/', Start + 3);
    if (End == std::u16string::npos)
        return u"";
    std::u16string Host = Text.substr(Start + 3, End - Start - 3);
    return Host.size() > 127 ? Host.substr(0, 127) : Host;
}

// A certificate authority by its basic constraints (cA TRUE): the driver
// trusts what it reads as anchors, so a server's or a person's own
// certificate must not become one.
bool IsAuthority(PCCERT_CONTEXT Cert)
{
    PCERT_EXTENSION Extension = CertFindExtension(BasicConstraintsOid, Cert->pCertInfo->cExtension,
                                                  Cert->pCertInfo->rgExtension);
    if (Extension == NULL)
        return false;
    // The bytes 30 03 01 01 FF pass: a sequence of three bytes that holds a one-byte BOOLEAN other
    // than zero. An empty sequence, 30 00, has fewer than five bytes and is no authority.
    const BYTE* Value = Extension->Value.pbData;
    DWORD Size = Extension->Value.cbData;
    // SEQUENCE { BOOLEAN cA, ... }, short form lengths.
    return Size >= 5 && Value[0] == 0x30 && Value[1] < 0x80 && Value[2] == 0x01 && Value[3] == 0x01 && Value[4] != 0;
}

// Valid now, usable for server authentication, an authority.
bool Usable(PCCERT_CONTEXT Cert)
{
    if (!(Cert->dwCertEncodingType & X509_ASN_ENCODING))
        return false;
    DWORD Size = 0;
    // The first call only asks for the size. CRYPT_E_NOT_FOUND means there is no usage to restrict
    // the certificate, so the authority test alone decides; any other error rules it out.
    if (!CertGetEnhancedKeyUsage(Cert, 0, NULL, &Size)) {
        if (GetLastError() != CRYPT_E_NOT_FOUND)
            return false;
    } else {
        std::vector<BYTE> Bytes(Size);
        auto* Usage = (PCERT_ENHKEY_USAGE)Bytes.data();
        if (!CertGetEnhancedKeyUsage(Cert, 0, Usage, &Size))
            return false;
        bool Server = Usage->cUsageIdentifier == 0;
        for (DWORD i = 0; i < Usage->cUsageIdentifier; i++)
            Server = Server || strcmp(Usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0;
        if (!Server)
            return false;
    }
    return IsAuthority(Cert);
}

// As Usable, with the log lines of one that is not.
bool Qualifies(ProtoFrame* Frame, PCCERT_CONTEXT Cert)
{
    // The result is nonzero before the validity period as well as after it, so a certificate not
    // yet valid is also logged as expired.
    bool Expired = CertVerifyTimeValidity(NULL, Cert->pCertInfo) != 0;
    if (!Expired && Usable(Cert))
        return true;
    if (Expired)
        Frame->LogText(DRVUILOG_PROGRAM, u"==> EXPIRED");
    Frame->LogText(DRVUILOG_PROGRAM, u"==> SKIPPED");
    return false;
}

// "cert-N.x509" with the certificate's bytes: 0, E_ACCESSDENIED when it
// cannot be made, E_FAIL when it cannot be written (the partial file is
// deleted, so the number stays free).
HRESULT WriteCertFile(ProtoFrame* Frame, const std::u16string& Folder, int Number, PCCERT_CONTEXT Cert,
                      std::u16string& Name)
{
    WCHAR File[32];
    _snwprintf(File, 32, u"cert-%d.x509", Number);
    Name = File;
    std::u16string Path = Folder + File;
    HANDLE Handle = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (Handle == INVALID_HANDLE_VALUE) {
        Frame->LogFormat(DRVUILOG_PROGRAM, u"CERT FILE CREATE FAILED for '%s'; ERROR %d", Path.c_str(), GetLastError());
        return E_ACCESSDENIED;
    }
    DWORD Written = 0;
    // A short write counts as a failure even when WriteFile itself succeeds.
    BOOL Wrote = WriteFile(Handle, Cert->pbCertEncoded, Cert->cbCertEncoded, &Written, NULL) &&
                 Written == Cert->cbCertEncoded;
    // Taken before CloseHandle and DeleteFileW can change the last error; a short write that left
    // no error gets ERROR_WRITE_FAULT.
    DWORD Error = Wrote ? 0 : (GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT);
    // The file was opened without sharing, so it must be closed before it can be deleted.
    CloseHandle(Handle);
    if (!Wrote) {
        DeleteFileW(Path.c_str());
        Frame->LogFormat(DRVUILOG_PROGRAM, u"CERT FILE WRITE FAILED for '%s'; ERROR %d", Path.c_str(), Error);
        return E_FAIL;
    }
    return 0;
}

// The store's certificates, one after the other, and the store let go.
class StoreWalk {
public:
    explicit StoreWalk(const WCHAR* Name) : m_store(CertOpenSystemStoreW(0, Name)) {}
    StoreWalk(const StoreWalk&) = delete;
    StoreWalk& operator=(const StoreWalk&) = delete;
    // A loop left early still holds a certificate, which is freed before its store is closed.
    ~StoreWalk()
    {
        if (m_cert != NULL)
            CertFreeCertificateContext(m_cert);
        if (m_store != NULL)
            CertCloseStore(m_store, 0);
    }
    bool IsOpen() const { return m_store != NULL; }
    // The enumeration frees the certificate passed in, so each one is valid only until the next
    // call. At the end m_cert is NULL and the destructor has none to free. The store must be open.
    PCCERT_CONTEXT Next() { return m_cert = CertEnumCertificatesInStore(m_store, m_cert); }

private:
    HCERTSTORE m_store;
    PCCERT_CONTEXT m_cert = NULL;
};

}

BOOL CollectRequiredCertNames(ProtoFrame* Frame, CertNameList& Names)
{
    Names.clear();
    WCHAR Included[NameChars + 1] = {};
    if (PreferencesKey(u"Network\\SSL").QueryString(u"IncludedCerts", NameChars + 1, Included) == ERROR_SUCCESS)
        AddNames(Names, Included);
    // Without a loadable store the names from the settings still count.
    LvComPtr<IStore> Store;
    if (SUCCEEDED(LoadServerStore(Store.Put())))
        ForEachServerMap(Store.Get(), [&](IServer* Server) {
            LONG Flags = 0;
            Server->get_SessionFlags(&Flags);
            if (!(Flags & SessionNeedsClientCert))
                return true;
            std::u16string Host = HostOf(Server);
            WCHAR Name[NameChars + 1] = {};
            LVClientRegistryKey(u"LvOstra\\SSLCertMaps").QueryString(Host.c_str(), NameChars + 1, Name);
            // Name stays empty when no certificate is kept under this host; the server then adds
            // nothing.
            if (Name[0] != 0) {
                Frame->LogFormat(DRVUILOG_PROGRAM, u"SSL cert required for %s: '%s'", Host.c_str(), Name);
                Names.emplace_back(Name);
            }
            return true;
        });
    return !Names.empty();
}

void DeleteCachedCertFiles(const std::u16string& Folder)
{
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW((Folder + u"cert-*.x509").c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return;
    do {
        // Directories that happen to match the pattern are left alone.
        if (!(Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW((Folder + Found.cFileName).c_str());
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
}

// Exports one link of a chain: the first qualifying certificate with the subject Name, which is
// then replaced by its issuer so that the next call continues upwards. Returns 0 when written, 1
// when none qualifies or the subject was exported before, and a failure when the store or file
// fails.
HRESULT ExportNamedCertificate(ProtoFrame* Frame, const std::u16string& Folder, const WCHAR* Store,
                               std::u16string& Name, CertNameList& Exported, BOOL* SelfSigned, int* Count)
{
    StoreWalk Walk(Store);
    if (!Walk.IsOpen())
        return E_UNEXPECTED;
    std::u16string Wanted = Lower(Name);
    while (PCCERT_CONTEXT Cert = Walk.Next()) {
        std::u16string Subject = NameOf(Cert, 0), Issuer = NameOf(Cert, CERT_NAME_ISSUER_FLAG);
        if (Lower(Subject) != Wanted)
            continue;
        Frame->LogFormat(DRVUILOG_PROGRAM, u"%s CERT #%d: '%s' issued by '%s'", Store, *Count, Subject.c_str(),
                         Issuer.c_str());
        // The search goes on, because the store may hold another certificate of the same name,
        // such as a renewed one.
        if (!Qualifies(Frame, Cert))
            continue;
        *SelfSigned = Lower(Subject) == Lower(Issuer);
        // Set before the duplicate test, so after a return of 1 for a subject already exported
        // Name is its issuer; when nothing qualified it is unchanged.
        Name = Issuer;
        if (Contains(Exported, Subject))
            return 1;
        std::u16string File;
        HRESULT Result = WriteCertFile(Frame, Folder, *Count, Cert, File);
        if (Result == 0) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"==> CACHED (%s)", File.c_str());
            (*Count)++;
        }
        Exported.push_back(Subject);
        return Result;
    }
    return 1;
}

HRESULT ExportStoreCertificates(ProtoFrame* Frame, const std::u16string& Folder, const WCHAR* Store,
                                const CertNameList* Required, const CertNameList* Exported, int* Count)
{
    StoreWalk Walk(Store);
    if (!Walk.IsOpen())
        return E_UNEXPECTED;
    while (*Count < MaxCertFiles) {
        PCCERT_CONTEXT Cert = Walk.Next();
        if (Cert == NULL)
            break;
        std::u16string Subject = NameOf(Cert, 0);
        // With Exported given, required subjects are passed over; with Exported NULL, only the
        // required ones are taken. Without Required no name is filtered here.
        if (Required != NULL && Contains(*Required, Subject) == (Exported != NULL))
            continue;
        Frame->LogFormat(DRVUILOG_PROGRAM, u"%s CERT #%d: '%s'", Store, *Count, Subject.c_str());
        if (!Qualifies(Frame, Cert))
            continue;
        if (Exported != NULL && Contains(*Exported, Subject)) {
            Frame->LogText(DRVUILOG_PROGRAM, u"==> EXCLUDED BY USER");
            Frame->LogText(DRVUILOG_PROGRAM, u"==> SKIPPED");
            continue;
        }
        std::u16string File;
        // A failed write leaves the count alone, so the next certificate gets the same number, and
        // the loop goes on.
        if (WriteCertFile(Frame, Folder, *Count, Cert, File) == 0) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"==> CACHED (%s)", File.c_str());
            (*Count)++;
        }
    }
    return 0;
}

void ExportSslCertificates(ProtoFrame* Frame)
{
    WCHAR Cache[MAX_PATH] = {};
    if (LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH) == 0)
        return;
    std::u16string Folder = Cache;
    if (Folder.back() != u'\\')
        Folder += u'\\';
    // Only the user reads his certificates' folder.
    PrivateSecurity Private;
    // Built before "Certs" is appended, because that folder is created separately with the private
    // attributes.
    TFilenameString Parents(Folder.c_str());
    Folder += u"Certs";
    if (!Parents.CreateDirectoryTree() || !Private.Ready() ||
        (!CreateDirectoryW(Folder.c_str(), Private.Attributes()) && GetLastError() != ERROR_ALREADY_EXISTS))
        return;
    Folder += u'\\';
    Frame->LogText(DRVUILOG_PROGRAM, u"Loading system certs");
    CertNameList Required, Exported;
    BOOL HaveRequired = CollectRequiredCertNames(Frame, Required);
    // Old files go first, since numbering starts again at 0 and a shorter run would leave stale
    // ones behind.
    DeleteCachedCertFiles(Folder);
    int Count = 0;
    for (const std::u16string& Each : Required) {
        std::u16string Name = Each;
        BOOL SelfSigned = FALSE;
        HRESULT Result = 0;
        // Name moves up with each pass: if A is issued by B and B by itself, the first pass writes
        // A, the second writes B and sets SelfSigned, which ends the chain.
        while (Result == 0 && !SelfSigned && Count < MaxCertFiles)
            Result = ExportNamedCertificate(Frame, Folder, u"CA", Name, Exported, &SelfSigned, &Count);
        // Result 1 means "CA" had no further link to write; the chain goes on in "ROOT" from the
        // name reached so far.
        if (Result == 1 && !SelfSigned && Count < MaxCertFiles) {
            do
                Result = ExportNamedCertificate(Frame, Folder, u"ROOT", Name, Exported, &SelfSigned, &Count);
            while (Result == 0 && !SelfSigned && Count < MaxCertFiles);
        }
        // A failure ends the work on all remaining required names, but the user's own store is
        // still tried below.
        if (FAILED(Result))
            break;
    }
    PreferencesKey Ssl(u"Network\\SSL");
    DWORD LoadMine = 0;
    WCHAR Mine[41] = {}, Excluded[NameChars + 1] = {};
    if (Ssl.QueryValue(u"LoadMyCerts", &LoadMine) == ERROR_SUCCESS && LoadMine != 0 &&
        Ssl.QueryString(u"MyCertStore", 41, Mine) == ERROR_SUCCESS && Mine[0] != 0) {
        // The user's exclusions join the subjects already exported, so a single list rules out
        // both.
        if (Ssl.QueryString(u"ExcludedCerts", NameChars + 1, Excluded) == ERROR_SUCCESS)
            AddNames(Exported, Excluded);
        ExportStoreCertificates(Frame, Folder, Mine, HaveRequired ? &Required : NULL, &Exported, &Count);
    }
}

int GetServerCertMap(ProtoFrame* Frame, IServer* Server)
{
    LONG Flags = 0;
    Server->get_SessionFlags(&Flags);
    // Servers that ask for no client certificate need no lookup and give 1.
    if (!(Flags & SessionNeedsClientCert))
        return 1;
    std::u16string Host = HostOf(Server);
    WCHAR Name[257] = {};
    LVClientRegistryKey(u"LvOstra\\SSLCertMaps").QueryString(Host.c_str(), 257, Name);
    if (Name[0] == 0)
        return (int)E_NOTIMPL;
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Server '%s' needs cert '%s'", Host.c_str(), Name);
    return (int)E_FAIL;
}
