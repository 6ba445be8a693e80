// The user's and the machine's default programs for URL protocols, as the
// shell's application-association registration answers them.
#pragma once

#include "com/com.h"

extern const CLSID CLSID_ApplicationAssociationRegistration;
extern const IID IID_IApplicationAssociationRegistration;

typedef enum tagASSOCIATIONLEVEL { AL_MACHINE = 0, AL_EFFECTIVE = 1, AL_USER = 2 } ASSOCIATIONLEVEL;
typedef enum tagASSOCIATIONTYPE {
    AT_FILEEXTENSION = 0,
    AT_URLPROTOCOL = 1,
    AT_STARTMENUCLIENT = 2,
    AT_MIMETYPE = 3
} ASSOCIATIONTYPE;

#define ERROR_NO_ASSOCIATION 1155L

struct IApplicationAssociationRegistration : IUnknown {
    // For AT_URLPROTOCOL "http" and "https": AL_USER gives the ProgId of
    // the protocol's UserChoice key under HKCU
    // Software\Microsoft\Windows\Shell\Associations\UrlAssociations,
    // AL_MACHINE the open command of
    // HKCR\<protocol>\shell\open\command, AL_EFFECTIVE the first of the two
    // there is; the text is the caller's to free with CoTaskMemFree.
    // HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION) when none is set.
    virtual HRESULT QueryCurrentDefault(LPCWSTR pszQuery, ASSOCIATIONTYPE atQueryType,
                                        ASSOCIATIONLEVEL alQueryLevel, LPWSTR* ppszAssociation) = 0;
    // The others change or judge registrations, which nothing here does:
    // E_NOTIMPL.
    virtual HRESULT QueryAppIsDefault(LPCWSTR pszQuery, ASSOCIATIONTYPE atQueryType, ASSOCIATIONLEVEL alQueryLevel,
                                      LPCWSTR pszAppRegistryName, BOOL* pfDefault) = 0;
    virtual HRESULT QueryAppIsDefaultAll(ASSOCIATIONLEVEL alQueryLevel, LPCWSTR pszAppRegistryName,
                                         BOOL* pfDefault) = 0;
    virtual HRESULT SetAppAsDefault(LPCWSTR pszAppRegistryName, LPCWSTR pszSet, ASSOCIATIONTYPE atSetType) = 0;
    virtual HRESULT SetAppAsDefaultAll(LPCWSTR pszAppRegistryName) = 0;
    virtual HRESULT ClearUserAssociations() = 0;
};
