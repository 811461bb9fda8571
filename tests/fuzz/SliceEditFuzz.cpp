// The slice player's editing messages against a loaded table: the input is a series of messages,
// each a byte picking the code (38, 39, 40, 45, 47, 48, 49, 52, or a note played), a byte giving
// the payload's length and the payload, handed over as a copy of exactly that length. After each
// message the table plays inside the file; at the end a few slices give finite output.
#include "tests/fuzz/SliceFuzzPlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using slicefuzz::SlicePlayer;
    if (size > 4096)
        return 0;
    slicefuzz::Player p;
    const uint32_t codes[8] = {SlicePlayer::kPreviewSliceCode, SlicePlayer::kSequenceCode, SlicePlayer::kOverviewCode,
                               SlicePlayer::kInsertCode,       SlicePlayer::kSpliceCode,   SlicePlayer::kDeleteCode,
                               SlicePlayer::kReplaceSliceCode, SlicePlayer::kCropCode};
    size_t at = 0;
    for (int messages = 0; at + 2 <= size && messages < 64; ++messages) {
        const uint8_t pick = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const std::vector<uint8_t> payload(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if (pick % 9 == 8) {
            // A note makes a slice the last one played (message 49 edits it).
            const uint8_t on[3] = {0x90, uint8_t(44 + pick / 9 % 16), 100};
            p.patch->handleMidi(on);
            continue;
        }
        const uint32_t code = codes[pick % 9];
        if (code == SlicePlayer::kOverviewCode) {
            // The editor's column count is whatever it is; the buffer bounds the writing.
            auto& view = const_cast<Orb::Zx::SliceView&>(p.player->view());
            view.columns = int32_t(pick) * 7;
            view.viewStart = (pick & 7) / 8.0;
            view.viewWidth = ((pick >> 3) & 7) / 4.0;
        }
        std::vector<uint8_t> copy(payload);
        p.player->setData(code, copy.empty() ? nullptr : copy.data(), int(copy.size()));
        p.checkTable();
    }
    p.play(size > 0 ? data[0] : 0);
    return 0;
}
