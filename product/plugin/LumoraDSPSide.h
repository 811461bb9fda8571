#pragma once
// The product's DSP side: the Router with LumoraDSP behind it, observed by the Router, both
// given the host's automation interface; the DSP installs its default controller assignments.
#include "product/plugin/LumoraPlugin.h"

#include <QString>

// [main thread] The factory that builds the product's DSP side from the configuration document
// at `configurationPath`. When the document gives no usable product chain, the side is empty
// and the plug-in object answers no DSP facade.
LumoraPlugin::DSPFactory lumoraDSPFactory(const QString& configurationPath = ":/PluginConfig.xml");
