#pragma once
// Test piece: an explicit choice from a combo box's open list, as a user makes it (the list
// opened, the entry made current, Return pressed in it).
#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>

namespace vormtest {

inline void chooseFromList(QComboBox* box, int index) {
    box->showPopup();
    QAbstractItemView* view = box->view();
    view->setCurrentIndex(view->model()->index(index, box->modelColumn()));
    QTest::keyClick(view, Qt::Key_Return);
}

}  // namespace vormtest
