// Mirelo on the offscreen platform: the level file it makes, the levels its editor commits, and
// another process seeing them at its next statement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "debugtool/DebugLevelEditor.h"
#include "debugtool/DebugTable.h"
#include "debugtool/LevelTable.h"
#include "debugtool/Window.h"
#include "lib/CLog.h"
#include "lib/LevelFilePath.h"
#include "lib/tests/LogCapture.h"
#include "testsupport/QtTest.h"
#include "testsupport/TestEnv.h"

namespace {

// Reads the file through a stream of its own, not through the mapping, so the tests check what is
// at the path now. Entries are 4-byte integers in the machine's byte order; a rest of fewer than 4
// bytes ends the loop and is dropped, and a missing file gives an empty vector.
std::vector<int32_t> readLevels() {
    std::ifstream in(DebugLevelFile(), std::ios::binary);
    std::vector<int32_t> levels;
    for (int32_t v; in.read(reinterpret_cast<char*>(&v), 4);) levels.push_back(v);
    return levels;
}

// Makes the folder first, since a test starts without it, and replaces whatever the file held
// before.
void writeLevels(const std::vector<int32_t>& levels) {
    std::filesystem::create_directories(DebugLevelFolder());
    std::ofstream out(DebugLevelFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(levels.data()), static_cast<std::streamsize>(levels.size() * 4));
}

// Takes the path from the caller, so that a test can prepare a complete file beside the level file
// and then move it into place.
void writeLevels(const std::filesystem::path& file, const std::vector<int32_t>& levels) {
    std::string bytes(levels.size() * 4, '\0');
    std::memcpy(bytes.data(), levels.data(), bytes.size());
    vormtest::writeFile(file, bytes);
}

// Runs a shell command line as another process; its exit code.
int shell(const QString& command) {
    QProcess process;
    process.start("/bin/sh", {"-c", command});
    // -1 covers a shell that did not start, ran longer than 20 seconds or was ended by a signal.
    // The wait does not run this process's timers, so the table cannot refresh until the caller
    // waits in the event loop.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

// Single quotes keep spaces and special characters in the path from the shell; the path must hold
// no single quote itself.
QString shellWord(const std::filesystem::path& path) { return "'" + QString::fromStdString(path.string()) + "'"; }

// A fresh APPDATA with the log captured; the window is built by each test when its file is ready.
class MireloWindow : public ::testing::Test {
protected:
    // Maps the file before the window exists, so the table's first fill already reads the real
    // levels. A test that wants its own starting levels must write them before this call. A failed
    // ASSERT here leaves only this method, not the test that called it.
    void build() {
        ASSERT_TRUE(mirelo::mapLevelTable());
        window = std::make_unique<Window>();
        window->resize(420, 680);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Valid only once a test has created the window.
    DebugTable& table() { return *window->table(); }

    // Opens the Level cell's editor, picks index (-1: keep the editor's own choice) and commits
    // it as a user does with Return.
    void commitThroughEditor(int row, int index) {
        QTableWidgetItem* cell = table().item(row, 1);
        table().setCurrentItem(cell);
        table().editItem(cell);
        // The item delegate creates the editor as a child of the viewport, so finding one there
        // means that a cell is being edited.
        auto* editor = table().viewport()->findChild<DebugLevelEditor*>();
        ASSERT_NE(editor, nullptr);
        if (index >= 0) editor->setCurrentIndex(index);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor is closed and deleted from the event loop, after the key click has returned.
        // Without the wait the next findChild could still meet the old editor, and the commit
        // might not have happened yet.
        ASSERT_TRUE(vormtest::qtWaitFor([&] { return !table().viewport()->findChild<DebugLevelEditor*>(); }));
    }

    // Declared before the window and so destroyed after it: the capture still stands while the
    // window goes away.
    vormtest::LogCapture log;
    std::unique_ptr<Window> window;
};

TEST_F(MireloWindow, WithoutALevelFileCreatesNineteenWarnEntriesAndShowsThem) {
    // Makes sure that the file read below was made by this run and not left by an earlier one.
    ASSERT_FALSE(std::filesystem::exists(DebugLevelFolder()));
    build();
    // One entry for each of the 19 subsystems, each with the value 1, which the table shows as "
    // WARN   ".
    EXPECT_EQ(readLevels(), std::vector<int32_t>(19, 1));
    ASSERT_EQ(table().rowCount(), 19);
    ASSERT_EQ(table().columnCount(), 2);
    EXPECT_EQ(table().horizontalHeaderItem(0)->text(), "SubSystem");
    EXPECT_EQ(table().horizontalHeaderItem(1)->text(), "Level");
    EXPECT_EQ(window->windowTitle(), "PDUAPI Debug Level Tool");
    for (int row = 0; row < 19; ++row) {
        EXPECT_EQ(table().item(row, 0)->text().toStdString(), CLog::SubsystemName(row));
        EXPECT_EQ(table().item(row, 0)->flags(), Qt::ItemIsEnabled) << "row " << row;
        EXPECT_EQ(table().item(row, 1)->text(), " WARN   ");
        EXPECT_EQ(table().item(row, 1)->data(Qt::UserRole).toInt(), row);
    }
    EXPECT_EQ(log.text(), "") << "building the table stores nothing and logs nothing";
}

TEST_F(MireloWindow, OpensAtASizeThatShowsEveryRow) {
    // build() is not used here, because it forces the window to 420 by 680 and would hide the size
    // that the window chooses.
    ASSERT_TRUE(mirelo::mapLevelTable());
    window = std::make_unique<Window>();
    window->show();  // at the size it chooses itself
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QSize screen = window->screen()->availableGeometry().size();
    const QSize wanted = window->sizeHint();
    EXPECT_EQ(window->size(), wanted.boundedTo(screen));
    // The table asks for every row and both columns.
    const int last = CLog::SubsystemCount - 1;
    // The bottom edge of the last row plus the header's height is the least height that shows all
    // rows.
    EXPECT_GE(table().sizeHint().height(),
              table().horizontalHeader()->height() + table().rowViewportPosition(last) + table().rowHeight(last));
    EXPECT_GE(table().sizeHint().width(), table().columnViewportPosition(1) + table().columnWidth(1));
    // On a lower screen the window is cut to the screen's height and the table scrolls, so this
    // check holds only where the wanted size fits.
    if (wanted.height() <= screen.height()) {
        EXPECT_LE(table().rowViewportPosition(last) + table().rowHeight(last), table().viewport()->height());
    }
}

TEST_F(MireloWindow, SubsystemCellsCanBeNeitherSelectedNorEdited) {
    build();
    QTableWidgetItem* name = table().item(7, 0);
    table().setCurrentItem(name);
    // The item has only the enabled flag, so the request to edit it must open no editor, and
    // making it current must not select it.
    table().editItem(name);
    EXPECT_EQ(table().viewport()->findChild<DebugLevelEditor*>(), nullptr);
    EXPECT_FALSE(name->isSelected());
    EXPECT_EQ(table().item(7, 0)->text(), "COMMS");
}

struct CommitCase {
    const char* what;
    int32_t before;     // the file's entry for the row before the window is built
    const char* shown;  // the Level cell's text then
    int row;
    int pick;        // editor index chosen (-1: none)
    int32_t stored;  // the entry afterwards
};

// Each case uses a row of its own, so one file can hold all the starting entries. A picked index
// equals the level it stores, because the chooser lists the levels in order; only the case without
// a pick ends in a level that no index names.
const CommitCase CommitCases[] = {
    {"DEBUG2 for COMMS", 1, " WARN   ", 7, 6, 6},
    {"ERROR for GENERAL", 1, " WARN   ", 0, 0, 0},
    {"DEBUG3 for TIMER", 3, " INFO   ", 18, 7, 7},
    {"empty choice on an invalid entry stores ERROR", 9, "Invalid Level", 3, -1, 0},
};

TEST_F(MireloWindow, CommittedChoicesReachTheFileAtOnce) {
    std::vector<int32_t> levels(19, 1);
    for (const CommitCase& c : CommitCases) levels[static_cast<std::size_t>(c.row)] = c.before;
    // Written before build(), so the window meets these entries, among them the invalid 9 in row
    // 3, as an existing file.
    writeLevels(levels);
    build();
    for (const CommitCase& c : CommitCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table().item(c.row, 1)->text(), c.shown);
        if (c.pick < 0) {
            // The chooser opens on nothing for a text that is no tag.
            table().editItem(table().item(c.row, 1));
            auto* editor = table().viewport()->findChild<DebugLevelEditor*>();
            ASSERT_NE(editor, nullptr);
            EXPECT_EQ(editor->currentIndex(), -1);
            EXPECT_EQ(editor->level(), "");
        }
        commitThroughEditor(c.row, c.pick);
        // The expected levels build up from case to case, and the whole file is compared each
        // time. A commit that touched another row would fail here: row 3, for example, must still
        // hold 9 after the first three commits.
        levels[static_cast<std::size_t>(c.row)] = c.stored;
        EXPECT_EQ(readLevels(), levels);
    }
}

TEST_F(MireloWindow, UnknownCellTextStoresDebugWithTheUnknownLevelLine) {
    build();
    // Changing the text outside refresh takes the same way as a user's edit: refreshing_ is false,
    // and the handler has stored the level when setText returns. "warn" lacks the capitals and
    // spaces of the tag " WARN   ", so it counts as unknown and level 4 is stored.
    table().item(5, 1)->setText("warn");
    EXPECT_EQ(readLevels()[5], 4);
    EXPECT_NE(log.text().find("Unknown logging level 'warn'. Using DEBUG level as default."), std::string::npos)
        << log.text();
}

TEST_F(MireloWindow, AnotherProcessLogsAtTheNewLevelWithoutRestart) {
    build();
    QProcess probe;
    probe.start(MIRELO_LOG_PROBE, {});
    ASSERT_TRUE(probe.waitForStarted());
    // Sends one line and waits for the probe's "ok". The probe answers after its log statement, so
    // that statement has run when this returns.
    const auto say = [&](const char* line) {
        probe.write(QByteArray(line) + "\n");
        while (!probe.canReadLine()) ASSERT_TRUE(probe.waitForReadyRead(20000));
        // Takes the "ok" out of the buffer; otherwise the next call would find a line ready and
        // not wait for its own answer.
        probe.readLine();
    };
    say("before");
    // COMMS is at level 1 in the fresh file, so a DEBUG2 statement, level 6, must stay silent.
    // Reading also empties the buffer, which leaves the later read with newer output only.
    EXPECT_FALSE(probe.readAllStandardError().contains("before"));
    // Row 7 is COMMS and index 6 is DEBUG2, the pair that the probe logs with.
    commitThroughEditor(7, 6);
    say("after");
    const QByteArray logged = probe.readAllStandardError();
    EXPECT_TRUE(logged.contains(" DEBUG2 ")) << logged.toStdString();
    EXPECT_TRUE(logged.contains(":after")) << logged.toStdString();
    // End of input ends the probe's getline loop, and it exits by itself.
    probe.closeWriteChannel();
    ASSERT_TRUE(probe.waitForFinished(20000));
}

TEST_F(MireloWindow, ShowsWhatOtherProcessesWriteAndStoresIntoTheFileInPlace) {
    build();
    const auto shown = [&](int row) { return table().item(row, 1)->text().toStdString(); };
    // A level written in place.
    ASSERT_EQ(shell("printf '\\006\\000\\000\\000' | dd of=" + shellWord(DebugLevelFile()) +
                    " bs=1 seek=28 conv=notrunc status=none"),
              0);
    // Entry 7, COMMS, starts at byte 7 x 4 = 28, and the bytes 6, 0, 0, 0 are the little-endian
    // number 6, DEBUG2. Nothing calls refresh here: the wait runs the event loop until the table's
    // own timer has picked up the change.
    EXPECT_TRUE(vormtest::qtWaitFor([&] { return shown(CLog::COMMS) == " DEBUG2 "; })) << shown(CLog::COMMS);

    // A new file renamed over the old one, with an entry that is no level.
    std::vector<int32_t> levels(CLog::SubsystemCount, CLog::NOTICE);
    levels[CLog::TIMER] = CLog::DEBUG3;
    levels[CLog::VCI] = 9;
    writeLevels(DebugLevelFile().string() + ".new", levels);
    // A rename puts another file at the path while the old one can live on under its mapping. The
    // new levels show only if the table maps the file again.
    ASSERT_EQ(shell("mv " + shellWord(DebugLevelFile().string() + ".new") + " " + shellWord(DebugLevelFile())), 0);
    EXPECT_TRUE(vormtest::qtWaitFor([&] { return shown(CLog::TIMER) == " DEBUG3 "; })) << shown(CLog::TIMER);
    EXPECT_EQ(shown(CLog::COMMS), " NOTICE ");
    EXPECT_EQ(shown(CLog::VCI), "Invalid Level");

    // A choice goes into the file now at the path; showing the file stored nothing.
    commitThroughEditor(CLog::CLL, CLog::DEBUG1);
    levels[CLog::CLL] = CLog::DEBUG1;
    // VCI must still hold 9: the table shows it as "Invalid Level", and a refresh that stored its
    // own text would have replaced it.
    EXPECT_EQ(readLevels(), levels);
    EXPECT_EQ(log.text(), "");
}

TEST_F(MireloWindow, ScreenshotWithTheChooserOpen) {
    build();
    QTableWidgetItem* cell = table().item(7, 1);
    table().setCurrentItem(cell);
    table().editItem(cell);
    auto* editor = table().viewport()->findChild<DebugLevelEditor*>();
    ASSERT_NE(editor, nullptr);
    editor->showPopup();
    // The open list is a top-level window of its own, so a picture of the main window does not
    // contain it and it is taken separately.
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    vormtest::shot(window.get(), "Mirelo");
    vormtest::shot(popup, "Mirelo-chooser");
    editor->hidePopup();
}

TEST(MireloProgram, UncreatableLevelFileEndsWithExitCodeOneAndNoWindow) {
    vormtest::TempDir dir;
    // A regular file stands where the APPDATA folder should be, so no folder can be created below
    // it, whatever rights the test runs with.
    vormtest::writeFile(dir / "appdata", "a regular file, not a folder");
    QProcess mirelo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString((dir / "appdata").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    mirelo.setProcessEnvironment(env);
    mirelo.start(MIRELO_PROGRAM, {});
    ASSERT_TRUE(mirelo.waitForFinished(20000));
    EXPECT_EQ(mirelo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mirelo.exitCode(), 1);
    const QString error = QString::fromUtf8(mirelo.readAllStandardError());
    // The message must start a line, but other output may come before it.
    EXPECT_TRUE(error.startsWith("CLog failed to initialise - ") || error.contains("\nCLog failed to initialise - "))
        << error.toStdString();
}

// Mirelo where the level file cannot be made, grown or written: it says why and ends, and leaves
// no file of its own behind.
struct Refusal {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    std::size_t bytesBefore;  // a level file this long before the start (0: none)
    bool readOnly;
    // The system's own error text, expected at the end of Mirelo's message.
    const char* reason;
};

// GoogleTest finds this by argument lookup and prints the case by name instead of as raw bytes.
void PrintTo(const Refusal& param, std::ostream* out) { *out << param.name; }

class MireloRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(MireloRefusal, SaysWhyAndEndsWithExitCodeOne) {
    const Refusal& param = GetParam();
    vormtest::TempDir dir;
    const auto folder = dir / "appdata" / "Harlund" / "PDUAPI";
    const auto file = folder / "DEBUG.CFG";
    std::filesystem::create_directories(folder);
    // A filler other than zero makes bytes that were overwritten or added show up in the
    // comparison at the end.
    if (param.bytesBefore) vormtest::writeFile(file, std::string(param.bytesBefore, '\x02'));
    // A disk without room: no file may grow (a size limit the program inherits, with the signal
    // it raises ignored, as a full disk refuses a write).
    QString limit = "trap '' XFSZ; ulimit -f 0; ";
    if (param.readOnly) {
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        // Without the size limit only the file's permission can cause the refusal.
        limit.clear();
    }
    QString start = "exec \"$0\"";
    if (param.readOnly && ::geteuid() == 0) {
        // Root passes file permissions unless it gives up the powers to.
        if (shell("command -v setpriv >/dev/null") != 0)
            GTEST_SKIP() << "root without setpriv: a read-only file is not one";
        // A program started by root gets no capability outside the bounding set, so without these
        // three the read-only permission binds it too.
        start = "exec setpriv --bounding-set=-dac_override,-dac_read_search,-fowner \"$0\"";
    }
    QProcess mirelo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", QString::fromStdString((dir / "appdata").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    mirelo.setProcessEnvironment(env);
    // The argument after the script becomes $0, so the program's path needs no quoting inside it.
    // exec replaces the shell, which makes the exit status below Mirelo's own.
    mirelo.start("/bin/sh", {"-c", limit + start, MIRELO_PROGRAM});
    ASSERT_TRUE(mirelo.waitForFinished(20000));
    EXPECT_EQ(mirelo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mirelo.exitCode(), 1);
    const std::string error = mirelo.readAllStandardError().toStdString();
    EXPECT_NE(error.find("Mirelo: cannot use the level file " + file.string() + ": " + param.reason + "\n"),
              std::string::npos)
        << error;
    if (param.bytesBefore) {
        // A refused start must leave the old file byte for byte, neither grown in part nor filled
        // with default levels.
        EXPECT_EQ(vormtest::readFile(file), std::string(param.bytesBefore, '\x02'));
    } else {
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a level file that could not be made is left behind";
    }
}

// 76 bytes are 19 entries of 4, a whole table that needs no growing, so the read-only case fails
// on write access alone. 8 bytes are two entries and must grow, which the size limit refuses.
INSTANTIATE_TEST_SUITE_P(MireloProgram, MireloRefusal,
                         testing::Values(Refusal{"FullDiskNoFile", 0, false, "File too large"},
                                         Refusal{"FullDiskShortFile", 8, false, "File too large"},
                                         Refusal{"ReadOnlyFile", 76, true, "Permission denied"}),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
