/*
 * Reads HTML bytes into a libxml2 tree, swaps an element's children for newly parsed markup, and
 * writes nodes back out as markup. Both ways of reading share one set of parser options, so a page
 * and a later piece of it are treated alike. Trees and nodes follow libxml2's ownership: a
 * document is freed whole, and a node that has to outlive its document is copied first.
 */
#include "htmlparse.h"

#include <libxml/HTMLparser.h>

namespace {

constexpr int ParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                             HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT;

// Searches Node, its later siblings and everything below them in document order, ignoring case. A
// null Node gives null, so an empty document needs no check by the caller.
xmlNodePtr FindElement(xmlNodePtr Node, const char* Name)
{
    for (; Node != nullptr; Node = Node->next) {
        if (Node->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcasecmp(Node->name, (const xmlChar*)Name) == 0)
            return Node;
        if (xmlNodePtr Inner = FindElement(Node->children, Name))
            return Inner;
    }
    return nullptr;
}

}  // namespace

xmlDocPtr HtmlParse_Document(const std::string& Bytes, const char* Charset)
{
    const char* Encoding = Charset != nullptr && Charset[0] != 0 ? Charset : nullptr;
    xmlDocPtr Doc = htmlReadMemory(Bytes.data(), (int)Bytes.size(), nullptr, Encoding, ParseOptions);
    // A charset name the parser cannot use may make the first read fail, so the bytes are tried
    // once more as UTF-8.
    if (Doc == nullptr && Encoding != nullptr)
        Doc = htmlReadMemory(Bytes.data(), (int)Bytes.size(), nullptr, "UTF-8", ParseOptions);
    // The last resort is an empty page, so that callers still get a tree. 26 is the literal's
    // length and must change with it.
    if (Doc == nullptr)
        Doc = htmlReadMemory("<html><body></body></html>", 26, nullptr, "UTF-8", ParseOptions);
    return Doc;
}

void HtmlParse_ReplaceChildren(xmlNodePtr Parent, const std::string& Markup, void (*Detach)(xmlNodePtr, void*),
                               void* Context)
{
    // Unlinking moves Parent->children on to the next child, which ends the loop. Detach gets each
    // node already out of the tree and is responsible for it from then on.
    while (xmlNodePtr Child = Parent->children) {
        xmlUnlinkNode(Child);
        Detach(Child, Context);
    }
    // The markup is read as the body of a page of its own, whose nodes are
    // copied over.
    std::string Page = "<html><head><meta charset=\"utf-8\"></head><body>" + Markup + "</body></html>";
    xmlDocPtr Fragment = htmlReadMemory(Page.data(), (int)Page.size(), nullptr, "UTF-8", ParseOptions);
    if (Fragment == nullptr)
        return;
    // Copies are made for Parent's document, with 1 for the whole subtree, because the originals
    // go with Fragment below. xmlAddChild may merge a text node into its neighbour and free it, so
    // Copy must not be used afterwards.
    if (xmlNodePtr Body = FindElement(xmlDocGetRootElement(Fragment), "body"))
        for (xmlNodePtr Child = Body->children; Child != nullptr; Child = Child->next)
            if (xmlNodePtr Copy = xmlDocCopyNode(Child, Parent->doc, 1))
                xmlAddChild(Parent, Copy);
    xmlFreeDoc(Fragment);
}

std::string HtmlParse_Markup(xmlNodePtr Node, bool Outer)
{
    std::string Out;
    xmlOutputBufferPtr Buffer = xmlAllocOutputBuffer(nullptr);
    if (Buffer == nullptr)
        return Out;
    // As the tree holds it: no line breaks or indentation of the dumper's own.
    if (Outer) {
        htmlNodeDumpFormatOutput(Buffer, Node->doc, Node, "UTF-8", 0);
    } else {
        for (xmlNodePtr Child = Node->children; Child != nullptr; Child = Child->next)
            htmlNodeDumpFormatOutput(Buffer, Node->doc, Child, "UTF-8", 0);
    }
    xmlOutputBufferFlush(Buffer);
    // Copied out before the close, which frees the buffer's content.
    Out.assign((const char*)xmlOutputBufferGetContent(Buffer), xmlOutputBufferGetSize(Buffer));
    xmlOutputBufferClose(Buffer);
    return Out;
}

// Each character is looked at once, so the ampersand of an entity just written is not escaped
// again. Single quotes stay as they are, so an attribute value made with this needs double quotes
// around it.
std::string HtmlParse_Escaped(const std::string& Text)
{
    std::string Out;
    for (char C : Text)
        Out += C == '&' ? std::string("&amp;") : C == '"' ? std::string("&quot;") : C == '<' ? std::string("&lt;")
                                                                                          : std::string(1, C);
    return Out;
}
