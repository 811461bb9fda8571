/*
 * Exercises the parent and child bookkeeping of Node, then the id lookup of the interface
 * components. The tests own their nodes through unique_ptr while the tree lists bare pointers, so
 * each order of attaching, removing and destroying has to leave childList and getParent in
 * agreement. The component tests use stack objects and query by the address of an int id.
 */
#include "framework/Node.h"

#include <gtest/gtest.h>

#include <memory>

#include "framework/InterfaceComponent.h"

namespace {

using orb::INode;
using orb::Node;

// The Node constructor does the attaching, so the node is already in the parent's list when its
// name is set. The caller owns the result.
std::unique_ptr<Node> named(const char* name, INode* parent = nullptr) {
    auto node = std::make_unique<Node>(parent);
    node->setName(name);
    return node;
}

TEST(Node, ConstructionWithParentAttachesAndChildrenAreFoundByName) {
    Node root;
    auto x1 = named("x", &root);
    auto y = named("y", &root);
    auto x2 = named("x", &root);
    EXPECT_EQ(x1->getParent(), &root);
    EXPECT_EQ(root.getChild("x"), x1.get()); // first of two
    // Matches come in the order of attachment, with y skipped in between.
    EXPECT_EQ(root.getChildren("x"), (std::vector<INode*>{x1.get(), x2.get()}));
    EXPECT_EQ(root.getChild(""), x1.get()); // empty name matches any child
    EXPECT_EQ(root.getChildren("").size(), 3u);
    EXPECT_TRUE(root.hasChild("y"));
    EXPECT_FALSE(root.hasChild("X")); // case-sensitive
    EXPECT_EQ(root.getChild("z"), nullptr);
    EXPECT_EQ(root.getAttribute("x"), nullptr);
    EXPECT_FALSE(root.hasAttribute("x"));
}

TEST(Node, AddChildTwiceListsTwiceAndRemoveChildTakesTheFirstEntry) {
    Node root;
    auto a = named("a", &root);
    auto b = named("b", &root);
    // The constructor has already listed a, so this appends a second entry instead of being
    // ignored: a, b, a.
    root.addChild(a.get());
    EXPECT_EQ(root.childList(), (std::vector<INode*>{a.get(), b.get(), a.get()}));
    EXPECT_TRUE(root.removeChild(a.get()));
    EXPECT_EQ(root.childList(), (std::vector<INode*>{b.get(), a.get()}));
    EXPECT_FALSE(root.removeChild(&root));
}

TEST(Node, DestroyingAChildListedTwiceLeavesNoDanglingEntry) {
    // Pass 0 destroys a while root lists a, a, b; pass 1 while it lists a, b. Both have to end
    // with b alone.
    for (int removedFirst = 0; removedFirst < 2; ++removedFirst) {
        Node root;
        auto a = named("a", &root);
        root.addChild(a.get());
        auto b = named("b", &root);
        if (removedFirst) {
            // One entry gone: the child still belongs to root through the other one.
            EXPECT_TRUE(root.removeChild(a.get()));
            EXPECT_EQ(a->getParent(), &root);
        }
        a.reset();
        EXPECT_EQ(root.childList(), (std::vector<INode*>{b.get()}));
    }
}

TEST(Node, DestroyingAParentDetachesButKeepsItsChildren) {
    auto parent = named("p");
    auto a = named("a", parent.get());
    auto b = named("b", parent.get());
    // The children outlive their parent here. Their parent pointers must be cleared now, because
    // their own destructors run later and would otherwise reach into a freed node.
    parent.reset();
    EXPECT_EQ(a->getParent(), nullptr);
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(a->getName(), "a");
}

TEST(Node, RemoveByNameAndRemoveAll) {
    Node root;
    auto a1 = named("a", &root);
    auto a2 = named("a", &root);
    auto b = named("b", &root);
    // Takes the first match only, so a1 is detached and a2 stays.
    EXPECT_TRUE(root.removeChildNamed("a"));
    EXPECT_EQ(a1->getParent(), nullptr);
    EXPECT_EQ(a2->getParent(), &root);
    EXPECT_FALSE(root.removeChildNamed("c"));
    EXPECT_TRUE(root.removeAllChildren());
    EXPECT_TRUE(root.childList().empty());
    EXPECT_EQ(b->getParent(), nullptr);
}

TEST(Node, SetParentChangesNoChildList) {
    Node root, other;
    auto a = named("a", &root);
    // Only the back pointer changes: a names other as its parent while root still lists it.
    a->setParent(&other);
    EXPECT_EQ(root.childList().size(), 1u);
    EXPECT_TRUE(other.childList().empty());
    // Locals die in reverse order, a first, so its parent has to match the list that holds it
    // again by then.
    a->setParent(&root);
}

// A subclass's collectChildren changes getChild, getChildren and hasChild alike.
class FilteringNode : public Node {
public:
    // Ignores the name and reports the node itself, which has no children, so a hit in the lookups
    // can only come from this override.
    void collectChildren(std::vector<INode*>& out, const std::string&) override { out.push_back(this); }
};

TEST(Node, LookupsGoThroughTheVirtualCollect) {
    FilteringNode node;
    EXPECT_EQ(node.getChild("anything"), &node);
    EXPECT_TRUE(node.hasChild("anything"));
    EXPECT_EQ(node.getChildren("x").size(), 1u);
}

// ---- interface components -------------------------------------------------------------------

using orb::CInterfaceComponent;
using orb::CMappedInterfaceCompound;

TEST(InterfaceComponent, PlainComponentAnswersItsOwnIdOnly) {
    CInterfaceComponent c(7);
    const int seven = 7, eight = 8;
    EXPECT_EQ(c.queryInterface(&seven), &c);
    EXPECT_EQ(c.queryInterface(&eight), nullptr);
    EXPECT_EQ(c.addComponent(&c), nullptr);
    EXPECT_FALSE(c.removeInterface(&seven));
    EXPECT_FALSE(c.removeComponent(&c));
    EXPECT_TRUE(c.isRoot());
    c.setOwner(&c);
    // An object that owns itself counts as a root, just like one without an owner.
    EXPECT_TRUE(c.isRoot());
    CInterfaceComponent owner(1);
    c.setOwner(&owner);
    EXPECT_FALSE(c.isRoot());
}

TEST(InterfaceComponent, CompoundKeepsTheFirstComponentPerId) {
    CMappedInterfaceCompound compound(1000);
    CInterfaceComponent first(1), second(1), other(1002), ownId(1000);
    const int one = 1, self = 1000, missing = 5;
    EXPECT_EQ(compound.addComponent(&first), &first);
    EXPECT_EQ(compound.addComponent(&second), nullptr);
    // Naming the id explicitly does not replace an existing mapping either.
    EXPECT_EQ(compound.addComponentAs(&second, &one), nullptr);
    EXPECT_EQ(compound.queryInterface(&one), &first);
    EXPECT_EQ(compound.addComponent(&other), &other);
    EXPECT_EQ(compound.addComponent(&ownId), &ownId);
    EXPECT_EQ(compound.queryInterface(&self), &compound); // its own id wins over the mapping
    EXPECT_EQ(compound.queryInterface(&missing), nullptr);
    EXPECT_EQ(first.getOwner(), nullptr); // owner not changed

    EXPECT_TRUE(compound.removeComponent(&second)); // same id as first: the mapping goes
    EXPECT_EQ(compound.queryInterface(&one), nullptr);
    EXPECT_FALSE(compound.removeInterface(&one));
    // Ids 1002 and 1000 are left, since the mapping for id 1 has already gone.
    EXPECT_EQ(compound.removeAllComponents(), 2);
    EXPECT_EQ(compound.removeAllComponents(), 0);
}

TEST(InterfaceComponent, SearchDoesNotDescendIntoNestedCompounds) {
    CMappedInterfaceCompound outer(1), inner(2);
    CInterfaceComponent leaf(3);
    inner.addComponent(&leaf);
    outer.addComponent(&inner);
    const int two = 2, three = 3;
    EXPECT_EQ(outer.queryInterface(&two), &inner);
    // Id 3 is known to inner alone, so a caller has to fetch inner first and query that.
    EXPECT_EQ(outer.queryInterface(&three), nullptr);
}

} // namespace
