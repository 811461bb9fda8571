// The "SliceInfo" reader: the input is a slice text, handed over with its exact length (no
// terminating zero) so reads past it are caught. A text the player takes gives a table that
// plays inside the file; writing it, reading that back and writing again gives the same text.
#include "tests/fuzz/SliceFuzzPlayer.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000)
        return 0;
    static slicefuzz::Player p; // one player: every input replaces its table
    using slicefuzz::SlicePlayer;
    const std::vector<char> text(data, data + size);
    const bool taken = p.player->setData(SlicePlayer::kSliceInfo, text.empty() ? nullptr : text.data(), int(size));
    p.checkTable();
    if (taken) {
        int length = 0;
        const char* written = static_cast<const char*>(p.player->getData(SlicePlayer::kSliceInfo, &length));
        if (!written || length < 1 || written[length - 1] != 0)
            std::abort();
        const std::string first(written, size_t(length));
        if (!p.player->setData(SlicePlayer::kSliceInfo, first.c_str(), int(first.size())))
            std::abort();
        written = static_cast<const char*>(p.player->getData(SlicePlayer::kSliceInfo, &length));
        if (!written || first != std::string(written, size_t(length)))
            std::abort();
        int midi = 0;
        p.player->getData(SlicePlayer::kMidiAllCode, &midi);
        if (midi < 0 || midi > 2048)
            std::abort();
    }
    p.play(size > 0 ? data[0] : 0);
    return 0;
}
