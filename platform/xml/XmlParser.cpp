/*
 * Parses XML from a file, a stream or memory into an XmlDocument, with limits on size, nesting and
 * entity expansion. Files and streams are pulled through a ByteReader by LimitedStream, which
 * counts and caps the bytes; memory is checked for size beforehand. The routes meet in
 * parseSource(), where BoundedParser checks elements and characters before passing them to its
 * base class. The stream, the error handler and the parser note failures in one shared ParseState,
 * and parseSource() throws the stored XmlError once the library has returned or been unwound.
 */
#include "platform/xml/XmlParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/internal/XMLScanner.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXException.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include "platform/fd/UniqueFd.h"
#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlPlatform.h"

namespace vorm::xml {
namespace {

// The library wants a system id; relative references are never resolved, so one fixed id serves.
const XMLCh kSystemId[] = u"vorm-xml";

// Thrown through the library to end a parse; the reason is in ParseState.
struct Stop {};

// What went wrong during one parse: the first failure wins.
struct ParseState {
    std::string source;
    std::size_t bytesRead = 0;  // document bytes delivered to the parser so far
    std::optional<XmlError> failure;

    void fail(uint64_t line, uint64_t column, const std::string& message) {
        // Later failures are often mere results of the first: when LimitedStream ends the input
        // early, the scanner may complain about a truncated document, and that must not replace
        // the real reason.
        if (!failure) failure.emplace(source, line, column, message);
    }
};

// Supplies the raw bytes of a document; returns 0 at the end, throws std::runtime_error on a
// read error.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

class FileReader final : public ByteReader {
public:
    explicit FileReader(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {
        if (fd_.get() < 0) throw std::runtime_error("cannot open: " + std::generic_category().message(errno));
        struct stat st {};
        // open() for reading succeeds on a folder and only read() would fail, so the check is made
        // here. If fstat() itself fails, the file is accepted and any trouble shows up when
        // reading.
        if (::fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) throw std::runtime_error("cannot open: is a folder");
    }

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_.get(), buffer, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            // EINTR means a signal came before any byte was read, so trying again loses nothing.
            if (errno != EINTR) throw std::runtime_error("read failed: " + std::generic_category().message(errno));
        }
    }

private:
    vorm::platform::UniqueFd fd_;
};

class StreamReader final : public ByteReader {
public:
    explicit StreamReader(std::istream& in) : in_(in) {}
    std::size_t read(char* buffer, std::size_t size) override {
        // A short last read sets eofbit and failbit, so the next call ends here with 0. For the
        // same reason only bad() counts as an error below: failbit alone is the normal end of a
        // stream.
        if (!in_.good()) return 0;
        in_.read(buffer, static_cast<std::streamsize>(size));
        if (in_.bad()) throw std::runtime_error("read failed");
        return static_cast<std::size_t>(in_.gcount());
    }

private:
    std::istream& in_;
};

// Bytes from a ByteReader up to a limit. At the limit or on a read error it notes the failure and
// reports the end of input; the parse result is then discarded.
class LimitedStream final : public xercesc::BinInputStream {
public:
    LimitedStream(ByteReader& reader, std::size_t maxBytes, ParseState& state)
        : reader_(reader), maxBytes_(maxBytes), state_(state) {}

    XMLFilePos curPos() const override { return position_; }
    const XMLCh* getContentType() const override { return nullptr; }

    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
        if (stopped_) return 0;
        // Ask for one byte more than allowed so that a document of exactly maxBytes passes.
        const std::size_t room = maxBytes_ - position_ + 1;
        std::size_t n;
        try {
            n = reader_.read(reinterpret_cast<char*>(toFill), std::min<std::size_t>(maxToRead, room));
        } catch (const std::exception& e) {
            // A read error becomes a noted failure plus end of input, so the reader's exception
            // does not travel through the library.
            state_.fail(0, 0, e.what());
            stopped_ = true;
            return 0;
        }
        // With maxBytes_ 10 and 10 bytes delivered, room is 1: an eleventh byte makes the sum 11
        // and fails, while a read of 0 lets the document pass.
        if (position_ + n > maxBytes_) {
            state_.fail(0, 0, "document larger than " + std::to_string(maxBytes_) + " bytes");
            stopped_ = true;
            return 0;
        }
        position_ += n;
        state_.bytesRead = position_;
        return n;
    }

private:
    ByteReader& reader_;
    std::size_t maxBytes_;
    ParseState& state_;
    std::size_t position_ = 0;
    bool stopped_ = false;
};

class LimitedSource final : public xercesc::InputSource {
public:
    LimitedSource(ByteReader& reader, std::size_t maxBytes, ParseState& state)
        : reader_(reader), maxBytes_(maxBytes), state_(state) {}
    // The library deletes the returned stream. The reader and state it refers to are only borrowed
    // and live in the calling functions until the parse is over.
    xercesc::BinInputStream* makeStream() const override { return new LimitedStream(reader_, maxBytes_, state_); }

private:
    ByteReader& reader_;
    std::size_t maxBytes_;
    ParseState& state_;
};

// Ends the parse at the first error, including those the library could recover from; warnings are
// dropped.
class StrictErrors final : public xercesc::ErrorHandler {
public:
    explicit StrictErrors(ParseState& state) : state_(state) {}
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override { record(e); }
    void fatalError(const xercesc::SAXParseException& e) override { record(e); }
    void resetErrors() override {}

private:
    void record(const xercesc::SAXParseException& e) {
        state_.fail(e.getLineNumber(), e.getColumnNumber(), toUtf8(e.getMessage()));
        throw Stop{};
    }
    ParseState& state_;
};

// The DOM parser with the limits that the library itself does not have.
class BoundedParser final : public xercesc::XercesDOMParser, public xercesc::XMLEntityResolver {
public:
    BoundedParser(const XmlLimits& limits, ParseState& state) : limits_(limits), state_(state), errors_(state) {
        // Has to come before setSecurityManager() below, because the scanner takes its own copy of
        // the limit.
        security_.setEntityExpansionLimit(limits.maxEntityExpansions);
        setValidationScheme(Val_Never);
        setDoNamespaces(true);
        setDoSchema(false);
        setLoadSchema(false);
        setHandleMultipleImports(false);
        setValidationSchemaFullChecking(false);
        setLoadExternalDTD(false);
        setSkipDTDValidation(true);
        setDoXInclude(false);
        // Keeps the library from opening external entities by itself; requests go to
        // resolveEntity(), which ends the parse.
        setDisableDefaultEntityResolution(true);
        setCreateEntityReferenceNodes(false);
        setExitOnFirstFatalError(true);
        setSecurityManager(&security_);
        setXMLEntityResolver(this);
        setErrorHandler(&errors_);
    }
    ~BoundedParser() override {
        // The members errors_ and security_ are destroyed before the base class destructor runs,
        // so the base must not keep pointers to them.
        setErrorHandler(nullptr);
        setXMLEntityResolver(nullptr);
        setSecurityManager(nullptr);
    }
    BoundedParser(const BoundedParser&) = delete;
    BoundedParser& operator=(const BoundedParser&) = delete;

    void startElement(const xercesc::XMLElementDecl& decl, const unsigned int urlId, const XMLCh* const prefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrs, const XMLSize_t attrCount,
                      const bool isEmpty, const bool isRoot) override {
        const unsigned before = depth_;
        // Checked before the base class is called, so no node is built for an element that is too
        // deep.
        if (++depth_ > limits_.maxDepth) stop("element nesting deeper than " + std::to_string(limits_.maxDepth));
        // Entities can expand inside attribute values too, and those do not pass through
        // docCharacters().
        for (XMLSize_t i = 0; i < attrCount; ++i)
            addCharacters(xercesc::XMLString::stringLen(attrs.elementAt(i)->getValue()));
        XercesDOMParser::startElement(decl, urlId, prefix, attrs, attrCount, isEmpty, isRoot);
        // At depth 3 an empty element raises depth_ to 4 and this line sets it back to 3. If
        // endElement() was called after all, depth_ is already 3 and is not lowered twice.
        if (isEmpty && depth_ > before) depth_ = before;  // the base class closed it without calling endElement
    }

    void endElement(const xercesc::XMLElementDecl& decl, const unsigned int urlId, const bool isRoot,
                    const XMLCh* const prefix) override {
        // The test keeps the unsigned counter from wrapping round at 0.
        if (depth_ > 0) --depth_;
        XercesDOMParser::endElement(decl, urlId, isRoot, prefix);
    }

    void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override {
        addCharacters(length);
        XercesDOMParser::docCharacters(chars, length, cdataSection);
    }

    void entityDecl(const xercesc::DTDEntityDecl& decl, const bool isPEDecl, const bool isIgnored) override {
        // Declarations stand before the root element, so the lower limit holds by the time the
        // content refers to an entity. An external entity has no replacement text to measure here.
        if (!decl.isExternal()) limitExpansions(decl.getValueLen());
        XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
    }

    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* id) override {
        // stop() always throws, which is why no return follows.
        stop("external entity not allowed: " + toUtf8(id->getSystemId()));
    }

private:
    // Each expansion yields at most the longest replacement text declared, so the number of
    // expansions is cut to what keeps their total within maxExpansionCharacters. This stops a few
    // large entities referenced many times long before the text is counted.
    void limitExpansions(std::size_t valueLength) {
        // An empty entity adds no text, and its length would be a division by zero below.
        if (valueLength == 0) return;
        // With a budget of 1000000 characters, an entity of 50000 allows 20 expansions. A later
        // one of 100 would allow 10000, which is not below 20, so the limit only ever falls. An
        // entity longer than the budget still gets one expansion, and addCharacters() then
        // decides.
        const std::size_t allowed = std::max<std::size_t>(1, limits_.maxExpansionCharacters / valueLength);
        if (allowed < security_.getEntityExpansionLimit()) {
            security_.setEntityExpansionLimit(allowed);
            getScanner()->setSecurityManager(&security_);  // the scanner keeps its own copy
        }
    }

    void addCharacters(std::size_t n) {
        characters_ += n;
        // In UTF-8 or UTF-16, literal text yields at most one character unit per byte, so the
        // bytes read serve as a free allowance and only the surplus is charged to the budget. With
        // 1000 bytes read and a budget of 5000, the 6001st character stops the parse.
        if (characters_ > state_.bytesRead + limits_.maxExpansionCharacters)
            stop("entity expansion adds more than " + std::to_string(limits_.maxExpansionCharacters) + " characters");
    }

    [[noreturn]] void stop(const std::string& message) {
        const xercesc::Locator* at = getScanner()->getLocator();
        // Without a locator the line is 0, which makes XmlError leave the position out of its
        // text.
        state_.fail(at ? at->getLineNumber() : 0, at ? at->getColumnNumber() : 0, message);
        throw Stop{};
    }

    const XmlLimits& limits_;
    ParseState& state_;
    StrictErrors errors_;
    xercesc::SecurityManager security_;
    unsigned depth_ = 0;
    std::size_t characters_ = 0;
};

XmlDocument parseSource(const XmlLimits& limits, ParseState& state, const xercesc::InputSource& source) {
    BoundedParser parser(limits, state);
    try {
        parser.parse(source);
    } catch (const Stop&) {
    } catch (const xercesc::XMLException& e) {
        // Has no effect when a reason was noted earlier; this applies to the handlers below as
        // well.
        state.fail(0, 0, toUtf8(e.getMessage()));
    } catch (const xercesc::SAXException& e) {
        state.fail(0, 0, toUtf8(e.getMessage()));
    } catch (const xercesc::DOMException& e) {
        state.fail(0, 0, toUtf8(e.getMessage()));
    } catch (const xercesc::OutOfMemoryException&) {
        state.fail(0, 0, "out of memory");
    }
    if (!state.failure && parser.getErrorCount() != 0) state.fail(0, 0, "not well-formed");
    // Has to be checked even after a normal return from parse(), since LimitedStream reports a
    // read error or an oversized document only as end of input.
    if (state.failure) throw *state.failure;
    // Takes the document away from the parser, which would otherwise destroy it on leaving this
    // function.
    xercesc::DOMDocument* document = parser.adoptDocument();
    if (document == nullptr || document->getDocumentElement() == nullptr) {
        // No XmlDocument owns it yet, so it must be released by hand before the throw.
        if (document != nullptr) document->release();
        throw XmlError(state.source, 0, 0, "no document element");
    }
    return XmlDocument(document, state.source);
}

XmlDocument parseReader(const XmlLimits& limits, ByteReader& reader, const std::string& name) {
    ParseState state{name, 0, std::nullopt};
    LimitedSource source(reader, limits.maxBytes, state);
    source.setSystemId(kSystemId);
    return parseSource(limits, state, source);
}

}  // namespace

XmlParser::XmlParser(XmlLimits limits) : limits_(limits) {}

XmlDocument XmlParser::parseFile(const std::filesystem::path& path) const {
    // The library must be initialised before its objects are used, so each parse method begins
    // with this call.
    ensureInitialised();
    const std::string name = path.string();
    std::optional<FileReader> reader;
    try {
        reader.emplace(path);
    } catch (const std::exception& e) {
        // FileReader's errors do not name the file; they are rethrown as XmlError so that callers
        // get the path with the reason.
        throw XmlError(name, 0, 0, e.what());
    }
    return parseReader(limits_, *reader, name);
}

XmlDocument XmlParser::parseStream(std::istream& in, const std::string& name) const {
    ensureInitialised();
    StreamReader reader(in);
    return parseReader(limits_, reader, name);
}

XmlDocument XmlParser::parseMemory(std::string_view data, const std::string& name) const {
    ensureInitialised();
    if (data.size() > limits_.maxBytes)
        throw XmlError(name, 0, 0, "document larger than " + std::to_string(limits_.maxBytes) + " bytes");
    // No LimitedStream counts bytes on this route, so the full size is entered as read from the
    // start, and addCharacters() grants it as allowance at once.
    ParseState state{name, data.size(), std::nullopt};
    // With false the source does not take over the buffer; data must stay valid until the parse
    // returns, and the caller keeps ownership.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(data.data()), data.size(), kSystemId, false);
    return parseSource(limits_, state, source);
}

}  // namespace vorm::xml
