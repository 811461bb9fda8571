/*
 * Puts the state, when there is one, into the "Kqro" chunk beside the value list, then returns
 * what an orbQvsWriter made with "Lmrp" reports for the write.
 */
#include "tests/support/PresetFiles.h"

#include "framework/FourCC.h"
#include "shell/orbQvsFile.h"

namespace test {

bool writePreset(const QString& path, const QByteArray& state, const std::vector<float>& values) {
    orb::RefPtr<orbQvsData> data(new orbQvsData);
    if (!state.isEmpty())
        data->chunks[orb::fourCC("Kqro")].assign(state.begin(), state.end());
    data->values = values;
    orb::RefPtr<orbQvsWriter> writer(new orbQvsWriter(orb::fourCC("Lmrp")));
    return writer->write(data.get(), path.toUtf8().constData());
}

} // namespace test
