/*
 * Builds a "ClientAppDescriptor" XML document with the three descriptor values as child elements.
 */
#include "analytics/ClientAppDescriptor.h"

#include "foundation/utils/XMLParser.h"

namespace AnalyticsFramework {

bool ClientAppDescriptor::toXMLString(std::string& out) const {
  KIVOUtils::XMLParser document;
  void* root = nullptr;
  // The chain stops at the first failing step, so getXMLString writes `out` only when every child
  // was added; an empty value still becomes an empty element.
  return document.initWithXMLString("<ClientAppDescriptor/>") && document.getRootNode(root) &&
         root != nullptr && document.addChildToNode("clientAppName", clientAppName, root) &&
         document.addChildToNode("clientAppVersion", clientAppVersion, root) &&
         document.addChildToNode("etsPrefix", etsPrefix, root) && document.getXMLString(out);
}

}  // namespace AnalyticsFramework
