/*
 * Leaves the reading of typed byte lists to readByteList and turns its failure into a warning box
 * that names the part it rejected.
 */
#include "testapp/PduBytes.h"

#include <QCoreApplication>

#include "testapp/Prompter.h"
#include "testapp/TypedNumber.h"

bool parsePduBytes(const QString& text, std::vector<uint8_t>& bytes) {
    QString bad;
    if (kestrin::readByteList(text, bytes, &bad)) return true;
    kestrin::Prompter::current().warning(
        nullptr, QCoreApplication::translate("parsePduBytes", "Error parsing PDU"),
        QCoreApplication::translate("parsePduBytes", "Could not parse token: %1").arg(bad));
    return false;
}
