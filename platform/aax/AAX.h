#pragma once
// Our own stand-in for the host plug-in API that the host binding was written against: result
// codes, four-character type ids, stem formats, strings and the chunk record. Only what the
// binding calls or overrides exists; the host side (tools/lumora and the tests) implements the
// host interfaces.
#include <cstdint>
#include <cstring>
#include <string>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;
using AAX_CParamID = const char*;

enum : AAX_Result {
    AAX_SUCCESS = 0,
    AAX_ERROR_NULL_OBJECT = -20004,
    AAX_ERROR_INVALID_CHUNK_INDEX = -20006,
    AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008,
    AAX_ERROR_INVALID_PARAMETER_ID = -20010,
    AAX_ERROR_INVALID_ARGUMENT = -20012,
    AAX_ERROR_PLUGIN_INIT_FAILED = -20020,
    AAX_ERROR_CHUNK_REFUSED = -20022, // the plug-in could not take the chunk's content
    AAX_ERROR_UNIMPLEMENTED = -20024, // the plug-in does not offer the call
};

// Output and input stem formats. Values are ours; only the names matter to the binding.
enum AAX_EStemFormat : int32_t {
    AAX_eStemFormat_None = 0,
    AAX_eStemFormat_Mono,
    AAX_eStemFormat_Stereo,
    AAX_eStemFormat_LCR,
    AAX_eStemFormat_Quad,
    AAX_eStemFormat_5_0,
    AAX_eStemFormat_5_1,
    AAX_eStemFormat_7_0,
    AAX_eStemFormat_7_1,
    AAX_eStemFormat_Count
};

// Channels of a stem format; 0 for none or an unknown value.
inline int32_t AAX_StemChannelCount(AAX_EStemFormat f) {
    static const int32_t counts[AAX_eStemFormat_Count] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    return f >= 0 && f < AAX_eStemFormat_Count ? counts[f] : 0;
}
// Text of a stem format for listings ("mono", "stereo", "5.1" ...).
inline const char* AAX_StemFormatName(AAX_EStemFormat f) {
    static const char* names[AAX_eStemFormat_Count] = {"none", "mono", "stereo", "LCR", "quad",
                                                       "5.0",  "5.1",  "7.0",    "7.1"};
    return f >= 0 && f < AAX_eStemFormat_Count ? names[f] : "unknown";
}

// A text handed between host and plug-in.
class AAX_CString {
public:
    AAX_CString() = default;
    AAX_CString(const char* s) : s_(s ? s : "") {}
    AAX_CString(std::string s) : s_(std::move(s)) {}
    const char* Get() const { return s_.c_str(); }
    void Set(const char* s) { s_ = s ? s : ""; }
    uint32_t Length() const { return uint32_t(s_.size()); }
    void Erase(uint32_t from) {
        if (from < s_.size())
            s_.erase(from);
    }
    const std::string& StdString() const { return s_; }
    bool operator==(const AAX_CString& o) const { return s_ == o.s_; }

private:
    std::string s_;
};

// The record every state chunk travels in: the header below, then fSize payload bytes. The host
// allocates header and payload in one block (AAX_ChunkBuffer).
struct AAX_SPlugInChunkHeader {
    int32_t fSize = 0; // payload bytes
    int32_t fVersion = 0;
    AAX_CTypeID fManufacturerID = 0;
    AAX_CTypeID fProductID = 0;
    AAX_CTypeID fPlugInID = 0;
    AAX_CTypeID fChunkID = 0;
    char fName[32] = {};
};
static_assert(sizeof(AAX_SPlugInChunkHeader) == 56);

struct AAX_SPlugInChunk : AAX_SPlugInChunkHeader {
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + sizeof(AAX_SPlugInChunkHeader); }
    const uint8_t* Data() const {
        return reinterpret_cast<const uint8_t*>(this) + sizeof(AAX_SPlugInChunkHeader);
    }
};

// The version the host's own controls chunk carries; copied into the binding's values chunk.
inline constexpr int32_t AAX_kControlsChunkVersion = 3;
