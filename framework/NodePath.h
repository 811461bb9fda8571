#pragma once
// Node paths: '/'-separated names resolved from a start node. "." is the node itself, ".." its
// parent, empty segments are skipped (a leading '/' stays relative to the start node), and the
// last segment of an attribute path names an attribute (a parameter ID of a processing node, a
// command of a controller node). Only the virtual operations getParent, getChild, getName and
// getAttribute are used, so any node class takes part. Nothing is reported: a failed step gives
// null and the caller decides. [main thread]
#include <string>

#include "framework/Node.h"

// The node the path leads to from `start`, or null when a step fails.
orb::INode* resolveNodePath(orb::INode* start, const std::string& path);
// The attribute named by the last segment of the path, on the node the rest leads to; null when
// the node or the attribute is missing.
orb::INode::IAttribute* findNodeAttribute(orb::INode* start, const std::string& path);
// The path from `root` (exclusive) to `node` (inclusive) with a '/' after every name, for
// example "Synth/Osc1/". When `root` is not an ancestor, the walk stops at the top of the tree.
std::string buildNodePath(orb::INode* root, orb::INode* node);
