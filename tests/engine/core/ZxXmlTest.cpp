/*
 * Pins a small XML reader and writer to exact results, along with the number, boolean and text
 * buffer helpers beside it. A document is a tree of nodes in which attributes and elements share
 * one list of children, told apart by isAttribute. The tests build a tree with init and addChild
 * or get one from parse, then compare the nodes or the text from write with what is expected. The
 * reader has to cope with broken markup and stay within the length it was given. The caller owns
 * both the root returned by parse and the character array returned by write.
 */
#include "engine/core/ZxXml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orb::Zx::kZxXmlAppend;
using Orb::Zx::kZxXmlAttribute;
using Orb::Zx::ZxTextBuffer;
using Orb::Zx::ZxXmlNode;

// A negative length stands for the whole string. An empty string therefore passes 0, which makes
// the parser run to the terminator that c_str() supplies.
std::unique_ptr<ZxXmlNode> parse(const std::string& text, int length = -1) {
    return std::unique_ptr<ZxXmlNode>(ZxXmlNode::parse(text.c_str(), length < 0 ? int(text.size()) : length));
}

std::string write(ZxXmlNode* root, const char* encoding = "UTF-8") {
    // Starts at -1 so that a length the writer failed to set would show. The terminator is not
    // part of the length.
    int length = -1;
    std::unique_ptr<char[]> text(ZxXmlNode::write(root, &length, encoding));
    EXPECT_EQ(length, int(std::strlen(text.get())));
    return std::string(text.get(), size_t(length));
}

// Counts attributes and elements alike, in list order, and gives null when there are fewer than n
// + 1 children.
const ZxXmlNode* child(const ZxXmlNode* node, int n) {
    const ZxXmlNode* c = node->firstChild;
    while (c && n-- > 0)
        c = c->nextSibling;
    return c;
}

// The writer's exact bytes: declaration, CRLF, tabs, attributes, empty elements, text on the
// element's line, text before element children, escaping.
TEST(EngineXml, WriterGoldenText) {
    ZxXmlNode root;
    root.init("ZxPatch", nullptr, 0);
    root.addChild(kZxXmlAttribute | kZxXmlAppend, "Name", "%s", "A \"quoted\" <name> & 'more'");
    root.addChild(kZxXmlAttribute | kZxXmlAppend, "Version", "%d", 3);
    ZxXmlNode* part = root.addChild(kZxXmlAppend, "ZxPart", nullptr);
    part->addChild(kZxXmlAttribute | kZxXmlAppend, "Type", "%s", "Chorus");
    part->addChild(kZxXmlAppend, "Rate", "%.3f", 0.5);
    // Text shares the line with its tags when the element holds nothing else, as in Rate. With an
    // element child it moves to a line of its own, indented like that child.
    ZxXmlNode* system = root.addChild(kZxXmlAppend, "ZxSystem", "%s", "text & more");
    system->addChild(kZxXmlAppend, "Empty", nullptr);
    root.addChild(kZxXmlAppend, "ZxAssign", nullptr);

    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                 "<ZxPatch Name=\"A &quot;quoted&quot; &lt;name&gt; &amp; &apos;more&apos;\" "
                                 "Version=\"3\">\r\n"
                                 "\t<ZxPart Type=\"Chorus\">\r\n"
                                 "\t\t<Rate>0.500</Rate>\r\n"
                                 "\t</ZxPart>\r\n"
                                 "\t<ZxSystem>\r\n"
                                 "\t\ttext &amp; more\r\n"
                                 "\t\t<Empty/>\r\n"
                                 "\t</ZxSystem>\r\n"
                                 "\t<ZxAssign/>\r\n"
                                 "</ZxPatch>\r\n";
    EXPECT_EQ(write(&root), expected);

    ZxXmlNode bare;
    // Both a null and an empty encoding leave the encoding out of the declaration.
    bare.init("a", nullptr, 0);
    EXPECT_EQ(write(&bare, nullptr), "<?xml version=\"1.0\"?>\r\n<a/>\r\n");
    EXPECT_EQ(write(&bare, ""), "<?xml version=\"1.0\"?>\r\n<a/>\r\n");
}

TEST(EngineXml, WriteThenReadGivesTheSameText) {
    // The text is already laid out the way the writer does it, otherwise it could not come back
    // unchanged. The line breaks and tabs between elements must not be kept as values, or they
    // would be written out again.
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                             "<ZxPatch Name=\"x &amp; y\">\r\n"
                             "\t<ZxPart Type=\"Chorus\" Rate=\"0.25\"/>\r\n"
                             "\t<Notes>a &lt; b</Notes>\r\n"
                             "</ZxPatch>\r\n";
    auto root = parse(text);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(write(root.get()), text);
}

TEST(EngineXml, ReaderIsLenient) {
    // Single and double quotes both delimit a value, and a closing tag with the wrong name still
    // ends the element.
    auto root = parse("<a x='1' y=\"two words\">t</b>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "a");
    EXPECT_STREQ(root->value, "t");
    const ZxXmlNode* x = child(root.get(), 0);
    const ZxXmlNode* y = child(root.get(), 1);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->isAttribute, 1);
    EXPECT_STREQ(x->value, "1");
    EXPECT_STREQ(y->name, "y");
    EXPECT_STREQ(y->value, "two words");
    EXPECT_EQ(child(root.get(), 2), nullptr);

    // Entities, comments, declarations, children after attributes, a second root ignored.
    root = parse("  <?xml version='1.0'?>\n<!-- note -->\n<r k=\"&quot;\">\n\t<c>&lt;&amp;&amp;</c>"
                 "<d/></r><second/>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "r");
    EXPECT_EQ(root->value, nullptr);
    EXPECT_STREQ(child(root.get(), 0)->value, "\"");
    EXPECT_STREQ(child(root.get(), 1)->value, "<&&");
    EXPECT_STREQ(child(root.get(), 2)->name, "d");
    // The second root is dropped, not chained on as a sibling.
    EXPECT_EQ(root->nextSibling, nullptr);

    // Five characters are taken for the entity, the fifth being where the semicolon belongs. In
    // "&ampersand" that is "&ampe", so one & and "rsand" remain.
    root = parse("<a>x &ampersand y</a>");
    EXPECT_STREQ(root->value, "x &rsand y"); // entities are known by their first letters
    // An unknown entity stays as it is, and a known one cut short by the end of the text still
    // counts.
    root = parse("<a>&x; &amp</a>");
    EXPECT_STREQ(root->value, "&x; &");
}

TEST(EngineXml, ReaderAnswersNullForTextWithoutAnElement) {
    // With a length given, the first thing after white space must be markup, and a closing tag
    // ahead of any element ends the reading, so the later <b/> is not found.
    for (const char* text : {"", "   ", "hello <a/>", "</a>", "<?xml?></a><b/>"})
        EXPECT_EQ(parse(text), nullptr) << text;
    EXPECT_EQ(ZxXmlNode::parse(nullptr, 5), nullptr);
    // Without a length the text runs to its terminator and may start with other characters.
    std::unique_ptr<ZxXmlNode> root(ZxXmlNode::parse("junk <a/>", 0));
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "a");
}

// Hostile input: truncated anywhere, unterminated, an entity at the very end, deep nesting and
// a megabyte of attributes. Each is read only within its length (the copies below have no
// terminator and sit in exactly-sized heap blocks, so a read beyond is an error), and neither
// crashes nor hangs.
TEST(EngineXml, HostileInputTable) {
    const std::string document =
        "<?xml version=\"1.0\"?>\r\n<ZxPatch Name=\"a &amp; b\" V='1'>\r\n\t<ZxPart Type=\"C\">"
        "text &lt; more</ZxPart>\r\n\t<E/>\r\n</ZxPatch>\r\n";
    // Each attribute adds 29 characters, of which the entity needs decoding, so this covers both
    // long sibling lists and many small values.
    std::string manyAttributes = "<a";
    while (manyAttributes.size() < (1u << 20))
        manyAttributes += " attribute=\"value &amp; more\"";
    manyAttributes += "/>";
    std::string deep, deepClose;
    for (int i = 0; i < 100000; ++i) {
        deep += "<d>";
        deepClose += "</d>";
    }
    const std::vector<std::string> inputs = {
        "<a",        "<a x",         "<a x=",   "<a x='",       "<a x='1",     "<a>text",
        "<a>&",      "<a>&am",       "<a>&amp", "<a>&q",        "<a x='&a",    "<a/",
        "<!--",      "<a><b><c",     "<a x=>",  "<a =\"1\">",   "<a x\"y\"=>", "<<<>>>",
        "<a>\t\r\n", "<a b c d e/>", "< a/>",   manyAttributes, deep,          deep + deepClose,
    };
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& input : inputs) {
        for (size_t cut : {input.size(), input.size() / 2, size_t(1)}) {
            // Zero must not reach the parser here: it would mean text up to a terminator, which
            // these copies lack.
            if (cut == 0 || cut > input.size())
                continue;
            std::unique_ptr<char[]> exact(new char[cut]); // no terminator
            std::memcpy(exact.get(), input.data(), cut);
            std::unique_ptr<ZxXmlNode> root(ZxXmlNode::parse(exact.get(), int(cut)));
            // Either answer is fine for damaged text, but a root that is returned must have a
            // name.
            if (root) {
                EXPECT_NE(root->name, nullptr);
            }
        }
    }
    // Every prefix of a real document.
    const size_t rootNameEnd = document.find("<ZxPatch") + 8;
    for (size_t cut = 1; cut <= document.size(); ++cut) {
        std::unique_ptr<char[]> exact(new char[cut]);
        std::memcpy(exact.get(), document.data(), cut);
        std::unique_ptr<ZxXmlNode> root(ZxXmlNode::parse(exact.get(), int(cut)));
        if (cut >= rootNameEnd) { // past the root's name the root element exists
            ASSERT_NE(root, nullptr) << cut;
            EXPECT_STREQ(root->name, "ZxPatch");
        }
    }
    // A wide margin for slow machines that still catches a reader whose time grows with the square
    // of the input.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // A megabyte of attributes is read completely.
    auto wide = parse(manyAttributes);
    ASSERT_NE(wide, nullptr);
    int attributes = 0;
    for (const ZxXmlNode* c = wide->firstChild; c; c = c->nextSibling)
        ++attributes;
    // The 4 removes "<a" and "/>", and 29 is the length of one attribute with its leading space.
    // The loop stops at 36158 attributes, so the text is 1048586 characters long and (1048586 - 4)
    // / 29 gives the count back.
    EXPECT_EQ(attributes, int((manyAttributes.size() - 4) / 29));
    EXPECT_STREQ(wide->firstChild->value, "value & more");
    // Nesting deeper than any engine document is refused.
    EXPECT_EQ(parse(deep + deepClose), nullptr);
}

TEST(EngineXml, LongSiblingChainsAreFreedWithoutRecursion) {
    auto* root = new ZxXmlNode;
    root->init("root", nullptr, 0);
    ZxXmlNode* last = root->addChild(kZxXmlAppend, "first", nullptr);
    for (int i = 0; i < 500000; ++i)
        last = last->addChild(0, "sibling", nullptr); // inserted right after `last`
    ZxXmlNode* inner = last;
    // Nesting under the last sibling makes the deletion go down as well as along the chain.
    for (int i = 0; i < 2000; ++i)
        inner = inner->addChild(kZxXmlAppend, "nested", nullptr);
    // There is nothing to compare: the test passes by getting through this delete.
    delete root; // one frame per node would overflow the stack
}

TEST(EngineXml, AddChildPlacementAndValues) {
    ZxXmlNode root;
    root.init("r", "v", 0);
    // A node without a name is refused and leaves no trace, which is why `a` is the first child
    // below.
    EXPECT_EQ(root.addChild(kZxXmlAppend, nullptr, "x"), nullptr);
    ZxXmlNode* a = root.addChild(kZxXmlAppend, "a", nullptr);
    ZxXmlNode* c = root.addChild(kZxXmlAppend, "c", "%d", 3);
    // Called on a, not on root, so b lands between a and c although it was added last.
    ZxXmlNode* b = a->addChild(0, "b", "%s", "two"); // next sibling of a
    EXPECT_EQ(root.firstChild, a);
    EXPECT_EQ(a->nextSibling, b);
    EXPECT_EQ(b->nextSibling, c);
    EXPECT_EQ(a->value, nullptr);
    EXPECT_STREQ(c->value, "3");
    EXPECT_EQ(c->isAttribute, 0);

    // Stored text passed as an argument is never cut.
    const std::string longText(5000, 'q');
    // The 128 character bound applies to the format, not to what an argument expands to.
    ZxXmlNode* big = root.addChild(kZxXmlAppend, "big", "%s", longText.c_str());
    EXPECT_EQ(std::strlen(big->value), 5000u);
    // A format longer than 128 characters is taken as the value as it stands.
    const std::string literal = std::string(129, 'p') + "%d%s";
    // This format has 133 characters and no arguments follow it. Formatting it would make %d and
    // %s fetch values that were not passed.
    ZxXmlNode* raw = root.addChild(kZxXmlAppend, "raw", literal.c_str());
    EXPECT_EQ(std::string(raw->value), literal);
    ZxXmlNode* number = root.addChild(kZxXmlAppend, "n", "%.2f", 1.5);
    EXPECT_STREQ(number->value, "1.50");
}

TEST(EngineXml, ParseFloatAndBoolValue) {
    const struct {
        const char* text;
        float expected;
    } numbers[] = {
        {",5", 0.5f},   {"-2.50", -2.5f},  {"1e3", 1000.0f}, {"  +7", 7.0f},
        {"\t3.", 3.0f}, {"2.5E-1", 0.25f}, {"12abc", 12.0f}, {"abc", -1.0f},
        {"-", -1.0f},   {".", -1.0f},      {"", -1.0f},      {"1e999999999", 3.4028235e38f},
    };
    for (const auto& k : numbers) {
        // Text without a digit leaves the target untouched, so -1 marks those cases. A comma works
        // as the decimal point, reading stops at the first character that does not fit, and a huge
        // exponent ends at the top of the float range.
        float v = -1.0f;
        ZxXmlNode::parseFloat(k.text, &v);
        EXPECT_FLOAT_EQ(v, k.expected) << k.text;
    }
    const struct {
        const char* value;
        bool expected;
    } bools[] = {{"1", true},  {"true", true}, {"True", true}, {"On", true}, {"ON", true}, {"on", true},
                 {"0", false}, {"Off", false}, {"yes", false}, {"", false},  {"O", false}, {nullptr, false}};
    for (const auto& k : bools) {
        ZxXmlNode node;
        node.init("b", k.value, 1);
        EXPECT_EQ(node.boolValue(), k.expected) << (k.value ? k.value : "null");
    }
}

TEST(EngineXml, TextBuffer) {
    ZxTextBuffer buffer;
    buffer.append("abc", 3);
    EXPECT_EQ(buffer.length, 3);
    EXPECT_EQ(buffer.capacity, 4); // (0 x 3 + 3 x 3) / 2
    // Three more bytes, terminator included, need 6 and exceed the capacity of 4. Growth starts
    // from the length 3, not from the old capacity, which would have given 10.
    buffer.append("de", 0);        // a C string: the terminator is stored but not counted
    EXPECT_EQ(buffer.length, 5);
    EXPECT_EQ(std::string(buffer.data), "abcde");
    EXPECT_EQ(buffer.capacity, 9); // (3 x 3 + 3 x 3) / 2
    // Shrinking moves only the length and keeps the block.
    buffer.resize(2);
    EXPECT_EQ(buffer.length, 2);
    EXPECT_EQ(buffer.capacity, 9);
    // Growing by resize takes exactly the size asked for, without the spare room append adds, and
    // keeps the first two characters.
    buffer.resize(20);
    EXPECT_EQ(buffer.capacity, 20);
    EXPECT_EQ(buffer.data[19], 0);
    EXPECT_EQ(std::string(buffer.data, 2), "ab");
    // The buffer is full at 20 of 20, so one more byte is needed for the terminator. It stays
    // outside the length.
    buffer.terminate();
    EXPECT_EQ(buffer.length, 20);
    EXPECT_EQ(buffer.capacity, 21);
    EXPECT_EQ(buffer.data[20], 0);
    buffer.resize(-1); // refused
    EXPECT_EQ(buffer.length, 20);
    // Hands the block to the caller, who must free it as an array, and leaves the buffer empty so
    // that it does not free it too.
    std::unique_ptr<char[]> taken(buffer.release());
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.length, 0);
}

} // namespace
