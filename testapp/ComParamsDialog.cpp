/*
 * Shows a link's ComParams in a table and sends the edited ones when asked. The constructor builds
 * a ComParamModel in normal mode, which reads the link at once, then the form around it. Typed
 * values stay in the model until getClicked() passes them on, using the same function table and
 * handles the values were read with.
 */
#include "testapp/ComParamsDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "testapp/ComParamModel.h"
#include "testapp/Guarded.h"
#include "testapp/TableFit.h"

namespace {
// Texts of the form, translated under its name.
QString formText(const char* text) { return QCoreApplication::translate("ComParamsClass", text); }
}  // namespace

ComParamsDialog::ComParamsDialog(QWidget* parent, Qt::WindowFlags flags, const PDUFunctionTable* functions,
                                 uint32_t hMod, uint32_t hCLL, const XML_MDF_PROTOCOL* protocol,
                                 const XML_MDF_PROTOCOL* busType, const CData* data)
    : QDialog(parent, flags), functions_(functions), hMod_(hMod), hCLL_(hCLL) {
    // Reading happens inside this constructor, so boxes about unreadable ComParams appear before
    // the form is built. The dialog is the model's parent and deletes it.
    model_ = new ComParamModel(protocol, busType, {}, functions, hMod, hCLL, data, false, this);

    setObjectName("ComParamsClass");
    resize(600, 600);
    setWindowTitle(formText("ComParamsDialog"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("tabWidget");
    auto* page = new QWidget;
    page->setObjectName("tabComParams");
    auto* pageLayout = new QVBoxLayout(page);
    table_ = new QTableView(page);
    table_->setObjectName("comParams");
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    pageLayout->addWidget(table_);
    tabs->addTab(page, formText("ComParams"));
    layout->addWidget(tabs);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(formText("Cancel"), this);
    cancel->setObjectName("cancelButton");
    auto* set = new QPushButton(formText("Set"), this);
    set->setObjectName("buttonSet");
    buttons->addWidget(cancel);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(set);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(set, &QPushButton::clicked, this,
            kestrin::guardedSlot(this, "ComParamsDialog", &ComParamsDialog::getClicked));

    // The table has columns to fit only once the model is set.
    table_->setModel(model_);
    kestrin::fitColumns(table_, this);
}

// After a failure the dialog stays open with the typed values in place. Values already sent are
// not taken back, and the next "Set" sends them again.
void ComParamsDialog::getClicked() {
    if (model_->apply(functions_, hMod_, hCLL_)) accept();
}
