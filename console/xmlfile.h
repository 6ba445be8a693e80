// The small XML files the console keeps in the user's temporary folder:
// read and written whole, their elements found with the support library's
// scanner, their texts taken out of CDATA sections.
#pragma once

#include "support/xmlscanner.h"
#include "win32/win32.h"

#include <string>

// The temporary folder with its trailing backslash; empty when there is none.
std::u16string TempFolderPath();

HRESULT ReadWholeFile(const std::u16string& Path, std::string& Out);
// As ReadWholeFile; a text that starts with the UTF-16 little-endian mark
// comes back as the text of the ANSI code page.
HRESULT ReadXmlFile(const std::u16string& Path, std::string& Out);
// Replaces the file.
HRESULT WriteWholeFile(const std::u16string& Path, const std::string& Text);

// A CDATA section holding Text: each "]]>" in it ends one section and
// starts the next, so that XmlContentText finds the whole text.
std::string XmlCData(const std::string& Text);
// An element's text with the scanner's CDATA wrapper removed and the
// sections XmlCData split joined again.
std::string XmlContentText(const XmlSpan& Content);
// The children of one element's content.
void XmlChildren(const XmlSpan& Content, XmlElementCollection& Out);
// The first element of the list with the name, or NULL.
const XmlElement* XmlChild(XmlElementCollection& List, const char* Name);
// Its text, empty when the list has no such element.
std::string XmlChildText(XmlElementCollection& List, const char* Name);
