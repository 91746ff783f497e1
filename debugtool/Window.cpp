#include "debugtool/Window.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QItemEditorFactory>
#include <QMetaType>
#include <QScreen>

#include "debugtool/DebugLevelEditor.h"
#include "debugtool/DebugTable.h"

Window::Window() {
    setObjectName("Window");
    // The default factory takes ownership of the factory; neither is ever deleted.
    auto* factory = new QItemEditorFactory;
    factory->registerEditor(QMetaType::QString, new QStandardItemEditorCreator<DebugLevelEditor>());
    QItemEditorFactory::setDefaultFactory(factory);

    table_ = new DebugTable;
    auto* layout = new QGridLayout;
    layout->addWidget(table_, 0, 0);
    setLayout(layout);
    setWindowTitle(QCoreApplication::translate("Window", "PDUAPI Debug Level Tool"));
    // Every row at once where the screen allows (a first show alone keeps to 2/3 of the screen).
    QSize size = sizeHint();
    if (const QScreen* shown = screen()) size = size.boundedTo(shown->availableGeometry().size());
    resize(size);
}
