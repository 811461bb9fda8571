#include "framework/NodePath.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/kxDSP.h"

namespace {

using orb::INode;
using orb::Node;

// root
//   a          (first a)
//     c
//   a          (second a)
//     b
//   "a "
//   dsp        (a processing node with the parameters Volume and Gain)
class NodePaths : public ::testing::Test {
protected:
    static constexpr kxParameterInfo kTable[2] = {
        {0, "Volume", 0, 0.5f, "Volume", nullptr, nullptr, 0, {0, 0}},
        {1, "Gain", 0, 0.5f, "Gain", nullptr, nullptr, 0, {0, 0}},
    };
    void SetUp() override {
        root.setName("root");
        a1 = make("a", &root);
        c = make("c", a1);
        a2 = make("a", &root);
        b = make("b", a2);
        aBlank = make("a ", &root);
        dsp = std::make_unique<kxDSP>(nullptr, &info);
        dsp->setName("dsp");
        root.addChild(dsp.get());
        dsp->setParent(&root);
        dsp->setParameterTable(kTable, 2, 2);
    }
    void TearDown() override {
        dsp.reset();
        while (!owned.empty())
            owned.pop_back();
    }
    Node* make(const char* name, INode* parent) {
        owned.push_back(std::make_unique<Node>(parent));
        owned.back()->setName(name);
        return owned.back().get();
    }
    kxStreamInfo info;
    Node root;
    Node *a1 = nullptr, *a2 = nullptr, *b = nullptr, *c = nullptr, *aBlank = nullptr;
    std::unique_ptr<kxDSP> dsp;
    std::vector<std::unique_ptr<Node>> owned;
};

TEST_F(NodePaths, Resolve) {
    INode* const rootNode = &root;
    const struct {
        INode* start;
        const char* path;
        INode* expected;
    } cases[] = {
        {rootNode, "", rootNode},     {rootNode, "/", rootNode},
        {rootNode, "a", a1},          {rootNode, "a//c", c},
        {rootNode, "/a/c", c},        {rootNode, "a/c/", c},
        {rootNode, "./a/./c", c},     {rootNode, "a/../a/c", c},
        {rootNode, "a/b", nullptr},  // only the second a has b: the first one is followed
        {rootNode, "x/c", nullptr},  // a missing first step fails the path
        {rootNode, "../x", nullptr}, // a root has no parent
        {rootNode, "..", nullptr},    {c, "..", a1},
        {c, "../..", rootNode},       {rootNode, "a /", aBlank}, // names are never trimmed
        {rootNode, "...", nullptr},                              // only "." and ".." are special
        {rootNode, "dsp", dsp.get()},
    };
    for (const auto& k : cases)
        EXPECT_EQ(resolveNodePath(k.start, k.path), k.expected) << k.path;
}

TEST_F(NodePaths, FindAttribute) {
    auto* volume = dynamic_cast<kxDSP::kxParameter*>(findNodeAttribute(&root, "dsp/Volume"));
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->index, 0);
    EXPECT_EQ(findNodeAttribute(dsp.get(), "Gain"), dsp->getAttribute("Gain"));
    EXPECT_EQ(findNodeAttribute(dsp.get(), "/Gain"), dsp->getAttribute("Gain"));
    EXPECT_EQ(findNodeAttribute(&root, "dsp/"), nullptr); // the empty attribute name
    EXPECT_EQ(findNodeAttribute(&root, "dsp/Missing"), nullptr);
    EXPECT_EQ(findNodeAttribute(&root, "nowhere/Volume"), nullptr);
    EXPECT_EQ(findNodeAttribute(&root, "a/../dsp/Volume"), volume);
}

TEST_F(NodePaths, BuildFindsTheNodeAgain) {
    EXPECT_EQ(buildNodePath(&root, b), "a/b/");
    EXPECT_EQ(buildNodePath(&root, &root), "");
    EXPECT_EQ(buildNodePath(a2, b), "b/");
    EXPECT_EQ(buildNodePath(a2, c), "root/a/c/"); // a2 is no ancestor: the walk reaches the top
    // Equal sibling names make a built path ambiguous: it resolves to the first a.
    EXPECT_EQ(resolveNodePath(&root, buildNodePath(&root, c)), c);
    EXPECT_EQ(resolveNodePath(&root, buildNodePath(&root, dsp.get())), dsp.get());
}

} // namespace
