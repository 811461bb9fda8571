/*
 * Turns XML text into a tree of ZxXmlNode and back, with helpers that read numbers and flags from
 * stored text. Attributes and child elements share one sibling chain under their parent, told
 * apart by isAttribute, and parse puts the attributes first. Ownership follows the links: deleting
 * a node frees its children and the siblings after it, so deleting the root frees the tree. parse
 * scans forward with a stack of open elements, decoding entities token by token; write recurses
 * through the tree into a ZxTextBuffer and hands its array to the caller.
 */
#include "engine/core/ZxXml.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "framework/CLocale.h"

namespace Orb::Zx {
namespace {

constexpr int kMaxUnterminatedText = 999999; // length <= 0: read at most this many bytes
constexpr size_t kLiteralFormatLength = 128; // a longer format is taken as the value itself
constexpr int kInitialWriteCapacity = 1024;
constexpr size_t kMaxDepth = 1024; // deeper documents are refused

char* copyString(const char* begin, size_t length) {
    char* s = new char[length + 1];
    if (length)
        std::memcpy(s, begin, length);
    s[length] = 0;
    return s;
}

// Null stays null, which keeps a missing value distinct from an empty one.
char* copyString(const char* s) {
    return s ? copyString(s, std::strlen(s)) : nullptr;
}

// Frees a chain (first child as one branch, next sibling as the other) without recursion:
// rotating the child branch into the sibling branch keeps the walk flat.
void freeChain(ZxXmlNode* node) {
    while (node) {
        if (ZxXmlNode* child = node->firstChild) {
            // For A with children B and C, B is unhooked and A becomes its next sibling. B is then
            // freed, A comes up again with C as first child, and A itself goes once no child is
            // left.
            node->firstChild = child->nextSibling;
            child->nextSibling = node;
            node = child;
        } else {
            ZxXmlNode* next = node->nextSibling;
            // Cleared before the delete because the node's destructor frees its siblings too,
            // which would bring the recursion back and free the rest of the chain early.
            node->nextSibling = nullptr;
            delete node;
            node = next;
        }
    }
}

enum class TokenMode { Name, AttributeValue, Text };

// Blanks end a name but belong to an attribute value, and text runs across line breaks up to the
// next '<'.
bool isTerminator(char c, TokenMode mode) {
    switch (mode) {
    case TokenMode::Name:
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '"' || c == '\'' ||
               c == '=' || c == '>' || c == '<';
    case TokenMode::AttributeValue:
        return c == '"' || c == '\'' || c == '=' || c == '>' || c == '<';
    case TokenMode::Text:
        return c == '<';
    }
    return true;
}

// Reads the token at text[pos] up to its terminator (or `end`), decoding entities inside the
// token only. Returns null for an empty token; pos is left at the terminator.
char* readToken(const char* text, int& pos, int end, TokenMode mode) {
    const int begin = pos;
    while (pos < end && !isTerminator(text[pos], mode))
        ++pos;
    if (pos == begin)
        return nullptr;
    const char* token = text + begin;
    const int length = pos - begin;
    if (!std::memchr(token, '&', size_t(length)))
        return copyString(token, size_t(length));
    std::vector<char> decoded;
    decoded.reserve(size_t(length));
    for (int i = 0; i < length;) {
        // An '&' with fewer than three characters after it in the token is kept literally, which
        // also keeps the lookups at i + 1 and i + 2 inside the token.
        if (token[i] != '&' || length - i - 1 < 3) {
            decoded.push_back(token[i++]);
            continue;
        }
        char c;
        int consumed;
        // Decides by the letters after '&'. In "a&lt;b" the 'l' at index 2 yields '<' and skips 4
        // characters, giving "a<b". An unknown entity keeps its '&' and the rest follows as plain
        // characters.
        switch (token[i + 1]) {
        case 'a':
            if (token[i + 2] == 'p') {
                c = '\'';
                consumed = 6;
            } else {
                c = '&';
                consumed = 5;
            }
            break;
        case 'g':
            c = '>';
            consumed = 4;
            break;
        case 'l':
            c = '<';
            consumed = 4;
            break;
        case 'q':
            c = '"';
            consumed = 6;
            break;
        default:
            c = '&';
            consumed = 1;
            break;
        }
        decoded.push_back(c);
        i += std::min(consumed, length - i); // an entity cut by the token's end ends there
    }
    return copyString(decoded.data(), decoded.size());
}

bool isLineSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Appends `node` to the child list whose last node is `tail`.
void appendTo(ZxXmlNode* parent, ZxXmlNode*& tail, ZxXmlNode* node) {
    if (tail)
        tail->nextSibling = node;
    else
        parent->firstChild = node;
    tail = node;
}

void appendEscaped(ZxTextBuffer& out, const char* text) {
    const char* run = text;
    for (const char* p = text; *p; ++p) {
        const char* entity = nullptr;
        switch (*p) {
        case '"':
            entity = "&quot;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:
            continue;
        }
        // The check is essential: append treats a count of 0 as a whole C string, so two escapes
        // in a row would otherwise write the remaining text unescaped.
        if (p > run)
            out.append(run, int(p - run));
        out.append(entity, int(std::strlen(entity)));
        run = p + 1;
    }
    if (*run)
        out.append(run, int(std::strlen(run)));
}

void appendText(ZxTextBuffer& out, const char* text) {
    if (text && *text)
        out.append(text, int(std::strlen(text)));
}

void appendTabs(ZxTextBuffer& out, int depth) {
    for (int i = 0; i < depth; ++i)
        out.append("\t", 1);
}

// Walks the children twice: first to write attributes inside the start tag and note whether
// elements exist, then to write the elements one level deeper. An attribute without a value, or
// with children of its own, is left out. A node with neither text nor elements closes as "/>".
void writeElement(ZxTextBuffer& out, const ZxXmlNode* node, int depth) {
    appendTabs(out, depth);
    out.append("<", 1);
    appendText(out, node->name);
    bool hasElements = false;
    for (const ZxXmlNode* child = node->firstChild; child; child = child->nextSibling) {
        if (!child->isAttribute) {
            hasElements = true;
        } else if (child->value && !child->firstChild) {
            out.append(" ", 1);
            appendText(out, child->name);
            out.append("=\"", 2);
            appendEscaped(out, child->value);
            out.append("\"", 1);
        }
    }
    const bool hasText = node->value && *node->value;
    if (!hasText && !hasElements) {
        out.append("/>\r\n", 4);
        return;
    }
    out.append(">", 1);
    if (hasText) {
        // Text beside child elements gets its own indented line; text alone stays on the line of
        // its tags.
        if (hasElements) {
            out.append("\r\n", 2);
            appendTabs(out, depth + 1);
        }
        appendEscaped(out, node->value);
    }
    if (hasElements) {
        out.append("\r\n", 2);
        for (const ZxXmlNode* child = node->firstChild; child; child = child->nextSibling)
            if (!child->isAttribute)
                writeElement(out, child, depth + 1);
        appendTabs(out, depth);
    }
    out.append("</", 2);
    appendText(out, node->name);
    out.append(">\r\n", 3);
}

} // namespace

// ---- ZxXmlNode ------------------------------------------------------------------------------

ZxXmlNode::~ZxXmlNode() {
    delete[] name;
    delete[] value;
    ZxXmlNode* child = firstChild;
    ZxXmlNode* sibling = nextSibling;
    // Both links are detached first so that freeChain works on chains this node no longer refers
    // to.
    firstChild = nextSibling = nullptr;
    freeChain(child);
    freeChain(sibling);
}

// The old strings are freed before the new ones are copied, so the arguments must not point into
// this node's current name or value. Children and siblings stay as they are.
void ZxXmlNode::init(const char* name_, const char* value_, int attributeFlag) {
    delete[] name;
    delete[] value;
    name = copyString(name_ ? name_ : "");
    value = copyString(value_);
    isAttribute = attributeFlag;
}

// With kZxXmlAppend the node becomes the last child; without it, it is inserted right after this
// node as a sibling. The tree owns the returned node. A null format leaves the value null.
ZxXmlNode* ZxXmlNode::addChild(int flags, const char* name_, const char* format, ...) {
    if (!name_)
        return nullptr;
    auto* node = new ZxXmlNode;
    node->name = copyString(name_);
    node->isAttribute = (flags & kZxXmlAttribute) ? 1 : 0;
    if (format) {
        // A longer text is stored unexpanded with its '%' characters intact; up to 128 characters
        // it is a format, so a literal percent sign must be doubled.
        if (std::strlen(format) > kLiteralFormatLength) {
            node->value = copyString(format);
        } else {
            // Formatted without a length cap: stored texts are never cut.
            va_list args;
            va_start(args, format);
            va_list again;
            // The measuring pass uses up args, so the writing pass needs its own copy.
            va_copy(again, args);
            const int length = std::max(0, orb::vformatC(nullptr, 0, format, args));
            node->value = new char[size_t(length) + 1];
            orb::vformatC(node->value, length + 1, format, again);
            va_end(again);
            va_end(args);
        }
    }
    if (flags & kZxXmlAppend) {
        ZxXmlNode** link = &firstChild;
        while (*link)
            link = &(*link)->nextSibling;
        *link = node;
    } else {
        node->nextSibling = nextSibling;
        nextSibling = node;
    }
    return node;
}

ZxXmlNode* ZxXmlNode::parse(const char* text, int length) {
    if (!text)
        return nullptr;
    int end;
    int pos = 0;
    // With a length given, the first character after blanks must be '<' or the text is refused;
    // without one, leading text is skipped by the main loop.
    if (length > 0) {
        end = length;
        while (pos < end && (text[pos] == ' ' || isLineSpace(text[pos])))
            ++pos;
        if (pos >= end || text[pos] != '<')
            return nullptr;
    } else {
        end = int(strnlen(text, kMaxUnterminatedText));
    }

    struct Open {
        ZxXmlNode* node;
        // Last node in the chain, attributes included, so the first child element is linked behind
        // the attributes.
        ZxXmlNode* lastChild;
    };
    std::vector<Open> open;
    ZxXmlNode* root = nullptr;

    while (pos < end) {
        if (text[pos] != '<') {
            ++pos; // text outside an element's first line, or before the root: ignored
            continue;
        }
        if (pos + 1 < end && (text[pos + 1] == '!' || text[pos + 1] == '?' || text[pos + 1] == '/')) {
            const bool closing = text[pos + 1] == '/';
            if (closing && open.empty())
                return nullptr; // "</" at the top level
            const void* gt = std::memchr(text + pos, '>', size_t(end - pos));
            // Skips to just after the next '>', or to the end when there is none. A closing tag
            // ends the innermost open element without its name being compared, and closing the
            // outermost one returns at once, so what follows the root is not read.
            pos = gt ? int(static_cast<const char*>(gt) - text) + 1 : end;
            if (closing) {
                open.pop_back();
                if (open.empty())
                    return root;
            }
            continue;
        }
        // An element.
        ++pos;
        auto* element = new ZxXmlNode;
        element->name = readToken(text, pos, end, TokenMode::Name);
        if (!element->name)
            element->name = copyString("");
        // root is set only once: while the stack is empty, an element either returns, ends the
        // loop or is pushed.
        if (open.empty())
            root = element;
        else
            appendTo(open.back().node, open.back().lastChild, element);
        ZxXmlNode* lastChild = nullptr;
        while (pos < end && text[pos] != '>') {
            const char c = text[pos];
            if (c == ' ' || c == '/' || isLineSpace(c)) {
                ++pos;
                continue;
            }
            char* attributeName = readToken(text, pos, end, TokenMode::Name);
            if (!attributeName) {
                ++pos; // a stray quote, '=' or '<'
                continue;
            }
            auto* attribute = new ZxXmlNode;
            attribute->name = attributeName;
            attribute->isAttribute = 1;
            appendTo(element, lastChild, attribute);
            if (pos < end && text[pos] == '=') {
                // For x="5" this steps from '=' to the 5, and readToken stops at the closing
                // quote. For x="" it lands on the closing quote itself, so the value stays null
                // and writeElement later omits the attribute.
                pos = std::min(end, pos + 2); // the '=' and the opening quote
                attribute->value = readToken(text, pos, end, TokenMode::AttributeValue);
                if (pos < end && (text[pos] == '"' || text[pos] == '\''))
                    ++pos;
            }
        }
        if (pos >= end)
            break; // cut inside the start tag: what was read stands
        // pos is at '>', so a '/' just before it marks an element without content, which is never
        // pushed.
        const bool empty = text[pos - 1] == '/';
        ++pos;
        if (empty) {
            if (open.empty())
                return root;
            continue;
        }
        // The element is already linked below root, so deleting root frees it as well. The cap
        // also bounds writeElement's recursion for parsed trees.
        if (open.size() >= kMaxDepth) {
            delete root;
            return nullptr;
        }
        open.push_back({element, lastChild});
        // Skips tabs and line ends but not spaces, so leading spaces become part of the value.
        // Only text before the first child is stored.
        while (pos < end && isLineSpace(text[pos]))
            ++pos;
        if (pos < end && text[pos] != '<')
            element->value = readToken(text, pos, end, TokenMode::Text);
    }
    // Reached when the text ends early: elements still open are kept as read, and the result is
    // null if there was no element.
    return root;
}

// The caller owns the returned array and frees it with delete[]. length leaves out the terminating
// zero, and a null root gives the declaration alone.
char* ZxXmlNode::write(ZxXmlNode* root, int* length, const char* encoding) {
    ZxTextBuffer out;
    out.resize(kInitialWriteCapacity);
    // Sets the length back to 0 but keeps the capacity, so small documents need no further
    // allocation.
    out.resize(0);
    const char* declaration = "<?xml version=\"1.0\"";
    out.append(declaration, int(std::strlen(declaration)));
    if (encoding && *encoding) {
        out.append(" encoding=\"", 11);
        appendText(out, encoding);
        out.append("\"", 1);
    }
    out.append("?>\r\n", 4);
    if (root)
        writeElement(out, root, 0);
    out.terminate();
    if (length)
        *length = out.length;
    return out.release();
}

// Reads the number without regard to the locale, taking '.' or ',' as the decimal mark: "-1,5e2"
// gives 1.5, then 150, then -150. Without a digit, *out keeps its previous content, so callers can
// preset a default. ".5" is accepted because digits on both sides count.
void ZxXmlNode::parseFloat(const char* text, float* out) {
    if (!text || !out)
        return;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double v = 0.0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits)
        v = v * 10.0 + (*p - '0');
    if (*p == '.' || *p == ',') {
        double f = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits, f *= 0.1)
            v += (*p - '0') * f;
    }
    if (digits == 0)
        return;
    if (*p == 'E' || *p == 'e') {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-')
            negativeExponent = *p++ == '-';
        int exponent = 0;
        // The cap keeps the accumulation within int: at most 9999 * 10 + 9 before it is cut back.
        for (; *p >= '0' && *p <= '9'; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 9999);
        v *= std::pow(10.0, negativeExponent ? -exponent : exponent);
    }
    // v is still a magnitude here and the sign is applied afterwards; a value such as 1e60 becomes
    // FLT_MAX instead of infinity.
    v = std::clamp(v, 0.0, double(FLT_MAX));
    *out = float(negative ? -v : v);
}

bool ZxXmlNode::boolValue() const {
    if (!value)
        return false;
    // Only the first character counts, or the first two for "on", so "True" and "10" are true
    // while "off" is false. value[1] is readable because value[0] is not the terminator there.
    const char c = value[0];
    if (c == '1' || c == 'T' || c == 't')
        return true;
    return (c == 'O' || c == 'o') && (value[1] == 'N' || value[1] == 'n');
}

// ---- ZxTextBuffer ---------------------------------------------------------------------------

void ZxTextBuffer::reserve(int64_t bytes) {
    // Length and capacity are 32-bit, so a larger request fails like an exhausted heap instead of
    // being truncated.
    if (bytes > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    char* fresh = new char[size_t(bytes)]();
    if (data && length > 0)
        std::memcpy(fresh, data, size_t(std::min<int64_t>(length, bytes)));
    delete[] data;
    data = fresh;
    capacity = int32_t(bytes);
}

void ZxTextBuffer::append(const char* bytes, int count) {
    if (!bytes || count < 0)
        return;
    // A count of 0 means a C string: its terminator is copied but not counted in length, so the
    // next append overwrites it.
    const bool cString = count == 0;
    const int64_t n = cString ? int64_t(std::strlen(bytes)) + 1 : count;
    // Grows to one and a half times the needed size: length 1000 plus 100 bytes at capacity 1024
    // reserves 1650. The sums are 64-bit so they cannot overflow before reserve checks them. bytes
    // must not point into this buffer, since growing frees the old array.
    if (int64_t(length) + n > capacity)
        reserve(std::max<int64_t>((int64_t(length) * 3 + n * 3) / 2, int64_t(length) + n));
    std::memcpy(data + length, bytes, size_t(n));
    length += int32_t(cString ? n - 1 : n);
}

void ZxTextBuffer::resize(int n) {
    if (n < 0)
        return;
    if (n >= capacity)
        reserve(n);
    length = n;
}

void ZxTextBuffer::terminate() {
    if (length >= capacity)
        reserve(int64_t(length) + 1);
    data[length] = 0;
}

// Ownership passes to the caller, and the buffer is left empty and ready for use again.
char* ZxTextBuffer::release() {
    char* bytes = data;
    data = nullptr;
    length = capacity = 0;
    return bytes;
}

} // namespace Orb::Zx
