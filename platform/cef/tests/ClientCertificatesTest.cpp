// The layer's certificate store, common names of distinguished names and menu labels.
#include "platform/cef/webkit/ClientCertificates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/cef/webkit/ContextMenu.h"
#include "testsupport/TestEnv.h"

namespace {

namespace fs = std::filesystem;

// The first CN counts, in either case of letters, wherever it stands. An escaped comma belongs to
// the value, so "CN=a\,b,O=x" gives "a,b". "+" separates attributes as "," does, while a "CN="
// inside another attribute's value is not a name: "OU=CN=fake,O=x" gives "".
TEST(ClientCertificatesTest, CommonNameOfADistinguishedName) {
    const struct {
        std::string name, commonName;
    } cases[] = {{"CN=Vorm CA,O=Harlund", "Vorm CA"},
                 {"O=Harlund,CN=Vorm CA", "Vorm CA"},
                 {"cn=lower", "lower"},
                 {"CN=a\\,b,O=x", "a,b"},
                 {"OU=CN=fake,O=x", ""},
                 {"O=x+CN=multi", "multi"},
                 {"CN=first,CN=second", "first"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(CefCommonNameOf(c.name), c.commonName) << c.name;
}

// GTK marks the accelerator with "_" where the menu model uses "&". A doubled "&&" is a literal
// ampersand, and a literal underscore must be doubled or GTK would take it for a mark.
TEST(ClientCertificatesTest, MenuLabelsBecomeGtkMnemonics) {
    EXPECT_EQ(CefMnemonicLabel("&Show DevTools"), "_Show DevTools");
    EXPECT_EQ(CefMnemonicLabel("Save && Quit"), "Save & Quit");
    EXPECT_EQ(CefMnemonicLabel("snake_case"), "snake__case");
    EXPECT_EQ(CefMnemonicLabel("plain"), "plain");
}

TEST(ClientCertificatesTest, StoreOffersPemFilesOfAPrivateFolderInNameOrder) {
    vormtest::TempDir dir;
    const fs::path store = dir / "store";
    fs::create_directory(store);
    // Makes b before a, so name order differs from creation order. Each .pem holds a certificate
    // followed by its key; c.pem has the right extension but no certificate, and d.txt the wrong
    // extension. Needs a shell and the openssl tool.
    const std::string make = "cd '" + store.string() +
                             "' && for n in b a; do openssl req -x509 -newkey ec "
                             "-pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $n.key -out $n.crt -days 1 "
                             "-subj \"/CN=user-$n\" >/dev/null 2>&1 && cat $n.crt $n.key > $n.pem && rm $n.crt $n.key; "
                             "done && echo broken > c.pem && echo other > d.txt";
    ASSERT_EQ(std::system(make.c_str()), 0);

    // Read and search rights for the group are enough to refuse the whole folder, even though it
    // holds usable certificates.
    fs::permissions(store, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    std::string whyNot;
    EXPECT_TRUE(CefLoadClientCertificates(store, whyNot).empty());
    EXPECT_NE(whyNot.find("is not private to the user"), std::string::npos) << whyNot;

    fs::permissions(store, fs::perms::owner_all);
    whyNot.clear();
    const auto offered = CefLoadClientCertificates(store, whyNot);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0]->GetSubject()->GetCommonName(), "user-a");
    EXPECT_EQ(offered[1]->GetSubject()->GetCommonName(), "user-b");
    EXPECT_EQ(offered[0]->GetIssuer()->GetCommonName(), "user-a");  // self-signed
    // A file that cannot be read as a certificate is named in the reason but does not hold back
    // the others, so the reason can be set while certificates are offered.
    EXPECT_NE(whyNot.find("c.pem"), std::string::npos) << whyNot;

    whyNot.clear();
    // A missing folder gives an empty list and a reason.
    EXPECT_TRUE(CefLoadClientCertificates(dir / "missing", whyNot).empty());
    EXPECT_FALSE(whyNot.empty());
}

}  // namespace
