#include "foundation/utils/ParseXMLDocument.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <memory>

namespace KIVOUtils {
namespace {

// Entity substitution, DTD loading, defaulted attributes, validation,
// XInclude, lifted limits and recovery of broken documents are never asked
// for.
constexpr int kRefusedOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE | XML_PARSE_HUGE |
                                XML_PARSE_RECOVER | XML_PARSE_SAX1 | XML_PARSE_OLDSAX;

constexpr char kEntityDeclared[] = "Document type declaration declares an entity";

struct ParserContextFree {
  void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};

// Set on the parser context (its _private) while one parse runs.
struct ParseState {
  bool entityDeclared = false;
};

void StopAtDeclaration(void* context) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  static_cast<ParseState*>(parser->_private)->entityDeclared = true;
  xmlStopParser(parser);
}

// SAX handlers called from C in place of the ones that would record the
// declaration; they stop the parse.
void RefuseEntity(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  StopAtDeclaration(context);
}

void RefuseUnparsedEntity(void* context, const xmlChar*, const xmlChar*, const xmlChar*,
                          const xmlChar*) {
  StopAtDeclaration(context);
}

}  // namespace

DocumentPtr ParseXMLDocument(const std::string& text, const char* encoding, int options,
                             std::string& error) {
  if (text.empty()) {
    error = "Document is empty";
    return nullptr;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    error = "Document is too large";
    return nullptr;
  }
  // libxml2's one-time set-up is not safe to race; a function-local static is.
  static const bool initialized = (xmlInitParser(), true);
  static_cast<void>(initialized);
  LibxmlErrors errors;
  ParseState state;
  const std::unique_ptr<xmlParserCtxt, ParserContextFree> parser(xmlNewParserCtxt());
  if (parser == nullptr || parser->sax == nullptr) {
    error = "Could not create an XML parser";
    return nullptr;
  }
  // The context owns its handler table, so these replace nothing elsewhere.
  parser->sax->entityDecl = &RefuseEntity;
  parser->sax->unparsedEntityDecl = &RefuseUnparsedEntity;
  parser->_private = &state;
  DocumentPtr document(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()),
                                         nullptr, encoding,
                                         (options & ~kRefusedOptions) | XML_PARSE_NONET));
  if (state.entityDeclared) {
    error = kEntityDeclared;
    return nullptr;
  }
  if (document == nullptr) error = errors.Description("Document is not well-formed");
  return document;
}

}  // namespace KIVOUtils
