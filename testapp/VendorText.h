#pragma once
// The module table's reading of a module's vendor texts: split at every "=" (empty pieces kept),
// each piece at every "'" (empty pieces dropped), each token trimmed with inner white space
// collapsed to one blank. Tokens at even positions are keys, at odd positions values: the name
// VCI='A 1' SN='42' gives the keys VCI, SN and the values A 1, 42.
#include <QString>
#include <QStringList>

namespace kestrin {

QStringList vendorTokens(const QString& text);
QStringList evenTokens(const QStringList& tokens);  // the keys
QStringList oddTokens(const QStringList& tokens);   // the values

}  // namespace kestrin
