// The shell's search syntax turned into the server's search terms: the
// keyword:value pairs the connector understands, date words and ranges,
// and what is left as free text. One part of the query (the worker splits
// at ";") at a time; texts are the UTF-8 bytes the shell sent.
#pragma once

#include "win32/win32.h"

#include <string>

// Where the translation puts the conditions it finds. The search worker's
// form adds them as the gateway's search terms.
class SearchQueryTerms {
public:
    virtual ~SearchQueryTerms() = default;
    // Kind group ("or"): "entitytype" "eq" the class and its custom classes.
    virtual HRESULT AddEntityTypeTerms(const char* className) = 0;
    // Condition group ("and"): one term.
    virtual HRESULT AddCondition(const char* name, const char* op, const char* value) = 0;
    // A date group on the modification date and, with creation dates, on the
    // creation date; an empty bound is left out.
    virtual HRESULT BuildDateCondition(const std::string& from, const std::string& to, BOOL withCreation) = 0;
    // The search's scope: a folderpath value that lies on the map's own share.
    virtual HRESULT SetFolderScope(const std::string& value) = 0;
};

struct SearchQueryContext {
    SYSTEMTIME Now;            // local time
    std::string ShareRoot;     // "\\PLV@<map>\<share>"
    char Letter = 0;           // the map's drive letter, 0 for none
};

// A folderpath outside the map's share: the search has no hits.
const HRESULT SEARCH_E_FOREIGNFOLDER = E_ACCESSDENIED;

// Takes every keyword:value pair out of the part: 1 when free text remains
// in it, 0 when none, E_UNEXPECTED for a value followed by another ":"
// without a blank before the next keyword, SEARCH_E_FOREIGNFOLDER, or the
// failure of a term.
HRESULT TranslateWindowsQuery(std::string& part, const SearchQueryContext& context, SearchQueryTerms& terms);

// "M/D/Y h:m:s" in local time into "YYYY-MM-DDThh:mm:ssZ" in UTC. A missing
// year is the current one; years written 0 to 49 are 2000 to 2049, 50 to 99
// are 1950 to 1999. S_OK, or E_INVALIDARG for a date or time that does not
// exist (the text is then left as it was).
HRESULT FormatIsoTime(std::string& text, WORD currentYear);

// Whether a folderpath value may be opened: a path below the share root or
// on the map's letter, or a relative one; never with a ".." component.
BOOL FolderPathOnMapShare(const std::string& path, const SearchQueryContext& context);

// A date phrase of the administrator's words ("since 1/1/2014 until
// 2/1/2014", either half alone): 0 when it gave a date condition (the part
// is then cleared), 1 when not. The words are found ignoring case; an empty
// word is never found.
HRESULT ParseSinceUntil(std::string& part, const std::string& sinceWord, const std::string& untilWord,
                        WORD currentYear, SearchQueryTerms& terms);

// The free text as a name condition ("eq" with a "*" in it, else
// "contains"); the part is cleared.
HRESULT BuildNameCondition(std::string& part, SearchQueryTerms& terms);
