#pragma once
// Small text helpers of the shell.
#include <QString>

// [any thread] The text followed by the zero-terminated suffix (UTF-8); the input is not changed.
QString appendLatin1(const QString& text, const char* suffix);
// [any thread] The zero-terminated prefix (UTF-8; null gives an empty start) followed by the text.
QString latin1PlusString(const char* prefix, const QString& text);
