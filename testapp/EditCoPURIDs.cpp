/*
 * Puts a URIDSelectionModel into a plain table with OK and Cancel. The buttons only set the
 * dialog's result, since the model already holds the ticks.
 */
#include "testapp/EditCoPURIDs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "testapp/URIDSelectionModel.h"

namespace {
QString formText(const char* text) { return QCoreApplication::translate("CoPURIDClass", text); }
}  // namespace

// With no parent there is no other widget to delete the dialog, so its lifetime is up to the
// caller.
EditCoPURIDs::EditCoPURIDs(URIDSelectionModel* model, QWidget*, Qt::WindowFlags flags) : QDialog(nullptr, flags) {
    setObjectName("CoPURIDClass");
    resize(400, 300);
    setWindowTitle(formText("CoP: Edit URIDs"));
    auto* layout = new QVBoxLayout(this);
    table_ = new QTableView(this);
    table_->setObjectName("tableView");
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    layout->addWidget(table_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(formText("Cancel"), this);
    cancel->setObjectName("cancelButton");
    auto* ok = new QPushButton(formText("OK"), this);
    ok->setObjectName("okButton");
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The view does not take over the model, which has to stay alive while the dialog shows it.
    // Cancel does not restore earlier ticks in it.
    table_->setModel(model);
    table_->horizontalHeader()->setStretchLastSection(true);
}
