// Row tables, loading the compressed files and the decoder.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "platform/dos.h"
#include "platform/host_file.h"
#include "platform/video.h"
#include "scene/walkshow.h"

namespace walkshow {
namespace {

constexpr uint32_t line_offset(int line) {
    return uint32_t(line / 2) * picture_columns + (line % 2 ? odd_bank_offset : 0);
}

constexpr std::array<uint32_t, picture_lines> initial_offsets() {
    std::array<uint32_t, picture_lines> r{};
    for (int l = 0; l < picture_lines; ++l)
        r[size_t(l)] = line_offset(l);
    return r;
}

} // namespace

// Valid before INIT_ROW_TABLES too, so the decoder also serves the tools.
std::array<uint32_t, picture_lines> row_offset = initial_offsets();
std::array<uint8_t*, picture_lines> screen_row = {};

void INIT_ROW_TABLES() {
    uint8_t* screen = pc::video_memory();
    for (int l = 0; l < picture_lines; ++l) {
        row_offset[size_t(l)] = line_offset(l);
        screen_row[size_t(l)] = screen + row_offset[size_t(l)];
    }
    shape_count = 0;
}

int LOAD_FILE(const char* name, PackedBlock* block, std::string* why) {
    *block = PackedBlock{};
    // The size is a 16-bit word: only the low 16 bits of the length count.
    std::string bytes, reason;
    uint64_t length = 0;
    if (!pc::host_file_read(name, 0xFFFF, &bytes, &reason, &length)) {
        *why = std::string("cannot open ") + name + ": " + reason;
        return 0;
    }
    size_t size = size_t(length & 0xFFFF);
    block->data = new uint8_t[size + 2];
    std::copy_n(bytes.data(), std::min(size, bytes.size()), block->data);
    block->size = std::min(size, bytes.size());
    if (block->size == 0) {
        if (length > 0 && size == 0)
            *why = std::string("cannot read ") + name + ": its length of " +
                   std::to_string(length) + " bytes is 0 when taken to 16 bits";
        else
            *why = std::string("cannot read ") + name + ": the file is empty";
        return 0;
    }
    return 1;
}

void FREE_BLOCK(PackedBlock* block) {
    delete[] block->data;
    *block = PackedBlock{};
}

DecodeReport cpr_decode(const uint8_t* in, size_t size, uint8_t* image) {
    uint8_t* dest[picture_lines];
    for (int l = 0; l < picture_lines; ++l)
        dest[l] = image + row_offset[size_t(l)];
    DecodeReport rep;
    int line = 0, column = 0;
    uint16_t total = 0; // kept as the 16-bit count it is; read as signed
    size_t pos = 0;
    // Stores one output byte; false once the picture is full.
    auto put = [&](uint8_t b) {
        if (rep.stored >= picture_bytes) return false;
        dest[line][column] = b;
        ++rep.stored;
        if (++line == picture_lines) {
            line = 0;
            ++column;
        }
        return true;
    };
    // Copies n literal bytes; false when the data or the picture ends first.
    auto copy = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (pos >= size) {
                rep.ran_out = true;
                return false;
            }
            if (!put(in[pos++])) return false;
        }
        return true;
    };
    // Reads a count of the given width; false when the data ends within it.
    auto count = [&](int bytes, size_t* value) {
        if (size - pos < size_t(bytes)) {
            rep.ran_out = true;
            pos = size;
            return false;
        }
        *value = in[pos];
        if (bytes == 2) *value |= size_t(in[pos + 1]) << 8;
        pos += size_t(bytes);
        return true;
    };
    for (;;) {
        if (pos >= size) {
            rep.ran_out = true;
            break;
        }
        uint8_t code = in[pos];
        int kind = code >> 5;
        if (kind == 0) break;
        if (kind == 1 || kind == 7) {
            rep.illegal = true;
            rep.illegal_code = code;
            rep.illegal_offset = pos;
            break;
        }
        ++pos;
        bool go_on = true;
        size_t n = 0;
        switch (kind) {
        case 2: // literal, one-byte count
        case 3: // literal, two-byte count
            if (!count(kind == 2 ? 1 : 2, &n)) {
                go_on = false;
                break;
            }
            total = uint16_t(total + n);
            go_on = copy(n);
            break;
        case 4: // pattern, one-byte repeat count
        case 5: {
            size_t m = code & 0x0F, r = 0;
            if (!count(kind == 4 ? 1 : 2, &r)) {
                go_on = false;
                break;
            }
            total = uint16_t(total + r * m);
            if (size - pos < m) { // the pattern itself is cut off
                rep.ran_out = true;
                pos = size;
                go_on = false;
                break;
            }
            for (size_t k = 0; k < r && go_on; ++k)
                for (size_t i = 0; i < m && go_on; ++i)
                    go_on = put(in[pos + i]);
            pos += m;
            break;
        }
        case 6: // short literal
            n = code & 0x1F;
            total = uint16_t(total + n);
            go_on = copy(n);
            break;
        }
        if (!go_on || int16_t(total) >= picture_bytes || rep.stored >= picture_bytes) break;
    }
    rep.total = int16_t(total);
    rep.consumed = pos;
    return rep;
}

int16_t UNCOMPRESS(const PackedBlock& packed, uint8_t* image) {
    DecodeReport rep = cpr_decode(packed.data, packed.size, image);
    if (rep.illegal)
        say("UNCOMPRESS: Illegal data format count = " + std::to_string(rep.total) + "\n");
    return rep.total;
}

void say(const std::string& text) {
    pc::dos_write_stdout(text);
}

} // namespace walkshow
