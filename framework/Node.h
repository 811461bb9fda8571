#pragma once
// The node tree: named objects with a parent, unowned children and named attributes. Every
// processing node, the engine instance, each part of a patch and the editor's controller nodes
// are nodes; the editor finds parameters and commands by walking the tree (NodePath.h).
// Nothing in the tree owns or deletes a node: owners delete the nodes they created.
// The tree is built and changed on the main thread; the audio thread does not walk it.
#include <string>
#include <vector>

namespace orb {

// Root interface of the node tree and of the interface components.
class IObject {
public:
    virtual ~IObject() = default;
};

// A named node of a tree. The slot order of the operations is a contract between independently
// built objects.
class INode : public IObject {
public:
    // An attribute a node hands out by name (a DSP parameter, an editor command). Users find out
    // which one they hold with dynamic_cast.
    class IAttribute : public IObject {
    public:
        ~IAttribute() override = default;
    };

    ~INode() override = default;
    virtual INode* getParent() = 0;
    virtual void setParent(INode* parent) = 0;
    virtual std::string getName() = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void addChild(INode* child) = 0;
    virtual bool removeChildNamed(const std::string& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const std::string& name) = 0;
    virtual INode* getChild(const std::string& name) = 0;
    virtual std::vector<INode*> getChildren(const std::string& name) = 0;
    virtual IAttribute* getAttribute(const std::string& name) = 0;
    virtual bool hasAttribute(const std::string& name) = 0;
};

class Node : public INode {
public:
    // [main thread] With a parent, calls parent->addChild(this) and stores the parent.
    explicit Node(INode* parent = nullptr);
    // [main thread] Detaches from the parent (every entry of this node in the parent's list) and
    // detaches, never deletes, the children.
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* getParent() override;
    // Stores the pointer only; no child list changes.
    void setParent(INode* parent) override;
    std::string getName() override;
    void setName(const std::string& name) override;
    // Appends the pointer; no duplicate check, the child's parent is not set.
    void addChild(INode* child) override;
    // Removes the first child with that name and clears its parent.
    bool removeChildNamed(const std::string& name) override;
    // Removes the first entry equal to the pointer and clears the child's parent (once no entry
    // of the child is left).
    bool removeChild(INode* child) override;
    bool hasChild(const std::string& name) override;
    // The first child with that name (an empty name matches any child), or null.
    INode* getChild(const std::string& name) override;
    std::vector<INode*> getChildren(const std::string& name) override;
    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // Appends every child named `name` (all children for an empty name) to `out`, in order.
    virtual void collectChildren(std::vector<INode*>& out, const std::string& name);
    // removeChild for every child; returns true.
    virtual bool removeAllChildren();

    // The child list as it stands (may hold the same child twice).
    const std::vector<INode*>& childList() const { return children_; }

private:
    void detachEntry(std::vector<INode*>::iterator entry);

    std::vector<INode*> children_;
    INode* parent_ = nullptr;
    std::string name_;
};

} // namespace orb
