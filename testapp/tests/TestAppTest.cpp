// The main window, module tabs and link tabs of Kestrin on SimPDU, in a temp tree.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QHeaderView>
#include <QTest>
#include <QWheelEvent>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "lib/ModuleFolder.h"
#include "lib/tests/LogCapture.h"
#include "testapp/CLLDataModel.h"
#include "testapp/CLLEventsModel.h"
#include "testapp/CLLTab.h"
#include "testapp/CLibrary.h"
#include "testapp/ComPrimitiveModel.h"
#include "testapp/ModuleTab.h"
#include "testapp/NewCoP.h"
#include "testapp/PDUEvent.h"
#include "testapp/TestApp.h"
#include "testapp/VendorText.h"
#include "testapp/tests/ComboChoice.h"
#include "testapp/tests/KestrinTree.h"
#include "testapp/tests/ScriptedPrompter.h"
#include "testsupport/QtTest.h"

namespace {

using vormtest::qtWaitFor;

std::size_t count(const std::vector<std::string>& lines) { return lines.size(); }

// The temp tree exists from construction on, but the window is built only by start(). A test can
// therefore change the scenario, the files or the environment first and have the window read the
// changed state.
class Kestrin : public ::testing::Test {
protected:
    explicit Kestrin(const std::string& modules = "module 1 1 AVAIL VCI='A 1' SN='42'\n") : tree(modules) {}
    // The window goes first, so that the API calls of its teardown still find the temp tree and
    // its boxes still find the prompter.
    ~Kestrin() override { app.reset(); }

    // The new window is built before the assignment destroys the old one. A test that starts a
    // second time resets app first, so that two windows never exist together.
    void start() { app = std::make_unique<TestApp>(); }
    template <class T = QWidget>
    T* child(const char* name) const {
        // A wrong object name is reported here by that name. The link tabs inside the window have
        // a "tabWidget" too; asked from the window, findChild() gives the one nearest to it, which
        // holds the module tabs.
        T* found = app->findChild<T*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    QListWidget* list() const { return child<QListWidget>("listWidget"); }
    QTableView* table() const { return child<QTableView>("tableView"); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    // Page 0 is where implementation and module are chosen, page 1 holds the module tabs.
    int page() const { return child<QStackedWidget>("stackedWidget")->currentIndex(); }
    void pick(int row) { list()->setCurrentRow(row); }
    ModuleTab* currentModule() const {
        return qobject_cast<ModuleTab*>(child<QTabWidget>("tabWidget")->currentWidget());
    }
    // Picks the implementation, selects its first module and presses Continue.
    ModuleTab* openModule(int apiRow, int moduleRow = 0) {
        // The order matters: picking the implementation fills the module table, and the row
        // selected in it enables Continue.
        pick(apiRow);
        table()->selectRow(moduleRow);
        // The tab is opened within the click and made current. If Continue is refused, the next
        // line returns whatever tab was current before, or null when there is none.
        button("pushContinue")->click();
        return currentModule();
    }
    static CLLTab* currentLink(ModuleTab* module) { return qobject_cast<CLLTab*>(module->linkTabs()->currentWidget()); }
    // Connects the module (one link tab opens) and chooses UDS on CAN, resource 10.
    CLLTab* connectedModuleWithLinkChoice(ModuleTab* module) {
        // The button keeps this object name in both states. On a module that is not connected it
        // connects, and afterwards its text reads "PDUModuleDisconnect".
        module->findChild<QPushButton*>("pushPDUModuleDisconnect")->click();
        CLLTab* link = currentLink(module);
        auto* protocols = link->findChild<QComboBox*>("listProtocol");
        // Choosing the protocol also fills the bus type and resource lists, so one choice is
        // enough to make the link creatable.
        protocols->setCurrentIndex(protocols->findText("ISO_15765_3_on_ISO_15765_2"));
        return link;
    }
    // "connectButton" has three uses in turn: the first press creates the link, the second
    // connects it, the third disconnects it. Tests that need a connected link therefore press it
    // twice.
    static void press(CLLTab* link, const char* name) { link->findChild<QPushButton*>(name)->click(); }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& asked : prompter.asked) out.push_back(asked.title);
        return out;
    }

    // The members are built in this order: the log is captured and the prompter installed before
    // any window exists, so messages and boxes from the window's construction are caught too.
    vormtest::LogCapture log;
    vormtest::KestrinTree tree;
    vormtest::ScriptedPrompter prompter;
    std::unique_ptr<TestApp> app;
};

// Blanks, "=" and quotes divide the text, and blanks inside quotes stay but shrink to one. The
// third case shows that blanks around "=" and behind a closing quote leave empty tokens, while
// "a==b" leaves none.
TEST(VendorText, TokensKeysAndValues) {
    struct Case {
        const char* text;
        QStringList tokens;
    } cases[] = {
        {"VCI='A 1' SN='42'", {"VCI", "A 1", "SN", "42"}},
        {"A'B", {"A", "B"}},
        {"  Name =  'two   words'  ", {"Name", "", "two words", ""}},
        {"", {}},
        {"a==b", {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(kestrin::vendorTokens(c.text), c.tokens) << c.text;
    // Keys sit at the even positions and values at the odd ones, counted from 0, so both lists
    // depend on the tokens being in strict pairs.
    EXPECT_EQ(kestrin::evenTokens({"VCI", "A 1", "SN", "42"}), QStringList({"VCI", "SN"}));
    EXPECT_EQ(kestrin::oddTokens({"VCI", "A 1", "SN", "42"}), QStringList({"A 1", "42"}));
}

TEST_F(Kestrin, StartUpListsImplementationsAndLoadsEachOnce) {
    start();
    // Stops the test before the items are read, since item() gives a null pointer for a row that
    // does not exist.
    ASSERT_EQ(list()->count(), 6);
    EXPECT_EQ(list()->item(0)->text(), "SIM_A (Vorm, Simulated A)");
    EXPECT_EQ(list()->item(3)->text(), "PARTIAL (Vorm, Missing a function)");
    EXPECT_EQ(page(), 0);
    // Nothing is selected after the start, so there is no module table to use and no way forward
    // yet.
    EXPECT_FALSE(table()->isEnabled());
    EXPECT_FALSE(button("pushContinue")->isEnabled());
    EXPECT_FALSE(button("pushModules")->isEnabled());

    pick(0);
    pick(1);
    // Going back to the first implementation must use the library already loaded: three picks give
    // two PDUConstruct calls.
    pick(0);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(count(tree.recorded("PDUConstruct")), 2u) << "A and B constructed once each";
    // 4294967295 is PDU_HANDLE_UNDEF in decimal. Each implementation gets one callback registered
    // without a module or a link.
    EXPECT_EQ(count(tree.recorded("PDURegisterEventCallback 4294967295 4294967295")), 2u);
    EXPECT_EQ(app->currentLibrary(), "SIM_A");
    EXPECT_TRUE(table()->isEnabled());

    const QStandardItemModel& model = app->moduleModel();
    QStringList headers;
    // Three fixed columns come first, then one for each key in the module's vendor name and
    // additional info.
    for (int c = 0; c < model.columnCount(); ++c) headers << model.headerData(c, Qt::Horizontal).toString();
    // SimPDU's additional info "SimPDU" is one key without value.
    EXPECT_EQ(headers, QStringList({"hMod", "ModuleType", "Status", "VCI", "SN", "SimPDU"}));
    ASSERT_EQ(model.rowCount(), 1);
    QStringList cells;
    // item() is null for a cell that was never filled; such a cell is written as "-" here, as the
    // last column is for a key without a value.
    for (int c = 0; c < model.columnCount(); ++c) cells << (model.item(0, c) ? model.item(0, c)->text() : "-");
    EXPECT_EQ(cells, QStringList({"1", "1", "PDU_MODST_AVAIL", "A 1", "42", "-"}));
    vormtest::shot(app.get(), "TestApp-selection-page");
}

class KestrinPlainNames : public Kestrin {
protected:
    // The first module has a vendor name without any key and value, the second has two pairs.
    KestrinPlainNames() : Kestrin("module 1 1 AVAIL A'B\nmodule 2 1 NOT_READY VCI='x' SN='7'\n") {}
};

TEST_F(KestrinPlainNames, NameWithoutKeysGivesOneCellPerTokenAndHeadersFromTheFirstModule) {
    start();
    pick(0);
    const QStandardItemModel& model = app->moduleModel();
    ASSERT_EQ(model.rowCount(), 2);
    // The first module decides the headers for the whole table. As its name has no keys, the
    // vendor columns start with the plain "pVendorModuleName", and the second module adds just its
    // values "x" and "7" without its keys VCI and SN.
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "pVendorModuleName");
    EXPECT_EQ(model.item(0, 3)->text(), "A");
    EXPECT_EQ(model.item(0, 4)->text(), "B");
    EXPECT_EQ(model.item(1, 2)->text(), "PDU_MODST_NOT_READY");
    EXPECT_EQ(model.item(1, 3)->text(), "x");
    EXPECT_EQ(model.item(1, 4)->text(), "7");
}

TEST_F(Kestrin, LibraryFileInItsLinuxForm) {
    start();
    pick(4);  // "file://<folder>/SimDll.dll" loads <folder>/libSimDll.so
    // The text behind << is evaluated only when the check fails, so asked[0] is read only if there
    // is a box.
    EXPECT_TRUE(prompter.asked.empty()) << prompter.asked[0].text.toStdString();
    EXPECT_EQ(app->libraries().count("DLL"), 1u);
    pick(5);  // "FILE://" is no prefix to drop: the name stays as written and does not load
    // A library that does not load gives two boxes, one from loading the file and one from the
    // failed CLibrary; only the first is looked at here.
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[0].title, "Library Load failure");
    EXPECT_TRUE(prompter.asked[0].text.contains("FILE:/")) << prompter.asked[0].text.toStdString();
    EXPECT_EQ(app->libraries().count("UPPER"), 0u);
}

TEST_F(Kestrin, EmptyRootFileVariableListsNothing) {
    ::setenv("PDU_ROOT_FILE", "", 1);
    // A variable that is set but empty still counts as the named root file, so there is no fall
    // back to the registry and the window opens with an empty list.
    start();
    EXPECT_EQ(list()->count(), 0);
    EXPECT_FALSE(button("pushContinue")->isEnabled());
    EXPECT_FALSE(button("pushModules")->isEnabled());
}

TEST_F(Kestrin, NoRootLocationStopsTheWindow) {
    ::unsetenv("PDU_ROOT_FILE");
    ::setenv("VORM_REGISTRY", (tree.folder() / "none.reg").c_str(), 1);
    // Neither source names a file: the variable is unset and the registry file does not exist.
    // rootFilePath() reports that as an empty optional, while the window's constructor turns it
    // into an exception.
    EXPECT_FALSE(TestApp::rootFilePath());
    try {
        TestApp window;
        // Reached only when the constructor did not throw.
        ADD_FAILURE() << "built without a root file";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to read key!");
    }
    // The registry is given as an exported text file with CRLF line ends. With PDU_ROOT_FILE
    // unset, its "Root File" value is the one that counts.
    vormtest::writeFile(tree.folder() / "root.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API]\r\n"
                        "\"Root File\"=\"/opt/pdu/root.xml\"\r\n");
    ::setenv("VORM_REGISTRY", (tree.folder() / "root.reg").c_str(), 1);
    EXPECT_EQ(TestApp::rootFilePath().value_or(""), "/opt/pdu/root.xml");
    // 256 characters, one above the limit, so the value is treated like a missing one instead of
    // being cut.
    vormtest::writeFile(tree.folder() / "long.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API]\r\n"
                        "\"Root File\"=\"" +
                            std::string(256, 'x') + "\"\r\n");
    ::setenv("VORM_REGISTRY", (tree.folder() / "long.reg").c_str(), 1);
    EXPECT_FALSE(TestApp::rootFilePath()) << "longer than 255 bytes counts as unreadable";
}

// A root file named that is not there is said on the log (standard error) with its path and what
// names it; the list stays empty.
TEST_F(Kestrin, AMissingRootFileIsSaidWithItsPath) {
    // The folder "gone" is not created, so the path is well formed but leads nowhere.
    const std::string missing = (tree.folder() / "gone" / "pdu_api_root.xml").string();
    vormtest::writeFile(tree.folder() / "root.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D-PDU API]\r\n"
                        "\"Root File\"=\"" +
                            missing + "\"\r\n");
    const struct {
        const char* variable;  // PDU_ROOT_FILE, else the registry's "Root File" names the file
        std::string value;
        std::string said;
    } cases[] = {
        {"PDU_ROOT_FILE", missing, "the root file named by PDU_ROOT_FILE is not found: \"" + missing + "\""},
        {"PDU_ROOT_FILE", "file://" + missing,
         "the root file named by PDU_ROOT_FILE is not found: \"" + missing + "\""},
        {"PDU_ROOT_FILE", "", "the root file named by PDU_ROOT_FILE is not found: \"\""},
        {"VORM_REGISTRY", (tree.folder() / "root.reg").string(),
         "the root file named by \"Root File\" under HKLM\\SOFTWARE\\D-PDU API is not found: \"" + missing + "\""},
    };
    for (const auto& c : cases) {
        // PDU_ROOT_FILE is unset before each case because it goes before the registry; left over
        // from the third case it would hide the registry file of the fourth.
        SCOPED_TRACE(c.value);
        ::unsetenv("PDU_ROOT_FILE");
        ::setenv(c.variable, c.value.c_str(), 1);
        // Three of the messages have the same wording, so the log is emptied to be sure that the
        // line found comes from this case.
        log.clear();
        start();
        EXPECT_EQ(list()->count(), 0);
        EXPECT_NE(log.text().find(c.said + "\n"), std::string::npos) << log.text();
        // The missing file has to be noticed before the parser is asked; its own message would not
        // name the source of the path.
        EXPECT_EQ(log.text().find("Failed to parse"), std::string::npos) << log.text();
        app.reset();
    }
}

TEST_F(Kestrin, LibraryThatDoesNotLoad) {
    start();
    pick(2);
    // Two boxes in a row: the first names the file that would not load, the second gives the
    // status that CLibrary ended with, 1, which is PDU_ERR_FCT_FAILED.
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[0].title, "Library Load failure");
    // Only the start is compared, because the reason given by the system's loader differs between
    // systems.
    EXPECT_TRUE(prompter.asked[0].text.startsWith("Unable to load " +
                                                  QString::fromStdString((tree.folder() / "libNothing.so").string())))
        << prompter.asked[0].text.toStdString();
    EXPECT_EQ(prompter.asked[1].title, "Load failure");
    EXPECT_EQ(prompter.asked[1].text, "CLibrary instantiation failed: 1");
    // A library that failed must not stay in the map, otherwise a later pick would take it for
    // loaded.
    EXPECT_TRUE(app->libraries().empty());
    EXPECT_FALSE(table()->isEnabled());
}

TEST_F(Kestrin, MissingCableDescriptionIsNamedInTheLoadFailure) {
    // The library itself can be loaded here, so there is no "Library Load failure" box. The load
    // stops at the description and never gets to PDUConstruct.
    std::filesystem::remove(tree.folder() / "cdf.xml");
    start();
    pick(0);
    ASSERT_EQ(titles(), std::vector<QString>({"Load failure"}));
    const std::string cdf = "file://" + (tree.folder() / "cdf.xml").string();
    EXPECT_EQ(prompter.asked[0].text,
              QString::fromStdString("CLibrary instantiation failed: 1\nUnable to parse CDF: " + cdf));
    EXPECT_EQ(prompter.asked[0].informativeText,
              QString::fromStdString("PDU_ERR_FCT_FAILED (" + (tree.folder() / "libSimA.so").string() + ")"));
    EXPECT_TRUE(app->libraries().empty());
    EXPECT_TRUE(tree.recorded("PDUConstruct").empty());
}

TEST_F(Kestrin, FailingConstructionIsDestructedOnceAndTriedAgain) {
    // The scenario makes PDUConstruct return 0x30. That is the 48 in the second box and
    // PDU_ERR_RESOURCE_BUSY in the reason of both.
    tree.rewriteScenario("module 1 1 AVAIL VCI\nstatus PDUConstruct 0x30\n");
    start();
    pick(0);
    EXPECT_EQ(titles(), std::vector<QString>({"Error!", "Load failure"}));
    EXPECT_EQ(prompter.asked[0].text, "PDUConstruct Failed");
    EXPECT_EQ(prompter.asked[1].text, "CLibrary instantiation failed: 48");
    // The boxes name the reason and the library.
    EXPECT_EQ(prompter.asked[0].informativeText, "PDU_ERR_RESOURCE_BUSY");
    EXPECT_EQ(prompter.asked[1].informativeText,
              QString::fromStdString("PDU_ERR_RESOURCE_BUSY (" + (tree.folder() / "libSimA.so").string() + ")"));
    // Even a failed construction is followed by a PDUDestruct, and by just one.
    EXPECT_EQ(tree.calls({"PDUConstruct", "PDUDestruct"}), std::vector<std::string>({"PDUConstruct", "PDUDestruct"}));
    EXPECT_TRUE(app->libraries().empty());
    // Setting the row that is already selected would change nothing, so the selection is cleared
    // to make the second pick a new one.
    list()->clearSelection();
    pick(0);
    EXPECT_EQ(count(tree.recorded("PDUConstruct")), 2u) << "selecting it again tries again";
}

TEST_F(Kestrin, MissingExportIsNamedAndNeverCalled) {
    start();
    pick(3);
    ASSERT_FALSE(prompter.asked.empty());
    // One export missing from the library is reported, but the implementation stays usable: the
    // module below still opens and connects.
    EXPECT_EQ(prompter.asked[0].title, "Library Load failure");
    EXPECT_TRUE(prompter.asked[0].text.contains("PDUGetConflictingResources"));
    // The box about the missing export has been checked.
    prompter.asked.clear();
    table()->selectRow(0);
    button("pushContinue")->click();
    CLLTab* link = connectedModuleWithLinkChoice(currentModule());
    // Choosing the resource asks for conflicts. In place of the function the library lacks, the
    // function table answers PDU_ERR_FCT_FAILED, and the field shows that status.
    EXPECT_EQ(link->findChild<QLineEdit*>("resourceConflicts")->text(),
              "Failure getting conflicts; error PDU_ERR_FCT_FAILED!");
}

TEST_F(Kestrin, BareDescriptionNamesAreReadBesideTheProgramWhenAModuleOpens) {
    namespace fs = std::filesystem;
    // Bare names of files that lie beside the program only (the working folder is elsewhere).
    const std::string stem = "kestrin-bare-" + std::to_string(::getpid());
    // Removes the copies also when an ASSERT leaves the test early. fs::remove() accepts a file
    // that is already gone, as the second one is by the end of this test.
    struct Removed {
        std::vector<fs::path> files;
        ~Removed() {
            for (const auto& file : files) fs::remove(file);
        }
    } beside{{fs::path(ModuleFolder()) / (stem + "-mdf.xml"), fs::path(ModuleFolder()) / (stem + "-cdf.xml")}};
    fs::copy_file(tree.folder() / "mdf.xml", beside.files[0]);
    fs::copy_file(tree.folder() / "cdf.xml", beside.files[1]);
    const fs::path root = tree.folder() / "bare_root.xml";
    vormtest::writeFile(root, "<MVCI_PDU_API_ROOT><MVCI_PDU_API><SHORT_NAME>SIM_A</SHORT_NAME>"
                              "<DESCRIPTION>Bare</DESCRIPTION><SUPPLIER_NAME>Vorm</SUPPLIER_NAME>"
                              "<LIBRARY_FILE URI=\"" + (tree.folder() / "libSimA.so").string() + "\"/>"
                              "<MODULE_DESCRIPTION_FILE URI=\"" + stem + "-mdf.xml\"/>"
                              "<CABLE_DESCRIPTION_FILE URI=\"" + stem + "-cdf.xml\"/>"
                              "</MVCI_PDU_API></MVCI_PDU_API_ROOT>\n");
    ::setenv("PDU_ROOT_FILE", root.c_str(), 1);
    // The working folder belongs to the whole process, so it is remembered on construction and put
    // back on every way out of the test.
    struct WorkingFolder {
        fs::path before = fs::current_path();
        ~WorkingFolder() { fs::current_path(before); }
    } restored;
    // Neither description lies in this folder, so a bare name looked up in the working folder
    // would not be found.
    fs::current_path(tree.folder() / "..");
    start();
    ModuleTab* module = openModule(0);
    // No box means that both descriptions were found, and the program's folder is the one place
    // that holds them.
    EXPECT_EQ(titles(), std::vector<QString>{});
    ASSERT_TRUE(module);
    EXPECT_EQ(module->moduleLabel()->text(), "<b>Module</b>: SIM_A");

    // A file that is not there: the box names the reason and the library.
    app.reset();
    // Only the cable description is removed; it is missing when the new window loads the same
    // implementation again.
    fs::remove(beside.files[1]);
    start();
    openModule(0);
    ASSERT_EQ(titles(), std::vector<QString>{"Load failure"});
    EXPECT_EQ(prompter.asked[0].informativeText,
              QString::fromStdString("PDU_ERR_FCT_FAILED (" + (tree.folder() / "libSimA.so").string() + ")"));
}

TEST_F(Kestrin, ContinueOpensTheModuleOnceAndRefusesItTwice) {
    start();
    ModuleTab* module = openModule(0);
    ASSERT_TRUE(module);
    EXPECT_EQ(page(), 1);
    auto* tabs = child<QTabWidget>("tabWidget");
    EXPECT_EQ(tabs->tabText(0), "hMod: 0x1");
    EXPECT_EQ(module->moduleLabel()->text(), "<b>Module</b>: SIM_A");
    // Opening the module uses up the choice, so Continue is disabled until a row is selected
    // again.
    EXPECT_FALSE(button("pushContinue")->isEnabled());
    EXPECT_TRUE(prompter.asked.empty()) << prompter.asked[0].text.toStdString();

    // Goes back to the selection page with the module tab still open, which is why pushModules is
    // now enabled.
    button("pushNewModule")->click();
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(button("pushModules")->isEnabled());
    // Makes selectRow() a change of selection even if row 0 is still selected from the first time.
    table()->clearSelection();
    table()->selectRow(0);
    button("pushContinue")->click();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "New Module");
    EXPECT_EQ(prompter.asked[0].text, "Can't open the same module on the same library twice!  ");
    // After the refusal nothing is used up: Continue stays enabled, there is still one tab, and
    // the module page can be reached with pushModules.
    EXPECT_TRUE(button("pushContinue")->isEnabled());
    EXPECT_EQ(tabs->count(), 1);
    button("pushModules")->click();
    EXPECT_EQ(page(), 1);
}

TEST_F(Kestrin, ModuleConnectOpensOneLinkTabAndTheCascadeAsksOnce) {
    // Two conflict lines for resource 10 and none for the second resource, which gives "2
    // conflicts" and then "No conflicts" below.
    tree.rewriteScenario("module 1 1 AVAIL VCI='A 1' SN='42'\nconflict 10 1 13\nconflict 10 1 11\n");
    start();
    ModuleTab* module = openModule(0);
    CLLTab* link = connectedModuleWithLinkChoice(module);
    ASSERT_TRUE(link);
    EXPECT_EQ(module->linkTabs()->count(), 1);
    EXPECT_EQ(module->linkTabs()->tabText(0), "New CLL");
    EXPECT_EQ(module->findChild<QPushButton*>("pushPDUModuleDisconnect")->text(), "PDUModuleDisconnect");
    EXPECT_EQ(module->labelStatus()->text(), "PDU_MODST_READY");

    auto* protocols = link->findChild<QComboBox*>("listProtocol");
    // Choosing a protocol takes the placeholder out of the list: two entries remain of the three
    // that a fresh tab has.
    EXPECT_EQ(protocols->count(), 2) << "placeholder removed";
    EXPECT_EQ(protocols->itemText(0), "ISO_14230_3_on_ISO_14230_2");
    auto* busTypes = link->findChild<QComboBox*>("listBusType");
    EXPECT_EQ(busTypes->count(), 1);
    EXPECT_EQ(busTypes->currentText(), "ISO_11898_2_DWCAN");
    auto* resources = link->findChild<QComboBox*>("listResource");
    ASSERT_EQ(resources->count(), 2);
    EXPECT_EQ(resources->itemText(0), " [6, 14]");
    // The entry shows the pins, but its data holds the resource id, and that id is what the link
    // is created with.
    EXPECT_EQ(resources->currentData().toUInt(), 10u);
    // Filling the bus type and resource lists changes their current entries several times. The
    // conflicts must be asked for once, when the choice has settled.
    EXPECT_EQ(count(tree.recorded("PDUGetConflictingResources")), 1u) << "one conflict query";
    EXPECT_EQ(link->findChild<QLineEdit*>("resourceConflicts")->text(), "2 conflicts");
    resources->setCurrentIndex(1);
    EXPECT_EQ(link->findChild<QLineEdit*>("resourceConflicts")->text(), "No conflicts");
    vormtest::shot(app.get(), "TestApp-module-page");
}

TEST_F(Kestrin, LinkCreatedWithBothFlagsConnectedAndDisconnected) {
    start();
    ModuleTab* module = openModule(0);
    CLLTab* link = connectedModuleWithLinkChoice(module);
    // There is no link yet, so ComParams, a new ComPrimitive and the URID editor each have to end
    // in a box; together that makes the three counted below.
    press(link, "pushComParams");
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "No CLL is available");
    EXPECT_EQ(prompter.asked[0].text, "You must run PDUCreateComLogicalLink to continue...");
    module->newCoP();
    module->editURIDs();
    EXPECT_EQ(prompter.asked.size(), 3u);

    // Both flags are ticked before the link exists, because they are handed over when it is
    // created and their actions are disabled afterwards.
    for (QAction* action : link->findChild<QMenu*>("LinkFlagMenu")->actions()) action->setChecked(true);
    press(link, "connectButton");
    const auto created = tree.recorded("PDUCreateComLogicalLink");
    ASSERT_EQ(created.size(), 1u);
    // Module 1 and resource 10 are given by number, so the resource data is NULL.
    EXPECT_NE(created[0].find("PDUCreateComLogicalLink 1 10 NULL {NumFlagBytes=1 FlagData="), std::string::npos)
        << created[0];
    // The two flags are the two highest bits of one byte: 0x80 and 0x40 together give C0.
    EXPECT_NE(created[0].find("FlagData=C0}"), std::string::npos) << created[0];
    EXPECT_EQ(module->linkTabs()->tabText(0), "CLL 1");
    EXPECT_EQ(link->linkHandle(), 1u);
    // The link is bound to its resource now, so the choice that led to it is locked.
    EXPECT_FALSE(link->findChild<QComboBox*>("listProtocol")->isEnabled());
    for (QAction* action : link->findChild<QMenu*>("LinkFlagMenu")->actions()) EXPECT_FALSE(action->isEnabled());
    auto* connect = link->findChild<QPushButton*>("connectButton");
    EXPECT_EQ(connect->text(), "PDUConnect");
    connect->click();
    EXPECT_EQ(connect->text(), "PDUDisconnect");
    EXPECT_TRUE(link->isConnected());
    connect->click();
    EXPECT_EQ(connect->text(), "PDUConnect");
    EXPECT_EQ(tree.calls({"PDUConnect", "PDUDisconnect"}), std::vector<std::string>({"PDUConnect", "PDUDisconnect"}));
}

TEST_F(Kestrin, ActiveLinksQuestionNoChangesNothingYesClosesAll) {
    start();
    ModuleTab* module = openModule(0);
    CLLTab* link = connectedModuleWithLinkChoice(module);
    press(link, "connectButton");
    press(link, "connectButton");
    // Two more tabs that have no link. Of the three tabs one is active, and that one is enough to
    // raise the question.
    module->newCLL();
    module->newCLL();
    ASSERT_EQ(module->linkTabs()->count(), 3);
    const QString state = module->labelStatus()->text();

    prompter.buttons = {QMessageBox::No};
    // On a connected module moduleConnect() disconnects. The answer No has to leave tabs, link and
    // status as they were, with no call to the API.
    module->moduleConnect();
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text, "There are active CLLs.");
    EXPECT_EQ(prompter.asked[0].informativeText,
              "Do you want to continue? If you continue, these CLLs will be disconnected.");
    EXPECT_EQ(module->linkTabs()->count(), 3);
    EXPECT_TRUE(link->isConnected());
    EXPECT_EQ(module->labelStatus()->text(), state);
    EXPECT_TRUE(tree.recorded("PDUDisconnect").empty());

    prompter.buttons = {QMessageBox::Yes};
    module->moduleConnect();
    EXPECT_EQ(module->linkTabs()->count(), 0);
    EXPECT_FALSE(module->isConnected());
    // One PDUDisconnect and one PDUDestroyComLogicalLink for three tabs: those without a link are
    // closed without a call. The link has to be gone before its module is disconnected.
    EXPECT_EQ(tree.calls({"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect"}),
              std::vector<std::string>({"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect"}));
    EXPECT_EQ(module->labelStatus()->text(), "PDU_MODST_AVAIL");
}

// A connected link of module 1 with a STARTCOMM accepted through the dialog.
class KestrinLink : public Kestrin {
protected:
    // SimPDU answers just the request 3E 00. Other requests, such as 10 03, get no answer and end
    // in a receive timeout.
    explicit KestrinLink(const std::string& modules = "module 1 1 AVAIL VCI='A 1' SN='42'\nresponse 3E00 7E00\n")
        : Kestrin(modules) {}
    void SetUp() override {
        start();
        module = openModule(0);
        link = connectedModuleWithLinkChoice(module);
        press(link, "connectButton");
        press(link, "connectButton");
        ASSERT_TRUE(link->isConnected());
    }
    // Opens New CoP through the module tab, lets check look at it and sets the PDU, then starts.
    void startCoP(const QString& pdu, const std::function<void(NewCoP*)>& check = {}) {
        // Armed before newCoP(), which runs the dialog modally and returns when it is closed. The
        // captured references stay valid because the handler runs inside that call.
        vormtest::whenModalShown([&](QWidget* shown) {
            auto* dialog = qobject_cast<NewCoP*>(shown);
            ASSERT_TRUE(dialog);
            // Called before the fields are overwritten, so that a test can see what the dialog was
            // opened with.
            if (check) check(dialog);
            dialog->findChild<QLineEdit*>("PDU")->setText(pdu);
            dialog->findChild<QSpinBox*>("txCount")->setValue(1);
            dialog->findChild<QSpinBox*>("rxCount")->setValue(1);
            // No type is chosen here: the dialog preselects it, STARTCOMM for the first start and
            // SENDRECV once the communication runs.
            dialog->startClicked();
            // A refused start leaves the dialog open; without the reject() newCoP() would wait for
            // ever.
            if (dialog->isVisible()) dialog->reject();
        });
        module->newCoP();
    }

    ModuleTab* module = nullptr;
    CLLTab* link = nullptr;
};

// A tester present answered with 200 bytes: a result wider than any screen.
std::string longAnswer() {
    std::string hex = "7E00";
    // 2 bytes "7E00" and 198 more make 200 bytes, shown as 599 characters with the blanks between
    // them.
    for (int i = 0; i < 198; ++i) hex += "A5";
    return hex;
}

class KestrinLongResult : public KestrinLink {
protected:
    KestrinLongResult() : KestrinLink("module 1 1 AVAIL VCI='A 1' SN='42'\nresponse 3E00 " + longAnswer() + "\n") {}
};

TEST_F(KestrinLongResult, TheDataColumnStopsAtAThirdOfTheScreenAndCanBeWidened) {
    startCoP("0x3E 0x00");
    ASSERT_TRUE(qtWaitFor([&] { return link->dataModel()->rowCount() > 0; }));
    link->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    QTreeView* results = link->viewData();
    results->show();
    QHeaderView* header = results->header();
    // The column may take a third of the screen's usable width; the checks below allow one pixel
    // of rounding either way.
    const int cap = results->screen()->availableGeometry().width() / 3;
    const QModelIndex data = results->model()->index(0, 1);
    // The limit is tested only if the text needs more room than that, so this is a condition of
    // the test.
    ASSERT_GT(results->fontMetrics().horizontalAdvance(data.data().toString()), cap);
    EXPECT_TRUE(qtWaitFor([&] { return header->sectionSize(1) >= cap - 1; })) << header->sectionSize(1);
    EXPECT_LE(header->sectionSize(1), cap + 1);
    // The tool tip breaks the data where a blank was, so turning the line ends back into blanks
    // has to give the cell's text again.
    EXPECT_EQ(data.data(Qt::ToolTipRole).toString().replace('\n', ' '), data.data().toString()) << "whole, in lines";
    EXPECT_FALSE(results->model()->index(0, 0).data(Qt::ToolTipRole).isValid());

    // Widened by hand it stays so, also when more results come, and the tree scrolls sideways.
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Interactive);
    // Six times a third is twice the screen's width, so the tree has to scroll sideways as well.
    header->resizeSection(1, 3 * cap * 2);
    startCoP("0x3E 0x00");
    ASSERT_TRUE(qtWaitFor([&] { return link->dataModel()->rowCount() > 1; }));
    // Lets a resize that the new row may have queued happen before the width is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(1), 3 * cap * 2);
    EXPECT_GT(results->horizontalScrollBar()->maximum(), 0);
}

TEST_F(KestrinLink, ResultsStatesAndErrorsReachTheLinkTab) {
    startCoP("0x10 0x03");
    ASSERT_EQ(link->copModel()->rowCount(), 1);
    EXPECT_TRUE(qtWaitFor([&] { return link->copModel()->entryAt(0).state == PDU_COPST_FINISHED; }));
    // The next dialog has to come up with SENDRECV, which goes with a started communication. The
    // state is set by hand in case its event has not been handled yet.
    if (link->linkState() != PDU_CLLST_COMM_STARTED) link->setStatus(PDU_CLLST_COMM_STARTED);
    startCoP("0x3E 0x00", [](NewCoP* dialog) {
        EXPECT_TRUE(dialog->findChild<QRadioButton*>("radioSENDRECV")->isChecked());
        EXPECT_EQ(dialog->findChild<QLineEdit*>("PDU")->text(), "0x10 0x03") << "the last accepted start";
    });
    // The number of starts is checked first; if the second was refused, the message shows the text
    // of the box that said so.
    ASSERT_EQ(link->copModel()->rowCount(), 2) << (prompter.asked.empty() ? "" : prompter.asked[0].text.toStdString());
    const auto started = tree.recorded("PDUStartComPrimitive");
    ASSERT_EQ(started.size(), 2u);
    // The blanks on both sides keep the type's number from matching inside a longer one.
    EXPECT_NE(started[1].find(" " + std::to_string(PDU_COPT_SENDRECV) + " "), std::string::npos) << started[1];
    EXPECT_TRUE(qtWaitFor([&] { return link->copModel()->entryAt(0).state == PDU_COPST_FINISHED; }));
    EXPECT_EQ(link->findChild<QLabel*>("labelStatus")->text(), "PDU_CLLST_COMM_STARTED");
    vormtest::shot(link, "CLLTab-cop-status");
    startCoP("0x22 0xF1 0x90");  // no answer: an error event
    EXPECT_TRUE(qtWaitFor([&] { return link->eventsModel()->rowCount() > 0; }));
    const QString error = link->eventsModel()->index(0, 1).data().toString();
    // The code is put in as hexadecimal without leading zeros, the form used in the events table.
    EXPECT_EQ(error, QString("Error 0x%1; ExtraErrorInfoId: 0x0").arg(uint(PDU_ERR_EVT_RX_TIMEOUT), 0, 16));
    auto* tabs = link->findChild<QTabWidget*>("tabWidget");
    EXPECT_TRUE(qtWaitFor([&] { return link->dataModel()->rowCount() > 0; }));
    tabs->setCurrentIndex(1);
    if (link->dataModel()->rowCount() > 0) link->viewData()->expand(link->viewData()->model()->index(0, 0));
    vormtest::shot(link, "CLLTab-data");
    tabs->setCurrentIndex(2);
    vormtest::shot(link, "CLLTab-events");
    // The SENDRECV's answer in the result tree with one "CoP: 0x.." entry for its handle; the
    // STARTCOMM without answer gave an error row.
    const uint32_t sendRecv = link->copModel()->entryAt(1).handle;  // newest first: the 0x3E start
    auto* dropDown = link->viewDataDropDown();
    // Three ComPrimitives ran, but only the one with a result gets an entry beside the first.
    ASSERT_EQ(dropDown->count(), 2);
    EXPECT_EQ(dropDown->itemText(1), QString("CoP: 0x%1").arg(sendRecv, 0, 16));
    EXPECT_EQ(dropDown->itemData(1).toUInt(), sendRecv);
    EXPECT_GE(link->dataModel()->rowCount(), 1);
    EXPECT_TRUE(prompter.asked.empty()) << prompter.asked[0].title.toStdString();
}

TEST_F(KestrinLink, CancelCoPCancelsEachSelectedRowOnce) {
    startCoP("0x10 0x03");
    startCoP("0x10 0x03");
    ASSERT_EQ(link->copModel()->rowCount(), 2);
    module->cancelCoP();
    EXPECT_TRUE(tree.recorded("PDUCancelComPrimitive").empty()) << "nothing selected";
    auto* view = link->findChild<QTableView*>("viewCoP");
    // Selects every cell of both rows. The cancelling has to go by row, so two calls are expected
    // and not one for each cell.
    view->selectAll();
    module->cancelCoP();
    const auto cancelled = tree.recorded("PDUCancelComPrimitive");
    ASSERT_EQ(cancelled.size(), 2u);
    // The two recorded lines differ, so each call named a handle of its own and no row was
    // cancelled twice.
    EXPECT_NE(cancelled[0], cancelled[1]);
}

TEST_F(KestrinLink, EventDeliveryDrainsOnceAndDropsWhatIsNotForIt) {
    CLibrary* lib = app->libraries().at("SIM_A");
    // Stop the implementation's own posts, so that only the events below are delivered.
    kestrin::publishEventWindow(nullptr);
    const std::size_t before = count(tree.recorded("PDUGetEventItem"));
    const std::size_t tables = count(tree.recorded("PDUGetModuleIds"));
    // The label is emptied so that any text in it later proves that the waiting status item was
    // handled.
    module->labelStatus()->clear();
    tree.rewriteScenario("module 1 1 NOT_READY VCI='A 1' SN='42'\n");  // a module status item waits
    const void* tag = lib->apiTag();
    PDUEvent lost(PDU_EVT_DATA_LOST, 1, PDU_HANDLE_UNDEF, nullptr, const_cast<void*>(tag));
    // sendEvent() delivers before it returns, so the record can be compared right after both
    // events.
    QCoreApplication::sendEvent(app.get(), &lost);
    int unread = 0;
    // The address of a local variable serves as the tag. No loaded implementation has that
    // address, so the event belongs to nobody here.
    PDUEvent foreign(PDU_EVT_DATA_AVAILABLE, 1, PDU_HANDLE_UNDEF, nullptr, &unread);
    QCoreApplication::sendEvent(app.get(), &foreign);
    EXPECT_EQ(count(tree.recorded("PDUGetEventItem")), before) << "DATA_LOST and a foreign tag change nothing";
    kestrin::publishEventWindow(app.get());
    // Ten callbacks for one queue that holds a status item; it has to be emptied once and not read
    // again for each callback.
    for (int i = 0; i < 10; ++i)
        PDUEventCallback(PDU_EVT_DATA_AVAILABLE, 1, PDU_HANDLE_UNDEF, nullptr, const_cast<void*>(tag));
    EXPECT_TRUE(qtWaitFor([&] { return !module->labelStatus()->text().isEmpty(); }));
    const std::size_t taken = count(tree.recorded("PDUGetEventItem"));
    EXPECT_GT(taken, before);
    // Gives deliveries still waiting the chance to read, which they must not do.
    QCoreApplication::processEvents();
    EXPECT_EQ(count(tree.recorded("PDUGetEventItem")), taken) << "the later deliveries found the queue empty";
    PDU_EVENT_ITEM* item = nullptr;
    // Asks the API directly, so that an item left behind in the queue would be noticed. The call
    // is itself recorded, which is why it comes after the counts.
    EXPECT_EQ(lib->functions()->PDUGetEventItem(1, PDU_HANDLE_UNDEF, &item), PDU_ERR_EVENT_QUEUE_EMPTY);
    EXPECT_GT(count(tree.recorded("PDUGetModuleIds")), tables) << "the module status rebuilt the module table";
}

// Counts the PDUEvents of one implementation tag that reach the object it filters.
class DeliveryCounter : public QObject {
public:
    // The tag is kept as an address and compared as one; what it points to is not read.
    explicit DeliveryCounter(const void* tag) : tag(tag) {}
    const void* tag;
    int delivered = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        // The type is checked first, because the cast holds only for a PDUEvent.
        if (event->type() == PDUEvent::EventType && static_cast<PDUEvent*>(event)->apiTag == tag) ++delivered;
        // false lets the event go on to the window, so counting does not change how it is handled.
        return false;
    }
};

TEST_F(KestrinLink, CallbacksOfOneQueueWaitAsOneDelivery) {
    int foreignTag = 0;  // no loaded implementation: the deliveries are dropped unread
    DeliveryCounter counter(&foreignTag);
    app->installEventFilter(&counter);
    // Ten callbacks before the event loop runs make one waiting delivery. The callback for module
    // 2 on the next line belongs to another queue and adds its own, which makes 2.
    for (int i = 0; i < 10; ++i) PDUEventCallback(PDU_EVT_DATA_AVAILABLE, 1, PDU_HANDLE_UNDEF, nullptr, &foreignTag);
    PDUEventCallback(PDU_EVT_DATA_AVAILABLE, 2, PDU_HANDLE_UNDEF, nullptr, &foreignTag);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.delivered, 2) << "one per queue";
    // With the first delivery done, its queue counts as free again, so the same callback posts a
    // new event and the count goes to 3.
    PDUEventCallback(PDU_EVT_DATA_AVAILABLE, 1, PDU_HANDLE_UNDEF, nullptr, &foreignTag);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.delivered, 3) << "a callback after the delivery posts again";
    app->removeEventFilter(&counter);
}

TEST_F(KestrinLink, CloseCLLAfterATabMoveClosesTheTabAskedAbout) {
    module->newCLL();
    CLLTab* second = currentLink(module);
    // The tabs now stand in the order second, link, while they were opened the other way round.
    // Closing by the order of opening would hit the wrong one.
    module->linkTabs()->tabBar()->moveTab(1, 0);
    module->linkTabs()->setCurrentWidget(link);
    prompter.buttons = {QMessageBox::Yes};
    module->closeCLL();
    // The question is about the connected link. The calls below show that this link was released,
    // and the remaining tab is the one without a link.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].text, "This CLL is active...");
    ASSERT_EQ(module->cllTabs().size(), 1);
    EXPECT_EQ(module->cllTabs()[0], second);
    EXPECT_EQ(tree.calls({"PDUDisconnect", "PDUDestroyComLogicalLink"}),
              std::vector<std::string>({"PDUDisconnect", "PDUDestroyComLogicalLink"}));
}

TEST_F(KestrinLink, CloseModuleTearsDownInOrderAndUnloads) {
    button("pushCloseModule")->click();
    // The teardown goes from the inside out: link, module, implementation. The last module of an
    // implementation takes its library with it, so PDUDestruct follows at once.
    EXPECT_EQ(
        tree.calls({"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect", "PDUDestruct"}),
        std::vector<std::string>({"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect", "PDUDestruct"}));
    EXPECT_TRUE(app->libraries().empty());
    EXPECT_EQ(page(), 0);
    EXPECT_FALSE(button("pushContinue")->isEnabled());
    EXPECT_FALSE(button("pushModules")->isEnabled());
    // Closing the whole module disconnects an active link without asking, unlike closeCLL() and
    // moduleConnect().
    EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(KestrinLink, ALinkThatCannotBeReleasedIsReportedOnceWhenItsModuleCloses) {
    // Both calls that release the link now fail. Each may be reported once, and the teardown still
    // has to go on to PDUModuleDisconnect and PDUDestruct.
    tree.rewriteScenario("module 1 1 AVAIL VCI='A 1' SN='42'\nresponse 3E00 7E00\nstatus PDUDisconnect 0x10\n"
                         "status PDUDestroyComLogicalLink 0x10\n");
    button("pushCloseModule")->click();
    EXPECT_EQ(titles(), std::vector<QString>({"PDUDisconnect", "PDUDestroyComLogicalLink"}));
    EXPECT_EQ(tree.calls({"PDUDestroyComLogicalLink", "PDUModuleDisconnect", "PDUDestruct"}),
              std::vector<std::string>({"PDUDestroyComLogicalLink", "PDUModuleDisconnect", "PDUDestruct"}));
}

TEST_F(Kestrin, WindowClosedWithModulesOnTwoImplementations) {
    start();
    ModuleTab* first = openModule(0);
    CLLTab* link = connectedModuleWithLinkChoice(first);
    press(link, "connectButton");
    press(link, "connectButton");
    button("pushNewModule")->click();
    openModule(1);
    auto* tabs = child<QTabWidget>("tabWidget");
    ASSERT_EQ(tabs->count(), 2);
    // Connects the second module so that its teardown shows in the record; the tab that opens with
    // it has no link and adds no link calls.
    qobject_cast<ModuleTab*>(tabs->widget(1))->moduleConnect();
    ASSERT_EQ(app->loadOrder().size(), 2u);
    app->close();
    // The window is closed and then destroyed. Both may tear down, yet each call has to appear
    // once for each thing that was opened.
    app.reset();
    // Both modules are disconnected before either implementation is destructed.
    EXPECT_EQ(tree.calls({"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect", "PDUDestruct"}),
              std::vector<std::string>({"PDUDisconnect", "PDUDestroyComLogicalLink", "PDUModuleDisconnect",
                                        "PDUModuleDisconnect", "PDUDestruct", "PDUDestruct"}));
    EXPECT_TRUE(prompter.asked.empty()) << prompter.asked[0].title.toStdString()
                                        << prompter.asked[0].text.toStdString();
}

TEST_F(Kestrin, ClosingOneImplementationLeavesTheOtherReadingItsDescriptions) {
    start();
    openModule(0);
    button("pushCloseModule")->click();
    // The only module of the first implementation is closed, so its library is unloaded before the
    // second one is picked.
    ASSERT_TRUE(app->libraries().empty());
    ModuleTab* other = openModule(1);
    ASSERT_TRUE(other);
    EXPECT_TRUE(prompter.asked.empty()) << prompter.asked[0].text.toStdString();
    other->newCLL();
    // No protocol has been chosen in this tab, so the placeholder is still there beside the two
    // protocols.
    EXPECT_EQ(currentLink(other)->findChild<QComboBox*>("listProtocol")->count(), 3);
    EXPECT_GE(currentLink(other)->listIOCTL()->count(), 4) << "placeholder and the module type's IOCTLs";
}

TEST_F(Kestrin, ModuleListChangeOfAnotherImplementationLeavesTheTable) {
    start();
    pick(0);
    // Gives the second implementation a scenario of its own before it is loaded, so that its
    // module list can change without the first one's.
    tree.useSecondScenario("module 1 1 AVAIL VCI='B 1' SN='43'\n");
    pick(1);
    pick(0);
    ASSERT_EQ(app->moduleModel().rowCount(), 1);
    EXPECT_EQ(app->moduleModel().item(0, 3)->text(), "A 1");
    tree.rewriteSecond("module 1 1 AVAIL VCI='B 1' SN='43'\nmodule 2 1 AVAIL VCI='B 2' SN='44'\n");
    // The undefined handles mark the queue that belongs to no module or link. A read of it shows
    // that the window was told about the changed list.
    EXPECT_TRUE(qtWaitFor([&] { return count(tree.recorded("PDUGetEventItem 4294967295 4294967295")) > 0; }));
    QCoreApplication::processEvents();
    // The table still shows the first implementation, so a change in the second must not be drawn
    // into it. Picking the second one then lists both of its modules.
    EXPECT_EQ(app->moduleModel().rowCount(), 1);
    EXPECT_EQ(app->moduleModel().item(0, 3)->text(), "A 1");
    pick(1);
    EXPECT_EQ(app->moduleModel().rowCount(), 2);
}

}  // namespace

namespace {

TEST_F(KestrinLink, ARepeatingComPrimitiveDeliversEveryCycleInBatches) {
    const PDUFunctionTable& f = *app->libraries().at("SIM_A")->functions();
    UNUM32 start = 0, hCoP = 0;
    UNUM8 request[] = {0x3E, 0x00};
    // Three full batches and a part of one, so that results left over after the last full batch
    // would be missed in the count.
    const int cycles = 3 * TestApp::DrainBatch + 7;
    // Sends and receives the same number of cycles, without a time, flags or expected responses.
    PDU_COP_CTRL_DATA control{0, cycles, cycles, 0, {0, nullptr}, 0, nullptr};
    // The starts go straight to the API without the dialog. STARTCOMM has to come first, since
    // SimPDU refuses SENDRECV on a link that is not started.
    ASSERT_EQ(f.PDUStartComPrimitive(1, link->linkHandle(), PDU_COPT_STARTCOMM, 0, nullptr, nullptr, nullptr, &start),
              PDU_STATUS_NOERROR);
    ASSERT_EQ(f.PDUStartComPrimitive(1, link->linkHandle(), PDU_COPT_SENDRECV, 2, request, &control, nullptr, &hCoP),
              PDU_STATUS_NOERROR);
    EXPECT_TRUE(qtWaitFor([&] { return link->dataModel()->rowCount() >= cycles; }));
    // Waiting stops as soon as enough rows are there; a result delivered twice would still come in
    // here and fail the exact count.
    QCoreApplication::processEvents();
    EXPECT_EQ(link->dataModel()->rowCount(), cycles);
    EXPECT_EQ(link->viewDataDropDown()->count(), 2) << "one entry for the handle";
}

}  // namespace

namespace {

TEST_F(Kestrin, AnIoctlPickedOnATabWithoutALinkRunsAndThePlaceholderReturns) {
    tree.rewriteScenario("module 1 1 AVAIL VCI='A 1' SN='42'\nvbatt 1 12000\n");
    start();
    CLLTab* link = connectedModuleWithLinkChoice(openModule(0));
    // The tab has a chosen resource but no created link, so the IOCTL has to be sent for the
    // module alone.
    ASSERT_EQ(link->linkHandle(), PDU_HANDLE_UNDEF);
    QComboBox* ioctls = link->listIOCTL();
    const int vbatt = ioctls->findText("PDU_IOCTL_READ_VBATT");
    // findText() gives -1 for a missing entry and 0 is the placeholder, so a usable entry lies
    // above 0.
    ASSERT_GT(vbatt, 0);
    vormtest::chooseFromList(ioctls, vbatt);
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "Execute IOCTL");
    EXPECT_EQ(prompter.asked[0].text, "READ_VBATT result: 12000 mV");
    // Back on the placeholder, picking the same IOCTL again is a new choice.
    EXPECT_EQ(ioctls->currentIndex(), 0);
    EXPECT_EQ(ioctls->currentText(), "Pick IOCTL");
    const auto sent = tree.recorded("PDUIoCtl");
    ASSERT_EQ(sent.size(), 1u);
    // Module 1 with PDU_HANDLE_UNDEF in place of a link.
    EXPECT_EQ(sent[0].rfind("PDUIoCtl 1 4294967295 ", 0), 0u) << sent[0];
    EXPECT_EQ(prompter.asked.size(), 1u) << "resetting the combo runs nothing";
}

TEST_F(KestrinLink, PickingAnIoctlRunsItAndReturnsToThePlaceholder) {
    QComboBox* ioctls = link->listIOCTL();
    const int vbatt = ioctls->findText("PDU_IOCTL_READ_VBATT");
    ASSERT_GT(vbatt, 0);
    EXPECT_EQ(ioctls->itemData(vbatt).toUInt(), 6u);
    vormtest::chooseFromList(ioctls, vbatt);
    EXPECT_EQ(ioctls->currentIndex(), 0);
    ASSERT_EQ(tree.recorded("PDUIoCtl").size(), 1u);
    // The numbers are module 1, link 1 and the command id 6 that the entry holds as its data. With
    // a link created, its handle goes along.
    EXPECT_EQ(tree.recorded("PDUIoCtl")[0].rfind("PDUIoCtl 1 1 6 ", 0), 0u) << tree.recorded("PDUIoCtl")[0];
    // This scenario sets no battery voltage, so the box's title is checked and not its text.
    ASSERT_EQ(prompter.asked.size(), 1u);
    EXPECT_EQ(prompter.asked[0].title, "Execute IOCTL");
}

TEST_F(KestrinLink, AWheelOrAKeyPassingOverTheIoctlListRunsNothing) {
    QComboBox* ioctls = link->listIOCTL();
    // With more than two entries the wheel and the keys would have somewhere to go.
    ASSERT_GT(ioctls->count(), 2);
    const QPointF centre = QRectF(ioctls->rect()).center();
    // 120 is one notch of a wheel, negative is down. Two down and one up do not cancel out, so a
    // list that followed them would not end on the placeholder.
    for (const int notch : {-120, -120, 120}) {
        QWheelEvent wheel(centre, ioctls->mapToGlobal(centre), QPoint(), QPoint(0, notch), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(ioctls, &wheel);
    }
    ioctls->setFocus();
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home})
        QTest::keyClick(ioctls, key);
    // A closed combo box normally jumps to the entry that starts with the typed letters, and the
    // IOCTL names start with "PDU".
    QTest::keyClicks(ioctls, "PDU");
    EXPECT_EQ(ioctls->currentIndex(), 0);
    // The index alone would not tell, since the list goes back to 0 after running an IOCTL. The
    // record and the boxes show that none ran.
    EXPECT_TRUE(tree.recorded("PDUIoCtl").empty());
    EXPECT_TRUE(prompter.asked.empty());

    // An explicit choice runs one IOCTL and the list shows "Pick IOCTL" again.
    vormtest::chooseFromList(ioctls, ioctls->findText("PDU_IOCTL_READ_VBATT"));
    EXPECT_EQ(tree.recorded("PDUIoCtl").size(), 1u);
    EXPECT_EQ(ioctls->currentText(), "Pick IOCTL");
}

TEST_F(Kestrin, AModuleOfASecondImplementationOpensInTheCurrentTab) {
    start();
    openModule(0);
    button("pushNewModule")->click();
    pick(1);
    table()->selectRow(0);
    button("pushContinue")->click();
    auto* tabs = child<QTabWidget>("tabWidget");
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 1);
    // Both implementations have a module 1, so the two tabs carry the same text; the tool tip and
    // the label tell them apart.
    EXPECT_EQ(tabs->tabText(1), "hMod: 0x1");
    EXPECT_EQ(tabs->tabToolTip(1), "SIM_B");
    EXPECT_EQ(qobject_cast<ModuleTab*>(tabs->currentWidget())->moduleLabel()->text(), "<b>Module</b>: SIM_B");
}

TEST_F(KestrinLink, ResultColumnsShowTheirWholeText) {
    // The answer is two bytes, so its column stays below the limit of a third of the screen and
    // must fit the text.
    startCoP("0x3E 0x00");
    ASSERT_TRUE(qtWaitFor([&] { return link->dataModel()->rowCount() > 0; }));
    link->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    QTreeView* results = link->viewData();
    results->show();
    results->expandAll();
    // Lets the columns take their widths for the expanded rows before they are measured.
    QCoreApplication::processEvents();
    const QAbstractItemModel* rows = results->model();
    for (int r = 0; r < rows->rowCount(); ++r)
        for (int c = 0; c + 1 < rows->columnCount(); ++c) {
            const QModelIndex cell = rows->index(r, c);
            // The width a cell has is compared with the width its text asks for. The last column
            // is left out by the loop.
            EXPECT_GE(results->visualRect(cell).width(), results->sizeHintForIndex(cell).width())
                << r << "," << c << " " << cell.data().toString().toStdString();
        }
}

}  // namespace
