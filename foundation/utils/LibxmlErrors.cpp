/*
 * Redirects libxml2 errors while a LibxmlErrors object lives: generic messages are dropped, the
 * first structured error at error level or above is kept for Description, and the earlier handlers
 * are reinstated on destruction.
 */
#include "foundation/utils/LibxmlErrors.h"

namespace KIVOUtils {

LibxmlErrors::LibxmlErrors()
    : oldGeneric_(xmlGenericError),
      oldGenericContext_(xmlGenericErrorContext),
      oldStructured_(xmlStructuredError),
      oldStructuredContext_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, &Ignore);
  xmlSetStructuredErrorFunc(this, &Record);
}

LibxmlErrors::~LibxmlErrors() {
  xmlSetGenericErrorFunc(oldGenericContext_, oldGeneric_);
  xmlSetStructuredErrorFunc(oldStructuredContext_, oldStructured_);
}

// Called from C: must not throw.
void LibxmlErrors::Record(void* self, xmlErrorPtr error) {
  auto* errors = static_cast<LibxmlErrors*>(self);
  // Warnings are skipped and later errors ignored, so first_ keeps the earliest error.
  if (error == nullptr || error->level < XML_ERR_ERROR || !errors->first_.empty()) return;
  try {
    std::string text = error->message != nullptr ? error->message : "unknown error";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (error->line > 0) text = "Line " + std::to_string(error->line) + ": " + text;
    errors->first_ = text;
  } catch (...) {
  }
}

}  // namespace KIVOUtils
