/*
 * Cuts vendor text into a flat token list and picks keys and values out of it by position.
 */
#include "testapp/VendorText.h"

namespace kestrin {

QStringList vendorTokens(const QString& text) {
    QStringList tokens;
    // VCI='A 1' SN='42' gives the pieces VCI, 'A 1' SN and '42', hence the tokens VCI, A 1, SN,
    // 42.
    for (const QString& piece : text.split('=', Qt::KeepEmptyParts))
        for (const QString& part : piece.split('\'', Qt::SkipEmptyParts)) tokens << part.simplified();
    return tokens;
}

namespace {

QStringList everyOther(const QStringList& tokens, int first) {
    QStringList out;
    for (int i = first; i < tokens.size(); i += 2) out << tokens[i];
    return out;
}

}  // namespace

QStringList evenTokens(const QStringList& tokens) { return everyOther(tokens, 0); }
QStringList oddTokens(const QStringList& tokens) { return everyOther(tokens, 1); }

}  // namespace kestrin
