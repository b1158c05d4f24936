#pragma once
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

// The XML layer under the job-definition texts (restore and synchronisation settings):
// the manager's widgets write and read them through it, the agent reads them and writes
// its own synchronisation text. Both programs must use it, so that they agree on the
// encoding (UTF-8) and on which names can be elements. No DTD is processed, no entity is
// expanded and nothing is fetched: a text is only ever parsed from memory.

// Raised for a settings text that cannot be read (not well-formed, a number that is not
// one) or cannot be written (a name that an XML element name cannot hold). The job
// thread reports its message and ends the job as failed.
class TSettingsTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole settings text into doc. Raises TSettingsTextError when the text is not
// one well-formed document with a single root element.
void LoadSettingsText(pugi::xml_document& doc, const std::string& text);

// The document as text: declaration (XML version "1.0", UTF-8) first, then the elements.
std::string SaveSettingsText(const pugi::xml_document& doc);

// Decimal integer of a settings element: optional blanks around it, an optional sign,
// digits, within 32 bits. Anything else raises TSettingsTextError with
// "'<text>' is not a valid integer value".
int SettingsStrToInt(const std::string& text);

// True when name can be an XML element name as these texts use them: a letter or "_"
// first, then letters, digits, ".", "-" and "_" (letters outside ASCII included); no
// blanks, no ":" and none of the other punctuation.
bool IsXmlElementName(const std::string& name);

// Adds an element child named name; raises TSettingsTextError
// "'<name>' is not a valid XML element name" when name cannot be one.
pugi::xml_node AppendSettingsElement(pugi::xml_node parent, const std::string& name);

// Adds <name>text</name> under parent.
void AppendSettingsValue(pugi::xml_node parent, const char* name, const std::string& text);
