// Parsing from the three sources, the hardening (no external entities or DTDs, entity bombs,
// depth and size limits) and the error texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/xml/XmlDom.h"
#include "platform/xml/XmlParser.h"
#include "testsupport/TestEnv.h"

using vorm::xml::XmlDocument;
using vorm::xml::XmlError;
using vorm::xml::XmlLimits;
using vorm::xml::XmlParser;

namespace {

// Parses the same text from a file, a stream and memory.
struct Source {
    const char* name;
    std::function<XmlDocument(const XmlParser&, const std::string&)> parse;
};

// Every source uses the name doc.xml, so a caller can look for it in an error whichever way the
// text was read. For the file it is only the end of the path, hence a search and not an equality
// check.
std::vector<Source> allSources() {
    return {
        {"file",
         [](const XmlParser& p, const std::string& text) {
             vormtest::TempDir dir;
             vormtest::writeFile(dir / "doc.xml", text);
             return p.parseFile(dir / "doc.xml");
         }},
        {"stream",
         [](const XmlParser& p, const std::string& text) {
             std::istringstream in(text);
             return p.parseStream(in, "doc.xml");
         }},
        {"memory", [](const XmlParser& p, const std::string& text) { return p.parseMemory(text, "doc.xml"); }},
    };
}

// Parses text and returns the error; fails the test when the parse succeeds.
XmlError parseError(const std::string& text, const XmlLimits& limits = {}) {
    try {
        XmlParser(limits).parseMemory(text, "doc.xml");
    } catch (const XmlError& e) {
        return e;
    }
    // ADD_FAILURE does not leave the function, so the empty error below is returned and the
    // caller's own checks still run. The text is cut because some inputs exceed 100,000
    // characters.
    ADD_FAILURE() << "parsed without error:\n" << text.substr(0, 300);
    return XmlError("", 0, 0, "");
}

// A loopback TCP listener that counts the connections made to it.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one. getsockname below reads the
        // chosen port back into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len))
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(addr.sin_port);
        // Started last, once the socket listens and port_ is known. If the set-up throws, no
        // thread is left to join.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms timeout bounds how long the loop can sleep without looking at stop_,
                // so the destructor's join returns soon even when nobody connects.
                if (::poll(&p, 1, 50) == 1) {
                    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c >= 0) {
                        // The connection itself is what counts: it is closed without reading a
                        // request or sending a reply.
                        ++connections_;
                        ::close(c);
                    }
                }
            }
        });
    }
    ~Listener() {
        // The order matters: the flag ends the loop, join waits for it, and only then is the
        // descriptor closed. Closed earlier, its number could be reused while the thread still
        // polls it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + file; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Both atomics are shared between the listening thread and the test's thread without a lock.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// Wraps inner in depth elements: nested(2, "x") gives "<e><e>x</e></e>", and depth 0 gives inner
// alone.
std::string nested(unsigned depth, const std::string& inner = "") {
    std::string text;
    for (unsigned i = 0; i < depth; ++i) text += "<e>";
    text += inner;
    for (unsigned i = 0; i < depth; ++i) text += "</e>";
    return text;
}

TEST(XmlParser, ParsesTheSameDocumentFromEverySource) {
    // The literals are broken after \x9F because the following 'e' is a hex digit and would be
    // taken into the escape.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<root xmlns=\"urn:vorm:test\" xmlns:x=\"urn:vorm:x\" id=\"7\">\n"
        "  <x:item name=\"Gr\xC3\xB6\xC3\x9F"
        "e\">Stra\xC3\x9F"
        "e &amp; \xF0\x9F\x94\xA7</x:item>\n"
        "</root>\n";
    for (const auto& source : allSources()) {
        SCOPED_TRACE(source.name);
        const XmlDocument doc = source.parse(XmlParser(), text);
        EXPECT_EQ(vorm::xml::nodeName(doc.root()), "root");
        EXPECT_EQ(vorm::xml::toUtf8(doc.root()->getNamespaceURI()), "urn:vorm:test");
        EXPECT_EQ(vorm::xml::attribute(doc.root(), "id"), "7");
        // Looked up by local name, without the x: prefix. The namespace and the prefixed tag name
        // are checked separately below.
        const auto* item = vorm::xml::firstChildElement(doc.root(), "item");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(vorm::xml::toUtf8(item->getNamespaceURI()), "urn:vorm:x");
        EXPECT_EQ(vorm::xml::toUtf8(item->getTagName()), "x:item");
        EXPECT_EQ(vorm::xml::attribute(item, "name"),
                  "Gr\xC3\xB6\xC3\x9F"
                  "e");
        // The predefined entity &amp; arrives as a plain ampersand, and the four-byte character
        // comes back whole.
        EXPECT_EQ(vorm::xml::textOf(item),
                  "Stra\xC3\x9F"
                  "e & \xF0\x9F\x94\xA7");
    }
}

TEST(XmlParser, ReadsOtherEncodingsDeclaredByTheDocument) {
    // ISO-8859-1 "\xE4" is a-umlaut; the DOM holds it as UTF-8 for us.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE4\"/>";
    // The single byte E4 is U+00E4, which takes two bytes in UTF-8: C3 A4.
    EXPECT_EQ(vorm::xml::attribute(XmlParser().parseMemory(latin1).root(), "a"), "\xC3\xA4");
    std::string utf16 = "\xFF\xFE";  // UTF-16LE with a byte-order mark
    // An ASCII character in UTF-16LE is its own byte followed by a zero byte. The string carries
    // its length, so the zeros do not cut it short. There is no XML declaration: the byte-order
    // mark alone tells the encoding.
    for (char c : std::string("<r a=\"1\"/>")) {
        utf16 += c;
        utf16 += '\0';
    }
    EXPECT_EQ(vorm::xml::attribute(XmlParser().parseMemory(utf16).root(), "a"), "1");
}

TEST(XmlParser, ExternalEntitiesAreNeverExpanded) {
    vormtest::TempDir dir;
    // A marker that appears in none of the documents below, so finding it in a result proves that
    // a file was read.
    const std::string secret = "SECRET-MARKER-4711";
    vormtest::writeFile(dir / "secret.txt", secret);
    // If a parameter entity pulled this file in, &leak; would be defined and would expand to the
    // marker.
    vormtest::writeFile(dir / "evil.dtd", "<!ENTITY leak \"" + secret + "\">");
    const std::string secretUri = "file://" + (dir / "secret.txt").string();
    const std::string dtdUri = "file://" + (dir / "evil.dtd").string();
    Listener web;

    // The same file is named as a file URI, as a bare path and through a PUBLIC identifier, since
    // each form could take a different way through entity resolution.
    const std::vector<std::string> documents = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secretUri + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + (dir / "secret.txt").string() + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x PUBLIC \"-//V//X\" \"" + secretUri + "\">]><r a=\"1\">&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + web.url("x.txt") + "\">]><r>&x;</r>",
        // external parameter entities, the usual way to pull a file into an internal subset
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtdUri + "\"> %p;]><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + web.url("p.dtd") + "\"> %p;]><r/>",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        // Either outcome passes here, a refusal or a document, as long as no foreign content comes
        // through. The looked-for "root:" is how the usual first line of /etc/passwd begins.
        try {
            const XmlDocument doc = XmlParser().parseMemory(text);
            EXPECT_EQ(vorm::xml::textOf(doc.root()).find(secret), std::string::npos);
            EXPECT_EQ(vorm::xml::textOf(doc.root()).find("root:"), std::string::npos);
        } catch (const XmlError& e) {
            // The error text is checked as well, since a parser may quote the content it stumbled
            // over.
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
        }
    }
    // The plain references give a clear refusal.
    EXPECT_NE(parseError(documents[1]).message().find("external entity not allowed: " + secretUri), std::string::npos)
        << parseError(documents[1]).what();
    // A fetch whose answer was thrown away would leave no trace in the document, so the listener's
    // count is what shows that no connection was made.
    EXPECT_EQ(web.connections(), 0);
}

TEST(XmlParser, ExternalDtdIsNotLoaded) {
    vormtest::TempDir dir;
    // Loading it would add a default attribute and define an entity.
    vormtest::writeFile(dir / "add.dtd", "<!ATTLIST r injected CDATA \"yes\"><!ENTITY e \"from-dtd\">");
    Listener web;
    // The last document names a file that does not exist. It must parse like the others, which it
    // could not if the subset were opened and a failure reported.
    const std::vector<std::string> documents = {
        "<!DOCTYPE r SYSTEM \"file://" + (dir / "add.dtd").string() + "\"><r/>",
        "<!DOCTYPE r SYSTEM \"" + (dir / "add.dtd").string() + "\"><r/>",
        "<!DOCTYPE r PUBLIC \"-//V//D\" \"" + web.url("add.dtd") + "\"><r/>",
        "<!DOCTYPE r SYSTEM \"/no/such/file.dtd\"><r/>",
    };
    for (const auto& text : documents) {
        SCOPED_TRACE(text);
        // Unlike an external entity reference, an external subset is no error: it is skipped and
        // the document is returned.
        const XmlDocument doc = XmlParser().parseMemory(text);
        EXPECT_FALSE(vorm::xml::attribute(doc.root(), "injected"));
    }
    EXPECT_EQ(web.connections(), 0);
}

TEST(XmlParser, InternalEntitiesWorkWithinBounds) {
    const std::string text =
        "<!DOCTYPE r [<!ENTITY co \"Vorm &amp; Co\"><!ATTLIST r kind CDATA \"plain\">]>"
        "<r name=\"&co;\">&co; &#x41;&#66;&lt;&gt;</r>";
    // The entity's own &amp; is resolved when &co; is expanded, both in the attribute and in the
    // text.
    const XmlDocument doc = XmlParser().parseMemory(text);
    EXPECT_EQ(vorm::xml::attribute(doc.root(), "name"), "Vorm & Co");
    // The element does not carry this attribute. The internal subset's ATTLIST supplies it,
    // although validation is off.
    EXPECT_EQ(vorm::xml::attribute(doc.root(), "kind"), "plain");
    EXPECT_EQ(vorm::xml::textOf(doc.root()), "Vorm & Co AB<>");

    // Predefined entities and character references are not counted as expansions.
    std::string many = "<r>";
    // 60,000 references in all, six times the default limit of 10,000 expansions. Each pair leaves
    // two characters, "&" and "A", hence the size of 60,000 below.
    for (int i = 0; i < 30000; ++i) many += "&amp;&#x41;";
    many += "</r>";
    EXPECT_EQ(vorm::xml::textOf(XmlParser().parseMemory(many).root()).size(), 60000u);
}

TEST(XmlParser, EntityBombsAreRefused) {
    std::string laughs = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
    // Each level refers ten times to the one before: l1 is 10 times "lol", l2 is 100 times, and l9
    // would be 10^9 times, or 3,000,000,000 characters, from a very short text.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]>";
    // Quadratic blow-up: one large entity referenced often, below the expansion count.
    const std::string big(100000, 'x');
    // 5,000 references stay below the 10,000 allowed but would add 500,000,000 characters. The
    // character allowance is 8,388,608: 83 copies of 100,000 fit in it and 84 do not, which is the
    // 83 in the expected messages.
    std::string quadratic = "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r>";
    for (int i = 0; i < 5000; ++i) quadratic += "&b;";
    quadratic += "</r>";
    std::string quadraticAttr = "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r";
    // The names are numbered because a repeated attribute name is an error of its own and would
    // end the parse for the wrong reason.
    for (int i = 0; i < 5000; ++i) quadraticAttr += " a" + std::to_string(i) + "=\"&b;\"";
    quadraticAttr += "/>";

    // Attribute defaults of the internal subset multiply too.
    std::string defaults = "<!DOCTYPE r [<!ATTLIST e d CDATA \"" + std::string(1000, 'd') + "\">]><r>";
    // Each four-byte <e/> gains a default value of 1,000 characters, so 80,000 bytes would grow by
    // 20,000,000 characters. No entity is referenced, so only the character allowance can stop
    // this one.
    for (int i = 0; i < 20000; ++i) defaults += "<e/>";
    defaults += "</r>";

    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {laughs + "<r>&l9;</r>", "entity expansions"},
        {defaults, "entity expansion adds more than 8388608 characters"},
        {laughs + "<r a=\"&l9;\"/>", "entity expansions"},
        {quadratic, "more than '83' entity expansions"},
        {quadraticAttr, "more than '83' entity expansions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        // The expected message is compared as well, so a document refused for some other fault
        // does not pass as a caught expansion.
        const XmlError e = parseError(c.text);
        EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
    }
}

TEST(XmlParser, LargeDocumentsWithoutEntitiesAreNotCountedAsExpansion) {
    // Text and attributes far beyond the expansion allowance, read as they arrive.
    const std::string text = "<r a=\"" + std::string(9'000'000, 'a') + "\">" + std::string(9'000'000, 't') + "</r>";
    // Attribute and text hold 18,000,000 characters against an allowance of 8,388,608. They pass
    // because growth is measured against the bytes read so far, and here every character has its
    // own byte in the input.
    for (const auto& source : allSources()) {
        SCOPED_TRACE(source.name);
        const XmlDocument doc = source.parse(XmlParser(), text);
        EXPECT_EQ(vorm::xml::textOf(doc.root()).size(), 9'000'000u);
    }
}

TEST(XmlParser, DepthIsBounded) {
    XmlLimits limits;
    limits.maxDepth = 20;
    const XmlParser parser(limits);
    // The limit is inclusive: depth 20 is accepted with maxDepth 20.
    EXPECT_NO_THROW(parser.parseMemory(nested(20)));
    // Empty elements close themselves: many of them at the deepest level are fine.
    std::string empties;
    // Each <b/> sits at depth 20, below 19 open elements. If an empty element did not give its
    // level back, the second one would already be refused.
    for (int i = 0; i < 5000; ++i) empties += "<b/>";
    EXPECT_NO_THROW(parser.parseMemory(nested(19, empties)));

    const XmlError e = parseError("<a>\n" + nested(20) + "</a>", limits);
    EXPECT_EQ(e.line(), 2u);
    EXPECT_NE(e.message().find("element nesting deeper than 20"), std::string::npos) << e.what();

    // Far deeper than the default limit: refused, quickly and without exhausting the stack.
    EXPECT_NE(parseError(nested(100000)).message().find("deeper than 256"), std::string::npos);
}

TEST(XmlParser, SizeIsBoundedForEverySource) {
    XmlLimits limits;
    limits.maxBytes = 4096;
    const std::string head = "<r>";
    const std::string tail = "</r>";
    // The 7 is the length of both tags, 3 + 4 bytes, so 4,089 letters fill the document to exactly
    // 4,096 bytes.
    const std::string exact = head + std::string(limits.maxBytes - 7, 'x') + tail;
    ASSERT_EQ(exact.size(), limits.maxBytes);
    for (const auto& source : allSources()) {
        SCOPED_TRACE(source.name);
        EXPECT_NO_THROW(source.parse(XmlParser(limits), exact));
        try {
            // A blank after the document element is well-formed XML, so the size is the only
            // reason to refuse these 4,097 bytes.
            source.parse(XmlParser(limits), exact + " ");
            ADD_FAILURE() << "one byte too many was accepted";
        } catch (const XmlError& e) {
            EXPECT_EQ(e.message(), "document larger than 4096 bytes");
            EXPECT_NE(e.source().find("doc.xml"), std::string::npos) << e.what();
        }
    }
}

TEST(XmlParser, MalformedDocumentsNameTheLineAndTheFault) {
    const struct {
        std::string text;
        // Zero means that the position is not checked, as for the inputs that hold no element at
        // all.
        uint64_t line;
        std::string message;  // a part of the library's text
    } cases[] = {
        {"<r>\n  <a>\n  </b>\n</r>", 3, "end of tag 'a'"},
        {"<r>\n<a>text</a>\n", 3, "input ended"},
        {"<r>\n<a x=\"1\" x=\"2\"/>\n</r>", 2, "x"},
        {"<r/>\n<second/>", 2, ""},
        {"<r>\n\n<p:a/></r>", 3, "prefix"},
        {"<r>\xC3\x28</r>", 1, ""},
        {"", 0, ""},
        {"   \n  ", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const XmlError e = parseError(c.text);
        EXPECT_EQ(e.source(), "doc.xml");
        if (c.line != 0) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_GT(e.column(), 0u);
            // rfind with position 0 can match only at the start, so this is a prefix check: what()
            // begins with source, line and a colon.
            EXPECT_EQ(std::string(e.what()).rfind("doc.xml:" + std::to_string(c.line) + ":", 0), 0u) << e.what();
        }
        // Needed beside the search below: an empty expected part is found in any text, even an
        // empty one.
        EXPECT_FALSE(e.message().empty());
        EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
    }
}

TEST(XmlParser, FileErrorsNameThePathAndLeaveNoDescriptor) {
    vormtest::TempDir dir;
    vormtest::writeFile(dir / "bad.xml", "<r>\n<a></r>");
    vormtest::writeFile(dir / "good.xml", "<r/>");
    // Counted before the first parse, so a descriptor left open by any of the parses below, failed
    // or successful, makes the final count differ.
    const int before = vormtest::openDescriptorCount();
    // Three stages of failure: the file cannot be opened, the path is a folder, and the content
    // breaks off during the parse with the file already open.
    const struct {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {dir / "missing.xml", "cannot open"},
        {dir.path(), "cannot open: is a folder"},
        {dir / "bad.xml", "end of tag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            XmlParser().parseFile(c.path);
            ADD_FAILURE() << "parsed";
        } catch (const XmlError& e) {
            EXPECT_EQ(e.source(), c.path.string());
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(c.path.string(), 0), 0u);
        }
    }
    { const XmlDocument doc = XmlParser().parseFile(dir / "good.xml"); }
    EXPECT_EQ(vormtest::openDescriptorCount(), before);
}

TEST(XmlParser, StreamReadErrorIsReported) {
    std::istringstream in("<r>");
    // The stream is broken before the first read, so no byte can be had from it, and the failure
    // must arrive as XmlError.
    in.setstate(std::ios::badbit);
    EXPECT_THROW(XmlParser().parseStream(in), XmlError);
}

TEST(XmlParser, ParsesOnSeveralThreadsAtOnce) {
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 50; ++i) {
                // The number is unique over all threads, since i stays below 100: thread 3 in
                // round 7 writes 307. A value that came from another thread's document would
                // therefore not match.
                const std::string text = "<r n=\"" + std::to_string(t * 100 + i) + "\">" + nested(10, "x") + "</r>";
                const XmlDocument doc = XmlParser().parseMemory(text);
                if (vorm::xml::attribute(doc.root(), "n") == std::to_string(t * 100 + i)) ++good;
                // A failing parse follows each good one, so error handling on one thread also
                // overlaps with parsing on the others.
                try {
                    XmlParser().parseMemory("<r><a></r>");
                } catch (const XmlError&) {
                    ++good;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    // 4 threads, 50 rounds and 2 points a round make 400. A wrong attribute or a missing error
    // lowers the count.
    EXPECT_EQ(good, 4 * 50 * 2);
}

}  // namespace
