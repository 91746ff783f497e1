#pragma once
// "CoP: Edit URIDs" (form "CoPURIDClass"): the check boxes of a URIDSelectionModel, which the
// ticks change directly. Made without a parent whatever is passed.
#include <QDialog>

class QTableView;
class URIDSelectionModel;

class EditCoPURIDs : public QDialog {
    Q_OBJECT

public:
    EditCoPURIDs(URIDSelectionModel* model, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    QTableView* table() const { return table_; }

private:
    QTableView* table_;
};
