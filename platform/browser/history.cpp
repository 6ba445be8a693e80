// The user's list of visited addresses: one line per address, newest
// first, "<visit time in 100-ns units>\t<address>\t<title>" in UTF-8, the
// file rewritten whole under a lock through a rename.
#include "urlhist.h"

#include "dom.h"

#include "wininet/cookiejar.h"

#include "ole32/ole32.h"
#include "win32/win32int.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

// One line of the file in memory. ReadHistory and UrlHistory_Add fill it by position, so the
// member order matters.
struct Visit {
    ULONGLONG Time = 0;
    std::u16string Url, Title;
};

std::string HistoryPath() { return CookieJar_Folder() + "/history.txt"; }

// A text as one field of a line.
std::string Field(const std::u16string& Text)
{
    // A tab would shift the fields after it and a line break would split the entry, so each
    // becomes a blank: the title "a\tb" is stored as "a b".
    std::string Out = Win32_Narrow(Text);
    for (char& C : Out)
        if (C == '\t' || C == '\r' || C == '\n')
            C = ' ';
    return Out;
}

// Holds an exclusive lock for the object's lifetime. It lies on a file of its own because
// WriteHistory replaces the history file by rename, and a lock on that would stay with the
// replaced one. Each object opens the file anew, so a second one made while the first lives waits
// for it, even in the same thread: never nest them.
class HistoryLock {
public:
    HistoryLock()
    {
        // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the
        // lock on after this object closed it.
        m_fd = open((HistoryPath() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            flock(m_fd, LOCK_EX);
    }
    ~HistoryLock()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Keeps the file's order, newest first. A file that cannot be opened gives an empty list, which is
// how a first visit starts.
std::vector<Visit> ReadHistory()
{
    std::vector<Visit> All;
    std::ifstream In(HistoryPath());
    for (std::string Line; std::getline(In, Line);) {
        // Only the first two tabs count. B takes over npos when there is no first tab, so the one
        // test below drops lines with none or one. For "5\tu\tt" A is 1 and B is 3, and the
        // address is the one character at 2.
        size_t A = Line.find('\t'), B = A == std::string::npos ? A : Line.find('\t', A + 1);
        if (B == std::string::npos)
            continue;
        All.push_back({strtoull(Line.substr(0, A).c_str(), nullptr, 10), Win32_Widen(Line.substr(A + 1, B - A - 1)),
                       Win32_Widen(Line.substr(B + 1))});
    }
    return All;
}

// Takes the complete list, as nothing of the old file is kept. The caller holds HistoryLock,
// because the temporary name is the same for every writer.
bool WriteHistory(const std::vector<Visit>& All)
{
    std::string Body;
    for (const Visit& V : All)
        Body += std::to_string(V.Time) + "\t" + Field(V.Url) + "\t" + Field(V.Title) + "\n";
    std::string File = HistoryPath(), Temporary = File + ".new";
    int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0)
        return false;
    (void)fchown(Fd, Win32_CallerUid(), (gid_t)-1);
    bool Done = write(Fd, Body.data(), Body.size()) == (ssize_t)Body.size();
    close(Fd);
    // A short write counts as failure and skips the rename, so the former list stays in place. The
    // rename swaps the file in one step: a reader finds the old list or the new one, not a part.
    if (!Done || rename(Temporary.c_str(), File.c_str()) != 0) {
        unlink(Temporary.c_str());
        return false;
    }
    return true;
}

// Allocated with CoTaskMemAlloc since the text passes to a COM caller, who frees it with
// CoTaskMemFree. The extra character is the terminator.
LPWSTR TaskText(const std::u16string& Text)
{
    auto* Out = (LPWSTR)CoTaskMemAlloc((Text.size() + 1) * sizeof(WCHAR));
    if (Out != NULL)
        memcpy(Out, Text.c_str(), (Text.size() + 1) * sizeof(WCHAR));
    return Out;
}

// Gives both texts or neither; on success they belong to the caller.
HRESULT Fill(const Visit& V, LPSTATURL Out)
{
    memset(Out, 0, sizeof *Out);
    Out->cbSize = sizeof *Out;
    Out->pwcsUrl = TaskText(V.Url);
    Out->pwcsTitle = TaskText(V.Title);
    // CoTaskMemFree accepts NULL, so whichever text was allocated is released without asking which
    // one failed.
    if (Out->pwcsUrl == NULL || Out->pwcsTitle == NULL) {
        CoTaskMemFree(Out->pwcsUrl);
        CoTaskMemFree(Out->pwcsTitle);
        Out->pwcsUrl = Out->pwcsTitle = NULL;
        return E_OUTOFMEMORY;
    }
    // FILETIME holds the low half first; UrlHistory_Add joins the halves again. Only one time is
    // kept per entry, so it serves as the update time too.
    Out->ftLastVisited = {(DWORD)V.Time, (DWORD)(V.Time >> 32)};
    Out->ftLastUpdated = Out->ftLastVisited;
    Out->dwFlags = STATURLFLAG_ISTOPLEVEL;
    return S_OK;
}

// The entries as they were when the enumerator was made. The filter's
// flags are taken and not applied: the texts always come.
class CEnumStatUrl final : public Com_Object<CEnumStatUrl, IEnumSTATURL, IID_IEnumSTATURL>, private Browser_Counted {
public:
    explicit CEnumStatUrl(std::vector<Visit> All) : m_all(std::move(All)) {}

    HRESULT Next(ULONG celt, LPSTATURL rgelt, ULONG* pceltFetched) override
    {
        // The usual COM enumerator rule: the count may be left out only when exactly one entry is
        // asked for.
        if (rgelt == NULL || (celt != 1 && pceltFetched == NULL))
            return E_POINTER;
        ULONG Given = 0;
        for (; Given < celt && m_at < m_all.size(); m_at++) {
            if (m_all[m_at].Url.compare(0, m_filter.size(), m_filter) != 0)
                continue;
            HRESULT Hr = Fill(m_all[m_at], &rgelt[Given]);
            if (FAILED(Hr))
                return Hr;
            Given++;
        }
        if (pceltFetched != NULL)
            *pceltFetched = Given;
        return Given == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        // Only matching entries use up celt, yet m_at moves over the others too. It also moves
        // past the last one counted, so Next goes on behind it.
        for (; celt > 0 && m_at < m_all.size(); m_at++)
            if (m_all[m_at].Url.compare(0, m_filter.size(), m_filter) == 0)
                celt--;
        return celt == 0 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_at = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumSTATURL** ppenum) override
    {
        if (ppenum == NULL)
            return E_POINTER;
        auto* Copy = new (std::nothrow) CEnumStatUrl(m_all);
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        // The copy starts at the same place with the same filter; from then on the two move
        // separately.
        Copy->m_at = m_at;
        Copy->m_filter = m_filter;
        *ppenum = Copy;
        return S_OK;
    }
    HRESULT SetFilter(LPCOLESTR poszFilter, DWORD) override
    {
        // The position is not reset, so a new filter applies from the current entry on.
        m_filter = poszFilter != NULL ? poszFilter : u"";
        return S_OK;
    }

private:
    std::vector<Visit> m_all;
    size_t m_at = 0;
    std::u16string m_filter;
};

class CUrlHistory final : public Com_Object<CUrlHistory, IUrlHistoryStg, IID_IUrlHistoryStg>,
                          private Browser_Counted {
public:
    HRESULT AddUrl(LPCOLESTR pocsUrl, LPCOLESTR pocsTitle, DWORD) override
    {
        if (pocsUrl == NULL || pocsUrl[0] == 0)
            return E_INVALIDARG;
        // No lock is taken here: UrlHistory_Add takes it and would wait forever for one held by
        // this method.
        return UrlHistory_Add(pocsUrl, pocsTitle != NULL ? pocsTitle : u"");
    }
    HRESULT DeleteUrl(LPCOLESTR pocsUrl, DWORD) override
    {
        if (pocsUrl == NULL)
            return E_INVALIDARG;
        HistoryLock Lock;
        if (!Lock.Held())
            return E_ACCESSDENIED;
        // Reading and writing happen under one lock; otherwise a visit added by another process in
        // between would be lost.
        std::vector<Visit> All = ReadHistory();
        size_t Before = All.size();
        std::erase_if(All, [&](const Visit& V) { return V.Url == pocsUrl; });
        // An unknown address counts as deleted, and the file is not rewritten for it.
        if (All.size() == Before)
            return S_OK;
        return WriteHistory(All) ? S_OK : E_ACCESSDENIED;
    }
    HRESULT QueryUrl(LPCOLESTR pocsUrl, DWORD, LPSTATURL lpSTATURL) override
    {
        if (pocsUrl == NULL)
            return E_INVALIDARG;
        std::vector<Visit> All;
        {
            // The block ends the lock right after the read; the search then works on a private
            // copy.
            HistoryLock Lock;
            All = ReadHistory();
        }
        for (const Visit& V : All)
            if (V.Url == pocsUrl)
                return lpSTATURL == NULL ? S_OK : Fill(V, lpSTATURL);
        return STG_E_FILENOTFOUND;
    }
    HRESULT BindToObject(LPCOLESTR, REFIID, void** ppvOut) override
    {
        // COM callers expect a cleared out pointer when a call fails.
        if (ppvOut != NULL)
            *ppvOut = NULL;
        return E_NOTIMPL;
    }
    HRESULT EnumUrls(IEnumSTATURL** ppEnum) override
    {
        if (ppEnum == NULL)
            return E_POINTER;
        std::vector<Visit> All;
        {
            HistoryLock Lock;
            All = ReadHistory();
        }
        *ppEnum = new (std::nothrow) CEnumStatUrl(std::move(All));
        return *ppEnum == NULL ? E_OUTOFMEMORY : S_OK;
    }
};

}  // namespace

// Dropping the former entry keeps one line per address, and inserting at the front keeps the
// newest first. The new title replaces the old one even when it is empty.
HRESULT UrlHistory_Add(const std::u16string& Url, const std::u16string& Title)
{
    HistoryLock Lock;
    if (!Lock.Held())
        return E_ACCESSDENIED;
    std::vector<Visit> All = ReadHistory();
    std::erase_if(All, [&](const Visit& V) { return V.Url == Url; });
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    // The cast comes before the shift, which would otherwise overrun 32 bits: high 1 and low 2
    // give 4294967298.
    All.insert(All.begin(), {((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime, Url, Title});
    return WriteHistory(All) ? S_OK : E_ACCESSDENIED;
}

HRESULT UrlHistory_Create(REFIID riid, void** ppv)
{
    auto* History = new (std::nothrow) CUrlHistory;
    if (History == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(History, riid, ppv);
}
