#include "debugtool/Window.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QItemEditorFactory>
#include <QMetaType>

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
}
