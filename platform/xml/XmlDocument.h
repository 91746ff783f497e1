#pragma once
// A parsed DOM document; owns it and releases it on destruction.
#include <memory>
#include <string>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

namespace vorm::xml {

class XmlDocument {
public:
    // Takes ownership of a document that no parser owns any more.
    XmlDocument(xercesc::DOMDocument* document, std::string source);

    xercesc::DOMDocument* get() const { return document_.get(); }
    // The document element; never null for a document from XmlParser.
    xercesc::DOMElement* root() const { return document_->getDocumentElement(); }
    // The file path, or the name given for a stream or buffer; used in error texts.
    const std::string& source() const { return source_; }

private:
    struct Release {
        void operator()(xercesc::DOMDocument* document) const;
    };
    std::unique_ptr<xercesc::DOMDocument, Release> document_;
    std::string source_;
};

}  // namespace vorm::xml
