/*
 * Creates the binding's parameters object, initializes it against a host controller and
 * automation, and feeds it audio, MIDI and transport through the static render callback. The
 * constructor must install the object factory before it creates the parameters, and a test reaches
 * the plug-in side through the live parameters object. The input and output buffers outlast a
 * render call, so a test can fill the one before it and read the other after it.
 */
#pragma once
// One instance of the binding over the test plug-in side, driven with the host program's host
// objects.
#include <memory>
#include <vector>

#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "tests/kxRTAS/orbAAXWrapper/fixtures/TestPlugin.h"
#include "tools/host/HostObjects.h"

namespace lumora::test {

struct BindingHarness {
    host::HostController controller;
    host::HostTransport transport;
    host::HostMidiNode midi;
    host::HostMidiNode extraMidi;
    host::HostMidiNode transportNode{&transport};
    host::HostAutomation automation;
    std::unique_ptr<ORBAAX_Parameters> params;
    AAX_Result initResult = AAX_SUCCESS;
    std::vector<std::vector<float>> out;
    std::vector<std::vector<float>> in;

    explicit BindingHarness(AAX_EStemFormat format = AAX_eStemFormat_Stereo, double rate = 48000.0) {
        ORBAAX_SetObjectFactory(testObjectFactory());
        controller.stemFormat = format;
        controller.sampleRate = rate;
        params.reset(static_cast<ORBAAX_Parameters*>(ORBAAX_Parameters::Create()));
        initResult = params->Initialize(&controller, &automation);
    }
    // The settings are shared beyond one harness, so a refusal switched on by one test would
    // otherwise carry over into the next.
    ~BindingHarness() { testPluginSettings() = TestPluginSettings(); }

    TestPluginObject* plugin() const { return dynamic_cast<TestPluginObject*>(params->plugin()); }
    TestSynthDSP* dsp() const { return plugin() ? plugin()->dsp : nullptr; }

    // Renders one host block of `frames` into `out` (channel count of the stem format).
    void render(int frames, bool withExtraNode = false) {
        const int channels = std::max(1, AAX_StemChannelCount(controller.stemFormat));
        // The -9 marks samples that the render did not write.
        out.assign(size_t(channels), std::vector<float>(size_t(frames), -9.0f));
        // Input that a test filled is kept when it fits. Only the first channel's length is
        // checked, so all channels must be equally long.
        if (in.size() != size_t(channels) || in[0].size() < size_t(frames))
            in.assign(size_t(channels), std::vector<float>(size_t(frames), 0.0f));
        std::vector<float*> o, i;
        for (int c = 0; c < channels; ++c) {
            o.push_back(out[size_t(c)].data());
            i.push_back(in[size_t(c)].data());
        }
        // The render info points at these locals, which live until the call returns.
        int32_t n = frames;
        AAX_IMIDINode* extra[1] = {&extraMidi};
        AAX_SInstrumentRenderInfo info;
        info.mAudioInputs = i.data();
        info.mAudioOutputs = o.data();
        info.mNumSamples = &n;
        info.mInputNode = &midi;
        info.mTransportNode = &transportNode;
        info.mAdditionalInputMIDINodes = withExtraNode ? extra : nullptr;
        AAX_CInstrumentParameters::StaticRenderAudio(params.get(), &info);
    }

    static AAX_CMidiPacket packet(uint32_t time, uint8_t s, uint8_t d1, uint8_t d2, uint32_t length = 3) {
        AAX_CMidiPacket p;
        p.mTimestamp = time;
        p.mLength = length;
        p.mData[0] = s;
        p.mData[1] = d1;
        p.mData[2] = d2;
        return p;
    }
    std::vector<int> calls() const {
        return std::vector<int>(dsp()->calls, dsp()->calls + dsp()->callCount);
    }
};

} // namespace lumora::test
