/*
 * Parses item texts and hands each item to the virtual setItem, setInfo or doCommand, which accept
 * nothing in this base. The header picks the handler for the whole text, so one text never mixes
 * kinds. Items are split at the raw ";" before values are unescaped, which is why writers must
 * pass values through escape().
 */
#include "kxRTAS/kxQtGUI/StringifyData.h"

#include <QTextStream>

const QString StringifyData::kObjectPrefix = QStringLiteral("#OBJECT#");
const QString StringifyData::kInfoHeader = QStringLiteral("#INFO:");
const QString StringifyData::kCommandHeader = QStringLiteral("#COMMAND:");

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

QString trimmedBlanks(QStringView s) {
    int begin = 0, end = int(s.size());
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin).toString();
}

enum class ItemKind { Object, Info, Command };

} // namespace

QString StringifyData::toString() const {
    return kObjectPrefix + className() + u':';
}

bool StringifyData::setItem(const QString&, const QString&, QTextStream&) {
    return false;
}
bool StringifyData::setInfo(const QString&, const QString&, QTextStream&) {
    return false;
}
bool StringifyData::doCommand(const QString&) {
    return false;
}

// The bar must be doubled first; in the other order the bar of a new "|c" would be doubled too.
// "a;b|" becomes "a|cb||".
QString StringifyData::escape(const QString& text) {
    QString out = text;
    out.replace(u'|', QStringLiteral("||"));
    out.replace(u';', QStringLiteral("|c"));
    return out;
}

// One pass over the text keeps pairs apart: "||c" gives "|c", where two separate replacements
// could read the second bar as the start of "|c".
QString StringifyData::unescape(const QString& text) {
    QString out;
    out.reserve(text.size());
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'|' && i + 1 < n && text[i + 1] == u'c') {
            out += u';';
            ++i;
        } else if (c == u'|' && i + 1 < n && text[i + 1] == u'|') {
            out += u'|';
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

int StringifyData::fromString(const QString& text, bool headerRequired) {
    // Without a required header the text is read as object items from its first character.
    ItemKind kind = ItemKind::Object;
    int pos = 0;
    if (headerRequired) {
        const QString objectHeader = kObjectPrefix + className() + u':';
        if (text.startsWith(kInfoHeader)) {
            kind = ItemKind::Info;
            pos = int(kInfoHeader.size());
        } else if (text.startsWith(kCommandHeader)) {
            kind = ItemKind::Command;
            pos = int(kCommandHeader.size());
        } else if (text.startsWith(objectHeader)) {
            pos = int(objectHeader.size());
        } else {
            return -1;
        }
    }
    const QStringView all(text);
    for (;;) {
        const int end = int(text.indexOf(u';', pos));
        if (end < 0)
            break;
        const QStringView item = all.mid(pos, end - pos);
        // Advancing before the item is checked means a malformed item is skipped yet counted as
        // consumed.
        pos = end + 1;
        if (kind == ItemKind::Command) {
            // A command is passed on raw, neither trimmed nor unescaped, and its answer does not
            // stop the loop.
            doCommand(item.toString());
            continue;
        }
        const int open = int(item.indexOf(u'['));
        if (open < 0)
            continue;
        const int close = int(item.indexOf(u']', open + 1));
        if (close < 0)
            continue;
        int eq = close + 1;
        while (eq < item.size() && isBlank(item[eq]))
            ++eq;
        if (eq >= item.size() || item[eq] != u'=')
            continue;
        const QString key = trimmedBlanks(item.left(open));
        const QString type = trimmedBlanks(item.mid(open + 1, close - open - 1));
        // Only the value is unescaped, and its leading blanks stay. The stream reads from this
        // string, so the string has to outlive the handler call.
        QString value = unescape(item.mid(eq + 1).toString());
        QTextStream stream(&value, QIODevice::ReadOnly);
        if (kind == ItemKind::Info)
            setInfo(key, type, stream);
        else
            setItem(key, type, stream);
    }
    // For "#INFO:a[int]=5;" the header sets 6, the ";" is found at 14 and 15 is returned. With no
    // ";" at all, the header's length (or 0) comes back.
    return pos;
}
