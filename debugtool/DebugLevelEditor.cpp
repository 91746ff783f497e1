/*
 * Fills a combo box with the level names and lets the item delegate read and write the choice as
 * text, looked up under TagRole.
 */
#include "debugtool/DebugLevelEditor.h"

#include "lib/CLog.h"

namespace {
// Item role 1 holds each item's tag.
constexpr int TagRole = Qt::DecorationRole;
}  // namespace

DebugLevelEditor::DebugLevelEditor(QWidget* parent) : QComboBox(parent) {
    for (int level = 0; level < CLog::LevelCount; ++level) {
        const QString tag = QString::fromStdString(CLog::LevelName(level));
        addItem(tag, tag);
        setItemData(level, tag, TagRole);
    }
}

QString DebugLevelEditor::level() const {
    const int index = currentIndex();
    return index < 0 ? QString() : itemData(index, TagRole).toString();
}

void DebugLevelEditor::setLevel(const QString& text) {
    // A text that is no tag, such as "Invalid Level", gives index -1, which leaves no item
    // current.
    setCurrentIndex(findData(text, TagRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}
