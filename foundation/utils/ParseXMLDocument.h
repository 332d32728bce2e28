#pragma once

#include <string>

#include "foundation/utils/LibxmlErrors.h"

namespace KIVOUtils {

// The one parse of XML text into a libxml2 document that every reader of the
// tree uses (the XML parser, the property lists), whoever wrote the text:
// - a document type declaration may stand, but one that declares any entity
//   (general, parameter or unparsed) refuses the document as soon as the
//   declaration is read, before anything could refer to it, so no reader
//   ever expands more than the predefined entities and character references;
// - no DTD or external entity is loaded and nothing is fetched from the
//   network; no XInclude;
// - libxml2's own limits on depth, name and text sizes stay in force (never
//   XML_PARSE_HUGE).
// `options` adds libxml2 parse options for the tree's shape (e.g.
// XML_PARSE_NOBLANKS, XML_PARSE_NODICT); options that would undo the above
// are dropped. `encoding` (may be null) overrides the declared encoding.
// Null, with `error` set (libxml2's first error where it gave one), when the
// text is empty, too large, not well-formed or refused.
[[nodiscard]] DocumentPtr ParseXMLDocument(const std::string& text, const char* encoding,
                                           int options, std::string& error);

}  // namespace KIVOUtils
