/*
 * Wraps one libxml2 document, held as document_, that is parsed once by initWithXMLString or
 * initWithXMLPath; every other call needs it and a second init is refused. Queries run through
 * EvaluateQuery as XPath location paths and hand back raw node pointers as void* handles; node
 * lists and created elements are kept in RetainedObjects so that those handles stay valid until
 * the parser is destroyed. Edits build elements with MakeElement and link them with AppendChild,
 * and output goes through NodeXML for one node or DocumentXML for the whole document, which
 * writeXMLToFilePathInUTF8 writes with WriteFileAtomically. The destructor frees created elements
 * never attached, then the document.
 */
#include "foundation/utils/XMLParser.h"

#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cstdarg>
#include <exception>

#include "foundation/utils/FileContent.h"
#include "foundation/utils/FormatString.h"
#include "foundation/utils/LibxmlErrors.h"
#include "foundation/utils/ParseXMLDocument.h"
#include "foundation/utils/UtilityLog.h"

namespace KIVOUtils {

// Everything the parser hands out besides the document: node lists, and the
// elements it made (attached or not).
struct XMLParser::RetainedObjects {
  // Each list is a heap vector whose address is the void* handed to callers; holding it by
  // unique_ptr keeps that address fixed as nodeLists grows, and lists live until the parser is
  // destroyed.
  std::vector<std::unique_ptr<std::vector<void*>>> nodeLists;
  // Every element MakeElement made, attached or not, so the destructor can tell which ones the
  // document does not free.
  std::vector<xmlNodePtr> createdElements;
};

namespace {

constexpr char kComponent[] = "XMLParser";
// The three map readers all log the first one's line for a null node.
constexpr char kMapNodeIsNull[] = "getMapFromNode ... node is null";

// No blank text between elements. No dictionary either: nodes then own their
// strings and can move between trees safely.
constexpr int kParseOptions = XML_PARSE_NOBLANKS | XML_PARSE_NODICT;

// Namespace nodes are left out of every answer: libxml2 hands out copies of
// them that die with the result, so they cannot serve as handles.
//
// Only node sets answer. The queries are location paths; a number, string or
// boolean result (count(//a), string(/a)) is a query error, so that no
// operation has to guess what "matching" means for it.
//
// Each variable is bound as a string object, which the context owns.
bool EvaluateQuery(xmlDocPtr document, const std::string& query,
                   const XMLParser::QueryVariables& variables, std::vector<xmlNodePtr>& nodes,
                   std::string& error) {
  // The query goes to libxml2 as a C string, where an embedded NUL would silently cut it short.
  if (query.find('\0') != std::string::npos) {
    error = "Query contains a NUL character";
    return false;
  }
  for (const auto& [name, value] : variables) {
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      error = "Query variable contains a NUL character";
      return false;
    }
  }
  // Collects libxml2's messages for the rest of this call, so a failed evaluation can report them
  // through Description.
  LibxmlErrors errors;
  xmlXPathContextPtr context = xmlXPathNewContext(document);
  if (context == nullptr) {
    error = "Could not create a query context";
    return false;
  }
  for (const auto& [name, value] : variables) {
    xmlXPathObjectPtr text = xmlXPathNewString(reinterpret_cast<const xmlChar*>(value.c_str()));
    if (text == nullptr ||
        xmlXPathRegisterVariable(context, reinterpret_cast<const xmlChar*>(name.c_str()), text) !=
            0) {
      xmlXPathFreeObject(text);
      xmlXPathFreeContext(context);
      error = "Could not bind the query variable " + name;
      return false;
    }
  }
  // Relative queries start at the document node.
  context->node = reinterpret_cast<xmlNodePtr>(document);
  xmlXPathObjectPtr result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), context);
  // Three outcomes: null result (parse or evaluation error, described from the collected
  // messages), a non-node-set result (refused), or a node set, which may be empty and still
  // succeeds with no nodes.
  const bool isNodeSet = result != nullptr && result->type == XPATH_NODESET;
  if (result == nullptr) error = errors.Description("Invalid query");
  if (result != nullptr && !isNodeSet) error = "Query result is not a node set";
  // nodesetval may be null for an empty set, which the loop condition covers.
  const xmlNodeSetPtr set = isNodeSet ? result->nodesetval : nullptr;
  for (int i = 0; set != nullptr && i < set->nodeNr; ++i)
    if (set->nodeTab[i]->type != XML_NAMESPACE_DECL) nodes.push_back(set->nodeTab[i]);
  // Freeing the result frees only the set, not the nodes it pointed to, which belong to the
  // document.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return isNodeSet;
}

// False when the node has no string value.
bool StringValue(xmlNodePtr node, std::string& value) {
  // xmlNodeGetContent returns a fresh copy (for an element, the text of all its descendants
  // joined) that must be released with xmlFree.
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return false;
  value.assign(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return true;
}

// Prefix and local name, e.g. "x:item"; a node in a default namespace has no prefix and gives only
// "item".
std::string QualifiedName(xmlNodePtr node) {
  xmlNsPtr ns = nullptr;
  if (node->type == XML_ELEMENT_NODE) ns = node->ns;
  if (node->type == XML_ATTRIBUTE_NODE) ns = reinterpret_cast<xmlAttrPtr>(node)->ns;
  std::string name;
  if (ns != nullptr && ns->prefix != nullptr)
    name = reinterpret_cast<const char*>(ns->prefix) + std::string(":");
  if (node->name != nullptr) name += reinterpret_cast<const char*>(node->name);
  return name;
}

// The first child as the document model sees it: only elements and documents
// have children (an attribute's text is its value), and a DTD is no child.
xmlNodePtr FirstChild(xmlNodePtr node) {
  if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE) return nullptr;
  xmlNodePtr child = node->children;
  while (child != nullptr && child->type == XML_DTD_NODE) child = child->next;
  return child;
}

xmlNodePtr NextSibling(xmlNodePtr node) {
  xmlNodePtr next = node->next;
  while (next != nullptr && next->type == XML_DTD_NODE) next = next->next;
  return next;
}

// Compact XML of one node. libxml2 writes an attribute with a leading blank,
// as it would stand inside its element; the attribute's own text has none.
bool NodeXML(xmlNodePtr node, std::string& xml) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return false;
  LibxmlErrors quiet;
  // Level 0 and format 0 write the node without indentation or added line breaks.
  const bool ok = xmlNodeDump(buffer, node->doc, node, 0, 0) >= 0;
  if (ok) {
    xml.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
               static_cast<size_t>(xmlBufferLength(buffer)));
    // E.g. attribute id="7" dumps as " id=\"7\"" and is returned as "id=\"7\"".
    if (node->type == XML_ATTRIBUTE_NODE && !xml.empty() && xml[0] == ' ') xml.erase(0, 1);
  }
  xmlBufferFree(buffer);
  return ok;
}

// Pretty-printed, with the declaration. libxml2 sets the document's encoding
// to the one asked for while writing and puts the old one back.
bool DocumentXML(xmlDocPtr document, std::string& xml) {
  LibxmlErrors quiet;
  xmlChar* bytes = nullptr;
  int size = 0;
  // Format 1 indents the output; bytes stays null when writing fails.
  xmlDocDumpFormatMemoryEnc(document, &bytes, &size, "UTF-8", 1);
  if (bytes == nullptr) return false;
  xml.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  return true;
}

bool IsXMLName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos &&
         xmlValidateName(reinterpret_cast<const xmlChar*>(name.c_str()), 0) == 0;
}

// Valid UTF-8 made only of characters XML can carry (no NUL, no control
// characters other than tab, line feed and carriage return).
bool IsXMLText(const std::string& text) {
  const auto* cursor = reinterpret_cast<const xmlChar*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    // length goes in as the bytes available (at most 4) and comes back as the bytes consumed, e.g.
    // 2 for "é".
    int length = left > 4 ? 4 : static_cast<int>(left);
    const int character = xmlGetUTF8Char(cursor, &length);
    // A negative result marks malformed UTF-8; xmlIsChar rejects code points XML forbids.
    if (character < 0 || length <= 0 || !xmlIsChar(static_cast<unsigned int>(character)))
      return false;
    cursor += length;
    left -= static_cast<size_t>(length);
  }
  return true;
}

// Only these kinds may be an element's child; attributes, documents, DTDs and namespace nodes may
// not.
bool IsMovableChild(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

// Walks up from node, so it is true when candidate is node itself or any of its ancestors.
bool IsSelfOrAncestor(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr current = node; current != nullptr; current = current->parent)
    if (current == candidate) return true;
  return false;
}

// Links `child` as the last child of `parent`. Unlike xmlAddChild it never
// merges adjacent text nodes, which would free `child` while handles live on.
void AppendChild(xmlNodePtr parent, xmlNodePtr child) {
  // Unlinking first detaches the child from any old parent, so moving a node within its own tree
  // keeps both sibling lists consistent.
  xmlUnlinkNode(child);
  // Gives the whole subtree the parent's document when it came from another one.
  if (child->doc != parent->doc) xmlSetTreeDoc(child, parent->doc);
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

}  // namespace

XMLParser::XMLParser() : retainedObjects_(std::make_unique<RetainedObjects>()) {
  // libxml2's one-time set-up is not safe to race; a function-local static is.
  static const bool initialized = (xmlInitParser(), true);
  static_cast<void>(initialized);
}

XMLParser::~XMLParser() {
  // Trees that never joined the document go first: freeing a node reads its
  // document. Roots are picked before any is freed; their trees are disjoint.
  std::vector<xmlNodePtr> detachedRoots;
  // An element that was appended anywhere has a parent and is freed with its tree, including one
  // nested under another detached element.
  for (xmlNodePtr element : retainedObjects_->createdElements)
    if (element->parent == nullptr) detachedRoots.push_back(element);
  for (xmlNodePtr root : detachedRoots) xmlFreeNode(root);
  // The document goes last, taking every attached node with it.
  if (document_ != nullptr) xmlFreeDoc(static_cast<xmlDocPtr>(document_));
}

bool XMLParser::isInitialized() const { return document_ != nullptr; }

// The caller's line is formatted and logged, after a fixed DEBUG line, only when there is no
// document.
bool XMLParser::HasDocument(const char* format, ...) const {
  if (document_ != nullptr) return true;
  va_list args;
  va_start(args, format);
  const std::string line = FormatStringV(format, args);
  va_end(args);
  UtilityLog(logger_, kivo::DEBUG, kComponent, "XML Not initialized");
  UtilityLog(logger_, kivo::DEBUG, kComponent, "%s", line.c_str());
  return false;
}

bool XMLParser::HasDocumentAndHandle(const void* handle, const char* notInitializedLine,
                                     const char* nullHandleLine) const {
  if (!HasDocument("%s", notInitializedLine)) return false;
  if (handle != nullptr) return true;
  UtilityLog(logger_, kivo::DEBUG, kComponent, "%s", nullHandleLine);
  return false;
}

// Returns the first node of the set, or null with one DEBUG line for no document, a bad or
// non-node-set query, or no match.
void* XMLParser::FirstMatch(const char* caller, const std::string& query,
                            const QueryVariables& variables) {
  if (!HasDocument("Error in %s for query - %s", caller, query.c_str())) return nullptr;
  std::vector<xmlNodePtr> nodes;
  std::string error;
  if (!EvaluateQuery(static_cast<xmlDocPtr>(document_), query, variables, nodes, error) ||
      nodes.empty()) {
    UtilityLog(logger_, kivo::DEBUG, kComponent, "Node count < 0 in %s for query - %s", caller,
               query.c_str());
    return nullptr;
  }
  return nodes.front();
}

bool XMLParser::initWithXMLString(const std::string& text) {
  // A second init is refused so that handles into the current document stay valid.
  if (document_ != nullptr) {
    UtilityLog(logger_, kivo::WARN, kComponent,
               "Error Description : XML is already initialized, tring to initilize again.");
    return false;
  }
  // Any std::exception while parsing becomes a false return with a DEBUG line.
  try {
    std::string error;
    // The string is parsed with UTF-8 named as its encoding, unlike file bytes below, which pass
    // none.
    DocumentPtr document = ParseXMLDocument(text, "UTF-8", kParseOptions, error);
    if (document == nullptr) {
      UtilityLog(logger_, kivo::DEBUG, kComponent,
                 "Error in initWithXMLString, error description - %s", error.c_str());
      return false;
    }
    // document_ takes ownership from here; the destructor frees it.
    document_ = document.release();
    return true;
  } catch (const std::exception& exception) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Exception in initWithXMLString, error description - %s", exception.what());
    return false;
  }
}

bool XMLParser::initWithXMLPath(const std::string& path) {
  if (document_ != nullptr) {
    UtilityLog(logger_, kivo::WARN, kComponent,
               "Error Description : XML is already initialized, trying to initilize again.");
    return false;
  }
  std::string bytes, error;
  // The size cap of INT_MAX keeps the file's length within an int.
  if (!ReadFileContent(path, static_cast<size_t>(INT_MAX), bytes, error)) {
    UtilityLog(logger_, kivo::WARN, kComponent,
               "ERROR invalid xml file path. Could not read data from path %s", path.c_str());
    UtilityLog(logger_, kivo::WARN, kComponent, "Error Description %s", error.c_str());
    return false;
  }
  // File bytes carry their own encoding (declaration or byte-order mark).
  DocumentPtr document = ParseXMLDocument(bytes, nullptr, kParseOptions, error);
  if (document == nullptr) {
    UtilityLog(logger_, kivo::WARN, kComponent, "Error in initWithXMLPath %s", path.c_str());
    UtilityLog(logger_, kivo::WARN, kComponent, "Error Description %s", error.c_str());
    return false;
  }
  document_ = document.release();
  return true;
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
  return nodeExistsXQuery(query, QueryVariables());
}

bool XMLParser::nodeExistsXQuery(const std::string& query, const QueryVariables& variables) {
  return FirstMatch("nodeExistsXQuery", query, variables) != nullptr;
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& value) {
  // E.g. "/config/name" on <config><name>a</name></config> gives "a"; only the first match is
  // read.
  void* node = FirstMatch("stringValueForXQuery", query, QueryVariables());
  if (node == nullptr) return false;
  if (!StringValue(static_cast<xmlNodePtr>(node), value)) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error is accessing property value in stringValueForXQuery for query - %s",
               query.c_str());
    return false;
  }
  return true;
}

bool XMLParser::stringValueListForXQuery(const std::string& query, std::vector<std::string>& values,
                                         int* count) {
  return stringValueListForXQuery(query, QueryVariables(), values, count);
}

bool XMLParser::stringValueListForXQuery(const std::string& query, const QueryVariables& variables,
                                         std::vector<std::string>& values, int* count) {
  // count is zeroed first so every failure path reports 0; values is appended to, never cleared.
  if (count != nullptr) *count = 0;
  if (!HasDocument("Error in stringValueListForXQuery - %s", query.c_str())) return false;
  std::vector<xmlNodePtr> nodes;
  std::string error;
  if (!EvaluateQuery(static_cast<xmlDocPtr>(document_), query, variables, nodes, error)) {
    UtilityLog(logger_, kivo::WARN, kComponent,
               "Node count < 0 in getNodeForXQuery for query - %s. or got error %s", query.c_str(),
               error.c_str());
    return false;
  }
  int appended = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string value;
    // Nodes with no string value are skipped, so count can be smaller than the number of matches.
    if (!StringValue(nodes[i], value)) {
      UtilityLog(logger_, kivo::WARN, kComponent, "stringValueListForXQuery - %s - NULL at %d",
                 query.c_str(), static_cast<int>(i));
      continue;
    }
    values.push_back(std::move(value));
    ++appended;
  }
  if (count != nullptr) *count = appended;
  return true;
}

void* XMLParser::getNodeForXQuery(const std::string& query) {
  return FirstMatch("getNodeForXQuery", query, QueryVariables());
}

void* XMLParser::getNodeListForXQuery(const std::string& query, int* count) {
  if (count != nullptr) *count = 0;
  if (!HasDocument("Error in getNodeListForXQuery for query - %s", query.c_str())) return nullptr;
  std::vector<xmlNodePtr> nodes;
  std::string error;
  if (!EvaluateQuery(static_cast<xmlDocPtr>(document_), query, QueryVariables(), nodes, error)) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Node Not found in getNodeListForXQuery for query - %s - err( %s )", query.c_str(),
               error.c_str());
    return nullptr;
  }
  // A match-free query returns null with count 0 and retains no list.
  if (nodes.empty()) return nullptr;
  // Each call adds a new list; all stay alive, and their handles valid, until the parser is
  // destroyed.
  auto list = std::make_unique<std::vector<void*>>(nodes.begin(), nodes.end());
  retainedObjects_->nodeLists.push_back(std::move(list));
  if (count != nullptr) *count = static_cast<int>(nodes.size());
  return retainedObjects_->nodeLists.back().get();
}

void* XMLParser::getNodeAtIndexFromNodeList(void* list, int index) {
  if (!HasDocumentAndHandle(list, "Error in getNodeAtIndexFromNodeList",
                            "Error in getNodeAtIndexFromNodeList, node list is null"))
    return nullptr;
  const auto& nodes = *static_cast<std::vector<void*>*>(list);
  // Valid indexes run from 0 to size minus 1, e.g. 0 to 2 for a list of three.
  if (index < 0 || static_cast<size_t>(index) >= nodes.size()) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in getNodeAtIndexFromNodeList, invalid index - %d ", index);
    return nullptr;
  }
  return nodes[static_cast<size_t>(index)];
}

bool XMLParser::getNodeXMLString(void* node, std::string& xml) {
  if (!HasDocumentAndHandle(node, "Error in getNodeXMLString",
                            "Error in getNodeXMLString, node is null"))
    return false;
  // Gives the XML of the node's first child that is not a comment, not the node itself:
  // <a><!--c--><b/></a> gives "<b/>".
  xmlNodePtr child = FirstChild(static_cast<xmlNodePtr>(node));
  if (child == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent, "Error in getNodeXMLString, current node is null");
    return false;
  }
  while (child != nullptr && child->type == XML_COMMENT_NODE) child = NextSibling(child);
  return child != nullptr && NodeXML(child, xml);
}

bool XMLParser::getXMLStringOfNode(void* node, std::string& xml) {
  if (!HasDocumentAndHandle(node, "Error invalid access in getNodeXMLStringOfNode",
                            "Error in getNodeXMLString, node is null"))
    return false;
  // Unlike getNodeXMLString, this gives the node's own XML.
  return NodeXML(static_cast<xmlNodePtr>(node), xml);
}

std::map<std::string, std::string> XMLParser::getMapFromNode(void* node) {
  std::map<std::string, std::string> map;
  if (!HasDocumentAndHandle(node, "Error in getMapFromNode", kMapNodeIsNull)) return map;
  // Only element children have names to key by.
  for (xmlNodePtr child = FirstChild(static_cast<xmlNodePtr>(node)); child != nullptr;
       child = NextSibling(child)) {
    std::string value;
    if (child->type == XML_ELEMENT_NODE && StringValue(child, value))
      map.emplace(QualifiedName(child), value);
  }
  return map;
}

std::map<std::string, std::string> XMLParser::getMapOfNode(void* node) {
  std::map<std::string, std::string> map;
  if (!HasDocumentAndHandle(node, "Error in getMapOfNode", kMapNodeIsNull)) return map;
  auto* current = static_cast<xmlNodePtr>(node);
  // Text, comment and other nodes have no name worth keying by, so they give an empty map; a
  // processing instruction is keyed by its target.
  const bool named = current->type == XML_ELEMENT_NODE || current->type == XML_ATTRIBUTE_NODE ||
                     current->type == XML_PI_NODE;
  std::string value;
  if (named && StringValue(current, value)) map.emplace(QualifiedName(current), value);
  return map;
}

std::map<std::string, std::string> XMLParser::getAttrsMapOfNode(void* node) {
  std::map<std::string, std::string> map;
  if (!HasDocumentAndHandle(node, "Error in getMapFromNode", kMapNodeIsNull)) return map;
  auto* element = static_cast<xmlNodePtr>(node);
  // Only elements carry attributes; anything else gives an empty map.
  if (element->type != XML_ELEMENT_NODE) return map;
  for (xmlAttrPtr attribute = element->properties; attribute != nullptr;
       attribute = attribute->next) {
    auto* asNode = reinterpret_cast<xmlNodePtr>(attribute);
    std::string value;
    if (StringValue(asNode, value)) map.emplace(QualifiedName(asNode), value);
  }
  return map;
}

// Builds in a throwaway parser, e.g. root "r" and children {("a","1")} give "<r><a>1</a></r>"; the
// string is filled before that parser and its nodes are freed.
bool XMLParser::ElementWithChildren(
    const std::string& root, const std::vector<std::pair<std::string, std::string>>& children,
    std::string& xml) {
  XMLParser document;
  void* node = nullptr;
  if (!document.initWithXMLString("<" + root + "/>") || !document.getRootNode(node) ||
      node == nullptr)
    return false;
  for (const auto& [name, value] : children)
    if (!document.addChildToNode(name, value, node)) return false;
  return document.getXMLStringOfNode(node, xml);
}

bool XMLParser::getRootNode(void*& root) {
  if (document_ == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent, "Error in getRootNode");
    return false;
  }
  // Returns true whenever a document exists, with root set to its root element.
  root = xmlDocGetRootElement(static_cast<xmlDocPtr>(document_));
  return true;
}

void* XMLParser::MakeElement(const std::string& name, const std::string& value) {
  // Name and text are checked before anything is allocated; an empty value gives an element with
  // no text child.
  if (!IsXMLName(name) || !IsXMLText(value)) return nullptr;
  auto* document = static_cast<xmlDocPtr>(document_);
  xmlNodePtr element =
      xmlNewDocNode(document, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
  if (element == nullptr) return nullptr;
  if (!value.empty()) {
    xmlNodePtr text = xmlNewDocText(document, reinterpret_cast<const xmlChar*>(value.c_str()));
    if (text == nullptr) {
      // The lone element is freed here since it was never recorded.
      xmlFreeNode(element);
      return nullptr;
    }
    AppendChild(element, text);
  }
  // Recorded so the destructor frees it if it never joins a tree.
  retainedObjects_->createdElements.push_back(element);
  return element;
}

bool XMLParser::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                           void*& node) {
  void* element = MakeElement(name, value);
  if (element == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in createNodeWithNameAndValue, XML Not initialized.");
    return false;
  }
  node = element;
  return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, void* parent) {
  void* child = nullptr;
  return addChildToNode(name, value, parent, child);
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value, void* parent,
                               void*& child) {
  if (parent == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in createNodeWithNameAndValue, node is null!");
    return false;
  }
  auto* parentNode = static_cast<xmlNodePtr>(parent);
  // Only elements may take child elements.
  if (parentNode->type != XML_ELEMENT_NODE) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in createNodeWithNameAndValue, node is not an element!");
    return false;
  }
  void* element = MakeElement(name, value);
  if (element == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  // Now linked, this element is freed with the document even though createdElements still lists
  // it.
  AppendChild(parentNode, static_cast<xmlNodePtr>(element));
  child = element;
  return true;
}

bool XMLParser::addChildToNode(void* child, void* parent) {
  if (child == nullptr || parent == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in addChildToNode, newNode or node is null!");
    return false;
  }
  auto* childNode = static_cast<xmlNodePtr>(child);
  auto* parentNode = static_cast<xmlNodePtr>(parent);
  // A node moved into itself or its own subtree would make a cycle.
  if (parentNode->type != XML_ELEMENT_NODE || !IsMovableChild(childNode) ||
      IsSelfOrAncestor(childNode, parentNode)) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in addChildToNode, newNode can not be a child of node!");
    return false;
  }
  AppendChild(parentNode, childNode);
  return true;
}

bool XMLParser::addAttributeToNode(void* node, const std::string& name, const std::string& value) {
  if (node == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent, "Error in addAttributeToNode, node is null!");
    return false;
  }
  auto* element = static_cast<xmlNodePtr>(node);
  if (element->type != XML_ELEMENT_NODE || !IsXMLName(name) || !IsXMLText(value)) {
    UtilityLog(logger_, kivo::DEBUG, kComponent,
               "Error in addAttributeToNode, can not add attribute %s", name.c_str());
    return false;
  }
  // xmlSetProp replaces the value of an existing attribute of the same name and returns null on
  // failure.
  return xmlSetProp(element, reinterpret_cast<const xmlChar*>(name.c_str()),
                    reinterpret_cast<const xmlChar*>(value.c_str())) != nullptr;
}

bool XMLParser::getXMLString(std::string& xml) {
  if (document_ == nullptr) {
    UtilityLog(logger_, kivo::DEBUG, kComponent, "Error in getXMLString");
    return false;
  }
  return DocumentXML(static_cast<xmlDocPtr>(document_), xml);
}

bool XMLParser::writeXMLToFilePathInUTF8(const std::string& path, bool skipLinkCheck) {
  // An empty path or one with an embedded NUL is refused before anything is serialized.
  if (document_ == nullptr || path.empty() || path.find('\0') != std::string::npos) return false;
  std::string xml, error;
  // Steps run in order and stop at the first failure: link check (unless skipped), serialization,
  // then the atomic write.
  const bool ok = (skipLinkCheck || CheckPathLinks(path, error)) &&
                  DocumentXML(static_cast<xmlDocPtr>(document_), xml) &&
                  WriteFileAtomically(path, xml, error);
  // Only failures that filled error are logged; a failed serialization sets none.
  if (!ok && !error.empty())
    UtilityLog(logger_, kivo::DEBUG, kComponent, "Error in writeXMLToFilePathInUTF8, %s",
               error.c_str());
  return ok;
}

}  // namespace KIVOUtils
