// Mirelo: the debug levels of the D-PDU tools in the shared level file, edited in a table.
#include <QApplication>
#include <QIcon>

#include <iostream>

#include "debugtool/LevelTable.h"
#include "debugtool/Window.h"
#include "lib/CLog.h"
#include "lib/LevelFilePath.h"
#include "platform/process/Process.h"
#include "util/QtStart.h"

int main(int argc, char** argv) {
    vorm::platform::ignoreSigpipe();
    const auto application = VormUtil::openApplication(argc, argv, "Mirelo");
    Q_INIT_RESOURCE(icons);
    if (!mirelo::mapLevelTable()) {
        std::cerr << "Mirelo: cannot use the level file " << DebugLevelFile().string() << ": " << CLog::LevelFileError()
                  << std::endl;
        return 1;
    }
    Window window;
    window.setWindowIcon(QIcon(":/icons/bug-32x32.png"));
    window.show();
    return application->exec();
}
