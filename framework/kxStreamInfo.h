#pragma once
// The stream description of an instance: audio format (sample rate, largest block, channel
// counts) and the host's musical time (tempo, song position, bar length, transport). The plug-in
// object registers it as its component with interface id 1; the host binding keeps it current;
// every processing node holds a pointer to it. Written on the main thread (format) and by the
// host binding on the audio thread before each block (transport); read by nodes while rendering.
#include "framework/DSPInterfaces.h"
#include "framework/InterfaceComponent.h"

class kxStreamInfo : public orb::CInterfaceComponent, public orbPlugin::IStreamInfoInterface {
public:
    static constexpr int kInterfaceId = 1;

    kxStreamInfo();
    ~kxStreamInfo() override;
    kxStreamInfo(const kxStreamInfo&) = delete;
    kxStreamInfo& operator=(const kxStreamInfo&) = delete;

    bool setTempo(double bpm) override;
    double advancePosition(int frames) override;
    float getSampleRate() override { return sampleRate_; }
    float setSampleRate(const float* rate) override;
    int getBlockSize() override { return blockSize_; }
    int setBlockSize(const int* size) override { return blockSize_ = *size; }
    int getInputCount() override { return inputCount_; }
    int setInputCount(const int* count) override { return inputCount_ = *count; }
    int getOutputCount() override { return outputCount_; }
    int setOutputCount(const int* count) override { return outputCount_ = *count; }
    double getSongPosition() override { return songPosition_; }
    double setSongPosition(const double* beats) override { return songPosition_ = *beats; }
    double getPositionOffset() override { return positionOffset_; }
    double setPositionOffset(const double* beats) override { return positionOffset_ = *beats; }
    double getBarLength() override { return barLength_; }
    double setBarLength(const double* beats) override { return barLength_ = *beats; }
    double getTempo() override { return tempo_; }
    double storeTempo(const double* bpm) override { return tempo_ = *bpm; }
    double getBeatsPerSample() override { return beatsPerSample_; }
    double setBeatsPerSample(const double* value) override { return beatsPerSample_ = *value; }
    double getSamplesPerBeat() override { return samplesPerBeat_; }
    double setSamplesPerBeat(const double* value) override { return samplesPerBeat_ = *value; }
    bool isPlaying() override { return playing_; }
    bool setPlaying(const bool* playing) override { return playing_ = *playing; }
    void* getFirstArray() override { return firstArray_; }
    void* getSecondArray() override { return secondArray_; }
    bool getSecondFlag() override { return secondFlag_; }
    bool setSecondFlag(const bool* flag) override { return secondFlag_ = *flag; }

    // Value forms of the pointer setters, for callers that hold a plain value.
    void setSampleRate(float rate) { setSampleRate(&rate); }
    void setBlockSize(int size) { setBlockSize(&size); }
    void setInputCount(int count) { setInputCount(&count); }
    void setOutputCount(int count) { setOutputCount(&count); }
    void setSongPosition(double beats) { setSongPosition(&beats); }
    void setPositionOffset(double beats) { setPositionOffset(&beats); }
    void setBarLength(double beats) { setBarLength(&beats); }
    void setPlaying(bool playing) { setPlaying(&playing); }

private:
    float sampleRate_ = 44100.0f;
    int blockSize_ = 8192;
    int inputCount_ = 2;
    int outputCount_ = 2;
    double songPosition_ = 0.0;
    double positionOffset_ = 0.0;
    double barLength_ = 4.0;
    double tempo_ = 120.0;
    double beatsPerSample_ = 120.0 / 60.0 / 44100.0;
    double samplesPerBeat_ = 60.0 / 120.0 * 44100.0;
    bool playing_ = false;
    bool secondFlag_ = false;
    // Kept for the interface; this system never fills them.
    float* firstArray_ = nullptr;
    float* secondArray_ = nullptr;
};
