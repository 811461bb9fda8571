/*
 * Turns slash-separated text into nodes and attributes, and nodes back into text. Resolving takes
 * one step per segment from the start node and gives up at the first null. An attribute path is
 * split at its last slash, and the front part is resolved as a node path.
 */
#include "framework/NodePath.h"

namespace {

// One step of a path: ".." the parent, "." the node itself, another name the first child.
orb::INode* step(orb::INode* node, const std::string& segment) {
    if (segment == "..")
        return node->getParent();
    if (segment == ".")
        return node;
    return node->getChild(segment);
}

} // namespace

orb::INode* resolveNodePath(orb::INode* start, const std::string& path) {
    orb::INode* node = start;
    if (!node)
        return nullptr;
    std::string segment;
    for (char c : path) {
        if (c != '/') {
            segment += c;
            continue;
        }
        // For "a//b" the second slash arrives with an empty segment and takes no step.
        if (segment.empty())
            continue;
        node = step(node, segment);
        if (!node)
            return nullptr;
        segment.clear();
    }
    // A path without a closing slash still has its last segment to take; "a/b" steps to b here.
    return segment.empty() ? node : step(node, segment);
}

orb::INode::IAttribute* findNodeAttribute(orb::INode* start, const std::string& path) {
    const size_t slash = path.rfind('/');
    orb::INode* node = start;
    std::string name = path;
    // "Osc1/gain" gives node path "Osc1" and name "gain"; "/gain" gives an empty node path, which
    // resolves to the start node.
    if (slash != std::string::npos) {
        node = resolveNodePath(start, path.substr(0, slash));
        name = path.substr(slash + 1);
    }
    return node ? node->getAttribute(name) : nullptr;
}

std::string buildNodePath(orb::INode* root, orb::INode* node) {
    std::string result;
    // Walks upward, so each name goes in front. When node equals root the result is empty.
    for (orb::INode* current = node; current && current != root; current = current->getParent())
        result = current->getName() + '/' + result;
    return result;
}
