// Writes assignment records to a stream, reads them back and compares them, then offers the bytes
// as a seed and replays the corpus. The fuzz entry point is renamed so that it can be called here
// without clashing with that of another target.
#define LLVMFuzzerTestOneInput fuzzAssignmentList
#include "tests/fuzz/AssignmentListFuzz.cpp"
#undef LLVMFuzzerTestOneInput

#include "tests/conformance/FuzzCorpus.h"

TEST(FuzzCorpus, AssignmentList) {
    using namespace lumora::test;
    const std::vector<AssignmentRecord> records = {
        {1, "", 12, 0, 0.0f, 1.0f, 12},
        {74, "Part A/Filter", 3, 1, 0.25f, 0.75f, -1},
        {131, "Delay", 0, 2, 1.0f, 0.0f, 5},
    };
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        // The count goes first because the reader takes it from the stream before asking for the
        // records.
        out << qint32(records.size());
        for (const auto& r : records)
            AssignmentList::writeRecord(out, r);
    }
    QDataStreamQt43 in(bytes);
    qint32 count = 0;
    in >> count;
    std::vector<AssignmentRecord> back;
    ASSERT_TRUE(AssignmentList::readRecords(in, count, back));
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_TRUE(same(back[i], records[i])) << i;
    EXPECT_EQ(back[1].path, QString("Part A/Filter"));
    offerSeed("AssignmentList", "three", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_GT(replayCorpus("AssignmentList", fuzzAssignmentList), 0);
}
