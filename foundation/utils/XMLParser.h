#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/utils/AbstractLogger.h"

namespace KIVOUtils {

// One XML document, built from a text or a file, queried with XPath location
// paths (always against the whole document), and built up with new elements,
// children and attributes.
//
// Node handles are opaque pointers to the document's nodes (elements,
// attributes, text); node-list handles point to lists the parser keeps. Every
// handle stays valid until the parser is destroyed, and everything the parser
// keeps is released only then. Texts in and out are UTF-8. Not thread-safe.
class XMLParser {
 public:
  XMLParser();
  ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // True once an init succeeded; the document is fixed from then on.
  bool isInitialized() const;
  // A failed init leaves the parser empty, so it can be tried again.
  [[nodiscard]] bool initWithXMLString(const std::string& text);
  [[nodiscard]] bool initWithXMLPath(const std::string& path);

  // String values a query names as XPath variables ("$version"). A value
  // from outside (a server's answer, a file) reaches a query only this way,
  // never pasted into its text, so no value can change what the query asks.
  // A value with a NUL character fails the query.
  using QueryVariables = std::map<std::string, std::string>;

  // False for no match as well as for a malformed query.
  bool nodeExistsXQuery(const std::string& query);
  bool nodeExistsXQuery(const std::string& query, const QueryVariables& variables);
  // `value` is left unchanged on failure.
  [[nodiscard]] bool stringValueForXQuery(const std::string& query, std::string& value);
  // Appends (never clears); true with nothing appended when nothing matches,
  // false only for a malformed query. `count`, when given, = number appended.
  bool stringValueListForXQuery(const std::string& query, std::vector<std::string>& values,
                                int* count = nullptr);
  bool stringValueListForXQuery(const std::string& query, const QueryVariables& variables,
                                std::vector<std::string>& values, int* count = nullptr);
  // Null for no match and for a malformed query.
  void* getNodeForXQuery(const std::string& query);
  // Null (and `count` 0) for no match and for a malformed query.
  void* getNodeListForXQuery(const std::string& query, int* count = nullptr);
  void* getNodeAtIndexFromNodeList(void* list, int index);

  // XML of the node's first child that is not a comment.
  [[nodiscard]] bool getNodeXMLString(void* node, std::string& xml);
  // The node's own XML, compact.
  [[nodiscard]] bool getXMLStringOfNode(void* node, std::string& xml);
  // Element child name -> string value, the first child of a name winning.
  std::map<std::string, std::string> getMapFromNode(void* node);
  // The node's name -> its string value; empty for text and comment nodes.
  std::map<std::string, std::string> getMapOfNode(void* node);
  std::map<std::string, std::string> getAttrsMapOfNode(void* node);
  // `root` is null when the document has no root element (still true).
  bool getRootNode(void*& root);

  // A new detached element with `value` as its text, kept by the parser; works
  // without a document. Fails for a name that is not an XML name and for a
  // value that is not UTF-8 text XML can hold.
  [[nodiscard]] bool createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                                void*& node);
  // Appends a new element as the last child of the element `parent`.
  bool addChildToNode(const std::string& name, const std::string& value, void* parent);
  bool addChildToNode(const std::string& name, const std::string& value, void* parent,
                      void*& child);
  // Moves `child` to the end of the element `parent`; refused when `parent`
  // is `child` or lies inside it.
  bool addChildToNode(void* child, void* parent);
  // Sets the attribute on the element, replacing one of the same name.
  bool addAttributeToNode(void* node, const std::string& name, const std::string& value);

  // The compact text of an element `root` holding one child element per
  // pair (name, text), in order: "<root><a>1</a><b/></root>". False when a
  // name or text cannot be XML.
  [[nodiscard]] static bool ElementWithChildren(
      const std::string& root, const std::vector<std::pair<std::string, std::string>>& children,
      std::string& xml);

  // The whole document, pretty-printed, with the XML declaration, in UTF-8.
  [[nodiscard]] bool getXMLString(std::string& xml);
  // Writes getXMLString's text atomically. Unless `skipLinkCheck`, the path
  // passes CheckPathLinks first: a linked parent folder is followed only
  // where nobody but root or this process's user could have put the link,
  // any other refuses the path, and a link at the path itself is deleted.
  [[nodiscard]] bool writeXMLToFilePathInUTF8(const std::string& path, bool skipLinkCheck);

 private:
  struct RetainedObjects;

  // True when a document is loaded; otherwise logs "XML Not initialized" and
  // then the formatted line, both at DEBUG.
  bool HasDocument(const char* format, ...) const KIVO_PRINTF(2, 3);
  // HasDocument with `notInitializedLine`; then, for a null `handle`, logs
  // `nullHandleLine` at DEBUG and is false.
  bool HasDocumentAndHandle(const void* handle, const char* notInitializedLine,
                            const char* nullHandleLine) const;
  // The first node `query` matches; null, logged as `caller`'s, when there is
  // no document, the query is malformed or nothing matches.
  void* FirstMatch(const char* caller, const std::string& query, const QueryVariables& variables);
  // A new element, retained; null when the name or value can't be XML.
  void* MakeElement(const std::string& name, const std::string& value);

  void* logger_ = nullptr;  // kivo::AbstractLogger*, not owned; nothing sets it
  std::unique_ptr<RetainedObjects> retainedObjects_;  // node lists and created elements
  void* document_ = nullptr;  // the owned document; null until an init succeeds
};

}  // namespace KIVOUtils
