// The whole scene on the virtual clock, watched by the platform's own timers: the screen is
// recorded every 100 ms whatever the program is doing (walking, wiping, pausing), keys are
// typed at set times, and the recordings are matched, in order, against a model of the scene
// built here from its rules: the figure at x = 262, 254, ... 54 and back, the blank pieces of
// the trailing edge, the interludes with their palettes, the keys that end or do not end it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/core/core.h"
#include "platform/core/events.h"
#include "platform/display/display.h"
#include "platform/host/reset.h"
#include "platform/png.h"
#include "platform/video.h"
#include "platform/video_render.h"
#include "scene/walkshow.h"
#include "tools/cpr_encode.h"

namespace {

constexpr uint64_t snap_every_us = 100'000;
constexpr double tick_us = 1e6 / 18.2065;
constexpr int line = 137;

size_t offset(int y, int column) {
    return size_t(y / 2) * 80 + (y % 2 ? 0x2000 : 0) + size_t(column);
}

// A picture of bytes that differ everywhere, so any byte drawn from the wrong place shows.
std::vector<uint8_t> noise_picture(uint32_t seed) {
    std::vector<uint8_t> image(16384, 0);
    for (int y = 0; y < 200; ++y)
        for (int c = 0; c < 80; ++c) {
            seed = seed * 1103515245u + 12345u;
            image[offset(y, c)] = uint8_t(seed >> 16);
        }
    return image;
}

struct Screen {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16384, 0);
    uint8_t palette = 0;
    bool palette_known = true; // a black picture does not show its palette
    bool operator==(const Screen& o) const {
        if (palette_known && o.palette_known && palette != o.palette) return false;
        for (int y = 0; y < 200; ++y)
            for (int c = 0; c < 80; ++c)
                if (bytes[offset(y, c)] != o.bytes[offset(y, c)]) return false;
        return true;
    }
};

struct State {
    Screen screen;
    int cycle = 0, step = -1; // step 0..51 of a walk cycle; -1 for the other states
    int x = 0, frame = 0;     // of a walk step: where the figure stands, and its frame
    bool facing_right = false;
};

// The scene built from its rules.
struct Model {
    const std::vector<uint8_t>&a, &b, &c;
    Screen screen;
    std::vector<State> states;

    void push(int cycle = 0, int step = -1, int x = 0, int frame = 0, bool right = false) {
        states.push_back({screen, cycle, step, x, frame, right});
    }
    // A rectangle of the sheet (pixel x, line, bytes, lines) drawn at pixel x, line.
    void draw(int sx, int sy, int width, int height, int dx, int dy) {
        for (int i = 0; i < height; ++i)
            for (int j = 0; j < width; ++j)
                screen.bytes[offset(dy + i, dx / 4 + j)] = b[offset(sy + i, sx / 4 + j)];
    }
    void wipe(const std::vector<uint8_t>& image, int mode) {
        auto pair = [&](int r) {
            for (int y : {2 * r, 2 * r + 1})
                for (int col = 0; col < 80; ++col)
                    screen.bytes[offset(y, col)] = image[offset(y, col)];
            push();
        };
        auto column = [&](int col) {
            for (int y = 0; y < 200; ++y)
                screen.bytes[offset(y, col)] = image[offset(y, col)];
            push();
        };
        if (mode == 0)
            for (int r = 99; r >= 0; --r)
                pair(r);
        if (mode == 1)
            for (int col = 79; col >= 0; --col)
                column(col);
        if (mode == 2)
            for (int col = 0; col < 80; ++col)
                column(col);
    }

    struct Cut {
        int x, y, w;
    };
    static constexpr Cut r[10] = {{0, 0, 12},  {48, 0, 12},  {96, 0, 12},  {144, 0, 8},
                                  {176, 0, 8}, {208, 0, 12}, {256, 0, 12}, {0, 42, 12},
                                  {48, 42, 8}, {80, 42, 8}};
    static constexpr Cut l[10] = {{256, 84, 12}, {208, 84, 12}, {160, 84, 12}, {128, 84, 8},
                                  {96, 84, 8},   {48, 84, 12},  {0, 84, 12},   {268, 126, 12},
                                  {236, 126, 8}, {204, 126, 8}};

    // The scene up to the end of walk cycle last_cycle.
    void run(int last_cycle) {
        const int erase_width[10] = {0, 0, 3, 2, 0, 1, 0, 3, 1, 0};
        const int erase_offset[10] = {0, 0, 24, 23, 0, 39, 0, 24, 24, 0};
        push(); // mode 4, palette 0, black
        wipe(a, 0);
        draw(l[0].x, l[0].y, l[0].w, 42, 262, line);
        push();
        int x = 262, frame = 0, since = 0;
        uint8_t toggle = 1;
        for (int cycle = 1; cycle <= last_cycle; ++cycle) {
            if (since >= 4) {
                wipe(c, 2);
                screen = Screen{};
                screen.palette = toggle;
                toggle ^= 1;
                push();
                wipe(a, 1);
                since = 0;
            } else {
                ++since;
            }
            for (int s = 0; s < 26; ++s) {
                if (erase_width[frame])
                    draw(115, 42, erase_width[frame], 42, x + erase_offset[frame], line);
                frame = (frame + 1) % 10;
                x -= 8;
                draw(l[frame].x, l[frame].y, l[frame].w, 42, x, line);
                push(cycle, s, x, frame, false);
            }
            for (int s = 0; s < 26; ++s) {
                draw(115, 42, 2, 42, x, line);
                frame = (frame + 1) % 10;
                x += 8;
                draw(r[frame].x, r[frame].y, r[frame].w, 42, x, line);
                push(cycle, 26 + s, x, frame, true);
            }
        }
    }
};

struct Snapshot {
    uint64_t t_us;
    Screen screen;
};

class Walk : public ::testing::Test {
  protected:
    std::string dir, home;
    std::vector<uint8_t> a = noise_picture(1), b = noise_picture(2), c = noise_picture(3);
    std::vector<Snapshot> snaps;
    pc::Timer snapper;

    void SetUp() override {
        char tmpl[] = "/tmp/scene_walk_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        home = cwd;
        write(dir + "/qs.cpr", a);
        write(dir + "/walk.cpr", b);
        write(dir + "/qsb.cpr", c);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        pc::platform_reset();
        pc::display_set_backend(pc::make_headless_display());
        walkshow::FREE_SHAPES();
    }
    void TearDown() override {
        snapper.cancel();
        walkshow::FREE_SHAPES();
        ASSERT_EQ(chdir(home.c_str()), 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    static void write(const std::string& path, const std::vector<uint8_t>& image) {
        std::vector<uint8_t> bytes = cgatools::cpr_encode(image);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    void record() {
        Snapshot s{pc::now_us(), {}};
        std::copy_n(pc::video_memory(), 16384, s.screen.bytes.begin());
        s.screen.palette = pc::cga_palette_id();
        snaps.push_back(std::move(s));
        snapper.arm_at(pc::now_us() + snap_every_us);
    }

    // Runs the scene with keys typed at the given times (seconds); the snapshots in snaps.
    void run(const std::vector<std::pair<double, uint16_t>>& keys) {
        uint64_t t0 = pc::now_us();
        for (auto [at, word] : keys)
            pc::timer_at(t0 + uint64_t(at * 1e6), [word = word] { pc::bios_key_typed(word); });
        walkshow::START_SCENE();
        snapper.arm_at(t0 + snap_every_us, [this] { record(); });
        walkshow::RUN_SCENE();
        snapper.cancel();
    }

    // Runs the program itself, headless on the virtual clock, with a script that snaps the
    // screen every 100 ms and types Space at the given seconds; reads its PNG snapshots back.
    int run_program(const std::vector<double>& space_at, double until_s) {
        std::string script;
        size_t next_key = 0;
        for (int i = 1; i * 0.1 <= until_s + 1e-9; ++i) {
            script += "<wait 100><snap>";
            if (next_key < space_at.size() && space_at[next_key] <= i * 0.1 + 1e-9) {
                script += " ";
                ++next_key;
            }
        }
        std::ofstream(dir + "/keys") << script;
        std::string cmd = "cd '" + dir +
                          "' && PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys PC_SCREEN=shot "
                          "'" WALKSHOW_BIN "' > out.txt 2>&1";
        int status = std::system(cmd.c_str());
        for (int n = 1;; ++n) {
            char name[64];
            std::snprintf(name, sizeof name, "/shot-%03d.png", n);
            pc::Picture pic;
            std::string error;
            if (!pc::png_read(dir + name, &pic, &error)) break;
            Snapshot s{uint64_t(n) * snap_every_us, from_picture(pic)};
            snaps.push_back(std::move(s));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A snapshot's pixels as CGA bytes, in whichever palette gives all its colours.
    static Screen from_picture(const pc::Picture& pic) {
        Screen best;
        best.palette_known = false;
        if (pic.width_px != 320 || pic.height_px != 200) {
            best.bytes.assign(16384, 0xFF); // matches nothing
            return best;
        }
        int fits = 0;
        for (uint8_t palette : {uint8_t(0), uint8_t(1)}) {
            Screen s;
            s.palette = palette;
            bool all = true;
            bool coloured = false;
            for (int y = 0; y < 200 && all; ++y)
                for (int x = 0; x < 320 && all; ++x) {
                    const pc::Rgb& p = pic.pixels[size_t(y) * 320 + size_t(x)];
                    int v = 0;
                    while (v < 4) {
                        pc::Rgb c = pc::cga_palette_colour(palette, 0, uint8_t(v));
                        if (c.r == p.r && c.g == p.g && c.b == p.b) break;
                        ++v;
                    }
                    if (v == 4) all = false;
                    if (v > 0) coloured = true;
                    uint8_t& b = s.bytes[offset(y, x / 4)];
                    b = uint8_t(b | (v & 3) << (6 - 2 * (x % 4)));
                }
            if (all) {
                s.palette_known = coloured;
                best = s;
                ++fits;
            }
        }
        return best;
    }

    // A snapshot taken during the dissolve that follows the last state: each byte as it was or 0.
    bool allow_dissolve = false;
    size_t dissolve_snapshots = 0;
    bool dissolving(const Screen& last, const Screen& snap) const {
        if (!allow_dissolve) return false;
        for (int y = 0; y < 200; ++y)
            for (int col = 0; col < 80; ++col) {
                uint8_t v = snap.bytes[offset(y, col)];
                if (v != 0 && v != last.bytes[offset(y, col)]) return false;
            }
        return true;
    }

    // Matches every snapshot, in order, to the model's states; returns for each state the
    // indices of the snapshots that showed it.
    std::vector<std::vector<size_t>> match(const Model& m) {
        std::vector<std::vector<size_t>> seen(m.states.size());
        size_t cur = 0;
        for (size_t i = 0; i < snaps.size(); ++i) {
            size_t j = cur;
            while (j < m.states.size() && !(m.states[j].screen == snaps[i].screen))
                ++j;
            if (j == m.states.size() && dissolving(m.states.back().screen, snaps[i].screen)) {
                ++dissolve_snapshots;
                continue;
            }
            if (j == m.states.size()) {
                ADD_FAILURE() << "the snapshot at " << snaps[i].t_us / 1000
                              << " ms matches no state of the scene after state " << cur;
                return seen;
            }
            seen[j].push_back(i);
            cur = j;
        }
        return seen;
    }

    // The time the first step of a walk cycle was first seen.
    double cycle_start_s(const Model& m, const std::vector<std::vector<size_t>>& seen, int cycle) {
        for (size_t j = 0; j < m.states.size(); ++j)
            if (m.states[j].cycle == cycle && m.states[j].step == 0 && !seen[j].empty())
                return double(snaps[seen[j].front()].t_us) / 1e6;
        ADD_FAILURE() << "cycle " << cycle << " never seen";
        return 0;
    }

    void check(const Model& m, const std::vector<std::vector<size_t>>& seen, int last_cycle) {
        check_steps(m, seen, last_cycle);
        check_end(m);
    }

    void check_steps(const Model& m, const std::vector<std::vector<size_t>>& seen, int last_cycle) {
        // Step for step: every step of every walk was on the screen for a snapshot.
        for (size_t j = 0; j < m.states.size(); ++j)
            if (m.states[j].step >= 0) {
                EXPECT_FALSE(seen[j].empty())
                    << "cycle " << m.states[j].cycle << " step " << m.states[j].step;
            }
        // Two ticks a step: 104 ticks from the start of one cycle to the next, within 5%.
        for (int cycle = 1; cycle < last_cycle; ++cycle) {
            if (cycle % 5 == 4) continue; // an interlude comes between
            double ticks =
                (cycle_start_s(m, seen, cycle + 1) - cycle_start_s(m, seen, cycle)) * 1e6 / tick_us;
            EXPECT_NEAR(ticks, 104, 104 * 0.05) << "cycle " << cycle;
        }
    }

    // The scene ended at the end of the last cycle: the screen is its last state.
    void check_end(const Model& m) {
        Screen now;
        std::copy_n(pc::video_memory(), 16384, now.bytes.begin());
        now.palette = pc::cga_palette_id();
        EXPECT_TRUE(now == m.states.back().screen);
    }

    // Snapshots showing the black interlude pause with the palette.
    size_t pause_snapshots(const Model& m, const std::vector<std::vector<size_t>>& seen,
                           uint8_t palette) {
        size_t n = 0;
        Screen black;
        black.palette = palette;
        for (size_t j = 0; j < m.states.size(); ++j)
            if (m.states[j].screen == black) n += seen[j].size();
        return n;
    }
};

constexpr uint16_t space = 0x3920, letter_x = 0x2D78, esc = 0x011B;

// Keys during walk 2 (a letter, then Space: flushed with it) change nothing; Space during
// walk 4 is swallowed by the interlude; Space during walk 5 ends the show after that walk.
TEST_F(Walk, StepsPiecesInterludeAndTheStopKeys) {
    run({{8.0, letter_x}, {8.01, space}, {20.0, space}, {33.0, space}});
    Model m{a, b, c, {}, {}};
    m.run(5);
    auto seen = match(m);
    check(m, seen, 5);
    // Palette 1 in the pause before walk 5: 101 ticks, about 5.5 s.
    EXPECT_GE(pause_snapshots(m, seen, 1), 50u);
    walkshow::DISSOLVE(0);
    for (int y = 0; y < 200; ++y)
        for (int col = 0; col < 80; ++col)
            ASSERT_EQ(pc::video_memory()[offset(y, col)], 0);
}

// With no key the palette alternates: 1 before walk 5, 0 before walk 10; Esc ends it too.
TEST_F(Walk, SecondInterludeSwitchesBackToPaletteZero) {
    run({{68.0, esc}});
    Model m{a, b, c, {}, {}};
    m.run(10);
    auto seen = match(m);
    check(m, seen, 10);
    EXPECT_GE(pause_snapshots(m, seen, 1), 50u);
    EXPECT_GE(pause_snapshots(m, seen, 0), 50u);
}

// Space in the interlude pause ends the scene within a tick or two, on the black screen, without
// wiping the background back.
TEST_F(Walk, SpaceInTheInterludePauseEndsItOnTheBlackScreen) {
    uint64_t t0 = pc::now_us();
    run({{26.0, space}});
    double ended_s = double(pc::now_us() - t0) / 1e6;
    EXPECT_GE(ended_s, 26.0);
    EXPECT_LE(ended_s, 26.0 + 2.05 * tick_us / 1e6);
    EXPECT_EQ(pc::cga_palette_id(), 1);
    for (int y = 0; y < 200; ++y)
        for (int col = 0; col < 80; ++col)
            ASSERT_EQ(pc::video_memory()[offset(y, col)], 0);
}

// The pictures the build draws: the background's band is one colour, the blank pieces are that
// colour, and the walk leaves no trail: after every step the band shows the background with
// only the current frame drawn on it.
TEST(ScenePictures, TheWalkLeavesNoTrail) {
    auto load = [](const char* name) {
        std::ifstream in(std::string(SCENE_PICTURES_DIR) + "/" + name, std::ios::binary);
        std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
        std::vector<uint8_t> image(walkshow::image_buffer_bytes, 0);
        walkshow::DecodeReport rep =
            walkshow::cpr_decode(packed.data(), packed.size(), image.data());
        EXPECT_EQ(rep.stored, 16000) << name;
        EXPECT_FALSE(rep.illegal) << name;
        return image;
    };
    std::vector<uint8_t> a = load("qs.cpr"), b = load("walk.cpr"), c = load("qsb.cpr");
    uint8_t band = a[offset(137, 0)];
    for (int y = 137; y <= 178; ++y)
        for (int col = 0; col < 80; ++col)
            ASSERT_EQ(a[offset(y, col)], band) << "background line " << y << " byte " << col;
    for (int y = 42; y < 84; ++y)
        for (int col = 28; col < 31; ++col)
            ASSERT_EQ(b[offset(y, col)], band) << "blank piece line " << y;
    Model m{a, b, c, {}, {}};
    m.run(5); // the frame sequence repeats after five cycles
    int steps = 0;
    for (const State& s : m.states) {
        if (s.step < 0) continue;
        ++steps;
        Screen clean;
        clean.bytes = a;
        clean.bytes.resize(16384);
        const Model::Cut& cut = s.facing_right ? Model::r[s.frame] : Model::l[s.frame];
        for (int i = 0; i < 42; ++i)
            for (int j = 0; j < cut.w; ++j)
                clean.bytes[offset(137 + i, s.x / 4 + j)] = b[offset(cut.y + i, cut.x / 4 + j)];
        for (int y = 137; y <= 178; ++y)
            for (int col = 0; col < 80; ++col)
                ASSERT_EQ(s.screen.bytes[offset(y, col)], clean.bytes[offset(y, col)])
                    << "cycle " << s.cycle << " step " << s.step << " line " << y << " byte "
                    << col;
    }
    EXPECT_EQ(steps, 5 * 52);
}

// Tick for tick on the virtual clock: every walk step is drawn as the BIOS tick count moves on,
// two ticks after the step before (cycles 1 to 4, across their joins, and the last step's wait
// before the interlude), and the interlude pause lasts the 101 tick waits of its passes. The
// figure's band is watched every 0.5 ms.
TEST_F(Walk, StepsAreTwoTicksApartAndThePauseIsOneHundredAndOneTicks) {
    struct Change {
        uint64_t t_us;
        uint32_t ticks;
        bool black;
    };
    std::vector<Change> changes;
    uint64_t last_hash = 0;
    pc::Timer watch;
    std::function<void()> look = [&] {
        uint64_t h = 1469598103934665603ull;
        bool black = true;
        for (int y = line; y < line + 42; ++y)
            for (int col = 0; col < 80; ++col) {
                uint8_t v = pc::video_memory()[offset(y, col)];
                black = black && v == 0;
                h = (h ^ v) * 1099511628211ull;
            }
        if (h != last_hash) changes.push_back({pc::now_us(), pc::bios_ticks(), black});
        last_hash = h;
        watch.arm_at(pc::now_us() + 500);
    };
    uint64_t t0 = pc::now_us();
    // Space in walk 5 ends the show; should the scene run slow, Esc still ends it later.
    pc::timer_at(t0 + 33'000'000, [] { pc::bios_key_typed(space); });
    pc::timer_at(t0 + 50'000'000, [] { pc::bios_key_typed(esc); });
    walkshow::START_SCENE();
    watch.arm_at(pc::now_us(), look);
    walkshow::RUN_SCENE();
    watch.cancel();

    // The start-up wipe (100 line pairs) and the first frame, then the steps of cycles 1 to 4.
    size_t black_at = 1; // the first look saw the black screen of the mode set
    while (black_at < changes.size() && !changes[black_at].black)
        ++black_at;
    ASSERT_LT(black_at, changes.size()) << "no interlude pause";
    // The steps of cycles 1 to 4: the last 4 * 52 changes before the interlude picture came in
    // (80 byte columns, each a change of the band) and the screen went black. The first step
    // follows the first frame at once (they are one change); its tick wait began within a tick,
    // so it is shorter; from then on every step waits two whole ticks.
    size_t last_step = black_at - 80 - 1, first_step = last_step - (4 * 52 - 1);
    ASSERT_GT(first_step, 1u);
    EXPECT_LT(changes[first_step + 1].t_us - changes[first_step].t_us, uint64_t(2 * tick_us));
    EXPECT_GE(changes[first_step + 1].ticks - changes[first_step].ticks, 1u);
    for (size_t i = first_step + 2; i <= last_step + 1; ++i) {
        SCOPED_TRACE(i - first_step);
        EXPECT_EQ(changes[i].ticks - changes[i - 1].ticks, 2u);
        EXPECT_NEAR(double(changes[i].t_us - changes[i - 1].t_us), 2 * tick_us, 600);
    }
    // The pause: 101 tick waits, the first one ending at the next tick.
    ASSERT_LT(black_at + 1, changes.size());
    EXPECT_EQ(changes[black_at + 1].ticks - changes[black_at].ticks, 101u);
}

// The program itself through its PNG snapshots every 100 ms: the same steps, pieces, ticks and
// interlude (palette 1 shows in the background wiped back), Space in walk 4 swallowed, Space in
// walk 5 ending the show after it: dissolve, text mode, exit code 0.
TEST_F(Walk, ProgramSnapshotsEveryTenthOfASecondFollowTheScene) {
    int code = run_program({20.0, 33.0}, 40.0);
    EXPECT_EQ(code, 0);
    ASSERT_GT(snaps.size(), 300u);
    Model m{a, b, c, {}, {}};
    m.run(5);
    // After the last walk the dissolve (0.64 s), then text mode (a text snapshot, no PNG).
    allow_dissolve = true;
    auto seen = match(m);
    EXPECT_GE(dissolve_snapshots, 5u);
    EXPECT_LE(dissolve_snapshots, 7u);
    check_steps(m, seen, 5);
    size_t wiped_back_in_palette_1 = 0;
    for (size_t j = 0; j < m.states.size(); ++j)
        for (size_t i : seen[j])
            if (snaps[i].screen.palette_known && snaps[i].screen.palette == 1)
                ++wiped_back_in_palette_1;
    EXPECT_GT(wiped_back_in_palette_1, 0u);
    std::ifstream text(dir + "/shot");
    std::string screen((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(screen.empty()) << "no text screen at the end";
}

} // namespace
