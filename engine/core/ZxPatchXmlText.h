#pragma once
// Small helpers shared by the patch's XML reader and writer and the instance settings.
#include "engine/core/ZxPatchSlots.h"

namespace Orb::Zx {

class ZxXmlNode;

// Whole-name comparison, ASCII letters in any case; false when either is null.
bool zxSameName(const char* a, const char* b);
// "%.8f" in the C locale with trailing zeros removed, never cutting into the first three
// characters (0.70720000 gives 0.7072, 1.00000000 gives 1.0).
void zxTrimmedFloat(char* out, int size, float v);
// Appends a child (attribute when flags has kZxXmlAttribute) holding zxTrimmedFloat of v.
ZxXmlNode* zxAddFloat(ZxXmlNode* parent, int flags, const char* name, float v);
// Parses a part document (root ZxPart); *type and *name come from its leading attributes.
// Null when it does not parse or has another root. The caller deletes the tree.
ZxXmlNode* zxParsePartDocument(const char* xml, int length, const char** type, const char** name);
// Shortens every slot's descendant count so that its subtree stays inside the array and inside
// the subtree that encloses it.
void zxClampDescendants(ZxPartSlot* array, int parts);

} // namespace Orb::Zx
