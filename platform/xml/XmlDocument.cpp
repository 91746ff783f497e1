/*
 * Takes over a DOM document with its source name, throws on null, and frees it through release()
 * instead of delete.
 */
#include "platform/xml/XmlDocument.h"

#include <stdexcept>
#include <utility>

namespace vorm::xml {

void XmlDocument::Release::operator()(xercesc::DOMDocument* document) const { document->release(); }

XmlDocument::XmlDocument(xercesc::DOMDocument* document, std::string source)
    : document_(document), source_(std::move(source)) {
    if (document_ == nullptr) throw std::invalid_argument("XmlDocument needs a document");
}

}  // namespace vorm::xml
