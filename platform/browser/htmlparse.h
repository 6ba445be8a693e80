// The platform's one HTML parser: libxml2's, which the web browser's
// document and the XML DOM's HTML document share. It never reaches the
// network, loads no DTD and no outside resource, adds no default doctype,
// and recovers from what it cannot read (unclosed or stray tags, unknown
// entities, which stay text) instead of failing. Script elements stay in
// the tree as text; nothing here runs them.
#pragma once

#include <libxml/HTMLtree.h>

#include <string>

// The page's tree, UTF-8 inside; Charset names the bytes' encoding when
// the reply said it (NULL or "" reads a <meta> charset, else UTF-8). NULL
// only when memory ran out.
xmlDocPtr HtmlParse_Document(const std::string& Bytes, const char* Charset);

// Markup read as the new children of Parent (its old ones are unlinked and
// handed to Detach, which keeps them for whoever still refers to them).
void HtmlParse_ReplaceChildren(xmlNodePtr Parent, const std::string& Markup, void (*Detach)(xmlNodePtr, void*),
                               void* Context);

// A node as HTML markup: itself and its children (Outer), or the children
// alone.
std::string HtmlParse_Markup(xmlNodePtr Node, bool Outer);

// Text as markup: "&", "<" and '"' as their entities.
std::string HtmlParse_Escaped(const std::string& Text);
