// Server and client certificates of the built program under Xvfb, against openssl s_server with
// a CA, server and client certificates made by the test. The test CA is trusted only inside the
// client's own mount namespace, over the system's CA bundle.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "NativeClient/tests/ClientProcess.h"
#include "NativeClient/tests/LoopbackServer.h"
#include "testsupport/TestEnv.h"
#include "testsupport/XProbe.h"

using namespace nctest;
using vormtest::WindowInfo;
using vormtest::XProbe;

namespace {

namespace fs = std::filesystem;

const char* SystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// Makes the test's certificates with openssl: ca, self-signed server, server by ca, client CA and
// client certificates (certificate and key in one PEM file).
void makeCertificates(const fs::path& dir) {
    const std::string script = R"(set -e
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
ca() { key "$1.key"; openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" 2>/dev/null; }
issue() {  # name, CN, CA, extension, days (-1: expired)
  key "$1.key"; openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -out "$1.pem" -days "${5:-2}" -extfile "$1.ext" 2>/dev/null
  cat "$1.pem" "$1.key" > "$1.both.pem"
}
ca ca "Vorm Test CA"
ca clientca "Vorm Client CA"
ca otherca "Other CA"
issue server 127.0.0.1 ca "subjectAltName=IP:127.0.0.1"
key self.key
openssl req -x509 -new -key self.key -out self.pem -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
issue wronghost wrong.example ca "subjectAltName=DNS:wrong.example"
issue expired 127.0.0.1 ca "subjectAltName=IP:127.0.0.1" -1
issue client-a client-a otherca "extendedKeyUsage=clientAuth"
issue client-b client-b clientca "extendedKeyUsage=clientAuth"
issue client-c client-c clientca "extendedKeyUsage=clientAuth"
)";
    vormtest::writeFile(dir / "make.sh", script);
    ASSERT_EQ(std::system(("bash '" + (dir / "make.sh").string() + "' '" + dir.string() + "'").c_str()), 0);
}

// openssl s_server on a free loopback port; its standard error receives the verification lines.
class TlsServer {
public:
    TlsServer(const fs::path& dir, const std::string& certificate, bool askForClient)
        : port_(vormtest::freeLoopbackPort()),
          out_(dir / ("server-" + std::to_string(port_) + ".out")),
          err_(dir / ("server-" + std::to_string(port_) + ".err")) {
        // -WWW serves files relative to the working folder: the test's page "/page.html".
        vormtest::writeFile(dir / "page.html", "<html><head><title>TLS page</title></head><body>tls</body></html>");
        std::string command = "cd '" + dir.string() +
                              "' && exec openssl s_server -accept 127.0.0.1:" + std::to_string(port_) + " -cert " +
                              certificate + ".pem -key " + certificate + ".key -WWW";
        if (askForClient) command += " -verify 2 -CAfile clientca.pem";
        process_.emplace(std::vector<std::string>{"-c", command}, std::map<std::string, std::optional<std::string>>{},
                         out_.string(), "/bin/sh", err_.string());
        EXPECT_TRUE(
            vormtest::waitFor([&] { return fs::exists(out_) && contains(vormtest::readFile(out_), "ACCEPT"); }));
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
    std::string log() const { return vormtest::readFile(out_) + vormtest::readFile(err_); }

private:
    int port_;
    fs::path out_, err_;
    std::optional<ClientProcess> process_;
};

// A server that takes every connection and never answers: a TLS handshake with it never ends.
class SilentServer {
public:
    SilentServer() : port_(vormtest::freeLoopbackPort()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("cannot listen on port " + std::to_string(port_));
    }
    ~SilentServer() {
        for (const int fd : taken_) ::close(fd);
        ::close(listener_);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/page.html"; }
    // Takes the connections waiting now: how many have come so far.
    size_t connections() {
        for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        return taken_.size();
    }

private:
    uint16_t port_;
    int listener_ = -1;
    std::vector<int> taken_;
};

// True when this user may make a mount namespace (unshare -m as root, -rm otherwise).
bool namespacesAllowed(std::string& unshare) {
    unshare = ::geteuid() == 0 ? "-m" : "-rm";
    return std::system(("unshare " + unshare + " sh -c 'mount --bind /dev/null /dev/null' >/dev/null 2>&1").c_str()) ==
           0;
}

class TlsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { makeCertificates(certs.path()); }

    // The program, run trusting the test CA alone.
    std::string trustingClient(const std::string& unshare) {
        const fs::path wrapper = certs / "client-in-namespace";
        vormtest::writeFile(wrapper, "#!/bin/sh\nexec unshare " + unshare + " sh -c 'mount --bind \"$0\" " +
                                         SystemBundle + " && exec \"$@\"' '" + (certs / "ca.pem").string() +
                                         "' '" VORM_NATIVE_CLIENT "' \"$@\"\n");
        ::chmod(wrapper.c_str(), 0700);
        return wrapper.string();
    }

    // The client, trusting the test CA alone, on url; waits for a window captioned title.
    void runTrusting(const std::string& unshare, const std::string& url, const std::string& title) {
        ClientProcess client({"--url=" + url, "--windowsize=640,480"}, {}, "", trustingClient(unshare));
        const auto window = x.waitForWindow(title);
        ASSERT_TRUE(window) << browserLog();
        x.requestClose(window->id);
        EXPECT_EQ(client.waitForExit(), std::optional<int>(0)) << browserLog();
    }

    void storeClientCertificates() {
        const fs::path store = fs::path(std::getenv("APPDATA")) / "Harlund" / "Vorm" / "ClientCertificates";
        fs::create_directories(store);
        fs::permissions(store, fs::perms::owner_all);
        fs::copy_file(certs / "client-a.both.pem", store / "a.pem");
        fs::copy_file(certs / "client-b.both.pem", store / "b.pem");
        fs::copy_file(certs / "client-c.both.pem", store / "c.pem");
    }

    vormtest::TempDir certs;
    XProbe x;
};

const std::string PolicyKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Policies\\Google\\Chrome\\AutoSelectCertificateForUrls]\n";

// The window shows the error page, whatever its code; none when the program ends first.
std::optional<WindowInfo> waitForErrorPage(XProbe& x, ClientProcess& client) {
    std::optional<WindowInfo> window;
    vormtest::waitFor([&] {
        for (const auto& shown : x.windows())
            if (shown.title.rfind("Connection failed (", 0) == 0) window = shown;
        return window.has_value() || !client.running();
    });
    return window;
}

// The certificate is refused and the page never asked for. Mostly the load itself meets the
// certificate (-202, unknown authority); now and then the engine's own early connect to the
// server refuses it just as the load takes that connection over, and the load ends as a failed
// connection (-104) that never saw the certificate.
TEST_F(TlsWindowTest, ASelfSignedServerGetsTheErrorPage) {
    TlsServer server(certs.path(), "self", false);
    writeRegistry(true);
    ClientProcess client({"--url=" + server.url(), "--windowsize=640,480"});
    const auto window = waitForErrorPage(x, client);
    ASSERT_TRUE(window) << browserLog();
    const std::string log = browserLog();
    if (window->title == "Connection failed (-104)") {
        EXPECT_TRUE(contains(log, "NativeClient::OnLoadError:Operation was cancelled: " + server.url())) << log;
    } else {
        EXPECT_EQ(window->title, "Connection failed (-202)");
        EXPECT_TRUE(contains(log, "NativeClient::OnCertificateError")) << log;
    }
    EXPECT_FALSE(contains(server.log(), "GET /page.html")) << server.log();
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

// A load the engine gives up by itself shows the error page rather than a blank window: the
// engine's own early connect to the server times out (after 10 s) while the load waits on it.
TEST_F(TlsWindowTest, AServerThatNeverFinishesTheHandshakeGetsTheErrorPage) {
    SilentServer server;
    writeRegistry(true);
    ClientProcess client({"--url=" + server.url(), "--windowsize=640,480"});
    const auto window = waitForErrorPage(x, client);
    ASSERT_TRUE(window) << server.connections() << " connections\n" << browserLog();
    EXPECT_EQ(window->title, "Connection failed (-104)");
    const std::string log = browserLog();
    EXPECT_TRUE(contains(log, "NativeClient::OnLoadError:Operation was cancelled: " + server.url())) << log;
    EXPECT_TRUE(contains(log, "Error page, code -104: " + server.url())) << log;
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

// Sub-frames whose server certificate fails show the error page with the failure's own code, the
// certificate refused and logged as for the main frame; a frame that loaded stays, also when the
// page's own request for its address fails.
TEST_F(TlsWindowTest, EverySubFrameWithAFailingCertificateShowsTheErrorPageWithItsCode) {
    std::string unshare;
    const bool trusting = namespacesAllowed(unshare);  // without, only the unknown authority is shown
    struct Case {
        const char* certificate;
        int code;
    };
    std::vector<Case> cases = {{"self", -202}};
    if (trusting) cases.insert(cases.end(), {{"wronghost", -200}, {"expired", -201}});
    std::vector<std::unique_ptr<TlsServer>> servers;
    for (const auto& c : cases) servers.push_back(std::make_unique<TlsServer>(certs.path(), c.certificate, false));

    LoopbackServer page;
    // Another origin: the page's own fetch of it is refused (no CORS header), the frame is not.
    const std::string fine = page.url("localhost", "/fine");
    page.route("/fine", 200,
               "<html><head><title>Fine</title></head><body style='background:#c0ffc0'>fine</body></html>");
    std::string frames;
    for (size_t i = 0; i < servers.size(); ++i)
        frames += "<iframe style='left: " + std::to_string(i * 220) + "px' src='" + servers[i]->url() + "'></iframe>";
    frames += "<iframe id='fine' style='left: 660px' src='" + fine + "'></iframe>";
    page.route("/frames", 200,
               "<html><head><title>Frames</title><style>body { margin: 0; background: #c0c0ff; } "
               "iframe { position: absolute; top: 0; width: 200px; height: 100%; border: 0; }</style></head><body>" +
                   frames +
                   "<script>fetch('" + fine +
                   "').then(function () { console.log('RESULT fetch read END'); },"
                   " function () { console.log('RESULT fetch refused END'); });</script></body></html>");
    writeRegistry(true);
    ClientProcess client({"--url=" + page.url("/frames"), "--windowsize=900,600", "--windowpos=0,0"}, {}, "",
                         trusting ? trustingClient(unshare) : VORM_NATIVE_CLIENT);
    const auto window = x.waitForWindow("Frames");
    ASSERT_TRUE(window) << browserLog();
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(x.waitForColour(5 + static_cast<int>(i) * 220, 5, 0xf2f4f8)) << cases[i].certificate << "\n"
                                                                                  << browserLog();
    EXPECT_EQ(waitForResult("fetch"), std::optional<std::string>("refused"));
    screenshot(x, "error-page-certificate-sub-frames");
    const std::string log = browserLog();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(contains(log, "Error page, code " + std::to_string(cases[i].code) + ": " + servers[i]->url()))
            << cases[i].certificate << "\n" << log;
        EXPECT_TRUE(contains(log, "NativeClient::OnLoadError:Unacceptable TLS certificate: " + servers[i]->url()))
            << cases[i].certificate;
        EXPECT_FALSE(contains(servers[i]->log(), "GET /page.html")) << cases[i].certificate;  // refused
    }
    size_t certificateErrors = 0;
    for (size_t at = log.find("NativeClient::OnCertificateError"); at != std::string::npos;
         at = log.find("NativeClient::OnCertificateError", at + 1))
        ++certificateErrors;
    EXPECT_EQ(certificateErrors, cases.size());
    EXPECT_TRUE(x.waitForColour(665, 5, 0xc0ffc0));
    EXPECT_FALSE(contains(log, ": " + fine)) << log;  // no load error, no error page for the frame that loaded
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
}

// A frame that has loaded and then navigates itself to a server whose certificate fails shows the
// error page with the failure's code in its own place.
TEST_F(TlsWindowTest, AFrameThatNavigatesToAFailingCertificateShowsTheErrorPage) {
    std::string unshare;
    const bool trusting = namespacesAllowed(unshare);  // without, only the unknown authority is shown
    TlsServer server(certs.path(), trusting ? "wronghost" : "self", false);
    const int code = trusting ? -200 : -202;
    LoopbackServer page;
    page.route("/leaves", 200,
               "<html><body style='background: #c0ffc0'><script>addEventListener('load', function () {"
               " setTimeout(function () { location.href = '" +
                   server.url() + "'; }, 0); });</script></body></html>");
    page.route("/frames", 200,
               "<html><head><title>Frames</title><style>body { margin: 0; background: #c0c0ff; } "
               "iframe { position: absolute; top: 0; left: 0; width: 400px; height: 100%; border: 0; }</style>"
               "</head><body><iframe src='/leaves'></iframe></body></html>");
    writeRegistry(true);
    ClientProcess client({"--url=" + page.url("/frames"), "--windowsize=900,600", "--windowpos=0,0"}, {}, "",
                         trusting ? trustingClient(unshare) : VORM_NATIVE_CLIENT);
    const auto window = x.waitForWindow("Frames");
    ASSERT_TRUE(window) << browserLog();
    EXPECT_TRUE(x.waitForColour(5, 5, 0xf2f4f8)) << browserLog() << rendererLog();
    EXPECT_TRUE(x.waitForColour(425, 5, 0xc0c0ff));  // the page stays
    x.requestClose(window->id);
    EXPECT_EQ(client.waitForExit(), std::optional<int>(0));
    EXPECT_TRUE(contains(browserLog(), "Error page, code " + std::to_string(code) + ": " + server.url())) << browserLog();
    EXPECT_FALSE(contains(rendererLog(), "No frame shows")) << rendererLog();
}

TEST_F(TlsWindowTest, TheServerReceivesTheStoredCertificateThePolicyChoosesOrNone) {
    std::string unshare;
    if (!namespacesAllowed(unshare)) GTEST_SKIP() << "mount namespaces are refused here: the test CA cannot be trusted";
    storeClientCertificates();

    TlsServer chosen(certs.path(), "server", true);
    writeRegistry(true,
                  PolicyKey +
                      R"("1"="{\"pattern\":\"https://127.0.0.1\",\"filter\":{\"ISSUER\":{\"CN\":\"Vorm Client CA\"}}}")"
                      "\n");
    runTrusting(unshare, chosen.url(), "TLS page");
    EXPECT_TRUE(vormtest::waitFor([&] { return contains(chosen.log(), "CN = client-b"); })) << chosen.log();
    EXPECT_FALSE(contains(chosen.log(), "CN = client-a"));
    EXPECT_FALSE(contains(chosen.log(), "CN = client-c"));

    TlsServer none(certs.path(), "server", true);
    writeRegistry(
        true,
        PolicyKey +
            R"("1"="{\"pattern\":\"https://[*.]portal.example\",\"filter\":{\"ISSUER\":{\"CN\":\"Vorm Client CA\"}}}")"
            "\n");
    runTrusting(unshare, none.url(), "TLS page");
    EXPECT_FALSE(contains(none.log(), "CN = client-")) << none.log();
    EXPECT_TRUE(contains(browserLog(), "No policy definition found for certificate selection"));
}

}  // namespace
