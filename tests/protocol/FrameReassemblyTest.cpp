// Frame reassembly, driven by sequences of Start, chunk and Stop records.
#include "FrameReassembly.h"

#include "Errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives FrameReassembly through a table of record sequences and compares the frames it hands to
// its view with the expected ones, byte for byte. Small builder functions make the steps, Cases()
// pairs them with the frames they must produce, and the parameterized test turns each step into a
// packet and a call. Expected frames are written as runs of equal bytes and expanded only for the
// comparison, since they can reach 64 MiB. The order of steps within a case matters: an open frame
// and its stored chunks carry over from one step to the next.
struct Step {
    enum Kind { Start, Chunk, Stop } kind;
    int first;  // Start: ChunkCount; Chunk: ChunkIndex; Stop: ChunkCount
    int second; // Start: FrameSize; Chunk: DataSize
    int fill;   // Chunk: the byte its data consists of (index + 1 unless given)
    // The step must throw EClientError and leave the frame open; a step without this flag must not
    // throw at all.
    bool raises = false;
    bool showFails = false; // Stop: the view throws when it is given the frame
};

Step StartOf(int chunkCount, int frameSize) { return {Step::Start, chunkCount, frameSize, 0}; }
// A negative fill selects index + 1, so chunk 0 carries ones and stays distinct from the zeros of
// a gap. A chunk with index -1 needs an explicit fill, because the default would be 0 and look
// like padding.
Step ChunkOf(int index, int dataSize, int fill = -1) { return {Step::Chunk, index, dataSize, fill < 0 ? index + 1 : fill}; }
Step StopOf(int chunkCount) { return {Step::Stop, chunkCount, 0, 0}; }
Step RaisingStopOf(int chunkCount) { return {Step::Stop, chunkCount, 0, 0, true}; }
// Sets raises as well as showFails: the view's exception is expected to come out of FinishFrame to
// its caller.
Step StopWithFailingShow(int chunkCount) { return {Step::Stop, chunkCount, 0, 0, true, true}; }

// A shown frame as runs of equal bytes.
struct Run {
    std::uint8_t value;
    std::size_t length;
};
using Frame = std::vector<Run>;

// Expands the runs in order: {{1, 2048}, {0, 2952}} becomes 2048 ones followed by 2952 zeros, 5000
// bytes in all.
std::vector<std::uint8_t> Bytes(const Frame& frame)
{
    std::vector<std::uint8_t> bytes;
    for (const Run& run : frame)
        bytes.insert(bytes.end(), run.length, run.value);
    return bytes;
}

// Empty when equal; otherwise where they part (the buffers can be too big to print).
std::string Difference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected)
{
    // Sizes are compared first, so the loop below can index both buffers with the same i.
    if (actual.size() != expected.size())
        return "size " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
            return "byte " + std::to_string(i) + " is " + std::to_string(actual[i]) + ", expected " +
                   std::to_string(expected[i]);
    return {};
}

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<Step> steps;
    // One entry for each successful show, in order. An empty list means that nothing is shown,
    // which differs from a list holding one empty Frame, a show of zero bytes.
    std::vector<Frame> shown;
    bool openAtEnd = false;
};

// GoogleTest finds this overload by its name and uses it to print the parameter, instead of
// dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr std::size_t K2 = 2048;
// Serves as the largest accepted FrameSize and, divided by 2048, as the largest accepted
// ChunkCount, 32768. Adding 1 for the out-of-bounds case still fits an int.
constexpr int MiB64 = 64 * 1024 * 1024;

// 2048 + 2048 + 904 = 5000, the FrameSize announced by the three-chunk starts.
const Frame ThreeChunks{{1, K2}, {2, K2}, {3, 904}};

// A chunk's data is expected at index * 2048, whatever its DataSize. With 100 bytes in chunk 1,
// bytes 2048 to 2147 are its data and 2148 to 4095 stay zero. Three full chunks under a FrameSize
// of 5000 give 6144 bytes, and at the upper bound chunk 32767 starts at 67106816, the last 2048
// bytes of the frame.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"chunks_in_any_order_land_at_their_index",
         {StartOf(3, 5000), ChunkOf(2, 904), ChunkOf(0, 2048), ChunkOf(1, 2048), StopOf(3)},
         {ThreeChunks}},
        {"missing_chunk_drops_the_frame_and_a_late_chunk_is_ignored",
         {StartOf(3, 5000), ChunkOf(2, 904), ChunkOf(0, 2048), StopOf(3), ChunkOf(1, 2048)},
         {}},
        {"repeated_start_and_stop_show_one_frame",
         {StartOf(3, 5000), StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), ChunkOf(2, 904), StopOf(3), StopOf(3)},
         {ThreeChunks}},
        {"start_during_a_frame_begins_afresh",
         {StartOf(3, 5000), ChunkOf(0, 2048), StartOf(3, 5000), ChunkOf(1, 2048), ChunkOf(2, 904), StopOf(3)},
         {}},
        {"stop_examines_only_the_chunks_it_counts",
         {StartOf(3, 5000), ChunkOf(0, 2048), StopOf(1)},
         {{{1, K2}, {0, 5000 - K2}}}},
        {"stop_counting_no_chunk_shows_the_frame_without_any",
         {StartOf(3, 5000), StopOf(0)},
         {{{0, 5000}}}},
        {"stop_counting_more_chunks_than_announced_raises_and_keeps_the_frame",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), ChunkOf(2, 904), RaisingStopOf(4), StopOf(3)},
         {ThreeChunks}},
        {"failing_show_raises_and_keeps_the_frame",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), ChunkOf(2, 904), StopWithFailingShow(3), StopOf(3)},
         {ThreeChunks}},
        {"chunks_with_an_index_or_size_out_of_range_change_nothing",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), ChunkOf(2, 904), ChunkOf(3, 2048, 0xEE),
          ChunkOf(-1, 2048, 0xEE), ChunkOf(0, 2049, 0xEE), ChunkOf(1, -1, 0xEE), StopOf(3)},
         {ThreeChunks}},
        {"chunk_with_no_data_still_counts_as_stored",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 0), ChunkOf(2, 904), StopOf(3)},
         {{{1, K2}, {0, K2}, {3, 904}}}},
        {"later_copy_of_a_chunk_overwrites_the_earlier",
         {StartOf(3, 5000), ChunkOf(0, 2048, 9), ChunkOf(1, 2048), ChunkOf(2, 904), ChunkOf(0, 2048), StopOf(3)},
         {ThreeChunks}},
        {"over_long_last_chunk_grows_the_buffer",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), ChunkOf(2, 2048), StopOf(3)},
         {{{1, K2}, {2, K2}, {3, K2}}}},
        {"shorter_later_copies_leave_the_bytes_of_longer_earlier_ones_beyond_them",
         {StartOf(3, 5000), ChunkOf(0, 2048, 9), ChunkOf(1, 2048), ChunkOf(2, 904), ChunkOf(0, 100),
          ChunkOf(2, 100, 7), StopOf(3)},
         {{{1, 100}, {9, K2 - 100}, {2, K2}, {7, 100}, {3, 804}}}},
        {"short_chunk_in_the_middle_is_padded_with_zeros_until_a_longer_copy_comes",
         {StartOf(4, 7000), ChunkOf(0, 2048), ChunkOf(1, 100), ChunkOf(2, 2048), ChunkOf(3, 856), StopOf(4),
          StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 100), ChunkOf(2, 904), ChunkOf(1, 2048, 8), StopOf(3)},
         {{{1, K2}, {2, 100}, {0, K2 - 100}, {3, K2}, {4, 856}}, {{1, K2}, {8, K2}, {3, 904}}}},
        {"chunks_beyond_the_stops_count_and_a_gap_are_part_of_the_frame",
         {StartOf(4, 7000), ChunkOf(0, 2048), ChunkOf(3, 856), ChunkOf(2, 2048), StopOf(1)},
         {{{1, K2}, {0, K2}, {3, K2}, {4, 856}}}},
        {"a_filled_gap_joins_the_chunks_that_waited_behind_it",
         {StartOf(4, 7000), ChunkOf(3, 856), ChunkOf(1, 2048), ChunkOf(2, 2048), ChunkOf(0, 2048), StopOf(4)},
         {{{1, K2}, {2, K2}, {3, K2}, {4, 856}}}},
        {"bytes_of_an_earlier_frame_are_gone_from_the_next",
         {StartOf(3, 5000), ChunkOf(0, 2048, 9), ChunkOf(1, 2048, 9), ChunkOf(2, 2048, 9), StopOf(3), StartOf(3, 5000),
          ChunkOf(1, 100), StopOf(0)},
         {{{9, 3 * K2}}, {{0, K2}, {2, 100}, {0, 5000 - K2 - 100}}}},
        {"bytes_of_an_earlier_frame_of_scattered_chunks_are_gone_from_the_next",
         {StartOf(3, 5000), ChunkOf(2, 2048, 9), StopOf(0), StartOf(3, 5000), StopOf(0)},
         {{{0, 2 * K2}, {9, K2}}, {{0, 5000}}}},
        {"empty_frame_is_shown_empty", {StartOf(0, 0), StopOf(0)}, {Frame{}}},
        {"chunk_and_stop_without_a_start_change_nothing", {ChunkOf(0, 2048), StopOf(0)}, {}},
        {"frame_left_open_collects_the_chunks_of_a_frame_whose_start_was_lost",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), ChunkOf(2, 904), ChunkOf(0, 2048, 9), StopOf(3)},
         {{{9, K2}, {2, K2}, {3, 904}}}},
        {"frame_left_open_is_replaced_by_the_next_start",
         {StartOf(3, 5000), ChunkOf(0, 2048), StartOf(2, 4096), ChunkOf(0, 2048, 7), ChunkOf(1, 2048, 8), StopOf(2)},
         {{{7, K2}, {8, K2}}}},
        {"frame_without_a_stop_stays_open", {StartOf(3, 5000), ChunkOf(0, 2048)}, {}, true},
        {"start_out_of_bounds_is_ignored_and_keeps_the_open_frame",
         {StartOf(3, 5000), ChunkOf(0, 2048), ChunkOf(1, 2048), StartOf(1, -1), StartOf(1, MiB64 + 1), StartOf(-1, 0),
          StartOf(MiB64 / 2048 + 1, 5000), ChunkOf(2, 904), StopOf(3)},
         {ThreeChunks}},
        {"start_out_of_bounds_opens_no_frame", {StartOf(-1, 0), StopOf(0)}, {}},
        {"start_at_the_bounds_is_accepted",
         {StartOf(MiB64 / 2048, MiB64), ChunkOf(MiB64 / 2048 - 1, 2048, 5), StopOf(0)},
         {{{0, MiB64 - K2}, {5, K2}}}},
    };
    return cases;
}

class Reassembly : public testing::TestWithParam<Case> {};

TEST_P(Reassembly, ShowsExactlyTheExpectedFrames)
{
    const Case& c = GetParam();
    std::vector<std::vector<std::uint8_t>> shown;
    bool failNextShow = false;
    FrameReassembly reassembly([&](std::span<const std::uint8_t> FrameStream) {
        // Throws before anything is recorded, so shown counts only the frames the view took.
        if (failNextShow)
            throw EClientError("the view refused the frame");
        // A span does not own its bytes, so the frame is copied to be compared after the later
        // steps have run.
        shown.emplace_back(FrameStream.begin(), FrameStream.end());
    });

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Set anew for each step, so a Stop that follows a failing one can show the frame that was
        // kept.
        failNextShow = step.showFails;
        auto run = [&] {
            if (step.kind == Step::Chunk) {
                TChunkPacket packet;
                packet.ChunkIndex = step.first;
                packet.DataSize = step.second;
                // Fills the whole array whatever DataSize says, so copying more than DataSize
                // bytes would put fill values where the case expects zeros or older data.
                packet.Data.fill(static_cast<std::uint8_t>(step.fill));
                reassembly.StoreChunk(packet);
                return;
            }
            TControlPacket packet;
            packet.ChunkCount = step.first;
            // Stop steps carry 0 here, so the expected length of a frame cannot come from its
            // Stop.
            packet.FrameSize = step.second;
            if (step.kind == Step::Start)
                reassembly.StartFrame(packet);
            else
                reassembly.FinishFrame(packet);
        };
        if (step.raises) {
            EXPECT_THROW(run(), EClientError);
            // The frame must survive the exception, since the cases that raise go on to a plain
            // Stop that shows it.
            EXPECT_TRUE(reassembly.FrameOpen());
        } else {
            // Records that are out of range, repeated or without a Start must be ignored silently,
            // not reported by an exception.
            EXPECT_NO_THROW(run());
        }
    }

    // Ends the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(shown.size(), c.shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(Difference(shown[i], Bytes(c.shown[i])), "") << "frame " << i;
    EXPECT_EQ(reassembly.FrameOpen(), c.openAtEnd);
}

// The lambda names each test after its case instead of its position, so adding a case in the
// middle does not rename the others.
INSTANTIATE_TEST_SUITE_P(EdgeCases, Reassembly, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
