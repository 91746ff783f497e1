#pragma once
// "CoP: Edit Flags" (form "CoPFlagsClass"): one check box per ComPrimitive control flag.
#include <QDialog>

#include "testapp/CoPFlags.h"

class QCheckBox;

class EditCoPFlags : public QDialog {
    Q_OBJECT

public:
    EditCoPFlags(const CoPFlags& flags, QWidget* parent = nullptr, Qt::WindowFlags windowFlags = {});
    // The ticked boxes as flags.
    CoPFlags flags() const;

private:
    QCheckBox* boxes_[7];
};
