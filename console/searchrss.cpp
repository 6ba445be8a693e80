/*
 * Builds the answer to a search as text: an RSS feed and the HTTP head before it. FormatRssItem or
 * FormatRssTestItem makes the items, FormatRssDocument wraps their joined text in a channel, and
 * FormatHttpAnswerHead comes last because it states the length of the finished content. Outside
 * text enters the feed through RssCdata in elements or RssEscaped in attributes, and both drop
 * characters XML forbids. The functions share no state and depend only on their arguments.
 */
#include "console/searchrss.h"

#include <stdio.h>
#include <strings.h>

namespace {
// The length of the UTF-8 character at the text's start when XML allows
// it, 0 when the bytes there are to be dropped (one of them).
size_t AllowedCharacter(const unsigned char* text, size_t left)
{
    unsigned char Lead = text[0];
    if (Lead < 0x80)
        return Lead >= 0x20 || Lead == '\t' || Lead == '\n' || Lead == '\r' ? 1 : 0;
    // The lead byte gives the length. C0 and C1 could only start overlong forms, and F5 and above
    // would exceed 0x10FFFF, so they count as invalid, as does a continuation byte in this place.
    size_t Length = Lead >= 0xC2 && Lead <= 0xDF ? 2 : Lead >= 0xE0 && Lead <= 0xEF ? 3 : Lead >= 0xF0 && Lead <= 0xF4 ? 4 : 0;
    if (Length == 0 || Length > left)
        return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. The bytes
    // C3 A9 give 3 << 6 | 0x29, which is 0xE9.
    unsigned Code = Lead & (0xFF >> (Length + 1));
    for (size_t I = 1; I < Length; I++) {
        if ((text[I] & 0xC0) != 0x80)
            return 0;
        Code = Code << 6 | (text[I] & 0x3F);
    }
    static const unsigned Least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Least refuses a character written with more bytes than it needs: E0 80 80 decodes to 0,
    // below 0x800. Surrogates, FFFE and FFFF are not allowed in XML.
    if (Code < Least[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF) || Code == 0xFFFE
        || Code == 0xFFFF)
        return 0;
    return Length;
}

std::string XmlCharacters(const std::string& text)
{
    std::string Out;
    const unsigned char* Bytes = (const unsigned char*)text.data();
    for (size_t At = 0; At < text.size();) {
        size_t Length = AllowedCharacter(Bytes + At, text.size() - At);
        Out.append(text, At, Length);
        // After a bad byte only that one is skipped, so reading resumes at the very next byte. In
        // E2 followed by "A" the E2 is dropped and the "A" is kept.
        At += Length != 0 ? Length : 1;
    }
    return Out;
}

std::string Line(const std::string& text)
{
    return text + "\r\n";
}

// The text from the last "." of the path's last component, with at least
// one character after it and no blank in it; empty when it has none.
std::string Extension(const std::string& path)
{
    size_t Name = path.rfind('\\');
    std::string Last = Name == std::string::npos ? path : path.substr(Name + 1);
    size_t Dot = Last.rfind('.');
    // "plan.tar.gz" gives ".gz"; "notes." and "v1. draft" give nothing. Looking at the last
    // component alone keeps a dot in a folder's name from counting.
    if (Dot == std::string::npos || Dot + 1 == Last.size() || Last.find(' ', Dot) != std::string::npos)
        return std::string();
    return Last.substr(Dot);
}

BOOL HasThumbnail(const std::string& path)
{
    std::string Type = Extension(path);
    for (const char* Picture : {".jpg", ".png", ".bmp", ".gif"})
        if (strcasecmp(Type.c_str(), Picture) == 0)
            return TRUE;
    return FALSE;
}

// The link comes back raw, so the caller must wrap it with RssCdata or RssEscaped. The path must
// not start with a backslash, because one is added here.
std::string ShareLink(const SearchPageRequest& request, const std::string& path)
{
    return "file:///\\\\PLV@" + request.ServerName + "\\" + request.ShareName + "\\" + path;
}
}

std::string RssCdata(const std::string& text)
{
    // Cleaning has to come before the search for "]]>": dropping a control character between "]]"
    // and ">" would otherwise create an end mark that nobody splits.
    std::string Clean = XmlCharacters(text);
    std::string Out = "<![CDATA[";
    for (size_t At = 0;;) {
        size_t End = Clean.find("]]>", At);
        if (End == std::string::npos) {
            Out.append(Clean, At, std::string::npos);
            break;
        }
        // "]]" closes this section, ">" opens the next.
        Out.append(Clean, At, End + 2 - At);
        Out += "]]><![CDATA[";
        At = End + 2;
    }
    return Out + "]]>";
}

// Apostrophes are left alone, so an attribute that takes this text must be in double quotes.
std::string RssEscaped(const std::string& text)
{
    std::string Out;
    for (char C : XmlCharacters(text)) {
        switch (C) {
        case '&': Out += "&amp;"; break;
        case '<': Out += "&lt;"; break;
        case '>': Out += "&gt;"; break;
        case '"': Out += "&quot;"; break;
        default: Out += C;
        }
    }
    return Out;
}

std::string RssDate(const SYSTEMTIME& utc)
{
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The day of the week from the calendar, whatever the fields said.
    SYSTEMTIME Time = utc;
    FILETIME Ticks;
    // The month is checked because it indexes Months below. A date that does not exist, such as 31
    // February, fails the conversion and gives an empty text.
    if (Time.wMonth < 1 || Time.wMonth > 12 || !SystemTimeToFileTime(&utc, &Ticks) || !FileTimeToSystemTime(&Ticks, &Time))
        return std::string();
    char Text[64];
    snprintf(Text, sizeof Text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[Time.wDayOfWeek % 7], Time.wDay,
             Months[Time.wMonth - 1], Time.wYear, Time.wHour, Time.wMinute, Time.wSecond);
    return Text;
}

// The length is in bytes and must match the content sent after this head. The bare CR LF at the
// end is the empty line that closes the head.
std::string FormatHttpAnswerHead(const char* status, const char* contentType, size_t contentLength,
                                 const SYSTEMTIME& now)
{
    return Line(std::string("HTTP/1.1 ") + status) + Line("Server: plvdrive/1.0") + Line("Date: " + RssDate(now))
        + Line(std::string("Content-Type: ") + contentType) + Line("Content-Length: " + std::to_string(contentLength))
        + "\r\n";
}

std::string FormatRssItem(const SearchPageRequest& request, const SearchRssHit& hit)
{
    std::string Item = Line("<item>");
    Item += Line("\t<title>" + RssCdata(hit.Title) + "</title>");
    Item += Line("\t<link>" + RssCdata(ShareLink(request, hit.Path)) + "</link>");
    Item += Line("\t<description>" + RssCdata(hit.Summary) + "</description>");
    Item += Line("\t<author>" + RssCdata(hit.Author) + "</author>");
    // An unreadable date leaves the element out rather than stating a wrong one.
    std::string Date = hit.HasDate ? RssDate(hit.Modified) : std::string();
    // RssDate returns an empty text for a date it cannot convert, so this one test covers that
    // case and a hit without a date.
    if (!Date.empty())
        Item += Line("\t<pubDate>" + Date + "</pubDate>");
    if (!hit.IsFolder) {
        // Nothing is put between the base and "lvweb", so MediaBase has to end with a slash.
        std::string Url = RssEscaped(hit.MediaBase) + "lvweb/Get/" + RssEscaped(hit.Handle);
        Item += Line("\t<media:content url=\"" + Url + "\"");
        // The tag opened on the line above is closed here. A length below 1 omits fileSize but
        // still writes the "/>".
        Item += Line("\t\t" + (hit.Length >= 1 ? "fileSize=\"" + std::to_string(hit.Length) + "\"" : std::string()) + "/>");
        if (HasThumbnail(hit.Path))
            Item += Line("\t<media:thumbnail url=\"" + RssEscaped(hit.MediaBase) + "lvweb/GetRendition/"
                         + RssEscaped(hit.Handle) + "/thumb\"/>");
    }
    return Item + Line("</item>");
}

// Makes a single made-up result that shows the connection works. Its link is escaped instead of
// put in CDATA, which a parser reads the same way.
std::string FormatRssTestItem(const SearchPageRequest& request)
{
    return Line("<item>") + Line("\t<title>" + RssCdata("Connection verified") + "</title>")
        + Line("\t<link>" + RssEscaped(ShareLink(request, "no.such.file")) + "</link>")
        + Line("\t<description>"
               + RssCdata("This is a connection test result. It does not represent an actual file on Lumavault.")
               + "</description>")
        + Line("</item>");
}

// pageText must be finished item markup, since it goes in unescaped. Items, Start and Count have
// to be set in the request beforehand: Items gives the total and also picks the title, so 0 reads
// "No results found".
std::string FormatRssDocument(const SearchPageRequest& request, const std::string& pageText)
{
    return Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + Line("<rss version=\"2.0\"")
        + Line("\txmlns:opensearch=\"http://a9.com/-/spec/opensearch/1.1/\"")
        + Line("\txmlns:media=\"http://search.yahoo.com/mrss/\">") + Line("<channel>")
        + Line("<title>" + RssCdata(request.Items > 0 ? "Search results from Lumavault" : "No results found") + "</title>")
        + Line("<opensearch:totalResults>" + std::to_string(request.Items) + "</opensearch:totalResults>")
        + Line("<opensearch:startIndex>" + std::to_string(request.Start) + "</opensearch:startIndex>")
        + Line("<opensearch:itemsPerPage>" + std::to_string(request.Count) + "</opensearch:itemsPerPage>")
        + pageText + Line("</channel>") + Line("</rss>");
}
