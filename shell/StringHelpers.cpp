/*
 * Joins a QString with a zero-terminated UTF-8 string, at the end or the start, into a new string.
 */
#include "shell/StringHelpers.h"

QString appendLatin1(const QString& text, const char* suffix) {
    QString result = text;
    if (suffix)
        result += QString::fromUtf8(suffix);
    return result;
}

QString latin1PlusString(const char* prefix, const QString& text) {
    QString result = prefix ? QString::fromUtf8(prefix) : QString();
    result += text;
    return result;
}
