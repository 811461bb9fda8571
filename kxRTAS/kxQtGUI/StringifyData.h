#pragma once
// Base of objects that are written to and read from a render-description text:
//   "#OBJECT#" className ":" followed by items  key[type]=value;
//   "#INFO:"   followed by info items            key[type]=value;
//   "#COMMAND:" followed by commands             NAME;
// The base owns the grammar; a derived class names itself and applies the items.
#include <QString>

class QTextStream;

class StringifyData {
public:
    virtual ~StringifyData() = default;

    // [main thread] The class name written after "#OBJECT#".
    virtual QString className() const = 0;
    // [main thread] "#OBJECT#" + className() + ":"; derived classes append their items.
    virtual QString toString() const;
    // [main thread] Applies a description. Answers the number of characters consumed (up to and
    // including the last ";" applied), or -1 when headerRequired is set and the text starts with
    // no known header (then nothing is applied). Text after the last ";" is ignored.
    virtual int fromString(const QString& text, bool headerRequired);
    // [main thread] Apply one object item / one info item; true when the key is known.
    virtual bool setItem(const QString& key, const QString& type, QTextStream& value);
    virtual bool setInfo(const QString& key, const QString& type, QTextStream& value);
    // [main thread] Runs one command item, passed whole; false when not handled.
    virtual bool doCommand(const QString& command);

    // "|" -> "||", then ";" -> "|c".
    static QString escape(const QString& text);
    // Left to right: "|c" -> ";", "||" -> "|"; any other "|" stays.
    static QString unescape(const QString& text);

    static const QString kObjectPrefix; // "#OBJECT#"
    static const QString kInfoHeader;   // "#INFO:"
    static const QString kCommandHeader; // "#COMMAND:"
};
