#pragma once
// Describing the plug-in to the host from its configuration: names, category, page table, one
// instrument component per stem format, properties and the two create procedures.
#include <string>
#include <vector>

#include "platform/aax/AAX_Description.h"
#include "shell/PluginInfo.h"

// The maker's reverse-domain prefix of the effect id.
inline constexpr const char* kORBAAX_EffectIdPrefix = "com.orb.";
inline constexpr const char* kORBAAX_PageTableFile = "LumoraMax.dpm.xml";
inline constexpr int kORBAAX_MaxAuxNameChars = 15;

struct ORBAAX_Names {
    std::string longName = "Unknown";
    std::string shortName = "Unkn";
};
// Long name: the text before the first line feed ("Unknown" without one or when it begins the
// text); short name: the text after it ("Unkn" without one).
ORBAAX_Names ORBAAX_SplitProductNames(const char* productNames);
// Aux output stem names: each follows a backslash and one skipped character, ends at the next
// backslash or the end, and is cut to 15 characters.
std::vector<std::string> ORBAAX_AuxOutputNames(const char* text);

// [main thread] Describes the plug-in from a description record into the collection.
AAX_Result ORBAAX_DescribeFrom(AAX_ICollection* collection, orbPlugin::IRTASPluginInfoInterface& info);
