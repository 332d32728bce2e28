#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <memory>
#include <string>

namespace KIVOUtils {

// libxml2 support shared by the XML parser and the property lists.

struct DocumentFree {
  void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};
using DocumentPtr = std::unique_ptr<xmlDoc, DocumentFree>;

// Silences libxml2 on this thread while alive and keeps the first error it
// reports; the handlers in place before are restored afterwards.
class LibxmlErrors {
 public:
  LibxmlErrors();
  ~LibxmlErrors();
  LibxmlErrors(const LibxmlErrors&) = delete;
  LibxmlErrors& operator=(const LibxmlErrors&) = delete;

  // The first error's text, or `fallback` when libxml2 reported none.
  std::string Description(const char* fallback) const { return first_.empty() ? fallback : first_; }

 private:
  static void Ignore(void*, const char*, ...) {}
  static void Record(void* self, xmlErrorPtr error);

  xmlGenericErrorFunc oldGeneric_;
  void* oldGenericContext_;
  xmlStructuredErrorFunc oldStructured_;
  void* oldStructuredContext_;
  std::string first_;
};

}  // namespace KIVOUtils
