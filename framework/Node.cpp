/*
 * Keeps a tree of named nodes through raw pointers in both directions. Removals pass through
 * detachEntry, which drops one list entry and clears the child's parent with the last one. Lookups
 * by name share collectChildren, so they agree on order and on the empty name matching all
 * children. A plain node has no attributes.
 */
#include "framework/Node.h"

#include <algorithm>

namespace orb {

Node::Node(INode* parent) {
    if (parent) {
        parent->addChild(this);
        parent_ = parent;
    }
}

Node::~Node() {
    if (parent_) {
        // The parent's list may hold this node more than once; leave no entry dangling.
        INode* parent = parent_;
        // With a Node as parent, removing the last entry nulls parent_ through setParent, so the
        // loop needs its local copy. The call that finds no entry ends it.
        while (parent->removeChild(this)) {
        }
    }
    // For children A, B, A the first pass leaves A's parent set, the second clears B's and the
    // third clears A's.
    while (!children_.empty())
        detachEntry(children_.begin());
}

INode* Node::getParent() {
    return parent_;
}
void Node::setParent(INode* parent) {
    parent_ = parent;
}
std::string Node::getName() {
    return name_;
}
void Node::setName(const std::string& name) {
    name_ = name;
}
void Node::addChild(INode* child) {
    children_.push_back(child);
}

void Node::detachEntry(std::vector<INode*>::iterator entry) {
    INode* child = *entry;
    // Erasing invalidates the iterator, so the child is read from it first.
    children_.erase(entry);
    // A child listed more than once keeps this parent until its last entry goes, so that its
    // destruction still finds and removes the remaining entries.
    if (std::find(children_.begin(), children_.end(), child) == children_.end())
        child->setParent(nullptr);
}

bool Node::removeChildNamed(const std::string& name) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if ((*it)->getName() == name) {
            // The iterator is dead after this call, so the search must stop here.
            detachEntry(it);
            return true;
        }
    }
    return false;
}

bool Node::removeChild(INode* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return false;
    detachEntry(it);
    return true;
}

void Node::collectChildren(std::vector<INode*>& out, const std::string& name) {
    if (name.empty()) {
        out.insert(out.end(), children_.begin(), children_.end());
        return;
    }
    for (INode* child : children_)
        if (child->getName() == name)
            out.push_back(child);
}

bool Node::hasChild(const std::string& name) {
    std::vector<INode*> found;
    collectChildren(found, name);
    return !found.empty();
}

INode* Node::getChild(const std::string& name) {
    std::vector<INode*> found;
    collectChildren(found, name);
    return found.empty() ? nullptr : found.front();
}

std::vector<INode*> Node::getChildren(const std::string& name) {
    std::vector<INode*> found;
    collectChildren(found, name);
    return found;
}

INode::IAttribute* Node::getAttribute(const std::string&) {
    return nullptr;
}
bool Node::hasAttribute(const std::string&) {
    return false;
}

bool Node::removeAllChildren() {
    // Each pass must take out the front entry; an override of removeChild that kept it would loop
    // forever.
    while (!children_.empty())
        removeChild(children_.front());
    return true;
}

} // namespace orb
