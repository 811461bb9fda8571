#pragma once
// The engine's own small XML DOM, reader and writer, for patch XML, part texts and instance
// settings. A node has a name, an optional text value, a first child and a next sibling;
// attributes are child nodes marked as attributes, before the child elements. The reader accepts
// the subset the writer produces (elements, attributes in single or double quotes, text, the five
// predefined entities; comments and declarations skipped) and is lenient: closing tags are not
// matched against their opening tags. It never reads past the given length, however the text is
// cut. The writer emits an XML declaration, one element per line, tab indentation and CRLF line
// ends. [main thread]
#include <cstdint>

namespace Orb::Zx {

// addChild flags.
inline constexpr int kZxXmlAttribute = 1; // the new node is an attribute
inline constexpr int kZxXmlAppend = 2;    // append as last child (else insert as next sibling)

class ZxXmlNode {
public:
    ZxXmlNode() = default;
    // Frees the strings, the first child and the next sibling (and so everything after this node
    // in its sibling chain), without recursing per sibling or per level.
    ~ZxXmlNode();
    ZxXmlNode(const ZxXmlNode&) = delete;
    ZxXmlNode& operator=(const ZxXmlNode&) = delete;

    // Copies the name and the value (when not null) into owned strings.
    void init(const char* name, const char* value, int attributeFlag);
    // A new node named `name` whose value is `format` formatted printf-style; a format longer
    // than 128 characters is taken as the value unchanged, a null format gives no value. Stored
    // text goes in as an argument ("%s"), never as the format. Null when `name` is null.
    ZxXmlNode* addChild(int flags, const char* name, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // The root element of the text, owned by the caller, or null when the text does not start
    // with an element. A positive length bounds the text (leading blanks must be followed by
    // '<'); otherwise it is read up to its terminating zero, at most 999999 bytes.
    static ZxXmlNode* parse(const char* text, int length);
    // The text of the tree rooted at `root` (new[]'d, zero-terminated; free with delete[]);
    // *length receives its length without the terminator.
    static char* write(ZxXmlNode* root, int* length, const char* encoding);
    // Reads a number ("1.5", ",5", "-2.50", "1e3"); leaves *out unchanged when there is none.
    static void parseFloat(const char* text, float* out);
    // True when the value begins with '1', 'T' or 't', or is "On" in any letter case.
    bool boolValue() const;

    char* name = nullptr;
    char* value = nullptr; // an element's text, an attribute's value; may be null
    ZxXmlNode* firstChild = nullptr;
    ZxXmlNode* nextSibling = nullptr;
    int32_t isAttribute = 0;
};

// A growable byte buffer for the writer.
class ZxTextBuffer {
public:
    ZxTextBuffer() = default;
    ~ZxTextBuffer() { delete[] data; }
    ZxTextBuffer(const ZxTextBuffer&) = delete;
    ZxTextBuffer& operator=(const ZxTextBuffer&) = delete;

    // Appends `count` bytes; with count 0 appends the C string and its terminator, without
    // counting the terminator. Grows to (length x 3 + count x 3) / 2 when too small.
    void append(const char* bytes, int count);
    // Sets the used length to n (n >= 0); when n is not below the capacity, first reallocates to
    // exactly n bytes (zero-filled, old content kept).
    void resize(int n);
    // Makes sure a zero byte follows the used bytes, without counting it.
    void terminate();
    // Hands the bytes to the caller (free with delete[]) and empties the buffer.
    char* release();

    char* data = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

private:
    void reserve(int64_t bytes);
};

} // namespace Orb::Zx
