// Certificate names as texts: the X.500 string of a name and the simple
// display name of a certificate's subject or issuer.
#include "crypt/certint.h"
#include "win32/win32int.h"

#include <cstring>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace {
struct Key {
    const char* Oid;
    const char16_t* Name;
};
// Object ids with a short key in the X.500 string. KeyOf compares them as dotted text, so an entry
// must be written just as OBJ_obj2txt prints it.
constexpr Key Keys[] = {
    {"2.5.4.3", u"CN"},  {"2.5.4.7", u"L"},  {"2.5.4.10", u"O"},      {"2.5.4.11", u"OU"},
    {"2.5.4.6", u"C"},   {"2.5.4.8", u"S"},  {"2.5.4.9", u"STREET"},  {"2.5.4.12", u"T"},
    {"2.5.4.42", u"G"},  {"2.5.4.43", u"I"}, {"2.5.4.4", u"SN"},      {"2.5.4.5", u"SERIALNUMBER"},
    {"1.2.840.113549.1.9.1", u"E"},          {"0.9.2342.19200300.100.1.25", u"DC"},
};

std::u16string KeyOf(const X509_NAME_ENTRY* Entry)
{
    char Oid[128];
    // The last argument asks for the dotted number even where OpenSSL knows a name, which the
    // table lookup relies on.
    OBJ_obj2txt(Oid, sizeof Oid, X509_NAME_ENTRY_get_object(Entry), 1);
    for (const Key& K : Keys)
        if (strcmp(K.Oid, Oid) == 0)
            return K.Name;
    // An id outside the table is written as its number, as in OID.1.2.3.4.
    return u"OID." + Win32_Widen(Oid);
}

std::u16string ValueOf(const X509_NAME_ENTRY* Entry)
{
    unsigned char* Utf8 = nullptr;
    // Converts from whichever string type the certificate used. OpenSSL allocates the result, so
    // it is freed after widening; a value that cannot be converted becomes empty text.
    int Length = ASN1_STRING_to_UTF8(&Utf8, X509_NAME_ENTRY_get_data(Entry));
    if (Length < 0)
        return std::u16string();
    std::u16string Value = Win32_Widen(std::string_view((const char*)Utf8, (size_t)Length));
    OPENSSL_free(Utf8);
    return Value;
}

// A value as the X.500 string writes it: quoted where it holds a
// character the string's syntax uses, or blanks at its ends.
std::u16string Quoted(const std::u16string& Value)
{
    // The empty check comes first because front and back need at least one character.
    bool Quote = !Value.empty() && (Value.front() == u' ' || Value.back() == u' ');
    for (char16_t C : Value)
        if (std::u16string_view(u",+=\"<>#;\r\n").find(C) != std::u16string_view::npos)
            Quote = true;
    if (!Quote)
        return Value;
    std::u16string Text = u"\"";
    for (char16_t C : Value) {
        // A quote inside is doubled, so a"b becomes "a""b".
        if (C == u'"')
            Text += u'"';
        Text += C;
    }
    return Text + u"\"";
}

// The caller owns the name returned. Null stands for a missing blob, a failed parse or bytes left
// after the name.
X509_NAME* Decode(const CERT_NAME_BLOB* Blob)
{
    if (Blob == NULL || Blob->pbData == NULL)
        return nullptr;
    const BYTE* At = Blob->pbData;
    X509_NAME* Name = d2i_X509_NAME(nullptr, &At, (long)Blob->cbData);
    if (Name != nullptr && At != Blob->pbData + Blob->cbData) {
        X509_NAME_free(Name);
        return nullptr;
    }
    return Name;
}

// Copies a text out as these calls do: the count with the NUL, what fits.
DWORD PutText(const std::u16string& Text, LPWSTR Buffer, DWORD Size)
{
    // Without a buffer the full size is returned: 4 for a text of three characters.
    if (Buffer == NULL || Size == 0)
        return (DWORD)Text.size() + 1;
    // One place is kept for the NUL. "abc" into a buffer of 3 gives "ab" and returns 3, so a cut
    // text shows only by comparison with the size asked for beforehand.
    size_t Chars = std::min(Text.size(), (size_t)Size - 1);
    memcpy(Buffer, Text.data(), Chars * sizeof(WCHAR));
    Buffer[Chars] = 0;
    return (DWORD)Chars + 1;
}

std::u16string SimpleDisplayName(const X509_NAME* Name)
{
    // The order of this list decides, not the order in the name: a common name wins even behind an
    // organization. Within one kind the first entry is taken, and a name with none of the three
    // falls back to its first entry.
    for (int Nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName}) {
        int Index = X509_NAME_get_index_by_NID(Name, Nid, -1);
        if (Index >= 0)
            return ValueOf(X509_NAME_get_entry(Name, Index));
    }
    return X509_NAME_entry_count(Name) > 0 ? ValueOf(X509_NAME_get_entry(Name, 0)) : std::u16string();
}
}

DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz)
{
    (void)dwCertEncodingType;
    X509_NAME* Name = Decode(pName);
    // Only the X.500 form is written, with or without the no-plus flag; other types or flags give
    // an empty text and a count of 1.
    if (Name == nullptr || (dwStrType & ~(DWORD)CERT_NAME_STR_NO_PLUS_FLAG) != CERT_X500_NAME_STR) {
        X509_NAME_free(Name);
        SetLastError(Name == nullptr ? CRYPT_E_ASN1_BADTAG : (DWORD)E_INVALIDARG);
        return PutText(std::u16string(), psz, csz);
    }
    const char16_t* Plus = (dwStrType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
    std::u16string Text;
    int Set = -1;
    for (int I = 0; I < X509_NAME_entry_count(Name); I++) {
        const X509_NAME_ENTRY* Entry = X509_NAME_get_entry(Name, I);
        if (I > 0)
            Text += X509_NAME_ENTRY_set(Entry) == Set ? Plus : u", ";
        Set = X509_NAME_ENTRY_set(Entry);
        Text += KeyOf(Entry) + u"=" + Quoted(ValueOf(Entry));
    }
    X509_NAME_free(Name);
    return PutText(Text, psz, csz);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString)
{
    (void)pvTypePara;
    std::u16string Text;
    // A null context or another name type leaves Text empty, so the caller gets just the NUL and a
    // count of 1.
    if (pCertContext != NULL && dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        X509* Cert = Cert_EntryOf(pCertContext)->Cert;
        // Both calls return names that belong to the certificate, so nothing is freed here.
        Text = SimpleDisplayName((dwFlags & CERT_NAME_ISSUER_FLAG) ? X509_get_issuer_name(Cert)
                                                                    : X509_get_subject_name(Cert));
    }
    return PutText(Text, pszNameString, cchNameString);
}

BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2)
{
    (void)dwCertEncodingType;
    // Compares the encodings byte by byte, so names that differ only in letter case or string type
    // are unequal. Two empty names are equal without their pointers being read.
    return pCertName1 != NULL && pCertName2 != NULL && pCertName1->cbData == pCertName2->cbData &&
           (pCertName1->cbData == 0 || memcmp(pCertName1->pbData, pCertName2->pbData, pCertName1->cbData) == 0);
}
