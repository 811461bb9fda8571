// The engine's built-in module types, in registration order, with their kinds. A type whose
// module is not built has a null create function and creates nothing. One entry per line: a
// module adds its create function (declared in its own header) on its own line.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPart.h"
#include "engine/core/ZxTestArp.h"
#include "engine/effects/delay/Delay.h"
#include "engine/effects/delay/DiffuserDelay.h"
#include "engine/effects/delay/DiffusorDelayMKII.h"
#include "engine/effects/delay/FilterTapDelay.h"
#include "engine/effects/delay/FinalDelay.h"
#include "engine/effects/delay/LumoraDelay.h"
#include "engine/effects/delay/MultiTapDelay.h"
#include "engine/effects/delay/MultiTapSurround.h"
#include "engine/effects/delay/TapeDelay.h"
#include "engine/effects/drive/AmpSimulator.h"
#include "engine/effects/drive/DiodeClip.h"
#include "engine/effects/drive/Distortion.h"
#include "engine/effects/drive/Enhancer.h"
#include "engine/effects/drive/FuzzWah.h"
#include "engine/effects/drive/Transient.h"
#include "engine/effects/drive/TubeDrive.h"
#include "engine/effects/dynamics/Compressor.h"
#include "engine/effects/dynamics/DeEsser.h"
#include "engine/effects/dynamics/Dyn3Compressor.h"
#include "engine/effects/dynamics/Gate.h"
#include "engine/effects/dynamics/Maximizer.h"
#include "engine/effects/dynamics/SafetyLimiter.h"
#include "engine/effects/eq/GraphicEQ.h"
#include "engine/effects/eq/KillEQ.h"
#include "engine/effects/eq/ParametricEQ.h"
#include "engine/effects/eq/SaturationFilter.h"
#include "engine/effects/eq/SurroundParametricEQ.h"
#include "engine/effects/eq/ThreeBandEQ.h"
#include "engine/effects/eq/VintageFilter.h"
#include "engine/effects/lofi/Decimator.h"
#include "engine/effects/lofi/Vinyl.h"
#include "engine/effects/modulation/Chorus.h"
#include "engine/effects/modulation/Ensemble.h"
#include "engine/effects/modulation/Flanger.h"
#include "engine/effects/modulation/FrequencyShifter.h"
#include "engine/effects/modulation/MultiChorus.h"
#include "engine/effects/modulation/Phaser.h"
#include "engine/effects/modulation/VintageChorus.h"
#include "engine/effects/modulation/VintageFlanger.h"
#include "engine/effects/modulation/VintagePhaser.h"
#include "engine/effects/modulation/VintageTremolo.h"
#include "engine/effects/pitch/AutoTune.h"
#include "engine/effects/pitch/PitchDetector.h"
#include "engine/effects/pitch/PitchShifter.h"
#include "engine/effects/pitch/VocalHarmonizer.h"
#include "engine/effects/reverb/EconomyReverb.h"
#include "engine/effects/reverb/NonLinearReverb.h"
#include "engine/effects/reverb/SpringReverb.h"
#include "engine/effects/reverb/StereoReverb.h"
#include "engine/effects/reverb/SurroundReverb.h"
#include "engine/effects/rhythm/BeatCutter.h"
#include "engine/effects/rhythm/GrainCloud.h"
#include "engine/effects/rhythm/HalfTime.h"
#include "engine/effects/rhythm/Pumper.h"
#include "engine/effects/rhythm/Slicer.h"
#include "engine/effects/rhythm/Stutter.h"
#include "engine/effects/rhythm/TranceGate.h"
#include "engine/effects/rotary/ConvolutionLeslie.h"
#include "engine/effects/rotary/RotarySpeaker.h"
#include "engine/effects/spectral/Spectral.h"
#include "engine/effects/surround/ChannelRouter.h"
#include "engine/effects/surround/StereoSurroundPan.h"
#include "engine/effects/surround/SurroundDownmix.h"
#include "engine/effects/surround/SurroundPan.h"
#include "engine/effects/surround/SurroundTester.h"
#include "engine/effects/utility/AudioInput.h"
#include "engine/effects/utility/AudioRecorder.h"
#include "engine/effects/utility/ChordDisplay.h"
#include "engine/effects/utility/Metronome.h"
#include "engine/effects/utility/Oscilloscope.h"
#include "engine/effects/utility/StereoPanTrim.h"
#include "engine/effects/utility/StereoWidth.h"
#include "engine/effects/utility/TuningReference.h"
#include "engine/effects/vocal/Harmonizer.h"
#include "engine/effects/vocal/TalkBox.h"
#include "engine/effects/vocal/VocalDoubler.h"
#include "engine/effects/vocal/VocalSynth.h"
#include "engine/effects/vocal/Vocoder.h"
#include "engine/instruments/AnaloguePoly.h"
#include "engine/instruments/DrumSynth.h"
#include "engine/instruments/analog/SuperAnalog.h"
#include "engine/instruments/bass/BasslineMKII.h"
#include "engine/instruments/bass/VintageBassline.h"
#include "engine/instruments/keyboards/ElectricPianoModel.h"
#include "engine/instruments/keyboards/FMSynth.h"
#include "engine/instruments/keyboards/TestSynth.h"
#include "engine/instruments/keyboards/TonewheelOrgan.h"
#include "engine/instruments/live/AudioInputSynth.h"
#include "engine/instruments/live/Preview.h"
#include "engine/instruments/live/Scratcher.h"
#include "engine/instruments/sampleplayers/SlicePlayer.h"
#include "engine/instruments/sampleplayers/Stretcher.h"
#include "engine/instruments/sampler/PhysicalModel.h"
#include "engine/instruments/sampler/Sampler.h"
#include "engine/instruments/voice/VocalCords.h"
#include "engine/sequencers/AlternationControl.h"
#include "engine/sequencers/Arpeggiator.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/FilterGroup.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/ControllerToNote.h"
#include "engine/sequencers/LegatoIntervalControl.h"
#include "engine/sequencers/MapleMasterGroove.h"
#include "engine/sequencers/MidiChord.h"
#include "engine/sequencers/MidiTransformer.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/SimpleDrumSequencer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/SustainResonance.h"
#include "engine/sequencers/SympatheticResonance.h"
#include "engine/sequencers/Thru.h"
#include "engine/sequencers/TuningScales.h"
#include "engine/sequencers/arpstep/MonoStepSequencer.h"
#include "engine/sequencers/arpstep/PolyArp.h"
#include "engine/sequencers/automator/LoopAutomator.h"
#include "engine/sequencers/pianoroll/MonoPianoRoll.h"

namespace {

// clang-format off
const ZxModuleTypeEntry kBuiltinModuleTypes[] = {
    {"ZxPart", Orb::Zx::ZxPart::create, kZxModuleAudioEffect},
    {"AudioInputSynth", Orb::Zx::AudioInputSynth::create, kZxModuleInstrument},
    {"VintageBassline", Orb::Zx::VintageBassline::create, kZxModuleInstrument},
    {"ElectricPianoModel", Orb::Zx::ElectricPianoModel::create, kZxModuleInstrument},
    {"FMSynth", Orb::Zx::FMSynth::create, kZxModuleInstrument},
    {"PhysicalModel", Orb::Zx::PhysicalModel::create, kZxModuleInstrument},
    {"Preview", Orb::Zx::Preview::create, kZxModuleInstrument},
    {"Sampler", Orb::Zx::Sampler::create, kZxModuleInstrument},
    {"Scratcher", Orb::Zx::Scratcher::create, kZxModuleInstrument},
    {"SlicePlayer", Orb::Zx::SlicePlayer::create, kZxModuleInstrument},
    {"Stretcher", Orb::Zx::Stretcher::create, kZxModuleInstrument},
    {"SuperAnalog", Orb::Zx::SuperAnalog::create, kZxModuleInstrument},
    {"TestSynth", Orb::Zx::TestSynth::create, kZxModuleInstrument},
    {"TonewheelOrgan", Orb::Zx::TonewheelOrgan::create, kZxModuleInstrument},
    {"VocalCords", Orb::Zx::VocalCords::create, kZxModuleInstrument},
    {"AnaloguePoly", Orb::Zx::AnaloguePoly::create, kZxModuleInstrument},
    {"VocalSynth", Orb::Zx::VocalSynth::create, kZxModulePlayer},
    {"DrumSynth", Orb::Zx::DrumSynth::create, kZxModuleInstrument},
    {"BasslineMKII", Orb::Zx::BasslineMKII::create, kZxModuleInstrument},
    {"AmpSimulator", Orb::Zx::AmpSimulator::create, kZxModuleVoiceEffect},
    {"AudioInput", Orb::Zx::AudioInput::create, kZxModuleAudioEffect},
    {"AudioRecorder", Orb::Zx::AudioRecorder::create, kZxModuleAudioEffect},
    {"BeatCutter", Orb::Zx::BeatCutter::create, kZxModuleAudioEffect},
    {"ChannelRouter", Orb::Zx::ChannelRouter::create, kZxModuleAudioEffect},
    {"Chorus", Orb::Zx::Chorus::create, kZxModuleAudioEffect},
    {"ChordDisplay", Orb::Zx::ChordDisplay::create, kZxModuleAudioEffect},
    {"Compressor", Orb::Zx::Compressor::create, kZxModuleAudioEffect},
    {"ConvolutionLeslie", Orb::Zx::ConvolutionLeslie::create, kZxModuleAudioEffect},
    {"Decimator", Orb::Zx::Decimator::create, kZxModuleAudioEffect},
    {"DeEsser", Orb::Zx::DeEsser::create, kZxModuleAudioEffect},
    {"Delay", Orb::Zx::Delay::create, kZxModuleAudioEffect},
    {"Distortion", Orb::Zx::Distortion::create, kZxModuleAudioEffect},
    {"Dyn3Compressor", Orb::Zx::Dyn3Compressor::create, kZxModuleAudioEffect},
    {"DynamicDelay", Orb::Zx::DynamicDelay::create, kZxModuleAudioEffect},
    {"FinalDelay", Orb::Zx::FinalDelay::create, kZxModuleAudioEffect},
    {"EconomyReverb", Orb::Zx::EconomyReverb::create, kZxModuleAudioEffect},
    {"Enhancer", Orb::Zx::Enhancer::create, kZxModuleAudioEffect},
    {"Ensemble", Orb::Zx::createEnsemble, kZxModuleAudioEffect},
    {"FilterTapDelay", Orb::Zx::FilterTapDelay::create, kZxModuleAudioEffect},
    {"Flanger", Orb::Zx::Flanger::create, kZxModuleAudioEffect},
    {"FrequencyShifter", Orb::Zx::FrequencyShifter::create, kZxModuleAudioEffect},
    {"FuzzWah", Orb::Zx::FuzzWah::create, kZxModuleAudioEffect},
    {"Gate", Orb::Zx::Gate::create, kZxModuleAudioEffect},
    {"GrainCloud", Orb::Zx::GrainCloud::create, kZxModuleAudioEffect},
    {"GraphicEQ", Orb::Zx::GraphicEQ::create, kZxModuleAudioEffect},
    {"Harmonizer", Orb::Zx::Harmonizer::create, kZxModuleVoiceEffect},
    {"KillEQ", Orb::Zx::KillEQ::create, kZxModuleAudioEffect},
    {"Maximizer", Orb::Zx::Maximizer::create, kZxModuleAudioEffect},
    {"Metronome", Orb::Zx::Metronome::create, kZxModuleAudioEffect},
    {"MultiChorus", Orb::Zx::MultiChorus::create, kZxModuleAudioEffect},
    {"MultiTapDelay", Orb::Zx::MultiTapDelay::create, kZxModuleAudioEffect},
    {"MultiTapSurround", Orb::Zx::MultiTapSurround::create, kZxModuleAudioEffect},
    {"NonLinearReverb", Orb::Zx::NonLinearReverb::create, kZxModuleAudioEffect},
    {"Oscilloscope", Orb::Zx::Oscilloscope::create, kZxModuleAudioEffect},
    {"ParametricEQ", Orb::Zx::ParametricEQ::create, kZxModuleAudioEffect},
    {"Phaser", Orb::Zx::Phaser::create, kZxModuleAudioEffect},
    {"Pumper", Orb::Zx::Pumper::create, kZxModuleAudioEffect},
    {"RotarySpeaker", Orb::Zx::RotarySpeaker::create, kZxModuleAudioEffect},
    {"SafetyLimiter", Orb::Zx::SafetyLimiter::create, kZxModuleAudioEffect},
    {"SaturationFilter", Orb::Zx::SaturationFilter::create, kZxModuleAudioEffect},
    {"Spectral", Orb::Zx::Spectral::create, kZxModuleAudioEffect},
    {"SpringReverb", Orb::Zx::SpringReverb::create, kZxModuleAudioEffect},
    {"StereoPanTrim", Orb::Zx::StereoPanTrim::create, kZxModuleAudioEffect},
    {"StereoReverb", Orb::Zx::StereoReverb::create, kZxModuleAudioEffect},
    {"StereoSurroundPan", Orb::Zx::StereoSurroundPan::create, kZxModuleAudioEffect},
    {"StereoWidth", Orb::Zx::StereoWidth::create, kZxModuleAudioEffect},
    {"SurroundDownmix", Orb::Zx::SurroundDownmix::create, kZxModuleAudioEffect},
    {"SurroundPan", Orb::Zx::SurroundPan::create, kZxModuleAudioEffect},
    {"SurroundParametricEQ", Orb::Zx::SurroundParametricEQ::create, kZxModuleAudioEffect},
    {"SurroundReverb", Orb::Zx::SurroundReverb::create, kZxModuleAudioEffect},
    {"SurroundTester", Orb::Zx::SurroundTester::create, kZxModuleAudioEffect},
    {"TalkBox", Orb::Zx::TalkBox::create, kZxModuleAudioEffect},
    {"TapeDelay", Orb::Zx::TapeDelay::create, kZxModuleAudioEffect},
    {"ThreeBandEQ", Orb::Zx::ThreeBandEQ::create, kZxModuleAudioEffect},
    {"TranceGate", Orb::Zx::TranceGate::create, kZxModuleAudioEffect},
    {"TubeDrive", Orb::Zx::TubeDrive::create, kZxModuleAudioEffect},
    {"TuningReference", Orb::Zx::TuningReference::create, kZxModuleInstrument},
    {"VintageChorus", Orb::Zx::VintageChorus::create, kZxModuleAudioEffect},
    {"VintageFilter", Orb::Zx::VintageFilter::create, kZxModuleAudioEffect},
    {"VintageFlanger", Orb::Zx::VintageFlanger::create, kZxModuleAudioEffect},
    {"VintagePhaser", Orb::Zx::VintagePhaser::create, kZxModuleAudioEffect},
    {"VintageTremolo", Orb::Zx::VintageTremolo::create, kZxModuleAudioEffect},
    {"Vinyl", Orb::Zx::Vinyl::create, kZxModuleAudioEffect},
    {"Vocoder", Orb::Zx::Vocoder::create, kZxModuleAudioEffect},
    {"LumoraDelay", Orb::Zx::LumoraDelay::create, kZxModuleAudioEffect},
    {"DiffuserDelay", Orb::Zx::DiffuserDelay::create, kZxModuleAudioEffect},
    {"DiffusorDelayMKII", Orb::Zx::DiffusorDelayMKII::create, kZxModuleAudioEffect},
    {"PitchShifter", Orb::Zx::PitchShifter::create, kZxModuleAudioEffect},
    {"Transient", Orb::Zx::Transient::create, kZxModuleAudioEffect},
    {"VocalDoubler", Orb::Zx::VocalDoubler::create, kZxModuleAudioEffect},
    {"Stutter", Orb::Zx::Stutter::create, kZxModuleAudioEffect},
    {"Slicer", Orb::Zx::Slicer::create, kZxModuleAudioEffect},
    {"AutoTune", Orb::Zx::AutoTune::create, kZxModuleAudioEffect},
    {"VocalHarmonizer", Orb::Zx::VocalHarmonizer::create, kZxModuleAudioEffect},
    {"PitchDetector", Orb::Zx::PitchDetector::create, kZxModuleAudioEffect},
    {"MIDIVocoder", Orb::Zx::MIDIVocoder::create, kZxModuleAudioEffect},
    {"DiodeClip", Orb::Zx::DiodeClip::create, kZxModuleAudioEffect},
    {"HalfTime", Orb::Zx::HalfTime::create, kZxModuleAudioEffect},
    {"AlternationControl", Orb::Zx::createAlternationControl, kZxModulePlayer},
    {"LegatoIntervalControl", Orb::Zx::createLegatoIntervalControl, kZxModulePlayer},
    {"Arpeggiator", Orb::Zx::Arpeggiator::create, kZxModuleMidiProcessor},
    {"ChordDetection", Orb::Zx::createChordDetection, kZxModuleMidiProcessor},
    {"ChordProcessor", Orb::Zx::ChordProcessor::create, kZxModuleMidiProcessor},
    {"PolyPhraseSeq", Orb::Zx::createPolyPhraseSeq, kZxModuleMidiProcessor},
    {"ControllerToNote", Orb::Zx::createControllerToNote, kZxModuleMidiProcessor},
    {"DrumPlayer", Orb::Zx::createDrumPlayer, kZxModulePlayer},
    {"FilterGroup", Orb::Zx::createFilterGroup, kZxModulePlayer},
    {"MapleMasterGroove", Orb::Zx::createMapleMasterGroove, kZxModuleMidiProcessor},
    {"LoopAutomator", Orb::Zx::createLoopAutomator, kZxModuleMidiProcessor},
    {"MidiChord", Orb::Zx::createMidiChord, kZxModuleMidiProcessor},
    {"MidiTransformer", Orb::Zx::createMidiTransformer, kZxModuleMidiProcessor},
    {"MonoPianoRoll", Orb::Zx::createMonoPianoRoll, kZxModuleMidiProcessor},
    {"MonoStepSequencer", Orb::Zx::MonoStepSequencer::create, kZxModuleMidiProcessor},
    {"PhrasePlayer", Orb::Zx::createPhrasePlayer, kZxModulePlayer},
    {"SimpleDrumSequencer", Orb::Zx::createSimpleDrumSequencer, kZxModuleMidiProcessor},
    {"RexPlayer", Orb::Zx::createRexPlayer, kZxModulePlayer},
    {"SliceSequencer", Orb::Zx::createSliceSequencer, kZxModuleMidiProcessor},
    {"SustainResonance", Orb::Zx::createSustainResonance, kZxModulePlayer},
    {"SympatheticResonance", Orb::Zx::createSympatheticResonance, kZxModulePlayer},
    {"TestArp", Orb::Zx::ZxTestArp::create, kZxModuleMidiProcessor},
    {"Thru", Orb::Zx::createThru, kZxModuleMidiProcessor},
    {"TuningScales", Orb::Zx::createTuningScales, kZxModuleMidiProcessor},
    {"PolyArp", Orb::Zx::PolyArp::create, kZxModuleMidiProcessor},
};
// clang-format on

constexpr int kBuiltinModuleTypeCount = int(sizeof(kBuiltinModuleTypes) / sizeof(kBuiltinModuleTypes[0]));
// The count comes from the array's own size, so the table and the number handed to the registry
// cannot drift apart. What can go unnoticed is a line lost or doubled in an edit or a merge, since
// an array without a written bound just shrinks or grows with its entries. This check turns that
// into a build error: adding one module makes the count 124 and stops compilation until the number
// here, and in the message, is raised with it. It compares only the number of entries, so swapping
// one type for another, repeating a name or giving a wrong kind still compiles.
static_assert(kBuiltinModuleTypeCount == 123, "the engine has 123 built-in module types");

} // namespace

// The registry in engine/core learns the table from here, so that the core does not depend on the
// module layers above it. Every link of the engine keeps this object (the linker is told that the
// symbol is wanted).
extern "C" const int lumora_builtin_module_table = [] {
    // Registration is a side effect of initialising this constant: the lambda is called on the
    // spot, during the program's static initialisation, with no explicit call from elsewhere in
    // this file. The order of such initialisers between source files is not fixed by the language,
    // so a static object in another file must not count on the table being set already. The array
    // is defined earlier in this same file and has static storage, so it is ready at this point
    // and its address stays valid while the program runs. The count goes along because the array
    // decays to a plain pointer in the call.
    setBuiltinModuleTable(kBuiltinModuleTypes, kBuiltinModuleTypeCount);
    // The value only gives the constant something to hold, here the 123 checked above; the call
    // before it does the work. Because the value comes from running code, the object is zero until
    // this initialiser has run, so code in another file that reads it early in static
    // initialisation could see 0 rather than 123. A const at namespace scope would normally be
    // local to its file; the extern "C" on the declaration gives it external linkage and an
    // unmangled name, which is what lets the linker be told to want it. Renaming it therefore
    // means changing the link settings too.
    return kBuiltinModuleTypeCount;
}();
