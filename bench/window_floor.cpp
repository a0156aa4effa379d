// window_floor: the least a window program can spend to show a changing indexed picture, as
// the floor the graphics programs are measured against (window_bench.sh). SDL2's software
// framebuffer (X11 shared memory, no GL), a palette of the framebuffer's own format, and only
// the changed rows: each frame moves a band of ROWS rows of the picture one colour on, and
// exactly those rows are scaled (nearest pixel) into the framebuffer and put to the server.
// Between frames it sleeps until the next one is due.
//   window_floor SRC_W SRC_H OUT_W OUT_H FPS ROWS
// Runs until it is ended (SIGTERM) or its window is closed.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: window_floor SRC_W SRC_H OUT_W OUT_H FPS ROWS\n");
        return 2;
    }
    const int sw = std::atoi(argv[1]), sh = std::atoi(argv[2]);
    const int ow = std::atoi(argv[3]), oh = std::atoi(argv[4]);
    const int fps = std::atoi(argv[5]), rows = std::atoi(argv[6]);
    if (sw <= 0 || sh <= 0 || ow <= 0 || oh <= 0 || fps <= 0 || rows <= 0 || rows > sh) return 2;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "window_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("window_floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, ow, oh, 0);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface || surface->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "window_floor: no 32-bit framebuffer: %s\n", SDL_GetError());
        return 1;
    }
    uint32_t colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] =
            SDL_MapRGB(surface->format, uint8_t(i & 1 ? 0xAA : 0), uint8_t(i & 2 ? 0xAA : 0),
                       uint8_t(i & 4 ? 0xAA : 0) | (i & 8 ? 0x55 : 0));
    std::vector<uint8_t> picture(static_cast<size_t>(sw) * size_t(sh));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            picture[size_t(y) * size_t(sw) + size_t(x)] = uint8_t((x / 8 + y / 8) & 15);
    std::vector<int> col(static_cast<size_t>(ow)), first_out(static_cast<size_t>(sh) + 1);
    for (int x = 0; x < ow; ++x)
        col[size_t(x)] = x * sw / ow;
    for (int y = 0; y <= sh; ++y)
        first_out[size_t(y)] = (y * oh + sh - 1) / sh;
    const Uint32 frame_ms = Uint32(1000 / fps);
    Uint32 next = SDL_GetTicks();
    int band = 0;
    for (uint64_t frame = 0;; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) return 0;
        std::vector<SDL_Rect> dirty;
        for (int i = 0; i < rows; ++i) {
            int y = (band + i) % sh;
            uint8_t* row = &picture[size_t(y) * size_t(sw)];
            for (int x = 0; x < sw; ++x)
                row[x] = uint8_t((row[x] + 1) & 15);
            int y0 = first_out[size_t(y)], y1 = first_out[size_t(y) + 1];
            for (int oy = y0; oy < y1; ++oy) {
                auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                                        size_t(oy) * size_t(surface->pitch));
                if (oy > y0) {
                    std::memcpy(out, reinterpret_cast<uint8_t*>(out) - surface->pitch,
                                size_t(ow) * 4);
                    continue;
                }
                for (int x = 0; x < ow; ++x)
                    out[x] = colours[row[col[size_t(x)]]];
            }
            if (y1 > y0) {
                if (!dirty.empty() && dirty.back().y + dirty.back().h == y0)
                    dirty.back().h += y1 - y0;
                else
                    dirty.push_back(SDL_Rect{0, y0, ow, y1 - y0});
            }
        }
        band = (band + rows) % sh;
        SDL_UpdateWindowSurfaceRects(window, dirty.data(), int(dirty.size()));
        next += frame_ms;
        Uint32 now = SDL_GetTicks();
        if (int32_t(next - now) > 0)
            SDL_Delay(next - now);
        else
            next = now;
    }
}
