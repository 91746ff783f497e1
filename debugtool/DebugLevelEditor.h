#pragma once
// The level chooser of a Level cell: the 8 level tags in level order (index = level), each item
// holding its tag also under item role 1. Its user property "Level" is what the item delegate
// reads and writes: the current tag, or an empty text when no item is current.
#include <QComboBox>
#include <QString>

class DebugLevelEditor : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString Level READ level WRITE setLevel USER true)

public:
    explicit DebugLevelEditor(QWidget* parent = nullptr);

    QString level() const;
    // Makes current the item whose tag equals text exactly; none when no item does.
    void setLevel(const QString& text);
};
