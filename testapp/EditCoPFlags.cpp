/*
 * Lets the user edit a CoPFlags value through seven check boxes. The constructor ticks them from
 * the flags it is given, and flags() builds a new value from the ticks. The caller's flags are
 * never written, so the caller has to fetch the result after the dialog closes. The position in
 * boxes_ is what ties a box to its flag.
 */
#include "testapp/EditCoPFlags.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString formText(const char* text) { return QCoreApplication::translate("CoPFlagsClass", text); }

QFrame* line(const char* name, QWidget* parent) {
    auto* made = new QFrame(parent);
    made->setObjectName(name);
    made->setFrameShape(QFrame::HLine);
    made->setFrameShadow(QFrame::Sunken);
    return made;
}

// The order is shared with the set array in the constructor and with the indexes in flags(). A
// change in one place only would tie a box to another box's flag. Each text is both the object
// name and the label before translation.
constexpr const char* Names[7] = {"TempParamUpdate", "SUPRESS_POS_RESP",   "ENABLE_EXTRA_INFO", "WAIT_P3_MIN_ONLY",
                                  "CAN_29BIT_ID",    "ISO15765_ADDR_TYPE", "ISO15765_FRAME_PAD"};

}  // namespace

EditCoPFlags::EditCoPFlags(const CoPFlags& flags, QWidget* parent, Qt::WindowFlags windowFlags)
    : QDialog(parent, windowFlags) {
    setObjectName("CoPFlagsClass");
    resize(400, 300);
    setWindowTitle(formText("CoP: Edit Flags"));
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 7; ++i) {
        boxes_[i] = new QCheckBox(formText(Names[i]), this);
        boxes_[i]->setObjectName(Names[i]);
    }
    layout->addWidget(boxes_[0]);
    layout->addWidget(line("line", this));
    layout->addWidget(boxes_[1]);
    auto* label = new QLabel(formText("Supress Positive Response (ISO 14229/ISO 15765-3)"), this);
    label->setObjectName("label");
    layout->addWidget(label);
    layout->addWidget(boxes_[2]);
    auto* label2 = new QLabel(formText("Add extra header & footer data to returned result data"), this);
    label2->setObjectName("label_2");
    layout->addWidget(label2);
    layout->addWidget(line("line_2", this));
    // The first three boxes were placed one by one above, between lines and explaining labels; the
    // remaining four follow without any.
    for (int i = 3; i < 7; ++i) layout->addWidget(boxes_[i]);
    layout->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(formText("Cancel"), this);
    cancel->setObjectName("cancelButton");
    auto* ok = new QPushButton(formText("OK"), this);
    ok->setObjectName("okButton");
    QFont bold = ok->font();
    bold.setBold(true);
    // The font was changed in a copy, so it must be set back to take effect.
    ok->setFont(bold);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Same order as Names: set[4], for example, is CAN_29BIT_ID and ticks boxes_[4].
    const bool set[7] = {flags.TempParamUpdate,   flags.SUPRESS_POS_RESP, flags.ENABLE_EXTRA_INFO,
                         flags.WAIT_P3_MIN_ONLY,  flags.CAN_29BIT_ID,     flags.ISO15765_ADDR_TYPE,
                         flags.ISO15765_FRAME_PAD};
    for (int i = 0; i < 7; ++i) boxes_[i]->setChecked(set[i]);
}

// Reads the current ticks however the dialog was closed, so a caller that wants Cancel to discard
// them must check the dialog's result first.
CoPFlags EditCoPFlags::flags() const {
    CoPFlags out;
    out.TempParamUpdate = boxes_[0]->isChecked();
    out.SUPRESS_POS_RESP = boxes_[1]->isChecked();
    out.ENABLE_EXTRA_INFO = boxes_[2]->isChecked();
    out.WAIT_P3_MIN_ONLY = boxes_[3]->isChecked();
    out.CAN_29BIT_ID = boxes_[4]->isChecked();
    out.ISO15765_ADDR_TYPE = boxes_[5]->isChecked();
    out.ISO15765_FRAME_PAD = boxes_[6]->isChecked();
    return out;
}
