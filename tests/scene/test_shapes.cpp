// Shapes, wipes, the dissolve and the scene's generator and tick wait, on the platform's own
// video memory with the virtual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/display/display.h"
#include "platform/host/reset.h"
#include "platform/video.h"
#include "scene/walkshow.h"

namespace {

using walkshow::shape_count;

size_t line_start(int line) {
    return size_t(line / 2) * 80 + (line % 2 ? 0x2000 : 0);
}

// Bytes that differ from their neighbours in every direction.
std::vector<uint8_t> pattern_image(int seed) {
    // Only the 200 * 80 picture bytes are filled; the gap after the 8000 used bytes of each bank
    // stays 0. Two seeds give pictures that differ at every byte, unless the seeds are equal
    // modulo 256.
    std::vector<uint8_t> image(walkshow::image_buffer_bytes, 0);
    for (int line = 0; line < 200; ++line)
        for (int c = 0; c < 80; ++c)
            image[line_start(line) + size_t(c)] = uint8_t(line * 7 + c * 13 + seed);
    return image;
}

// The shape table is shared by the whole process, so it is emptied before and after each test; the
// expected shape numbers count from that empty table.
struct Scene : ::testing::Test {
    void SetUp() override {
        pc::platform_reset();
        pc::display_set_backend(pc::make_headless_display());
        pc::bios_set_video_mode(4);
        walkshow::FREE_SHAPES();
        walkshow::INIT_ROW_TABLES();
    }
    void TearDown() override { walkshow::FREE_SHAPES(); }
    uint8_t* screen() { return pc::video_memory(); }
    void fill_screen(const std::vector<uint8_t>& image) {
        // Copies both banks with their gaps, so the image must hold at least 16384 bytes.
        std::copy_n(image.begin(), 16384, screen());
    }
};

TEST_F(Scene, TableHoldsTwoHundredShapesAndTheNextEndsTheProgram) {
    std::vector<uint8_t> image = pattern_image(1);
    // Fills entries 0 to 198, so the next call must return 199, the last number.
    for (int i = 0; i < 199; ++i)
        walkshow::INIT_SHAPE(image.data(), 0, 0, 1, 1);
    EXPECT_EQ(walkshow::INIT_SHAPE(image.data(), 0, 0, 1, 1), 199);
    // The death test runs its block in a child process and matches the text against standard
    // error, which is why descriptor 1 is redirected there first. The exit leaves this process and
    // its 200 shapes as they were.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the message goes to standard output
            walkshow::INIT_SHAPE(image.data(), 0, 0, 1, 1);
        },
        ::testing::ExitedWithCode(1), "ERROR: NO MORE ROOM IN SHP TBLS!");
}

TEST_F(Scene, NarrowShapesAreDrawnByPutShapeOnly) {
    std::vector<uint8_t> image = pattern_image(3), blank(walkshow::image_buffer_bytes, 0);
    for (int width = 1; width <= 3; ++width) {
        SCOPED_TRACE(width);
        int s = walkshow::INIT_SHAPE(image.data(), 115, 42, width, 42);
        fill_screen(blank);
        // SHOW_SHAPE draws whole groups of four bytes, so a width of 1 to 3 has no group to draw
        // and the screen stays blank.
        walkshow::SHOW_SHAPE(s, 115, 42);
        for (size_t off = 0; off < 16384; ++off)
            ASSERT_EQ(screen()[off], 0) << off;
        walkshow::PUT_SHAPE(s, 115, 42);
        // Pixel 115 lies in byte column 115 / 4 = 28.
        for (int line = 42; line < 84; ++line)
            for (int c = 28; c < 28 + width; ++c)
                ASSERT_EQ(screen()[line_start(line) + size_t(c)],
                          image[line_start(line) + size_t(c)]);
    }
}

TEST_F(Scene, CutDrawnBackAtItsPlaceReproducesThePicture) {
    // The seeds are 94 apart, so a byte wrongly drawn or wrongly left alone shows at every
    // position.
    std::vector<uint8_t> image = pattern_image(5), other = pattern_image(99);
    struct Cut {
        int x, y, width, height;
        bool four_at_a_time;
    };
    // Cuts drawn four at a time have widths that are multiples of 4. The last two touch the edges:
    // 158 + 42 = 200 lines, and pixel 317 is in byte column 79.
    const Cut cuts[] = {{262, 137, 12, 42, true}, {262, 137, 12, 42, false},
                        {144, 0, 8, 42, true},    {115, 42, 3, 42, false},
                        {0, 158, 80, 42, true},   {317, 0, 1, 200, false}};
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(testing::Message() << cut.x << "," << cut.y << " w" << cut.width);
        int s = walkshow::INIT_SHAPE(image.data(), cut.x, cut.y, cut.width, cut.height);
        fill_screen(other);
        if (cut.four_at_a_time)
            walkshow::SHOW_SHAPE(s, cut.x, cut.y);
        else
            walkshow::PUT_SHAPE(s, cut.x, cut.y);
        // The pixel position is cut down to a whole byte: 262 / 4 = 65, so 12 bytes cover columns
        // 65 to 76.
        int c0 = cut.x / 4;
        for (int line = 0; line < 200; ++line)
            for (int c = 0; c < 80; ++c) {
                bool inside =
                    line >= cut.y && line < cut.y + cut.height && c >= c0 && c < c0 + cut.width;
                size_t off = line_start(line) + size_t(c);
                ASSERT_EQ(screen()[off], inside ? image[off] : other[off]) << line << "," << c;
            }
    }
}

TEST_F(Scene, ShowShapeOfAWidthNotAMultipleOfFourReadsOnFromWhereTheLineStopped) {
    std::vector<uint8_t> image = pattern_image(7), blank(walkshow::image_buffer_bytes, 0);
    int s = walkshow::INIT_SHAPE(image.data(), 40, 10, 6, 3); // 18 bytes, one group a line
    fill_screen(blank);
    walkshow::SHOW_SHAPE(s, 40, 10);
    const uint8_t* data = walkshow::shape_table[s].data;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(screen()[line_start(10 + i) + 10 + size_t(k)], k < 4 ? data[4 * i + k] : 0);
}

TEST_F(Scene, ShapesOutsideTheScreenAreClippedNotWrittenPast) {
    std::vector<uint8_t> image = pattern_image(9);
    int s = walkshow::INIT_SHAPE(image.data(), 300, 180, 12, 42); // runs past both edges
    std::vector<uint8_t> before(screen(), screen() + pc::video_memory_size);
    walkshow::SHOW_SHAPE(s, 300, 180);
    walkshow::PUT_SHAPE(s, -40, -10);
    // Compares the memory above the 16384 bytes of the screen.
    for (size_t off = 16384; off < pc::video_memory_size; ++off)
        ASSERT_EQ(screen()[off], before[off]);
}

TEST_F(Scene, WipesCopyThePictureAndModeFourNothing) {
    std::vector<uint8_t> image = pattern_image(11), blank(walkshow::image_buffer_bytes, 0);
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        fill_screen(blank);
        walkshow::WIPE_SCREEN(image.data(), mode, 1);
        for (int line = 0; line < 200; ++line)
            for (int c = 0; c < 80; ++c) {
                size_t off = line_start(line) + size_t(c);
                ASSERT_EQ(screen()[off], mode == 4 ? 0 : image[off]);
            }
    }
}

TEST_F(Scene, WipesAndTheDissolveTakeThePeriodMachinesTime) {
    std::vector<uint8_t> image = pattern_image(13);
    struct Run {
        int mode, pause;
    };
    for (Run r : {Run{0, 6}, Run{2, 2}, Run{1, 1}}) {
        // Time is read from the platform clock, so the limits bound simulated time rather than the
        // speed of the host.
        uint64_t start = pc::now_us();
        walkshow::WIPE_SCREEN(image.data(), r.mode, r.pause);
        double seconds = double(pc::now_us() - start) / 1e6;
        EXPECT_GE(seconds, 0.3) << r.mode;
        EXPECT_LE(seconds, 2.0) << r.mode;
    }
    walkshow::SHUFFLE_ORDER(8000);
    uint64_t start = pc::now_us();
    walkshow::DISSOLVE(0);
    double seconds = double(pc::now_us() - start) / 1e6;
    EXPECT_GE(seconds, 0.5);
    EXPECT_LE(seconds, 3.0);
}

TEST_F(Scene, DissolveLeavesEveryPictureByteAtColourZero) {
    fill_screen(pattern_image(17));
    walkshow::SEED_RANDOM(420);
    walkshow::SHUFFLE_ORDER(8000);
    std::vector<bool> seen(8000, false);
    for (int16_t v : walkshow::dissolve_order) {
        // Must stop the test here, since the value indexes seen on the next line.
        ASSERT_TRUE(v >= 0 && v < 8000);
        seen[size_t(v)] = true;
    }
    // All 8000 slots marked means no value is absent from the order.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 8000); // a permutation
    walkshow::DISSOLVE(0);
    for (int line = 0; line < 200; ++line)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(screen()[line_start(line) + size_t(c)], 0) << line << "," << c;
}

TEST_F(Scene, GeneratorGivesTheKnownSequence) {
    walkshow::SEED_RANDOM(1);
    // The values fit state = state * 214013 + 2531011 with bits 16 to 30 as the result: seed 1
    // gives 2745024, and 2745024 >> 16 is 41.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected)
        EXPECT_EQ(walkshow::RANDOM(), e);
}

TEST_F(Scene, WaitTicksEndsAcrossMidnight) {
    pc::set_time_of_day({23, 59, 59, 95}); // one tick before the count wraps to 0
    uint32_t before = pc::bios_ticks();
    uint64_t start = pc::now_us();
    walkshow::WAIT_TICKS(3);
    uint32_t after = pc::bios_ticks();
    EXPECT_LT(after, before); // it did wrap
    // Elapsed time comes from the microsecond clock, because the tick count restarts at midnight
    // and its difference would be useless.
    double ticks = double(pc::now_us() - start) / (1e6 / 18.2065);
    // The first of the three waits ends at the next tick, wherever in the current tick it began,
    // so the total lies between two and three ticks, with a small margin above.
    EXPECT_GE(ticks, 2.0);
    EXPECT_LE(ticks, 3.1);
}

} // namespace
