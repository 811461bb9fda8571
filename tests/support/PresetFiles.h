#pragma once
// Writing the product's preset files (".qvs") for tests.
#include <QByteArray>
#include <QString>

#include <vector>

namespace test {

// Writes a preset file with a state chunk (left out when empty) and values.
bool writePreset(const QString& path, const QByteArray& state, const std::vector<float>& values);

} // namespace test
